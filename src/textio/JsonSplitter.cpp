/*
 * Cuts JSON text into the byte spans of its records: the values of a document sequence, the
 * elements of a top-level array, or the elements of arrays found under a dotted member path. Cut
 * runs ScanChunk over 64 bytes at a time, where bit masks find strings and brackets; Outside reads
 * the structure between values, and Lex goes byte by byte through member names on the path and
 * members to be skipped. EndValue collects the spans, Advance hands over the finished ones, and
 * either TakeSpans or Reset and Next give them out. Offsets count from the start of the current
 * window, so Advance must be told how many bytes the next window drops. A syntax fault throws
 * ESyntaxError with its line and column.
 */
#include "textio/JsonSplitter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "textio/Utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dunmarrow {
namespace {

constexpr char kRecordSeparator = '\x1E';

// Bit i of each mask stands for byte i of the chunk, so countr_zero finds the next hit and
// countl_zero the last one.
struct TChunkMasks {
  std::uint64_t quote = 0, backslash = 0, open = 0, close = 0, lf = 0;
};

// One bit per byte of the 64 at `p`: quotes, backslashes, "{" or "[", "}" or "]", LF.
TChunkMasks Classify(const char* p) {
  TChunkMasks m;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), lf = _mm_set1_epi8('\n');
  // "[" and "{", "]" and "}" differ in the 0x20 bit alone.
  const __m128i bit = _mm_set1_epi8(0x20), open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}');
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    // 0x5B becomes 0x7B and 0x5D becomes 0x7D, and no other byte lands on either, so one
    // comparison finds both kinds of a bracket.
    const __m128i folded = _mm_or_si128(v, bit);
    auto mask = [&](__m128i eq) {
      // Each block yields 16 bits, kept unsigned so that no sign bits spread when they are moved
      // to their place: k = 2 fills bits 32 to 47.
      return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(eq)) & 0xFFFFu) << (16 * k);
    };
    m.quote |= mask(_mm_cmpeq_epi8(v, quote));
    m.backslash |= mask(_mm_cmpeq_epi8(v, backslash));
    m.lf |= mask(_mm_cmpeq_epi8(v, lf));
    m.open |= mask(_mm_cmpeq_epi8(folded, open));
    m.close |= mask(_mm_cmpeq_epi8(folded, close));
  }
#else
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t b = std::uint64_t{1} << i;
    switch (p[i]) {
      case '"':
        m.quote |= b;
        break;
      case '\\':
        m.backslash |= b;
        break;
      case '\n':
        m.lf |= b;
        break;
      case '{':
      case '[':
        m.open |= b;
        break;
      case '}':
      case ']':
        m.close |= b;
        break;
      default:
        break;
    }
  }
#endif
  return m;
}

// Bit i set when an odd number of bits up to i are set.
std::uint64_t PrefixXor(std::uint64_t x) {
  // Each step doubles the reach of a bit, so six steps cover all 64. Quotes at bits 2 and 5 give
  // bits 2, 3 and 4: the opening quote is in, the closing one out.
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// The bytes escaped by a backslash: each run of backslashes escapes every second byte
// from its start, the byte after an odd run included. `prevEscaped` carries an escape
// over the chunk's end.
std::uint64_t Escaped(std::uint64_t backslash, std::uint64_t& prevEscaped) {
  // A first byte already escaped by the chunk before starts no escape itself, even when it is a
  // backslash.
  backslash &= ~prevEscaped;
  const std::uint64_t followsEscape = backslash << 1 | prevEscaped;
  constexpr std::uint64_t kEvenBits = 0x5555555555555555ULL;
  const std::uint64_t oddSequenceStarts = backslash & ~kEvenBits & ~followsEscape;
  std::uint64_t sequencesStartingOnEvenBits = 0;
  // Adding the start of a run that begins on an odd bit carries through the run and so flips which
  // parity counts as escaped. The sum overflows only when such a run reaches bit 63; its length is
  // then odd, so the first byte of the next chunk is escaped.
  prevEscaped = __builtin_add_overflow(oddSequenceStarts, backslash, &sequencesStartingOnEvenBits) ? 1 : 0;
  const std::uint64_t invertMask = sequencesStartingOnEvenBits << 1;
  // A lone backslash at bit 0 gives bit 1. Two at bits 0 and 1 also give bit 1 alone, so a quote
  // at bit 2 stays a real quote.
  return (kEvenBits ^ invertMask) & followsEscape;
}

std::uint64_t From(std::size_t i) { return i >= 64 ? 0 : ~std::uint64_t{0} << i; }
// A full chunk asks for Below(64), and shifting a 64-bit value by 64 is undefined, hence the test.
std::uint64_t Below(std::size_t i) { return i >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << i) - 1; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// What ends a number or a literal.
bool EndsScalar(char c) { return IsBlank(c) || c == ',' || c == ']' || c == '}' || c == kRecordSeparator; }

// Control bytes are given by value, so a line feed appears as `the byte 0x0A` and does not break
// the message.
std::string Shown(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7F) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    return std::string("the byte 0x") + kHex[u >> 4] + kHex[u & 15];
  }
  return "\"" + std::string(1, c) + "\"";
}

}  // namespace

