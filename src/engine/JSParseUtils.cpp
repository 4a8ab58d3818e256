#include "engine/JSParseUtils.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "textio/Utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dunmarrow {
namespace {

constexpr bool IsDigit(char c) { return IsJSDigit(c); }
constexpr bool IsNameStart(char c) { return IsJSNameStart(c); }
constexpr bool IsNameChar(char c) { return IsJSNameChar(c); }

// The value of each byte as a hexadecimal digit, or -1.
constexpr std::array<signed char, 256> MakeHexValues() {
  std::array<signed char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
           : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
           : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                                  : -1;
  }
  return t;
}
constexpr std::array<signed char, 256> kHexValue = MakeHexValues();

inline int HexValue(char c) { return kHexValue[static_cast<unsigned char>(c)]; }

// Reads up to `maxDigits` hexadecimal digits at s[i] (i < end); returns how many were read.
inline int ReadHex(std::string_view s, std::size_t& i, std::size_t end, int maxDigits, std::uint32_t& code) {
  if (maxDigits == 4 && end - i >= 4) {
    // The usual \uXXXX: four digits, decided with one test.
    const int a = HexValue(s[i]), b = HexValue(s[i + 1]), c = HexValue(s[i + 2]), d = HexValue(s[i + 3]);
    if ((a | b | c | d) >= 0) {
      code = static_cast<std::uint32_t>((a << 12) | (b << 8) | (c << 4) | d);
      i += 4;
      return 4;
    }
  }
  int n = 0;
  code = 0;
  while (n < maxDigits && i < end) {
    const int v = HexValue(s[i]);
    if (v < 0) break;
    code = code * 16 + static_cast<std::uint32_t>(v);
    ++i;
    ++n;
  }
  return n;
}

// The four hexadecimal digits at p as a number, or a negative number when one is not a
// hex digit.
inline int Hex4(const char* p) {
  const int a = HexValue(p[0]), b = HexValue(p[1]), c = HexValue(p[2]), d = HexValue(p[3]);
  return (a | b | c | d) < 0 ? -1 : (a << 12) | (b << 8) | (c << 4) | d;
}

bool EqualsLowerAscii(std::string_view s, std::size_t pos, std::string_view word) {
  if (s.size() - pos < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    char c = s[pos + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != word[k]) return false;
  }
  return true;
}

// Byte classes for the bracket scan.
enum : unsigned char { kOther = 0, kQuote, kOpen, kClose };
constexpr std::array<unsigned char, 256> MakeBracketClasses() {
  std::array<unsigned char, 256> t{};
  t['"'] = t['\''] = kQuote;
  t['('] = t['['] = t['{'] = kOpen;
  t[')'] = t[']'] = t['}'] = kClose;
  return t;
}
constexpr std::array<unsigned char, 256> kBracketClass = MakeBracketClasses();

constexpr char MatchingOpener(char close) { return close == ')' ? '(' : close == ']' ? '[' : '{'; }

}  // namespace

void SkipSpaces(std::string_view s, std::size_t& pos, std::size_t end) {
  if (end > s.size()) end = s.size();
  while (pos < end && IsJSSpace(s[pos])) ++pos;
}

bool ExpectChar(std::string_view s, std::size_t& pos, char c, std::size_t start) {
  std::size_t p = start;
  SkipSpaces(s, p);
  if (p < s.size() && s[p] == c) {
    pos = p;
    return true;
  }
  pos = 0;
  return false;
}

bool FindClosingQuote(std::string_view s, std::size_t open, std::size_t& closePos, bool& hasEscape) {
  hasEscape = false;
  closePos = 0;
  if (open >= s.size()) return false;
  const char q = s[open];
  const char* base = s.data();
  const std::size_t n = s.size();
  std::size_t i = open + 1;
  // The next quote at or after i. It stays the candidate until a backslash escapes it,
  // so each byte is searched once even in strings full of escapes.
  std::size_t qi = open;
  while (i < n) {
    if (qi < i) {
      const auto* qp = static_cast<const char*>(std::memchr(base + i, q, n - i));
      if (qp == nullptr) return false;
      qi = static_cast<std::size_t>(qp - base);
    }
    const auto* bp = static_cast<const char*>(std::memchr(base + i, '\\', qi - i));
    if (bp == nullptr) {
      closePos = qi;
      return true;
    }
    hasEscape = true;
    // The backslash takes the byte after it, so a backslash as the last character
    // escapes nothing and leaves the string unclosed.
    i = static_cast<std::size_t>(bp - base) + 2;
  }
  return false;
}

