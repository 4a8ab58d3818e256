// The record parser's fast path for well-formed lines.
//
// The general path scans a line twice: once to match its outer braces (and every
// bracket inside), once more to read the members. For a line that is plain JSON both
// scans agree, so one strict pass gives the same pairs: every member list must end at
// its "}" and every bracket must match within the nesting cap. The first thing that is
// not so makes the fast pass give up, and the line is parsed again by the general path,
// which decides what a malformed line yields.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/NDJParser.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dunmarrow {
namespace {

constexpr std::size_t kGiveUp = std::string_view::npos;
// The scan ended because the stop flag was set.
constexpr std::size_t kStopped = kGiveUp - 1;
// Long strings and arrays look at the stop flag once per this many bytes.
constexpr std::size_t kStopInterval = 1 << 20;

inline bool StopSet(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(std::memory_order_relaxed); }

inline bool IsNameStart(char c) { return IsJSNameStart(c); }
inline bool IsNameChar(char c) { return IsJSNameChar(c); }
inline bool IsDigit(char c) { return IsJSDigit(c); }

inline void Skip(const char* s, std::size_t n, std::size_t& pos) {
  // Most JSON has no blanks between tokens: one comparison settles the common case.
  while (pos < n && static_cast<unsigned char>(s[pos]) <= ' ' && IsJSSpace(s[pos])) ++pos;
}

// Whether the quote at s[j] is escaped: preceded by an odd run of backslashes. Each
// backslash takes the byte after it, and a run of them starts on a byte no backslash
// takes (the opening quote at the latest), so its pairs cancel out.
inline bool EscapedAt(const char* s, std::size_t j) {
  std::size_t k = j;
  while (s[k - 1] == '\\') --k;
  return ((j - k) & 1) != 0;
}

// Position of the first quote `q` from s[i] on that no backslash takes, kGiveUp, or
// kStopped when `stop` was seen set. Only quotes are looked for, each tested for the
// backslashes before it, so strings dense with escapes are not read escape by escape.
// Out of line: most strings have no escape and never come here.
[[gnu::noinline]] std::size_t ScanEscapedQuoted(const char* s, std::size_t n, std::size_t i, char q,
                                                const std::atomic<bool>* stop) {
#if defined(__SSE2__)
  const __m128i vq = _mm_set1_epi8(q);
  // In stretches, so the flag costs nothing per chunk.
  for (std::size_t stretchEnd = std::min(n, i + kStopInterval);; stretchEnd = std::min(n, i + kStopInterval)) {
    while (i + 16 <= stretchEnd) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      for (unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vq))); quotes != 0;
           quotes &= quotes - 1) {
        const std::size_t j = i + static_cast<std::size_t>(__builtin_ctz(quotes));
        if (!EscapedAt(s, j)) return j;
      }
      i += 16;
    }
    if (stretchEnd == n || i + 16 > n) break;
    if (StopSet(stop)) return kStopped;
  }
#endif
  for (; i < n; ++i)
    if (s[i] == q && !EscapedAt(s, i)) return i;
  return kGiveUp;
}

// Position of the quote closing the string opened at s[open], kGiveUp, or kStopped when
// `stop` was seen set inside a long string. A backslash takes the character after it
// into the string. `escaped` tells whether one occurred. Up to the first backslash the
// scan stops at quotes and backslashes, then ScanEscapedQuoted goes on.
inline std::size_t ScanQuoted(const char* s, std::size_t n, std::size_t open, bool& escaped,
                              const std::atomic<bool>* stop) {
  const char q = s[open];
  std::size_t i = open + 1;
  escaped = false;
#if defined(__SSE2__)
  const __m128i vq = _mm_set1_epi8(q);
  const __m128i vb = _mm_set1_epi8('\\');
  // In stretches, so the flag costs nothing per chunk.
  for (std::size_t stretchEnd = std::min(n, i + kStopInterval);; stretchEnd = std::min(n, i + kStopInterval)) {
    while (i + 16 <= stretchEnd) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      const unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vq)));
      const unsigned backslashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vb)));
      if ((quotes | backslashes) == 0) {
        i += 16;
        continue;
      }
      // A quote up to the first backslash (anywhere when there is none) closes the string.
      if ((quotes & (backslashes ^ (backslashes - 1))) != 0) return i + static_cast<std::size_t>(__builtin_ctz(quotes));
      escaped = true;
      return ScanEscapedQuoted(s, n, i + static_cast<std::size_t>(__builtin_ctz(backslashes)), q, stop);
    }
    if (stretchEnd == n || i + 16 > n) break;
    if (StopSet(stop)) return kStopped;
  }
#endif
  for (; i < n; ++i) {
    if (s[i] == q) return i;
    if (s[i] == '\\') {
      escaped = true;
      return ScanEscapedQuoted(s, n, i, q, stop);
    }
  }
  return kGiveUp;
}

