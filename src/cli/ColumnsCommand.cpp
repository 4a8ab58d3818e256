// `dunmarrow columns SOURCE [options]`: the column names the conversion would discover,
// one a line, in discovery order; what the preview and the column panel show.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/OptionScanner.h"
#include "engine/ColumnDiscovery.h"
#include "engine/ConversionReport.h"
#include "engine/Limits.h"
#include "engine/NDJParser.h"
#include "settings/AppSettings.h"
#include "textio/CharFilter.h"
#include "textio/LineReader.h"
#include "textio/RecordReader.h"
#include "textio/SourceDecoder.h"

namespace dunmarrow {
namespace {

constexpr const char* kColumnsUsage =
    "Usage: dunmarrow columns SOURCE [options]\n"
    "\n"
    "Prints the columns discovered in SOURCE (newline-delimited JSON or JSON, as\n"
    "'convert' reads it; '-' reads standard\n"
    "input), one a line, in the order 'convert' writes them. '#N' in\n"
    "'convert --columns' refers to the N-th line of this list.\n"
    "\n"
    "Options:\n"
    "  --discover-lines=N    discover from the first N lines (1 or more; default\n"
    "                        1000); 'all' reads the whole source\n"
    "  --filter              drop source characters outside the default allowed set\n"
    "  --allowed-chars=SET   drop source characters outside SET\n"
    "  --max-line-size=SIZE  fail on a source line longer than SIZE bytes (suffixes\n"
    "                        K, M, G; default 512M), as 'convert' does\n"
    "  --arrays=text|columns, --unwind=NAME\n"
    "                        list the columns 'convert' writes with these options\n"
    "  --input=FORMAT        'ndjson', 'json' or 'auto' (default), as 'convert' takes it\n"
    "  --records=PATH        the records are the array in member PATH (e.g. data.items)\n"
    "  --stats               after each name, a tab, in how many of the discovery\n"
    "                        records the column has a value ('3 of 5'), a tab, and the\n"
    "                        kinds seen: text, number, true/false, null, array, object\n"
    "  --help                show this help\n";

constexpr TOptionSpec kColumnsOptions[] = {
    {.name = "--help", .stops = true},
    {.name = "-h", .stops = true},
    {.name = "--discover-lines", .takesValue = true},
    {.name = "--filter"},
    {.name = "--allowed-chars", .takesValue = true},
    {.name = "--max-line-size", .takesValue = true},
    {.name = "--arrays", .takesValue = true},
    {.name = "--unwind", .takesValue = true, .valueWord = "an array name"},
    {.name = "--input", .takesValue = true},
    {.name = "--records", .takesValue = true, .valueWord = "a member path"},
    {.name = "--stats"},
};

int Usage(const std::string& error) {
  std::fprintf(stderr, "dunmarrow columns: %s\nTry 'dunmarrow columns --help'.\n", error.c_str());
  return kExitUsage;
}

}  // namespace

int RunColumnsCommand(const std::vector<std::string>& args) {
  TScanResult scan;
  if (!ScanOptions(args, kColumnsOptions, scan)) return Usage(scan.error);
  if (HasOption(scan, "--help") || HasOption(scan, "-h")) {
    std::fputs(kColumnsUsage, stdout);
    return kExitOk;
  }
  int discoverLines = kDefaultPreviewLines;
  bool discoverAll = false;
  bool filter = false;
  bool stats = false;
  std::optional<std::string> allowed;
  std::int64_t maxLineSize = kDefaultMaxLineSize;
  TArrayMode arrays = TArrayMode::amText;
  std::string unwind;
  std::optional<TInputFormat> input;
  std::optional<std::string> recordPath;
  for (const TScannedOption& option : scan.options) {
    std::string error;
    if (option.name == "--discover-lines") {
      if (!ParseDiscoverLines(option.value, discoverLines, discoverAll, error)) return Usage(error);
    } else if (option.name == "--filter") {
      filter = true;
    } else if (option.name == "--stats") {
      stats = true;
    } else if (option.name == "--allowed-chars") {
      if (!CheckAllowedCharsOption(option.value, error)) return Usage(error);
      allowed = option.value;
    } else if (option.name == "--max-line-size") {
      if (!ParseMaxLineSize(option.value, maxLineSize, error)) return Usage(error);
    } else if (option.name == "--arrays") {
      if (!ParseArraysOption(option.value, arrays, error)) return Usage(error);
    } else if (option.name == "--unwind") {
      if (!CheckUnwindOption(option.value, error)) return Usage(error);
      unwind = option.value;
    } else if (option.name == "--input") {
      TInputFormat format = TInputFormat::ifAuto;
      if (!ParseInputOption(option.value, format, error)) return Usage(error);
      input = format;
    } else if (option.name == "--records") {
      if (!CheckRecordPathOption(option.value, error)) return Usage(error);
      recordPath = option.value;
    }
  }
  if (const std::string error = RecordPathInputError(input, recordPath); !error.empty()) return Usage(error);
  // --filter alone filters with the default set; --allowed-chars gives another.
  if (filter && !allowed) allowed = std::string(kDefaultAllowedChars);
  if (scan.positional.empty()) return Usage("missing SOURCE");
  if (scan.positional.size() > 1) return Usage("too many arguments (expected one SOURCE)");
  const std::string& source = scan.positional.front();

  try {
    std::unique_ptr<TSourceReader> reader =
        source == "-" ? TSourceReader::Open(STDIN_FILENO, "standard input") : TSourceReader::Open(source);
    // A source without line breaks (a device, a runaway file) fails at the limit, as it
    // does for 'convert', instead of growing the line without end.
    reader->Reader().SetMaxLineSize(maxLineSize);
    if (allowed) reader->Reader().SetCharFilter(std::make_shared<const TCharFilter>(*allowed));
    TNDJParser parser(kMaxColumns);
    parser.SetArrayMode(arrays);
    parser.SetUnwindPath(unwind);
    TColumnDiscovery columns;
    TColumnStats columnStats;
    // Listing the columns holds no line, so even 'all' reads standard input once.
    TRecordReader records(reader->Reader(),
                          TRecordFormat{input.value_or(TInputFormat::ifAuto), recordPath.value_or("")});
    DiscoverColumns(records, discoverAll ? kDiscoverAllLines : discoverLines, parser, columns, nullptr, [&] {
      if (stats) columnStats.Add(parser, columns);
      return true;
    });
    // A compressed source that ended before the lines were used up may have been cut off.
    if (reader->Reader().EndOfLines()) reader->Finish();
    // An array to unwind that no discovery record holds gives no column: said as the
    // conversion says it.
    if (!unwind.empty() && records.Records() > 0 && !columns.HasUnwindArray()) {
      TConversionReport report;
      report.SetRecordSource(records.IsJson());
      report.SetDiscoveryLines(records.Records());
      report.SetUnmatchedUnwind(unwind);
      for (const std::string& text : report.Warnings()) std::fprintf(stderr, "warning: %s\n", text.c_str());
    }
    for (int i = 0; i < columns.Count(); ++i) {
      const std::string& column = columns.Names()[static_cast<std::size_t>(i)];
      std::fwrite(column.data(), 1, column.size(), stdout);
      if (stats) {
        const TColumnStats::TColumn stat = static_cast<std::size_t>(i) < columnStats.Columns().size()
                                               ? columnStats.Columns()[static_cast<std::size_t>(i)]
                                               : TColumnStats::TColumn{};
        std::fprintf(stdout, "\t%lld of %lld\t%s", static_cast<long long>(stat.records),
                     static_cast<long long>(columnStats.Records()), ValueKindsText(stat.kinds).c_str());
      }
      std::fputc('\n', stdout);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::perror("dunmarrow columns: standard output");
      return kExitFailure;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dunmarrow columns: %s\n", e.what());
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace dunmarrow
