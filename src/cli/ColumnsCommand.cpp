// `dunmarrow columns SOURCE [options]`: the column names the conversion would discover,
// one a line, in discovery order; what the preview and the column panel show.
#include <unistd.h>

#include <algorithm>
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
#include "engine/JobOptions.h"
#include "engine/Limits.h"
#include "engine/NDJParser.h"
#include "engine/SourceList.h"
#include "engine/SourceRecords.h"
#include "settings/AppSettings.h"
#include "textio/CharFilter.h"

namespace dunmarrow {
namespace {

// The defaults named in this text (1000 lines, 512M) are plain words here, while the values in
// force are those a fresh TReadOptions starts with. A change to one needs the same change in the
// other.
constexpr const char* kColumnsUsage =
    "Usage: dunmarrow columns SOURCE... [options]\n"
    "\n"
    "Prints the columns discovered in SOURCE (newline-delimited JSON or JSON, as\n"
    "'convert' reads it; '-' reads standard\n"
    "input), one a line, in the order 'convert' writes them. '#N' in\n"
    "'convert --columns' refers to the N-th line of this list, and\n"
    "'convert --columns-from=FILE' reads the list back from a file. A name that is\n"
    "empty, starts with '\"' or holds a line break is printed as a JSON string\n"
    "(\"\", \"a\\nb\").\n"
    "Several sources (or a folder: its .json, .ndjson and .jsonl files, also\n"
    "compressed) give the columns of all of them, from the first N records of each:\n"
    "  dunmarrow columns logs/ extra.ndjson\n"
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
    "  --part=K/N            discover from the lines that start in the K-th of N equal\n"
    "                        byte ranges of SOURCE (a plain NDJSON file) only; with\n"
    "                        --discover-lines=all, the parts' lists joined in part\n"
    "                        order, each name once (letter case ignored), are the\n"
    "                        whole file's list\n"
    "  --recursive           a folder's folders too\n"
    "  --stats               after each name, a tab, in how many of the discovery\n"
    "                        records the column has a value ('3 of 5'), a tab, and the\n"
    "                        kinds seen: text, number, true/false, null, array, object\n"
    "  --help                show this help\n";

// What the scanner accepts. The loop in RunColumnsCommand acts on these names one by one, except
// --help, -h and --recursive, which are looked up with HasOption. A name added here without a
// branch or a lookup there would be accepted and then do nothing.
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
    {.name = "--part", .takesValue = true},
    {.name = "--recursive"},
};

// Returns the exit code so that a caller can report and leave in one statement. The text goes to
// standard error, which keeps standard output for column names.
int Usage(const std::string& error) {
  std::fprintf(stderr, "dunmarrow columns: %s\nTry 'dunmarrow columns --help'.\n", error.c_str());
  return kExitUsage;
}

}  // namespace

