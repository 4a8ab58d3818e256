/*
 * Checks the ASCII string helpers by feeding them literal inputs and comparing the results.
 * Quoting, last-character decoding and integer parsing are driven by tables, with each row traced
 * by its text or name so that a failure points at its row. Case mapping runs over the 256 byte
 * values and then over UTF-8 text and partial spans. The tests share no state and can run in
 * whatever order the framework picks.
 */
#include "textio/StrUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <string_view>

namespace dunmarrow {
namespace {

// One call of QuoteStr and its result. The two views point at string literals, so they stay valid
// while the table is in use, and a view keeps the bytes after an embedded NUL, which a plain
// pointer would cut off.
struct TQuoteCase {
  const char* name;
  std::string_view text;
  bool quoteEmpty;
  char quoteChar;
  char escapeChar;
  // Counts from 1, in bytes; the rows that mean the whole text pass 1 here and INT_MAX as the
  // count.
  int index;
  int count;
  std::string_view expected;
};

TEST(QuoteStr, FieldRule) {
  using namespace std::string_view_literals;
  // An empty text and an empty or out-of-range span give the same result: a bare pair of quotes
  // when quoteEmpty is on and there is a quote character, otherwise nothing. In the middle span,
  // index 3 and count 6 pick "a""b" with its quotes; the four quotes double to eight, and with a,
  // b and the enclosing pair the result has twelve characters.
  const TQuoteCase cases[] = {
      {"plain text is enclosed", "abc", false, '"', '"', 1, INT_MAX, "\"abc\""},
      {"inner quote is doubled", "a\"b", false, '"', '"', 1, INT_MAX, "\"a\"\"b\""},
      {"only quotes", "\"\"", false, '"', '"', 1, INT_MAX, "\"\"\"\"\"\""},
      {"comma and line feed are only enclosed", "a,b\nc", false, '"', '"', 1, INT_MAX, "\"a,b\nc\""},
      {"other quote character", "it's \"x\"", false, '\'', '\'', 1, INT_MAX, "'it''s \"x\"'"},
      {"escape differs from quote", "a\"b\\c", false, '"', '\\', 1, INT_MAX, "\"a\\\"b\\\\c\""},
      {"no escape character", "a\"b", false, '"', '\0', 1, INT_MAX, "\"a\"b\""},
      {"empty, quote-empty off", "", false, '"', '"', 1, INT_MAX, ""},
      {"empty, quote-empty on", "", true, '"', '"', 1, INT_MAX, "\"\""},
      {"no quote character leaves quotes alone", "a\"b,c", true, '\0', '\0', 1, INT_MAX, "a\"b,c"},
      {"no quote character, empty, quote-empty on", "", true, '\0', '"', 1, INT_MAX, ""},
      {"non-ASCII text is copied byte for byte", "é\"€", false, '"', '"', 1, INT_MAX, "\"é\"\"€\""},
      {"embedded NUL is kept", "a\0b"sv, false, '"', '"', 1, INT_MAX, "\"a\0b\""sv},
      // Spans: at most `count` bytes from the 1-based `index`.
      {"span in the middle", "x,\"a\"\"b\",y", false, '"', '"', 3, 6, "\"\"\"a\"\"\"\"b\"\"\""},
      {"span cut at the end of the text", "abcdef", false, '"', '"', 4, 100, "\"def\""},
      {"span of the last byte", "abc", false, '"', '"', 3, 1, "\"c\""},
      {"span just past the end, quote-empty on", "abc", true, '"', '"', 4, 5, "\"\""},
      {"span just past the end, quote-empty off", "abc", false, '"', '"', 4, 5, ""},
      {"count 0", "abc", true, '"', '"', 1, 0, "\"\""},
      {"negative count", "abc", false, '"', '"', 1, -3, ""},
      {"index 0", "abc", true, '"', '"', 0, 2, "\"\""},
      {"negative index", "abc", false, '"', '"', -1, 2, ""},
      {"span without quote character", "abcdef", false, '\0', '\0', 2, 3, "bcd"},
      {"span without quote character past the end", "abc", true, '\0', '\0', 9, 3, ""},
  };
  for (const TQuoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QuoteStr(c.text, c.quoteEmpty, c.quoteChar, c.escapeChar, c.index, c.count), c.expected);
  }
}

TEST(CaseMapping, OnlyAsciiLettersChange) {
  std::string all;
  // The counter is an int because a char could not reach 256 and the loop would not end.
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::string upper = all;
  std::string lower = all;
  UpperCaseAscii(upper);
  LowerCaseAscii(lower);
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    // Plain char may be signed, and bytes from 128 up would then read as negative and fail the
    // comparison with c.
    const unsigned char u = static_cast<unsigned char>(upper[c]);
    const unsigned char l = static_cast<unsigned char>(lower[c]);
    // Upper and lower case letters lie 32 apart in ASCII: 'a' is 97 and becomes 65, 'A'.
    EXPECT_EQ(u, c >= 'a' && c <= 'z' ? c - 32 : c);
    EXPECT_EQ(l, c >= 'A' && c <= 'Z' ? c + 32 : c);
  }