namespace {

// The bracket scan. kPlainClose is set when the closing character is none of the
// brackets and quotes, so ordinary bytes must be compared with it too; the common case
// (a bracket) skips ordinary bytes with a single table look-up.
template <bool kPlainClose>
bool ScanClosing(std::string_view s, char closeChar, std::string_view& inner, std::size_t start, std::size_t& closePos,
                 std::vector<TBracketMatch>* openers) {
  char stack[kMaxBracketDepth + 1];
  std::uint32_t openIndex[kMaxBracketDepth + 1];
  int depth = 0;
  const std::size_t n = s.size();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = start;
  while (i < n) {
    const unsigned char cls = kBracketClass[p[i]];
    if (cls == kOther) {
      if constexpr (kPlainClose) {
        if (depth == 0 && static_cast<char>(p[i]) == closeChar) break;
      }
      ++i;
      continue;
    }
    const char c = static_cast<char>(p[i]);
    if (depth == 0 && c == closeChar) break;
    if (cls == kQuote) {
      std::size_t q = 0;
      bool escaped = false;
      if (!FindClosingQuote(s, i, q, escaped)) return false;
      i = q + 1;
      continue;
    }
    if (cls == kOpen) {
      if (++depth > kMaxBracketDepth) return false;
      stack[depth] = c;
      if (openers != nullptr && c != '(') {
        openIndex[depth] = static_cast<std::uint32_t>(openers->size());
        openers->push_back({static_cast<std::uint32_t>(i), 0});
      } else {
        openIndex[depth] = UINT32_MAX;
      }
    } else {  // a closing bracket
      if (depth == 0 || stack[depth] != MatchingOpener(c)) return false;
      if (openIndex[depth] != UINT32_MAX) (*openers)[openIndex[depth]].close = static_cast<std::uint32_t>(i);
      --depth;
    }
    ++i;
  }
  if (i >= n) return false;
  inner = s.substr(start, i - start);
  closePos = i;
  return true;
}

}  // namespace

bool FindClosingChar(std::string_view s, char closeChar, std::string_view& inner, std::size_t start,
                     std::size_t& closePos, std::vector<TBracketMatch>* openers) {
  const bool found = kBracketClass[static_cast<unsigned char>(closeChar)] == kOther
                         ? ScanClosing<true>(s, closeChar, inner, start, closePos, openers)
                         : ScanClosing<false>(s, closeChar, inner, start, closePos, openers);
  if (!found) {
    inner = {};
    closePos = 0;
  }
  return found;
}

namespace {

// The text of the quoted string opened at s[open], escapes resolved: a view into `s`
// when there were none, else into what was appended to `scratch`.
bool ReadQuoted(std::string_view s, std::size_t open, std::size_t& close, std::string_view& text, std::string& scratch,
                TUnescapeCounts* counts) {
  bool escaped = false;
  if (!FindClosingQuote(s, open, close, escaped)) return false;
  if (escaped) {
    const std::size_t at = scratch.size();
    AppendUnescaped(scratch, s, open + 1, close - open - 1, counts);
    text = std::string_view(scratch).substr(at);
  } else {
    text = s.substr(open + 1, close - open - 1);
  }
  return true;
}

}  // namespace

bool ParseName(std::string_view s, std::string_view& name, std::size_t& sepPos, std::size_t start, char sep,
               std::string& scratch, TUnescapeCounts* counts) {
  std::size_t p = start;
  SkipSpaces(s, p);
  name = {};
  sepPos = 0;
  if (p >= s.size()) return false;
  const char c = s[p];
  if (IsNameStart(c)) {
    const std::size_t b = p;
    while (p < s.size() && IsNameChar(s[p])) ++p;
    name = s.substr(b, p - b);
  } else if (c == '"' || c == '\'') {
    std::size_t close = 0;
    if (!ReadQuoted(s, p, close, name, scratch, counts)) return false;
    p = close + 1;
  } else {
    return false;
  }
  SkipSpaces(s, p);
  if (p >= s.size() || s[p] != sep) {
    name = {};
    return false;
  }
  sepPos = p;
  return true;
}

