// Runs the real program (DUNMARROW_EXE) on fixture files and checks what it prints.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/ProgramRun.h"
#include "support/Compressed.h"

namespace dunmarrow {
namespace {

// Test base for the view command: a test writes its input into the FDir folder, runs the program
// there and compares exit code, standard output and standard error.
class TViewCommandTest : public TProgramTest {
 protected:
  TViewCommandTest() : TProgramTest("view") {}

  // Returns the full path, so the result can go straight into an argument list. The row limit test
  // reuses one name for its cases, so a new write has to replace the earlier content.
  std::string WriteFixture(const std::string& name, const std::string& content) {
    const auto path = FDir / name;
    WriteFile(path, content);
    return path.string();
  }

  // Runs `dunmarrow view ARGS...` in the test's folder, with standard output and error
  // captured in files.
  TRunResult RunView(const std::vector<std::string>& args) {
    std::vector<std::string> words = {"view"};
    words.insert(words.end(), args.begin(), args.end());
    return Run(words, TStartOptions().CaptureInFiles(FDir));
  }
};

struct TDelimiterCase {
  const char* name;
  char delimiter;
  char otherCandidate;  // ordinary text once the delimiter is known
};

// Keeps the test's listed name stable (the default printer dumps the bytes, pointer
// included).
void PrintTo(const TDelimiterCase& c, std::ostream* os) { *os << c.name; }

class TViewDelimiterTest : public TViewCommandTest, public ::testing::WithParamInterface<TDelimiterCase> {};

TEST_P(TViewDelimiterTest, DetectsDelimiterAndUnquotesFields) {
  const char d = GetParam().delimiter;
  const char o = GetParam().otherCandidate;
  std::string text = "id,name,remark\n1,\"Smith, John\",\"said \"\"no\"\"\"\n2,Lee,x;y\n";
  // Each character is mapped once, from its original value. With ';' as delimiter and '|' as the
  // other candidate, a comma turns into ';' and stays so; replacing in two passes over the whole
  // text would carry it on to '|'.
  for (char& c : text) {
    if (c == ',')
      c = d;
    else if (c == ';')
      c = o;
  }
  const std::string file = WriteFixture("data.csv", text);
  const std::string sd(1, d);
  const std::string so(1, o);

  const TRunResult table = RunView({file});
  EXPECT_EQ(table.exitCode, 0);
  EXPECT_EQ(table.err, "");
  // A column is as wide as its longest cell: "Smith, John" has 11 characters, so the rule has 13
  // dashes there, one more for the space on either side. The last column is not padded. The
  // doubled quotes inside a field come out as single ones.
  EXPECT_EQ(table.out,
            "# | id | name        | remark\n"
            "--+----+-------------+----------\n"
            "1 | 1  | Smith" +
                sd +
                " John | said \"no\"\n"
                "2 | 2  | Lee         | x" +
                so + "y\n");

  const TRunResult tsv = RunView({"--tsv", file});
  EXPECT_EQ(tsv.exitCode, 0);
  EXPECT_EQ(tsv.out,
            "id\tname\tremark\n"
            "1\tSmith" +
                sd +
                " John\tsaid \"no\"\n"
                "2\tLee\tx" +
                so + "y\n");
}

INSTANTIATE_TEST_SUITE_P(Delimiters, TViewDelimiterTest,
                         ::testing::Values(TDelimiterCase{"Comma", ',', ';'}, TDelimiterCase{"Semicolon", ';', '|'},
                                           TDelimiterCase{"Bar", '|', ','}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A tab-separated file (what `convert --delimiter=tab` writes) splits at its tabs; a
// comma inside a field is text. Before, the tab was no candidate: the header stayed one
// column and the first comma split the rows.
TEST_F(TViewCommandTest, TabSeparatedFileSplitsAtTheTabs) {
  const std::string file = WriteFixture("data.tsv", "id\tname\n1\tLee, Ann\n2\t\"a\tb\"\n");
  const TRunResult tsv = RunView({file, "--tsv"});
  EXPECT_EQ(tsv.exitCode, 0) << tsv.err;
  // The quoted tab in the last row is part of the field and prints as a space, so the row still
  // has two columns.
  EXPECT_EQ(tsv.out, "id\tname\n1\tLee, Ann\n2\ta b\n");
}

// A compressed CSV shows its text, whatever its name; a cut-off one fails naming the cause.
TEST_F(TViewCommandTest, CompressedFileShowsItsText) {
  const std::string csv = "id,name\n1,Ann\n2,Bo\n";
  // The uncompressed run supplies the expected output for the compressed ones; if it failed,
  // comparing against it would mean nothing, hence ASSERT.
  const TRunResult plain = RunView({WriteFixture("plain.csv", csv), "--tsv"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  const std::string gz = GzipBytes(csv);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"data.csv.gz", gz}, {"data.zst", ZstdBytes(csv)}, {"data.txt", GzipBytes(csv)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TRunResult r = RunView({WriteFixture(c.name, c.bytes), "--tsv"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
  }
  // A gzip stream ends with an 8-byte trailer, so cutting 12 bytes removes it and also the last 4
  // bytes before it.
  const TRunResult cut = RunView({WriteFixture("cut.csv.gz", gz.substr(0, gz.size() - 12))});
  EXPECT_EQ(cut.exitCode, 1);
  EXPECT_NE(cut.err.find("Unexpected end of compressed data"), std::string::npos) << cut.err;
}

TEST_F(TViewCommandTest, NoHeaderNumbersColumnsAndShowsFirstLineAsData) {
  // The widest line sets the column count: the first line has two fields, the second three, so
  // three names are made up. The \r of the line ends is not part of the last field.
  const std::string file = WriteFixture("data.csv", "a,b\r\n1,2,3\r\n");
  const TRunResult tsv = RunView({file, "--no-header", "--tsv"});
  EXPECT_EQ(tsv.exitCode, 0);
  EXPECT_EQ(tsv.out, "Column 1\tColumn 2\tColumn 3\na\tb\t\n1\t2\t3\n");  // short rows padded

  const TRunResult table = RunView({"--no-header", file});
  EXPECT_EQ(table.out,
            "# | Column 1 | Column 2 | Column 3\n"
            "--+----------+----------+---------\n"
            "1 | a        | b        |\n"
            "2 | 1        | 2        | 3\n");
}

TEST_F(TViewCommandTest, ColumnsBeyondTheHeaderGetNumberedNames) {
  // The header has no delimiter; the first data line fixes the semicolon.
  const std::string file = WriteFixture("data.csv", "title\n1;2;3\n\"4;5\";6\n");
  const TRunResult tsv = RunView({"--tsv", file});
  EXPECT_EQ(tsv.exitCode, 0);
  // "4;5" is quoted, so its semicolon is text; that row has two fields and gets an empty third
  // one.
  EXPECT_EQ(tsv.out, "title\tColumn 2\tColumn 3\n1\t2\t3\n4;5\t6\t\n");
}

TEST_F(TViewCommandTest, MalformedLineIsOneRawColumn) {
  // One line leaves its quote open, the other has text after the closing quote. Both keep their
  // quotes and comma in the first column, and the open quote does not swallow the line after it.
  const std::string file = WriteFixture("data.csv", "a,b\n\"open,x\n\"q\"z,y\n");
  const TRunResult tsv = RunView({"--tsv", file});
  EXPECT_EQ(tsv.out, "a\tb\n\"open,x\t\n\"q\"z,y\t\n");
}

TEST_F(TViewCommandTest, RowLimitAndTheContinuationLine) {
  auto lines = [](int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += std::to_string(i) + "," + std::to_string(i * 10) + "\n";
    return text;
  };
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> options;
    std::string expected;
  };
  // The dots stand for at least one further row: with a limit of 2, three data rows print them and
  // two do not. The header does not count towards the limit, but with --no-header the first line
  // does.
  const Case cases[] = {
      {"LimitCutsWithDots", "n,t\n" + lines(1, 3), {"--max-rows=2"}, "n\tt\n1\t10\n2\t20\n...\n"},
      {"SeparateValueForm", "n,t\n" + lines(1, 3), {"--max-rows", "1"}, "n\tt\n1\t10\n...\n"},
      {"ExactlyAtLimitHasNoDots", "n,t\n" + lines(1, 2), {"--max-rows=2"}, "n\tt\n1\t10\n2\t20\n"},
      {"NoHeaderCountsFirstLine",
       lines(1, 3),
       {"--no-header", "--max-rows=3"},
       "Column 1\tColumn 2\n1\t10\n2\t20\n3\t30\n"},
      {"NoHeaderCut", lines(1, 3), {"--no-header", "--max-rows=2"}, "Column 1\tColumn 2\n1\t10\n2\t20\n...\n"},
      {"HeaderOnly", "n,t\n", {}, "n\tt\n"},
      {"EmptyFile", "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.options;
    args.push_back("--tsv");
    args.push_back(WriteFixture("rows.csv", c.content));
    const TRunResult result = RunView(args);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.expected);
  }
}

TEST_F(TViewCommandTest, DefaultLimitIsAThousandRows) {
  std::string text = "n\n";
  for (int i = 1; i <= 1001; ++i) text += std::to_string(i) + "\n";
  const TRunResult result = RunView({WriteFixture("big.csv", text)});
  EXPECT_EQ(result.exitCode, 0);
  const std::string tail = "1000 | 1000\n...\n";
  ASSERT_GE(result.out.size(), tail.size());
  EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
  // The number column is 4 wide, for 1000, and its part of the rule has 5 dashes: 8 characters, a
  // line end and 7 more characters make the 16 compared.
  EXPECT_EQ(result.out.substr(0, 16), "#    | n\n-----+-");
  EXPECT_NE(result.out.find("\n   1 | 1\n"), std::string::npos);  // numbers right-aligned
  EXPECT_EQ(result.out.find("1001"), std::string::npos);
}

TEST_F(TViewCommandTest, TableCountsCharactersAndBlanksControlCharacters) {
  const std::string file =
      WriteFixture("data.csv", "w\xC3\xB6rd|x\n\xE2\x82\xAC|1\n\"tab\there\"|\x1B[31mred\nplain|2\n");
  const TRunResult table = RunView({file});
  EXPECT_EQ(table.exitCode, 0);
  // Width counts characters, not bytes: "tab here" sets it to 8, so the euro sign, one character
  // in three bytes, gets 7 spaces of padding plus the one before the bar. ESC becomes one blank,
  // which gives two spaces before "[31mred".
  EXPECT_EQ(table.out,
            "# | w\xC3\xB6rd     | x\n"
            "--+----------+---------\n"
            "1 | \xE2\x82\xAC        | 1\n"
            "2 | tab here |  [31mred\n"
            "3 | plain    | 2\n");

  const TRunResult tsv = RunView({"--tsv", file});
  // Here the tab inside the field becomes a space too, but the ESC byte goes out as it is.
  EXPECT_EQ(tsv.out, "w\xC3\xB6rd\tx\n\xE2\x82\xAC\t1\ntab here\t\x1B[31mred\nplain\t2\n");
}

TEST_F(TViewCommandTest, UnopenableFileFails) {
  const std::string missing = (FDir / "missing.csv").string();
  const TRunResult result = RunView({missing});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "dunmarrow view: Cannot open file \"" + missing + "\". No such file or directory\n");

  const TRunResult directory = RunView({FDir.string()});
  EXPECT_EQ(directory.exitCode, 1);
  EXPECT_EQ(directory.err, "dunmarrow view: Cannot open file \"" + FDir.string() + "\". Is a directory\n");
}

TEST_F(TViewCommandTest, UsageErrors) {
  const std::string file = WriteFixture("data.csv", "a,b\n");
  // 2147483648 is one more than the largest 32-bit signed integer. "--max-rows" as the last word
  // has no value to take, the empty list names no file and the last case names two.
  const std::vector<std::vector<std::string>> cases = {
      {file, "--bogus"},
      {"--max-rows=0", file},
      {"--max-rows=12x", file},
      {"--max-rows=2147483648", file},
      {"--max-rows=-3", file},
      {file, "--max-rows"},
      {},
      {file, file},
  };
  for (const auto& args : cases) {
    std::string name;
    for (const auto& a : args) name += a + " ";
    SCOPED_TRACE(name);
    const TRunResult result = RunView(args);
    // Wrong usage exits with 2, unlike the 1 for a file that cannot be opened.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    // rfind with start position 0 can match only at the very beginning, so this tests for a
    // prefix.
    EXPECT_EQ(result.err.rfind("dunmarrow view: ", 0), 0u);
    EXPECT_NE(result.err.find("Usage: dunmarrow view FILE"), std::string::npos);
  }
}

TEST_F(TViewCommandTest, HelpGoesToStandardOutput) {
  const TRunResult result = RunView({"--help"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.rfind("Usage: dunmarrow view FILE", 0), 0u);
  EXPECT_NE(result.out.find("--max-rows=N"), std::string::npos);

  // A name after "--" is a file even when it looks like an option.
  WriteFixture("-x.csv", "a\n");
  // The bare name works because the program runs in FDir; a full path would not begin with a dash
  // and would prove nothing here.
  const TRunResult dashed = RunView({"--tsv", "--", "-x.csv"});
  EXPECT_EQ(dashed.exitCode, 0);
  EXPECT_EQ(dashed.out, "a\n");
}

}  // namespace
}  // namespace dunmarrow
