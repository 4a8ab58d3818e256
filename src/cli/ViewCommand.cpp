// `dunmarrow view FILE`: the first rows of a delimiter-separated file, read the way the
// CSV viewer window reads them, printed as an aligned table or as tab-separated values.
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Commands.h"
#include "cli/OptionScanner.h"
#include "containers/IntList.h"
#include "engine/Limits.h"
#include "textio/CSVParser.h"
#include "textio/FileError.h"
#include "textio/LineReader.h"
#include "textio/LineWriter.h"
#include "textio/SourceDecoder.h"

namespace dunmarrow {
namespace {

constexpr const char* kViewUsage = "Usage: dunmarrow view FILE [--no-header] [--max-rows=N] [--tsv]\n";

constexpr const char* kViewHelp =
    "\n"
    "Shows the first rows of a delimiter-separated text file. The delimiter (comma,\n"
    "semicolon, vertical bar or tab) is the first one met outside quotes in the file;\n"
    "fields may be enclosed in double quotes, with a doubled quote standing for one.\n"
    "\n"
    "Options:\n"
    "  --no-header     the first line is data; the columns are named Column 1, Column 2, ...\n"
    "  --max-rows=N    show at most N data rows (default 1000); a last line \"...\" says\n"
    "                  that the file goes on\n"
    "  --tsv           write tab-separated values instead of an aligned table; a tab or\n"
    "                  line break inside a cell is written as a space\n"
    "  --help          show this help\n";

constexpr std::int32_t kDefaultMaxRows = kDefaultPreviewLines;
constexpr std::string_view kSeparator = " | ";
constexpr std::string_view kMoreRows = "...";

struct TViewOptions {
  std::string fileName;
  bool noHeader = false;
  std::int32_t maxRows = kDefaultMaxRows;
  bool tsv = false;
};

// What the file holds within the row limit. Rows stay raw lines and are split again
// when printed, with the delimiter found while loading.
struct TViewData {
  std::vector<std::string> names;
  std::vector<std::string> lines;
  TIntList widths;  // in characters, one per name
  bool moreRows = false;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "dunmarrow view: %s\n%sTry 'dunmarrow view --help' for more information.\n", message.c_str(),
               kViewUsage);
  return kExitUsage;
}

// A whole decimal number from 1 to 2147483647.
bool ParseMaxRows(std::string_view text, std::int32_t& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value >= 1;
}

constexpr TOptionSpec kViewOptions[] = {
    {.name = "--help", .stops = true},
    {.name = "-h", .stops = true},
    {.name = "--no-header"},
    {.name = "--tsv"},
    {.name = "--max-rows", .takesValue = true, .valueWord = "a number"},
};

// Returns -1 when the command should go on, else the exit status.
int ParseOptions(const std::vector<std::string>& args, TViewOptions& options) {
  TScanResult scan;
  if (!ScanOptions(args, kViewOptions, scan)) return UsageError(scan.error);
  if (HasOption(scan, "--help") || HasOption(scan, "-h")) {
    std::fputs(kViewUsage, stdout);
    std::fputs(kViewHelp, stdout);
    return kExitOk;
  }
  for (const TScannedOption& option : scan.options) {
    if (option.name == "--no-header") {
      options.noHeader = true;
    } else if (option.name == "--tsv") {
      options.tsv = true;
    } else if (option.name == "--max-rows") {
      if (!ParseMaxRows(option.value, options.maxRows))
        return UsageError("--max-rows takes a whole number from 1 to 2147483647, not '" + option.value + "'");
    }
  }
  if (scan.positional.empty()) return UsageError("no FILE given");
  if (scan.positional.size() > 1) return UsageError("unexpected argument '" + scan.positional[1] + "'");
  options.fileName = scan.positional.front();
  return -1;
}

// Characters, not bytes: every byte but a UTF-8 continuation byte starts one. The
// reader has already replaced malformed sequences.
std::int32_t CharCount(std::string_view text) {
  std::int32_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// Reads the header line (unless noHeader) and at most maxRows data lines, of the decoded
// text of a compressed or UTF-16/32 file. Throws EFileError when the file cannot be opened
// or read, or is a cut-off or corrupt archive.
void LoadView(const TViewOptions& options, TCSVParser& parser, TViewData& data) {
  parser.Clear(true);
  std::unique_ptr<TSourceReader> source = TSourceReader::Open(options.fileName);
  TLineReader& reader = source->Reader();
  std::string_view line;
  // 64 bits, so a limit of 2147483647 cannot make the counter overflow.
  for (std::int64_t i = options.noHeader ? 1 : 0; i <= options.maxRows; ++i) {
    if (!reader.ReadLine(line)) {
      source->Finish();
      return;
    }
    parser.ParseLine(line, true);  // the first line with a delimiter fixes it for the file
    const int columnCount = parser.ColumnCount();
    while (static_cast<int>(data.names.size()) < columnCount) {
      const int column = static_cast<int>(data.names.size());
      data.names.push_back(i == 0 ? parser.GetColumnValue(column) : "Column " + std::to_string(column + 1));
      data.widths.Add(CharCount(data.names.back()));
    }
    for (int j = 0; j < columnCount; ++j) {
      const std::int32_t width = CharCount(parser.ColumnText(j));
      if (width > data.widths.GetValue(j)) data.widths.SetValue(j, width);
    }
    if (i > 0) data.lines.emplace_back(line);
  }
  // The limit was reached: look whether anything follows before saying so.
  data.moreRows = !reader.EndOfLines();
}

// Appends `cell` with every control character (tabs and breaks included) shown as a
// space, so no cell can break the layout or send terminal control sequences.
void AppendCell(std::string& out, std::string_view cell, bool tsv) {
  for (char c : cell) {
    const auto u = static_cast<unsigned char>(c);
    const bool replace = tsv ? (c == '\t' || c == '\n' || c == '\r') : (u < 0x20 || u == 0x7F);
    out.push_back(replace ? ' ' : c);
  }
}

void AppendPadded(std::string& out, std::string_view cell, std::int32_t width) {
  AppendCell(out, cell, false);
  const std::int32_t pad = width - CharCount(cell);
  if (pad > 0) out.append(static_cast<std::size_t>(pad), ' ');
}

void PrintTsv(const TViewData& data, TCSVParser& parser, TLineWriter& out) {
  std::string text;
  if (!data.names.empty()) {
    for (std::size_t j = 0; j < data.names.size(); ++j) {
      if (j > 0) text.push_back('\t');
      AppendCell(text, data.names[j], true);
    }
    out.WriteLine(text);
  }
  for (const std::string& line : data.lines) {
    parser.ParseLine(line, false);
    text.clear();
    for (std::size_t j = 0; j < data.names.size(); ++j) {
      if (j > 0) text.push_back('\t');
      AppendCell(text, parser.ColumnText(static_cast<int>(j)), true);
    }
    out.WriteLine(text);
  }
}

// A "#" column of row numbers, then one column per name, each as wide as its widest
// cell; the last column is not padded, so no line ends in spaces.
void PrintTable(const TViewData& data, TCSVParser& parser, TLineWriter& out) {
  if (data.names.empty() && data.lines.empty()) return;
  const auto numberWidth = static_cast<std::int32_t>(std::to_string(data.lines.size()).size());
  const std::size_t columnCount = data.names.size();
  auto widthOf = [&](std::size_t j) { return data.widths.GetValue(static_cast<int>(j)); };

  std::string text;
  auto appendRow = [&](std::string_view first, auto&& cellOf) {
    text.clear();
    AppendPadded(text, first, columnCount == 0 ? 0 : numberWidth);
    for (std::size_t j = 0; j < columnCount; ++j) {
      const std::string_view cell = cellOf(j);
      const bool last = j + 1 == columnCount;
      // An empty last cell would leave the separator's space dangling at the line end.
      text.append(last && cell.empty() ? kSeparator.substr(0, 2) : kSeparator);
      AppendPadded(text, cell, last ? 0 : widthOf(j));
    }
    out.WriteLine(text);
  };

  appendRow("#", [&](std::size_t j) { return std::string_view(data.names[j]); });
  text.assign(static_cast<std::size_t>(numberWidth), '-');
  for (std::size_t j = 0; j < columnCount; ++j) {
    text.append("-+-");
    text.append(static_cast<std::size_t>(widthOf(j)), '-');
  }
  out.WriteLine(text);

  std::string number;
  for (std::size_t row = 0; row < data.lines.size(); ++row) {
    parser.ParseLine(data.lines[row], false);  // the delimiter found while loading stays
    number.assign(static_cast<std::size_t>(numberWidth) - std::to_string(row + 1).size(), ' ');
    number += std::to_string(row + 1);
    appendRow(number, [&](std::size_t j) { return parser.ColumnText(static_cast<int>(j)); });
  }
}

}  // namespace

int RunViewCommand(const std::vector<std::string>& args) {
  TViewOptions options;
  if (const int status = ParseOptions(args, options); status >= 0) return status;

  try {
    TCSVParser parser(kMaxColumns);
    parser.SetDelimiters(TCSVParser::kViewerDelimiters);
    TViewData data;
    LoadView(options, parser, data);

    TLineWriter out(STDOUT_FILENO, false, true, "standard output");
    out.SetLineBreak("\n");
    if (options.tsv)
      PrintTsv(data, parser, out);
    else
      PrintTable(data, parser, out);
    if (data.moreRows) out.WriteLine(kMoreRows);
    out.Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dunmarrow view: %s\n", e.what());
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace dunmarrow