  // Non-ASCII letters keep their case, and their UTF-8 bytes are untouched.
  std::string text = "Größe é É ÿ İ ı straße Ωmega";
  UpperCaseAscii(text);
  EXPECT_EQ(text, "GRößE é É ÿ İ ı STRAßE ΩMEGA");
  LowerCaseAscii(text);
  EXPECT_EQ(text, "größe é É ÿ İ ı straße Ωmega");

  // The span form maps only its span.
  std::string part = "abcdef";
  // Starts at offset 1 and covers three bytes, so b, c and d change while a, e and f stay.
  UpperCaseAscii(part.data() + 1, 3);
  EXPECT_EQ(part, "aBCDef");
  LowerCaseAscii(part.data() + 2, 4);
  EXPECT_EQ(part, "aBcdef");
}

// Zero is the result both for an empty text and for one that ends in a NUL, so a caller cannot
// tell these two apart by the result alone.
TEST(LastChar, DecodesTheFinalCharacter) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view text;
    char32_t expected;
  } cases[] = {
      {"", 0},     {"a", U'a'},  {"rows converted.", U'.'}, {"café", U'é'}, {"a€", U'€'}, {"x😀", U'😀'},
      {"😀", U'😀'}, {"a\0"sv, 0}, {"ab\n", U'\n'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(LastChar(c.text), c.expected);
  }
}

// Zero means the character is absent, which is why positions start at 1.
TEST(CharPos, FirstOccurrenceFromOne) {
  EXPECT_EQ(CharPos(',', ""), 0);
  EXPECT_EQ(CharPos(',', "abc"), 0);
  EXPECT_EQ(CharPos(',', ",abc"), 1);
  EXPECT_EQ(CharPos(';', "a;b;c"), 2);
  EXPECT_EQ(CharPos('c', "abc"), 3);
  EXPECT_EQ(CharPos('\t', "é\tx"), 3);  // positions count bytes
  EXPECT_TRUE(IsEmptyStr(""));
  EXPECT_FALSE(IsEmptyStr(" "));
}

TEST(StrToIntDef, ReadsOnlyPlainDecimalIntegers) {
  const struct {
    const char* text;
    int expected;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"-7", -7},
      {"+5", 5},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", -1},
      {"", -1},
      {"+", -1},
      {"-", -1},
      {"+-3", -1},
      {" 1", -1},
      {"1 ", -1},
      {"1x", -1},
      {"0x10", -1},
      {"1.5", -1},
      {"abc", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The fallback is -1, which no row with a valid number expects, so a refused text cannot pass
    // for a parsed one.
    EXPECT_EQ(StrToIntDef(c.text, -1), c.expected);
  }
}

}  // namespace
}  // namespace dunmarrow