// Position of the "]" closing the array opened at s[open], or kGiveUp when the brackets
// inside do not match or nest deeper than `levels`.
std::size_t ScanArray(const char* s, std::size_t n, std::size_t open, int levels, const std::atomic<bool>* stop) {
  char stack[kMaxBracketDepth + 2];
  int depth = 0;
  stack[0] = '[';
  for (std::size_t i = open + 1; i < n; ++i) {
    const char c = s[i];
    if ((i & (kStopInterval - 1)) == 0 && StopSet(stop)) return kStopped;
    switch (c) {
      case '"':
      case '\'': {
        bool escaped;
        i = ScanQuoted(s, n, i, escaped, stop);
        if (i >= kStopped) return i;
        break;
      }
      case '[':
      case '{':
      case '(':
        if (++depth > levels) return kGiveUp;
        stack[depth] = c;
        break;
      case ']':
      case '}':
      case ')': {
        const char want = c == ']' ? '[' : c == '}' ? '{' : '(';
        if (stack[depth] != want) return kGiveUp;
        if (depth == 0) return i;
        --depth;
        break;
      }
      default:
        break;
    }
  }
  return kGiveUp;
}

inline bool WordAt(const char* s, std::size_t n, std::size_t p, std::string_view word) {
  return n - p >= word.size() && std::memcmp(s + p, word.data(), word.size()) == 0;
}

// The four bytes at s[p] as one number, or 0 when fewer than four are left. With bit 5 of
// each byte set (letters in lower case) and compared with Lower4("true") and the like, it
// tests four bytes for a word in any letter case at once; unchanged, whether the word is
// written in lower case.
inline std::uint32_t Word4At(const char* s, std::size_t n, std::size_t p) {
  if (n - p < 4) return 0;
  std::uint32_t w;
  std::memcpy(&w, s + p, 4);
  return w;
}
constexpr std::uint32_t Lower4(const char (&word)[5]) {
  std::uint32_t w = 0;
  for (int k = 0; k < 4; ++k) {
    const auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(word[k]));
    w |= byte << (std::endian::native == std::endian::little ? 8 * k : 8 * (3 - k));
  }
  return w;
}

}  // namespace

std::size_t TNDJParser::GiveUp(std::size_t why) {
  if (why == kStopped) FStopSeen = true;
  return kGiveUp;
}

