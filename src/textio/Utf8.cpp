#include "textio/Utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dunmarrow {
namespace {

// Length of the well-formed sequence starting at p[0] (1 to 4), or, for an ill-formed
// one, 0 with `bad` set to the length of its maximal subpart (at least 1).
inline std::size_t SequenceLength(const unsigned char* p, std::size_t n, std::size_t& bad) {
  const unsigned char b = p[0];
  if (b < 0x80) return 1;
  unsigned char lo = 0x80, hi = 0xBF;
  std::size_t need;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no encoded surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= n) {
      bad = i;
      return 0;
    }
    const unsigned char c = p[i];
    const unsigned char l = (i == 1) ? lo : 0x80;
    const unsigned char h = (i == 1) ? hi : 0xBF;
    if (c < l || c > h) {
      bad = i;
      return 0;
    }
  }
  return need + 1;
}

inline bool HasHighBit(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return (w & 0x8080808080808080ULL) != 0;
}

}  // namespace

std::size_t ValidUtf8Prefix(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII are the common case: skip them 16 (or 8) bytes at a time, then
    // step to the first byte with its high bit set.
#if defined(__SSE2__)
    if (i + 16 <= n) {
      const unsigned mask = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
      if (mask == 0) {
        i += 16;
        continue;
      }
      i += static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    if (i + 8 <= n && !HasHighBit(p + i)) {
      i += 8;
      continue;
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t len = SequenceLength(p + i, n - i, bad);
    if (len == 0) return i;
    i += len;
  }
  return n;
}

void AppendRepairedUtf8(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t good = ValidUtf8Prefix(s.substr(i));
    out.append(s.data() + i, good);
    i += good;
    if (i >= n) break;
    std::size_t bad = 0;
    SequenceLength(p + i, n - i, bad);
    out.append(kUtf8Replacement);
    i += bad;
  }
}

void AppendCodePoint(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t Utf8CharAt(std::string_view s, std::size_t pos, char32_t& cp) {
  if (pos >= s.size()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  std::size_t bad = 0;
  const std::size_t len = SequenceLength(p, s.size() - pos, bad);
  switch (len) {
    case 1:
      cp = p[0];
      break;
    case 2:
      cp = (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
      break;
    case 3:
      cp = (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
      break;
    case 4:
      cp = (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
           (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
      break;
    default:
      break;
  }
  return len;
}

char32_t DecodeUtf8At(std::string_view s, std::size_t& pos) {
  char32_t cp = 0;
  const std::size_t len = Utf8CharAt(s, pos, cp);
  if (len != 0) {
    pos += len;
    return cp;
  }
  if (pos >= s.size()) return 0xFFFD;
  // An ill-formed sequence: step over its maximal subpart, as the repair does.
  std::size_t bad = 1;
  SequenceLength(reinterpret_cast<const unsigned char*>(s.data()) + pos, s.size() - pos, bad);
  pos += bad;
  return 0xFFFD;
}

std::size_t Utf16Length(std::string_view s) {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++units;
      ++pos;
      continue;
    }
    units += DecodeUtf8At(s, pos) >= 0x10000 ? 2 : 1;
  }
  return units;
}

std::string_view Utf16Prefix(std::string_view s, std::size_t units) {
  std::size_t pos = 0, used = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    const char32_t cp = DecodeUtf8At(s, next);
    const std::size_t w = cp >= 0x10000 ? 2 : 1;
    if (used + w > units) break;
    used += w;
    pos = next;
  }
  return s.substr(0, pos);
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      AppendCodePoint(out,
                      0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00));
      ++i;
    } else {
      AppendCodePoint(out, u);  // a lone surrogate becomes U+FFFD here
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::string repaired;
  const std::string_view s = WellFormedUtf8(text, repaired);
  std::u16string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t cp = DecodeUtf8At(s, pos);
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace dunmarrow