bool ParseValue(std::string_view s, std::string_view& value, TJSValueType& kind, std::size_t start,
                TJSValueTypes accept, std::size_t& endPos, std::string& scratch, TUnescapeCounts* counts) {
  std::size_t p = start;
  SkipSpaces(s, p);
  value = {};
  kind = TJSValueType::jvtNone;
  endPos = 0;
  if (p >= s.size()) return false;
  const char c = s[p];
  auto accepts = [accept](TJSValueType t) { return (accept & JSTypes(t)) != 0; };

  if ((c == '{' && accepts(TJSValueType::jvtObject)) || (c == '[' && accepts(TJSValueType::jvtArray))) {
    std::size_t close = 0;
    if (!FindClosingChar(s, c == '{' ? '}' : ']', value, p + 1, close)) return false;
    kind = c == '{' ? TJSValueType::jvtObject : TJSValueType::jvtArray;
    endPos = close;
    return true;
  }
  if (accepts(TJSValueType::jvtFunction) && IsNameStart(c)) {
    std::size_t i = p;
    while (i < s.size() && IsNameChar(s[i])) ++i;
    if (i < s.size() && s[i] == '(') {
      std::string_view inner;
      std::size_t close = 0;
      if (!FindClosingChar(s, ')', inner, i + 1, close)) return false;
      value = s.substr(p, close - p + 1);
      kind = TJSValueType::jvtFunction;
      endPos = close;
      return true;
    }
  }
  if ((c == '"' || c == '\'') && accepts(TJSValueType::jvtString)) {
    std::size_t close = 0;
    if (!ReadQuoted(s, p, close, value, scratch, counts)) return false;
    kind = TJSValueType::jvtString;
    endPos = close;
    return true;
  }
  if (accepts(TJSValueType::jvtBoolean)) {
    if (EqualsLowerAscii(s, p, "true")) {
      value = "true";
      kind = TJSValueType::jvtBoolean;
      endPos = p + 3;
      return true;
    }
    if (EqualsLowerAscii(s, p, "false")) {
      value = "false";
      kind = TJSValueType::jvtBoolean;
      endPos = p + 4;
      return true;
    }
  }
  if (accepts(TJSValueType::jvtNull) && EqualsLowerAscii(s, p, "null")) {
    kind = TJSValueType::jvtNull;
    endPos = p + 3;
    return true;
  }
  if (accepts(TJSValueType::jvtNumber)) {
    // The words some writers emit for non-finite numbers, spelled exactly.
    for (std::string_view word :
         {std::string_view("NaN"), std::string_view("Infinity"), std::string_view("-Infinity")}) {
      if (s.substr(p, word.size()) == word) {
        value = s.substr(p, word.size());
        kind = TJSValueType::jvtNumber;
        endPos = p + word.size() - 1;
        return true;
      }
    }
    if (IsDigit(c) || c == '-') {
      const std::size_t e = ScanNumber(s, p);
      value = s.substr(p, e - p);
      kind = TJSValueType::jvtNumber;
      endPos = e - 1;
      return true;
    }
  }
  return false;
}

namespace {

// Copies the bytes of s[i, end) up to the next backslash (or `end`) to `o`, advancing
// both. `o` may take 16 bytes at a time as long as i + 16 <= end: the caller keeps
// o's room at least as large as what is left of the span.
inline void CopyRun(const char* s, std::size_t& i, std::size_t end, char*& o) {
#if defined(__SSE2__)
  const __m128i backslash = _mm_set1_epi8('\\');
  while (i + 16 <= end) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash)));
    if (mask != 0) {
      const std::size_t k = static_cast<std::size_t>(__builtin_ctz(mask));
      i += k;
      o += k;
      return;
    }
    i += 16;
    o += 16;
  }
#endif
  while (i < end && s[i] != '\\') *o++ = s[i++];
}

// What the byte after a backslash gives when it is the whole escape: the byte written
// (\n gives LF, \" a quote, \q a "q"), or 0 for the escapes that read more (\u, \x and
// the octal digits), which DecodeEscape reads.
constexpr std::array<unsigned char, 256> MakeEscapeBytes() {
  std::array<unsigned char, 256> t{};
  for (int c = 1; c < 256; ++c) t[c] = static_cast<unsigned char>(c);
  t[0] = 0;  // \ and a NUL byte: the NUL stands for itself, see DecodeEscape
  t['n'] = '\n';
  t['r'] = '\r';
  t['t'] = '\t';
  t['b'] = '\b';
  t['f'] = '\f';
  t['u'] = t['x'] = 0;
  for (int c = '0'; c <= '9'; ++c) t[c] = 0;
  return t;
}
constexpr std::array<unsigned char, 256> kEscapeByte = MakeEscapeBytes();
// Whether JSON defines the escape with this byte after the backslash (\u only with four
// hex digits, which DecodeEscape checks).
constexpr std::array<bool, 256> MakeJsonEscapes() {
  std::array<bool, 256> t{};
  for (unsigned char c : {'"', '\\', '/', 'b', 'f', 'n', 'r', 't', 'u'}) t[c] = true;
  return t;
}
constexpr std::array<bool, 256> kJsonEscape = MakeJsonEscapes();

