// Records of JSON text that is not one object per line: a top-level array whose elements
// are the records, documents one after another (pretty-printed or not, separated by white
// space or by RS characters, 0x1E, as JSON text sequences are), or an array held in a
// member of a top-level object (a record path, "data.items").
//
// TJsonSplitter cuts such text into records as the pipeline's reading thread reads it:
// a structural scan of 64 bytes at a time (strings, escapes, nesting) that finds where
// each record starts and ends, so a record is handed on as the exact text of the element
// and flattens as an NDJSON line with the same text would. The structure around the
// records (the brackets, the commas between elements, the members on the way to the
// record path) is checked as it is read; a fault there throws ESyntaxError naming the
// line and column and what was expected, as does text that ends before its structure
// is closed. The members beside the record path are skipped, and checked as JSON while
// they are (structure, strings, escapes, numbers, literals), byte by byte and without
// being held. A member name is compared with the path after its escapes are decoded;
// every member that holds the path's name gives its records, in the order they come.
// What is inside a record is the record parser's to judge.
//
// The scan keeps its state between windows, so a window may be cut anywhere outside a
// record: white space and skipped members never pile up in the reader's buffer, and
// only a record itself counts against the size limit.
//
// Which reading a source needs is decided in textio/InputDetection.h.
//
//   TJsonSplitter records("events.json", TInputKind::ikArray);
//   const std::size_t cut = records.Cut(window, 0, atEnd);  // the window is padded
//   records.Advance(cut);
//   records.TakeSpans(spans);  // the records of window[0, cut)
#ifndef DUNMARROW_TEXTIO_JSONSPLITTER_H_
#define DUNMARROW_TEXTIO_JSONSPLITTER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "textio/FileError.h"
#include "textio/RecordSplitter.h"

namespace dunmarrow {

// The JSON text around the records is broken, or ends before it is closed.
class ESyntaxError : public EFileError {
 public:
  using EFileError::EFileError;
};

// How the user asked a source to be read.
enum class TInputFormat { ifAuto, ifNDJSON, ifJSON };
// How a source is read: NDJSON lines, the elements of a top-level array, or documents
// one after another (also the shape chosen for a record path).
enum class TInputKind { ikNDJSON, ikArray, ikDocuments };

// "auto", "ndjson", "json"; false for anything else.
bool ParseInputFormat(std::string_view text, TInputFormat& format);
std::string_view InputFormatName(TInputFormat format);

class TJsonSplitter final : public TRecordSplitter {
 public:
  // `kind` is ikArray or ikDocuments. A non-empty `recordPath` (member names joined by
  // ".") reads the records from that array inside a top-level object instead.
  // `sourceName` names the source in errors.
  TJsonSplitter(std::string sourceName, TInputKind kind, std::string recordPath = {});

  // See TRecordSplitter. `data` must be padded (TTextBlock::kPadding readable bytes past
  // its end). The scan keeps its place between calls, so `known` is not needed. Throws
  // ESyntaxError.
  std::size_t Cut(std::string_view data, std::size_t known, bool atEnd) override;
  void Advance(std::size_t cut) override;
  bool TakeSpans(std::vector<TRecordSpan>& spans) override;
  // Walks the spans last taken, over `block`.
  void Reset(std::string_view block) override;
  bool Next(std::string_view& record) override;
  std::unique_ptr<TRecordSplitter> Clone() const override;

  // Bytes of the record still open at the end of the last window (0: none is open), and
  // the source line where it starts.
  std::size_t OpenRecordBytes(std::size_t avail) const override;
  std::int64_t OpenRecordLine() const override;

  // Records found so far, over every window.
  std::int64_t Records() const { return FRecords; }

 private:
  // Where the scan stands outside a record.
  enum class TState : unsigned char {
    stStart,        // before the top-level value
    stArrayFirst,   // after "[": an element or "]"
    stArrayValue,   // after ",": an element
    stArrayNext,    // after an element: "," or "]"
    stDocuments,    // between documents
    stObjectFirst,  // after "{" on the record path: a member name or "}"
    stObjectKey,    // after ",": a member name
    stKey,          // inside a member name (read by Lex)
    stColon,        // after a member name
    stMember,       // after ":": the member's value
    stObjectNext,   // after a member: "," or "}"
    stDone,         // after the top-level value: white space only
  };
  // vSkipped: a member beside the record path, read by Lex.
  enum class TValue : unsigned char { vNone, vContainer, vString, vScalar, vSkipped };
  // Where Lex stands in a skipped member or a member name on the path.
  enum class TLex : unsigned char {
    lValue,         // a value
    lValueOrClose,  // after "[": a value or "]"
    lNameOrClose,   // after "{": a member name or "}"
    lName,          // after "," in an object: a member name
    lColon,         // after a member name
    lNext,          // after a value in a container: "," or the closing bracket
    lString,        // inside a string
    lEscape,        // after a backslash in a string
    lHex,           // in the four hex digits of "\u"
    lMinus,         // a number: after "-"
    lZero,          // after a leading 0
    lInt,           // in the integer digits
    lDot,           // after "."
    lFrac,          // in the fraction digits
    lExp,           // after "e" or "E"
    lExpSign,       // after the exponent's sign
    lExpDigits,     // in the exponent's digits
    lLiteral,       // in true, false or null
  };

