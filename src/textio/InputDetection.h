// Which reading a source needs, decided from the start of its decoded text (after a
// byte-order mark, decompression or UTF-16/32 decoding): NDJSON lines, a top-level array,
// or JSON documents one after another. This unit holds that decision and nothing else;
// TRecordReader (DecideInputKind) feeds it the text as it peeks it, and the readings
// themselves are TLineReader's lines and TJsonSplitter's records.
//
// The rule, after the white space first (space, tab, LF, CR):
//   - an RS character (0x1E): documents (a JSON text sequence);
//   - "[": a top-level array, unless its first line is a whole array and another line
//     follows (NDJSON whose lines are arrays). A first line still open after
//     kArrayLineBytes is one array: a minified array is one line, often far longer than
//     any NDJSON line, and waiting for its end would hold it whole;
//   - "{": documents when the first document spans lines and is valid JSON (RFC 8259)
//     up to its close, however long it is. NDJSON when it closes on its first line
//     (whatever follows on that line), at the first byte that makes it invalid (an
//     NDJSON line cut short, `{"a":1` and a break, does so on the next line), and when
//     the text ends before it closes;
//   - anything else, and empty text: NDJSON.
// A line ends at LF, CR LF or a lone CR, as NDJSON lines do. Bytes of 0x80 and above
// are taken as they come: both readings repair malformed UTF-8 alike. NaN, Infinity and
// -Infinity pass as numbers, as the record parser takes them: some writers (Python's
// json module) put them in pretty output.
//
//   TInputDetector detector(reader.MaxLineSize());
//   while (!detector.Feed(nextPiece)) ...;  // or detector.Finish() at the end
//   const TInputKind kind = detector.Kind();
#ifndef DUNMARROW_TEXTIO_INPUTDETECTION_H_
#define DUNMARROW_TEXTIO_INPUTDETECTION_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "textio/JsonSplitter.h"

namespace dunmarrow {

// The bytes of a first line that opens with "[" looked at before it is taken as one
// array while still open.
inline constexpr std::size_t kArrayLineBytes = std::size_t{1} << 20;

// Decides the kind from the text fed to it piece by piece, each byte looked at once.
class TInputDetector {
 public:
  // `maxDocument` bounds the wait for a first document that opens with "{" (the reader's
  // record size limit; 0: no bound): one still valid and open past it is taken as
  // documents, whose reading then fails on that record's size.
  explicit TInputDetector(std::int64_t maxDocument = 0);

  // Looks at the next bytes of the text; true once the kind is decided (bytes fed after
  // that are not looked at).
  bool Feed(std::string_view bytes);
  // The text ends here: decides with what was fed.
  void Finish();

  bool Decided() const { return FStage == TStage::sDecided; }
  // The kind decided (NDJSON until then).
  TInputKind Kind() const { return FKind; }
  // The first byte after the white space first, 0 until it came.
  char First() const { return FFirst; }

 private:
  enum class TStage : unsigned char {
    sBlank,        // white space first
    sArrayLine,    // the first line of a "[" still open
    sArrayClosed,  // its array closed on the first line: what ends the line
    sArrayNext,    // a line ended after it: white space, or another line
    sObject,       // checking the first document of a "{"
    sDecided,
  };
  // Where the check of the first document stands.
  enum class TJson : unsigned char {
    jValue,        // a value
    jArrayFirst,   // a value or "]"
    jObjectFirst,  // a member name or "}"
    jKey,          // a member name
    jColon,        // ":"
    jNext,         // "," or the close of the innermost container
    jString,
    jEscape,     // after a backslash in a string
    jHex,        // in the four hex digits of "\u"
    jMinus,      // "-": a digit
    jZero,       // "0": ".", an exponent or the end
    jInt,        // digits
    jDot,        // ".": a digit
    jFrac,       // fraction digits
    jExp,        // "e": a sign or a digit
    jExpSign,    // a digit
    jExpDigits,  // exponent digits
    jLiteral,    // the rest of true, false, null, NaN or Infinity
  };

  void Decide(TInputKind kind);
  // The bytes of the first line of a "[" from `i` on; returns where it stopped.
  std::size_t ArrayLine(std::string_view bytes, std::size_t i);
  // Checks the bytes of the first document from `i` on; returns where it stopped.
  std::size_t Document(std::string_view bytes, std::size_t i);
  // Its close or a fault decides.
  void CloseContainer();

  TStage FStage = TStage::sBlank;
  TInputKind FKind = TInputKind::ikNDJSON;
  char FFirst = 0;
  std::int64_t FMaxDocument = 0;
  std::int64_t FBytes = 0;  // bytes of the first value looked at so far

  // The first line of a "[".
  std::int64_t FDepth = 0;
  bool FInString = false;
  bool FEscaped = false;

  // The first document of a "{".
  TJson FState = TJson::jObjectFirst;
  bool FKeyString = false;  // the string being read is a member name
  bool FSpansLines = false;
  int FHexLeft = 0;
  const char* FLiteral = nullptr;  // the rest of a literal
  std::vector<char> FOpen;         // "{" or "[" of each container open
};

// Decides from `head`, the first bytes of the text, by the rule above. Returns false
// when `head` does not decide and more may follow; with `final` (the text ends there)
// it always decides.
bool DetectInputKind(std::string_view head, bool final, TInputKind& kind);

}  // namespace dunmarrow

#endif  // DUNMARROW_TEXTIO_INPUTDETECTION_H_
