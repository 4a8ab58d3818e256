// A lenient scanner for JSON and JavaScript literals: member names (bare or quoted),
// strings in double or single quotes with backslash escapes, numbers, booleans, null,
// and bracketed values. Used by the record parser; it never fails loudly, it reports
// false and the caller stops reading that member list.
//
// Positions are 0-based byte offsets into the scanned text `s`. A failing operation
// returns false and sets its out positions to 0.
#ifndef DUNMARROW_ENGINE_JSPARSEUTILS_H_
#define DUNMARROW_ENGINE_JSPARSEUTILS_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace dunmarrow {

enum class TJSValueType : std::uint8_t {
  jvtNone,
  jvtString,
  jvtNumber,
  jvtBoolean,
  jvtObject,
  jvtArray,
  jvtFunction,
  jvtNull
};

// A set of value kinds, one bit per TJSValueType.
using TJSValueTypes = std::uint32_t;
constexpr TJSValueTypes JSTypes(TJSValueType t) { return 1u << static_cast<unsigned>(t); }
template <typename... T>
constexpr TJSValueTypes JSTypes(TJSValueType t, T... rest) {
  return JSTypes(t) | JSTypes(rest...);
}

// What resolving escapes changed: lone surrogate escapes written as U+FFFD, escapes of
// code 0 (\u0000, \x00, \0) that gave nothing, and escapes that JSON does not define
// (\x41, \u with fewer than four hex digits, \0, a backslash before any other character
// than " \ / b f n r t u), read by the lenient rules. Added to by the unescaping calls.
struct TUnescapeCounts {
  std::int64_t surrogates = 0;
  std::int64_t nulls = 0;
  std::int64_t undefined = 0;
};

// Nesting deeper than this inside a bracketed value makes the scan fail.
constexpr int kMaxBracketDepth = 32;

inline bool IsJSSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline constexpr bool IsJSDigit(char c) { return c >= '0' && c <= '9'; }
// A bare name starts with a letter, "_" or "$" and goes on with those, digits and ".".
inline constexpr bool IsJSNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
inline constexpr bool IsJSNameChar(char c) { return IsJSNameStart(c) || IsJSDigit(c) || c == '.'; }

// The first position from `i` on that holds no digit (or s.size()). Eight bytes at a time
// while eight are left: a byte b is a digit when b ^ '0' is at most 9, that is when
// neither it nor it plus 6 reaches 16; a carry out of a byte only reaches bytes after it.
inline std::size_t SkipDigits(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if constexpr (std::endian::native != std::endian::little) w = __builtin_bswap64(w);
    const std::uint64_t x = w ^ 0x3030303030303030u;
    const std::uint64_t other = (x | (x + 0x0606060606060606u)) & 0xF0F0F0F0F0F0F0F0u;
    if (other != 0) return i + static_cast<std::size_t>(std::countr_zero(other)) / 8;
    i += 8;
  }
  while (i < n && IsJSDigit(s[i])) ++i;
  return i;
}

// End (one past) of the number that starts at s[p] (a digit or "-"), in the JSON form:
// optional minus, digits, then a fraction and an exponent only where a digit follows
// them. A lone "-" is a number of its own.
inline std::size_t ScanNumber(std::string_view s, std::size_t p) {
  const std::size_t n = s.size();
  std::size_t i = p;
  if (s[i] == '-') ++i;
  const std::size_t digits = i;
  i = SkipDigits(s, i);
  if (i == digits) return i;
  if (i + 1 < n && s[i] == '.' && IsJSDigit(s[i + 1])) i = SkipDigits(s, i + 2);
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < n && IsJSDigit(s[j])) i = SkipDigits(s, j + 1);
  }
  return i;
}

// Advances pos over TAB, LF, CR and space, up to `end` (the text's length when npos).
void SkipSpaces(std::string_view s, std::size_t& pos, std::size_t end = std::string_view::npos);

// Skips spaces from `start`; true when the character reached is `c`, with pos set to it.
bool ExpectChar(std::string_view s, std::size_t& pos, char c, std::size_t start);

// Finds the quote that closes a string whose opening quote is at `open`; a backslash
// makes the character after it part of the text (except as the text's last character).
// Sets `hasEscape` when a backslash occurs inside.
bool FindClosingQuote(std::string_view s, std::size_t open, std::size_t& closePos, bool& hasEscape);

