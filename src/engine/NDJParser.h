// Turns one line of newline-delimited JSON into an ordered list of (name, value) pairs.
//
// A line holding one object is flattened: members with a string, number, boolean or null
// value become pairs, arrays become one pair holding their text as written (or, as chosen,
// one pair per element, or one row per element of one array), and the members of a
// nested object become pairs named by the key path joined with "_".
// A line that is not an object becomes the single pair ("Column 1", whole line).
//
// The parser never fails on bad text; it keeps what it could read. Names and values are
// views into the parser's own buffers: they stay valid until the next ParseLine or Clear.
// One parser is used by one thread at a time.
#ifndef DUNMARROW_ENGINE_NDJPARSER_H_
#define DUNMARROW_ENGINE_NDJPARSER_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/JSParseUtils.h"

namespace dunmarrow {

// What an array member gives: one pair holding its text as written ("tags" = ["a","b"]),
// or one pair per element, named by its position from 1 ("tags_1", "tags_2"), with
// objects and arrays inside flattened further ("items_1_sku", "m_1_2"); an empty array
// then gives no pair.
enum class TArrayMode { amText, amColumns };

class TNDJParser {
 public:
  explicit TNDJParser(int maxColumns);
  TNDJParser(const TNDJParser&) = delete;
  TNDJParser& operator=(const TNDJParser&) = delete;

  void Clear();
  // Replaces the pairs with those of line `s` (well-formed UTF-8) and returns ColumnCount.
  int ParseLine(std::string_view s);
  // The same without a copy of the line: names and values may point into `s`, which the
  // caller keeps unchanged until the next ParseLine, ParseLineInPlace or Clear. Values
  // are written out with wide loads that may read up to 16 bytes past their end: `s`
  // must be readable (and, for memory checkers, written) that far, as TTextBlock's
  // padding makes it.
  int ParseLineInPlace(std::string_view s);

  int ColumnCount() const { return static_cast<int>(FPairs.size()); }
  std::string_view DataString() const { return FDataString; }
  // The last line was not read as an object (not one, malformed, or nested too deeply):
  // its one pair is ("Column 1", whole line).
  bool IsWholeLine() const { return FWholeLine; }
  // Values of the last line left out because it had more than the parser's column limit.
  int DroppedCount() const { return FDropped; }
  // The last line was an object that could not be read to its end (a value that is not
  // JSON, a missing or a trailing comma): its pairs are those read before the fault, and
  // what follows it is lost. CutName is the member where reading stopped, with its key
  // path ("b_c"), or empty when the fault is not at a member's value.
  bool IsCutShort() const { return FCutShort; }
  std::string_view CutName() const { return FCutName; }
  // The last line was a well-formed object with no value in it ({} or {"a":{}}): it is
  // written whole as "Column 1" like an unreadable line, but nothing of it is lost.
  bool IsEmptyObject() const { return FEmptyObject; }
  // The last line held an array kept as text (amText) that is not JSON as RFC 8259
  // defines it ([1 2], ['a'], [NaN]): its text is the value as it stands, nothing is
  // lost. BrokenArrayName is the first such array's name, with its key path.
  bool HasBrokenArray() const { return FBrokenArray; }
  std::string_view BrokenArrayName() const { return FBrokenArrayName; }

  // Name and value of pair `index` (0 <= index < ColumnCount).
  std::string_view GetColumName(int index) const { return View(FPairs[index].name); }
  std::string_view GetColumnValue(int index) const { return View(FPairs[index].value); }
  // Whether the value of pair `index` was a JSON string (quoted), not a number, a word,
  // an array or a whole line.
  bool IsStringValue(int index) const { return FPairs[index].isString; }
  // What resolving the escapes of the last line's names and values changed: lone
  // surrogates written as U+FFFD, code-0 escapes that gave nothing, escapes that JSON
  // does not define. Zero for a line written whole, whose text is kept as it is.
  const TUnescapeCounts& UnescapeChanges() const { return FUnescapeChanges; }
  // Pair `index` holds an array as its text (amText): its value is the array as written
  // (without its blanks, for a JSON record). For listing the arrays of a line.
  bool IsArrayText(int index) const { return FPairs[static_cast<std::size_t>(index)].isArray; }
  // Index of the first pair named exactly `name` (letter case counts), or -1.
  int GetColumnIndex(std::string_view name) const;
  // The name or value as a CSV field (quoteChar '\0': unchanged).
  std::string GetQuotedColumnName(int index, char quoteChar, bool quoteEmpty) const;
  std::string GetQuotedColumnValue(int index, char quoteChar, bool quoteEmpty) const;

