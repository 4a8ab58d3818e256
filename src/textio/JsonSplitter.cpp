#include "textio/JsonSplitter.h"

#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dunmarrow {
namespace {

constexpr char kRecordSeparator = '\x1E';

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
    const __m128i folded = _mm_or_si128(v, bit);
    auto mask = [&](__m128i eq) {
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
  backslash &= ~prevEscaped;
  const std::uint64_t followsEscape = backslash << 1 | prevEscaped;
  constexpr std::uint64_t kEvenBits = 0x5555555555555555ULL;
  const std::uint64_t oddSequenceStarts = backslash & ~kEvenBits & ~followsEscape;
  std::uint64_t sequencesStartingOnEvenBits = 0;
  prevEscaped = __builtin_add_overflow(oddSequenceStarts, backslash, &sequencesStartingOnEvenBits) ? 1 : 0;
  const std::uint64_t invertMask = sequencesStartingOnEvenBits << 1;
  return (kEvenBits ^ invertMask) & followsEscape;
}

std::uint64_t From(std::size_t i) { return i >= 64 ? 0 : ~std::uint64_t{0} << i; }
std::uint64_t Below(std::size_t i) { return i >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << i) - 1; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// What ends a number or a literal.
bool EndsScalar(char c) { return IsBlank(c) || c == ',' || c == ']' || c == '}' || c == kRecordSeparator; }

std::string Shown(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7F) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    return std::string("the byte 0x") + kHex[u >> 4] + kHex[u & 15];
  }
  return "\"" + std::string(1, c) + "\"";
}

}  // namespace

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
  while (!path.empty()) {
    const std::size_t dot = path.find('.', start);
    FPath.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
}

std::unique_ptr<TRecordSplitter> TJsonSplitter::Clone() const {
  return std::make_unique<TJsonSplitter>(FSourceName, FKind, FRecordPath);
}

std::size_t TJsonSplitter::Cut(std::string_view data, std::size_t /*known*/, bool atEnd) {
  const std::size_t n = data.size();
  while (FScanned + 64 <= n) ScanChunk(data.data(), FScanned, 64);
  if (!atEnd) return FLastEnd;
  if (FScanned < n) ScanChunk(data.data(), FScanned, n - FScanned);
  if (FValue == TValue::vScalar) EndValue(n);
  if (FValue != TValue::vNone && FPrevInString != 0)
    Fail(n, FLines + 1, "the data ends inside a string (expected '\"')");
  switch (FValue) {
    case TValue::vContainer:
      Fail(n, FLines + 1,
           FEmit ? "the data ends inside a record (expected \"}\" or \"]\")"
                 : "the data ends inside a member (expected \"}\" or \"]\")");
    case TValue::vString:
      Fail(n, FLines + 1, "the data ends inside a string (expected '\"')");
    default:
      break;
  }
  switch (FState) {
    case TState::stStart:
    case TState::stDocuments:
    case TState::stDone:
      break;
    default:
      Fail(n, FLines + 1, "the data ends where " + std::string(Expected()) + " was expected");
  }
  return FLastEnd;
}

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
  if (FValue != TValue::vNone) FValueBegin -= cut;
  FWindowStart += static_cast<std::int64_t>(cut);
}