// The output side of an unescaping: where the next byte goes, and a \u high surrogate
// waiting for its low half. Escapes that give nothing (\u0000, \x, \0, ...) leave it
// waiting: the two halves are then adjacent code units all the same. The changes are
// counted only on the paths that make them, so text without them pays nothing.
struct TUnescapeOutput {
  char* o;
  TUnescapeCounts* changes;
  char16_t pendingHigh = 0;

  void Flush() {
    if (pendingHigh != 0) {
      o = WriteUtf8CodePoint(o, 0xFFFD);
      if (changes != nullptr) ++changes->surrogates;
    }
    pendingHigh = 0;
  }
};

// Reads the escape whose letter s[i - 1] follows a backslash (i <= end) and writes what it
// gives, advancing i past the digits it takes.
inline void DecodeEscape(std::string_view text, std::size_t& i, std::size_t end, TUnescapeOutput& out) {
  const char* s = text.data();
  const char e = s[i - 1];
  TUnescapeCounts* changes = out.changes;
  std::uint32_t code = 0;
  switch (e) {
    case 'u': {
      const int digits = ReadHex(text, i, end, 4, code);
      if (digits < 4 && changes != nullptr) ++changes->undefined;
      // No hex digit: nothing to read, and no escape of code 0 either.
      if (digits == 0) return;
      if (code >= 0xDC00 && code <= 0xDFFF && out.pendingHigh != 0) {
        out.o = WriteUtf8CodePoint(out.o, 0x10000 + ((char32_t(out.pendingHigh) - 0xD800) << 10) + (code - 0xDC00));
        out.pendingHigh = 0;
      } else if (code != 0) {
        out.Flush();
        if (code >= 0xD800 && code <= 0xDBFF) {
          out.pendingHigh = static_cast<char16_t>(code);
        } else {
          out.o = WriteUtf8CodePoint(out.o, code);  // a lone low surrogate becomes U+FFFD
          if (changes != nullptr && code >= 0xDC00 && code <= 0xDFFF) ++changes->surrogates;
        }
      } else if (changes != nullptr) {
        ++changes->nulls;
      }
      return;
    }
    case 'x':
      if (changes != nullptr) ++changes->undefined;
      ReadHex(text, i, end, 2, code);
      break;
    case 'n':
      code = '\n';
      break;
    case 'r':
      code = '\r';
      break;
    case 't':
      code = '\t';
      break;
    case 'b':
      code = '\b';
      break;
    case 'f':
      code = '\f';
      break;
    default:
      if (changes != nullptr && e != '"' && e != '\\' && e != '/') ++changes->undefined;
      if (IsDigit(e)) {
        code = static_cast<std::uint32_t>(e - '0');
        for (int k = 0; k < 2 && i < end && s[i] >= '0' && s[i] <= '7'; ++k) code = code * 8 + (s[i++] - '0');
        if (code > 255) code = 0;
      } else {
        // Any other character stands for itself; the rest of a multi-byte character
        // follows as plain text.
        out.Flush();
        *out.o++ = e;
        return;
      }
  }
  if (code != 0) {
    out.Flush();
    out.o = WriteUtf8CodePoint(out.o, code);
  } else if (changes != nullptr) {
    ++changes->nulls;
  }
}

// Writes code point `cp` (below 0x10000, no surrogate) as UTF-8 without a branch on its
// length: four bytes are stored, of which the first one to three count. `o` must have
// room for four.
inline char* WriteBmpUtf8(char* o, std::uint32_t cp) {
  const std::uint32_t one = cp;
  const std::uint32_t two = (0xC0 | (cp >> 6)) | ((0x80 | (cp & 0x3F)) << 8);
  const std::uint32_t three = (0xE0 | (cp >> 12)) | ((0x80 | ((cp >> 6) & 0x3F)) << 8) | ((0x80 | (cp & 0x3F)) << 16);
  std::uint32_t bytes = cp < 0x80 ? one : cp < 0x800 ? two : three;
  if constexpr (std::endian::native != std::endian::little) bytes = __builtin_bswap32(bytes);
  std::memcpy(o, &bytes, 4);
  return o + 1 + (cp >= 0x80) + (cp >= 0x800);
}