  // The one-pass reading of well-formed lines is on by default; off, every line takes
  // the general path. Both give the same pairs: the switch exists for tests and
  // measurements.
  void SetFastPath(bool on) { FFastPath = on; }

  TArrayMode ArrayMode() const { return FArrayMode; }
  void SetArrayMode(TArrayMode mode) { FArrayMode = mode; }
  // The lines are records of a JSON source (an array, documents, a sequence), which may be
  // spread over lines and indented: an array kept as text and a record written whole are
  // then given without the blanks between their tokens, as a compact writer writes them,
  // so they read as the same records written as compact NDJSON do. Off (NDJSON lines),
  // every text is kept as written.
  bool JsonRecords() const { return FJsonRecords; }
  void SetJsonRecords(bool on) { FJsonRecords = on; }
  // The array member whose elements become rows, by its flattened name ("items",
  // "order_items"), letter case ignored as for column names; empty: none. The first such
  // array of a line is unwound: each element's
  // pairs are named under the member's name without a position ("items_sku"; a scalar
  // element is the pair "items"), and the line's pairs are those of every element, in
  // order; SelectElement narrows them to one row's. A null there gives no pair.
  const std::string& UnwindPath() const { return FUnwindPath; }
  void SetUnwindPath(std::string_view path) { FUnwindPath = path; }
  // Elements of the array unwound in the last line: 0 when it was empty, null or missing.
  int ElementCount() const { return FElementStarts.empty() ? 0 : static_cast<int>(FElementStarts.size()) - 1; }
  // The last line held the array to unwind (empty or not; a null there is no array).
  bool HasUnwindArray() const { return FUnwound; }
  // Makes the pairs those of the line outside the unwound array plus those of element
  // `index` (0 <= index < ElementCount), in line order; -1 gives every pair again. Views
  // taken before stay valid.
  void SelectElement(int index);

  // A flag looked at about once per megabyte while a long string or array is read: once
  // it is set, the reading of the line ends early and its pairs are incomplete (a line
  // read after a stop is not meant to be used). Not owned; must outlive the parser.
  void SetStopFlag(const std::atomic<bool>* flag) { FStopFlag = flag; }

  char NamePathSeparator() const { return FNamePathSeparator; }
  void SetNamePathSeparator(char c) { FNamePathSeparator = c; }
  char QuoteNameChar() const { return FQuoteNameChar; }
  void SetQuoteNameChar(char c) { FQuoteNameChar = c; }
  char QuoteValueChar() const { return FQuoteValueChar; }
  void SetQuoteValueChar(char c) { FQuoteValueChar = c; }
  bool QuoteEmptyName() const { return FQuoteEmptyName; }
  void SetQuoteEmptyName(bool v) { FQuoteEmptyName = v; }
  bool QuoteEmptyValue() const { return FQuoteEmptyValue; }
  void SetQuoteEmptyValue(bool v) { FQuoteEmptyValue = v; }

 private:
  // A span of FDataString, or of FArena when inArena is set. Offsets are full width:
  // the arena holds every prefixed name, so it can outgrow the line many times over.
  struct TSpan {
    std::size_t offset = 0;
    std::size_t length = 0;
    bool inArena = false;
  };
  struct TPair {
    TSpan name;
    TSpan value;
    bool isString = false;
    bool isArray = false;  // an array kept as text
  };

  std::string_view View(const TSpan& span) const {
    const char* from = span.inArena ? FArena.data() : FDataString.data();
    return std::string_view(from + span.offset, span.length);
  }
  // Makes a span for `text`, which points into FDataString or FArena.
  TSpan SpanOf(std::string_view text);

