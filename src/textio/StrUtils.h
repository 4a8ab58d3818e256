// Text helpers shared across the system: the one CSV field quoting rule, ASCII-only
// case mapping by table, the number rule of stored values, and three small tests.
//
// Texts are UTF-8. Quote and escape characters are single ASCII bytes; '\0' means
// "none". Positions given to QuoteStr count bytes from 1.
#ifndef DUNMARROW_TEXTIO_STRUTILS_H_
#define DUNMARROW_TEXTIO_STRUTILS_H_

#include <climits>
#include <string>
#include <string_view>

namespace dunmarrow {

// The CSV field rule. With quoteChar '\0' the span is returned unchanged. Otherwise an
// empty span gives two quote characters when quoteEmpty is set, else nothing; any other
// span is enclosed in quoteChar with every quoteChar or escapeChar inside it preceded
// by escapeChar (when escapeChar is not '\0'). The span is at most `count` bytes of `s`
// from the 1-based position `index`. The conversion writes its fields with TFieldWriter
// (textio/CSVFieldWriter.h), which gives the same bytes when quoting is on.
std::string QuoteStr(std::string_view s, bool quoteEmpty, char quoteChar, char escapeChar, int index = 1,
                     int count = INT_MAX);

// Maps the ASCII letters of `s` in place (a-z to A-Z, or A-Z to a-z); every other
// byte, and so every non-ASCII character, is left as it is.
void UpperCaseAscii(std::string& s);
void LowerCaseAscii(std::string& s);
void UpperCaseAscii(char* data, std::size_t size);
void LowerCaseAscii(char* data, std::size_t size);

inline bool IsEmptyStr(std::string_view s) { return s.empty(); }

// The last character of `s` (decoded from UTF-8), or 0 for an empty text.
char32_t LastChar(std::string_view s);

// `text` as a decimal integer (an optional sign, then digits, nothing else, within the
// int range), or `defaultValue` when it is not one: the number rule of stored values.
int StrToIntDef(std::string_view text, int defaultValue);

// 1-based position of the first `c` in `s`, 0 when absent.
inline int CharPos(char c, std::string_view s) {
  const auto p = s.find(c);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

}  // namespace dunmarrow

#endif  // DUNMARROW_TEXTIO_STRUTILS_H_
