#include "textio/Utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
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

namespace {

// The portable check: ASCII runs 16 (or 8) bytes at a time, every other character on
// its own. Starts at p[i], which must begin a character.
std::size_t ValidUtf8PrefixFrom(const unsigned char* p, std::size_t n, std::size_t i) {
  while (i < n) {
    // Runs of ASCII are the common case: skip them 16 (or 8) bytes at a time, then
    // step to the first byte with its high bit set.
#if defined(__SSE2__)
    if (i + 16 <= n) {
      const unsigned mask =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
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

#if defined(__x86_64__) && defined(__GNUC__)
#define DUNMARROW_UTF8_AVX2 1

// 32 bytes at a time with AVX2, after the lookup method of Keiser and Lemire ("Validating
// UTF-8 in less than one instruction per byte", 2021): three table look-ups on the high
// and low nibbles of each byte and the high nibble of the byte after it flag every bad
// pair of adjacent bytes; a second test checks that the third and fourth bytes of long
// sequences are continuation bytes. A block that shows any fault (or a sequence cut at
// the end of the text) is left to the portable check, which finds the exact length, so
// the two always agree.
namespace avx2 {

// Flags of the pair (byte, next byte) that are wrong; a pair is wrong when all three
// look-ups set one flag in common.
constexpr std::uint8_t kTooShort = 1 << 0;      // 11______ 0_______ or 11______ 11______
constexpr std::uint8_t kTooLong = 1 << 1;       // 0_______ 10______
constexpr std::uint8_t kOverlong3 = 1 << 2;     // 11100000 100_____
constexpr std::uint8_t kTooLarge = 1 << 3;      // 11110100 1001____, 11110100 101_____, 11110101+ ...
constexpr std::uint8_t kSurrogate = 1 << 4;     // 11101101 101_____
constexpr std::uint8_t kOverlong2 = 1 << 5;     // 1100000_ 10______
constexpr std::uint8_t kTooLarge1000 = 1 << 6;  // 11110101+ 1000____
constexpr std::uint8_t kOverlong4 = 1 << 6;     // 11110000 1000____
constexpr std::uint8_t kTwoConts = 1 << 7;      // 10______ 10______ (allowed in long sequences)
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

__attribute__((target("avx2"))) inline __m256i Table(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                                                     std::uint8_t b4, std::uint8_t b5, std::uint8_t b6, std::uint8_t b7,
                                                     std::uint8_t b8, std::uint8_t b9, std::uint8_t b10,
                                                     std::uint8_t b11, std::uint8_t b12, std::uint8_t b13,
                                                     std::uint8_t b14, std::uint8_t b15) {
  return _mm256_setr_epi8(static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3),
                          static_cast<char>(b4), static_cast<char>(b5), static_cast<char>(b6), static_cast<char>(b7),
                          static_cast<char>(b8), static_cast<char>(b9), static_cast<char>(b10), static_cast<char>(b11),
                          static_cast<char>(b12), static_cast<char>(b13), static_cast<char>(b14),
                          static_cast<char>(b15), static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2),
                          static_cast<char>(b3), static_cast<char>(b4), static_cast<char>(b5), static_cast<char>(b6),
                          static_cast<char>(b7), static_cast<char>(b8), static_cast<char>(b9), static_cast<char>(b10),
                          static_cast<char>(b11), static_cast<char>(b12), static_cast<char>(b13),
                          static_cast<char>(b14), static_cast<char>(b15));
}

// The 32 bytes that end `n` bytes before the end of `input`, the bytes before it taken
// from `prev` (n = 1, 2 or 3).
template <int kN>
__attribute__((target("avx2"))) inline __m256i Previous(__m256i input, __m256i prev) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev, input, 0x21), 16 - kN);
}

