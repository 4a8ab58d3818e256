// `dunmarrow convert SOURCE... OUTPUT` and `dunmarrow columns SOURCE...` run as a user
// would: folders stand for their JSON files in name order, the CSV of several sources is
// the CSV of their records in one, --source-column names each row's file, findings name
// the file and the line, and a folder without a JSON file, a source that cannot be read
// and an output that is a source fail as they should, keeping the old output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/ProgramRun.h"
#include "support/Compressed.h"

namespace dunmarrow {
namespace {

namespace fs = std::filesystem;

class TSeveralSourcesTest : public TIsolatedProgramTest {
 protected:
  TSeveralSourcesTest() : TIsolatedProgramTest("sources") {}
};

TEST_F(TSeveralSourcesTest, FolderFilesInNameOrderGiveTheCsvOfOneSource) {
  fs::create_directories(Path("logs/sub"));
  // Byte order of the names: upper case before lower case, "b.json" before "b.json.gz".
  WriteFile(Path("logs/b.json"), "[{\"id\":2,\"a\":\"x\"}]");
  WriteFile(Path("logs/b.json.gz"), GzipBytes("{\"id\":3}\n"));
  WriteFile(Path("logs/A.jsonl"), "{\"id\":1,\"b\":true}\n");
  WriteFile(Path("logs/c.ndjson.zst"), ZstdBytes("{\n  \"id\": 4\n}\n"));
  WriteFile(Path("logs/notes.txt"), "{\"id\":99}\n");   // not a JSON name
  WriteFile(Path("logs/d.json.old"), "{\"id\":99}\n");  // not a JSON name
  WriteFile(Path("logs/sub/e.json"), "{\"id\":5}\n");   // only with --recursive
  WriteFile(Path("logs/sub.json"), "{\"id\":6,\"c\":1}\n");
  WriteFile(Path("extra.ndjson"), "{\"id\":7}\n");
  WriteFile(Path("one.ndjson"),
            "{\"id\":1,\"b\":true}\n{\"id\":2,\"a\":\"x\"}\n{\"id\":3}\n{\"id\":4}\n{\"id\":6,\"c\":1}\n{\"id\":7}\n");
  const TRunResult one = Run({"convert", "one.ndjson", "one.csv", "--header", "--quiet"});
  ASSERT_EQ(one.exitCode, 0) << one.err;
  const TRunResult many = Run({"convert", "logs", "extra.ndjson", "many.csv", "--header"});
  ASSERT_EQ(many.exitCode, 0) << many.err;
  EXPECT_EQ(many.err, "6 rows converted.\n");
  EXPECT_EQ(ReadFile(Path("many.csv")), ReadFile(Path("one.csv")));

  // The source column: a folder's file as the folder given joined with its name.
  const TRunResult named =
      Run({"convert", "logs/", "-", "named.csv", "--recursive", "--source-column=file", "--eol=unix"}, "{\"id\":8}\n");
  ASSERT_EQ(named.exitCode, 0) << named.err;
  EXPECT_EQ(ReadFile(Path("named.csv")),
            "logs/A.jsonl,1,true,,\nlogs/b.json,2,,x,\nlogs/b.json.gz,3,,,\nlogs/c.ndjson.zst,4,,,\n"
            "logs/sub/e.json,5,,,\nlogs/sub.json,6,,,1\n-,8,,,\n");
  const TRunResult columns = Run({"columns", "logs", "extra.ndjson"});
  ASSERT_EQ(columns.exitCode, 0) << columns.err;
  EXPECT_EQ(columns.out, "id\nb\na\nc\n");
}

TEST_F(TSeveralSourcesTest, FindingsNameTheFileAndItsLine) {
  WriteFile(Path("a.ndjson"), "{\"id\":1}\n{\"id\":2}\n");
  WriteFile(Path("b.ndjson"), "{\"id\":3}\n{\"id\":4,\"late\":1}\n");
  const TRunResult r = Run({"convert", "a.ndjson", "b.ndjson", "out.csv", "--discover-lines=1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err,
            "4 rows converted.\nwarning: 1 value under 1 name first met after the discovery lines (line 1 of each "
            "source) had no column and was not written: late (1 value, first on b.ndjson line 2)\n");
  // One source keeps its wording.
  const TRunResult single = Run({"convert", "b.ndjson", "out.csv", "--discover-lines=1"});
  EXPECT_EQ(single.err,
            "2 rows converted.\nwarning: 1 value under 1 name first met after the discovery lines (line 1) had no "
            "column and was not written: late (1 value, first on line 2)\n");
}

// The window's settings file keeps several sources; `convert --settings` runs them.
// A column list kept in a file serves several sources as it serves one: every record of
// every source converted (none of them held for discovery), the names the list lacks
// told with their file and line; standard input among them is read once.
TEST_F(TSeveralSourcesTest, ColumnListServesSeveralSources) {
  WriteFile(Path("a.ndjson"), "{\"id\":1,\"b\":true}\n{\"id\":2}\n");
  WriteFile(Path("c.json.gz"), GzipBytes("[{\"id\":4,\"z\":\"q\"},{\"id\":5}]"));
  WriteFile(Path("list.txt"), "id\nmissing\n");
  const TRunResult many =
      Run({"convert", "a.ndjson", "-", "c.json.gz", "many.csv", "--header", "--columns-from=list.txt"}, "{\"id\":3}\n");
  ASSERT_EQ(many.exitCode, 0) << many.err;
  EXPECT_EQ(ReadFile(Path("many.csv")), "id,missing\r\n1,\r\n2,\r\n3,\r\n4,\r\n5,\r\n");
  EXPECT_EQ(many.err,
            "5 rows converted.\nwarning: 2 values under 2 names missing from the column list \"list.txt\" had no "
            "column and were not written: b (1 value, first on a.ndjson line 1) and z (1 value, first on c.json.gz "
            "record 1 (line 1))\n");
}

// A workbook of several sources: the source column is a text cell, and a finding of a
// cell names its file.
TEST_F(TSeveralSourcesTest, WorkbookOfSeveralSourcesNamesTheFiles) {
  WriteFile(Path("a.ndjson"), "{\"id\":1}\n");
  WriteFile(Path("b.ndjson"), "{\"id\":2}\n{\"id\":12345678901234567890}\n");
  const TRunResult r = Run({"convert", "a.ndjson", "b.ndjson", "out.xlsx", "--header", "--source-column=file"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("written as a text cell with every digit kept, first on b.ndjson line 2\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(Path("out.xlsx")).substr(0, 2), "PK");
}

// The source column's value is text like any other: guarded against formulas when asked,
// but "-" (standard input) is no formula.
TEST_F(TSeveralSourcesTest, SourceColumnIsGuardedAgainstFormulas) {
  WriteFile(Path("@x.json"), "{\"id\":1}\n");
  const TRunResult r = Run(
      {"convert", "@x.json", "-", "out.csv", "--source-column=file", "--safe-formulas", "--eol=unix"}, "{\"id\":2}\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(Path("out.csv")), "'@x.json,1\n-,2\n");
  EXPECT_NE(r.err.find("1 text value in 1 record started with"), std::string::npos) << r.err;
  const TRunResult plain = Run({"convert", "@x.json", "-", "plain.csv", "--source-column=file", "--eol=unix"}, "");
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(ReadFile(Path("plain.csv")), "@x.json,1\n");
}

TEST_F(TSeveralSourcesTest, SettingsFileKeepsSeveralSources) {
  WriteFile(Path("a.ndjson"), "{\"id\":1}\n");
  WriteFile(Path("b.json"), "[{\"id\":2,\"x\":3}]");
  const std::string a = Path("a.ndjson").string(), b = Path("b.json").string();
  fs::create_directories(FDir / "config" / "Dunmarrow");
  WriteFile(FDir / "config" / "Dunmarrow" / "dunmarrow.ini",
            "SourceFile=" + a + "\r\nSourceFiles1=" + a + "\r\nSourceFiles2=" + b +
                "\r\nSourceFilesN=2\r\nOutputFile=" + Path("out.csv").string() + "\r\nOutFileEndings=Unix\r\n");
  const TRunResult r = Run({"convert", "--settings", "--source-column=from"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(Path("out.csv")), a + ",1,\n" + b + ",2,3\n");
}

TEST_F(TSeveralSourcesTest, FailuresKeepTheOldOutput) {
  WriteFile(Path("a.ndjson"), "{\"id\":1}\n");
  WriteFile(Path("empty.ndjson"), "");
  fs::create_directory(Path("nothing"));
  WriteFile(Path("nothing/readme.txt"), "{}\n");
  struct TCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  };
  const TCase cases[] = {
      {"FolderWithoutJsonFile",
       {"convert", "a.ndjson", "nothing", "out.csv"},
       2,
       "dunmarrow convert: The folder \"nothing\" holds no JSON file (.json, .ndjson or .jsonl, also with .gz, .zst, "
       ".xz or .bz2)\n"},
      {"SourceMissing",
       {"convert", "a.ndjson", "gone.json", "out.csv"},
       1,
       "dunmarrow convert: Cannot open file \"gone.json\". No such file or directory\n"},
      {"OutputIsASource",
       {"convert", "a.ndjson", "out.csv", "out.csv"},
       2,
       "dunmarrow convert: The output file \"out.csv\" is the source file \"out.csv\"; writing it would destroy the "
       "source\n"},
      {"EmptySourceIsFine", {"convert", "empty.ndjson", "a.ndjson", "out.csv", "-q"}, 0, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("out.csv"), "old\n");
    const TRunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ReadFile(Path("out.csv")), c.exitCode == 0 ? "1\r\n" : "old\n");
  }
}

}  // namespace
}  // namespace dunmarrow
