/*
 * Pins how a line of text becomes columns: which character is taken as the delimiter, how quotes
 * and spaces are treated, and where the column texts are kept. A table of lines runs through one
 * parameterized test that sets the parser's options, parses, then compares the returned count, the
 * columns and the delimiter left behind. The remaining tests mostly reuse one parser over several
 * calls, because the detected delimiter and the text buffer outlive a call to ParseLine. Options
 * that steer the split are set before parsing, and columns are read back before the next line
 * replaces them.
 */
#include "textio/CSVParser.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace dunmarrow {
namespace {

using namespace std::string_literals;

// Reads up to ColumnCount(), the number of recorded columns, which can be lower than what
// ParseLine returned: with a limit of 500, a line of 600 columns gives 500 strings here.
std::vector<std::string> Columns(const TCSVParser& parser) {
  std::vector<std::string> out;
  for (int i = 0; i < parser.ColumnCount(); ++i) out.push_back(parser.GetColumnValue(i));
  return out;
}

// The last four members have defaults, so a row lists values only up to the last one that differs,
// in this order. A row that turns trimming off must therefore spell out both delimiters first,
// even where they are '\0'.
struct TLineCase {
  const char* name;
  std::string line;
  std::vector<std::string> columns;
  char delimiterAfter = '\0';  // Delimiter() after parsing with updateDelimiter set
  char delimiterBefore = '\0';
  bool trim = true;
  char quote = '"';
};

// Listed test names show the case's name, not its bytes.
void PrintTo(const TLineCase& c, std::ostream* os) { *os << c.name; }

class TCSVParserLineTest : public ::testing::TestWithParam<TLineCase> {};

TEST_P(TCSVParserLineTest, SplitsLine) {
  const TLineCase& c = GetParam();
  TCSVParser parser(500);
  // With '\0' the parser has no delimiter yet and picks one from the line. With another character
  // that one is used and other candidates are plain text, as in the row that splits "a,b;c" at ';'
  // into "a,b" and "c".
  parser.SetDelimiter(c.delimiterBefore);
  parser.SetTrimColumns(c.trim);
  parser.SetQuoteChar(c.quote);
  const int result = parser.ParseLine(c.line, true);
  // Count and recorded columns agree because the rows stay far below the limit of 500. An empty
  // line gives 0, while three spaces give 1 empty column.
  EXPECT_EQ(result, static_cast<int>(c.columns.size()));
  EXPECT_EQ(Columns(parser), c.columns);
  EXPECT_EQ(parser.Delimiter(), c.delimiterAfter);
}

// A broken quoted field makes the whole line one column with its quotes kept: in `a,"b"x` the
// comma was already detected when the stray x turns up, so the result is one column but ',' stays
// as the delimiter. A quote opens a field only at its start, after dropped spaces when trimming is
// on, so `ab"c` is plain text.
const TLineCase kLineCases[] = {
    {"EmptyLine", "", {}},
    {"TrailingDelimiterGivesEmptyLastColumn", "a,b,", {"a", "b", ""}, ','},
    {"OnlySpaces", "   ", {""}},
    {"FirstCandidateInTheLineWins", "a;b,c", {"a", "b,c"}, ';'},
    {"BarDelimiter", "x|y|z", {"x", "y", "z"}, '|'},
    {"QuotedFieldTrimmedAndDoubledQuoteReduced", "a, \"b\"\"c\" ,d", {"a", "b\"c", "d"}, ','},
    {"DelimiterInsideQuotesIsText", "\"x, y\"", {"x, y"}},
    {"UnclosedQuoteIsMalformed", "\"abc", {"\"abc"}},
    {"TextAfterClosingQuoteIsMalformed", "\"ab\"c,d", {"\"ab\"c,d"}},
    {"MalformedAfterDetectionKeepsDelimiter", "a,\"b\"x", {"a,\"b\"x"}, ','},
    {"DelimiterDetectedAfterClosingQuote", "\"ab\";c", {"ab", "c"}, ';'},
    {"QuoteInsideUnquotedFieldIsText", "ab\"c", {"ab\"c"}},
    {"SpacesAroundUnquotedFieldsDropped", "  a  ;  b c  ", {"a", "b c"}, ';'},
    {"TabIsNotASpace", "\ta\t,b", {"\ta\t", "b"}, ','},
    {"EmptyQuotedFields", "\"\",,\"\"", {"", "", ""}, ','},
    {"QuotedDoubledQuoteOnly", "\"\"\"\"", {"\""}},
    {"KnownDelimiterIsNotReplaced", "a,b;c", {"a,b", "c"}, ';', ';'},
    {"KnownDelimiterMakesOtherCandidatesText", "a;b", {"a;b"}, ',', ','},
    {"NoCandidateIsOneColumn", "just text", {"just text"}},
    {"Utf8Text",
     "\xC3\xA4;\"\xC3\xB6\"\"\xE2\x82\xAC\";\xF0\x9F\x98\x80",
     {"\xC3\xA4", "\xC3\xB6\"\xE2\x82\xAC", "\xF0\x9F\x98\x80"},
     ';'},
    {"NulEndsTheLine", "a,b\0,c"s, {"a", "b"}, ','},
    {"UntrimmedKeepsSpaces", " a , b ", {" a ", " b "}, ',', '\0', false},
    {"UntrimmedQuoteAfterSpaceIsText", "a, \"b\"", {"a", " \"b\""}, ',', '\0', false},
    {"UntrimmedSpaceAfterClosingQuoteIsMalformed", "\"a\" ,b", {"\"a\" ,b"}, '\0', '\0', false},
    {"QuotingOff", "\"a,b\",c", {"\"a", "b\"", "c"}, ',', '\0', true, '\0'},
    {"OtherQuoteCharacter", "'it''s',x", {"it's", "x"}, ',', '\0', true, '\''},
};

INSTANTIATE_TEST_SUITE_P(Lines, TCSVParserLineTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(TCSVParser, UpdateDelimiterDecidesWhetherDetectionSticks) {
  TCSVParser parser(10);
  // While ParseLine gets false, the detected '|' serves that line alone, so Delimiter() still
  // reads '\0' and the next line can split at its comma.
  EXPECT_EQ(parser.ParseLine("a|b", false), 2);
  EXPECT_EQ(parser.Delimiter(), '\0');
  EXPECT_EQ(parser.ParseLine("a,b", false), 2);  // each line detects its own
  EXPECT_EQ(Columns(parser), (std::vector<std::string>{"a", "b"}));

  // With true the '|' is kept, so the following "a,b" holds no delimiter and comes back as one
  // column.
  EXPECT_EQ(parser.ParseLine("a|b", true), 2);
  EXPECT_EQ(parser.Delimiter(), '|');
  EXPECT_EQ(parser.ParseLine("a,b", true), 1);
  EXPECT_EQ(Columns(parser), (std::vector<std::string>{"a,b"}));

  // Clear(false) drops the columns but keeps '|'. Clear(true) forgets the delimiter as well, so
  // "a,b" is detected afresh and splits in two.
  parser.Clear(false);
  EXPECT_EQ(parser.ColumnCount(), 0);
  EXPECT_EQ(parser.Delimiter(), '|');
  parser.Clear(true);
  EXPECT_EQ(parser.Delimiter(), '\0');
  EXPECT_EQ(parser.ParseLine("a,b", true), 2);
}

TEST(TCSVParser, CandidatesCanBeChanged) {
  TCSVParser parser(10);
  parser.SetDelimiters("\t");
  EXPECT_EQ(parser.ParseLine("a,b\tc", true), 2);
  EXPECT_EQ(Columns(parser), (std::vector<std::string>{"a,b", "c"}));
  EXPECT_EQ(parser.Delimiter(), '\t');
}

TEST(TCSVParser, CountsEveryColumnButRecordsOnlyMaxColumns) {
  std::string line;
  // Builds "0,1,2,...,599", where a column's text is its own index, so a shift by one would show
  // in the value at 499.
  for (int i = 0; i < 600; ++i) line += (i ? "," : "") + std::to_string(i);
  TCSVParser parser(500);
  EXPECT_EQ(parser.ParseLine(line, true), 600);
  EXPECT_EQ(parser.ColumnCount(), 500);
  EXPECT_EQ(parser.GetColumnValue(499), "499");
  EXPECT_EQ(parser.GetColumnValue(500), "");  // not recorded

  TCSVParser single(0);  // at least one column is always recorded
  // An unclosed quote returns the whole line as one column, which needs room for one even with a
  // limit of 0.
  EXPECT_EQ(single.ParseLine("\"x", true), 1);
  EXPECT_EQ(single.GetColumnValue(0), "\"x");
  EXPECT_EQ(single.ParseLine("a,b", true), 2);
  EXPECT_EQ(single.ColumnCount(), 1);
}

TEST(TCSVParser, CompactsColumnsIntoTheFrontOfTheBuffer) {
  TCSVParser parser(10);
  // The line has 13 characters, so with a closing NUL the buffer holds 14 bytes. The columns
  // `a"b`, `c` and an empty third one take 4 + 2 + 1 = 7 bytes at its front, NULs included.
  parser.ParseLine(" \"a\"\"b\" ; c ;", true);
  // Column texts, each followed by NUL; the rest is left over from the copied line.
  const std::string& buffer = parser.DataString();
  EXPECT_EQ(buffer.substr(0, 7), "a\"b\0c\0\0"s);
  EXPECT_EQ(buffer.size(), 14u);
  EXPECT_EQ(parser.ColumnText(1), "c");
}

TEST(TCSVParser, ReusesTheBufferOnceItIsLargeEnough) {
  TCSVParser parser(500);
  const std::string longLine(200, 'x');
  parser.ParseLine(longLine, true);
  // Keeping the reference and the raw data pointer across calls lets the loop notice a
  // reallocation, not just a change of size.
  const std::string& buffer = parser.DataString();
  const char* data = buffer.data();
  const std::size_t size = buffer.size();
  EXPECT_EQ(size, 201u);
  for (const char* line : {"a,b,c", "\"q\"\"q\",,", "\"unclosed", "x"}) {
    parser.ParseLine(line, true);
    EXPECT_EQ(buffer.data(), data);
    EXPECT_EQ(buffer.size(), size);  // never shrinks
  }
  // 200 characters and the NUL fill the 201 bytes exactly, so one character more is the first
  // length that has to grow the buffer.
  EXPECT_EQ(parser.ParseLine(std::string(200, 'y'), true), 1);
  EXPECT_EQ(buffer.size(), 201u);
  EXPECT_EQ(parser.ParseLine(std::string(201, 'z'), true), 1);  // no room for the NUL: grows
  EXPECT_EQ(buffer.size(), 202u);
  // Leftovers of a longer line never leak into the columns of a shorter one.
  parser.ParseLine("a,b", true);
  EXPECT_EQ(Columns(parser), (std::vector<std::string>{"a", "b"}));
}

TEST(TCSVParser, QuotedColumnValues) {
  TCSVParser parser(10);
  parser.ParseLine("plain,\"say \"\"hi\"\"\",,\"a,b\"", true);
  struct Case {
    const char* name;
    int index;
    char quote;
    bool quoteEmpty;
    std::string expected;
  };
  const Case cases[] = {
      {"Plain", 0, '"', false, "\"plain\""},       {"InnerQuotesDoubledAgain", 1, '"', false, "\"say \"\"hi\"\"\""},
      {"EmptyNotQuoted", 2, '"', false, ""},       {"EmptyQuoted", 2, '"', true, "\"\""},
      {"DelimiterKept", 3, '"', false, "\"a,b\""}, {"OtherQuote", 1, '\'', false, "'say \"hi\"'"},
      {"NoQuote", 1, '\0', true, "say \"hi\""},
  };
  // Quoting doubles only the quote character asked for, so column 1 keeps its double quotes as
  // they are inside apostrophes. With '\0' no quotes are added, even though quoteEmpty is true.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parser.GetQuotedColumnValue(c.index, c.quote, c.quoteEmpty), c.expected);
  }
  // The call with the index alone takes the quote character and the empty-column choice from the
  // parser's settings at that moment, so changing them after ParseLine changes the result without
  // parsing again.
  EXPECT_EQ(parser.GetQuotedColumnValue(2), "");
  parser.SetQuoteEmptyColumn(true);
  EXPECT_EQ(parser.GetQuotedColumnValue(2), "\"\"");
  parser.SetQuoteChar('\'');
  EXPECT_EQ(parser.GetQuotedColumnValue(0), "'plain'");
}

}  // namespace
}  // namespace dunmarrow
