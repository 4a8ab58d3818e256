// Coverage-guided fuzzing of TNDJParser::ParseLine.
//
// The raw input bytes first go through the UTF-8 check and the unescaping, each compared
// with its byte-at-a-time form. Then they are repaired to well-formed UTF-8, as the line
// reader does, and parsed by a parser with the usual limit of 500 pairs, by one with the
// one-pass reading switched off (both must give the same pairs) and by one with a limit
// of 3. The same rules hold, and the fast and the general path agree, with arrays read
// element by element: one pair per element (TArrayMode::amColumns), and one row per element
// of the line's first array kept as text (or of "items" when it has none) unwound, where the
// column limit holds for each row and the rows are the line's pairs without the other
// elements. A line without arrays gives the same pairs in every mode. Any broken rule
// aborts, so the fuzzer keeps the input as a crash.
//
// Build and run: `make fuzz` (see bench/README.md), or by hand
//   build-fuzz/ParseLineFuzzer -max_total_time=300 -max_len=4096 CORPUS_DIR
// A dictionary of JSON tokens ("{", "\"", "\\u", "null", "-Infinity", ...) given with
// -dict=FILE helps it reach deep nesting and escapes sooner.
#include <climits>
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

using TPairs = std::vector<std::pair<std::string, std::string>>;

TPairs Pairs(const TNDJParser& parser) {
  TPairs pairs;
  for (int i = 0; i < parser.ColumnCount(); ++i) pairs.emplace_back(parser.GetColumName(i), parser.GetColumnValue(i));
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

// Whether `part` is `whole` with some pairs left out, the rest in the same order.
bool IsSubsequence(const TPairs& part, const TPairs& whole) {
  std::size_t j = 0;
  for (const auto& pair : part) {
    while (j < whole.size() && whole[j] != pair) ++j;
    if (j == whole.size()) return false;
    ++j;
  }
  return true;
}

// `parser` unwinds an array: the rules of CheckLine hold for the line, and the column
// limit for each row, which is the line's pairs without those of the other elements.
void CheckUnwound(TNDJParser& parser, std::string_view line, int maxColumns) {
  CheckLine(parser, line, INT_MAX);
  const TPairs all = Pairs(parser);
  if (parser.ElementCount() == 0)
    Check(all.size() <= static_cast<std::size_t>(maxColumns), "ColumnCount within the limit");
  for (int k = 0; k < parser.ElementCount(); ++k) {
    parser.SelectElement(k);
    Check(parser.ColumnCount() <= maxColumns, "each unwound row within the limit");
    Check(IsSubsequence(Pairs(parser), all), "an unwound row is the line's pairs without the other elements");
  }
  parser.SelectElement(-1);
  Check(Pairs(parser) == all, "SelectElement(-1) gives every pair again");
}

// The array modes on `line`, which `text` (arrays kept as text) parsed last.
void CheckArrayModes(const TNDJParser& text, std::string_view line) {
  static TNDJParser columns(500), columnsGeneral(500), columnsSmall(3);
  static TNDJParser unwind(500), unwindGeneral(500);
  static const bool ready = [] {
    for (TNDJParser* p : {&columns, &columnsGeneral, &columnsSmall}) p->SetArrayMode(dunmarrow::TArrayMode::amColumns);
    columnsGeneral.SetFastPath(false);
    unwindGeneral.SetFastPath(false);
    return true;
  }();
  (void)ready;
  const TPairs textPairs = Pairs(text);
  bool hasArray = false;
  std::string path = "items";
  for (int i = 0; i < text.ColumnCount(); ++i) {
    if (text.IsArrayText(i)) {
      if (!hasArray) path = text.GetColumName(i);
      hasArray = true;
    }
  }

  CheckLine(columns, line, 500);
  CheckLine(columnsGeneral, line, 500);
  const TPairs columnPairs = Pairs(columns);
  Check(Pairs(columnsGeneral) == columnPairs,
        "the general path gives the pairs of the fast path with arrays as columns");
  if (!hasArray) Check(columnPairs == textPairs, "a line without arrays gives the same pairs with arrays as columns");
  CheckLine(columnsSmall, line, 3);
  if (columnsSmall.ColumnCount() > 0 && !columnsSmall.IsWholeLine()) {
    for (int i = 0; i < columnsSmall.ColumnCount(); ++i)
      Check(i < static_cast<int>(columnPairs.size()) && columnsSmall.GetColumName(i) == columnPairs[i].first &&
                columnsSmall.GetColumnValue(i) == columnPairs[i].second,
            "a small limit keeps a prefix of the pairs with arrays as columns");
  }

  unwind.SetUnwindPath(path);
  unwindGeneral.SetUnwindPath(path);
  CheckUnwound(unwind, line, 500);
  CheckUnwound(unwindGeneral, line, 500);
  Check(Pairs(unwindGeneral) == Pairs(unwind) && unwindGeneral.ElementCount() == unwind.ElementCount(),
        "the general path gives the pairs and rows of the fast path when unwinding");
  if (!hasArray && text.GetColumnIndex(path) < 0)
    Check(Pairs(unwind) == textPairs && unwind.ElementCount() == 0,
          "a line without the array to unwind gives the pairs of its text");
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
  parser.ParseLine(line);
  CheckArrayModes(parser, line);
  return 0;
}
