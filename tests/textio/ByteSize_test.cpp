/*
 * Checks the parsing of byte sizes with an optional K, M or G suffix, and the wording of sizes as
 * text.
 */
#include "textio/ByteSize.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace dunmarrow {
namespace {

TEST(ByteSize, ParseAndText) {
  const struct {
    const char* text;
    std::int64_t bytes;  // 0: refused
  } cases[] = {{"1", 1},
               {"4096", 4096},
               {"64K", 64 << 10},
               {"512M", std::int64_t{512} << 20},
               {"2g", std::int64_t{2} << 30},
               {"4611686018427387904", std::int64_t{1} << 62},
               {"0", 0},
               {"", 0},
               {"K", 0},
               {"-1", 0},
               {"1.5M", 0},
               {"12KB", 0},
               {" 1", 0},
               {"4611686018427387905", 0},
               {"99999999999999999999", 0},
               {"4294967297G", 0},
               {"4294967296G", std::int64_t{1} << 62}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A marker no case expects: a refused text must leave the variable untouched. The largest size
    // accepted here is 2^62, which 4294967296G (2^32 * 2^30) meets exactly and 4294967297G
    // exceeds.
    std::int64_t bytes = -7;
    EXPECT_EQ(ParseByteSize(c.text, bytes), c.bytes != 0);
    EXPECT_EQ(bytes, c.bytes != 0 ? c.bytes : -7);
  }
  EXPECT_EQ(ByteSizeText(std::int64_t{512} << 20), "512 MiB");
  EXPECT_EQ(ByteSizeText(3 << 10), "3 KiB");
  EXPECT_EQ(ByteSizeText(std::int64_t{2} << 30), "2 GiB");
  // 1000 is less than one KiB (1024), so it stays in bytes.
  EXPECT_EQ(ByteSizeText(1000), "1000 bytes");
  EXPECT_EQ(ByteSizeText(1), "1 byte");
}

}  // namespace
}  // namespace dunmarrow
