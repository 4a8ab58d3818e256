// Coverage-guided fuzzing of the UTF-8 unit and of the case-insensitive name comparison
// built on it.
//
// Any bytes go in, unrepaired, as a path or a name from outside may be. The rules checked:
// the repair gives well-formed text and leaves well-formed text alone; decoding character
// by character reads what the repair gives; the UTF-16 length, prefix and conversions
// agree with each other; lower-casing is stable and SameText agrees with comparing the
// lower-cased texts. Any broken rule aborts, so the fuzzer keeps the input as a crash.
//
// Build and run: `make fuzz` (see bench/README.md), or by hand
//   build-fuzz/Utf8Fuzzer -max_total_time=300 -max_len=256 CORPUS_DIR
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "containers/StringList.h"
#include "textio/Utf8.h"

namespace {

using dunmarrow::fuzz::Check;

using namespace dunmarrow;

void CheckUtf8(std::string_view s) {
  const std::size_t valid = ValidUtf8Prefix(s);
  Check(valid <= s.size(), "the valid prefix lies within the text");
  Check(IsValidUtf8(s.substr(0, valid)), "the valid prefix is valid");
  std::string repaired;
  AppendRepairedUtf8(repaired, s);
  Check(IsValidUtf8(repaired), "the repair gives well-formed text");
  Check(IsValidUtf8(s) == (repaired == s), "the repair changes exactly the ill-formed text");
  Check(repaired.compare(0, valid, s.substr(0, valid)) == 0, "the repair keeps the valid prefix");
  std::string again;
  AppendRepairedUtf8(again, repaired);
  Check(again == repaired, "repairing twice changes nothing");

  // Decoding, as the line filter and the safe file names read text.
  std::string decoded;
  std::size_t characters = 0;
  for (std::size_t pos = 0; pos < s.size(); ++characters) {
    const std::size_t before = pos;
    const char32_t cp = DecodeUtf8At(s, pos);
    Check(pos > before && pos <= s.size() && pos - before <= 4, "a decode step stays within the text");
    char32_t strict = 0;
    const std::size_t length = Utf8CharAt(s, before, strict);
    Check(length == 0 ? cp == 0xFFFD : (length == pos - before && strict == cp), "Utf8CharAt agrees with DecodeUtf8At");
    AppendCodePoint(decoded, cp);
  }
  Check(decoded == repaired, "decoding reads what the repair gives");

  // The UTF-16 view.
  const std::u16string utf16 = Utf8ToUtf16(s);
  const std::size_t units = Utf16Length(s);
  Check(units == utf16.size(), "Utf16Length counts the units of Utf8ToUtf16");
  Check(units >= characters && units <= 2 * characters, "one or two units per character");
  Check(Utf16ToUtf8(utf16) == repaired, "UTF-16 and back gives the repaired text");
  for (std::size_t k : {std::size_t{0}, std::size_t{1}, units / 2, units > 0 ? units - 1 : 0, units}) {
    const std::string_view prefix = Utf16Prefix(s, k);
    Check(prefix.data() == s.data() && prefix.size() <= s.size(), "the prefix is a prefix");
    Check(Utf16Length(prefix) <= k, "the prefix fits");
    Check(Utf16Length(prefix) + 1 >= k || prefix.size() == s.size(),
          "the prefix leaves out at most one split character");
  }
  Check(Utf16Prefix(s, units).size() == s.size(), "the whole length holds the whole text");
}

void CheckNames(std::string_view a, std::string_view b) {
  const std::string lowerA = LowerCaseText(a);
  const std::string lowerB = LowerCaseText(b);
  Check(LowerCaseText(lowerA) == lowerA, "lower-casing twice changes nothing");
  Check(IsValidUtf8(a) == IsValidUtf8(lowerA), "lower-casing keeps well-formed text well-formed");
  Check(Utf16Length(a) == Utf16Length(lowerA), "lower-casing keeps the UTF-16 length");
  Check(SameText(a, lowerA), "a text is the same as its lower-case form");
  Check(SameText(a, b) == (lowerA == lowerB), "SameText compares the lower-case forms");
  Check(SameText(a, b) == SameText(b, a), "SameText is symmetric");
  std::string scratch = "left over";
  LowerCaseTextInto(a, scratch);
  Check(scratch == lowerA, "LowerCaseTextInto gives LowerCaseText");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size heap copy, so a read past the end is caught.
  const std::vector<char> bytes(data, data + size);
  const std::string_view s(bytes.data(), bytes.size());
  CheckUtf8(s);
  const std::size_t cut = s.find('\n');
  if (cut == std::string_view::npos) {
    CheckNames(s, s);
  } else {
    CheckNames(s.substr(0, cut), s.substr(cut + 1));
  }
  return 0;
}
