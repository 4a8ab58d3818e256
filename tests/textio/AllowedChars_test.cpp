// The allowed-characters notation: what a pattern allows, and the faults that would make
// it allow nothing by mistake, which the command line and the settings dialog refuse.
#include "textio/AllowedChars.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace dunmarrow {
namespace {

// The allowed code units below 128, as a text.
std::string AsciiOf(const TAllowedCharSet& set) {
  std::string text;
  for (int c = 0; c < 128; ++c)
    if (set[static_cast<std::size_t>(c)]) text.push_back(static_cast<char>(c));
  return text;
}

struct TCase {
  const char* pattern;
  bool sound;
  std::string allowed;  // the ASCII characters allowed
  std::string error;
};

TEST(TAllowedChars, ReadsPatternsAndNamesTheirFaults) {
  const TCase cases[] = {
      {"", true, "", ""},
      {"a-c", true, "abc", ""},
      {"a-", true, "-a", ""},
      {"\\-\\]x", true, "-]x", ""},
      {"\\t\\n\\r", true, "\t\n\r", ""},
      {"c-c", true, "c", ""},
      {"0-2z-a", false, "012", "the range \"z-a\" is reversed and allows nothing"},
      {"z-ab", false, "b", "the range \"z-a\" is reversed and allows nothing"},
      {"ab\\", false, "ab", "the backslash at its end escapes nothing"},
      {"ab-\\", false, "a", "the range \"b-\\\" is cut off at its end"},
  };
  auto set = std::make_unique<TAllowedCharSet>();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string error = "stale";
    EXPECT_EQ(ReadAllowedChars(c.pattern, set.get(), error), c.sound);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(AsciiOf(*set), c.allowed);
    std::string checked;
    EXPECT_EQ(CheckAllowedChars(c.pattern, checked), c.sound);
    EXPECT_EQ(checked, c.error);
  }
}

TEST(TAllowedChars, RangesReachBeyondAscii) {
  auto set = std::make_unique<TAllowedCharSet>();
  std::string error;
  ASSERT_TRUE(ReadAllowedChars("\xC3\xA0-\xC3\xBF", set.get(), error)) << error;  // à-ÿ
  EXPECT_EQ((*set)[0xE0], 1);
  EXPECT_EQ((*set)[0xFF], 1);
  EXPECT_EQ((*set)[0xDF], 0);
  EXPECT_FALSE(CheckAllowedChars("\xC3\xBF-\xC3\xA0", error));
  EXPECT_EQ(error, "the range \"\xC3\xBF-\xC3\xA0\" is reversed and allows nothing");
}

}  // namespace
}  // namespace dunmarrow
