// Runs `dunmarrow columns` and `dunmarrow convert --columns` (the program named by
// DUNMARROW_EXE) as a user would and checks the exact bytes they write: the discovered
// names, one a line, and the custom selection that names or numbers them.
//
// Every test gets a fresh folder; the program runs there with HOME, XDG_CONFIG_HOME and
// TMPDIR inside it, so no settings or temporary file outside the folder is touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/ProgramRun.h"

namespace dunmarrow {
namespace {

namespace fs = std::filesystem;

// Gives the table-driven suites and the free-standing tests below one common base, so both write
// files, run the program and read results through the same inherited helpers.
class TColumnsCommandTest : public TIsolatedProgramTest {
 protected:
  TColumnsCommandTest() : TIsolatedProgramTest("columns") {}
};

// --- columns: discovery --------------------------------------------------------------

struct TDiscoveryCase {
  // Becomes the last part of the test name through the generator at INSTANTIATE_TEST_SUITE_P, so
  // it must be unique in its table and made of characters GoogleTest accepts in a test name, such
  // as letters and digits.
  const char* name;
  // Built from a C string literal, so a zero byte inside the text would cut the source short
  // there.
  std::string source;
  // Each element is one program argument, so an option with its value as a separate word takes two
  // elements, as in "--discover-lines", "1".
  std::vector<std::string> options;
  // The whole of standard output, with the line feed after the last name. An empty source expects
  // no bytes at all, not an empty line.
  std::string expected;
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const TDiscoveryCase& c, std::ostream* os) { *os << c.name; }

// The kinds in a --stats line have a fixed order, not that of appearance: "id" holds 1, then "2",
// yet prints "text, number". Records are counted, not values: the third line has both "ID" and
// "id" and adds one, which gives "3 of 3". In the second --stats case [1], {} and word are the
// three "Column 1" records of the four read, so an empty object counts as a whole line. A hex
// escape takes in each hex digit after it, so split the literal if a name goes on with a-f or 0-9.
const TDiscoveryCase kDiscoveryCases[] = {
    {"OrderOfFirstAppearance", "{\"b\":1,\"a\":2}\n{\"c\":3,\"a\":4}\n{\"d\":5}\n", {}, "b\na\nc\nd\n"},
    {"CaseVariantsAreOneColumnSpelledAsFirstMet",
     "{\"Id\":1}\n{\"ID\":2,\"id\":3,\"x\":4}\n{\"iD\":5,\"X\":6}\n",
     {},
     "Id\nx\n"},
    {"LatinCaseVariantsAreOneColumn",
     "{\"\xC3\x89t\xC3\xA9\":1}\n{\"\xC3\xA9T\xC3\x89\":2}\n",
     {},
     "\xC3\x89t\xC3\xA9\n"},
    {"NonAsciiNamesAsWritten",
     "{\"\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87\":1,\"\xE6\x97\xA5\":2}\n",
     {},
     "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87\n\xE6\x97\xA5\n"},
    {"NestedKeysJoinWithUnderscore", "{\"u\":{\"n\":{\"x\":1},\"y\":2},\"z\":3}\n", {}, "u_n_x\nu_y\nz\n"},
    {"NonObjectLinesAreColumn1", "{\"a\":1}\n[1,2]\n42\n\"text\"\n{\"b\":2}\n", {}, "a\nColumn 1\nb\n"},
    {"Column1MeetsAKeyOfTheSameNameInOtherCase", "{\"column 1\":1}\n7\n", {}, "column 1\n"},
    {"EmptyLineAddsNoColumn", "{\"a\":1}\n\n{\"b\":2}\n", {}, "a\nb\n"},
    {"MarkAndEveryLineBreakKind", "\xEF\xBB\xBF{\"a\":1}\r\n{\"b\":2}\r{\"c\":3}", {}, "a\nb\nc\n"},
    {"EmptySource", "", {}, ""},
    {"DiscoverLinesLimits", "{\"a\":1}\n{\"b\":1}\n{\"c\":1}\n", {"--discover-lines=2"}, "a\nb\n"},
    {"DiscoverLinesAsSeparateWord", "{\"a\":1}\n{\"b\":1}\n", {"--discover-lines", "1"}, "a\n"},
    {"DiscoverLinesPastTheEnd", "{\"a\":1}\n{\"b\":1}\n", {"--discover-lines=100"}, "a\nb\n"},
    {"DiscoverAllLinesFindsTheLastLinesKey",
     "{\"a\":1}\n{\"b\":1}\n{\"A\":2,\"late\":3}\n",
     {"--discover-lines=all"},
     "a\nb\nlate\n"},
    {"LaterNumberOverridesAll", "{\"a\":1}\n{\"b\":1}\n", {"--discover-lines=all", "--discover-lines=1"}, "a\n"},
    {"AllowedCharsDropOthersFromNames", "{\"aXb\":1,\"cd\":2}\n", {"--allowed-chars={}\":a-z0-9,"}, "ab\ncd\n"},
    {"FilterUsesTheDefaultSet", "{\"caf\xC3\xA9\":1,\"A-B\":2}\n", {"--filter"}, "caf\nA-B\n"},
    {"NoFilterKeepsEveryCharacter", "{\"caf\xC3\xA9\":1}\n", {}, "caf\xC3\xA9\n"},
    {"ArraysAsText", "{\"t\":[1,2],\"o\":[{\"a\":1}]}\n", {}, "t\no\n"},
    {"ArraysAsColumns", "{\"t\":[1],\"o\":[{\"a\":1}]}\n{\"t\":[1,2]}\n", {"--arrays=columns"}, "t_1\no_1_a\nt_2\n"},
    {"UnwoundArray", "{\"id\":1,\"o\":[{\"a\":1},{\"b\":2}],\"z\":3}\n", {"--unwind=o"}, "id\no_a\no_b\nz\n"},
    // --stats: after each name, the discovery records with a value there and the kinds seen.
    {"StatsCountRecordsAndKinds",
     "{\"id\":1,\"s\":\"x\",\"b\":true,\"z\":null,\"a\":[1]}\n{\"id\":\"2\",\"b\":false,\"o\":{\"k\":-1.5}}\n"
     "{\"ID\":3,\"id\":4}\n",
     {"--stats"},
     "id\t3 of 3\ttext, number\ns\t1 of 3\ttext\nb\t2 of 3\ttrue/false\nz\t1 of 3\tnull\na\t1 of 3\tarray\n"
     "o_k\t1 of 3\tnumber\n"},
    {"StatsOfWholeLinesAndOnlyTheDiscoveryLines",
     "{\"a\":1}\n[1]\n{}\nword\n{\"a\":\"late\"}\n",
     {"--stats", "--discover-lines=4"},
     "a\t1 of 4\tnumber\nColumn 1\t3 of 4\ttext, array, object\n"},
};

// Adds WithParamInterface rather than deriving from TestWithParam, because the fixture already
// brings in ::testing::Test and a second copy of that base would be ambiguous.
class TColumnsDiscoveryTest : public TColumnsCommandTest, public ::testing::WithParamInterface<TDiscoveryCase> {};

// Compares both output streams whole, so an extra blank line, a carriage return or a stray notice
// fails the case.
TEST_P(TColumnsDiscoveryTest, PrintsNamesOneALine) {
  const TDiscoveryCase& c = GetParam();
  WriteFile(Path("source.json"), c.source);
  std::vector<std::string> args = {"columns", "source.json"};
  // The options go after the source here. The test with standard input below covers the order with
  // options first.
  args.insert(args.end(), c.options.begin(), c.options.end());
  const TRunResult r = Run(args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, c.expected);
  // Holds for sources with lines that are no JSON object too: 'columns' lists them as "Column 1"
  // without the warning that 'convert' gives.
  EXPECT_EQ(r.err, "");
}

// The generator replaces GoogleTest's numeric suffixes with the case names, so a failure or a
// filter refers to a case by name and stays right when the table is reordered.
INSTANTIATE_TEST_SUITE_P(Cases, TColumnsDiscoveryTest, ::testing::ValuesIn(kDiscoveryCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(TColumnsCommandTest, StandardInputSourceWithOptionsFirst) {
  // With two discovery lines, "k" and "K" merge under the first spelling and the nested key gives
  // "v_w". The third line lies past the limit, so "z" must not show up.
  const TRunResult r = Run({"columns", "--discover-lines=2", "-"}, "{\"k\":1,\"K\":2}\n{\"v\":{\"w\":1}}\n{\"z\":0}\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "k\nv_w\n");
  EXPECT_EQ(r.err, "");
}

// "--" ends the options the same way for every command, so a file may start with "-".
TEST_F(TColumnsCommandTest, DoubleDashMakesADashedNameAFile) {
  WriteFile(Path("-a.json"), "{\"x\":1,\"y\":2}\n");
  // The value "1" still belongs to its option, and only what follows "--" is taken as a file name.
  // Without the "--" the same name is refused as an unknown option, see
  // DashedNameWithoutDoubleDash.
  const TRunResult listed = Run({"columns", "--discover-lines", "1", "--", "-a.json"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.out, "x\ny\n");
  // Both names after "--" are positional, the source first and then the output, so a dashed output
  // name works as well.
  const TRunResult converted = Run({"convert", "--columns", "y", "--header", "--", "-a.json", "-b.csv"});
  EXPECT_EQ(converted.exitCode, 0) << converted.err;
  // No --eol is given, so this also pins the default line end of the CSV, CR LF.
  EXPECT_EQ(ReadFile(Path("-b.csv")), "y\r\n2\r\n");
}

// The list is what 'convert' writes: its header names the same columns in the same
// order, from the same number of discovery lines.
TEST_F(TColumnsCommandTest, ListMatchesTheHeaderConvertWrites) {
  // Each line brings something new: the first gives b and A_x, the second "Column 1", the third
  // only c, as its a.X and B are case variants of known columns, and the fourth late.
  const std::string source = "{\"b\":1,\"A\":{\"x\":2}}\nnot json\n{\"a\":{\"X\":3},\"B\":4,\"c\":5}\n{\"late\":6}\n";
  WriteFile(Path("source.json"), source);
  // The limits 1, 2 and 3 stop after the matching line, so the lists have 2, 3 and 4 names. 1000
  // is past the end and gives all 5.
  for (const char* lines : {"1", "2", "3", "1000"}) {
    SCOPED_TRACE(lines);
    const std::string discover = std::string("--discover-lines=") + lines;
    const TRunResult listed = Run({"columns", "source.json", discover});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // --eol=unix keeps a carriage return out of the header, which would otherwise differ from the
    // line built below.
    const TRunResult converted = Run({"convert", "source.json", "-", "--header", "--eol=unix", "-q", discover});
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    std::string header;
    // Joining with bare commas equals the CSV header only because no name in this source needs
    // quoting. A name with a comma or a quote would have to be quoted here first.
    for (char c : listed.out) header.push_back(c == '\n' ? ',' : c);
    // Each listed name ends in a line feed, so the last character is now a surplus comma, which
    // becomes the end of the header line. The list must not be empty here, and the first source
    // line alone yields two names.
    header.back() = '\n';
    // If the output had no line feed, find would give npos, npos + 1 wraps to 0 and the empty
    // substring fails the comparison instead of matching by chance.
    EXPECT_EQ(converted.out.substr(0, converted.out.find('\n') + 1), header);
  }
}

struct TErrorCase {
  const char* name;
  std::vector<std::string> args;
  // In the table below, 2 means the command line was refused and the message ends with the "Try"
  // hint, while 1 means a source could not be opened and there is no hint.
  int exitCode;
  std::string err;
};

// The cases count on a.json being the one file present, so b.json and missing.json must not be
// created. With "--discover-lines", "-3" the dashed word has to be taken as the value and refused
// for its range, not reported as an unknown option.
const TErrorCase kColumnsErrorCases[] = {
    {"MissingSource", {"columns"}, 2, "dunmarrow columns: missing SOURCE\nTry 'dunmarrow columns --help'.\n"},
    {"StandardInputTwice",
     {"columns", "-", "a.json", "-"},
     2,
     "dunmarrow columns: standard input ('-') may be given once\nTry 'dunmarrow columns --help'.\n"},
    {"SecondSourceMissing",
     {"columns", "a.json", "b.json"},
     1,
     "dunmarrow columns: Cannot open file \"b.json\". No such file or directory\n"},
    {"DiscoverLinesNotANumber",
     {"columns", "a.json", "--discover-lines=3x"},
     2,
     "dunmarrow columns: --discover-lines needs a whole number or 'all', not '3x'\nTry 'dunmarrow columns --help'.\n"},
    {"DiscoverLinesWithoutValue",
     {"columns", "a.json", "--discover-lines"},
     2,
     "dunmarrow columns: option '--discover-lines' needs a value\nTry 'dunmarrow columns --help'.\n"},
    {"UnknownOption",
     {"columns", "a.json", "--header"},
     2,
     "dunmarrow columns: unknown option '--header'\nTry 'dunmarrow columns --help'.\n"},
    {"ValueForASwitch",
     {"columns", "a.json", "--filter=1"},
     2,
     "dunmarrow columns: option '--filter' takes no value\nTry 'dunmarrow columns --help'.\n"},
    {"DashedNameWithoutDoubleDash",
     {"columns", "-a.json"},
     2,
     "dunmarrow columns: unknown option '-a.json'\nTry 'dunmarrow columns --help'.\n"},
    {"ReversedRangeInAllowedChars",
     {"columns", "a.json", "--allowed-chars=9-0"},
     2,
     "dunmarrow columns: --allowed-chars '9-0': the range \"9-0\" is reversed and allows nothing\n"
     "Try 'dunmarrow columns --help'.\n"},
    // A count below one used to run as one, and an empty set filtered nothing.
    {"DiscoverLinesZero",
     {"columns", "a.json", "--discover-lines=0"},
     2,
     "dunmarrow columns: --discover-lines must be 1 or more (or 'all'), not '0'\nTry 'dunmarrow columns --help'.\n"},
    {"DiscoverLinesNegative",
     {"columns", "a.json", "--discover-lines", "-3"},
     2,
     "dunmarrow columns: --discover-lines must be 1 or more (or 'all'), not '-3'\nTry 'dunmarrow columns --help'.\n"},
    {"EmptyAllowedChars",
     {"columns", "a.json", "--allowed-chars="},
     2,
     "dunmarrow columns: --allowed-chars needs the characters to allow; an empty set filters nothing\n"
     "Try 'dunmarrow columns --help'.\n"},
    {"MaxLineSizeNotASize",
     {"columns", "a.json", "--max-line-size=1T"},
     2,
     "dunmarrow columns: --max-line-size needs a size in bytes, optionally with K, M or G, not '1T'\n"
     "Try 'dunmarrow columns --help'.\n"},
    {"MaxLineSizeZero",
     {"columns", "a.json", "--max-line-size", "0"},
     2,
     "dunmarrow columns: --max-line-size needs a size in bytes, optionally with K, M or G, not '0'\n"
     "Try 'dunmarrow columns --help'.\n"},
    {"MissingFile",
     {"columns", "missing.json"},
     1,
     "dunmarrow columns: Cannot open file \"missing.json\". No such file or directory\n"},
};

// The empty standard output matters most for SecondSourceMissing: a.json can be read, yet its
// names must not be printed before b.json fails. The checks are EXPECTs, so one failing case does
// not hide those after it.
TEST_F(TColumnsCommandTest, ErrorsExitWithAMessageAndNoList) {
  WriteFile(Path("a.json"), "{\"a\":1}\n");
  for (const TErrorCase& c : kColumnsErrorCases) {
    SCOPED_TRACE(c.name);
    const TRunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// A line longer than --max-line-size fails 'columns' with the message 'convert' gives
// (the line, the source, the limit), exit 1 and no list; 'columns' used to hold any line
// whole, so a source without line breaks grew without end. Shorter lines pass.
TEST_F(TColumnsCommandTest, LineOverTheLimitFailsAsConvertDoes) {
  // The second line is 2008 bytes long: 6 before the x's, 2000 of them and 2 after. That is over
  // 1K (1024) and under 4K (4096), so the same source fails with one limit and passes with the
  // other. Keep it between the two when changing the length.
  const std::string source = "{\"a\":1}\n{\"b\":\"" + std::string(2000, 'x') + "\"}\n{\"c\":3}\n";
  WriteFile(Path("long.json"), source);
  const struct {
    const char* name;
    std::string file;  // "-" reads long.json on standard input
    // How the message names the source: the file name as given, or the words "standard input" in
    // place of "-".
    std::string shown;
  } cases[] = {{"NamedFile", "long.json", "long.json"}, {"StandardInput", "-", "standard input"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built once and used for both commands, so their texts can differ in nothing but the command
    // prefix.
    const std::string message = "Line 2 of \"" + c.shown + "\" is longer than the line size limit of 1 KiB.\n";
    // The source text is passed as input in both cases, but it matters only where the file is "-".
    const TRunResult listed = Run({"columns", c.file, "--max-line-size=1K"}, source);
    EXPECT_EQ(listed.exitCode, 1);
    EXPECT_EQ(listed.out, "");
    EXPECT_EQ(listed.err, "dunmarrow columns: " + message);
    const TRunResult converted = Run({"convert", c.file, "out.csv", "--max-line-size=1K"}, source);
    EXPECT_EQ(converted.exitCode, 1);
    EXPECT_EQ(converted.err, "dunmarrow convert: " + message);
    const TRunResult wider = Run({"columns", c.file, "--max-line-size", "4K"}, source);
    EXPECT_EQ(wider.exitCode, 0) << wider.err;
    EXPECT_EQ(wider.out, "a\nb\nc\n");
  }
}

TEST_F(TColumnsCommandTest, FullStandardOutputFails) {
  WriteFile(Path("a.json"), "{\"a\":1}\n");
  // On Linux each write to /dev/full fails with "no space left". A list as short as "a" and a line
  // feed can sit in a buffer until the end, so this passes only if the program also checks the
  // final flush before it reports success.
  const TRunResult r = Run({"columns", "a.json"}, std::nullopt, "/dev/full");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "dunmarrow columns: standard output: No space left on device\n");
}

// --- convert --columns ---------------------------------------------------------------

// Discovered: #1 id, #2 Name, #3 a,b, #4 x=y, #5 #1, #6 back\slash, #7 user_city,
// #8 extra, #9 Column 1.
const std::string kSource =
    "{\"id\":1,\"Name\":\"Ann\",\"a,b\":\"c1\",\"x=y\":\"e1\",\"#1\":\"h1\",\"back\\\\slash\":\"s1\","
    "\"user\":{\"city\":\"Oslo\"}}\n"
    "{\"id\":2,\"Name\":\"Bob\",\"extra\":\"E\"}\n"
    "[1,2]\n";
// Must follow kSource: a new or moved key there changes the numbers here and in the selection
// cases. "#5 #1" is the fifth column, whose own name is "#1". Keep the definition above
// kBadSelectionCases, which joins it into its messages while the file's globals are initialized in
// order.
const std::string kAllColumns =
    "the discovered columns are: #1 id, #2 Name, #3 a,b, #4 x=y, #5 #1, #6 back\\slash, #7 user_city, "
    "#8 extra, #9 Column 1";

struct TSelectionCase {
  const char* name;
  // The text after "--columns=". Backslashes are doubled once more for C++, so "back\\\\slash"
  // reaches the program as back\\slash and selects the column back\slash.
  std::string list;
  std::string expected;  // with --header --eol=unix
};

void PrintTo(const TSelectionCase& c, std::ostream* os) { *os << c.name; }

// Each expected text has a header and three rows. The third record is [1,2], which has a value
// only for "Column 1", so other selections end in a row of bare commas: "," for two columns, ",,"
// for three. An unescaped "#1" is a number and picks id, while "\#1" picks the column with that
// name. In "x\=y=XY" the escaped sign stays in the name and the next one starts the header.
const TSelectionCase kSelectionCases[] = {
    {"ByName", "id,Name", "id,Name\n1,Ann\n2,Bob\n,\n"},
    {"ByNumber", "#2,#1", "Name,id\nAnn,1\nBob,2\n,\n"},
    {"NameIgnoresLetterCaseAndKeepsTheDiscoveredSpelling", "NAME,ID,User_City",
     "Name,id,user_city\nAnn,1,Oslo\nBob,2,\n,,\n"},
    {"HeaderRenames", "id=Key,#2=Who", "Key,Who\n1,Ann\n2,Bob\n,\n"},
    {"EqualsAfterTheFirstBelongsToTheHeader", "id=a=b,Name", "a=b,Name\n1,Ann\n2,Bob\n,\n"},
    {"EscapedCommaInName", "a\\,b,id", "\"a,b\",id\nc1,1\n,2\n,\n"},
    {"EscapedEqualsInName", "x\\=y=XY,id", "XY,id\ne1,1\n,2\n,\n"},
    {"EscapedHashIsAName", "\\#1,id", "#1,id\nh1,1\n,2\n,\n"},
    {"EscapedBackslash", "back\\\\slash,id", "back\\slash,id\ns1,1\n,2\n,\n"},
    {"EscapedCommaInHeader", "id=a\\,b,Name", "\"a,b\",Name\n1,Ann\n2,Bob\n,\n"},
    {"DuplicatesAllowed", "id,#1,ID=again", "id,id,again\n1,1,1\n2,2,2\n,,\n"},
    {"Reordered", "#9,user_city,#1", "Column 1,user_city,id\n,Oslo,1\n,,2\n\"[1,2]\",,\n"},
    {"Column1ByName", "column 1,extra", "Column 1,extra\n,\n,E\n\"[1,2]\",\n"},
};

class TConvertColumnsTest : public TColumnsCommandTest, public ::testing::WithParamInterface<TSelectionCase> {};

// Checks the file, both streams and the exit code together, since a line that loses its data still
// leaves the run successful and shows up only in the warning.
TEST_P(TConvertColumnsTest, WritesTheSelectionInOrder) {
  const TSelectionCase& c = GetParam();
  WriteFile(Path("source.json"), kSource);
  // An older output is put in place first, so the comparison at the end also shows that it is
  // replaced and not appended to.
  WriteFile(Path("out.csv"), "old\n");
  const TRunResult r = Run({"convert", "source.json", "out.csv", "--header", "--eol=unix", "--columns=" + c.list});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // Line 3 is no object: written whole when "Column 1" is chosen, else reported lost.
  const bool column1 = c.expected.substr(0, c.expected.find('\n')).find("Column 1") != std::string::npos;
  // The count is 3 for each selection, because the third record still makes a row when none of its
  // data is written.
  EXPECT_EQ(r.err,
            std::string("3 rows converted.\nwarning: 1 line could not be read as a JSON object (not an "
                        "object, malformed or nested too deeply) and was ") +
                (column1 ? "written whole as \"Column 1\"" : "not written, as no output column takes \"Column 1\"") +
                ": line 3\n");
  EXPECT_EQ(ReadFile(Path("out.csv")), c.expected);
  // Any file left behind in this folder after a successful run fails the test.
  EXPECT_EQ(FilesIn(Private()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, TConvertColumnsTest, ::testing::ValuesIn(kSelectionCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(TColumnsCommandTest, ColumnsAsSeparateWordFromStandardInput) {
  // "#2=B" picks b by number and renames it, ahead of a. The second record has no a, so its row is
  // "3,". With -q the summary of converted rows is not written, hence the empty error stream.
  const TRunResult r =
      Run({"convert", "-", "-", "--columns", "#2=B,a", "--header", "-q"}, "{\"a\":1,\"b\":2}\n{\"b\":3}\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "B,a\r\n2,1\r\n3,\r\n");
  EXPECT_EQ(r.err, "");
}

struct TBadSelectionCase {
  const char* name;
  std::string list;
  // Added after --columns, for a case that depends on more than the list itself.
  std::vector<std::string> options;
  std::string err;
};

// An empty item is reported without the list of columns, and "=X" counts as one because nothing
// stands before the sign. An unknown column is reported with the list, naming the first item that
// fails: "a,b" splits at the comma and stops at 'a'. With --discover-lines=1 only the first
// record's seven columns exist, so "extra" from the second is unknown.
const TBadSelectionCase kBadSelectionCases[] = {
    {"UnknownName", "id,nope", {}, "dunmarrow convert: --columns: no column 'nope'; " + kAllColumns + "\n"},
    {"NumberZero", "#0", {}, "dunmarrow convert: --columns: no column '#0'; " + kAllColumns + "\n"},
    {"NumberPastTheLast", "#10", {}, "dunmarrow convert: --columns: no column '#10'; " + kAllColumns + "\n"},
    {"NumberFarPastTheLast", "#99", {}, "dunmarrow convert: --columns: no column '#99'; " + kAllColumns + "\n"},
    {"NumberNotANumber", "#x", {}, "dunmarrow convert: --columns: no column '#x'; " + kAllColumns + "\n"},
    {"HashAlone", "#", {}, "dunmarrow convert: --columns: no column '#'; " + kAllColumns + "\n"},
    {"UnescapedCommaSplitsTheName", "a,b", {}, "dunmarrow convert: --columns: no column 'a'; " + kAllColumns + "\n"},
    {"NameFirstMetAfterTheDiscoveryLines",
     "extra",
     {"--discover-lines=1"},
     "dunmarrow convert: --columns: no column 'extra'; the discovered columns are: #1 id, #2 Name, #3 a,b, "
     "#4 x=y, #5 #1, #6 back\\slash, #7 user_city\n"},
    {"EmptyList", "", {}, "dunmarrow convert: --columns has an empty item\n"},
    {"EmptyItemBetween", "id,,Name", {}, "dunmarrow convert: --columns has an empty item\n"},
    {"LeadingComma", ",id", {}, "dunmarrow convert: --columns has an empty item\n"},
    {"TrailingComma", "id,", {}, "dunmarrow convert: --columns has an empty item\n"},
    {"HeaderWithoutName", "=X", {}, "dunmarrow convert: --columns has an empty item\n"},
};

// Exit code 2 here comes without the "Try" hint that the 'columns' usage errors carry.
TEST_F(TColumnsCommandTest, BadSelectionIsAUsageErrorThatKeepsTheOutput) {
  WriteFile(Path("source.json"), kSource);
  // Mixes CR LF, a lone LF and a byte order mark in mid-file, so a rewrite that normalized any of
  // them would show up as a difference.
  const std::string old = "old,output\r\n\xEF\xBB\xBF\n";
  for (const TBadSelectionCase& c : kBadSelectionCases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so damage done by one does not fail the next.
    WriteFile(Path("out.csv"), old);
    std::vector<std::string> args = {"convert", "source.json", "out.csv", "--header", "--columns=" + c.list};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const TRunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ReadFile(Path("out.csv")), old);
    EXPECT_EQ(FilesIn(Private()), std::vector<std::string>{});
    // No further file may appear beside the source and the old output, such as a partly written
    // result.
    EXPECT_EQ(FilesIn(FWork), (std::vector<std::string>{"out.csv", "source.json"}));
  }
}

TEST_F(TColumnsCommandTest, BadSelectionWritesNothingToStandardOutput) {
  // --bom and --header ask for bytes ahead of the first row. Standard output cannot be taken back,
  // so the selection has to be checked before either is written.
  const TRunResult r = Run({"convert", "-", "-", "--bom", "--header", "--columns=b"}, "{\"a\":1}\n");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dunmarrow convert: --columns: no column 'b'; the discovered columns are: #1 a\n");
}

}  // namespace
}  // namespace dunmarrow