  // ParseLineInPlace without the arena's padding.
  int ReadLine(std::string_view s);
  // One strict pass for well-formed lines: true when the line was a clean object, with
  // the pairs in place; false when the general path must parse it.
  bool ParseLineFast();
  // Reads the member list after an object's "{" at `pos`; returns the position of its
  // "}", or npos to give up.
  std::size_t ParseMembersFast(std::size_t pos, int depth);
  // Notes a scan that ended for a stop; returns the fast pass's give-up position.
  std::size_t GiveUp(std::size_t why);
  // Appends the pairs of the member list s[begin, end) under `FPrefix`; recursive. A
  // fault ends the list early and is noted with Cut.
  void ParseMembers(std::size_t begin, std::size_t end, int depth);
  // Notes that reading stopped at member `name` (under FPrefix) before the list's end;
  // the first fault of a line is the one kept.
  void Cut(std::string_view name);
  // Position of the bracket closing the "{" or "[" at `open`, from the outer scan.
  std::size_t ClosingOf(std::size_t open, std::size_t end);
  void AddPair(std::string_view name, TSpan value, bool isString = false, bool isArray = false);
  // The value of the array kept as text at s[open, close]: checked as JSON (a broken one
  // is noted under `prefix` + `name`), and without its blanks for a JSON record.
  TSpan ArrayText(std::size_t open, std::size_t close, std::string_view prefix, std::string_view name);
  // Whether arrays are read element by element rather than kept as text.
  bool ReadsElements() const { return FArrayMode == TArrayMode::amColumns || !FUnwindPath.empty(); }
  // The member `prefix` + `name` is the array to unwind (checked for a null there),
  // letter case ignored.
  bool IsUnwindPath(std::string_view prefix, std::string_view name) const;
  // Reads the array whose brackets are at `open` and `close`, the value of the member
  // named FPrefix (its whole key path), into pairs as ReadsElements asks. `fast`: on the
  // one-pass reading, where a fault gives up (false); otherwise a fault is noted with Cut
  // and the rest of the array is skipped. FPrefix is as it was on return.
  bool ParseArray(std::size_t open, std::size_t close, int depth, bool fast);
  // Adds the pair named FPrefix with `value`, within the limit; `isString` as for AddPair.
  void AddElement(TSpan value, bool isString = false, bool isArray = false);

  int FColumnLimit;
  int FMaxColumns;  // FColumnLimit, raised by the pairs of the unwound elements before
  std::vector<TPair> FPairs;
  int FDropped = 0;
  bool FWholeLine = false;
  bool FEmptyObject = false;
  bool FCutShort = false;
  std::string FCutName;
  bool FBrokenArray = false;
  std::string FBrokenArrayName;
  bool FJsonRecords = false;
  char FNamePathSeparator = '_';
  char FQuoteNameChar = '"';
  char FQuoteValueChar = '"';
  bool FQuoteEmptyName = false;
  bool FQuoteEmptyValue = false;
  bool FFastPath = true;
  TArrayMode FArrayMode = TArrayMode::amText;
  std::string FUnwindPath;
  mutable std::string FUnwindName;  // a nested member's whole name, to compare
  bool FUnwound = false;            // the array to unwind was met in the current line
  // Pair index where each unwound element starts, then where the last ends.
  std::vector<std::size_t> FElementStarts;
  std::vector<TPair> FAllPairs;  // every pair of the line, once an element is selected
  bool FAllPairsTaken = false;
  const std::atomic<bool>* FStopFlag = nullptr;
  bool FStopSeen = false;  // the current line's reading ended for a stop
  TUnescapeCounts FUnescapeChanges;
  // The line being parsed: FOwnedLine's text, or the caller's for ParseLineInPlace.
  std::string_view FDataString;
  std::string FOwnedLine;
  // Built names and resolved values of the current line; cleared per line, capacity kept.
  std::string FArena;
  std::string FPrefix;                   // key path of the object being read, separator included
  std::vector<TBracketMatch> FBrackets;  // "{" and "[" of the line with their closes
};

}  // namespace dunmarrow

#endif  // DUNMARROW_ENGINE_NDJPARSER_H_