// Finds the `closeChar` (any character, usually a bracket) that closes a bracket opened
// just before `start`, skipping quoted text and matching (), [] and {} up to
// kMaxBracketDepth levels. `inner` is the text between. When `openers` is given, the
// position and matching close of every "{" and "[" met on the way (the closing one
// excluded) are appended to it, in opening order.
struct TBracketMatch {
  std::uint32_t open;
  std::uint32_t close;
};
bool FindClosingChar(std::string_view s, char closeChar, std::string_view& inner, std::size_t start,
                     std::size_t& closePos, std::vector<TBracketMatch>* openers = nullptr);

// Scans a member name at `start` and the separator `sep` after it. A bare name is a run
// of letters, digits, "_", "$" and "." starting with a letter, "_" or "$"; a quoted name
// has its escapes resolved. `name` is a view into `s` when nothing had to be resolved,
// else into `scratch`. What the escapes changed is added to `counts` when given.
bool ParseName(std::string_view s, std::string_view& name, std::size_t& sepPos, std::size_t start, char sep,
               std::string& scratch, TUnescapeCounts* counts = nullptr);

// Scans one value of an accepted kind at `start`; endPos is the position of its last
// character. String values have their escapes resolved (a view into `s` when nothing had
// to be resolved, else into `scratch`); numbers, words and bracketed values are given as
// written (object and array values without their outer brackets, as `inner`). What the
// escapes changed is added to `counts` when given.
bool ParseValue(std::string_view s, std::string_view& value, TJSValueType& kind, std::size_t start,
                TJSValueTypes accept, std::size_t& endPos, std::string& scratch, TUnescapeCounts* counts = nullptr);

// Resolves the backslash escapes of at most `count` bytes of `s` from `index`, appending
// the result to `out` as UTF-8: \n \r \t \b \f; \x with up to 2 hex digits, \u with up
// to 4, and a digit with up to 2 more octal digits (code 0, or an octal code above 255,
// gives nothing); any other escaped character stands for itself, and a final
// backslash gives nothing. A \u high surrogate and the \u low surrogate that comes next
// form one character, even with escapes that give nothing between them; a surrogate
// left alone becomes U+FFFD. These changes, and every escape JSON does not define, are
// added to `changes` when given (a \u without a hex digit gives nothing but is no escape
// of code 0).
void AppendUnescaped(std::string& out, std::string_view s, std::size_t index = 0,
                     std::size_t count = std::string_view::npos, TUnescapeCounts* changes = nullptr);
// The same, one byte at a time and every escape through one switch (no wide copies, no
// table of one-byte escapes): the plain reading the tests hold the fast one to.
void AppendUnescapedBytewise(std::string& out, std::string_view s, std::size_t index = 0,
                             std::size_t count = std::string_view::npos, TUnescapeCounts* changes = nullptr);
std::string UnescapeStr(std::string_view s, std::size_t index = 0, std::size_t count = std::string_view::npos);

// Whether `text` is exactly one JSON value as RFC 8259 defines it: strings in double
// quotes with the JSON escapes only and no control character, numbers in the JSON form,
// true, false and null in lower case, no trailing comma; blanks (space, TAB, LF, CR) may
// stand around and between the tokens. Nesting deeper than kMaxBracketDepth fails. The
// text is taken as well-formed UTF-8. `blanks` tells whether there were any.
bool IsJsonText(std::string_view text, bool& blanks);
// End (one past) of the one JSON value, as IsJsonText reads it, that starts at s[pos] (no
// blank before it), or npos when there is none there. Containers nest at most `maxDepth`
// levels (the value's own brackets counted; never more than kMaxBracketDepth). `blanks`
// is set when there were blanks inside it and left as it is otherwise.
std::size_t JsonValueEnd(std::string_view s, std::size_t pos, bool& blanks, int maxDepth = kMaxBracketDepth);
// Appends `text` without the blanks between its tokens, as a compact writer writes JSON,
// and returns true; returns false, appending nothing, when there is no such blank. What
// is quoted (in double or single quotes, a backslash taking the character after it)
// stays as it is, and so does the rest of a text after a quote that is not closed.
bool AppendCompactJson(std::string& out, std::string_view text);

}  // namespace dunmarrow

#endif  // DUNMARROW_ENGINE_JSPARSEUTILS_H_
