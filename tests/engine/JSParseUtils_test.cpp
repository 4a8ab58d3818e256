/*
 * Tests the lenient scanner that reads JSON-like text piece by piece: spaces, quotes, brackets,
 * names, values, numbers and escapes, and the strict JSON checks beside it. Most tests run a table
 * of cases through one function, many with the output arguments set beforehand to values no case
 * expects, so that an output left unwritten shows up. Positions are byte offsets into the given
 * text. Where digits or plain runs are taken several bytes at a time, the result is held against a
 * plain bytewise reading over systematic or seeded random texts.
 */
#include "engine/JSParseUtils.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace dunmarrow {
namespace {

using namespace std::string_view_literals;
constexpr std::size_t kNpos = std::string_view::npos;

// `depth` opening brackets (cycling through "([{"), then their closes.
std::string Nested(int depth) {
  static const char kOpen[] = "([{";
  static const char kClose[] = ")]}";
  std::string open;
  std::string close;
  for (int i = 0; i < depth; ++i) {
    open.push_back(kOpen[i % 3]);
    // Each close goes in front of the earlier ones, which gives the reverse of the opening order:
    // Nested(4) is "([{()}])". The result holds 2 * depth characters, a length the expected
    // positions below rely on.
    close.insert(close.begin(), kClose[i % 3]);
  }
  return open + close;
}

// SkipSpaces moves a position over space, tab, return and line feed, and stops at the first other
// byte, at the limit or at the end of the text, whichever comes first. With a limit of 2, five
// spaces are left at position 2.
TEST(SkipSpaces, StopsAtFirstOtherCharacterOrLimit) {
  const struct {
    std::string_view text;
    std::size_t start;
    std::size_t end;
    std::size_t expected;
  } cases[] = {
      {"", 0, kNpos, 0},          {"abc", 0, kNpos, 0},   {" \t\r\nx", 0, kNpos, 4},
      {"   ", 0, kNpos, 3},       {"a   b", 1, kNpos, 4}, {"     x", 0, 2, 2},  // the limit wins
      {"  x", 0, 100, 2},          // a limit beyond the text is the text's end
      {"\f\v x", 0, kNpos, 0},     // form feed and vertical tab are not spaces
      {"\xC2\xA0x", 0, kNpos, 0},  // nor is the no-break space
      {"ab", 5, kNpos, 5},         // a start past the end stays put
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "[" << c.text << "] from " << c.start);
    std::size_t pos = c.start;
    SkipSpaces(c.text, pos, c.end);
    EXPECT_EQ(pos, c.expected);
  }
}

// ExpectChar skips spaces from the start and then wants the given character there: in "  \t,x" the
// comma is found at 3. On failure the position is set to 0, also for a start at or past the end,
// so it means something only with a true result.
TEST(ExpectChar, FindsCharacterAfterSpaces) {
  const struct {
    std::string_view text;
    std::size_t start;
    bool found;
    std::size_t pos;
  } cases[] = {
      {",", 0, true, 0},    {"  \t,x", 0, true, 3}, {"a,", 0, false, 0}, {"a ,", 1, true, 2},
      {"   ", 0, false, 0}, {"", 0, false, 0},      {",", 1, false, 0},  {",", 7, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "[" << c.text << "] from " << c.start);
    std::size_t pos = 99;
    EXPECT_EQ(ExpectChar(c.text, pos, ',', c.start), c.found);
    EXPECT_EQ(pos, c.pos);
  }
}

