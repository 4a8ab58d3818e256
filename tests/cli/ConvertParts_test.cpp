// A column list kept in a file (`columns > FILE`, `convert --columns-from=FILE`) and the
// conversion of a file in parts (`--part=K/N`), run as a user or a cluster's tasks would
// run them (the program named by DUNMARROW_EXE): the list reads back every name `columns`
// prints, the parts' outputs joined in order are the whole file's bytes, and the parts'
// column lists joined in order are the whole file's list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cli/ProgramRun.h"

namespace dunmarrow {
namespace {

class TConvertPartsTest : public TIsolatedProgramTest {
 protected:
  TConvertPartsTest() : TIsolatedProgramTest("parts") {}

  // Runs `args` and expects success; its standard output.
  std::string Ok(const std::vector<std::string>& args) {
    const TRunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }
};

// --- the column list ------------------------------------------------------------------

// Names that a plain line cannot carry (empty, a line break, a leading quote) are printed
// as JSON strings and read back as the same names: the list converts exactly as the
// discovery it came from.
TEST_F(TConvertPartsTest, ColumnListReadsBackEveryNameColumnsPrints) {
  WriteFile(Path("s.ndjson"),
            "{\"a\\nb\":1,\"c\\td\":2,\"e\\\\f\":3,\"\\\"q\\\"\":4,\"x y\":5,\"\":6,\"\xC3\xBC\":7,\"r\\r\":8,"
            "\"q\\\"\":9,\"\\u0001\":10}\n[1,2]\n");
  const std::string list = Ok({"columns", "s.ndjson"});
  EXPECT_EQ(list,
            "\"a\\nb\"\nc\td\ne\\f\n\"\\\"q\\\"\"\nx y\n\"\"\n\xC3\xBC\n\"r\\r\"\nq\"\n\x01"
            "\nColumn 1\n");
  WriteFile(Path("list.txt"), list);
  const std::string discovered = Ok({"convert", "s.ndjson", "-", "--header", "-q"});
  EXPECT_EQ(Ok({"convert", "s.ndjson", "-", "--header", "-q", "--columns-from=list.txt"}), discovered);
  // A list edited elsewhere: CR LF line ends, blank lines, escapes JSON allows.
  WriteFile(Path("edited.txt"), "\r\n\"\\u0063\\t\\u0064\"\r\n\r\nx y\r\n\"\\ud83d\\ude00\"\r\n");
  WriteFile(Path("t.ndjson"), "{\"x y\":1,\"c\\td\":2,\"\\ud83d\\ude00\":3}\n");
  EXPECT_EQ(Ok({"convert", "t.ndjson", "-", "--header", "-q", "--eol=unix", "--columns-from", "edited.txt"}),
            "c\td,x y,\xF0\x9F\x98\x80\n2,1,3\n");
}

// The columns are the list's, whatever the first records hold: a name no record has is an
// empty column, and the names of the records the list lacks are told with their line
// (discovery, and --discover-lines with it, is not run).
TEST_F(TConvertPartsTest, ColumnsFromFixesTheColumnsAndTellsNamesItLacks) {
  WriteFile(Path("s.ndjson"), "{\"id\":1}\n{\"id\":2,\"extra\":3}\n{\"ID\":4,\"Late\":5}\n");
  WriteFile(Path("list.txt"), "late\nid\nnever\n");
  const TRunResult r =
      Run({"convert", "s.ndjson", "-", "--header", "--eol=unix", "--columns-from=list.txt", "--discover-lines=1"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "late,id,never\n,1,\n,2,\n5,4,\n");
  EXPECT_EQ(r.err,
            "3 rows converted.\nwarning: 1 value under 1 name missing from the column list \"list.txt\" had no "
            "column and was not written: extra (1 value, first on line 2)\n");
  // --columns renames and picks among the list's columns as among discovered ones.
  EXPECT_EQ(Ok({"convert", "s.ndjson", "-", "--header", "--eol=unix", "-q", "--columns-from=list.txt",
                "--columns=ID=Key,#3"}),
            "Key,never\n1,\n2,\n4,\n");
}

struct TListErrorCase {
  const char* name;
  const char* list;  // null: no file
  std::string err;
};

void PrintTo(const TListErrorCase& c, std::ostream* os) { *os << c.name; }

const TListErrorCase kListErrorCases[] = {
    {"Missing", nullptr,
     "dunmarrow convert: --columns-from: Cannot open file \"list.txt\". No such file or directory\n"},
    {"Empty", "", "dunmarrow convert: --columns-from: the column list \"list.txt\" names no column\n"},
    {"OnlyBlankLines", "\n\r\n\n", "dunmarrow convert: --columns-from: the column list \"list.txt\" names no column\n"},
    {"BrokenQuotedName", "a\n\"b\\x\"\n",
     "dunmarrow convert: --columns-from: line 2 of the column list \"list.txt\" starts with a double quote but is "
     "not a JSON string (a quoted name such as \"a\\nb\")\n"},
    {"UnclosedQuotedName", "\"b\n",
     "dunmarrow convert: --columns-from: line 1 of the column list \"list.txt\" starts with a double quote but is "
     "not a JSON string (a quoted name such as \"a\\nb\")\n"},
};

class TColumnListErrorTest : public TConvertPartsTest, public ::testing::WithParamInterface<TListErrorCase> {};

TEST_P(TColumnListErrorTest, ExitsWithTwoNamingTheFileAndKeepsTheOutput) {
  const TListErrorCase& c = GetParam();
  WriteFile(Path("s.ndjson"), "{\"a\":1}\n");
  WriteFile(Path("out.csv"), "old");
  if (c.list != nullptr) WriteFile(Path("list.txt"), c.list);
  const TRunResult r = Run({"convert", "s.ndjson", "out.csv", "--columns-from=list.txt"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(ReadFile(Path("out.csv")), "old");
}

INSTANTIATE_TEST_SUITE_P(Cases, TColumnListErrorTest, ::testing::ValuesIn(kListErrorCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- parts ------------------------------------------------------------------------------

// A source of every kind of line: objects with names in several letter cases, LF, CR LF
// and lone CR ends, blank lines, lines that are no JSON object, a line that starts with a
// byte-order mark in the middle of the file, and lines longer than the reader's block, so
// that part boundaries fall inside them. `variant` chooses; the first byte may be a mark.
std::string RandomSource(unsigned variant, bool mark, int lines) {
  std::mt19937 random(variant);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  static const char* const kNames[] = {"id", "ID", "name", "Name", "tags", "user", "x", "late"};
  static const char* const kEnds[] = {"\n", "\r\n", "\r"};
  std::string text = mark ? "\xEF\xBB\xBF" : "";
  for (int i = 0; i < lines; ++i) {
    switch (pick(12)) {
      case 0:
        break;  // a blank line
      case 1:
        text += "broken{\"a\":";
        break;
      case 2:
        text += "\xEF\xBB\xBF{\"marked\":1}";
        break;
      case 3:
        text += "{\"long\":\"" + std::string(300 * 1024 + static_cast<std::size_t>(pick(5000)), 'L') + "\"}";
        break;
      default: {
        text += "{";
        const int pairs = 1 + pick(4);
        for (int p = 0; p < pairs; ++p) {
          if (p > 0) text += ",";
          const std::string name = i > lines / 2 && pick(5) == 0 ? "n" + std::to_string(i) : kNames[pick(8)];
          text += "\"" + name + "\":" + (pick(2) == 0 ? std::to_string(pick(1000)) : "\"v,\\\"" + name + "\"");
        }
        text += "}";
      }
    }
    text += kEnds[pick(3)];
  }
  if (pick(2) == 0) text += "{\"last\":\"no line end\"}";
  return text;
}

// Each name once, letter case ignored (ASCII names only here), in order.
std::string UniteLists(const std::string& joined) {
  std::string united;
  std::set<std::string> seen;
  for (std::size_t at = 0; at < joined.size();) {
    const std::size_t end = joined.find('\n', at);
    const std::string name = joined.substr(at, end - at);
    at = end + 1;
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (seen.insert(lower).second) united += name + "\n";
  }
  return united;
}

TEST_F(TConvertPartsTest, PartsJoinedInOrderAreTheWholeFile) {
  const struct {
    unsigned variant;
    bool mark;
    int lines;
  } kSources[] = {{1, false, 40}, {2, true, 25}, {3, false, 3}, {4, true, 1}};
  for (const auto& source : kSources) {
    SCOPED_TRACE("variant " + std::to_string(source.variant));
    WriteFile(Path("s.ndjson"), RandomSource(source.variant, source.mark, source.lines));
    const std::string list = Ok({"columns", "s.ndjson", "--discover-lines=all"});
    WriteFile(Path("list.txt"), list);
    const std::vector<std::string> style = {"--header", "--bom", "--quote", "-q", "--columns-from=list.txt"};
    std::vector<std::string> whole = {"convert", "s.ndjson", "whole.csv"};
    whole.insert(whole.end(), style.begin(), style.end());
    Ok(whole);
    const std::string expected = ReadFile(Path("whole.csv"));
    // The list converts as discovering every line does.
    EXPECT_EQ(Ok({"convert", "s.ndjson", "-", "--header", "--bom", "--quote", "-q", "--discover-lines=all"}), expected);
    for (int parts = 1; parts <= 7; ++parts) {
      SCOPED_TRACE(std::to_string(parts) + " parts");
      std::string joined, lists;
      for (int part = 1; part <= parts; ++part) {
        const std::string partOption = "--part=" + std::to_string(part) + "/" + std::to_string(parts);
        std::vector<std::string> args = {"convert", "s.ndjson", "part.csv", partOption};
        args.insert(args.end(), style.begin(), style.end());
        Ok(args);
        joined += ReadFile(Path("part.csv"));
        lists += Ok({"columns", "s.ndjson", "--discover-lines=all", partOption});
      }
      EXPECT_EQ(joined, expected);
      EXPECT_EQ(UniteLists(lists), list);
    }
  }
}

// More parts than lines: the parts in which no line starts are empty, and a long line is
// its first part's alone.
TEST_F(TConvertPartsTest, PartsWithoutALineStartAreEmpty) {
  const std::string source = "{\"a\":\"" + std::string(1000, 'x') + "\"}\r\n{\"b\":2}\r";
  WriteFile(Path("s.ndjson"), source);
  WriteFile(Path("list.txt"), "a\nb\n");
  std::vector<std::string> outputs;
  for (int part = 1; part <= 7; ++part) {
    const std::string partOption = "--part=" + std::to_string(part) + "/7";
    outputs.push_back(Ok({"convert", "s.ndjson", "-", "-q", "--eol=unix", "--columns-from=list.txt", partOption}));
  }
  // Of the 1018 bytes, the parts from the second on start at 145, 290, ... 872, all inside
  // the first line; the second line starts at 1010, in the last part.
  EXPECT_EQ(outputs[0], std::string(1000, 'x') + ",\n");
  for (int part = 2; part <= 6; ++part) EXPECT_EQ(outputs[static_cast<std::size_t>(part - 1)], "") << part;
  EXPECT_EQ(outputs[6], ",2\n");
}

// A later part counts its lines from its own first line, and says so with the byte that
// line starts at.
TEST_F(TConvertPartsTest, LaterPartsTellWhereTheirLineNumbersCountFrom) {
  WriteFile(Path("s.ndjson"), "{\"a\":1}\n{\"a\":2}\n{\"a\":3}\nnot json\n");
  WriteFile(Path("list.txt"), "a\nColumn 1\n");
  const TRunResult first = Run({"convert", "s.ndjson", "-", "-q", "--columns-from=list.txt", "--part=1/2"});
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.err, "");
  const TRunResult second = Run({"convert", "s.ndjson", "-", "-q", "--columns-from=list.txt", "--part=2/2"});
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(second.err,
            "warning: 1 line could not be read as a JSON object (not an object, malformed or nested too deeply) and "
            "was written whole as \"Column 1\": line 2\n"
            "note: line numbers count from the first line of part 2/2 of \"s.ndjson\", which starts at byte 16\n");
}

struct TPartErrorCase {
  const char* name;
  std::vector<std::string> args;
  std::string err;
};

void PrintTo(const TPartErrorCase& c, std::ostream* os) { *os << c.name; }

const std::string kPartValueError = "--part must be K/N, part K of N (1 <= K <= N, e.g. 2/8), not ";
const TPartErrorCase kPartErrorCases[] = {
    {"PartBeyondTheCount", {"convert", "s.ndjson", "o.csv", "--part=3/2"}, kPartValueError + "'3/2'"},
    {"PartZero", {"convert", "s.ndjson", "o.csv", "--part=0/2"}, kPartValueError + "'0/2'"},
    {"NoCount", {"convert", "s.ndjson", "o.csv", "--part=1"}, kPartValueError + "'1'"},
    {"CountZero", {"columns", "s.ndjson", "--part=1/0"}, kPartValueError + "'1/0'"},
    {"NotNumbers", {"columns", "s.ndjson", "--part=a/b"}, kPartValueError + "'a/b'"},
    {"Negative", {"convert", "s.ndjson", "o.csv", "--part=-1/2"}, kPartValueError + "'-1/2'"},
    {"StandardInput",
     {"convert", "-", "o.csv", "--part=1/2"},
     "--part cannot read standard input: it cannot be entered in the middle"},
    {"Compressed",
     {"convert", "s.ndjson.gz", "o.csv", "--part=1/2"},
     "--part: \"s.ndjson.gz\" is gzip and cannot be entered in the middle; only a plain NDJSON file can be read in "
     "parts"},
    {"JsonArray",
     {"columns", "a.json", "--part=2/2"},
     "--part: \"a.json\" is JSON (an array or documents), whose records cannot be found from the middle; only "
     "NDJSON can be read in parts (--input=ndjson reads a source so)"},
    {"Workbook",
     {"convert", "s.ndjson", "o.xlsx", "--part=1/2"},
     "--part writes CSV only: the parts are joined byte for byte, which a workbook cannot be"},
    {"Fifo",
     {"convert", "fifo", "o.csv", "--part=1/2"},
     "--part: \"fifo\" is not a regular file and cannot be entered in the middle"},
    {"SeveralSources", {"convert", "s.ndjson", "t.ndjson", "o.csv", "--part=1/2"}, "--part reads one SOURCE file"},
    {"FolderOfSeveral", {"columns", "dir", "--part=1/2"}, "--part reads one SOURCE file"},
};

class TPartErrorTest : public TConvertPartsTest, public ::testing::WithParamInterface<TPartErrorCase> {};

TEST_P(TPartErrorTest, ExitsWithTwo) {
  const TPartErrorCase& c = GetParam();
  WriteFile(Path("s.ndjson"), "{\"a\":1}\n");
  // A gzip stream, as its first bytes tell.
  WriteFile(Path("s.ndjson.gz"), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "garbage");
  WriteFile(Path("a.json"), "[{\"a\":1},\n{\"a\":2}]\n");
  WriteFile(Path("t.ndjson"), "{\"a\":2}\n");
  std::filesystem::create_directory(Path("dir"));
  WriteFile(Path("dir/1.ndjson"), "{\"a\":1}\n");
  WriteFile(Path("dir/2.ndjson"), "{\"a\":2}\n");
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  const TRunResult r = Run(c.args, std::string("{\"a\":1}\n"));
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "dunmarrow " + c.args[0] + ": " + c.err + "\nTry 'dunmarrow " + c.args[0] + " --help'.\n");
  EXPECT_FALSE(std::filesystem::exists(Path("o.csv")));
}

INSTANTIATE_TEST_SUITE_P(Cases, TPartErrorTest, ::testing::ValuesIn(kPartErrorCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --input=ndjson reads a source whose start looks like JSON as lines, in parts too.
TEST_F(TConvertPartsTest, InputNdjsonForcesLinesOfASourceThatLooksLikeJson) {
  WriteFile(Path("s.ndjson"), "[1,2]\n{\"a\":1}\n{\"a\":2}\n");
  WriteFile(Path("list.txt"), "Column 1\na\n");
  std::string joined;
  for (const char* part : {"--part=1/3", "--part=2/3", "--part=3/3"})
    joined += Ok({"convert", "s.ndjson", "-", "-q", "--input=ndjson", "--columns-from=list.txt", part});
  EXPECT_EQ(joined, Ok({"convert", "s.ndjson", "-", "-q", "--input=ndjson", "--columns-from=list.txt"}));
  EXPECT_EQ(joined, "\"[1,2]\",\r\n,1\r\n,2\r\n");
}

}  // namespace
}  // namespace dunmarrow
