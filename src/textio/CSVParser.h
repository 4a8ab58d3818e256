// TCSVParser splits one line of delimiter-separated text into columns, in place.
//
//   TCSVParser parser(500);
//   parser.ParseLine("a; \"b\"\"c\" ;d", true);   // 3 columns: a, b"c, d; Delimiter() is ';'
//
// The delimiter is the first candidate (",;|" by default) met outside quoted fields,
// unless one is set. A quoted field may hold delimiters and doubled quote characters.
// A malformed line (a quote never closed, or text after a closing quote) becomes one
// column holding the raw line. Parsing never fails.
//
// The line is copied into a buffer that is reused from line to line and only grows;
// each column's text is compacted into its front. Column views returned by ColumnText()
// stay valid only until the next ParseLine() or Clear().
//
// Text is UTF-8. The delimiter, the candidates and the quote character must be ASCII,
// so they can never match part of a multi-byte character; '\0' means "none". Only the
// space (code 32) counts as a space. Not safe for use by several threads at once.
#ifndef DUNMARROW_TEXTIO_CSVPARSER_H_
#define DUNMARROW_TEXTIO_CSVPARSER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dunmarrow {

// Where one column's text lies in the parser's buffer: `Pos` counts bytes from 1,
// `Length` is in bytes and excludes the NUL that follows the text.
struct TCSVColumn {
  std::int32_t Pos = 0;
  std::int32_t Length = 0;
};

using TCSVColumnArray = std::vector<TCSVColumn>;

class TCSVParser {
 public:
  static constexpr const char* kDefaultDelimiters = ",;|";
  // What the file viewers detect: the defaults and the tab (tab-separated files).
  static constexpr const char* kViewerDelimiters = ",;|\t";

  // Records up to `maxColumns` columns per line (at least 1).
  explicit TCSVParser(int maxColumns);
  TCSVParser(const TCSVParser&) = delete;
  TCSVParser& operator=(const TCSVParser&) = delete;

  // Forgets the last line and empties the buffer (its memory is kept). With
  // `resetDelimiter` the next parse detects the delimiter again.
  void Clear(bool resetDelimiter);

  // Parses `s` and returns the number of columns in it, which may exceed ColumnCount()
  // (only the first maxColumns are recorded). A delimiter detected in this line is kept
  // in Delimiter() when `updateDelimiter` is set, otherwise used for this line only.
  // A NUL byte in `s` ends the line for splitting purposes. `s` must not point into
  // DataString(), which this call overwrites.
  int ParseLine(std::string_view s, bool updateDelimiter);

  // The text of column `index` of the last parsed line: unquoted, doubled quotes reduced,
  // trimmed when TrimColumns(). An index outside 0..ColumnCount()-1 gives an empty text.
  std::string GetColumnValue(int index) const;
  // The same text as a view into the buffer, valid until the next ParseLine() or Clear().
  std::string_view ColumnText(int index) const;

  // The column's text enclosed in `qChar` with every `qChar` inside doubled; an empty
  // column gives two quote characters when `quoteEmpty`, else the empty text. With
  // qChar '\0' the text is returned unchanged.
  std::string GetQuotedColumnValue(int index, char qChar, bool quoteEmpty) const;
  // The same with QuoteChar() and QuoteEmptyColumn().
  std::string GetQuotedColumnValue(int index) const;

  int ColumnCount() const { return FColumnCount; }
  // The working buffer: the column texts, each followed by a NUL, then leftovers.
  const std::string& DataString() const { return FDataString; }

  const std::string& Delimiters() const { return FDelimiters; }
  void SetDelimiters(std::string value) { FDelimiters = std::move(value); }
  // '\0' until detected (or after Clear(true)); a known delimiter is never replaced by
  // detection.
  char Delimiter() const { return FDelimiter; }
  void SetDelimiter(char value) { FDelimiter = value; }
  // Skip spaces before fields and after closing quotes, and drop them at the end of
  // unquoted fields. On by default.
  bool TrimColumns() const { return FTrimColumns; }
  void SetTrimColumns(bool value) { FTrimColumns = value; }
  // '"' by default; '\0' switches quoted fields off.
  char QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(char value) { FQuoteChar = value; }
  bool QuoteEmptyColumn() const { return FQuoteEmptyColumn; }
  void SetQuoteEmptyColumn(bool value) { FQuoteEmptyColumn = value; }

 private:
  bool IsCandidate(char c) const;
  int ParseMalformed(std::string_view s);

  int FMaxColumns;
  TCSVColumnArray FColumns;
  int FColumnCount = 0;
  std::string FDelimiters = kDefaultDelimiters;
  char FDelimiter = '\0';
  bool FTrimColumns = true;
  char FQuoteChar = '"';
  bool FQuoteEmptyColumn = false;
  // Never shrinks while parsing; its size is the buffer length.
  std::string FDataString;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_TEXTIO_CSVPARSER_H_
