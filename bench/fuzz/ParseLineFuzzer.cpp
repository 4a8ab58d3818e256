// Coverage-guided fuzzing of TNDJParser::ParseLine.
//
// The raw input bytes first go through the UTF-8 check and the unescaping, each compared
// with its byte-at-a-time form. Then they are repaired to well-formed UTF-8, as the line
// reader does, and parsed by a parser with the usual limit of 500 pairs, by one with the
// one-pass reading switched off (both must give the same pairs) and by one with a limit
// of 3. Any broken rule aborts, so the fuzzer keeps the input as a crash.
//
// Build and run: `make fuzz` (see bench/README.md), or by hand
//   build-fuzz/ParseLineFuzzer -max_total_time=300 -max_len=4096 CORPUS_DIR
// A dictionary of JSON tokens ("{", "\"", "\\u", "null", "-Infinity", ...) given with
// -dict=FILE helps it reach deep nesting and escapes sooner.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "engine/JSParseUtils.h"
#include "engine/NDJParser.h"
#include "textio/Utf8.h"

namespace {

using dunmarrow::fuzz::Check;

using dunmarrow::TNDJParser;

std::vector<std::pair<std::string, std::string>> Pairs(const TNDJParser& parser) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int i = 0; i < parser.ColumnCount(); ++i)
    pairs.emplace_back(parser.GetColumName(i), parser.GetColumnValue(i));
  return pairs;
}

void CheckLine(TNDJParser& parser, std::string_view line, int maxColumns) {
  const int count = parser.ParseLine(line);
  Check(count == parser.ColumnCount(), "ParseLine returns ColumnCount");
  Check(count <= maxColumns, "ColumnCount within the limit");
  Check(parser.DataString() == line, "DataString is the line");
  if (line.empty()) {
    Check(count == 0, "an empty line gives no pairs");
    return;
  }
  Check(count >= 1, "a line gives at least one pair");
  const bool column1 = count == 1 && parser.GetColumName(0) == "Column 1" && parser.GetColumnValue(0) == line;
  if (!column1) {
    const std::size_t first = line.find_first_not_of(" \t\r\n");
    const std::size_t last = line.find_last_not_of(" \t\r\n");
    Check(first != std::string_view::npos && line[first] == '{' && line[last] == '}',
          "pairs come only from an object with nothing after it");
  }
  for (int i = 0; i < count; ++i) {
    const std::string_view name = parser.GetColumName(i);
    Check(dunmarrow::IsValidUtf8(name), "names are UTF-8");
    Check(dunmarrow::IsValidUtf8(parser.GetColumnValue(i)), "values are UTF-8");
    const int found = parser.GetColumnIndex(name);
    Check(found >= 0 && found <= i && parser.GetColumName(found) == name, "GetColumnIndex finds the name");
    for (int j = 0; j < found; ++j) Check(parser.GetColumName(j) != name, "GetColumnIndex finds the first");
  }
  const auto pairs = Pairs(parser);
  parser.ParseLine(line);
  Check(Pairs(parser) == pairs, "the same line gives the same pairs again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TNDJParser parser(500);
  static TNDJParser small(3);
  static TNDJParser general(500);
  general.SetFastPath(false);
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  // The wide scans give what their byte-at-a-time forms give, on any bytes.
  Check(dunmarrow::ValidUtf8Prefix(raw) == dunmarrow::ValidUtf8PrefixPortable(raw),
        "the wide UTF-8 check agrees with the portable one");
  static std::string wide, bytewise;
  wide.assign("kept");
  bytewise.assign("kept");
  dunmarrow::AppendUnescaped(wide, raw);
  dunmarrow::AppendUnescapedBytewise(bytewise, raw);
  Check(wide == bytewise, "the wide unescaping agrees with the bytewise one");
  std::string line;
  dunmarrow::AppendRepairedUtf8(line, raw);
  CheckLine(parser, line, 500);
  CheckLine(general, line, 500);
  Check(Pairs(general) == Pairs(parser), "the general path gives the pairs of the fast path");
  CheckLine(small, line, 3);
  // The pairs kept under a small limit are the first pairs of the full list.
  if (small.ColumnCount() > 0 && !(small.ColumnCount() == 1 && small.GetColumName(0) == "Column 1")) {
    parser.ParseLine(line);
    for (int i = 0; i < small.ColumnCount(); ++i) {
      Check(small.GetColumName(i) == parser.GetColumName(i) && small.GetColumnValue(i) == parser.GetColumnValue(i),
            "a small limit keeps a prefix of the pairs");
    }
  }
  return 0;
}
