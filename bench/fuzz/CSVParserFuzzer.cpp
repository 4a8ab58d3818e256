// Coverage-guided fuzzing of TCSVParser::ParseLine.
//
// The first bytes choose the options (delimiter or detection, quote character, trimming,
// column limit); the rest is split at LF into lines that one parser reads in turn, so its
// reused buffer sees longer and shorter lines. The rules checked: the column count is
// within the limit and each column lies in the buffer; the columns of a line, quoted with
// '"' and joined with ',', parse back to the same columns. Any broken rule aborts, so the
// fuzzer keeps the input as a crash.
//
// Build and run: `make fuzz` (see bench/README.md), or by hand
//   build-fuzz/CSVParserFuzzer -max_total_time=300 -max_len=1024 CORPUS_DIR
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "textio/CSVParser.h"

namespace {

using dunmarrow::fuzz::Check;

using dunmarrow::TCSVParser;

// An ASCII character from a byte, or '\0' (none) for a quarter of the values.
char OptionChar(std::uint8_t b) { return b < 64 ? '\0' : static_cast<char>(b & 0x7F); }

std::vector<std::string> Columns(const TCSVParser& parser) {
  std::vector<std::string> columns;
  for (int i = 0; i < parser.ColumnCount(); ++i) columns.push_back(parser.GetColumnValue(i));
  return columns;
}

void CheckRoundTrip(const std::vector<std::string>& columns, bool trim) {
  for (const std::string& column : columns)
    if (column.find('\0') != std::string::npos) return;  // a NUL ends a line by design
  static TCSVParser writer(64);
  static TCSVParser reader(64);
  writer.Clear(true);
  reader.Clear(true);
  reader.SetDelimiter(',');
  reader.SetQuoteChar('"');
  reader.SetTrimColumns(trim);
  std::string line;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) line.push_back(',');
    line.push_back('"');
    for (char c : columns[i]) {
      if (c == '"') line.push_back('"');
      line.push_back(c);
    }
    line.push_back('"');
  }
  const int count = reader.ParseLine(line, false);
  Check(count == static_cast<int>(columns.size()), "quoted columns parse back to as many");
  Check(Columns(reader) == columns, "quoted columns parse back to the same texts");
}

void CheckLine(TCSVParser& parser, std::string_view line, int maxColumns, bool update) {
  const std::vector<char> heap(line.begin(), line.end());  // exact size: overreads are caught
  const std::string_view s(heap.data(), heap.size());
  const char before = parser.Delimiter();
  const int count = parser.ParseLine(s, update);
  Check(count >= parser.ColumnCount(), "the count covers the recorded columns");
  Check(parser.ColumnCount() <= maxColumns, "the recorded columns stay within the limit");
  Check(s.empty() ? count == 0 : count >= 1, "a line has columns, an empty one none");
  Check(count == parser.ColumnCount() || parser.ColumnCount() == maxColumns, "columns are recorded up to the limit");
  Check(before == '\0' || parser.Delimiter() == before, "a known delimiter is kept");
  Check(update || parser.Delimiter() == before, "detection without update keeps the delimiter");
  std::size_t total = 0;
  for (int i = 0; i < parser.ColumnCount(); ++i) {
    const std::string_view text = parser.ColumnText(i);
    const std::string& buffer = parser.DataString();
    Check(text.data() >= buffer.data() && text.data() + text.size() <= buffer.data() + buffer.size(),
          "a column lies in the buffer");
    Check(parser.GetColumnValue(i) == text, "GetColumnValue is the column's text");
    total += text.size();
  }
  Check(total <= s.size(), "the columns hold no more than the line");
  Check(parser.ColumnText(-1).empty() && parser.ColumnText(parser.ColumnCount()).empty(),
        "a column outside the line is empty");
  CheckRoundTrip(Columns(parser), parser.TrimColumns());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const int maxColumns = 1 + (data[2] & 7);
  TCSVParser parser(maxColumns);
  parser.SetDelimiter(OptionChar(data[0]));
  parser.SetQuoteChar(data[1] & 1 ? '"' : OptionChar(data[1]));
  parser.SetTrimColumns((data[2] & 8) != 0);
  const bool update = (data[2] & 16) != 0;
  if (data[3] & 1) parser.SetDelimiters(std::string(1, static_cast<char>(data[3] >> 1)));
  std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
  for (;;) {
    const std::size_t lf = rest.find('\n');
    CheckLine(parser, rest.substr(0, lf), maxColumns, update);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return 0;
}