// A backslash hides the byte after it, whatever it is, so a quote closes the string only after an
// even number of backslashes. In "a\\" the second backslash is used up by the first and the quote
// at 4 closes; in "abc\" the quote itself is used up and no close is left.
TEST(FindClosingQuote, BackslashTakesTheNextCharacter) {
  const struct {
    const char* name;
    std::string_view text;
    bool found;
    std::size_t close;
    // True if a backslash stood anywhere before the close, which tells whether the text between
    // the quotes has escapes to resolve.
    bool escape;
  } cases[] = {
      {"plain", R"("abc")", true, 4, false},
      {"empty", R"("")", true, 1, false},
      {"single quotes", R"('a"b')", true, 4, false},
      {"other quote inside", R"("a'b")", true, 4, false},
      {"escaped quote", R"("a\"b")", true, 5, true},
      {"escaped backslash before the close", R"("a\\")", true, 4, true},
      {"three backslashes", R"("\\\"")", true, 5, true},
      {"backslash before the last byte escapes it", R"("abc\")", false, 0, true},
      {"backslash as the last byte", R"("abc\)", false, 0, true},
      {"unclosed", R"("abc)", false, 0, false},
      {"escape far before the close", R"("\n........")", true, 11, true},
      {"escaped multi-byte character", "\"\\é\"", true, 4, true},
      {"stops at the first close", R"("a"b")", true, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t close = 99;
    bool escape = false;
    EXPECT_EQ(FindClosingQuote(c.text, 0, close, escape), c.found);
    EXPECT_EQ(close, c.close);
    if (c.found) {
      EXPECT_EQ(escape, c.escape);
    }
  }
  std::size_t close = 99;
  bool escape = true;
  // The text has 3 bytes, so position 3 is just past the end. The function must answer false and
  // set the position to 0 instead of looking for a quote there.
  EXPECT_FALSE(FindClosingQuote("abc", 3, close, escape)) << "an opening position past the end";
  EXPECT_EQ(close, 0u);
}

// A string full of escapes used to be rescanned to its closing quote after every
// backslash, which made one long line take seconds.
TEST(FindClosingQuote, LongRunOfEscapesIsLinear) {
  // The text has 1 + 2 * 400000 + 1 = 800002 bytes, so the close is at 800001. The test sets no
  // time limit: a scan that started over at each backslash would show as a much longer run.
  std::string text = "\"";
  for (int i = 0; i < 400000; ++i) text += "\\n";
  text += "\"";
  std::size_t close = 0;
  bool escape = false;
  ASSERT_TRUE(FindClosingQuote(text, 0, close, escape));
  EXPECT_EQ(close, text.size() - 1);
  EXPECT_TRUE(escape);
}

// The search starts at 1, just inside the opening bracket, so the wanted close is the one met at
// depth 0. Brackets inside strings are skipped, each inner closer has to fit its opener, and more
// than 32 levels open at once end the search without a result.
TEST(FindClosingChar, MatchesBracketsOutsideStrings) {
  const struct {
    const char* name;
    // An owning string and not a view, because the rows with Nested build temporaries that end
    // with the initializer.
    std::string text;
    char closeChar;
    bool found;
    // For 32 levels the text is one brace, 64 brackets and the close at 65. Two such runs one
    // after the other put it at 1 + 64 + 64 = 129, allowed because the depth falls back to 0
    // between them.
    std::size_t close;
  } cases[] = {
      {"simple", "{a}", '}', true, 2},
      {"empty", "{}", '}', true, 1},
      {"nested mixed", "{a:[1,(2),{b:3}]}", '}', true, 16},
      {"brace in a string", R"({"}"})", '}', true, 4},
      {"brackets in single quotes", R"({'[{(':1})", '}', true, 8},
      {"escaped quote in a string", R"({"a\"}"})", '}', true, 7},
      {"close inside an inner pair is not the close", "[[]]", ']', true, 3},
      {"first close at depth 0 wins", "{a}b}", '}', true, 2},
      {"unclosed", "{abc", '}', false, 0},
      {"unclosed string", R"({"abc})", '}', false, 0},
      {"wrong closer", "{(]}", '}', false, 0},
      {"other closer at depth 0", "{a]}", '}', false, 0},
      {"closer at depth 0 before the wanted one", "[a)]", ']', false, 0},
      {"32 levels inside", "{" + Nested(32) + "}", '}', true, 65},
      {"33 levels inside", "{" + Nested(33) + "}", '}', false, 0},
      {"32 levels in strings do not count", "{\"" + Nested(40) + "\"}", '}', true, 83},
      {"deep in turn, never more than 32 at once", "{" + Nested(32) + Nested(32) + "}", '}', true, 129},
      // Any character may close; ordinary ones too.
      {"comma outside brackets", "{a(b,c),d}", ',', true, 7},
      {"quote as the closing character", "{ab\"", '"', true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string_view inner = "unchanged";
    std::size_t close = 99;
    EXPECT_EQ(FindClosingChar(c.text, c.closeChar, inner, 1, close), c.found);
    EXPECT_EQ(close, c.close);
    if (c.found)
      EXPECT_EQ(inner, std::string_view(c.text).substr(1, c.close - 1));
    else
      EXPECT_TRUE(inner.empty());
  }
}