std::size_t TNDJParser::ParseMembersFast(std::size_t pos, int depth) {
  const char* s = FDataString.data();
  const std::size_t n = FDataString.size();
  Skip(s, n, pos);
  if (pos < n && s[pos] == '}') return pos;  // an empty object
  for (;;) {
    if (pos >= n) return kGiveUp;
    // The name, with the key path before it when inside a nested object.
    TSpan name;
    const char c = s[pos];
    if (c == '"' || c == '\'') {
      bool escaped;
      const std::size_t close = ScanQuoted(s, n, pos, escaped, FStopFlag);
      if (close >= kStopped) return GiveUp(close);
      if (escaped || !FPrefix.empty()) {
        name.inArena = true;
        name.offset = FArena.size();
        FArena.append(FPrefix);
        if (escaped) {
          AppendUnescaped(FArena, FDataString, pos + 1, close - pos - 1, &FUnescapeChanges);
        } else {
          FArena.append(s + pos + 1, close - pos - 1);
        }
        name.length = FArena.size() - name.offset;
      } else {
        name.offset = pos + 1;
        name.length = close - pos - 1;
      }
      pos = close + 1;
    } else if (IsNameStart(c)) {
      const std::size_t b = pos;
      while (pos < n && IsNameChar(s[pos])) ++pos;
      if (!FPrefix.empty()) {
        name.inArena = true;
        name.offset = FArena.size();
        FArena.append(FPrefix);
        FArena.append(s + b, pos - b);
        name.length = FArena.size() - name.offset;
      } else {
        name.offset = b;
        name.length = pos - b;
      }
    } else {
      return kGiveUp;
    }
    // Blanks between tokens are rare: look for the expected character first. The line
    // may be a view into the reader's buffer, so nothing past s[n - 1] is read.
    if (pos >= n || s[pos] != ':') {
      Skip(s, n, pos);
      if (pos >= n || s[pos] != ':') return kGiveUp;
    }
    ++pos;
    if (pos < n && IsJSSpace(s[pos])) Skip(s, n, pos);
    if (pos >= n) return kGiveUp;

    // The value.
    TSpan value;
    bool isPair = true;
    bool isString = false;
    bool isArray = false;
    const char v = s[pos];
    std::size_t jsonEnd;
    bool blanks = false;
    if (v == '"' || v == '\'') {
      bool escaped;
      const std::size_t close = ScanQuoted(s, n, pos, escaped, FStopFlag);
      if (close >= kStopped) return GiveUp(close);
      isString = true;
      if (escaped) {
        value.inArena = true;
        value.offset = FArena.size();
        AppendUnescaped(FArena, FDataString, pos + 1, close - pos - 1, &FUnescapeChanges);
        value.length = FArena.size() - value.offset;
      } else {
        value.offset = pos + 1;
        value.length = close - pos - 1;
      }
      pos = close + 1;
    } else if (v == '{') {
      if (depth + 1 > kMaxBracketDepth) return kGiveUp;
      const std::size_t prefixLength = FPrefix.size();
      FPrefix.assign(View(name));  // the name already starts with the enclosing path
      FPrefix.push_back(FNamePathSeparator);
      const std::size_t close = ParseMembersFast(pos + 1, depth + 1);
      FPrefix.resize(prefixLength);
      if (close == kGiveUp) return kGiveUp;
      pos = close + 1;
      isPair = false;
    } else if (v == '[' && !ReadsElements() && depth + 1 <= kMaxBracketDepth && n - pos < kStopInterval &&
               (jsonEnd = JsonValueEnd(FDataString, pos, blanks, kMaxBracketDepth - depth)) != kGiveUp) {
      // An array kept as text that is JSON: its end and its check in one pass (in a line
      // short enough that the scan needs no look at the stop flag).
      if (blanks && FJsonRecords) {
        value = TSpan{FArena.size(), 0, true};
        AppendCompactJson(FArena, FDataString.substr(pos, jsonEnd - pos));
        value.length = FArena.size() - value.offset;
      } else {
        value = TSpan{pos, jsonEnd - pos, false};
      }
      isArray = true;
      pos = jsonEnd;
    } else if (v == '[') {
      if (depth + 1 > kMaxBracketDepth) return kGiveUp;
      const std::size_t close = ScanArray(s, n, pos, kMaxBracketDepth - depth - 1, FStopFlag);
      if (close >= kStopped) return GiveUp(close);
      if (ReadsElements()) {
        const std::size_t prefixLength = FPrefix.size();
        FPrefix.assign(View(name));  // the name already starts with the enclosing path
        const bool read = ParseArray(pos, close, depth + 1, true);
        FPrefix.resize(prefixLength);
        if (!read) return kGiveUp;
        isPair = false;
      } else {
        value = ArrayText(pos, close, {}, View(name));  // the name holds its key path
        isArray = true;
      }
      pos = close + 1;
    } else if (IsDigit(v) || (v == '-' && !(n - pos > 1 && s[pos + 1] == 'I' && WordAt(s, n, pos, "-Infinity")))) {
      const std::size_t e = ScanNumber(std::string_view(s, n), pos);
      value.offset = pos;
      value.length = e - pos;
      pos = e;
    } else if (const std::uint32_t raw = Word4At(s, n, pos), word = raw | 0x20202020u;
               word == Lower4("true") || (word == Lower4("fals") && n - pos > 4 && (s[pos + 4] | 0x20) == 'e')) {
      const bool t = word == Lower4("true");
      const std::string_view written = t ? "true" : "false";
      value.length = written.size();
      if (raw == word && (t || s[pos + 4] == 'e')) {
        value.offset = pos;  // as written: no copy
      } else {
        // Another letter case is written in lower case.
        value.inArena = true;
        value.offset = FArena.size();
        FArena.append(written);
      }
      pos += value.length;
    } else if (word == Lower4("null")) {
      pos += 4;                                                                  // an empty value
      if (!FUnwindPath.empty() && IsUnwindPath({}, View(name))) isPair = false;  // no array to unwind
    } else if (WordAt(s, n, pos, "NaN") || WordAt(s, n, pos, "Infinity") || WordAt(s, n, pos, "-Infinity")) {
      const std::size_t len = v == 'N' ? 3 : v == 'I' ? 8 : 9;
      value.offset = pos;
      value.length = len;
      pos += len;
    } else {
      return kGiveUp;
    }
    if (isPair) {
      if (static_cast<int>(FPairs.size()) < FMaxColumns) {
        FPairs.push_back(TPair{name, value, isString, isArray});
      } else {
        ++FDropped;
      }
    }

    if (pos < n && IsJSSpace(s[pos])) Skip(s, n, pos);
    if (pos >= n) return kGiveUp;
    if (s[pos] == '}') return pos;
    if (s[pos] != ',') return kGiveUp;
    ++pos;
    if (pos < n && IsJSSpace(s[pos])) Skip(s, n, pos);
  }
}

bool TNDJParser::ParseLineFast() {
  const char* s = FDataString.data();
  const std::size_t n = FDataString.size();
  std::size_t pos = 0;
  Skip(s, n, pos);
  if (pos >= n || s[pos] != '{') return false;
  const std::size_t close = ParseMembersFast(pos + 1, 0);
  if (close == kGiveUp) return false;
  pos = close + 1;
  Skip(s, n, pos);
  return pos == n;  // anything after the object: the general path decides
}

}  // namespace dunmarrow