// Only these exact lower-case names match; on false `format` is left as it was.
bool ParseInputFormat(std::string_view text, TInputFormat& format) {
  if (text == "auto") {
    format = TInputFormat::ifAuto;
  } else if (text == "ndjson") {
    format = TInputFormat::ifNDJSON;
  } else if (text == "json") {
    format = TInputFormat::ifJSON;
  } else {
    return false;
  }
  return true;
}

std::string_view InputFormatName(TInputFormat format) {
  switch (format) {
    case TInputFormat::ifNDJSON:
      return "ndjson";
    case TInputFormat::ifJSON:
      return "json";
    case TInputFormat::ifAuto:
      break;
  }
  return "auto";
}

TJsonSplitter::TJsonSplitter(std::string sourceName, TInputKind kind, std::string recordPath)
    : FSourceName(std::move(sourceName)), FKind(kind), FRecordPath(std::move(recordPath)) {
  std::size_t start = 0;
  const std::string& path = FRecordPath;
  // `data.items` gives the names `data` and `items` and an FLongestName of 5. An empty path gives
  // no names, and an empty FPath is how the other methods know that no path was set.
  while (!path.empty()) {
    const std::size_t dot = path.find('.', start);
    FPath.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    FLongestName = std::max(FLongestName, FPath.back().size());
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  FMemberSeen.assign(FPath.size(), false);
}

// Passes on the settings only; spans and scan progress stay with this object.
std::unique_ptr<TRecordSplitter> TJsonSplitter::Clone() const {
  return std::make_unique<TJsonSplitter>(FSourceName, FKind, FRecordPath);
}

std::size_t TJsonSplitter::Cut(std::string_view data, std::size_t /*known*/, bool atEnd) {
  // FScanned marks how much of this window was scanned before, so bytes carried over are not
  // scanned twice. Without `atEnd` up to 63 bytes wait for more data: of 200 new bytes, 192 are
  // scanned.
  const std::size_t n = data.size();
  while (FScanned + 64 <= n) ScanChunk(data.data(), FScanned, 64);
  if (!atEnd) {
    // The next window starts with the record still open, or where the scan stands: what
    // lies between records is never carried.
    return FValue != TValue::vNone && FEmit ? FValueBegin : FScanned;
  }
  if (FScanned < n) ScanChunk(data.data(), FScanned, n - FScanned);
  // A bare number or word has no closing byte of its own, so the end of the data closes it: in the
  // documents `1 2`, the 2 becomes a record only here.
  if (FValue == TValue::vScalar) EndValue(n);
  if (FValue == TValue::vSkipped &&
      (FLex == TLex::lZero || FLex == TLex::lInt || FLex == TLex::lFrac || FLex == TLex::lExpDigits))
    LexValueEnd(n);  // a number ends with the data
  // Comes before the switch so that a record cut off inside a string is reported as an open
  // string, not as a missing bracket.
  if (FValue != TValue::vNone && FPrevInString != 0)
    Fail(n, FLines + 1, "the data ends inside a string (expected '\"')");
  switch (FValue) {
    case TValue::vContainer:
      Fail(n, FLines + 1,
           FEmit ? "the data ends inside a record (expected \"}\" or \"]\")"
                 : "the data ends inside a member (expected \"}\" or \"]\")");
    case TValue::vString:
      Fail(n, FLines + 1, "the data ends inside a string (expected '\"')");
    case TValue::vSkipped:
      Fail(n, FLines + 1, "the data ends inside a member (expected " + LexExpected() + ")");
    default:
      break;
  }
  switch (FState) {
    // Data with no value in it leaves stStart and is no fault, whatever the kind or path.
    // Documents may stop after any value, but an array or path object must have been closed.
    case TState::stStart:
    case TState::stDocuments:
    case TState::stDone:
      break;
    default:
      Fail(n, FLines + 1, "the data ends where " + std::string(Expected()) + " was expected");
  }
  return n;
}

std::size_t TJsonSplitter::OpenRecordBytes(std::size_t /*avail*/) const {
  return FValue != TValue::vNone && FEmit ? FScanned - FValueBegin : 0;
}

std::int64_t TJsonSplitter::OpenRecordLine() const { return FValue != TValue::vNone && FEmit ? FValueLine : 0; }

// `cut` must not exceed FScanned or fall inside a found or open record, or the unsigned offsets
// would wrap; the value Cut returns meets both. With a cut of 100, a span from 120 to 150 becomes
// 20 to 50.
void TJsonSplitter::Advance(std::size_t cut) {
  FTaken.clear();
  std::size_t keep = 0;
  for (TRecordSpan& span : FFound) {
    if (span.end <= cut) {
      FTaken.push_back(span);
    } else {
      span.begin -= cut;
      span.end -= cut;
      FFound[keep++] = span;
    }
  }
  FFound.resize(keep);
  FScanned -= cut;
  FLastEnd = FLastEnd >= cut ? FLastEnd - cut : 0;
  if (FValue != TValue::vNone && FEmit) FValueBegin -= cut;
  FWindowStart += static_cast<std::int64_t>(cut);
}

bool TJsonSplitter::TakeSpans(std::vector<TRecordSpan>& spans) {
  // Swapping lets the storage that came with `spans` serve the next Advance; its old contents are
  // dropped.
  spans.swap(FTaken);
  FTaken.clear();
  return true;
}

// The spans count from the start of the window as it was before the cut, so `block` must begin at
// that same byte. TakeSpans empties FTaken, so a Reset after it has nothing to walk until Advance
// fills it again.
void TJsonSplitter::Reset(std::string_view block) {
  FBlock = block;
  FWalk = FTaken;
  FWalkPos = 0;
}

bool TJsonSplitter::Next(std::string_view& record) {
  if (FWalkPos >= FWalk.size()) return false;
  const TRecordSpan& span = FWalk[FWalkPos++];
  record = FBlock.substr(span.begin, span.end - span.begin);
  return true;
}

void TJsonSplitter::ScanChunk(const char* data, std::size_t at, std::size_t valid) {
  const char* const chunk = data + at;
  TChunkMasks m = Classify(chunk);
  const std::uint64_t validMask = Below(valid);
  // Classify reads 64 bytes even when the last chunk is shorter. Bits beyond `valid` do not belong
  // to the data and must not count as quotes, brackets or line breaks.
  m.quote &= validMask;
  m.backslash &= validMask;
  m.open &= validMask;
  m.close &= validMask;
  m.lf &= validMask;
  const std::uint64_t quote = m.quote & ~Escaped(m.backslash, FPrevEscaped);
  // Set from an opening quote up to the byte before its closing quote.
  const std::uint64_t inside = PrefixXor(quote) ^ FPrevInString;
  // Copies bit 63 into every bit: all ones when the chunk ends inside a string, which inverts the
  // next chunk's mask. This holds for a short last chunk too, as PrefixXor carries an open string
  // up to bit 63.
  FPrevInString = static_cast<std::uint64_t>(static_cast<std::int64_t>(inside) >> 63);
  const std::uint64_t opens = m.open & ~inside;
  const std::uint64_t brackets = (m.open | m.close) & ~inside;
  // `inside` covers an opening quote but not a closing one, so only closing quotes remain.
  const std::uint64_t closers = quote & ~inside;
  FChunkAt = at;
  FChunkLf = m.lf;
  FInScan = true;

  std::size_t i = 0;
  while (i < valid) {
    switch (FValue) {
      case TValue::vContainer: {
        std::uint64_t bits = brackets & From(i);
        // Stands if the record goes on past this chunk; a close found below puts `i` back to the
        // byte after it.
        i = valid;
        while (bits != 0) {
          const auto b = static_cast<std::size_t>(std::countr_zero(bits));
          bits &= bits - 1;
          if ((opens >> b) & 1) {
            // Both bracket kinds share one depth. A record is only delimited here, whereas Lex
            // checks the grammar of a skipped member.
            ++FDepth;
          } else if (--FDepth == 0) {
            EndValue(at + b + 1);
            i = b + 1;
            break;
          }
        }
        break;
      }
      case TValue::vString: {
        const std::uint64_t bits = closers & From(i);
        if (bits == 0) {
          i = valid;
        } else {
          const auto b = static_cast<std::size_t>(std::countr_zero(bits));
          EndValue(at + b + 1);
          i = b + 1;
        }
        break;
      }
      case TValue::vScalar:
        while (i < valid && !EndsScalar(chunk[i])) ++i;
        // The byte that ends a scalar is not part of it: `i` stays there and Outside reads it
        // next, for instance as a comma.
        if (i < valid) EndValue(at + i);
        break;
      case TValue::vSkipped:
        i = Lex(chunk, at, i, valid);
        break;
      case TValue::vNone:
        if (FState == TState::stKey) {
          i = Lex(chunk, at, i, valid);
        } else {
          i = Outside(chunk, at, i, FLines + std::popcount(m.lf & Below(i)));
        }
        break;
    }
  }
  FInScan = false;
  // Up to here FLines holds the breaks before this chunk; during the scan, LineInChunk and
  // `lfBefore` add those in front of the byte in question. Adding them earlier would count them
  // twice.
  FLines += std::popcount(m.lf);
  // Kept as an offset into the whole input, so it survives a move of the window. With the window
  // at 1000, the chunk at 64 and its last break at bit 10, the next line starts at 1075.
  if (m.lf != 0) FLineStart = FWindowStart + static_cast<std::int64_t>(at) + (63 - std::countl_zero(m.lf)) + 1;
  FScanned = at + valid;
}

std::int64_t TJsonSplitter::LineInChunk(std::size_t i) const { return FLines + std::popcount(FChunkLf & Below(i)) + 1; }

std::size_t TJsonSplitter::Outside(const char* chunk, std::size_t at, std::size_t i, std::int64_t lfBefore) {
  const char c = chunk[i];
  if (IsBlank(c)) return i + 1;
  const std::int64_t line = lfBefore + 1;
  const std::size_t pos = at + i;
  // Separators may come before, between and after documents, and a repeated one makes no empty
  // record. Under a record path or in a top-level array they are refused like other stray bytes.
  if (c == kRecordSeparator && FPath.empty() &&
      (FState == TState::stDocuments || (FState == TState::stStart && FKind == TInputKind::ikDocuments)))
    return i + 1;
  auto closeArray = [&] {
    FInRecords = false;
    FState = FPath.empty() ? TState::stDone : TState::stObjectNext;
  };
  auto closeObject = [&] {
    // With the path `data.items`, `{}` fails naming `data` and `{"data":{}}` fails naming
    // `data.items`. An empty array at the end of the path is enough to pass.
    if (!FMemberSeen[FLevel - 1]) {
      std::string path;
      for (std::size_t k = 0; k < FLevel; ++k) path += (k > 0 ? "." : "") + FPath[k];
      Fail(pos, line, "the object closes without the member \"" + path + "\" holding the records");
    }
    --FLevel;
    FState = FLevel == 0 ? TState::stDone : TState::stObjectNext;
  };
  auto openObject = [&] {
    // Cleared at each opening, so a second `data` object has to hold its own `items`.
    FMemberSeen[FLevel++] = false;
    FState = TState::stObjectFirst;
  };
  switch (FState) {
    case TState::stStart:
      if (!FPath.empty()) {
        if (c != '{') FailAt(pos, line, "\"{\" (an object holding the records)", c);
        openObject();
        return i + 1;
      }
      if (FKind == TInputKind::ikArray) {
        if (c != '[') FailAt(pos, line, "\"[\" (an array of records)", c);
        FInRecords = true;
        FState = TState::stArrayFirst;
        return i + 1;
      }
      FState = TState::stDocuments;
      StartValue(c, pos, line, true);
      return i + 1;
    case TState::stDocuments:
    case TState::stArrayValue:
      // Documents need nothing between them: `{}{}` gives two. After a comma in an array, a `]`
      // also comes here and StartValue refuses it, so `[1,]` fails.
      StartValue(c, pos, line, true);
      return i + 1;
    case TState::stArrayFirst:
      if (c == ']') {
        closeArray();
      } else {
        StartValue(c, pos, line, true);
      }
      return i + 1;
    case TState::stArrayNext:
      if (c == ',') {
        FState = TState::stArrayValue;
      } else if (c == ']') {
        closeArray();
      } else {
        FailAt(pos, line, Expected(), c);
      }
      return i + 1;
    case TState::stObjectFirst:
      if (c == '}') {
        closeObject();
        return i + 1;
      }
      [[fallthrough]];
    case TState::stObjectKey:
      if (c != '"') FailAt(pos, line, Expected(), c);
      FKey.clear();
      FKeyLong = false;
      FHighSurrogate = 0;
      FLex = TLex::lString;
      FState = TState::stKey;
      return i + 1;
    case TState::stColon:
      if (c != ':') FailAt(pos, line, Expected(), c);
      // FLevel counts the objects open along the path, so FLevel - 1 is the name wanted in this
      // one. The same name inside a skipped member is never compared.
      FKeyWanted = !FKeyLong && FKey == FPath[FLevel - 1];
      FState = TState::stMember;
      return i + 1;
    case TState::stMember:
      if (FKeyWanted) {
        // Every member of the path's name leads on: the records of each are read, in turn.
        if (FLevel < FPath.size()) {
          if (c != '{') FailAt(pos, line, "\"{\" (the object \"" + FPath[FLevel - 1] + "\" on the record path)", c);
          FMemberSeen[FLevel - 1] = true;
          openObject();
        } else {
          if (c != '[') FailAt(pos, line, "\"[\" (the array of records \"" + FPath[FLevel - 1] + "\")", c);
          FMemberSeen[FLevel - 1] = true;
          FInRecords = true;
          FState = TState::stArrayFirst;
        }
        return i + 1;
      }
      StartValue(c, pos, line, false);
      return i + 1;
    case TState::stObjectNext:
      if (c == ',') {
        FState = TState::stObjectKey;
      } else if (c == '}') {
        closeObject();
      } else {
        FailAt(pos, line, Expected(), c);
      }
      return i + 1;
    case TState::stKey:  // read by Lex
      return i + 1;
    case TState::stDone:
      FailAt(pos, line, Expected(), c);
  }
  return i + 1;
}

// One string machine serves two uses: a name on the path is decoded into FKey, while the strings
// of a skipped member are only checked. The result is the offset of the next byte to read, or
// `valid` when the chunk ran out first; FLex and FLexOpen carry the position into the next chunk.
std::size_t TJsonSplitter::Lex(const char* chunk, std::size_t at, std::size_t i, std::size_t valid) {
  const bool inKey = FValue != TValue::vSkipped;  // a member name on the path
  // FailAt throws, so code after `fail(i)` sees accepted bytes only; the index into kDecoded below
  // relies on that.
  auto fail = [&](std::size_t k) { FailAt(at + k, LineInChunk(k), LexExpected(), chunk[k]); };
  // A value inside the member ended before offset `k`: true when the member did.
  auto ended = [&](std::size_t k) {
    LexValueEnd(at + k);
    return FValue != TValue::vSkipped;
  };
  // The bracket at offset `k` closes the innermost container.
  auto closes = [&](std::size_t k) {
    FLexOpen.pop_back();
    return ended(k + 1);
  };
  for (; i < valid; ++i) {
    const char c = chunk[i];
    switch (FLex) {
      case TLex::lString:
        if (c == '"') {
          if (inKey) {
            KeyFlushSurrogate();
            FState = TState::stColon;
            return i + 1;
          }
          if (FLexName) {
            FLex = TLex::lColon;
          } else if (ended(i + 1)) {
            return i + 1;
          }
        } else if (c == '\\') {
          FLex = TLex::lEscape;
        } else if (static_cast<unsigned char>(c) < 0x20) {
          fail(i);
        } else if (inKey) {
          KeyChar(c);
        }
        break;
      case TLex::lEscape: {
        static constexpr std::string_view kEscapes = "\"\\/bfnrt", kDecoded = "\"\\/\b\f\n\r\t";
        if (c == 'u') {
          FLex = TLex::lHex;
          FHexLeft = 4;
          FHexUnit = 0;
          break;
        }
        // The two tables run in step: `n` is at index 5 in the one, and the line feed it stands
        // for is at index 5 in the other.
        const std::size_t e = kEscapes.find(c);
        if (e == std::string_view::npos) fail(i);
        if (inKey) KeyChar(kDecoded[e]);
        FLex = TLex::lString;
        break;
      }
      case TLex::lHex: {
        const char lower = static_cast<char>(c | 0x20);
        if (c >= '0' && c <= '9') {
          FHexUnit = FHexUnit * 16 + static_cast<std::uint32_t>(c - '0');
        } else if (lower >= 'a' && lower <= 'f') {
          FHexUnit = FHexUnit * 16 + static_cast<std::uint32_t>(lower - 'a' + 10);
        } else {
          fail(i);
        }
        if (--FHexLeft == 0) {
          if (inKey) KeyUnit(FHexUnit);
          FLex = TLex::lString;
        }
        break;
      }
      case TLex::lValue:
      case TLex::lValueOrClose:
        if (IsBlank(c)) break;
        if (FLex != TLex::lValueOrClose || c != ']') {
          LexValue(c, at + i);
        } else if (closes(i)) {
          return i + 1;
        }
        break;
      case TLex::lNameOrClose:
      case TLex::lName:
        if (IsBlank(c)) break;
        if (FLex == TLex::lNameOrClose && c == '}') {
          if (closes(i)) return i + 1;
          break;
        }
        if (c != '"') fail(i);
        FLex = TLex::lString;
        FLexName = true;
        break;
      case TLex::lColon:
        if (IsBlank(c)) break;
        if (c != ':') fail(i);
        FLex = TLex::lValue;
        break;
      case TLex::lNext:
        if (IsBlank(c)) break;
        if (c == ',') {
          FLex = FLexOpen.back() == '{' ? TLex::lName : TLex::lValue;
        } else if (c == (FLexOpen.back() == '{' ? '}' : ']')) {
          if (closes(i)) return i + 1;
        } else {
          fail(i);
        }
        break;
      case TLex::lMinus:
        if (c == '0') {
          FLex = TLex::lZero;
        } else if (c >= '1' && c <= '9') {
          FLex = TLex::lInt;
        } else {
          fail(i);
        }
        break;
      case TLex::lDot:
      case TLex::lExpSign:
        if (c < '0' || c > '9') fail(i);
        FLex = FLex == TLex::lDot ? TLex::lFrac : TLex::lExpDigits;
        break;
      case TLex::lExp:
        if (c == '+' || c == '-') {
          FLex = TLex::lExpSign;
        } else if (c >= '0' && c <= '9') {
          FLex = TLex::lExpDigits;
        } else {
          fail(i);
        }
        break;
      case TLex::lZero:
      case TLex::lInt:
      case TLex::lFrac:
      case TLex::lExpDigits:
        if (c >= '0' && c <= '9' && FLex != TLex::lZero) break;
        if (c == '.' && (FLex == TLex::lZero || FLex == TLex::lInt)) {
          FLex = TLex::lDot;
        } else if ((c == 'e' || c == 'E') && FLex != TLex::lExpDigits) {
          FLex = TLex::lExp;
        } else {
          // The byte after the number is read in the number's context.
          if (ended(i)) return i;
          // The loop's `++i` undoes this, so the same byte is read again under lNext: in `[12]`
          // the `]` first ends the number and then closes the array. At offset 0 the unsigned
          // index wraps and comes back to 0.
          --i;
        }
        break;
      case TLex::lLiteral:
        if (c != FLiteral[FLiteralPos]) fail(i);
        if (++FLiteralPos == FLiteral.size() && ended(i + 1)) return i + 1;
        break;
    }
  }
  return valid;
}

void TJsonSplitter::LexValue(char c, std::size_t pos) {
  switch (c) {
    case '{':
      FLexOpen.push_back('{');
      FLex = TLex::lNameOrClose;
      return;
    case '[':
      FLexOpen.push_back('[');
      FLex = TLex::lValueOrClose;
      return;
    case '"':
      FLex = TLex::lString;
      FLexName = false;
      return;
    case '-':
      FLex = TLex::lMinus;
      return;
    case 't':
    case 'f':
    case 'n':
      FLiteral = c == 't' ? "true" : c == 'f' ? "false" : "null";
      FLiteralPos = 1;
      FLex = TLex::lLiteral;
      return;
    default:
      if (c >= '0' && c <= '9') {
        // lZero takes no further digit, so in `01` the `1` is read as what follows the number and
        // fails.
        FLex = c == '0' ? TLex::lZero : TLex::lInt;
        return;
      }
      FailAt(pos, LineInChunk(pos - FChunkAt), LexExpected(), c);
  }
}

void TJsonSplitter::LexValueEnd(std::size_t end) {
  // With no container open, the value that ended is the skipped member itself. EndValue then
  // resets FValue, which `ended` in Lex takes as the sign to stop.
  if (FLexOpen.empty()) {
    EndValue(end);  // the skipped member is over
  } else {
    FLex = TLex::lNext;
  }
}

void TJsonSplitter::KeyFlushSurrogate() {
  if (FHighSurrogate == 0) return;
  FHighSurrogate = 0;
  AppendCodePoint(FKey, 0xFFFD);
}

void TJsonSplitter::KeyChar(char c) {
  if (FKeyLong) return;
  KeyFlushSurrogate();
  FKey += c;
  if (FKey.size() > FLongestName) FKeyLong = true;
}

void TJsonSplitter::KeyUnit(std::uint32_t unit) {
  if (FKeyLong) return;
  if (unit >= 0xDC00 && unit <= 0xDFFF && FHighSurrogate != 0) {
    AppendCodePoint(FKey, 0x10000 + ((FHighSurrogate - 0xD800) << 10) + (unit - 0xDC00));
    FHighSurrogate = 0;
  } else {
    KeyFlushSurrogate();
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // Held back until the next unit, character or closing quote shows whether its other half
      // follows; without one it becomes U+FFFD, as a low half on its own does.
      FHighSurrogate = unit;
    } else {
      AppendCodePoint(FKey, unit >= 0xDC00 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
  }
  // A name longer than every name on the path cannot match: it is not kept further.
  if (FKey.size() > FLongestName) FKeyLong = true;
}

std::string TJsonSplitter::LexExpected() const {
  // Describes the state in which the failing byte was read, so Lex must report a fault before it
  // changes FLex.
  switch (FLex) {
    case TLex::lValue:
      return "a value";
    case TLex::lValueOrClose:
      return "a value or \"]\"";
    case TLex::lNameOrClose:
      return "a member name or \"}\"";
    case TLex::lName:
      return "a member name";
    case TLex::lColon:
      return "\":\" after a member name";
    case TLex::lNext:
      return FLexOpen.back() == '{' ? "\",\" or \"}\"" : "\",\" or \"]\"";
    case TLex::lString:
      return "'\"' or a character of the string (a control character is written escaped)";
    case TLex::lEscape:
      return "one of \" \\ / b f n r t u after a backslash";
    case TLex::lHex:
      return "four hex digits after \"\\u\"";
    case TLex::lMinus:
      return "a digit after \"-\"";
    case TLex::lDot:
      return "a digit after \".\"";
    case TLex::lExp:
      return "a digit or a sign in the exponent";
    case TLex::lExpSign:
      return "a digit in the exponent";
    case TLex::lLiteral:
      return "\"" + std::string(FLiteral) + "\"";
    default:
      return "the rest of the number";
  }
}

void TJsonSplitter::StartValue(char c, std::size_t pos, std::int64_t line, bool emit) {
  FEmit = emit;
  // Advance does not move this offset for a skipped member, so it is only meaningful while FEmit
  // is set; its readers test that first.
  FValueBegin = pos;
  FValueLine = line;
  if (!emit) {
    // A member beside the path: checked as it is skipped.
    FValue = TValue::vSkipped;
    FLexOpen.clear();
    // Tested before LexValue so that the fault is described by FState. FLex still holds the state
    // of an earlier name or value at this point.
    if (c == '"' || c == '{' || c == '[' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
      LexValue(c, pos);
      return;
    }
    FailAt(pos, line, Expected(), c);
  }
  if (c == '{' || c == '[') {
    FValue = TValue::vContainer;
    // The opening bracket is counted here because ScanChunk goes on with the byte after it.
    FDepth = 1;
  } else if (c == '"') {
    FValue = TValue::vString;
  } else if (c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
    FValue = TValue::vScalar;
  } else {
    FailAt(pos, line, Expected(), c);
  }
}

void TJsonSplitter::EndValue(std::size_t end) {
  if (FEmit) {
    // `end` is one past the last byte: `{}` at offset 10 is kept as 10 to 12.
    FFound.push_back(TRecordSpan{FValueBegin, end, FValueLine});
    FLastEnd = end;
    ++FRecords;
  }
  FValue = TValue::vNone;
  FState = AfterValue();
}

TJsonSplitter::TState TJsonSplitter::AfterValue() const {
  // Has to come before the path test: an element of an array under a path is followed by a comma
  // or `]`, not by another member.
  if (FInRecords) return TState::stArrayNext;
  if (!FPath.empty()) return TState::stObjectNext;
  return TState::stDocuments;
}

std::string_view TJsonSplitter::Expected() const {
  switch (FState) {
    case TState::stStart:
      return FKind == TInputKind::ikArray ? "\"[\"" : "a JSON value";
    case TState::stArrayFirst:
      return "a record or \"]\"";
    case TState::stArrayValue:
      return "a record";
    case TState::stArrayNext:
      return "\",\" or \"]\" after a record";
    case TState::stDocuments:
      return "a JSON value";
    case TState::stObjectFirst:
      return "a member name or \"}\"";
    case TState::stObjectKey:
      return "a member name";
    case TState::stKey:
      return "the end of a member name";
    case TState::stColon:
      return "\":\" after a member name";
    case TState::stMember:
      return "a value";
    case TState::stObjectNext:
      return "\",\" or \"}\" after a member";
    case TState::stDone:
      return "the end of the data";
  }
  return "JSON";
}

void TJsonSplitter::Fail(std::size_t pos, std::int64_t lineOfPos, std::string_view what) const {
  // The column counts bytes from the start of the line.
  std::int64_t column = 0;
  const std::size_t inChunk = FInScan && pos >= FChunkAt ? pos - FChunkAt : 0;
  const std::uint64_t before = FInScan ? FChunkLf & Below(inChunk) : 0;
  if (before != 0) {
    // A break earlier in this chunk starts the line: with the last one at bit 10 and the fault at
    // bit 14, the column is 4.
    column = static_cast<std::int64_t>(inChunk) - (63 - std::countl_zero(before));
  } else {
    // Otherwise the line began before this chunk, or the scan is over and FLineStart is up to
    // date. With the window at 1000, `pos` 20 and a line start of 1011, the column is 10.
    column = FWindowStart + static_cast<std::int64_t>(pos) - FLineStart + 1;
  }
  std::string text = "Line " + std::to_string(lineOfPos) + ", column " + std::to_string(column) + " of \"" +
                     FSourceName + "\": " + std::string(what);
  if (FRecords > 0) text += " (after record " + std::to_string(FRecords) + ")";
  throw ESyntaxError(text + ".");
}

void TJsonSplitter::FailAt(std::size_t pos, std::int64_t lineOfPos, std::string_view expected, char found) const {
  Fail(pos, lineOfPos, "expected " + std::string(expected) + ", found " + Shown(found));
}

}  // namespace dunmarrow
