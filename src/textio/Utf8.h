// UTF-8 checking and repair, and the UTF-16 view of text that some rules are stated in.
//
// The files the program reads are UTF-8; malformed input never fails: each maximal
// ill-formed subsequence (Unicode's recommended practice) becomes one U+FFFD.
// Encoded surrogates (ED A0..BF xx) and overlong forms are ill-formed.
#ifndef DUNMARROW_TEXTIO_UTF8_H_
#define DUNMARROW_TEXTIO_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace dunmarrow {

inline constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";
inline constexpr std::string_view kUtf8Preamble = "\xEF\xBB\xBF";

// Length of the longest well-formed prefix of `s`.
std::size_t ValidUtf8Prefix(std::string_view s);
// The same without the 32-byte check some processors get; for tests that compare the two.
std::size_t ValidUtf8PrefixPortable(std::string_view s);
inline bool IsValidUtf8(std::string_view s) { return ValidUtf8Prefix(s) == s.size(); }

// Appends `s` to `out` with every maximal ill-formed subsequence replaced by U+FFFD;
// returns how many were replaced.
std::size_t AppendRepairedUtf8(std::string& out, std::string_view s);

// `s` itself when it is well-formed, else its repaired copy, kept in `scratch`.
inline std::string_view WellFormedUtf8(std::string_view s, std::string& scratch) {
  if (IsValidUtf8(s)) return s;
  scratch.clear();
  AppendRepairedUtf8(scratch, s);
  return scratch;
}

// Appends the UTF-8 form of code point `cp`; surrogates and values above U+10FFFF
// become U+FFFD.
void AppendCodePoint(std::string& out, char32_t cp);

// The same, written at `out` (room for the up to 4 bytes); returns the end.
inline char* WriteUtf8CodePoint(char* out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Length (1 to 4) of the well-formed character at s[pos], its code point in `cp`; 0 when
// the bytes at `pos` are ill-formed (`cp` is then unchanged) or `pos` is at the end.
// Never reads outside `s`.
std::size_t Utf8CharAt(std::string_view s, std::size_t pos, char32_t& cp);

// Decodes one character at s[pos] (pos < s.size()) and advances pos past it. An
// ill-formed sequence decodes as U+FFFD and pos steps over its maximal subpart, so any
// bytes are read as AppendRepairedUtf8 would repair them. Never reads outside `s`.
char32_t DecodeUtf8At(std::string_view s, std::size_t& pos);

// Number of UTF-16 code units `s` takes once repaired (each maximal ill-formed
// subsequence counts as one U+FFFD).
std::size_t Utf16Length(std::string_view s);

// The longest prefix of `s` that fits in `units` UTF-16 code units, counted as
// Utf16Length counts them; a character that would be split is left out whole. The bytes
// of the prefix are those of `s`, ill-formed ones included.
std::string_view Utf16Prefix(std::string_view s, std::size_t units);

// Converts UTF-16 code units to UTF-8: a high surrogate followed by a low one forms one
// character, and a surrogate left alone becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);
std::u16string Utf8ToUtf16(std::string_view s);

// The lenient UTF-8 encoding as one object: its byte-order mark, the most room a text
// can take either way, and decoding with the repair above.
class TFixedUTF8Encoding {
 public:
  static int GetMaxByteCount(int charCount) { return (charCount + 1) * 3; }
  static int GetMaxCharCount(int byteCount) { return byteCount + 1; }
  static std::string_view GetPreamble();
  // Appends `bytes` to `out`, each maximal ill-formed subsequence replaced by U+FFFD.
  static void Decode(std::string_view bytes, std::string& out);
};

}  // namespace dunmarrow

#endif  // DUNMARROW_TEXTIO_UTF8_H_