  // Scans the 64 bytes at `at` of the window, `valid` of them data.
  void ScanChunk(const char* data, std::size_t at, std::size_t valid);
  // One byte outside a value, at offset `i` of the chunk at `at`, after `lfBefore` line
  // breaks; returns the offset to go on from.
  std::size_t Outside(const char* chunk, std::size_t at, std::size_t i, std::int64_t lfBefore);
  // Reads a skipped member or a member name byte by byte from offset `i` of the chunk at
  // `at` until it ends or the chunk does (`valid` bytes); returns the offset to go on from.
  std::size_t Lex(const char* chunk, std::size_t at, std::size_t i, std::size_t valid);
  // The first byte `c`, at `pos`, of a value inside a skipped member.
  void LexValue(char c, std::size_t pos);
  // A value inside a skipped member ended just before `end`.
  void LexValueEnd(std::size_t end);
  // A byte, and a UTF-16 unit of a "\u" escape, of a member name on the path.
  void KeyChar(char c);
  void KeyUnit(std::uint32_t unit);
  void KeyFlushSurrogate();
  std::string LexExpected() const;
  void StartValue(char c, std::size_t pos, std::int64_t line, bool emit);
  void EndValue(std::size_t end);
  // The state that follows a value that ended, in its context.
  TState AfterValue() const;
  // The source line of offset `i` of the chunk being scanned.
  std::int64_t LineInChunk(std::size_t i) const;
  [[noreturn]] void Fail(std::size_t pos, std::int64_t lineOfPos, std::string_view what) const;
  [[noreturn]] void FailAt(std::size_t pos, std::int64_t lineOfPos, std::string_view expected, char found) const;
  std::string_view Expected() const;

  std::string FSourceName;
  TInputKind FKind;
  std::string FRecordPath;
  std::vector<std::string> FPath;

  TState FState = TState::stStart;
  // The value being scanned: a record (FEmit) or a member on the way to the records
  // that is skipped.
  TValue FValue = TValue::vNone;
  bool FEmit = false;
  std::int64_t FDepth = 0;  // open brackets of a container value
  std::size_t FValueBegin = 0;
  std::int64_t FValueLine = 0;
  // The record path: objects entered, and for each whether its member on the path was
  // met.
  std::size_t FLevel = 0;
  bool FInRecords = false;
  std::vector<bool> FMemberSeen;
  bool FKeyWanted = false;  // the member being read leads on along the path
  // The member name being read, its escapes decoded; FKeyLong once it is longer than any
  // name on the path (it is then no longer kept).
  std::string FKey;
  bool FKeyLong = false;
  std::size_t FLongestName = 0;
  std::uint32_t FHighSurrogate = 0;  // a "\u" high surrogate waiting for its low half

  // A skipped member: Lex's place, the brackets open in it ("{" or "["), whether the
  // string being read is a member name, and the rest of a "\u" escape or a literal.
  TLex FLex = TLex::lValue;
  std::string FLexOpen;
  bool FLexName = false;
  int FHexLeft = 0;
  std::uint32_t FHexUnit = 0;
  std::string_view FLiteral;
  std::size_t FLiteralPos = 0;

  // Scan carries between chunks.
  std::uint64_t FPrevEscaped = 0;
  std::uint64_t FPrevInString = 0;
  // Positions relative to the current window; FWindowStart is its offset in the source.
  std::size_t FScanned = 0;
  std::size_t FLastEnd = 0;  // just past the last record found
  std::int64_t FWindowStart = 0;
  std::int64_t FLines = 0;      // line breaks before FScanned
  std::int64_t FLineStart = 0;  // source offset where the line at FScanned starts
  std::int64_t FRecords = 0;
  // The chunk being scanned, for the column of an error inside it.
  bool FInScan = false;
  std::size_t FChunkAt = 0;
  std::uint64_t FChunkLf = 0;
  std::vector<TRecordSpan> FFound;  // records of the window not yet handed on
  std::vector<TRecordSpan> FTaken;  // records of the bytes handed on

  // Next's walk.
  std::string_view FBlock;
  std::vector<TRecordSpan> FWalk;
  std::size_t FWalkPos = 0;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_TEXTIO_JSONSPLITTER_H_