// End of the span of at most `count` bytes of `text` from `index` (< text.size()).
inline std::size_t SpanEnd(std::string_view text, std::size_t index, std::size_t count) {
  return index + std::min(count, text.size() - index);
}

}  // namespace

namespace {

// The unescaping of s[index, index + count): kFast copies plain runs 16 bytes at a time
// and reads the usual escapes by table and directly; otherwise one byte at a time, every
// escape through DecodeEscape.
template <bool kFast>
void UnescapeSpan(std::string& out, std::string_view text, std::size_t index, std::size_t count,
                  TUnescapeCounts* changes) {
  if (index >= text.size()) return;
  const std::size_t end = SpanEnd(text, index, count);
  // No escape gives more bytes than it takes (a \u escape of 6 bytes gives at most 3, a
  // surrogate pair of 12 bytes gives 4, a high half waiting for its low one may yet give
  // the 3 bytes of U+FFFD), so the result fits in the span's length: it is written in
  // place, in room reserved at the end of `out`. The output never runs ahead of the
  // input, so the four bytes WriteBmpUtf8 stores for a 6-byte escape stay in that room.
  const std::size_t base = out.size();
  out.resize(base + (end - index));
  TUnescapeOutput w{out.data() + base, changes};
  const char* s = text.data();
  std::size_t i = index;
  while (i < end) {
    if (s[i] != '\\') {
      w.Flush();
      if constexpr (!kFast) {
        *w.o++ = s[i++];
        continue;
      }
      CopyRun(s, i, end, w.o);
      if (i >= end) break;
    }
    if (i + 1 >= end) break;  // a final backslash ends the span and gives nothing
    if constexpr (kFast) {
      // Most escapes are one byte after the backslash that gives one byte: a table look-up.
      const auto e = static_cast<unsigned char>(s[i + 1]);
      if (const unsigned char b = kEscapeByte[e]; b != 0) {
        i += 2;
        w.Flush();
        *w.o++ = static_cast<char>(b);
        if (changes != nullptr && !kJsonEscape[e]) ++changes->undefined;
        continue;
      }
      // Then \uXXXX of a character that is no surrogate, and a whole surrogate pair.
      if (e == 'u' && w.pendingHigh == 0 && end - i >= 6) {
        const int code = Hex4(s + i + 2);
        if (code > 0 && (code < 0xD800 || code > 0xDFFF)) {
          w.o = WriteBmpUtf8(w.o, static_cast<std::uint32_t>(code));
          i += 6;
          continue;
        }
        if (code >= 0xD800 && code <= 0xDBFF && end - i >= 12 && s[i + 6] == '\\' && s[i + 7] == 'u') {
          const int low = Hex4(s + i + 8);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            w.o = WriteUtf8CodePoint(w.o, 0x10000 + ((char32_t(code) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
            i += 12;
            continue;
          }
        }
      }
    }
    i += 2;
    DecodeEscape(text, i, end, w);
  }
  w.Flush();
  out.resize(static_cast<std::size_t>(w.o - out.data()));
}

}  // namespace

void AppendUnescaped(std::string& out, std::string_view text, std::size_t index, std::size_t count,
                     TUnescapeCounts* changes) {
  UnescapeSpan<true>(out, text, index, count, changes);
}

void AppendUnescapedBytewise(std::string& out, std::string_view text, std::size_t index, std::size_t count,
                             TUnescapeCounts* changes) {
  UnescapeSpan<false>(out, text, index, count, changes);
}

std::string UnescapeStr(std::string_view s, std::size_t index, std::size_t count) {
  std::string out;
  AppendUnescaped(out, s, index, count);
  return out;
}

namespace {

// Bytes a JSON string holds as they are: all but the quote, the backslash and the
// control characters.
constexpr std::array<bool, 256> MakeStringPlain() {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 256; ++c) t[c] = c != '"' && c != '\\';
  return t;
}
constexpr std::array<bool, 256> kStringPlain = MakeStringPlain();

// Position after the JSON string whose quote is at s[i], or npos.
std::size_t SkipJsonString(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  ++i;
  for (;;) {
    while (i < n && kStringPlain[p[i]]) ++i;
    if (i >= n || p[i] < 0x20) return std::string_view::npos;
    if (p[i] == '"') return i + 1;
    // A backslash: one of the escapes JSON defines.
    if (++i >= n) return std::string_view::npos;
    const char e = s[i++];
    if (e == 'u') {
      if (n - i < 4) return std::string_view::npos;
      for (int k = 0; k < 4; ++k)
        if (HexValue(s[i++]) < 0) return std::string_view::npos;
    } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
      return std::string_view::npos;
    }
  }
}

// Position after the JSON number at s[i], or npos.
std::size_t SkipJsonNumber(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  if (s[i] == '-') ++i;
  if (i >= n || !IsDigit(s[i])) return std::string_view::npos;
  i = s[i] == '0' ? i + 1 : SkipDigits(s, i);
  if (i < n && s[i] == '.') {
    if (++i >= n || !IsDigit(s[i])) return std::string_view::npos;
    i = SkipDigits(s, i);
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    if (++i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= n || !IsDigit(s[i])) return std::string_view::npos;
    i = SkipDigits(s, i);
  }
  return i;
}

}  // namespace

