/*
 * Quotes CSV fields, changes ASCII letter case, reads integers and decodes the last character of a
 * text. The functions share no mutable state. The four case overloads all end in MapBytes, which
 * looks each byte up in one of two constant tables.
 */
#include "textio/StrUtils.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace dunmarrow {
namespace {

using TCaseTable = std::array<unsigned char, 256>;

// Only the 26 ASCII letters change. UTF-8 continuation and lead bytes are all >= 0x80,
// so mapping bytes gives the same text as mapping UTF-16 code units would.
constexpr TCaseTable MakeTable(bool upper) {
  TCaseTable t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = static_cast<unsigned char>(c);
    if (upper && c >= 'a' && c <= 'z') t[c] = static_cast<unsigned char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') t[c] = static_cast<unsigned char>(c + 32);
  }
  return t;
}

constexpr TCaseTable kUpperCaseTable = MakeTable(true);
constexpr TCaseTable kLowerCaseTable = MakeTable(false);

void MapBytes(char* data, std::size_t size, const TCaseTable& table) {
  // The index goes through unsigned char because a plain char may be signed, and a byte from 0x80
  // up would then index before the table.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(table[static_cast<unsigned char>(data[i])]);
}

}  // namespace

std::string QuoteStr(std::string_view s, bool quoteEmpty, char quoteChar, char escapeChar, int index, int count) {
  std::string_view span;
  // An index below 1 or past the end, or a count of 0 or less, leaves the span empty. With
  // "abcdef", index 2 and count 3 give "bcd"; substr shortens a count that runs past the end.
  if (index >= 1 && static_cast<std::size_t>(index) <= s.size() && count > 0)
    span = s.substr(static_cast<std::size_t>(index) - 1, static_cast<std::size_t>(count));
  if (quoteChar == '\0') return std::string(span);
  if (span.empty()) return quoteEmpty ? std::string(2, quoteChar) : std::string();

  // Counting first lets the buffer be reserved once. For a"b with the quote as its own escape,
  // escaped is 1 and the result takes 3 + 1 + 2 = 6 bytes.
  std::size_t escaped = 0;
  if (escapeChar != '\0')
    for (char c : span) escaped += (c == quoteChar || c == escapeChar);
  std::string out;
  out.reserve(span.size() + escaped + 2);
  out.push_back(quoteChar);
  for (char c : span) {
    if (escapeChar != '\0' && (c == quoteChar || c == escapeChar)) out.push_back(escapeChar);
    out.push_back(c);
  }
  out.push_back(quoteChar);
  return out;
}

void UpperCaseAscii(char* data, std::size_t size) { MapBytes(data, size, kUpperCaseTable); }
void LowerCaseAscii(char* data, std::size_t size) { MapBytes(data, size, kLowerCaseTable); }
void UpperCaseAscii(std::string& s) { UpperCaseAscii(s.data(), s.size()); }
void LowerCaseAscii(std::string& s) { LowerCaseAscii(s.data(), s.size()); }

int StrToIntDef(std::string_view text, int defaultValue) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars takes a minus sign but not a plus sign.
  if (first != last && *first == '+') {
    ++first;
    // Without this test from_chars would accept the minus after the skipped plus, and "+-5" would
    // read as -5.
    if (first != last && *first == '-') return defaultValue;
  }
  int value = 0;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  // A value outside int sets ec, and trailing text such as the x of "12x" leaves ptr short of
  // last.
  if (ec != std::errc() || ptr != last || first == last) return defaultValue;
  return value;
}

char32_t LastChar(std::string_view s) {
  if (s.empty()) return 0;
  // Step back over continuation bytes (at most three) to the lead byte.
  std::size_t start = s.size() - 1;
  while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + start;
  // The length the lead byte announces must equal the bytes found. For C3 A9, n is 2 and (0x03 <<
  // 6) | 0x29 gives U+00E9; a mismatch falls through to U+FFFD.
  const std::size_t n = s.size() - start;
  if (p[0] < 0x80) return p[0];
  if ((p[0] & 0xE0) == 0xC0 && n == 2) return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
  if ((p[0] & 0xF0) == 0xE0 && n == 3)
    return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  if ((p[0] & 0xF8) == 0xF0 && n == 4)
    return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  return 0xFFFD;
}

}  // namespace dunmarrow
