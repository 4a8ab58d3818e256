/*
 * Decides, without keeping any of the text, whether input is to be read as lines, as one array or
 * as a run of documents. Feed runs a stage machine whose progress lives in members, so it can stop
 * at the end of one piece and resume with the next. The first byte after white space either
 * decides outright or hands over to ArrayLine, which counts brackets, or to Document, which checks
 * the JSON grammar with a stack of open containers. Every verdict goes through Decide, after which
 * nothing more is read. If the text ends first, Finish has to be called to force an answer from
 * the stage reached.
 */
#include "textio/InputDetection.h"

namespace dunmarrow {
namespace {

constexpr char kRecordSeparator = '\x1E';

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The rest of the literal that starts with `c`, or null. NaN and Infinity (also after a
// minus) are the words writers emit for non-finite numbers, which the record parser
// takes.
const char* LiteralRest(char c) {
  // The terminating zero of these constants matters: Document steps a pointer through them and
  // takes the zero as the end of the word.
  switch (c) {
    case 't':
      return "rue";
    case 'f':
      return "alse";
    case 'n':
      return "ull";
    case 'N':
      return "aN";
    case 'I':
      return "nfinity";
    default:
      return nullptr;
  }
}
// A byte a string holds as it is: no quote, no backslash, no control character.
bool IsPlain(char c) { return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\'; }

}  // namespace

TInputDetector::TInputDetector(std::int64_t maxDocument) : FMaxDocument(maxDocument) {}

// Stops the loops of Feed and Document, as both test the stage before each byte.
void TInputDetector::Decide(TInputKind kind) {
  FKind = kind;
  FStage = TStage::sDecided;
  FOpen = {};
}

bool TInputDetector::Feed(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && FStage != TStage::sDecided) {
    const char c = bytes[i];
    switch (FStage) {
      case TStage::sBlank:
        if (IsBlank(c)) {
          ++i;
          break;
        }
        // `i` stays on this byte, so ArrayLine and Document see the opening bracket themselves:
        // the one counts it into FDepth, the other pushes it onto FOpen.
        FFirst = c;
        if (c == kRecordSeparator) {
          Decide(TInputKind::ikDocuments);
        } else if (c == '[') {
          FStage = TStage::sArrayLine;  // its bracket is counted there
        } else if (c == '{') {
          FStage = TStage::sObject;
          FState = TJson::jValue;  // the object is the first value
        } else {
          Decide(TInputKind::ikNDJSON);
        }
        break;
      case TStage::sArrayLine:
        i = ArrayLine(bytes, i);
        break;
      case TStage::sArrayClosed:
        if (c == ' ' || c == '\t') {
          ++i;
        } else if (IsLineEnd(c)) {
          // With CR LF the CR leads here and the LF is skipped as white space, so `[1]` CR LF at
          // the end of the text is still one array, while `[1]` LF `[2]` is NDJSON.
          FStage = TStage::sArrayNext;
          ++i;
        } else {
          Decide(TInputKind::ikArray);  // another value on its line
        }
        break;
      case TStage::sArrayNext:
        if (IsBlank(c)) {
          ++i;
        } else {
          Decide(TInputKind::ikNDJSON);  // another line: NDJSON whose lines are arrays
        }
        break;
      case TStage::sObject:
        i = Document(bytes, i);
        break;
      case TStage::sDecided:
        break;
    }
  }
  // Tested once per piece, so the point of giving up depends on the piece sizes. With a limit of
  // 100 and pieces of 64, a document that starts at once and is still open after the second piece
  // has 128 bytes counted and is taken as documents.
  if (FStage == TStage::sObject && FMaxDocument > 0 && FBytes > FMaxDocument) Decide(TInputKind::ikDocuments);
  return Decided();
}

void TInputDetector::Finish() {
  switch (FStage) {
    case TStage::sArrayLine:
    case TStage::sArrayClosed:
    case TStage::sArrayNext:
      Decide(TInputKind::ikArray);
      break;
    case TStage::sBlank:
    case TStage::sObject:
      Decide(TInputKind::ikNDJSON);
      break;
    case TStage::sDecided:
      break;
  }
}

// The depth and the string flags are members because a string, an escape or an open bracket can
// cross into the next piece. Both bracket kinds share one count and are not matched against each
// other: `[{]` leaves a depth of 1.
std::size_t TInputDetector::ArrayLine(std::string_view bytes, std::size_t i) {
  const std::size_t start = i;
  for (; i < bytes.size(); ++i) {
    const char c = bytes[i];
    // Comes before the string test, so a raw line break inside a string decides as well.
    if (IsLineEnd(c)) {
      Decide(TInputKind::ikArray);  // it spans lines
      return i;
    }
    if (FInString) {
      if (FEscaped) {
        FEscaped = false;
      } else if (c == '\\') {
        FEscaped = true;
      } else if (c == '"') {
        FInString = false;
      }
      continue;
    }
    if (c == '"') {
      FInString = true;
    } else if (c == '[' || c == '{') {
      ++FDepth;
    } else if ((c == ']' || c == '}') && --FDepth == 0) {
      // Depth 0 is the match of the first `[`: `[[1],2]` goes 1, 2, 1, 0. The rest of the line is
      // left to Feed.
      FStage = TStage::sArrayClosed;
      return i + 1;
    }
  }
  // Reached only when the piece ran out with the line still open; the early returns need no count.
  FBytes += static_cast<std::int64_t>(i - start);
  if (FBytes > static_cast<std::int64_t>(kArrayLineBytes)) Decide(TInputKind::ikArray);
  return i;
}

// Called on the byte that closes the innermost container, so FOpen is not empty here. In
// `{"a":[1]}` the `]` leaves the `{` on the stack and the check goes on; the last `}` empties it
// and decides.
void TInputDetector::CloseContainer() {
  FOpen.pop_back();
  if (FOpen.empty()) {
    // A whole object on its first line is an NDJSON line, whatever follows it there.
    Decide(FSpansLines ? TInputKind::ikDocuments : TInputKind::ikNDJSON);
  } else {
    FState = TJson::jNext;
  }
}

std::size_t TInputDetector::Document(std::string_view bytes, std::size_t i) {
  const std::size_t start = i;
  const std::size_t n = bytes.size();
  // A byte the grammar does not allow where it stands: not one JSON document.
  bool broken = false;
  // Where a digit must come.
  const auto digitTo = [this, &broken](char c, TJson next) {
    if (IsDigit(c)) {
      FState = next;
    } else {
      broken = true;
    }
  };
  while (i < n && !broken && FStage == TStage::sObject) {
    const char c = bytes[i];
    // White space is skipped only where it may stand between tokens. In the other states it is a
    // byte like any other: it ends a number, belongs to a string or is a fault.
    switch (FState) {
      case TJson::jValue:
      case TJson::jArrayFirst:
      case TJson::jObjectFirst:
      case TJson::jKey:
      case TJson::jColon:
      case TJson::jNext:
        if (IsBlank(c)) {
          // The run at once: a pretty document is indented.
          do {
            // A break inside a string never gets here, so only breaks between tokens count as
            // spanning lines.
            FSpansLines = FSpansLines || IsLineEnd(bytes[i]);
            ++i;
          } while (i < n && IsBlank(bytes[i]));
          continue;
        }
        break;
      default:
        break;
    }
    switch (FState) {
      case TJson::jArrayFirst:
        if (c == ']') {
          CloseContainer();
          break;
        }
        [[fallthrough]];
      case TJson::jValue:
        switch (c) {
          case '{':
            FOpen.push_back('{');
            FState = TJson::jObjectFirst;
            break;
          case '[':
            FOpen.push_back('[');
            FState = TJson::jArrayFirst;
            break;
          case '"':
            FKeyString = false;
            FState = TJson::jString;
            break;
          case '-':
            FState = TJson::jMinus;
            break;
          case '0':
            FState = TJson::jZero;
            break;
          default:
            if (c >= '1' && c <= '9') {
              FState = TJson::jInt;
            } else if ((FLiteral = LiteralRest(c)) != nullptr) {
              FState = TJson::jLiteral;
            } else {
              broken = true;
            }
            break;
        }
        break;
      case TJson::jObjectFirst:
        if (c == '}') {
          CloseContainer();
          break;
        }
        [[fallthrough]];
      case TJson::jKey:
        if (c == '"') {
          // Names and string values share jString; the flag tells its closing quote whether a
          // colon or jNext comes after it.
          FKeyString = true;
          FState = TJson::jString;
        } else {
          broken = true;
        }
        break;
      case TJson::jColon:
        if (c == ':') {
          FState = TJson::jValue;
        } else {
          broken = true;
        }
        break;
      case TJson::jNext:
        if (c == ',') {
          // After a comma the state is jKey or jValue, not jObjectFirst or jArrayFirst, so `[1,]`
          // is a fault while `[]` passes.
          FState = FOpen.back() == '{' ? TJson::jKey : TJson::jValue;
        } else if (c == (FOpen.back() == '{' ? '}' : ']')) {
          CloseContainer();
        } else {
          broken = true;
        }
        break;
      case TJson::jString:
        // The plain run at once: most of a pretty document is in its strings.
        while (i < n && IsPlain(bytes[i])) ++i;
        // Ends the loop without the `++i` below, which would step past the piece and count a byte
        // that is not there.
        if (i == n) continue;
        if (bytes[i] == '"') {
          FState = FKeyString ? TJson::jColon : TJson::jNext;
        } else if (bytes[i] == '\\') {
          FState = TJson::jEscape;
        } else {
          broken = true;  // a control character, a line break among them
        }
        break;
      case TJson::jEscape:
        if (c == 'u') {
          FHexLeft = 4;
          FState = TJson::jHex;
        } else if (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't') {
          FState = TJson::jString;
        } else {
          broken = true;
        }
        break;
      case TJson::jHex:
        if (!IsHexDigit(c)) {
          broken = true;
        } else if (--FHexLeft == 0) {
          FState = TJson::jString;
        }
        break;
      case TJson::jLiteral:
        if (c != *FLiteral) {
          broken = true;
        } else if (*++FLiteral == '\0') {
          FState = TJson::jNext;
        }
        break;
      case TJson::jMinus:
        if (c == '0') {
          FState = TJson::jZero;
        } else if (c == 'I') {
          FLiteral = LiteralRest(c);
          FState = TJson::jLiteral;
        } else {
          digitTo(c, TJson::jInt);
        }
        break;
      case TJson::jDot:
        digitTo(c, TJson::jFrac);
        break;
      case TJson::jExp:
        if (c == '+' || c == '-') {
          FState = TJson::jExpSign;
        } else {
          digitTo(c, TJson::jExpDigits);
        }
        break;
      case TJson::jExpSign:
        digitTo(c, TJson::jExpDigits);
        break;
      case TJson::jZero:
      case TJson::jInt:
      case TJson::jFrac:
      case TJson::jExpDigits:
        // A digit after a leading zero is not taken: in `01` the number ends at the `1`, which
        // jNext then finds to be neither a comma nor a close.
        if (IsDigit(c) && FState != TJson::jZero) break;
        if (c == '.' && FState != TJson::jFrac && FState != TJson::jExpDigits) {
          FState = TJson::jDot;
        } else if ((c == 'e' || c == 'E') && FState != TJson::jExpDigits) {
          FState = TJson::jExp;
        } else {
          FState = TJson::jNext;  // the number ended: the byte is looked at after it
          continue;
        }
        break;
    }
    ++i;
  }
  FBytes += static_cast<std::int64_t>(i - start);
  // For `{"a":1`, a break and then `{`, the break ends the number and sets FSpansLines, but the
  // `{` is a fault in jNext, so the answer is NDJSON.
  if (broken) Decide(TInputKind::ikNDJSON);
  return i;
}

// Runs a detector without a document limit over this one piece. `kind` is written only when the
// result is true.
bool DetectInputKind(std::string_view head, bool final, TInputKind& kind) {
  TInputDetector detector;
  if (!detector.Feed(head)) {
    if (!final) return false;
    detector.Finish();
  }
  kind = detector.Kind();
  return true;
}

}  // namespace dunmarrow