std::size_t JsonValueEnd(std::string_view s, std::size_t i, bool& blanks, int maxDepth) {
  constexpr std::size_t npos = std::string_view::npos;
  const std::size_t n = s.size();
  auto skip = [&] {
    if (i < n && IsJSSpace(s[i])) {
      blanks = true;
      do ++i;
      while (i < n && IsJSSpace(s[i]));
    }
  };
  // The containers open around the value being read: '{' or '['.
  char open[kMaxBracketDepth + 1];
  maxDepth = std::min(maxDepth, kMaxBracketDepth);
  int depth = 0;
  // After "{" or ",": a member name and its ":" come before the value.
  auto name = [&] {
    if (i >= n || s[i] != '"') return false;
    i = SkipJsonString(s, i);
    if (i == npos) return false;
    skip();
    if (i >= n || s[i] != ':') return false;
    ++i;
    skip();
    return true;
  };
  for (;;) {
    // A value at s[i].
    if (i >= n) return npos;
    const char c = s[i];
    if (c == '{' || c == '[') {
      if (depth >= maxDepth) return npos;
      open[depth++] = c;
      ++i;
      skip();
      if (i < n && s[i] == (c == '{' ? '}' : ']')) {
        --depth;
        ++i;
      } else {
        if (c == '{' && !name()) return npos;
        continue;
      }
    } else if (c == '"') {
      i = SkipJsonString(s, i);
    } else if (c == '-' || IsDigit(c)) {
      i = SkipJsonNumber(s, i);
    } else if (s.substr(i, 4) == "true" || s.substr(i, 4) == "null") {
      i += 4;
    } else if (s.substr(i, 5) == "false") {
      i += 5;
    } else {
      return npos;
    }
    if (i == npos) return npos;
    // After a value: the end of the whole value, a separator or the end of containers.
    for (;;) {
      if (depth == 0) return i;
      skip();
      if (i >= n) return npos;
      const char close = open[depth - 1] == '{' ? '}' : ']';
      if (s[i] == close) {
        --depth;
        ++i;
        continue;
      }
      if (s[i] != ',') return npos;
      ++i;
      skip();
      if (open[depth - 1] == '{' && !name()) return npos;
      break;
    }
  }
}

bool IsJsonText(std::string_view s, bool& blanks) {
  blanks = false;
  std::size_t i = 0;
  SkipSpaces(s, i);
  blanks = i > 0;
  i = JsonValueEnd(s, i, blanks);
  if (i == std::string_view::npos) return false;
  const std::size_t end = i;
  SkipSpaces(s, i);
  blanks = blanks || i > end;
  return i == s.size();
}

bool AppendCompactJson(std::string& out, std::string_view s) {
  const std::size_t n = s.size();
  std::size_t i = 0;  // what is copied ends here
  std::size_t j = 0;  // the scan
  bool any = false;
  while (j < n) {
    const char c = s[j];
    if (c == '"' || c == '\'') {
      std::size_t close = 0;
      bool escaped = false;
      if (!FindClosingQuote(s, j, close, escaped)) break;  // the rest as it stands
      j = close + 1;
    } else if (IsJSSpace(c)) {
      // Copy what came before the blanks, then skip them.
      any = true;
      out.append(s.data() + i, j - i);
      while (j < n && IsJSSpace(s[j])) ++j;
      i = j;
    } else {
      ++j;
    }
  }
  if (!any) return false;
  out.append(s.data() + i, n - i);
  return true;
}

}  // namespace dunmarrow
