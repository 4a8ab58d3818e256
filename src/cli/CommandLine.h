// Option parsing shared by the subcommands. Every option is optional: a value that was
// not given stays unset, so options from the settings file can fill the gaps and those
// given on the command line win.
#ifndef DUNMARROW_CLI_COMMANDLINE_H_
#define DUNMARROW_CLI_COMMANDLINE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/JobOptions.h"
#include "engine/NDJParser.h"
#include "textio/JsonSplitter.h"

namespace dunmarrow {

class TColumnDiscovery;
class TNDJColumnList;
class TNDJUtils;

struct TConvertOptions {
  std::string source;                // the first source
  std::vector<std::string> sources;  // every source as given (folders expanded by ExpandConvertSources)
  std::string output;
  bool recursive = false;                   // --recursive: a folder's folders too
  std::optional<std::string> sourceColumn;  // --source-column=NAME
  std::optional<bool> header, quote, quoteEmpty, upper, lower, bom, unixEol, filter, safeFormulas;
  std::optional<int> discoverLines;
  std::optional<char> delimiter;
  bool discoverAll = false;  // --discover-lines=all (a later number turns it off)
  std::optional<std::int64_t> maxLineSize;
  std::optional<std::string> allowedChars, tempDir, columns;
  std::optional<TArrayMode> arrays;
  std::optional<std::string> unwind;       // empty: none (--no-unwind, over a stored choice)
  std::optional<TInputFormat> input;       // --input
  std::optional<std::string> recordPath;   // --records
  std::optional<std::string> columnsFrom;  // --columns-from: the file of the column list
  int part = 0, parts = 0;                 // --part=K/N; 0: the whole source
  bool progress = false;
  bool quiet = false;
  bool strict = false;  // a value the output cannot take fails the run
  bool useSettings = false;
  std::vector<std::string> settingsSwitches;  // "-appsettingsdir", "-config FILE"
  // --to: CSV or a workbook; unset, OUTPUT's name decides (".xlsx": a workbook).
  std::optional<TOutputType> outputType;
  // The options given that only shape CSV text, once each, as given (--quote, --eol...).
  std::vector<std::string> csvOnly;
};

// The output type `options` ask for: --to, else what OUTPUT's name says.
inline TOutputType OutputTypeOf(const TConvertOptions& options) {
  return options.outputType.value_or(OutputTypeOfName(options.output));
}

enum class TParseResult { prOk, prHelp, prError };

// Reads `args` (the words after "convert"). On prError, `error` says what is wrong.
TParseResult ParseConvertOptions(const std::vector<std::string>& args, TConvertOptions& options, std::string& error);

// Lays the options given on how the source is read (discovery, line size, arrays, input,
// record path, and the character filter when --filter or --no-filter was given, with
// --allowed-chars or the default set) and on how the rows are written; an option not
// given leaves what the value has (its default, or what a settings file gave it).
void LayReadOptions(const TConvertOptions& options, TReadOptions& read);
void LayWriteOptions(const TConvertOptions& options, TWriteOptions& write);

// Replaces the folders among `options.sources` by their JSON files (engine/SourceList.h)
// and checks that "-" stands at most once. False, with `error`, otherwise (a usage error).
bool ExpandConvertSources(TConvertOptions& options, std::string& error);

// Lays the options given on the job (unset ones leave what the job has: its defaults,
// or what a settings file gave it) and points the job at standard input/output for "-".
void ApplyConvertOptions(const TConvertOptions& options, TNDJUtils& job);

// Builds the selection that --columns=LIST describes: comma-separated items, each a
// discovered column's name (matched ignoring letter case) or "#N" (the N-th discovered
// column, from 1), optionally followed by "=HEADER". A backslash makes the next
// character plain, so names may hold "," "=" "#" or "\". False, with `error` naming
// the item and listing the discovered names, when an item names no column.
bool BuildColumnSelection(std::string_view list, const TColumnDiscovery& columns, TNDJColumnList& selection,
                          std::string& error);

// Sets the options of the output preset `name` (settings/AppSettings.h, kOutputPresets)
// in `options`; false for a name that is none.
bool ApplyPreset(std::string_view name, TConvertOptions& options);

// Reads a whole decimal int; false for anything else.
bool ParseInt(std::string_view text, int& value);

// Reads the value of --discover-lines: a whole number from 1, or "all" (`all` true).
// False, with `error` naming the option, for anything else.
bool ParseDiscoverLines(std::string_view text, int& lines, bool& all, std::string& error);

// Reads the value of --max-line-size (textio ParseByteSize: "64K", "512M"). False, with
// `error` naming the option, for anything else.
bool ParseMaxLineSize(std::string_view text, std::int64_t& bytes, std::string& error);

// Reads the value of --arrays: "text" or "columns". False, with `error` naming the
// option, for anything else.
bool ParseArraysOption(std::string_view text, TArrayMode& mode, std::string& error);

// Checks the value of --unwind: the flattened name of an array member ("items",
// "order_items"). False, with `error`, when it is empty.
bool CheckUnwindOption(std::string_view path, std::string& error);
// Reads the value of --input (auto, ndjson, json). False, with `error`, for anything else.
bool ParseInputOption(std::string_view text, TInputFormat& format, std::string& error);
// Checks the value of --records: member names joined by ".", none of them empty. False,
// with `error`, for anything else.
bool CheckRecordPathOption(std::string_view path, std::string& error);
// The usage error for --records with --input=ndjson; empty when they go together.
std::string RecordPathInputError(const std::optional<TInputFormat>& input, const std::optional<std::string>& path);

// True when the value of --allowed-chars is a sound, non-empty pattern; otherwise false,
// with `error` naming the option and the fault.
bool CheckAllowedCharsOption(std::string_view pattern, std::string& error);

// Reads the value of --part: "K/N", whole numbers with 1 <= K <= N. False, with `error`
// naming the option, for anything else.
bool ParsePartOption(std::string_view text, int& part, int& parts, std::string& error);
// The usage error for --part on SOURCE ("-" for standard input), which must be a plain
// NDJSON file read as `read` says (TSourceRecords::PartError); empty when it can be read
// in parts. Throws EFileError when the file cannot be opened.
std::string PartSourceError(const std::string& source, const TReadOptions& read);
// The note that tells the reader of a part's messages where its line numbers count from
// ("line numbers count from the first line of part 2/4 of "x.ndjson", which starts at
// byte 1234"); empty for the whole source and for part 1, whose numbers are the file's.
std::string PartLinesNote(const std::string& source, int part, int parts);

// The column list a file keeps (`columns > FILE`, `convert --columns-from=FILE`): one name
// a line. A name that is empty, starts with a double quote or holds a line break is
// written as a JSON string ("" or "a\nb"); every other name as it stands.
std::string ColumnListLine(std::string_view name);
// Reads the column list `fileName` back: its lines as ColumnListLine wrote them (a CR
// before the LF and blank lines are ignored). False, with `error` naming the file, when
// it cannot be read, holds no name or has a quoted line that is not a JSON string.
bool ReadColumnList(const std::string& fileName, std::vector<std::string>& names, std::string& error);

// The text of the usage error for --discover-lines=all on a source that cannot be read
// twice; empty when `source` ("-" for standard input) is fine.
std::string DiscoverAllSourceError(const std::string& source);

}  // namespace dunmarrow

#endif  // DUNMARROW_CLI_COMMANDLINE_H_
