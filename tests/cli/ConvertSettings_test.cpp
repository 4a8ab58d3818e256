// Runs `dunmarrow convert --settings` (the program named by DUNMARROW_EXE) against
// settings files written by hand as the window writes them (key=value lines ending in
// CR LF), and checks that every stored option reaches the output byte for byte, that
// options on the command line win, and where the file is looked for.
//
// Every test gets a fresh folder; the program runs there with HOME, XDG_CONFIG_HOME and
// TMPDIR inside it, so the per-user settings folder belongs to the test alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/ProgramRun.h"

namespace dunmarrow {
namespace {

namespace fs = std::filesystem;

// Runs the real program against settings files and compares its exit code, its messages and the
// bytes it leaves behind. A test stores lines with WriteSettings, usually built by WithFiles so
// that they name source.json and out.csv, then calls Run and reads the output back. Two tables of
// cases drive the stored options and the command line options laid over them; the remaining tests
// cover arrays, formulas, the temporary folder, the lookup of the file and the refusals. The tests
// share the fixture's folder and environment, and out.csv starts with known old bytes, so a run
// that should not write it can be told from one that did. The settings have to be written before
// Run, because the program reads them as it starts.
class TConvertSettingsTest : public TIsolatedProgramTest {
 protected:
  TConvertSettingsTest() : TIsolatedProgramTest("settings") {}
};

// Writes a settings file as the window does: every line, the last included, ends in
// CR LF.
void WriteSettings(const fs::path& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  // Creates the missing levels, such as config/Dunmarrow, and accepts folders that already exist,
  // so one test can store its settings several times.
  fs::create_directories(path.parent_path());
  WriteFile(path, text);
}

// Takes the first list by value, so the shared kCustomPage can be extended without being changed.
// The order of the result matters when a key occurs twice: the case that appends "
// SelectCustomColumns=0" to kCustomPage, which starts with the same key set to 1, expects the
// later line to count.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Discovered: id, Name, note, late.
const std::string kSource =
    "{\"id\":1,\"Name\":\"Ann\"}\n{\"id\":2,\"Name\":\"\",\"note\":\"x,y\"}\n{\"id\":3,\"late\":\"L\xC3\xA9\"}\n";
const std::string kHeader = "id,Name,note,late\r\n";
const std::string kRows = "1,Ann,,\r\n2,,\"x,y\",\r\n3,,,L\xC3\xA9\r\n";
const std::string kBom = "\xEF\xBB\xBF";

// The custom page with the columns late and id (renamed Key); Name is in the panel but
// unchecked.
const std::vector<std::string> kCustomPage = {
    " SelectCustomColumns=1",
    "PreviewColumns1=id",
    "PreviewWidths1=50",
    "PreviewColumns2=Name",
    "PreviewWidths2=60",
    "PreviewColumns3=note",
    "PreviewWidths3=40",
    "PreviewColumns4=late",
    "PreviewWidths4=40",
    "PreviewColumnsN=4",
    "SelectColumns[1].ColumnIndex=3",
    "SelectColumns[1].Checked=1",
    "SelectColumns[2].ColumnIndex=0",
    "SelectColumns[2].ColumnName=Key",
    "SelectColumns[2].Checked=1",
    "SelectColumns[3].ColumnIndex=1",
    "SelectColumns[3].Checked=0",
    "SelectColumnsCount=3",
};

// Gives each test the same source and an output that already exists. Settings are left to the
// test, because some tests need the file to be absent or in another place.
class TSettingsFileTest : public TConvertSettingsTest {
 protected:
  void SetUp() override {
    TConvertSettingsTest::SetUp();
    // A skip raised in the base SetUp only returns from that function, so it has to be checked
    // here before anything is written to the test's folder.
    if (IsSkipped()) return;
    WriteFile(Path("source.json"), kSource);
    // The marker for an untouched output. Tests of refused runs, and of runs that write elsewhere,
    // expect exactly these bytes afterwards.
    WriteFile(Path("out.csv"), "old\n");
  }

  // The file the program uses without switches.
  fs::path UserSettings() const { return FDir / "config" / "Dunmarrow" / "dunmarrow.ini"; }

  // Settings naming the test's source and output, then `lines`.
  std::vector<std::string> WithFiles(const std::vector<std::string>& lines) const {
    // Even with no further lines the result names both files, so `convert --settings` can run
    // without SOURCE and OUTPUT and every other option falls to its default.
    return Concat({"SourceFile=" + Path("source.json").string(), "OutputFile=" + Path("out.csv").string()}, lines);
  }

