// The two values a conversion is described by: how its source is read (TReadOptions) and
// how its rows are written (TWriteOptions). The window's settings, `convert --settings`
// and the command line each fill them once; the job, the source preview, the whole-file
// discovery and `columns` take them whole, so a source reads the same everywhere.
//
//   TReadOptions read;
//   read.format.input = TInputFormat::ifJSON;
//   read.arrays = TArrayMode::amColumns;
//   job.SetReadOptions(read);
#ifndef DUNMARROW_ENGINE_JOBOPTIONS_H_
#define DUNMARROW_ENGINE_JOBOPTIONS_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ColumnDiscovery.h"
#include "engine/Limits.h"
#include "engine/NDJParser.h"
#include "textio/RecordReader.h"

namespace dunmarrow {

class TCharFilter;

enum class TOutFileFormat { offUTF8, offUTF8BOM };
enum class TOutFileEndings { ofeWindows, ofeUnix };
// The output: CSV text, or an Excel workbook (.xlsx) whose cells keep the JSON types.
enum class TOutputType { otCSV, otWorkbook };

// The output type an output file name asks for: a workbook for a name ending in ".xlsx"
// (any letter case), CSV otherwise.
inline TOutputType OutputTypeOfName(std::string_view name) {
  constexpr std::string_view kSuffix = ".xlsx";
  if (name.size() <= kSuffix.size()) return TOutputType::otCSV;
  const std::string_view tail = name.substr(name.size() - kSuffix.size());
  for (std::size_t i = 0; i < kSuffix.size(); ++i) {
    const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
    if (c != kSuffix[i]) return TOutputType::otCSV;
  }
  return TOutputType::otWorkbook;
}

// How a source is read and its columns discovered.
struct TReadOptions {
  // NDJSON lines, JSON (an array, documents, a record path) or decided from the first
  // bytes (the default).
  TRecordFormat format;
  // The longest record accepted, in bytes (0: no limit); a longer one fails the reading,
  // naming it, the source and the limit.
  std::int64_t maxLineSize = kDefaultMaxLineSize;
  // The characters every record goes through (textio/CharFilter.h); null removes
  // nothing. Shared, never changed.
  std::shared_ptr<const TCharFilter> charFilter;
  // An array member as its text or one column per element, and the array (by its
  // flattened name) whose elements become rows of their own; empty: none.
  TArrayMode arrays = TArrayMode::amText;
  std::string unwind;
  // The columns come from the first `discoverLines` records (at least one), or from
  // every record with `discoverAll`.
  int discoverLines = kDefaultPreviewLines;
  bool discoverAll = false;
  // The output columns given by name (a column list kept in a file), in place of
  // discovering them: no discovery record is read, and names of the records that are
  // none of these are told as names first met after discovery. Empty: discovered.
  std::vector<std::string> givenColumns;
  std::string givenColumnsFrom;  // the list's name, for messages
  // Only the lines of part `part` (from 1) of `parts` equal byte ranges of a regular
  // NDJSON file (textio/ByteSource.h, LinePartRange); 0: the whole source.
  int part = 0;
  int parts = 0;

  // The records discovery reads: a count, or kDiscoverAllLines.
  std::int64_t DiscoveryRecords() const {
    return discoverAll ? kDiscoverAllLines : std::max<std::int64_t>(discoverLines, 1);
  }
  // Gives `parser` the array options, and whether the records it reads are JSON text
  // (arrays kept as text are then written compact).
  void ApplyTo(TNDJParser& parser, bool jsonRecords) const {
    parser.SetArrayMode(arrays);
    parser.SetUnwindPath(unwind);
    parser.SetJsonRecords(jsonRecords);
  }
};

// How the rows are written, and where the output goes on its way.
struct TWriteOptions {
  // CSV, or a workbook: then each value is a cell of its JSON type, and the options that
  // shape CSV text (quoting, delimiter, file format, line endings, safeFormulas) do not
  // apply.
  TOutputType outputType = TOutputType::otCSV;
  bool header = false;      // a header line with the column names
  bool quote = false;       // every field in quotes
  bool quoteEmpty = false;  // with `quote`, empty fields too
  char quoteChar = '"';
  char delimiter = ',';
  bool upperCase = false;  // ASCII letters of the whole output; upper case wins
  bool lowerCase = false;
  TOutFileFormat fileFormat = TOutFileFormat::offUTF8;
  TOutFileEndings endings = TOutFileEndings::ofeWindows;
  // A value that was a JSON string, a header name or a line written whole that starts
  // with = + - @, a tab or a carriage return gets a leading "'", so a spreadsheet shows
  // it as text; numbers are never changed. The guarded ones are counted in the report.
  bool safeFormulas = false;
  // Folder for the temporary file; empty: the private folder "Brackwater" in the
  // user's temporary folder (TMPDIR, else /tmp).
  std::string tempDirectory;
  // A conversion that could not place everything fails, the old output left as it was.
  bool strict = false;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_ENGINE_JOBOPTIONS_H_