__attribute__((target("avx2"))) inline __m256i HighNibble(__m256i v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// Nonzero where the bytes of `input` (with the 3 bytes before it at the end of `prev`)
// are not well-formed UTF-8, sequences cut at the block's end aside.
__attribute__((target("avx2"))) inline __m256i BlockFaults(__m256i input, __m256i prev) {
  const __m256i prev1 = Previous<1>(input, prev);
  const __m256i byte1High = _mm256_shuffle_epi8(
      Table(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts, kTwoConts,
            kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
            kTooShort | kTooLarge | kTooLarge1000 | kOverlong4),
      HighNibble(prev1));
  constexpr std::uint8_t kLarge = kCarry | kTooLarge | kTooLarge1000;
  const __m256i byte1Low = _mm256_shuffle_epi8(
      Table(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry, kCarry | kTooLarge,
            kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge | kSurrogate, kLarge, kLarge),
      _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)));
  constexpr std::uint8_t kCont = kTooLong | kOverlong2 | kTwoConts;
  const __m256i byte2High = _mm256_shuffle_epi8(
      Table(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
            kCont | kOverlong3 | kTooLarge1000 | kOverlong4, kCont | kOverlong3 | kTooLarge,
            kCont | kSurrogate | kTooLarge, kCont | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort, kTooShort),
      HighNibble(input));
  const __m256i special = _mm256_and_si256(_mm256_and_si256(byte1High, byte1Low), byte2High);
  // The third and fourth bytes of a sequence: there kTwoConts is expected, not a fault.
  const __m256i third = _mm256_subs_epu8(Previous<2>(input, prev), _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m256i fourth = _mm256_subs_epu8(Previous<3>(input, prev), _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m256i must23 = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(must23, special);
}

// Nonzero when the block ends inside a sequence (its last 3 bytes start one too long).
__attribute__((target("avx2"))) inline __m256i CutAtEnd(__m256i input) {
  const __m256i limit = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                         -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                                         static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  return _mm256_subs_epu8(input, limit);
}

__attribute__((target("avx2"))) std::size_t ValidPrefix(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  __m256i prev = _mm256_setzero_si256();
  __m256i cut = _mm256_setzero_si256();
  while (i + 32 <= n) {
    const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    __m256i faults;
    if (_mm256_movemask_epi8(input) == 0) {
      faults = cut;  // all ASCII: only a sequence left open by the block before is wrong
      cut = _mm256_setzero_si256();
    } else {
      faults = BlockFaults(input, prev);  // this also checks a sequence left open before
      cut = CutAtEnd(input);
    }
    if (!_mm256_testz_si256(faults, faults)) break;
    prev = input;
    i += 32;
  }
  // Leave the 256-bit registers clean: the code after this uses the 128-bit instructions
  // without the VEX form, which would otherwise run slowly.
  _mm256_zeroupper();
  // Everything before p[i] is well-formed but for a sequence the last block may have left
  // open: go back to its lead byte (a character's start) and let the portable check go on.
  // (Three continuation bytes there end a whole 4-byte sequence: p[i] starts one.)
  std::size_t back = 0;
  while (back < 3 && i - back > 0 && (p[i - back - 1] & 0xC0) == 0x80) ++back;
  if (back == 3) {
    back = 0;
  } else if (i - back > 0 && p[i - back - 1] >= 0xC0) {
    ++back;
  }
  return ValidUtf8PrefixFrom(p, n, i - back);
}

}  // namespace avx2

const bool kHasAvx2 = [] {
  __builtin_cpu_init();  // this may run before the library's own constructors
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

}  // namespace

std::size_t ValidUtf8Prefix(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
#if defined(DUNMARROW_UTF8_AVX2)
  if (kHasAvx2 && s.size() >= 32) return avx2::ValidPrefix(p, s.size());
#endif
  return ValidUtf8PrefixFrom(p, s.size(), 0);
}

std::size_t ValidUtf8PrefixPortable(std::string_view s) {
  return ValidUtf8PrefixFrom(reinterpret_cast<const unsigned char*>(s.data()), s.size(), 0);
}

std::size_t AppendRepairedUtf8(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  std::size_t replaced = 0;
  while (i < n) {
    const std::size_t good = ValidUtf8Prefix(s.substr(i));
    out.append(s.data() + i, good);
    i += good;
    if (i >= n) break;
    std::size_t bad = 0;
    SequenceLength(p + i, n - i, bad);
    out.append(kUtf8Replacement);
    ++replaced;
    i += bad;
  }
  return replaced;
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
      cp = (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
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
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      AppendCodePoint(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00));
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

std::string_view TFixedUTF8Encoding::GetPreamble() { return kUtf8Preamble; }

void TFixedUTF8Encoding::Decode(std::string_view bytes, std::string& out) { AppendRepairedUtf8(out, bytes); }

}  // namespace dunmarrow