  // The folder of the running program, as the program itself finds it.
  fs::path ProgramFolder() const { return fs::canonical(FExe).parent_path(); }
};

// --- Every stored option -------------------------------------------------------------

struct TStoredCase {
  // Also the test's name in the suite, so it has to be unique in the table and made of letters,
  // digits and underscores, as Google Test requires.
  const char* name;
  std::vector<std::string> lines;
  // The whole of out.csv, line ends and any byte-order mark included.
  std::string expected;
  // Empty by default, which makes a case without it assert that nothing but the summary is
  // printed.
  std::string warnings = "";  // what follows the summary on standard error
};

// kSource discovered from its first line, or from its first two: the later names have
// no column.
const std::string kNoteAndLateNotWritten =
    "warning: 2 values under 2 names first met after the discovery lines (line 1) had no column and were not "
    "written: note (1 value, first on line 2) and late (1 value, first on line 3)\n";
const std::string kLateNotWritten =
    "warning: 1 value under 1 name first met after the discovery lines (lines 1 to 2) had no column and was not "
    "written: late (1 value, first on line 3)\n";
// The filter's count for the "Ã©" of line 3, the only character outside the patterns
// most cases filter with.
const std::string kOneFiltered =
    "warning: 1 character outside the allowed set in 1 record was removed by the character filter, first on "
    "line 3\n";

// Failures name the case rather than dumping its bytes.
void PrintTo(const TStoredCase& c, std::ostream* os) { *os << c.name; }

const TStoredCase kStoredCases[] = {
    {"OnlyTheFilesGiveTheWindowDefaults", {}, kRows},
    {"OutHeader", {"OutHeader=1"}, kHeader + kRows},
    {"QuoteColumns", {"QuoteColumns=1"}, "\"1\",\"Ann\",,\r\n\"2\",,\"x,y\",\r\n\"3\",,,\"L\xC3\xA9\"\r\n"},
    {"OutUpperCase",
     {"OutHeader=1", "OutUpperCase=1"},
     "ID,NAME,NOTE,LATE\r\n1,ANN,,\r\n2,,\"X,Y\",\r\n3,,,L\xC3\xA9\r\n"},
    {"OutLowerCase",
     {"OutHeader=1", "OutLowerCase=1"},
     "id,name,note,late\r\n1,ann,,\r\n2,,\"x,y\",\r\n3,,,l\xC3\xA9\r\n"},
    {"ZeroUnchecks", {"OutHeader=0", "QuoteColumns=0", "OutUpperCase=0", "OutLowerCase=0"}, kRows},
    {"OutFileFormatUtf8Bom", {"OutFileFormat=UTF8BOM"}, kBom + kRows},
    {"OutFileFormatTokenIgnoresLetterCase", {"OutFileFormat=utf8bom"}, kBom + kRows},
    {"OutFileFormatUtf8", {"OutFileFormat=UTF8"}, kRows},
    {"OutFileFormatUnknownTokenIgnored", {"OutFileFormat=UTF16"}, kRows},
    {"OutFileEndingsUnix", {"OutFileEndings=Unix"}, "1,Ann,,\n2,,\"x,y\",\n3,,,L\xC3\xA9\n"},
    {"OutFileEndingsTokenIgnoresLetterCase", {"OutFileEndings=UNIX"}, "1,Ann,,\n2,,\"x,y\",\n3,,,L\xC3\xA9\n"},
    {"OutFileEndingsWindows", {"OutFileEndings=Windows"}, kRows},
    {"ColumnDelimiterSemicolon",
     {"OutHeader=1", "ColumnDelimiter=;"},
     "id;Name;note;late\r\n1;Ann;;\r\n2;;x,y;\r\n3;;;L\xC3\xA9\r\n"},
    {"ColumnDelimiterTab", {"ColumnDelimiter=tab"}, "1\tAnn\t\t\r\n2\t\tx,y\t\r\n3\t\t\tL\xC3\xA9\r\n"},
    {"ColumnDelimiterUnknownReadsTheComma", {"ColumnDelimiter=:"}, kRows},
    {"KeysIgnoreLetterCase", {"outheader=1", "OUTFILEFORMAT=UTF8BOM"}, kBom + kHeader + kRows},
    {"PreviewMaxLinesIsTheDiscoveryLineCount",
     {"OutHeader=1", "PreviewMaxLines=1"},
     "id,Name\r\n1,Ann\r\n2,\r\n3,\r\n",
     kNoteAndLateNotWritten},
    {"PreviewMaxLinesZeroReadsOneLine",
     {"OutHeader=1", "PreviewMaxLines=0"},
     "id,Name\r\n1,Ann\r\n2,\r\n3,\r\n",
     kNoteAndLateNotWritten},
    {"DiscoverAllLinesOverPreviewMaxLines",
     {"OutHeader=1", "PreviewMaxLines=1", "DiscoverAllLines=1"},
     kHeader + kRows},
    {"DiscoverAllLinesOnlyForExactlyOne",
     {"OutHeader=1", "PreviewMaxLines=1", "DiscoverAllLines=yes"},
     "id,Name\r\n1,Ann\r\n2,\r\n3,\r\n",
     kNoteAndLateNotWritten},
    {"PreviewMaxLinesNotANumberReadsTheDefault", {"OutHeader=1", "PreviewMaxLines=2x"}, kHeader + kRows},
    {"SkipBadCharsWithTheDefaultPattern", {"SkipBadChars=1"}, "1,Ann,,\r\n2,,\"x,y\",\r\n3,,,L\r\n", kOneFiltered},
    {"SkipBadCharsWithTheStoredPattern",
     {"OutHeader=1", "SkipBadChars=1", "AllowedChars={}\":a-z0-9,"},
     "id,ame,note,late\r\n1,nn,,\r\n2,,\"x,y\",\r\n3,,,\r\n",
     "warning: 5 characters outside the allowed set in 3 records were removed by the character filter, first "
     "on line 1\n"},
    {"StoredPatternAloneFiltersNothing", {"AllowedChars={}\":a-z0-9,"}, kRows},
    {"SkipBadCharsOnlyForExactlyOne", {"SkipBadChars=yes"}, kRows},
    {"CustomPageWritesTheCheckedColumnsInPanelOrder", Concat({"OutHeader=1"}, kCustomPage),
     "late,Key\r\n,1\r\n,2\r\nL\xC3\xA9,3\r\n"},
    {"CustomPageDropsItemsBeyondThePreviewColumns",
     {"OutHeader=1", " SelectCustomColumns=1", "PreviewColumnsN=2", "SelectColumns[1].ColumnIndex=3",
      "SelectColumns[1].Checked=1", "SelectColumns[2].ColumnIndex=1", "SelectColumns[2].ColumnName=Who",
      "SelectColumns[2].Checked=1", "SelectColumns[3].ColumnIndex=0", "SelectColumns[3].Checked=1",
      "SelectColumnsCount=3"},
     "Who,id\r\nAnn,1\r\n,2\r\n,3\r\n"},
    // The first two lines hold id, Name and note only: the window's panel, rebuilt from
    // the preview of those lines, drops the checked item for late, so Start writes Key
    // alone.
    {"CustomPageDropsItemsBeyondTheDiscoveredColumns", Concat({"OutHeader=1", "PreviewMaxLines=2"}, kCustomPage),
     "Key\r\n1\r\n2\r\n3\r\n", kLateNotWritten},
    {"AllColumnsPageIgnoresTheSelection", Concat(Concat({"OutHeader=1"}, kCustomPage), {" SelectCustomColumns=0"}),
     kHeader + kRows},
    {"PageKeyWithoutTheLeadingBlankIsUnknown",
     Concat({"OutHeader=1", "SelectCustomColumns=1"},
            std::vector<std::string>(kCustomPage.begin() + 1, kCustomPage.end())),
     kHeader + kRows},
    {"PageOutOfRangeIgnored", Concat(Concat({"OutHeader=1"}, kCustomPage), {" SelectCustomColumns=2"}),
     kHeader + kRows},
    {"EveryOptionTogether",
     {"OutHeader=1", "QuoteColumns=1", "OutUpperCase=1", "OutFileFormat=UTF8BOM", "OutFileEndings=Unix",
      "PreviewMaxLines=2", "SkipBadChars=1", " SelectCustomColumns=1", "PreviewColumnsN=3",
      "SelectColumns[1].ColumnIndex=2", "SelectColumns[1].ColumnName=n", "SelectColumns[1].Checked=1",
      "SelectColumns[2].ColumnIndex=0", "SelectColumns[2].Checked=1", "SelectColumnsCount=2"},
     kBom + "\"N\",\"ID\"\n,\"1\"\n\"X,Y\",\"2\"\n,\"3\"\n",
     kLateNotWritten + kOneFiltered},
};

// Joins the fixture with the parameter, so SetUp has prepared the files before a case's GetParam
// is read.
class TStoredOptionTest : public TSettingsFileTest, public ::testing::WithParamInterface<TStoredCase> {};

TEST_P(TStoredOptionTest, DrivesTheConversion) {
  const TStoredCase& c = GetParam();
  WriteSettings(UserSettings(), WithFiles(c.lines));
  // Read back before the run, so that the comparison at the end would catch a program that
  // rewrites or reorders its settings.
  const std::string settings = ReadFile(UserSettings());
  // No SOURCE or OUTPUT is given: both have to come from the stored SourceFile and OutputFile.
  const TRunResult r = Run({"convert", "--settings"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // The match is exact, so an unexpected warning fails the case as surely as a missing one. When
  // both kinds occur, the one about unwritten names comes before the filter's.
  EXPECT_EQ(r.err, "3 rows converted.\n" + c.warnings);
  EXPECT_EQ(ReadFile(Path("out.csv")), c.expected);
  EXPECT_EQ(ReadFile(UserSettings()), settings) << "the command line never writes the settings file";
  // No temporary file may be left once the run has ended.
  EXPECT_EQ(FilesIn(Private()), std::vector<std::string>{});
}

// The generator turns each case's name into the test's name, so a single case can be run with a
// filter and a failure points at its row.
INSTANTIATE_TEST_SUITE_P(Cases, TStoredOptionTest, ::testing::ValuesIn(kStoredCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- The command line wins -----------------------------------------------------------

struct TOverrideCase {
  const char* name;
  std::vector<std::string> lines;
  // Appended after `convert --settings`, so each case has the stored value and the option in force
  // at once.
  std::vector<std::string> options;
  std::string expected;
  std::string warnings = "";  // what follows the summary on standard error
};

// Google Test finds this by argument-dependent lookup, so it has to stay in the namespace of
// TOverrideCase.
void PrintTo(const TOverrideCase& c, std::ostream* os) { *os << c.name; }

// Mostly pairs of a stored value and an option that disagrees with it, with expected bytes the
// stored value alone would not give. In ColumnsOverStoredSelection, #1 is the first discovered
// column, id, and not the first item of the stored page, which is late.
// ColumnsOverStoredEmptySelection stores a page that is refused by itself and becomes valid once
// --columns names a column. The --allowed-chars case over SkipBadChars=0 shows that a pattern
// given on the command line switches the filter on without --filter.
const TOverrideCase kOverrideCases[] = {
    {"EolOverStoredEndings", {"OutFileEndings=Unix"}, {"--eol=windows"}, kRows},
    {"DelimiterOverStoredDelimiter", {"ColumnDelimiter=tab"}, {"--delimiter=,"}, kRows},
    {"DiscoverLinesOverPreviewMaxLines", {"OutHeader=1", "PreviewMaxLines=1"}, {"--discover-lines=3"}, kHeader + kRows},
    {"DiscoverLinesOverStoredDiscoverAllLines",
     {"OutHeader=1", "DiscoverAllLines=1"},
     {"--discover-lines=1"},
     "id,Name\r\n1,Ann\r\n2,\r\n3,\r\n",
     kNoteAndLateNotWritten},
    {"DiscoverAllOverPreviewMaxLines", {"OutHeader=1", "PreviewMaxLines=1"}, {"--discover-lines=all"}, kHeader + kRows},
    {"ColumnsOverStoredSelection",
     Concat({"OutHeader=1"}, kCustomPage),
     {"--columns=note,#1"},
     "note,id\r\n,1\r\n\"x,y\",2\r\n,3\r\n"},
    {"AllowedCharsOverStoredPattern",
     {"SkipBadChars=1", "AllowedChars={}\":a-z0-9,"},
     {"--allowed-chars={}\":A-Za-z0-9,"},
     "1,Ann,,\r\n2,,\"x,y\",\r\n3,,,L\r\n",
     kOneFiltered},
    {"AllowedCharsOverStoredSkipOff",
     {"SkipBadChars=0"},
     {"--allowed-chars={}\":A-Za-z0-9,"},
     "1,Ann,,\r\n2,,\"x,y\",\r\n3,,,L\r\n",
     kOneFiltered},
    {"FilterOverStoredSkipOff", {"SkipBadChars=0"}, {"--filter"}, "1,Ann,,\r\n2,,\"x,y\",\r\n3,,,L\r\n", kOneFiltered},
    {"SwitchesAddToStoredOptions",
     {"OutFileEndings=Unix"},
     {"--header", "--bom", "--quote"},
     kBom + "\"id\",\"Name\",\"note\",\"late\"\n\"1\",\"Ann\",,\n\"2\",,\"x,y\",\n\"3\",,,\"L\xC3\xA9\"\n"},
    {"ColumnsOverStoredEmptySelection", {" SelectCustomColumns=1"}, {"--columns=id"}, "1\r\n2\r\n3\r\n"},
    {"UpperOverStoredLower",
     {"OutHeader=1", "OutLowerCase=1"},
     {"--upper"},
     "ID,NAME,NOTE,LATE\r\n1,ANN,,\r\n2,,\"X,Y\",\r\n3,,,L\xC3\xA9\r\n"},
    {"LowerOverStoredUpper",
     {"OutHeader=1", "OutUpperCase=1"},
     {"--lower"},
     "id,name,note,late\r\n1,ann,,\r\n2,,\"x,y\",\r\n3,,,l\xC3\xA9\r\n"},
};

class TOverrideTest : public TSettingsFileTest, public ::testing::WithParamInterface<TOverrideCase> {};

TEST_P(TOverrideTest, CommandLineWins) {
  const TOverrideCase& c = GetParam();
  WriteSettings(UserSettings(), WithFiles(c.lines));
  const TRunResult r = Run(Concat({"convert", "--settings"}, c.options));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "3 rows converted.\n" + c.warnings);
  EXPECT_EQ(ReadFile(Path("out.csv")), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TOverrideTest, ::testing::ValuesIn(kOverrideCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The window's "Arrays:" choice, stored; the command line's --arrays, --unwind and
// --no-unwind over it.
TEST_F(TSettingsFileTest, StoredArrayChoiceAndTheCommandLineOverIt) {
  WriteFile(Path("arrays.json"), "{\"id\":1,\"tags\":[\"a\",\"b\"]}\n");
  // The summary shows which way the array went: as text or as columns the record stays one row,
  // while unwinding tags gives "2 rows from 1 record". A stored Arrays=rows is an unwind of
  // UnwindArray, which --arrays=columns does not cancel, so tags is still split into rows;
  // spreading it into tags_1 and tags_2 also takes --no-unwind.
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> options;
    std::string expected;
    std::string summary;
  } cases[] = {
      {"NoKeyIsTheText", {}, {}, "id,tags\n1,\"[\"\"a\"\",\"\"b\"\"]\"\n", "1 rows converted.\n"},
      {"Columns", {"Arrays=columns"}, {}, "id,tags_1,tags_2\n1,a,b\n", "1 rows converted.\n"},
      {"Rows", {"Arrays=rows", "UnwindArray=tags"}, {}, "id,tags\n1,a\n1,b\n", "2 rows from 1 record converted.\n"},
      {"AnUnknownValueIsTheText",
       {"Arrays=cells", "UnwindArray=tags"},
       {},
       "id,tags\n1,\"[\"\"a\"\",\"\"b\"\"]\"\n",
       "1 rows converted.\n"},
      {"ArraysOverStoredRowsKeepsTheRows",
       {"Arrays=rows", "UnwindArray=tags"},
       {"--arrays=columns"},
       "id,tags\n1,a\n1,b\n",
       "2 rows from 1 record converted.\n"},
      {"NoUnwindOverStoredRows",
       {"Arrays=rows", "UnwindArray=tags"},
       {"--no-unwind", "--arrays=columns"},
       "id,tags_1,tags_2\n1,a,b\n",
       "1 rows converted.\n"},
      {"UnwindOverStoredColumns",
       {"Arrays=columns"},
       {"--unwind=tags"},
       "id,tags\n1,a\n1,b\n",
       "2 rows from 1 record converted.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stored anew on each pass, so the array choice of the case before cannot linger. The header
    // and the LF line ends in the expected text come from the two lines all cases share.
    WriteSettings(UserSettings(), WithFiles(Concat({"OutHeader=1", "OutFileEndings=Unix"}, c.lines)));
    // The files given here replace the stored SourceFile and OutputFile, while the stored options
    // still apply.
    const TRunResult r = Run(Concat({"convert", "--settings", "arrays.json", "arrays.csv"}, c.options));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, c.summary);
    EXPECT_EQ(ReadFile(Path("arrays.csv")), c.expected);
  }
}

// The window's formula protection drives `convert --settings`, and --no-safe-formulas
// or the Unix preset turns it off there.
TEST_F(TSettingsFileTest, StoredFormulaProtectionGuardsUnlessTurnedOff) {
  WriteSettings(UserSettings(), WithFiles({"SafeFormulas=1"}));
  // One text that a spreadsheet would take for a formula and one negative number: the text gains a
  // leading apostrophe, and the number stays -1 although it starts with a minus sign.
  WriteFile(Path("formulas.json"), "{\"f\":\"@SUM(1)\",\"n\":-1}\n");
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string output;
  } cases[] = {
      {"stored", {}, "'@SUM(1),-1\r\n"},
      {"turned off", {"--no-safe-formulas"}, "@SUM(1),-1\r\n"},
      {"unix preset", {"--preset=unix"}, "@SUM(1),-1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"convert", "--settings", "formulas.json", "formulas.csv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const TRunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(Path("formulas.csv")), c.output);
    // The note about guarded text is expected exactly when no option is given, so both sides of
    // the comparison are true for the first case and false for the other two.
    EXPECT_EQ(r.err.find("note: 1 text value") != std::string::npos, c.options.empty()) << r.err;
  }
}

TEST_F(TSettingsFileTest, SourceAndOutputOnTheCommandLineWin) {
  WriteSettings(UserSettings(), WithFiles({"OutHeader=1"}));
  WriteFile(Path("other.json"), "{\"k\":\"v\"}\n");
  const TRunResult r = Run({"convert", "--settings", "other.json", "other.csv"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "1 rows converted.\n");
  // The header line is there because the stored OutHeader still applies when only the files are
  // overridden.
  EXPECT_EQ(ReadFile(Path("other.csv")), "k\r\nv\r\n");
  EXPECT_EQ(ReadFile(Path("out.csv")), "old\n");
}

TEST_F(TSettingsFileTest, StandardInputAndOutputOnTheCommandLine) {
  WriteSettings(UserSettings(), WithFiles({"OutFileEndings=Unix", "OutHeader=1"}));
  // The last argument is the program's standard input. Both dashes are needed, since with
  // --settings SOURCE and OUTPUT are given together or not at all.
  const TRunResult r = Run({"convert", "--settings", "-", "-"}, "{\"k\":\"v\"}\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "k\nv\n");
  EXPECT_EQ(ReadFile(Path("out.csv")), "old\n");
}

// --- The temporary folder ------------------------------------------------------------

TEST_F(TSettingsFileTest, CustomTempDirectoryIsUsedOnlyWhenSwitchedOn) {
  const fs::path chosen = FDir / "chosen";
  fs::create_directory(chosen);
  // Not created anywhere in this test: a run that tries to use it has to fail, which makes it a
  // probe for whether the stored folder is in force.
  const fs::path missing = FDir / "missing";
  {
    SCOPED_TRACE("switched on, folder present");
    WriteSettings(UserSettings(), WithFiles({"CustomTempDir=1", "TempDirectory=" + chosen.string()}));
    const TRunResult r = Run({"convert", "--settings"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(Path("out.csv")), kRows);
    // This check has to come before the last block, whose run goes back to the shared folder.
    EXPECT_FALSE(fs::exists(Private())) << "the shared temporary folder was used";
    EXPECT_EQ(FilesIn(chosen), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("switched on, folder missing: the run fails and keeps the output");
    // The first block has already written the converted rows, so the marker is put back before the
    // run that must not touch the output.
    WriteFile(Path("out.csv"), "old\n");
    WriteSettings(UserSettings(), WithFiles({"CustomTempDir=1", "TempDirectory=" + missing.string()}));
    const TRunResult r = Run({"convert", "--settings"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err, "");
    EXPECT_EQ(ReadFile(Path("out.csv")), "old\n");
  }
  {
    SCOPED_TRACE("switched on, folder missing, --temp-dir wins");
    // Relies on the block before: its settings still name the missing folder, and its failed run
    // left "old" in out.csv, so finding kRows proves that this run wrote it.
    const TRunResult r = Run({"convert", "--settings", "--temp-dir=" + chosen.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(Path("out.csv")), kRows);
    EXPECT_EQ(FilesIn(chosen), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("switched off: the stored folder is not used");
    // Put back because the run before wrote the same rows that are expected here.
    WriteFile(Path("out.csv"), "old\n");
    WriteSettings(UserSettings(), WithFiles({"CustomTempDir=0", "TempDirectory=" + missing.string()}));
    const TRunResult r = Run({"convert", "--settings"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(Path("out.csv")), kRows);
    EXPECT_EQ(FilesIn(Private()), std::vector<std::string>{});
  }
}

// --- Where the file is looked for ----------------------------------------------------

TEST_F(TSettingsFileTest, HomeConfigFolderWithoutXdgConfigHome) {
  // With the variable gone, the settings are expected under .config in HOME, which also lies
  // inside the test's folder.
  FEnv.erase("XDG_CONFIG_HOME");
  WriteSettings(FDir / "home" / ".config" / "Dunmarrow" / "dunmarrow.ini", WithFiles({"OutHeader=1"}));
  const TRunResult r = Run({"convert", "--settings"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(Path("out.csv")), kHeader + kRows);
}

TEST_F(TSettingsFileTest, RelativeXdgConfigHomeIsIgnored) {
  FEnv["XDG_CONFIG_HOME"] = "config";
  // A decoy where the relative value would lead from the program's current folder. It asks for LF
  // ends and no header, the right file below asks for a header, so the expected output can only
  // come from the second one.
  WriteSettings(Path("config/Dunmarrow/dunmarrow.ini"), WithFiles({"OutFileEndings=Unix"}));
  WriteSettings(FDir / "home" / ".config" / "Dunmarrow" / "dunmarrow.ini", WithFiles({"OutHeader=1"}));
  const TRunResult r = Run({"convert", "--settings"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(Path("out.csv")), kHeader + kRows);
}

TEST_F(TSettingsFileTest, ConfigWithAnAbsolutePath) {
  // A decoy in the usual place: if -config were ignored, the output would have LF ends and no
  // header.
  WriteSettings(UserSettings(), WithFiles({"OutFileEndings=Unix"}));
  const fs::path chosen = FDir / "elsewhere" / "my settings.ini";
  WriteSettings(chosen, WithFiles({"OutHeader=1"}));
  // The switch is accepted after --settings, before it and even ahead of the command word. The
  // blank in the file name also checks that the path is taken as one argument.
  for (const auto& args : {std::vector<std::string>{"convert", "--settings", "-config", chosen.string()},
                           std::vector<std::string>{"convert", "-config", chosen.string(), "--settings"},
                           std::vector<std::string>{"-config", chosen.string(), "convert", "--settings"}}) {
    // The third argument differs in all three lists (-config, the path, convert), so it is enough
    // to tell the passes apart.
    SCOPED_TRACE(args[2]);
    // Without this, the second and third passes could succeed on the output of the first.
    WriteFile(Path("out.csv"), "old\n");
    const TRunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(Path("out.csv")), kHeader + kRows);
  }
}

// A relative "-config" is inside the program's folder, never the current folder.
TEST_F(TSettingsFileTest, ConfigWithARelativePathIsInTheProgramFolder) {
  const fs::path chosen = FDir / "relative.ini";
  WriteSettings(chosen, WithFiles({"OutHeader=1"}));
  // Expressed from the program's folder, so the same text would normally lead somewhere else from
  // the test's current folder.
  const std::string relative = fs::relative(chosen, ProgramFolder()).string();
  // The relative path is empty when none exists between the two places, and the run below would
  // then test something else.
  ASSERT_FALSE(relative.empty());
  ASSERT_NE(relative.front(), '/');
  const TRunResult found = Run({"convert", "--settings", "-config", relative});
  EXPECT_EQ(found.exitCode, 0) << found.err;
  EXPECT_EQ(ReadFile(Path("out.csv")), kHeader + kRows);

  // The second half needs the name to be free in the program's folder. The tests only look there
  // and write nothing into it, so a file already present means a skip.
  if (fs::exists(ProgramFolder() / "beside.ini")) GTEST_SKIP() << "the program folder holds a beside.ini";
  // A readable file of that name in the current folder: the run has to fail all the same, and the
  // message has to name the program's folder.
  WriteSettings(Path("beside.ini"), WithFiles({}));
  const TRunResult missed = Run({"convert", "--settings", "-config", "beside.ini"});
  EXPECT_EQ(missed.exitCode, 1);
  EXPECT_EQ(missed.err, "dunmarrow convert: no settings file \"" + (ProgramFolder() / "beside.ini").string() + "\"\n");
}

TEST_F(TSettingsFileTest, AppSettingsDirLooksBesideTheProgram) {
  // Valid settings in the per-user folder, so a run that overlooked the switch would succeed and
  // replace the output.
  WriteSettings(UserSettings(), WithFiles({}));
  if (fs::exists(ProgramFolder() / "dunmarrow.ini")) GTEST_SKIP() << "the program folder holds a dunmarrow.ini";
  for (const auto& args : {std::vector<std::string>{"convert", "--settings", "-appsettingsdir"},
                           std::vector<std::string>{"-appsettingsdir", "convert", "--settings"}}) {
    SCOPED_TRACE(args[0]);
    const TRunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "dunmarrow convert: no settings file \"" + (ProgramFolder() / "dunmarrow.ini").string() + "\"\n");
    EXPECT_EQ(ReadFile(Path("out.csv")), "old\n");
  }
}

// A stored pattern that allows nothing by mistake (a hand-edited file, say) would empty
// every line: the run is refused naming the file and the pattern. Unused, it is no fault.
TEST_F(TSettingsFileTest, StoredPatternThatAllowsNothingFailsWhenItFilters) {
  WriteSettings(UserSettings(), WithFiles({"SkipBadChars=1", "AllowedChars=z-a"}));
  const TRunResult r = Run({"convert", "--settings"});
  EXPECT_EQ(r.exitCode, 1);
  // The refusal names both the file and the reversed range, because the pattern was not typed on
  // the command line and the user has to know where to correct it.
  EXPECT_EQ(r.err, "dunmarrow convert: the settings file \"" + UserSettings().string() +
                       "\" filters with the allowed characters 'z-a': the range \"z-a\" is reversed and allows "
                       "nothing\n");
  EXPECT_EQ(ReadFile(Path("out.csv")), "old\n");

  WriteSettings(UserSettings(), WithFiles({"SkipBadChars=0", "AllowedChars=z-a"}));
  const TRunResult unused = Run({"convert", "--settings"});
  EXPECT_EQ(unused.exitCode, 0) << unused.err;
  EXPECT_EQ(ReadFile(Path("out.csv")), kRows);
}

TEST_F(TSettingsFileTest, MissingSettingsFileFailsNamingIt) {
  // Both files are given and the source exists, so the missing settings are the only reason to
  // fail: --settings does not fall back to the defaults.
  const TRunResult r = Run({"convert", "--settings", "source.json", "out.csv"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dunmarrow convert: no settings file \"" + UserSettings().string() + "\"\n");
  EXPECT_EQ(ReadFile(Path("out.csv")), "old\n");

  const fs::path absent = FDir / "absent.ini";
  const TRunResult named = Run({"convert", "--settings", "-config", absent.string()});
  EXPECT_EQ(named.exitCode, 1);
  EXPECT_EQ(named.err, "dunmarrow convert: no settings file \"" + absent.string() + "\"\n");
}

TEST_F(TSettingsFileTest, UnreadableSettingsFileFails) {
  // A folder in the file's place exists but cannot be read as a file, even by root, whom
  // permission bits would not stop. The message therefore differs from the one for a missing file.
  const fs::path folder = FDir / "folder.ini";
  fs::create_directory(folder);
  const TRunResult r = Run({"convert", "--settings", "-config", folder.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "dunmarrow convert: Cannot read file \"" + folder.string() + "\": Is a directory\n");
  EXPECT_EQ(ReadFile(Path("out.csv")), "old\n");
}

TEST_F(TSettingsFileTest, SettingsWithoutSourceOrOutputFail) {
  // First only the source is named, then only the output: one without the other is refused in the
  // same words as neither would be.
  for (const std::string& line :
       {"SourceFile=" + Path("source.json").string(), "OutputFile=" + Path("out.csv").string()}) {
    SCOPED_TRACE(line);
    // Written without WithFiles, which would add both names and hide what is tested.
    WriteSettings(UserSettings(), {line, "OutHeader=1"});
    const TRunResult r = Run({"convert", "--settings"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "dunmarrow convert: the settings file \"" + UserSettings().string() +
                         "\" names no source or output file\n");
    EXPECT_EQ(ReadFile(Path("out.csv")), "old\n");
  }
}

TEST_F(TSettingsFileTest, UsageErrors) {
  // The stored settings are complete, so each failure below comes from the arguments alone.
  WriteSettings(UserSettings(), WithFiles({}));
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"convert", "--settings", "source.json"},
       "dunmarrow convert: give both SOURCE and OUTPUT, or neither\nTry 'dunmarrow convert --help'.\n"},
      {{"convert", "--settings", "-config"},
       "dunmarrow convert: option '-config' needs a file\nTry 'dunmarrow convert --help'.\n"},
      {{"convert", "--settings=1"},
       "dunmarrow convert: option '--settings' takes no value\nTry 'dunmarrow convert --help'.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const TRunResult r = Run(c.args);
    // A wrong command line ends with 2, whereas the settings problems in the other tests end with
    // 1, so a script can tell them apart.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ReadFile(Path("out.csv")), "old\n");
  }
}

// The window refuses to start when the custom page has no checked column; the command
// line must not replace the output with an empty file and call that a success.
TEST_F(TSettingsFileTest, CustomPageWithNoColumnToWriteFails) {
  // Each page selects nothing in its own way: the only item is unchecked; the checked item points
  // at index 3 while the panel holds one column; there are no items at all; or the checked column
  // is not among those discovered.
  const std::vector<std::vector<std::string>> pages = {
      {" SelectCustomColumns=1", "PreviewColumnsN=2", "SelectColumns[1].ColumnIndex=0", "SelectColumns[1].Checked=0",
       "SelectColumnsCount=1"},
      {" SelectCustomColumns=1", "PreviewColumnsN=1", "SelectColumns[1].ColumnIndex=3", "SelectColumns[1].Checked=1",
       "SelectColumnsCount=1"},
      {" SelectCustomColumns=1"},
      // Only late is checked, and the first line does not hold it.
      {"PreviewMaxLines=1", " SelectCustomColumns=1", "PreviewColumnsN=4", "SelectColumns[1].ColumnIndex=3",
       "SelectColumns[1].Checked=1", "SelectColumns[2].ColumnIndex=0", "SelectColumns[2].Checked=0",
       "SelectColumnsCount=2"},
  };
  for (const auto& page : pages) {
    // Needs a page with at least one line, since size() - 1 would wrap around for an empty one.
    SCOPED_TRACE(page[page.size() - 1]);
    WriteSettings(UserSettings(), WithFiles(page));
    const TRunResult r = Run({"convert", "--settings"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "dunmarrow convert: the settings file \"" + UserSettings().string() + "\" selects no column\n");
    EXPECT_EQ(ReadFile(Path("out.csv")), "old\n");
  }
}

}  // namespace
}  // namespace dunmarrow