bool TJsonSplitter::TakeSpans(std::vector<TRecordSpan>& spans) {
  spans.swap(FTaken);
  FTaken.clear();
  return true;
}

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
  m.quote &= validMask;
  m.backslash &= validMask;
  m.open &= validMask;
  m.close &= validMask;
  m.lf &= validMask;
  const std::uint64_t quote = m.quote & ~Escaped(m.backslash, FPrevEscaped);
  // Set from an opening quote up to the byte before its closing quote.
  const std::uint64_t inside = PrefixXor(quote) ^ FPrevInString;
  FPrevInString = static_cast<std::uint64_t>(static_cast<std::int64_t>(inside) >> 63);
  const std::uint64_t opens = m.open & ~inside;
  const std::uint64_t brackets = (m.open | m.close) & ~inside;
  const std::uint64_t closers = quote & ~inside;
  FChunkAt = at;
  FChunkLf = m.lf;
  FInScan = true;

  std::size_t i = 0;
  while (i < valid) {
    switch (FValue) {
      case TValue::vContainer: {
        std::uint64_t bits = brackets & From(i);
        i = valid;
        while (bits != 0) {
          const auto b = static_cast<std::size_t>(std::countr_zero(bits));
          bits &= bits - 1;
          if ((opens >> b) & 1) {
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
        if (i < valid) EndValue(at + i);
        break;
      case TValue::vNone:
        if (FState == TState::stKey) {
          const std::uint64_t bits = closers & From(i);
          const std::size_t end = bits == 0 ? valid : static_cast<std::size_t>(std::countr_zero(bits));
          FKey.append(chunk + i, end - i);
          i = end;
          if (bits != 0) {
            FState = TState::stColon;
            ++i;
          }
          break;
        }
        i = Outside(chunk, at, i, FLines + std::popcount(m.lf & Below(i)));
        break;
    }
  }
  FInScan = false;
  FLines += std::popcount(m.lf);
  if (m.lf != 0) FLineStart = FWindowStart + static_cast<std::int64_t>(at) + (63 - std::countl_zero(m.lf)) + 1;
  FScanned = at + valid;
}

std::size_t TJsonSplitter::Outside(const char* chunk, std::size_t at, std::size_t i, std::int64_t lfBefore) {
  const char c = chunk[i];
  if (IsBlank(c)) return i + 1;
  const std::int64_t line = lfBefore + 1;
  const std::size_t pos = at + i;
  if (c == kRecordSeparator && FPath.empty() &&
      (FState == TState::stDocuments || (FState == TState::stStart && FKind == TInputKind::ikDocuments)))
    return i + 1;
  auto closeArray = [&] {
    FInRecords = false;
    FState = FPath.empty() ? TState::stDone : TState::stObjectNext;
    if (!FPath.empty()) FRecordsSeen = true;
  };
  auto closeObject = [&] {
    if (!FRecordsSeen) {
      std::string path;
      for (std::size_t k = 0; k < FLevel; ++k) path += (k > 0 ? "." : "") + FPath[k];
      Fail(pos, line, "the object closes without the member \"" + path + "\" holding the records");
    }
    --FLevel;
    FState = FLevel == 0 ? TState::stDone : TState::stObjectNext;
  };
  switch (FState) {
    case TState::stStart:
      if (!FPath.empty()) {
        if (c != '{') FailAt(pos, line, "\"{\" (an object holding the records)", c);
        FLevel = 1;
        FState = TState::stObjectFirst;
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
      FState = TState::stKey;
      return i + 1;
    case TState::stColon:
      if (c != ':') FailAt(pos, line, Expected(), c);
      FKeyWanted = !FRecordsSeen && FKey == FPath[FLevel - 1];
      FState = TState::stMember;
      return i + 1;
    case TState::stMember:
      if (FKeyWanted) {
        if (FLevel < FPath.size()) {
          if (c != '{') FailAt(pos, line, "\"{\" (the object \"" + FPath[FLevel - 1] + "\" on the record path)", c);
          ++FLevel;
          FState = TState::stObjectFirst;
        } else {
          if (c != '[') FailAt(pos, line, "\"[\" (the array of records \"" + FPath[FLevel - 1] + "\")", c);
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
    case TState::stKey:  // read by ScanChunk
      return i + 1;
    case TState::stDone:
      FailAt(pos, line, Expected(), c);
  }
  return i + 1;
}

void TJsonSplitter::StartValue(char c, std::size_t pos, std::int64_t line, bool emit) {
  FEmit = emit;
  FValueBegin = pos;
  FValueLine = line;
  if (c == '{' || c == '[') {
    FValue = TValue::vContainer;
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
    FFound.push_back(TRecordSpan{FValueBegin, end, FValueLine});
    FLastEnd = end;
    ++FRecords;
  }
  FValue = TValue::vNone;
  FState = AfterValue();
}

TJsonSplitter::TState TJsonSplitter::AfterValue() const {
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
    column = static_cast<std::int64_t>(inChunk) - (63 - std::countl_zero(before));
  } else {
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