// Works in three stages: options, then source names, then discovery. No column is printed before
// the discovery of every source has ended, so a source that fails halfway leaves no partial list
// on standard output. Bad options or sources give kExitUsage, while a failure in reading or
// writing gives kExitFailure.
int RunColumnsCommand(const std::vector<std::string>& args) {
  TScanResult scan;
  if (!ScanOptions(args, kColumnsOptions, scan)) return Usage(scan.error);
  // Help is answered before any option value is looked at, so a wrong value next to --help does
  // not hide the usage text.
  if (HasOption(scan, "--help") || HasOption(scan, "-h")) {
    std::fputs(kColumnsUsage, stdout);
    return kExitOk;
  }
  // How SOURCE is read, filled once from the options.
  TReadOptions read;
  // Kept apart from `allowed` until the loop ends, so --filter and --allowed-chars mean the same
  // in either order.
  bool filter = false;
  bool stats = false;
  std::optional<std::string> allowed;
  std::optional<TInputFormat> input;
  std::optional<std::string> recordPath;
  for (const TScannedOption& option : scan.options) {
    std::string error;
    if (option.name == "--discover-lines") {
      // The parser sets discoverAll on each call, so the last of several --discover-lines wins:
      // 'all' followed by 5 ends with discoverAll false and 5 lines.
      if (!ParseDiscoverLines(option.value, read.discoverLines, read.discoverAll, error)) return Usage(error);
    } else if (option.name == "--filter") {
      filter = true;
    } else if (option.name == "--stats") {
      stats = true;
    } else if (option.name == "--allowed-chars") {
      if (!CheckAllowedCharsOption(option.value, error)) return Usage(error);
      allowed = option.value;
    } else if (option.name == "--max-line-size") {
      if (!ParseMaxLineSize(option.value, read.maxLineSize, error)) return Usage(error);
    } else if (option.name == "--arrays") {
      if (!ParseArraysOption(option.value, read.arrays, error)) return Usage(error);
    } else if (option.name == "--unwind") {
      if (!CheckUnwindOption(option.value, error)) return Usage(error);
      read.unwind = option.value;
    } else if (option.name == "--input") {
      TInputFormat format = TInputFormat::ifAuto;
      if (!ParseInputOption(option.value, format, error)) return Usage(error);
      // Set only when --input was given, because an explicit format and the default 'auto' are
      // treated differently in the check against --records.
      input = format;
    } else if (option.name == "--records") {
      if (!CheckRecordPathOption(option.value, error)) return Usage(error);
      recordPath = option.value;
    } else if (option.name == "--part") {
      // An accepted N is at least 1, which is why parts > 0 can serve further down as the test for
      // --part having been given.
      if (!ParsePartOption(option.value, read.part, read.parts, error)) return Usage(error);
    }
  }
  // Checked after the loop because --input and --records may come in either order.
  if (const std::string error = RecordPathInputError(input, recordPath); !error.empty()) return Usage(error);
  read.format = TRecordFormat{input.value_or(TInputFormat::ifAuto), recordPath.value_or("")};
  // --filter alone filters with the default set; --allowed-chars gives another.
  if (filter && !allowed) allowed = std::string(kDefaultAllowedChars);
  // The filter is built once and shared as a constant object. With neither option given,
  // charFilter stays as TReadOptions set it up.
  if (allowed) read.charFilter = std::make_shared<const TCharFilter>(*allowed);
  if (scan.positional.empty()) return Usage("missing SOURCE");
  std::vector<std::string> names;
  {
    std::string error;
    if (!ExpandSources(scan.positional, HasOption(scan, "--recursive"), names, error)) return Usage(error);
    // Counted after expansion, over all the names together. Standard input can be read through
    // only once, so a second '-' would find it already at its end.
    if (std::count(names.begin(), names.end(), "-") > 1) return Usage("standard input ('-') may be given once");
  }

  try {
    if (read.parts > 0) {
      // The count is that of the expanded names, so a folder counts by the files found in it and
      // not as one SOURCE.
      if (names.size() > 1) return Usage("--part reads one SOURCE file");
      if (const std::string error = PartSourceError(names.front(), read); !error.empty()) return Usage(error);
    }
    TColumnDiscovery columns;
    TColumnStats columnStats;
    TConversionReport report;
    std::vector<TConversionReport::TSourceName> shown;
    std::int64_t discovered = 0;  // the most discovery records of one source
    bool anyRecords = false;
    // The names of every source together, in order of first appearance. Listing the
    // columns holds no line, so even 'all' reads standard input once.
    for (const TSourceColumns& source : DiscoverSourceColumns(names, read, columns, [&](TSourceRecords& records) {
           if (stats) columnStats.Add(records.Parser(), columns);
           return true;
         })) {
      // Among several sources each count is capped before the largest is taken: with a limit of
      // 1000, sources of 200 and 5000 records give 1000. A single source keeps its own count.
      discovered =
          std::max(discovered, names.size() > 1 ? std::min(source.records, read.DiscoveryRecords()) : source.records);
      // Sources without a single record cannot show that the array is missing, so the warning
      // waits for at least one record somewhere.
      anyRecords = anyRecords || source.records > 0;
      shown.push_back({source.name, source.json});
      // One JSON source is enough to set this for the whole report, and later sources cannot clear
      // it.
      report.SetRecordSource(report.RecordSource() || source.json);
    }
    // An array to unwind that no discovery record holds gives no column: said as the
    // conversion says it.
    if (!read.unwind.empty() && anyRecords && !columns.HasUnwindArray()) {
      report.SetSources(std::move(shown));
      report.SetDiscoveryLines(discovered);
      report.SetUnmatchedUnwind(read.unwind);
      // The warning does not change the exit code, and the columns that were found are still
      // printed.
      for (const std::string& text : report.Warnings()) std::fprintf(stderr, "warning: %s\n", text.c_str());
    }
    for (int i = 0; i < columns.Count(); ++i) {
      const std::string column = ColumnListLine(columns.Names()[static_cast<std::size_t>(i)]);
      // Written by length, since a name may hold a zero byte that would end a C string early.
      std::fwrite(column.data(), 1, column.size(), stdout);
      if (stats) {
        // The statistics can hold fewer columns than the discovery found. An index past their end
        // prints the figures of a default TColumn instead of reading outside the list.
        const TColumnStats::TColumn stat = static_cast<std::size_t>(i) < columnStats.Columns().size()
                                               ? columnStats.Columns()[static_cast<std::size_t>(i)]
                                               : TColumnStats::TColumn{};
        // The total is the same on each line: all records the statistics saw, not just those that
        // have this column. The casts make the arguments match %lld whatever type std::int64_t is
        // on the platform.
        std::fprintf(stdout, "\t%lld of %lld\t%s", static_cast<long long>(stat.records),
                     static_cast<long long>(columnStats.Records()), ValueKindsText(stat.kinds).c_str());
      }
      std::fputc('\n', stdout);
    }
    // Output is buffered, so a full disk or a closed pipe may show only when it is flushed.
    // Without this test a cut-off list would still end with kExitOk.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::perror("dunmarrow columns: standard output");
      return kExitFailure;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dunmarrow columns: %s\n", e.what());
    // The note is empty without --part and for the first part. When it is not, --part has already
    // limited the run to one source, so the front name is the one being read.
    if (const std::string note = PartLinesNote(names.front(), read.part, read.parts); !note.empty())
      std::fprintf(stderr, "note: %s\n", note.c_str());
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace dunmarrow