TEST(FindClosingChar, RecordsOpenersWithTheirCloses) {
  const std::string_view text = R"({"a":{"b":[1,{"c":"{["}],"d":(2)},"e":[]})";
  std::string_view inner;
  std::size_t close = 0;
  // Each entry holds the offsets of an opener and its close. The list follows the order of the
  // openers although the inner brackets close first, so an entry's place is settled before its
  // close is known.
  std::vector<TBracketMatch> openers;
  ASSERT_TRUE(FindClosingChar(text, '}', inner, 1, close, &openers));
  EXPECT_EQ(close, text.size() - 1);
  // Every "{" and "[" outside strings, in opening order, with its close; "(" is not kept.
  std::vector<std::pair<char, char>> seen;
  for (const TBracketMatch& m : openers) seen.emplace_back(text[m.open], text[m.close]);
  const std::vector<std::pair<char, char>> expected = {{'{', '}'}, {'[', ']'}, {'{', '}'}, {'[', ']'}};
  EXPECT_EQ(seen, expected);
  // The brace at 5, after "a":, is the first entry, as the search starts at 1 and does not see the
  // outer one.
  EXPECT_EQ(openers[0].open, 5u);
  EXPECT_EQ(openers[0].close, text.find("},\"e\""));
  EXPECT_EQ(openers[2].close, text.find("}]"));
}

struct TNameCase {
  const char* name;
  std::string_view text;
  std::size_t start;
  bool ok;
  std::string_view expected;
  // The offset of the separator, not of the end of the name, so spaces between the two are
  // covered: in " \t name \n : 1" the name ends at 6 and the separator is at 10. It is 0 on
  // failure.
  std::size_t sepPos;
};

// ParseName takes a bare name or a quoted one and requires the separator after it. A bare name
// begins with an ASCII letter, $ or _ and goes on with digits and dots as well; other names need
// quotes. Positions count bytes of the source, so "größe" with its two-byte letters puts the
// separator at 9.
TEST(ParseName, BareAndQuotedNames) {
  const TNameCase cases[] = {
      {"bare", "abc:1", 0, true, "abc", 3},
      {"bare with $ _ . and digits", "$a_b.c9:1", 0, true, "$a_b.c9", 7},
      {"starts with underscore", "_:1", 0, true, "_", 1},
      {"starts with dollar", "$:1", 0, true, "$", 1},
      {"spaces around", " \t name \n : 1", 0, true, "name", 10},
      {"from a later start", "x,  b:", 2, true, "b", 5},
      {"starts with a digit", "9a:1", 0, false, "", 0},
      {"starts with a dot", ".a:1", 0, false, "", 0},
      {"non-ASCII letter", "é:1", 0, false, "", 0},
      {"bare name stops at a hyphen", "a-b:1", 0, false, "", 0},
      {"space inside a bare name", "a b:1", 0, false, "", 0},
      {"no separator", "abc", 0, false, "", 0},
      {"other separator", "abc=1", 0, false, "", 0},
      {"only spaces", "   ", 0, false, "", 0},
      {"empty", "", 0, false, "", 0},
      {"double quoted", R"("a b":1)", 0, true, "a b", 5},
      {"single quoted", R"('a"b':1)", 0, true, "a\"b", 5},
      {"quoted empty", R"("":1)", 0, true, "", 2},
      {"quoted with escapes", R"("a\"b\u00e9\n":1)", 0, true, "a\"bé\n", 14},
      {"quoted non-ASCII", "\"größe\":1", 0, true, "größe", 9},
      {"quoted, bracket inside", R"("{[":1)", 0, true, "{[", 4},
      {"unclosed quote", R"("abc:1)", 0, false, "", 0},
      {"quote escaped at the end", R"("abc\":1)", 0, false, "", 0},
      {"text between name and separator", R"("a"x:1)", 0, false, "", 0},
  };
  for (const TNameCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The name comes back as a view. A name with escapes stands nowhere in the text in its
    // resolved form, so the buffer has to live as long as the view is used. The prefix shows that
    // text already in it survives.
    std::string scratch = "kept|";
    std::string_view name = "unchanged";
    std::size_t sepPos = 99;
    EXPECT_EQ(ParseName(c.text, name, sepPos, c.start, ':', scratch), c.ok);
    EXPECT_EQ(name, c.expected);
    EXPECT_EQ(sepPos, c.sepPos);
    EXPECT_EQ(scratch.substr(0, 5), "kept|") << "the scratch buffer is only appended to";
  }
}

struct TValueCase {
  const char* name;
  std::string_view text;
  bool ok;
  TJSValueType kind;
  std::string_view value;
  // The offset of the last character of the value, not one past it: "123," gives 2, and for a
  // string it is the closing quote. Reading on therefore starts at endPos + 1.
  std::size_t endPos;
};

constexpr TJSValueTypes kMemberTypes =
    JSTypes(TJSValueType::jvtString, TJSValueType::jvtNumber, TJSValueType::jvtBoolean, TJSValueType::jvtNull,
            TJSValueType::jvtObject, TJSValueType::jvtArray);

TEST(ParseValue, EveryKindOfValue) {
  using K = TJSValueType;
  // A number is the longest start of the text that reads as one, and what follows is left unread:
  // 1.5e gives 1.5 with the end at 2, as the e has no digit after it. A lone minus counts as a
  // number too.
  const TValueCase cases[] = {
      // Strings: text between the quotes, escapes resolved; endPos at the closing quote.
      {"double-quoted string", R"("abc",)", true, K::jvtString, "abc", 4},
      {"single-quoted string", R"('a"b')", true, K::jvtString, "a\"b", 4},
      {"empty string", R"("")", true, K::jvtString, "", 1},
      {"string with escapes", R"("a\tb\u00e9")", true, K::jvtString, "a\tbé", 11},
      {"string holding the word true", R"("true")", true, K::jvtString, "true", 5},
      {"string with brackets", R"("}]{[")", true, K::jvtString, "}]{[", 5},
      {"unclosed string", R"("abc)", false, K::jvtNone, "", 0},
      // Numbers: the characters as written.
      {"integer", "123,", true, K::jvtNumber, "123", 2},
      {"negative", "-45 ", true, K::jvtNumber, "-45", 2},
      {"zero", "0", true, K::jvtNumber, "0", 0},
      {"leading zeros kept", "007", true, K::jvtNumber, "007", 2},
      {"fraction", "2.5,", true, K::jvtNumber, "2.5", 2},
      {"exponent", "1e10", true, K::jvtNumber, "1e10", 3},
      {"full form", "-12.50E+003,", true, K::jvtNumber, "-12.50E+003", 10},
      {"negative exponent", "1e-9", true, K::jvtNumber, "1e-9", 3},
      {"dot without digit ends the number", "1.,", true, K::jvtNumber, "1", 0},
      {"dot at the end", "1.", true, K::jvtNumber, "1", 0},
      {"exponent without digit", "1e,", true, K::jvtNumber, "1", 0},
      {"exponent sign without digit", "1E+x", true, K::jvtNumber, "1", 0},
      {"fraction then bare exponent", "1.5e", true, K::jvtNumber, "1.5", 2},
      {"second dot", "1.2.3", true, K::jvtNumber, "1.2", 2},
      {"bare minus", "-", true, K::jvtNumber, "-", 0},
      {"minus before a dot", "-.5", true, K::jvtNumber, "-", 0},
      {"minus before a letter", "-x", true, K::jvtNumber, "-", 0},
      {"number then letters", "12ab", true, K::jvtNumber, "12", 1},
      {"plus sign", "+1", false, K::jvtNone, "", 0},
      {"leading dot", ".5", false, K::jvtNone, "", 0},
      {"NaN", "NaN,", true, K::jvtNumber, "NaN", 2},
      {"Infinity", "Infinity", true, K::jvtNumber, "Infinity", 7},
      {"-Infinity", "-Infinity}", true, K::jvtNumber, "-Infinity", 8},
      {"nan in other case", "nan", false, K::jvtNone, "", 0},
      {"INFINITY in other case", "INFINITY", false, K::jvtNone, "", 0},
      {"-infinity in other case is a bare minus", "-infinity", true, K::jvtNumber, "-", 0},
      {"cut Infinity", "Infinit", false, K::jvtNone, "", 0},
      // Booleans in any case, given in lower case; nothing is required after the word.
      {"true", "true", true, K::jvtBoolean, "true", 3},
      {"TRUE", "TRUE,", true, K::jvtBoolean, "true", 3},
      {"False", "False", true, K::jvtBoolean, "false", 4},
      {"word run on", "truex", true, K::jvtBoolean, "true", 3},
      {"cut word", "tru", false, K::jvtNone, "", 0},
      // null in any case: an empty value.
      {"null", "null,", true, K::jvtNull, "", 3},
      {"NULL", "NULL", true, K::jvtNull, "", 3},
      {"nul", "nul", false, K::jvtNone, "", 0},
      // Objects and arrays: the text between the brackets.
      {"object", R"({"a":1})", true, K::jvtObject, R"("a":1)", 6},
      {"empty object", "{}", true, K::jvtObject, "", 1},
      {"array", R"([1,"]",{}])", true, K::jvtArray, R"(1,"]",{})", 9},
      {"unclosed object", R"({"a":1)", false, K::jvtNone, "", 0},
      {"unbalanced array", "[1,2}", false, K::jvtNone, "", 0},
      // Other words are not values.
      {"undefined", "undefined", false, K::jvtNone, "", 0},
      {"bare word", "abc", false, K::jvtNone, "", 0},
      {"empty", "", false, K::jvtNone, "", 0},
      {"only spaces", "  \t", false, K::jvtNone, "", 0},
  };
  for (const TValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string scratch;
    std::string_view value = "unchanged";
    // A kind outside the accepted set, so that a failed parse is seen to set jvtNone itself.
    TJSValueType kind = TJSValueType::jvtFunction;
    std::size_t endPos = 99;
    EXPECT_EQ(ParseValue(c.text, value, kind, 0, kMemberTypes, endPos, scratch), c.ok);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(endPos, c.endPos);
  }
}

// Digit runs are skipped eight bytes at a time: every byte value just outside the digits,
// at every place in and after a word, and runs that end with the text.
TEST(ScanNumber, EndsWhereTheBytewiseReadingEnds) {
  // The reference reading, one byte at a time: it returns the offset just past the number that
  // starts at p, unlike the endPos of ParseValue, which is the last character.
  auto bytewise = [](std::string_view s, std::size_t p) {
    auto digits = [&](std::size_t i) {
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      return i;
    };
    std::size_t i = p + (s[p] == '-' ? 1 : 0);
    const std::size_t first = i;
    i = digits(i);
    // A minus without a digit ends right after the sign, so neither a fraction nor an exponent can
    // follow it: "-.5" ends at 1.
    if (i == first) return i;
    // The dot belongs to the number only with a digit behind it: 1.5 ends at 3, but 1. ends at 1.
    // That digit is checked already, so the run goes on at i + 2.
    if (i + 1 < s.size() && s[i] == '.' && s[i + 1] >= '0' && s[i + 1] <= '9') i = digits(i + 2);
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      // The look ahead uses j, and i moves only once a digit is found after the e and its sign. In
      // 1E+x it stays at 1.
      std::size_t j = i + 1;
      if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
      if (j < s.size() && s[j] >= '0' && s[j] <= '9') i = digits(j + 1);
    }
    return i;
  };
  // The length is given because the list holds a NUL byte, at which the constructor for a plain
  // literal would stop. The slash and the colon are the neighbours of 0 and 9 in ASCII.
  const std::string stops("/:, }]eE.+-\0\xff\xc0\xba\x10\xf9\xfa", 18);
  for (const std::string_view shape : {"-"sv, ""sv, "1."sv, "0.5e"sv, "2E+"sv, "12.34e-"sv}) {
    // Up to 19 digits fill two words of eight bytes and part of a third, so the runs end at every
    // place in a word.
    for (std::size_t run = 0; run <= 19; ++run) {
      const std::string number = std::string(shape) + std::string(run, '7');
      EXPECT_EQ(ScanNumber(number, 0), bytewise(number, 0)) << number;
      for (const char stop : stops) {
        for (std::size_t after = 0; after <= 9; after += 3) {
          const std::string text = number + stop + std::string(after, '5');
          EXPECT_EQ(ScanNumber(text, 0), bytewise(text, 0)) << text << " stop " << int(stop);
        }
      }
    }
  }
  std::mt19937 random(7);
  const std::string alphabet = "0123456789-.eE+/:" + std::string(1, '\xfa');
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 24 + 1, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    const std::size_t p = random() % text.size();
    // Only a minus or a digit can begin a number, so other starts are passed over and not every
    // round reaches the comparison.
    if (!(text[p] == '-' || (text[p] >= '0' && text[p] <= '9'))) continue;
    EXPECT_EQ(ScanNumber(text, p), bytewise(text, p)) << text << " from " << p;
  }
}

// The accept set decides which readings count: null is refused when only strings and numbers are
// wanted. With functions accepted, a word without a call is still tried as the other kinds, so
// true gives a boolean. A call is kept whole, name and brackets included, and the quoted bracket
// in f.g(1, [2], ')') does not close it, which puts the end at 15.
TEST(ParseValue, AcceptedKindsDecide) {
  using K = TJSValueType;
  const struct {
    const char* name;
    std::string_view text;
    TJSValueTypes accept;
    bool ok;
    TJSValueType kind;
    std::string_view value;
    std::size_t endPos;
  } cases[] = {
      {"object only, given an array", "[1]", JSTypes(K::jvtObject), false, K::jvtNone, "", 0},
      {"object only, given a string", R"("a")", JSTypes(K::jvtObject), false, K::jvtNone, "", 0},
      {"object only, leading spaces", "  {a:1}", JSTypes(K::jvtObject), true, K::jvtObject, "a:1", 6},
      {"no null accepted", "null", JSTypes(K::jvtString, K::jvtNumber), false, K::jvtNone, "", 0},
      {"no number accepted", "12", JSTypes(K::jvtString, K::jvtBoolean), false, K::jvtNone, "", 0},
      {"function call", "f.g(1, [2], ')')", JSTypes(K::jvtFunction), true, K::jvtFunction, "f.g(1, [2], ')')", 15},
      {"function without call falls through to booleans", "true", JSTypes(K::jvtFunction, K::jvtBoolean), true,
       K::jvtBoolean, "true", 3},
      {"function unclosed", "f(1", JSTypes(K::jvtFunction), false, K::jvtNone, "", 0},
      {"function not accepted", "f(1)", JSTypes(K::jvtString, K::jvtNumber), false, K::jvtNone, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string scratch;
    std::string_view value = "unchanged";
    TJSValueType kind = TJSValueType::jvtNone;
    std::size_t endPos = 99;
    EXPECT_EQ(ParseValue(c.text, value, kind, 0, c.accept, endPos, scratch), c.ok);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(endPos, c.endPos);
  }
}

struct TUnescapeCase {
  const char* name;
  std::string_view text;
  std::string_view expected;
};

TEST(UnescapeStr, EveryEscapeForm) {
  // The octal rule is loose: the first digit may be 8 or 9 and counts at face value. So \97 is 9 *
  // 8 + 7 = 79, the letter O, while \9777 takes three digits, 9 * 64 + 7 * 8 + 7 = 639, gives
  // nothing as that is above 255, and leaves the last 7 as text.
  const TUnescapeCase cases[] = {
      {"no escape", "plain é text", "plain é text"},
      {"line feed, return, tab", R"(a\nb\rc\td)", "a\nb\rc\td"},
      {"backspace and form feed", R"(\b\f)", "\b\f"},
      {"quote, backslash, slash, apostrophe", R"(\"\\\/\')", "\"\\/'"},
      {"unknown escape gives the letter", R"(\a\q\z\U)", "aqzU"},
      {"escaped space", R"(\ x)", " x"},
      {"escaped NUL byte", "a\\\0b"sv, "a\0b"sv},
      {"escaped multi-byte character", "\\é\\😀", "é😀"},
      // \x: up to two hexadecimal digits; code 0 or no digit gives nothing.
      {"hex two digits", R"(\x41\x7a)", "Az"},
      {"hex one digit", R"(\x9g)", "\tg"},
      {"hex stops after two digits", R"(\x414)", "A4"},
      {"hex upper case", R"(\xE9)", "é"},
      {"hex Latin-1 top", R"(\xff)", "ÿ"},
      {"hex zero", R"(a\x00b\x0c)", "ab\f"},
      {"hex without digits", R"(a\xg)", "ag"},
      {"hex at the end", R"(a\x)", "a"},
      // \u: up to four hexadecimal digits, any code unit from 1.
      {"u ASCII", R"(\u0041)", "A"},
      {"u Latin-1", R"(\u00e9)", "é"},
      {"u above Latin-1", R"(\u20AC\u4e2d)", "€中"},
      {"u FFFF", R"(\uffff)", "\xEF\xBF\xBF"},
      {"u short", R"(\u41z)", "Az"},
      {"u stops after four digits", R"(\u00411)", "A1"},
      {"u zero", R"(a\u0000b)", "ab"},
      {"u without digits", R"(a\uxyz)", "axyz"},
      {"u at the end", R"(a\u)", "a"},
      {"surrogate pair", R"(\ud83d\ude00)", "😀"},
      {"surrogate pair in upper case", R"(\uD834\uDD1E)", "𝄞"},
      {"lone high at the end", R"(a\ud83d)", "a\xEF\xBF\xBD"},
      {"lone high before text", R"(\ud83dx)", "\xEF\xBF\xBDx"},
      {"lone low", R"(\ude00x)", "\xEF\xBF\xBDx"},
      {"low before high", R"(\ude00\ud83d)", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"two highs then a low", R"(\ud83d\ud83d\ude00)", "\xEF\xBF\xBD😀"},
      {"high, escaped letter, low", R"(\ud83d\n\ude00)", "\xEF\xBF\xBD\n\xEF\xBF\xBD"},
      {"high then literal supplementary character", "\\ud83d😀", "\xEF\xBF\xBD😀"},
      {"literal supplementary character then low", "😀\\ude00", "😀\xEF\xBF\xBD"},
      {"high then a short low", R"(\ud83d\udc0)", "\xEF\xBF\xBD\xE0\xB7\x80"},
      // Escapes that give nothing leave the halves adjacent: they still form one character.
      {"halves around a u zero", R"(\ud83d\u0000\ude00)", "😀"},
      {"halves around a bare u", R"(\ud83d\u\ude00)", "😀"},
      {"halves around hex zero", R"(\ud83d\x00\ude00)", "😀"},
      {"halves around an empty hex", R"(\ud83d\x\ude00)", "😀"},
      {"halves around octal zero", R"(\ud83d\000\ude00)", "😀"},
      {"high then octal zero at the end", R"(\ud83d\0)", "\xEF\xBF\xBD"},
      // A digit, then up to two octal digits: base 8, code 1 to 255 only.
      {"octal one digit", R"(\7)", "\x07"},
      {"octal three digits", R"(\101\142)", "Ab"},
      {"octal stops after three digits", R"(\1011)", "A1"},
      {"octal stops at 8", R"(\18)",
       "\x01"
       "8"},
      {"octal Latin-1", R"(\351)", "é"},
      {"octal 377", R"(\377)", "ÿ"},
      {"octal above 255", R"(\400x)", "x"},
      {"octal zero", R"(a\0b\00c\000d)", "abcd"},
      {"digit 8 at face value", R"(\8)", "\b"},
      {"digit 9 then octal digits", R"(\97)", "O"},
      {"digit 9 then three digits is above 255", R"(\9777)", "7"},
      // A final backslash ends the span and gives nothing.
      {"final backslash", R"(abc\)", "abc"},
      {"only a backslash", R"(\)", ""},
      {"escaped backslash then final backslash", R"(\\\)", "\\"},
      {"empty", "", ""},
  };
  for (const TUnescapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UnescapeStr(c.text), c.expected);
    std::string out = "kept|";
    AppendUnescaped(out, c.text);
    EXPECT_EQ(out, "kept|" + std::string(c.expected));
  }
}

// An escape sees only the span, not the bytes after it. Cut to 3 bytes, \x41 has one hex digit
// left and gives the code 4, and \101 becomes octal 10, which is 8. An index past the end gives an
// empty result instead of an error, and a count past it stops at the end.
TEST(UnescapeStr, SpanLimits) {
  const struct {
    const char* name;
    std::string_view text;
    std::size_t index;
    std::size_t count;
    std::string_view expected;
  } cases[] = {
      {"middle span", "abcdef", 2, 3, "cde"},
      {"count past the end", "abcdef", 4, 100, "ef"},
      {"index at the end", "abc", 3, 5, ""},
      {"index past the end", "abc", 9, 5, ""},
      {"count zero", R"(\n)", 0, 0, ""},
      {"span ends on a backslash", R"(ab\ncd)", 0, 3, "ab"},
      {"span cuts a hex escape", R"(\x41)", 0, 3, "\x04"},
      {"span cuts a u escape", R"(\u00e9)", 0, 5, "\x0e"},
      {"span cuts an octal escape", R"(\101)", 0, 3, "\x08"},
      {"span cuts a surrogate pair", R"(\ud83d\ude00)", 0, 8, "\xEF\xBF\xBD"},
      {"span starts after the backslash", R"(\nx)", 1, 2, "nx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UnescapeStr(c.text, c.index, c.count), c.expected);
  }
}

// The unescaping that copies plain runs 16 bytes at a time gives the bytes of the one that
// looks at every byte, for random texts of escapes, plain bytes and multi-byte characters,
// of every length up to 100 and at every start alignment, also appended after other text.
TEST(AppendUnescaped, WideCopyMatchesTheBytewiseOne) {
  // The first two pieces are plain text and have to stay in front, as the loop below picks them by
  // index. The NUL needs an explicit length, since a view made from the literal alone would be
  // empty.
  const std::string_view pieces[] = {"a",
                                     "plain text ",
                                     "\\",
                                     "\\\\",
                                     "\\\"",
                                     "\\n",
                                     "\\t",
                                     "\\b",
                                     "\\/",
                                     "\\u",
                                     "\\u00e9",
                                     "\\u0000",
                                     "\\ud83d",
                                     "\\ude00",
                                     "\\uD834\\uDD1E",
                                     "\\x",
                                     "\\x7f",
                                     "\\xff",
                                     "\\0",
                                     "\\1",
                                     "\\377",
                                     "\\9",
                                     "\"",
                                     "'",
                                     std::string_view("\0", 1),
                                     "\x1F",
                                     "\x7F",
                                     "\xC3\xA9",
                                     "\xE2\x82\xAC",
                                     "\xF0\x9F\x98\x80",
                                     "\x80",
                                     "\xC0",
                                     "\xE0",
                                     "\xF0",
                                     "\xF5",
                                     "0",
                                     "7",
                                     "f",
                                     "F"};
  std::mt19937 random(20261215);  // a fixed random start: the same texts on every run
  // The largest start is 63 and the longest text 100 bytes, 163 in all, which fits the 192. As the
  // array is aligned to 64, the offset in it is the alignment of the text.
  alignas(64) char buffer[64 + 128];
  for (int round = 0; round < 300; ++round) {
    for (std::size_t length = 0; length <= 100; ++length) {
      std::string text;
      const unsigned plainBias = random() % 4;  // some texts are mostly plain runs
      while (text.size() < length) {
        // With a bias of 0 the whole list is used; with 3, about three of four pieces come from
        // the two plain ones, which makes runs long enough for the wide copy.
        const std::size_t piece = random() % 4 < plainBias ? random() % 2 : random() % std::size(pieces);
        text += pieces[piece];
      }
      // Cuts the last piece to the exact length, so texts also end inside an escape or inside a
      // multi-byte character.
      text.resize(length);
      for (std::size_t align = 0; align < 64; align += 1 + round % 5) {
        std::copy(text.begin(), text.end(), buffer + align);
        const std::string_view view(buffer + align, length);
        const std::size_t index = random() % 3;
        // Seven times in eight the span runs to the end; otherwise its length is random. The index
        // of 0 to 2 may lie past a very short text, which both functions must treat alike.
        const std::size_t count = random() % 8 == 0 ? random() % (length + 1) : kNpos;
        std::string wide = "kept|";
        std::string bytewise = "kept|";
        AppendUnescaped(wide, view, index, count);
        AppendUnescapedBytewise(bytewise, view, index, count);
        ASSERT_EQ(wide, bytewise) << "round " << round << " length " << length << " alignment " << align;
      }
    }
  }
}

// Every escape JSON does not define is counted as read leniently, and only those: the
// text is the one the lenient rules give. A \u without a hex digit gives nothing but is
// no escape of code 0; \x00 and \0 are both.
TEST(AppendUnescaped, CountsTheEscapesJsonDoesNotDefine) {
  const struct {
    const char* name;
    std::string_view text;
    std::string_view expected;
    // The expected counts, in this order: escapes JSON does not define, escapes of code 0 and
    // halves of surrogate pairs left alone. One escape can raise two of them, as \x00 is both
    // undefined and of code 0.
    std::int64_t undefined, nulls, surrogates;
  } cases[] = {
      {"every JSON escape", R"(\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00)", "\"\\/\b\f\n\r\té😀", 0, 0, 0},
      {"u zero is JSON", R"(a\u0000b)", "ab", 0, 1, 0},
      {"lone surrogate is JSON text", R"(\ud800)", "\xEF\xBF\xBD", 0, 0, 1},
      {"hex", R"(A\x41B)", "AAB", 1, 0, 0},
      {"short u", R"(A\u12B)", "A\xC4\xAB", 1, 0, 0},
      {"u without a hex digit", R"(\uZZZZ)", "ZZZZ", 1, 0, 0},
      {"u at the end", R"(a\u)", "a", 1, 0, 0},
      {"a letter", R"(C:\data)", "C:data", 1, 0, 0},
      {"an apostrophe", R"(it\'s)", "it's", 1, 0, 0},
      {"a multi-byte character", "\\é", "é", 1, 0, 0},
      {"octal", R"(\101)", "A", 1, 0, 0},
      {"hex zero and octal zero", R"(\x00\0)", "", 2, 2, 0},
      {"the four of a record", R"(A\x41B A\u12B C:\data \uZZZZ)", "AAB A\xC4\xAB C:data ZZZZ", 4, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool wide : {true, false}) {
      std::string out;
      TUnescapeCounts counts;
      if (wide) {
        AppendUnescaped(out, c.text, 0, kNpos, &counts);
      } else {
        AppendUnescapedBytewise(out, c.text, 0, kNpos, &counts);
      }
      EXPECT_EQ(out, c.expected);
      EXPECT_EQ(counts.undefined, c.undefined);
      EXPECT_EQ(counts.nulls, c.nulls);
      EXPECT_EQ(counts.surrogates, c.surrogates);
    }
  }
}

// The escapes read through the table of one-byte escapes and the direct \u paths give the
// text and the counts of the plain reading: a backslash before every byte value, each
// followed by nothing, by plain text and by digits; \u with 0 to 4 hex digits of every
// kind of code (below 0x80, 0x800, 0x10000, surrogates of both halves, zero), high halves
// with a low one after them, after a code-0 escape, after another high one or alone.
TEST(AppendUnescaped, EveryEscapeMatchesTheBytewiseReading) {
  std::vector<std::string> texts;
  for (int c = 0; c < 256; ++c) {
    const std::string escape = std::string("\\") + static_cast<char>(c);
    for (const char* after : {"", "z", "12", "777", "ffff", "\\u00e9"}) texts.push_back(escape + after);
    texts.push_back("a" + escape + "b" + escape);
  }
  // The last three have two, one and no hex digit. Among the others are the borders where the
  // UTF-8 length changes (0x80, 0x800) and where the surrogates begin, change halves and end
  // (0xd800, 0xdc00, 0xe000).
  const char* codes[] = {"0000", "0041", "007f", "0080", "07ff", "0800", "d7ff", "d800", "dbff", "dc00",
                         "dfff", "e000", "fffd", "ffff", "D83D", "DE00", "00E9", "12",   "1",    "g123"};
  for (const char* a : codes) {
    texts.push_back(std::string("\\u") + a);
    texts.push_back(std::string("x\\u") + a + "y");
    for (const char* b : codes) {
      for (const char* between : {"", "\\u0000", "\\x", "q"})
        texts.push_back(std::string("\\u") + a + between + "\\u" + b);
    }
  }
  for (const std::string& text : texts) {
    // Appended after other text, and with the span ending inside the escape.
    for (std::size_t cut = 0; cut <= 2 && cut < text.size(); ++cut) {
      // The span is shortened by its count and the text stays whole, so a reading that looked past
      // the span would meet the missing digits and give another result.
      const std::size_t count = text.size() - cut;
      std::string fast = "kept|";
      std::string plain = "kept|";
      TUnescapeCounts fastCounts;
      TUnescapeCounts plainCounts;
      AppendUnescaped(fast, text, 0, count, &fastCounts);
      AppendUnescapedBytewise(plain, text, 0, count, &plainCounts);
      ASSERT_EQ(fast, plain) << "text " << text << " cut " << cut;
      ASSERT_EQ(fastCounts.undefined, plainCounts.undefined) << "text " << text;
      ASSERT_EQ(fastCounts.nulls, plainCounts.nulls) << "text " << text;
      ASSERT_EQ(fastCounts.surrogates, plainCounts.surrogates) << "text " << text;
    }
  }
}

// The end of one JSON value inside a longer text, the blanks inside it told, and the
// nesting cap counting the value's own brackets.
TEST(JsonValueEnd, FindsTheEndOfOneValue) {
  // The position has to be that of the value itself: the last row starts on a blank and finds
  // nothing. The value is read strictly, so a comma before the closing bracket or a string in
  // single quotes fails.
  const struct {
    std::string_view text;
    std::size_t pos;
    // The value's own brackets count: [[1]] passes with 2 and fails with 1.
    int maxDepth;
    // One past the last character of the value, unlike the endPos of ParseValue: in "x [ 1 , [ ] ]
    // , " read from 2, the closing bracket is at 12 and the end is 13.
    std::size_t end;  // npos: none
    bool blanks;
  } cases[] = {
      {R"([1,2],"b":3})", 0, kMaxBracketDepth, 5, false},
      {R"(x [ 1 , [ ] ] , )", 2, kMaxBracketDepth, 13, true},
      {R"({"a":[1]}])", 0, kMaxBracketDepth, 9, false},
      {R"("s" ,)", 0, kMaxBracketDepth, 3, false},
      {R"(-1.5e3,)", 0, kMaxBracketDepth, 6, false},
      {R"(true])", 0, kMaxBracketDepth, 4, false},
      {R"([[1]])", 0, 2, 5, false},
      {R"([[1]])", 0, 1, kNpos, false},
      {R"([1,])", 0, kMaxBracketDepth, kNpos, false},
      {R"(['a'])", 0, kMaxBracketDepth, kNpos, false},
      {R"([1)", 0, kMaxBracketDepth, kNpos, false},
      {R"( [1])", 0, kMaxBracketDepth, kNpos, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    bool blanks = false;
    EXPECT_EQ(JsonValueEnd(c.text, c.pos, blanks, c.maxDepth), c.end);
    if (c.end != kNpos) {
      EXPECT_EQ(blanks, c.blanks);
    }
  }
}

// JSON text as RFC 8259 defines it, and nothing of the lenient forms the scanner reads;
// blanks are told apart from those inside strings.
TEST(IsJsonText, AcceptsOnlyJsonValues) {
  const struct {
    std::string_view text;
    bool json;
    bool blanks;
  } cases[] = {
      {"[]", true, false},
      {"[1,2,3]", true, false},
      {"[ 1 , 2 ]", true, true},
      {"[\n  \"a b\",\n  {\"k\": [true, false, null]}\n]", true, true},
      {"[\"a b\",\"\\u00e9\\n\\\"\"]", true, false},
      {"[-0,0.5,1e10,-2E-3,1.5e+7,0]", true, false},
      {"[{},{\"a\":{}},[[]]]", true, false},
      {"[\"\xC3\xA9\"]", true, false},
      {" 12 ", true, true},
      {"\"text\"", true, false},
      {"[1 2 3]", false, true},
      {"[1,]", false, false},
      {"[,1]", false, false},
      {"[1,,2]", false, false},
      {"['a']", false, false},
      {"[NaN]", false, false},
      {"[Infinity]", false, false},
      {"[True]", false, false},
      {"[nul]", false, false},
      {"[01]", false, false},
      {"[1.]", false, false},
      {"[.5]", false, false},
      {"[+1]", false, false},
      {"[-]", false, false},
      {"[1e]", false, false},
      {"[\"\\x41\"]", false, false},
      {"[\"\\u12\"]", false, false},
      {"[\"a\tb\"]", false, false},
      {"[\"open]", false, false},
      {"[{a:1}]", false, false},
      {"[{\"a\"}]", false, false},
      {"[{\"a\":1,}]", false, false},
      {"[1]]", false, false},
      {"[1", false, false},
      {"[(1)]", false, false},
      {"", false, false},
      {"[1] [2]", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    // Starts as the opposite of what is expected, so a function that left it unwritten fails the
    // comparison.
    bool blanks = !c.blanks;
    EXPECT_EQ(IsJsonText(c.text, blanks), c.json);
    if (c.json) EXPECT_EQ(blanks, c.blanks);
  }
  // Nesting up to the cap, not beyond.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  bool blanks = false;
  // The outermost bracket counts as level 1, so a text of exactly kMaxBracketDepth open brackets
  // passes and one more fails.
  EXPECT_TRUE(IsJsonText(nested(kMaxBracketDepth), blanks));
  EXPECT_FALSE(IsJsonText(nested(kMaxBracketDepth + 1), blanks));
}

// The blanks between tokens go, those inside strings (either quote, escaped quotes
// included) stay; a text without such blanks appends nothing.
TEST(AppendCompactJson, RemovesTheBlanksBetweenTokensOnly) {
  // A quote that never closes makes the rest of the text a string, so in [ "open ] only the blank
  // before the quote goes.
  const struct {
    std::string_view text;
    std::string_view compact;  // empty: nothing to remove
  } cases[] = {
      {"[\n    \"a\",\n    \"b c\"\n]", "[\"a\",\"b c\"]"},
      {"[ { \"k\" : [ 1 , 2 ] } ]", "[{\"k\":[1,2]}]"},
      {"[\"x \\\" y\" ,\t\r\n\"\\\\\" ]", "[\"x \\\" y\",\"\\\\\"]"},
      {"  12  ", "12"},
      {"[ 'a b' ]", "['a b']"},
      {"[ \"open ]", "[\"open ]"},
      {"[1,2]", ""},
      {"\"a b\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    std::string out = "kept|";
    // False means that there was nothing to remove and nothing was appended, so a caller has to
    // use the text it passed in.
    EXPECT_EQ(AppendCompactJson(out, c.text), !c.compact.empty());
    EXPECT_EQ(out, "kept|" + std::string(c.compact));
  }
}

}  // namespace
}  // namespace dunmarrow
