// Runs `dunmarrow convert` (the program named by DUNMARROW_EXE) as a user would: options,
// pipes, exit statuses, messages, signals, and the exact bytes of what it writes.
//
// Every test gets a fresh folder; the program runs there with TMPDIR pointed into it, so
// the private temporary folder belongs to the test alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/ProgramRun.h"
#include "support/Records.h"

namespace dunmarrow {
namespace {

namespace fs = std::filesystem;

const std::string kBom = "\xEF\xBB\xBF";

using test::GenerateRecords;

class TConvertCommandTest : public TProgramTest {
 protected:
  TConvertCommandTest() : TProgramTest("convert") {}

  void SetUp() override {
    TProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    FTmp = FDir / "tmp";
    fs::create_directory(FTmp);
    FPrivate = FTmp / "Brackwater";
    FEnv["TMPDIR"] = FTmp.string();
  }

  fs::path Path(const std::string& name) const { return FDir / name; }

  fs::path FTmp;
  fs::path FPrivate;
};

// --- Options: the output file byte for byte --------------------------------------------

const std::string kRecords = "{\"id\":1,\"Name\":\"Ann\"}\n{\"id\":2,\"note\":\"x,y\"}\n";
// One value holding each delimiter the output may use.
const std::string kDelimiterRecords = "{\"a\":\"x;y\",\"b\":\"p,q\",\"c\":\"t\\tu\",\"d\":\"v|w\"}\n";
const std::string kNonAscii =
    "{\"w\":\"caf\xC3\xA9 \xE2\x82\xAC"
    "5\"}\n";

// Text that a spreadsheet would run as formulas, and a number that looks like one.
const std::string kFormulas = "{\"f\":\"=1+1\",\"m\":\"-3\",\"n\":-3}\n";
const std::string kTwoGuarded =
    "note: 2 text values in 1 record started with = + - @, a tab or a carriage return and were written with a "
    "leading ' so that a spreadsheet shows them as text rather than as a formula (numbers are never changed), "
    "first on line 1\n";

// A header name and a line written whole that a spreadsheet would run as formulas.
const std::string kFormulaNames = "{\"=HYPERLINK(\\\"http://x\\\",\\\"y\\\")\":1,\"id\":\"+2\"}\n=SUM(4;5)\n";
const std::string kWholeLine2 =
    "warning: 1 line could not be read as a JSON object (not an object, malformed or nested too deeply) and was "
    "written whole as \"Column 1\": line 2\n";

// A key first met on the last line, and a case variant of an earlier one.
const std::string kLateKey = "{\"a\":1}\n{\"b\":2}\n{\"A\":3,\"late\":4}\n";

struct TOptionCase {
  const char* name;
  std::vector<std::string> options;
  std::string source;
  std::string expected;
  int rows;
  std::string warnings = "";  // what follows the summary on standard error
};

// Listed test names show the case's name, not its bytes.
void PrintTo(const TOptionCase& c, std::ostream* os) { *os << c.name; }

// kRecords discovered from its first line only: "note" of line 2 has no column.
const std::string kNoteNotWritten =
    "warning: 1 value under 1 name first met after the discovery lines (line 1) had no column and was not "
    "written: note (1 value, first on line 2)\n";

const TOptionCase kOptionCases[] = {
    {"Defaults", {}, kRecords, "1,Ann,\r\n2,,\"x,y\"\r\n", 2},
    {"Header", {"--header"}, kRecords, "id,Name,note\r\n1,Ann,\r\n2,,\"x,y\"\r\n", 2},
    {"Quote", {"--quote"}, kRecords, "\"1\",\"Ann\",\r\n\"2\",,\"x,y\"\r\n", 2},
    {"QuoteEmpty", {"--quote", "--quote-empty"}, kRecords, "\"1\",\"Ann\",\"\"\r\n\"2\",\"\",\"x,y\"\r\n", 2},
    {"QuoteEmptyAloneChangesNothing", {"--quote-empty"}, kRecords, "1,Ann,\r\n2,,\"x,y\"\r\n", 2},
    {"Upper", {"--upper", "--header"}, kRecords, "ID,NAME,NOTE\r\n1,ANN,\r\n2,,\"X,Y\"\r\n", 2},
    {"Lower", {"--lower", "--header"}, kRecords, "id,name,note\r\n1,ann,\r\n2,,\"x,y\"\r\n", 2},
    {"LowerAfterUpperIsTurnedOff", {"--upper", "--no-upper", "--lower"}, kRecords, "1,ann,\r\n2,,\"x,y\"\r\n", 2},
    {"Bom", {"--bom"}, kRecords, kBom + "1,Ann,\r\n2,,\"x,y\"\r\n", 2},
    {"BomOnEmptyOutputIsLeftOut", {"--bom", "--header"}, "", "", 0},
    {"UnixEol", {"--eol=unix", "--header"}, kRecords, "id,Name,note\n1,Ann,\n2,,\"x,y\"\n", 2},
    {"UnixEolAsSeparateWord", {"--eol", "unix"}, kRecords, "1,Ann,\n2,,\"x,y\"\n", 2},
    {"WindowsEol", {"--eol=windows"}, kRecords, "1,Ann,\r\n2,,\"x,y\"\r\n", 2},
    {"DiscoverLines", {"--discover-lines=1", "--header"}, kRecords, "id,Name\r\n1,Ann\r\n2,\r\n", 2, kNoteNotWritten},
    {"DiscoverLinesAsSeparateWord",
     {"--discover-lines", "1", "--header"},
     kRecords,
     "id,Name\r\n1,Ann\r\n2,\r\n",
     2,
     kNoteNotWritten},
    {"DiscoverAllLines", {"--discover-lines=all", "--header"}, kLateKey, "a,b,late\r\n1,,\r\n,2,\r\n3,,4\r\n", 3},
    {"DiscoverLinesNumberAfterAllWins",
     {"--discover-lines=all", "--discover-lines=2", "--header"},
     kLateKey,
     "a,b\r\n1,\r\n,2\r\n3,\r\n",
     3,
     "warning: 1 value under 1 name first met after the discovery lines (lines 1 to 2) had no column and was not "
     "written: late (1 value, first on line 3)\n"},
    {"NoFilterKeepsEveryCharacter",
     {},
     kNonAscii,
     "caf\xC3\xA9 \xE2\x82\xAC"
     "5\r\n",
     1},
    {"FilterDropsCharactersOutsideTheDefaultSet",
     {"--filter"},
     kNonAscii,
     "caf 5\r\n",
     1,
     "warning: 2 characters outside the allowed set in 1 record were removed by the character filter, first on line "
     "1\n"},
    {"AllowedChars",
     {"--allowed-chars={}\":a-z"},
     kNonAscii,
     "caf\r\n",
     1,
     "warning: 4 characters outside the allowed set in 1 record were removed by the character filter, first on line "
     "1\n"},
    {"AllowedCharsAsSeparateWord",
     {"--allowed-chars", "{}\":a-z0-9"},
     kNonAscii,
     "caf5\r\n",
     1,
     "warning: 3 characters outside the allowed set in 1 record were removed by the character filter, first on line "
     "1\n"},
    // The chosen delimiter joins the fields, and only a field holding it (or a quote or a
    // line break) is quoted; before, --delimiter did not exist and ',' was fixed.
    {"DelimiterComma", {"--delimiter=,"}, kDelimiterRecords, "x;y,\"p,q\",t\tu,v|w\r\n", 1},
    {"DelimiterSemicolon", {"--delimiter=;"}, kDelimiterRecords, "\"x;y\";p,q;t\tu;v|w\r\n", 1},
    {"DelimiterBar", {"--delimiter=|"}, kDelimiterRecords, "x;y|p,q|t\tu|\"v|w\"\r\n", 1},
    {"DelimiterTab", {"--delimiter=tab"}, kDelimiterRecords, "x;y\tp,q\t\"t\tu\"\tv|w\r\n", 1},
    {"DelimiterTabAsSeparateWordWithHeader",
     {"--delimiter", "TAB", "--header"},
     kDelimiterRecords,
     "a\tb\tc\td\r\nx;y\tp,q\t\"t\tu\"\tv|w\r\n",
     1},
    {"DelimiterWithQuoteQuotesEveryField",
     {"--delimiter=;", "--quote"},
     kDelimiterRecords,
     "\"x;y\";\"p,q\";\"t\tu\";\"v|w\"\r\n",
     1},
    {"FormulasAsTheyCameByDefault", {}, kFormulas, "=1+1,-3,-3\r\n", 1},
    {"SafeFormulasGuardsTextValuesOnly", {"--safe-formulas"}, kFormulas, "'=1+1,'-3,-3\r\n", 1, kTwoGuarded},
    {"NoSafeFormulasAfterItTurnsItOff", {"--safe-formulas", "--no-safe-formulas"}, kFormulas, "=1+1,-3,-3\r\n", 1},
    {"PresetSpreadsheet",
     {"--preset=spreadsheet", "--header"},
     kFormulas,
     kBom + "\"f\",\"m\",\"n\"\r\n\"'=1+1\",\"'-3\",\"-3\"\r\n",
     1,
     kTwoGuarded},
    {"FormulaNamesAndLinesAsTheyCameByDefault",
     {"--header"},
     kFormulaNames,
     "\"=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",id,Column 1\r\n1,+2,\r\n,,=SUM(4;5)\r\n",
     2,
     kWholeLine2},
    {"SafeFormulasGuardsHeaderNamesAndLinesWrittenWhole",
     {"--header", "--safe-formulas"},
     kFormulaNames,
     "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",id,Column 1\r\n1,'+2,\r\n,,'=SUM(4;5)\r\n",
     2,
     kWholeLine2 +
         "note: 1 header name and 2 text values in 2 records started with = + - @, a tab or a carriage return and "
         "were written with a leading ' so that a spreadsheet shows them as text rather than as a formula (numbers "
         "are never changed), first on line 1\n"},
    {"SafeFormulasGuardsCustomHeaderNames",
     {"--header", "--safe-formulas", "--columns=f=@cmd,m=-x,n=ok"},
     kFormulas,
     "'@cmd,'-x,ok\r\n'=1+1,'-3,-3\r\n",
     1,
     "note: 2 header names and 2 text values in 1 record started with = + - @, a tab or a carriage return and "
     "were written with a leading ' so that a spreadsheet shows them as text rather than as a formula (numbers are "
     "never changed), first on line 1\n"},
    {"CustomHeaderNamesAsTheyCameByDefault",
     {"--header", "--columns=f=@cmd,m=ok"},
     kFormulas,
     "@cmd,ok\r\n=1+1,-3\r\n",
     1},
    {"PresetUnixAfterSpreadsheetTurnsTheGuardOff",
     {"--header", "--preset=spreadsheet", "--preset=unix"},
     kFormulaNames,
     "\"=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",id,Column 1\n1,+2,\n,,=SUM(4;5)\n",
     2,
     kWholeLine2},
    {"PresetUnixTurnsSafeFormulasOff", {"--safe-formulas", "--preset=unix"}, kFormulas, "=1+1,-3,-3\n", 1},
    {"PresetUnixOverridesWhatCameBefore", {"--quote", "--bom", "--preset", "unix"}, kFormulas, "=1+1,-3,-3\n", 1},
    {"OptionsAfterAPresetWin",
     {"--preset=spreadsheet", "--no-bom", "--eol=unix", "--no-safe-formulas"},
     kFormulas,
     "\"=1+1\",\"-3\",\"-3\"\n",
     1},
    {"CaseVariantKeysShareAColumn", {"--header"}, "{\"Key\":1}\n{\"KEY\":2}\n", "Key\r\n1\r\n2\r\n", 2},
};

class TConvertOptionTest : public TConvertCommandTest, public ::testing::WithParamInterface<TOptionCase> {};

TEST_P(TConvertOptionTest, WritesExactBytes) {
  const TOptionCase& c = GetParam();
  WriteFile(Path("source.json"), c.source);
  WriteFile(Path("out.csv"), "old\n");
  std::vector<std::string> args = {"convert", "source.json", "out.csv"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const TRunResult r = Run(args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::to_string(c.rows) + " rows converted.\n" + c.warnings);
  EXPECT_EQ(ReadFile(Path("out.csv")), c.expected);
  EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(ConvertCommand, TConvertOptionTest, ::testing::ValuesIn(kOptionCases),
                         [](const ::testing::TestParamInfo<TOptionCase>& testInfo) { return testInfo.param.name; });

// The output's name chooses a workbook (any letter case), --to overrides it; the options
// that only shape CSV text are named as ignored for a workbook; standard output gets a
// whole workbook.
TEST_F(TConvertCommandTest, WorkbookIsChosenByTheOutputNameOrTo) {
  struct TCase {
    std::vector<std::string> args;
    int exitCode;
    bool workbook;  // the output is a zip file
    std::string err;
  };
  const std::string ignored =
      "note: --quote, --eol, --safe-formulas and --preset only shape CSV text and were ignored "
      "for the workbook \"out.XLSX\"\n";
  const TCase cases[] = {
      {{"out.XLSX"}, 0, true, "2 rows converted.\n"},
      {{"out.csv", "--to=xlsx"}, 0, true, "2 rows converted.\n"},
      {{"out.xlsx", "--to=csv"}, 0, false, "2 rows converted.\n"},
      {{"out.XLSX", "--quote", "--eol=unix", "--safe-formulas", "--preset=unix", "--quote"},
       0,
       true,
       ignored + "2 rows converted.\n"},
      {{"out.csv", "--to=pdf"},
       2,
       false,
       "dunmarrow convert: --to must be 'csv' or 'xlsx', not 'pdf'\nTry 'dunmarrow convert --help'.\n"},
      {{"-", "--to=xlsx"}, 0, true, "2 rows converted.\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    WriteFile(Path("source.json"), kRecords);
    for (const char* name : {"out.XLSX", "out.xlsx", "out.csv"}) fs::remove(Path(name));
    std::vector<std::string> args = {"convert", "source.json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TRunResult r = Run(args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, c.err);
    if (c.exitCode != 0) {
      EXPECT_EQ(r.out, "");
      continue;
    }
    // Standard output gets the workbook whole, packed in a temporary file first.
    const std::string output = c.args.front() == "-" ? r.out : ReadFile(Path(c.args.front()));
    if (c.args.front() == "-") {
      ASSERT_GT(output.size(), 22u);
      EXPECT_EQ(output.substr(output.size() - 22, 4), "PK\x05\x06");  // the zip's end
    }
    EXPECT_EQ(output.substr(0, 2) == "PK", c.workbook) << output.substr(0, 40);
    if (!c.workbook) EXPECT_EQ(output, "1,Ann,\r\n2,,\"x,y\"\r\n");
  }
  EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
}

// A workbook for standard output that fails (strict, with a finding) writes nothing there.
TEST_F(TConvertCommandTest, FailedWorkbookWritesNothingToStandardOutput) {
  WriteFile(Path("source.json"), "{\"a\":1}\nnot json\n");
  const TRunResult r = Run({"convert", "source.json", "-", "--to=xlsx", "--strict"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("dunmarrow convert: Not every value"), std::string::npos) << r.err;
  EXPECT_EQ(FilesIn(FTmp), std::vector<std::string>{});
}

TEST_F(TConvertCommandTest, QuietPrintsNothing) {
  WriteFile(Path("source.json"), kRecords);
  const TRunResult r = Run({"convert", "--quiet", "source.json", "out.csv"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(Path("out.csv")), "1,Ann,\r\n2,,\"x,y\"\r\n");
}

TEST_F(TConvertCommandTest, ProgressGoesToStandardErrorEvenWhenItIsNoTerminal) {
  WriteFile(Path("source.json"), kRecords);
  const TRunResult r = Run({"convert", "source.json", "out.csv", "--progress"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("100%"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("2 lines"), std::string::npos) << r.err;
  const std::string summary = "2 rows converted.\n";
  ASSERT_GE(r.err.size(), summary.size());
  EXPECT_EQ(r.err.substr(r.err.size() - summary.size()), summary);
  EXPECT_EQ(ReadFile(Path("out.csv")), "1,Ann,\r\n2,,\"x,y\"\r\n");
  EXPECT_EQ(r.err.find("rows  "), std::string::npos) << r.err;

  // An unwound array: the progress says lines and rows apart, as the summary does.
  WriteFile(Path("arrays.json"), "{\"t\":[1,2,3]}\n{\"t\":[4]}\n");
  const TRunResult unwound = Run({"convert", "arrays.json", "out.csv", "--progress", "--unwind=t"});
  EXPECT_EQ(unwound.exitCode, 0) << unwound.err;
  EXPECT_NE(unwound.err.find("2 lines, 4 rows"), std::string::npos) << unwound.err;
  EXPECT_NE(unwound.err.find("\n4 rows from 2 records converted.\n"), std::string::npos) << unwound.err;
}

// The temporary file is made beside the output: a private folder that could not be used
// (open to others, a file in its place) is not needed, and is left as it is. Where the
// output's folder takes no new file and the private folder serves, such a folder is
// refused (shown where the permissions can show it: not as root).
TEST_F(TConvertCommandTest, UnusablePrivateFolderIsNotNeededBesideTheOutput) {
  WriteFile(Path("source.json"), kRecords);
  const struct {
    const char* name;
    void (*prepare)(const fs::path& folder);
    bool (*unchanged)(const fs::path& folder);
  } cases[] = {
      {"open to others",
       [](const fs::path& folder) {
         fs::create_directory(folder);
         ::chmod(folder.c_str(), 0777);
       },
       [](const fs::path& folder) {
         return fs::is_directory(folder) && (fs::status(folder).permissions() & fs::perms::all) == fs::perms::all;
       }},
      {"a file", [](const fs::path& folder) { std::ofstream(folder) << "x"; },
       [](const fs::path& folder) { return fs::is_regular_file(folder); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(FPrivate, ec);
    fs::remove_all(Path("ro"), ec);
    c.prepare(FPrivate);
    WriteFile(Path("out.csv"), "old\n");
    const TRunResult r = Run({"convert", "source.json", "out.csv", "--quiet"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(Path("out.csv")), "1,Ann,\r\n2,,\"x,y\"\r\n");
    EXPECT_TRUE(c.unchanged(FPrivate));
    if (::geteuid() == 0) continue;  // root writes into any folder
    fs::create_directory(Path("ro"));
    WriteFile(Path("ro") / "out.csv", "old\n");
    ::chmod(Path("ro").c_str(), 0555);
    const TRunResult refused = Run({"convert", "source.json", "ro/out.csv"});
    ::chmod(Path("ro").c_str(), 0755);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err.rfind("dunmarrow convert: CreateDirectory failed. ", 0), 0u) << refused.err;
    EXPECT_EQ(ReadFile(Path("ro") / "out.csv"), "old\n");
  }
}

TEST_F(TConvertCommandTest, TempDirHoldsTheTemporaryFileInsteadOfThePrivateFolder) {
  WriteFile(Path("source.json"), kRecords);
  fs::create_directory(Path("custom"));
  const TRunResult r = Run({"convert", "source.json", "out.csv", "--temp-dir=custom", "--quiet"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(Path("out.csv")), "1,Ann,\r\n2,,\"x,y\"\r\n");
  EXPECT_EQ(FilesIn(Path("custom")), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(FPrivate));
}

// --- Pipes ------------------------------------------------------------------------------

TEST_F(TConvertCommandTest, StandardInputToStandardOutputCarriesOnlyCsv) {
  const TRunResult r = RunWithInput({"convert", "-", "-", "--header"}, kRecords);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "id,Name,note\r\n1,Ann,\r\n2,,\"x,y\"\r\n");
  EXPECT_EQ(r.err, "2 rows converted.\n");
  EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
}

TEST_F(TConvertCommandTest, StandardInputToAFile) {
  WriteFile(Path("out.csv"), "old\n");
  const TRunResult r = RunWithInput({"convert", "-", "out.csv", "--eol=unix", "--bom"}, kRecords);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(Path("out.csv")), kBom + "1,Ann,\n2,,\"x,y\"\n");
}

TEST_F(TConvertCommandTest, FileToStandardOutput) {
  WriteFile(Path("source.json"), kRecords);
  const TRunResult r = Run({"convert", "source.json", "-", "--quote", "--quiet"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "\"1\",\"Ann\",\r\n\"2\",,\"x,y\"\r\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(TConvertCommandTest, EmptyStandardInputGivesEmptyOutput) {
  const TRunResult r = RunWithInput({"convert", "-", "-", "--bom", "--header"}, "");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "0 rows converted.\n");
}

// A reader that goes away (`| head`) ends the program without an error message, also
// when it was started with SIGPIPE ignored.
TEST_F(TConvertCommandTest, ClosedReaderEndsTheProgramQuietly) {
  WriteFile(Path("big.json"), GenerateRecords(100000));
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE default");
    TChild child = Start({"convert", "big.json", "-"}, TStartOptions().IgnorePipeSignal(ignored));
    std::string head;
    char buf[256];
    while (head.find('\n') == std::string::npos) {
      const ssize_t n = ::read(child.out, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    CloseFd(child.out);
    const TRunResult r = Finish(child);
    EXPECT_EQ(head.substr(0, head.find('\n') + 1), "0,user 0,\"a,b\",0,zz\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.signal == SIGPIPE || r.exitCode == 0) << "exit " << r.exitCode << ", signal " << r.signal;
  }
}

TEST_F(TConvertCommandTest, FullStandardOutputFailsNamingItAndTheCause) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  WriteFile(Path("source.json"), kRecords);
  TChild child = Start({"convert", "source.json", "-"}, TStartOptions().StdoutTo("/dev/full"));
  const TRunResult r = Finish(child);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "dunmarrow convert: Cannot write file \"standard output\". " + std::string(std::strerror(ENOSPC)) + "\n");
}

// --- Failures: exit status 1, the file and the cause named, the old output kept ----------

struct TFailureCase {
  const char* name;
  std::vector<std::string> args;
  std::string message;  // the whole of standard error after "dunmarrow convert: "
  bool prefixOnly = false;
  void (*prepare)(const fs::path& dir) = nullptr;
};

// Listed test names show the case's name, not its bytes.
void PrintTo(const TFailureCase& c, std::ostream* os) { *os << c.name; }

const TFailureCase kFailureCases[] = {
    {"MissingSource",
     {"convert", "missing.json", "out.csv"},
     "Cannot open file \"missing.json\". " + std::string(std::strerror(ENOENT)) + "\n"},
    {"SecondSourceMissing",
     {"convert", "source.json", "missing.json", "out.csv"},
     "Cannot open file \"missing.json\". " + std::string(std::strerror(ENOENT)) + "\n"},
    {"MissingOutputFolder",
     {"convert", "source.json", "absent/out.csv"},
     "Cannot create file \"absent/out.csv\". " + std::string(std::strerror(ENOENT)) + "\n"},
    {"OutputIsAFolder",
     {"convert", "source.json", "folder"},
     "Cannot create file \"folder\". " + std::string(std::strerror(EISDIR)) + "\n",
     false,
     [](const fs::path& dir) { fs::create_directory(dir / "folder"); }},
    {"MissingTempDir",
     {"convert", "source.json", "out.csv", "--temp-dir", "absent"},
     "GetTempFileName failed. " + std::string(std::strerror(ENOENT)) + ": \"absent\"\n"},
    {"LineLongerThanTheLimit",
     {"convert", "source.json", "out.csv", "--max-line-size=16"},
     "Line 1 of \"source.json\" is longer than the line size limit of 16 bytes.\n"},
};

class TConvertFailureTest : public TConvertCommandTest, public ::testing::WithParamInterface<TFailureCase> {};

TEST_P(TConvertFailureTest, ExitsWithOneAndKeepsTheOldOutput) {
  const TFailureCase& c = GetParam();
  WriteFile(Path("source.json"), kRecords);
  WriteFile(Path("out.csv"), "old\n");
  if (c.prepare != nullptr) c.prepare(FDir);
  const TRunResult r = Run(c.args);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  const std::string expected = "dunmarrow convert: " + c.message;
  if (c.prefixOnly) {
    EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
    EXPECT_GT(r.err.size(), expected.size() + 1) << "no cause given";
  } else {
    EXPECT_EQ(r.err, expected);
  }
  EXPECT_EQ(ReadFile(Path("out.csv")), "old\n");
  if (fs::is_directory(FPrivate)) {
    EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(ConvertCommand, TConvertFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<TFailureCase>& testInfo) { return testInfo.param.name; });

// --- What could not be written: warnings, --strict -------------------------------------

// Names after the discovery lines, a case variant next to its column, a line that is not
// an object: before, all three vanished behind "5 rows converted." and exit 0.
const std::string kUnplaced =
    "{\"id\":1,\"a\":1}\n{\"id\":2,\"a\":2}\n{\"id\":3,\"late\":4,\"x\":5}\n{\"id\":4,\"ID\":9,\"late\":6}\n[1,2]\n";
const std::string kUnplacedWarnings =
    "warning: 3 values under 2 names first met after the discovery lines (lines 1 to 2) had no column and were "
    "not written: late (2 values, first on line 3) and x (1 value, first on line 3)\n"
    "warning: 1 line could not be read as a JSON object (not an object, malformed or nested too deeply) and was "
    "not written, as no output column takes \"Column 1\": line 5\n"
    "warning: 1 value was not written because another value of the same record went to the same column (names "
    "that differ only in letter case, a repeated name, or a nested name that flattens onto another): ID (1 value, "
    "first on line 4)\n";

TEST_F(TConvertCommandTest, ValuesNotWrittenAreWarnedAfterTheSummary) {
  WriteFile(Path("source.json"), kUnplaced);
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "--quiet" : "default");
    fs::remove(Path("out.csv"));
    std::vector<std::string> args = {"convert", "source.json", "out.csv", "--discover-lines=2"};
    if (quiet) args.push_back("--quiet");
    const TRunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, (quiet ? "" : "5 rows converted.\n") + kUnplacedWarnings);
    EXPECT_EQ(ReadFile(Path("out.csv")), "1,1\r\n2,2\r\n3,\r\n4,\r\n,\r\n");
  }
}

TEST_F(TConvertCommandTest, ManyNamesAreCutShortWithAndMore) {
  std::string source = "{\"id\":0}\n";
  for (int i = 1; i <= 8; ++i) source += "{\"id\":" + std::to_string(i) + ",\"n" + std::to_string(i) + "\":1}\n";
  WriteFile(Path("source.json"), source);
  const TRunResult r = Run({"convert", "source.json", "-", "--discover-lines=1"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err,
            "9 rows converted.\n"
            "warning: 8 values under 8 names first met after the discovery lines (line 1) had no column and were "
            "not written: n1 (1 value, first on line 2), n2 (1 value, first on line 3), n3 (1 value, first on line "
            "4), n4 (1 value, first on line 5), n5 (1 value, first on line 6) and 3 more names\n");
}

TEST_F(TConvertCommandTest, StrictFailsOnValuesNotWrittenAndKeepsTheOldOutput) {
  WriteFile(Path("source.json"), kUnplaced);
  WriteFile(Path("out.csv"), "old\n");
  const TRunResult r = Run({"convert", "source.json", "out.csv", "--discover-lines=2", "--strict"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kUnplacedWarnings +
                       "dunmarrow convert: Not every value of the source could be written; the output was not "
                       "replaced\n");
  EXPECT_EQ(ReadFile(Path("out.csv")), "old\n");
  EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});

  // Discovering from every line leaves ID next to id in line 4, which still fails.
  const TRunResult all = Run({"convert", "source.json", "out.csv", "--strict"});
  EXPECT_EQ(all.exitCode, 1);
  EXPECT_EQ(ReadFile(Path("out.csv")), "old\n");

  // With every value placed, --strict converts as usual.
  WriteFile(Path("source.json"), kRecords);
  const TRunResult ok = Run({"convert", "source.json", "out.csv", "--strict"});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(ok.err, "2 rows converted.\n");
  EXPECT_EQ(ReadFile(Path("out.csv")), "1,Ann,\r\n2,,\"x,y\"\r\n");
}

// One chosen column whose value is empty, null or missing: before, the row was an empty
// line and CSV readers saw fewer records.
TEST_F(TConvertCommandTest, EveryRecordIsARowWithOneChosenColumn) {
  WriteFile(Path("source.json"),
            "{\"a\":\"x\",\"b\":1}\n{\"a\":\"\",\"b\":2}\n{\"a\":null,\"b\":3}\n{\"b\":4}\n{\"a\":\"y\",\"b\":5}\n");
  const TRunResult r = Run({"convert", "source.json", "-", "--columns=a"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "x\r\n\"\"\r\n\"\"\r\n\"\"\r\ny\r\n");
  EXPECT_EQ(r.err, "5 rows converted.\n");
  const TRunResult quoted = Run({"convert", "source.json", "-", "--columns=a", "--quote", "--quote-empty"});
  EXPECT_EQ(quoted.out, "\"x\"\r\n\"\"\r\n\"\"\r\n\"\"\r\n\"y\"\r\n");
}

// Arrays as columns or as rows: --columns chooses among the resulting columns, and the
// summary tells rows from records when an unwound array makes them differ.
TEST_F(TConvertCommandTest, ArraysAsColumnsOrAsRows) {
  WriteFile(Path("source.json"),
            "{\"id\":1,\"items\":[{\"sku\":\"x\",\"qty\":2},{\"sku\":\"y\"}],\"tags\":[\"a\"]}\n"
            "{\"id\":2,\"items\":[],\"tags\":[\"b\",\"c\"]}\n{\"id\":3}\n");
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string out;
    std::string err;
  } cases[] = {
      {"Columns",
       {"--arrays=columns"},
       "id,items_1_sku,items_1_qty,items_2_sku,tags_1,tags_2\n1,x,2,y,a,\n2,,,,b,c\n3,,,,,\n",
       "3 rows converted.\n"},
      {"ColumnsChosenByName",
       {"--arrays", "columns", "--columns=tags_2,id"},
       "tags_2,id\n,1\nc,2\n,3\n",
       "3 rows converted.\n"},
      {"ElementsBeyondTheDiscoveryLines",
       {"--arrays=columns", "--discover-lines=1", "--columns=tags_1"},
       "tags_1\na\nb\n\"\"\n",
       "3 rows converted.\nwarning: 1 value under 1 name first met after the discovery lines (line 1) had no "
       "column and was not written: tags_2 (1 value, first on line 2)\n"},
      {"Unwind",
       {"--unwind=items"},
       "id,items_sku,items_qty,tags\n1,x,2,\"[\"\"a\"\"]\"\n1,y,,\"[\"\"a\"\"]\"\n"
       "2,,,\"[\"\"b\"\",\"\"c\"\"]\"\n3,,,\n",
       "4 rows from 3 records converted.\n"},
      {"UnwindWithColumns",
       {"--unwind", "tags", "--arrays=columns", "--columns=id,tags"},
       "id,tags\n1,a\n2,b\n2,c\n3,\n",
       "4 rows from 3 records converted.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"convert", "source.json", "-", "--header", "--eol=unix"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const TRunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// --unwind names the array as columns are named, letter case ignored; a name that matches
// no array of the discovery lines is a warning from convert and columns, and fails a
// strict conversion.
TEST_F(TConvertCommandTest, UnwindIgnoresLetterCaseAndWarnsWhenItMatchesNoArray) {
  WriteFile(Path("source.json"),
            "{\"id\":1,\"Items\":[{\"sku\":\"x\"}]}\n{\"id\":2,\"items\":[{\"sku\":\"y\"},{\"sku\":\"z\"}]}\n");
  TRunResult r = Run({"convert", "source.json", "-", "--header", "--eol=unix", "--unwind=items"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "id,Items_sku\n1,x\n2,y\n2,z\n");
  EXPECT_EQ(r.err, "3 rows from 2 records converted.\n");
  r = Run({"columns", "source.json", "--unwind=ITEMS"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "id\nItems_sku\n");
  EXPECT_EQ(r.err, "");

  const std::string warning =
      "warning: the array to unwind, \"orders\", matches no array of the discovery lines (lines 1 to 2, letter case "
      "ignored), so no column was made for its elements\n";
  r = Run({"convert", "source.json", "out.csv", "--unwind=orders"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "2 rows converted.\n" + warning);
  r = Run({"columns", "source.json", "--unwind=orders"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "id\nItems\n");
  EXPECT_EQ(r.err, warning);
  WriteFile(Path("out.csv"), "old\n");
  r = Run({"convert", "source.json", "out.csv", "--unwind=orders", "--strict"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, warning +
                       "dunmarrow convert: Not every value of the source could be written; the output was not "
                       "replaced\n");
  EXPECT_EQ(ReadFile(Path("out.csv")), "old\n");
}

// What a value is read as without a word before: escapes that JSON does not define, and
// an array kept as text that is not JSON, are warned about and fail --strict; the JSON
// escapes stay silent.
TEST_F(TConvertCommandTest, LenientEscapesAndArraysThatAreNotJsonAreWarned) {
  const std::string strictFailure =
      "dunmarrow convert: Not every value of the source could be written; the output was not replaced\n";
  const struct {
    const char* name;
    std::string source;
    std::vector<std::string> options;
    std::string out;
    int rows;
    std::string warnings;
  } cases[] = {
      {"escapes JSON does not define",
       R"({"a":"A\x41B","b":"A\u12B","c":"C:\data","d":"\uZZZZ"})"
       "\n",
       {},
       "AAB,A\xC4\xAB,C:data,ZZZZ\n",
       1,
       "warning: 4 escapes that JSON does not define (\\x41, \\u12B, \\d and the like) in 1 record were read "
       "leniently (\\x41 as A, \\d as d), first on line 1\n"},
      {"JSON escapes",
       R"({"v":"\n\"\u00e9\ud83d\ude00"})"
       "\n",
       {},
       "\"\n\"\"é😀\"\n",
       1,
       ""},
      {"an array that is not JSON",
       "{\"id\":1,\"k\":[1,2]}\n{\"id\":2,\"k\":[1 2 3]}\n",
       {"--arrays=text"},
       "1,\"[1,2]\"\n2,[1 2 3]\n",
       2,
       "warning: 1 record held an array that is not valid JSON, written as it stands (nothing of it was lost): line 2 "
       "(at k)\n"},
      {"the same array as columns",
       "{\"id\":1,\"k\":[1,2]}\n{\"id\":2,\"k\":[1 2 3]}\n",
       {"--arrays=columns"},
       "1,1,2\n2,1,\n",
       2,
       "warning: 1 record could not be read to its end (a value or separator that is not JSON), and the values from "
       "there on were not written: line 2 (at k_1)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("source.json"), c.source);
    std::vector<std::string> args = {"convert", "source.json", "out.csv", "--eol=unix"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    TRunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(Path("out.csv")), c.out);
    EXPECT_EQ(r.err, std::to_string(c.rows) + " rows converted.\n" + c.warnings);
    WriteFile(Path("out.csv"), "old\n");
    args.push_back("--strict");
    r = Run(args);
    EXPECT_EQ(r.exitCode, c.warnings.empty() ? 0 : 1) << r.err;
    EXPECT_EQ(ReadFile(Path("out.csv")), c.warnings.empty() ? c.out : "old\n");
    if (!c.warnings.empty()) EXPECT_EQ(r.err, c.warnings + strictFailure);
  }
}

// --- Usage ------------------------------------------------------------------------------

TEST_F(TConvertCommandTest, UsageErrorsExitWithTwo) {
  WriteFile(Path("source.json"), kRecords);
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"NoArguments", {"convert"}},
      {"OnlySource", {"convert", "source.json"}},
      {"StandardInputTwice", {"convert", "-", "source.json", "-", "out.csv"}},
      {"EmptySourceColumn", {"convert", "source.json", "out.csv", "--source-column="}},
      {"UnknownOption", {"convert", "source.json", "out.csv", "--bogus"}},
      {"BadLineEnd", {"convert", "source.json", "out.csv", "--eol=mac"}},
      {"MissingValue", {"convert", "source.json", "out.csv", "--eol"}},
      {"BadNumber", {"convert", "source.json", "out.csv", "--discover-lines=many"}},
      {"UnknownDelimiter", {"convert", "source.json", "out.csv", "--delimiter=:"}},
      {"UnknownPreset", {"convert", "source.json", "out.csv", "--preset=excel"}},
      {"ValueForSafeFormulas", {"convert", "source.json", "out.csv", "--safe-formulas=yes"}},
      {"DelimiterOfTwoCharacters", {"convert", "source.json", "out.csv", "--delimiter=;;"}},
      {"EmptyDelimiter", {"convert", "source.json", "out.csv", "--delimiter="}},
      {"ZeroLineSize", {"convert", "source.json", "out.csv", "--max-line-size=0"}},
      {"UnknownSizeUnit", {"convert", "source.json", "out.csv", "--max-line-size=1T"}},
      {"ValueForASwitch", {"convert", "source.json", "out.csv", "--quote=yes"}},
      {"UnknownArrayMode", {"convert", "source.json", "out.csv", "--arrays=rows"}},
      {"EmptyUnwind", {"convert", "source.json", "out.csv", "--unwind="}},
      {"EmptyTempDir", {"convert", "source.json", "out.csv", "--temp-dir="}},
      {"QuietAndProgress", {"convert", "source.json", "out.csv", "--quiet", "--progress"}},
      {"ReversedRangeAllowsNothing", {"convert", "source.json", "out.csv", "--allowed-chars=z-a"}},
      {"EscapeCutOffAtTheEnd", {"convert", "source.json", "out.csv", "--allowed-chars", "a-z\\"}},
      {"RangeCutOffAtTheEnd", {"convert", "source.json", "out.csv", "--allowed-chars", "0-9a-\\"}},
      {"UnknownCommand", {"frobnicate", "source.json"}},
      {"OptionsEndedByDoubleDash", {"convert", "--", "--header"}},
      {"CommandOptionBeforeTheCommand", {"--header", "convert", "source.json", "out.csv"}},
      {"SwitchesWithoutACommand", {"-appsettingsdir", "--bogus"}},
      {"SwitchBeforeACommandThatTakesNone", {"-appsettingsdir", "columns", "source.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TRunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("dunmarrow", 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(Path("out.csv")));
  }
}

// Values that used to run as something else: a discovery count below one ran as one, an
// empty allowed set filtered nothing, and --upper with --lower wrote upper case. Each is
// refused before anything is read, naming the option; the old output stays.
TEST_F(TConvertCommandTest, OptionValuesThatMeantSomethingElseAreRefused) {
  WriteFile(Path("source.json"), kRecords);
  const std::string discoverLines = "--discover-lines must be 1 or more (or 'all'), not ";
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {"DiscoverLinesZero", {"--discover-lines=0"}, discoverLines + "'0'"},
      {"DiscoverLinesMinusOne", {"--discover-lines=-1"}, discoverLines + "'-1'"},
      {"DiscoverLinesNegativeAsSeparateWord", {"--discover-lines", "-5"}, discoverLines + "'-5'"},
      {"EmptyAllowedChars",
       {"--allowed-chars="},
       "--allowed-chars needs the characters to allow; an empty set filters nothing"},
      {"EmptyAllowedCharsAsSeparateWord",
       {"--filter", "--allowed-chars", ""},
       "--allowed-chars needs the characters to allow; an empty set filters nothing"},
      {"UpperAndLower", {"--upper", "--lower"}, "--upper and --lower exclude each other"},
      {"LowerAndUpper", {"--lower", "--header", "--upper"}, "--upper and --lower exclude each other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("out.csv"), "old\n");
    std::vector<std::string> args = {"convert", "source.json", "out.csv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const TRunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dunmarrow convert: " + c.message + "\nTry 'dunmarrow convert --help'.\n");
    EXPECT_EQ(ReadFile(Path("out.csv")), "old\n");
  }
}

// Before, such a pattern was taken as it was and emptied every line of the output.
TEST_F(TConvertCommandTest, AllowedCharsThatAllowNothingByMistakeAreNamed) {
  WriteFile(Path("source.json"), kRecords);
  const TRunResult r = Run({"convert", "source.json", "out.csv", "--allowed-chars=a-zZ-A"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err,
            "dunmarrow convert: --allowed-chars 'a-zZ-A': the range \"Z-A\" is reversed and allows nothing\n"
            "Try 'dunmarrow convert --help'.\n");
  EXPECT_FALSE(fs::exists(Path("out.csv")));
}

// Every line for the columns needs a second pass over the source, which standard input
// and a pipe cannot give: a usage error before anything is read or written.
TEST_F(TConvertCommandTest, DiscoverAllLinesRefusesASourceThatCannotBeReadTwice) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0) << std::strerror(errno);
  WriteFile(Path("out.csv"), "old\n");
  const struct {
    const char* name;
    std::string source;
    std::string what;
  } cases[] = {{"StandardInput", "-", "standard input"}, {"NamedPipe", "fifo", "'fifo'"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TChild child = Start({"convert", c.source, "out.csv", "--discover-lines=all"}, TStartOptions::PipedInput());
    const TRunResult r = Finish(child, kRecords);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dunmarrow convert: --discover-lines=all reads the source twice and needs a regular file, not " +
                         c.what + "; give a number of lines instead\nTry 'dunmarrow convert --help'.\n");
    EXPECT_EQ(ReadFile(Path("out.csv")), "old\n");
  }
}

// Today's fault: a discovery count past the file's lines held the whole source in memory
// (539 MB for a 500 MB file). The peak now stays within a fixed budget above what a
// short discovery takes, for `all` and for a huge count alike, with the same output.
TEST_F(TConvertCommandTest, DiscoveringFromEveryLineKeepsMemoryFlat) {
  constexpr int kRecordCount = 700000;  // about 64 MB
  WriteFile(Path("source.json"), GenerateRecords(kRecordCount));
  const auto peakKilobytes = [&](const std::string& discover, const std::string& output) {
    TChild child = Start({"convert", "source.json", output, "-q", discover}, TStartOptions().CaptureInFiles(FDir));
    int status = 0;
    struct rusage usage {};
    EXPECT_EQ(::wait4(child.pid, &status, 0, &usage), child.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(child.errFile);
    return static_cast<long>(usage.ru_maxrss);
  };
  const long shortDiscovery = peakKilobytes("--discover-lines=10", "short.csv");
  const long all = peakKilobytes("--discover-lines=all", "all.csv");
  const long huge = peakKilobytes("--discover-lines=2147483647", "huge.csv");
  const long fileKilobytes = static_cast<long>(fs::file_size(Path("source.json")) / 1024);
  // The budget of held lines is 16 MB; the file is four times that.
  EXPECT_LT(all - shortDiscovery, fileKilobytes / 2) << "short: " << shortDiscovery << " KB, all: " << all << " KB";
  EXPECT_LT(huge - shortDiscovery, fileKilobytes / 2) << "short: " << shortDiscovery << " KB, huge: " << huge << " KB";
  const std::string expected = ReadFile(Path("short.csv"));
  EXPECT_EQ(ReadFile(Path("all.csv")), expected);
  EXPECT_EQ(ReadFile(Path("huge.csv")), expected);
}

TEST_F(TConvertCommandTest, HelpAndVersionGoToStandardOutput) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* pattern;
  } cases[] = {
      {"ConvertHelp", {"convert", "--help"}, "^Usage: dunmarrow convert SOURCE\\.\\.\\. OUTPUT[^]*--temp-dir[^]*"},
      {"ConvertHelpAfterFiles", {"convert", "a.json", "b.csv", "-h"}, "^Usage: dunmarrow convert [^]*"},
      {"Help", {"--help"}, "^Usage: dunmarrow COMMAND[^]*convert[^]*"},
      {"HelpAfterSwitches", {"-config", "a.ini", "--help"}, "^Usage: dunmarrow COMMAND[^]*"},
      {"HelpCommandAfterSwitches", {"-appsettingsdir", "help"}, "^Usage: dunmarrow COMMAND[^]*"},
      {"ConvertHelpAfterSwitches", {"-appsettingsdir", "convert", "--help"}, "^Usage: dunmarrow convert [^]*"},
      {"Version", {"--version"}, "^dunmarrow [0-9]+\\.[0-9]+\\.[0-9]+\n$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TRunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::regex_search(r.out, std::regex(c.pattern))) << r.out;
  }
}

// --- Signals ----------------------------------------------------------------------------

// True once the program's progress line shows on its standard error pipe: the run is
// under way and the stop signals are caught.
bool WaitForProgressLine(const TChild& child) {
  std::string progress;
  char buf[256];
  while (progress.find('%') == std::string::npos) {
    const ssize_t n = ::read(child.err, buf, sizeof buf);
    if (n <= 0) return false;
    progress.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// True once `pid` holds a file of `folder` open (an unnamed temporary file included), or
// false after 30 seconds.
// With `temporaryOnly`, only a temporary file counts: one with no name ("#inode
// (deleted)", as the system shows it) or a hidden one, not the source beside it.
bool WaitForOpenFileIn(pid_t pid, const fs::path& folder, bool temporaryOnly = false) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const std::string prefix = folder.string() + "/";
  while (std::chrono::steady_clock::now() < until) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      std::error_code linkEc;
      const std::string path = fs::read_symlink(entry.path(), linkEc).string();
      if (path.rfind(prefix, 0) == 0 &&
          (!temporaryOnly ||
           (path.size() > prefix.size() && (path[prefix.size()] == '#' || path[prefix.size()] == '.'))))
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// SIGINT, SIGTERM, SIGHUP and SIGQUIT act as the Stop button: the run ends as stopped
// with 128 + the signal, the old output stays byte for byte, and no temporary file is left.
TEST_F(TConvertCommandTest, SignalMidRunStopsAndKeepsTheOldOutput) {
  WriteFile(Path("big.json"), GenerateRecords(300000));
  const struct {
    int signal;
    int exitCode;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}, {SIGQUIT, 131}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    const std::string old = "old,content\r\n\xEF\xBB\xBF\r\n";
    WriteFile(Path("out.csv"), old);
    TChild child = Start({"convert", "big.json", "out.csv", "--quiet"});
    // The temporary file is open beside the output once the run is under way.
    ASSERT_TRUE(WaitForOpenFileIn(child.pid, FDir, true));
    ::kill(child.pid, c.signal);
    const TRunResult r = Finish(child);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err, "Terminated.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(Path("out.csv")), old);
    EXPECT_EQ(FilesIn(FDir), (std::vector<std::string>{"big.json", "out.csv", "tmp"}));
    EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
  }
}

// Stopped while reading standard input and writing standard output: the same status and
// message, and no CSV for a run that never got past its first lines.
TEST_F(TConvertCommandTest, SignalWhileReadingStandardInput) {
  TChild child = Start({"convert", "-", "-", "--progress"}, TStartOptions::PipedInput());
  const std::string first = "{\"a\":1}\n";
  ASSERT_EQ(::write(child.in, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  // The progress line shows once the run is under way and the signals are caught.
  ASSERT_TRUE(WaitForProgressLine(child));
  ::kill(child.pid, SIGINT);
  const TRunResult r = Finish(child, "{\"a\":2}\n");
  EXPECT_EQ(r.exitCode, 130) << r.err;
  const std::string terminated = "Terminated.\n";
  ASSERT_GE(r.err.size(), terminated.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - terminated.size()), terminated);
  EXPECT_EQ(r.out, "");
}

// A run that is killed outright leaves no temporary file: it has no name until it is
// committed. A named leftover of a process that is gone (from a file system without
// unnamed files) is removed by the next run.
TEST_F(TConvertCommandTest, KilledRunLeavesNoTemporaryFile) {
  WriteFile(Path("big.json"), GenerateRecords(300000));
  WriteFile(Path("out.csv"), "old\n");
  TChild child = Start({"convert", "big.json", "out.csv", "--quiet"});
  ASSERT_TRUE(WaitForOpenFileIn(child.pid, FDir, true));
  ::kill(child.pid, SIGKILL);
  const pid_t dead = child.pid;
  const TRunResult killed = Finish(child);
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_EQ(ReadFile(Path("out.csv")), "old\n");
  EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
  EXPECT_EQ(FilesIn(FDir), (std::vector<std::string>{"big.json", "out.csv", "tmp"}));

  // Left by a run that used the private folder, and by one beside the output.
  fs::create_directory(FPrivate);
  ::chmod(FPrivate.c_str(), 0700);
  WriteFile(FPrivate / ("dunmarrow-" + std::to_string(dead) + "-Qx7pLm.tmp"), "partial");
  WriteFile(Path(".out.csv.dunmarrow-" + std::to_string(dead) + "-Qx7pLm.tmp"), "partial");
  WriteFile(Path("small.json"), kRecords);
  const TRunResult r = Run({"convert", "small.json", "out.csv", "--quiet"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
  EXPECT_EQ(FilesIn(FDir), (std::vector<std::string>{"big.json", "out.csv", "small.json", "tmp"}));
}

// A file-size limit fails the write like a full disk: exit 1 with the file and the
// cause, the old output kept, no temporary file left (it used to kill the program).
TEST_F(TConvertCommandTest, FileSizeLimitFailsLikeAFullDisk) {
  WriteFile(Path("big.json"), GenerateRecords(20000));
  WriteFile(Path("out.csv"), "old\n");
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  TChild child = Start({"convert", "big.json", "out.csv"});
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  const TRunResult r = Finish(child);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 1);
  // The temporary file beside the output.
  EXPECT_TRUE(std::regex_match(r.err, std::regex("dunmarrow convert: Cannot write file \"\\.out\\.csv\\."
                                                 "dunmarrow-[0-9]+-[A-Za-z0-9]{6}\\.tmp\"\\. " +
                                                 std::string(std::strerror(EFBIG)) + "\n")))
      << r.err;
  EXPECT_EQ(ReadFile(Path("out.csv")), "old\n");
  EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
}

// The output that is the source itself, by any name or link, is refused before anything
// is read: exit 2, and the source is kept (it used to be replaced by the CSV).
TEST_F(TConvertCommandTest, OutputThatIsTheSourceIsRefused) {
  WriteFile(Path("source.json"), kRecords);
  fs::create_symlink("source.json", Path("link.json"));
  fs::create_hard_link(Path("source.json"), Path("hard.json"));
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string shownSource;
    std::string shownOutput;
  } cases[] = {
      {"SameName", {"convert", "source.json", "source.json"}, "source.json", "source.json"},
      {"DotSlash", {"convert", "source.json", "./source.json"}, "source.json", "./source.json"},
      {"SymbolicLink", {"convert", "source.json", "link.json"}, "source.json", "link.json"},
      {"HardLink", {"convert", "hard.json", "source.json", "--header"}, "hard.json", "source.json"},
      {"StandardInput", {"convert", "-", "source.json"}, "standard input", "source.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TStartOptions options;
    options.InputFrom(Path("source.json").string());
    const TRunResult r = Run(c.args, options);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "dunmarrow convert: The output file \"" + c.shownOutput + "\" is the source file \"" +
                         c.shownSource + "\"; writing it would destroy the source\n");
    EXPECT_EQ(ReadFile(Path("source.json")), kRecords);
    EXPECT_TRUE(fs::is_symlink(Path("link.json")));
    EXPECT_FALSE(fs::exists(FPrivate));
  }
}

// Standard output redirected into the source, by the shell or by the caller, is refused
// before anything is read: exit 2, naming the source. `>>` used to read its own rows
// without end on a large source, `1<>` overwrote it in place, and `>`, which has emptied
// it before the program starts, gave "0 rows converted." and exit 0.
TEST_F(TConvertCommandTest, StandardOutputThatIsTheSourceIsRefused) {
  const struct {
    const char* name;
    std::string source;  // as given; "-" reads source.json on standard input
    int flags;
    std::string left;  // what source.json holds afterwards
  } cases[] = {
      {"Appending", "source.json", O_WRONLY | O_APPEND, kRecords},
      {"ReadWrite", "source.json", O_RDWR, kRecords},
      {"Emptied", "source.json", O_WRONLY | O_TRUNC, ""},
      {"AppendingFromStandardInput", "-", O_WRONLY | O_APPEND, kRecords},
      {"EmptiedFromStandardInput", "-", O_WRONLY | O_TRUNC, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("source.json"), kRecords);
    TStartOptions options = TStartOptions().StdoutTo(Path("source.json").string(), c.flags);
    options.InputFrom(Path("source.json").string());
    const TRunResult r = Run({"convert", c.source, "-"}, options);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "dunmarrow convert: Standard output is the source file \"" +
                         std::string(c.source == "-" ? "standard input" : c.source) +
                         "\"; writing it would destroy the source\n");
    EXPECT_EQ(ReadFile(Path("source.json")), c.left);
    EXPECT_FALSE(fs::exists(FPrivate));
  }
  // Another regular file as standard output is written as before.
  WriteFile(Path("source.json"), kRecords);
  const TRunResult other = Run({"convert", "source.json", "-"}, TStartOptions().StdoutTo(Path("other.csv").string()));
  EXPECT_EQ(other.exitCode, 0) << other.err;
  EXPECT_EQ(ReadFile(Path("other.csv")), "1,Ann,\r\n2,,\"x,y\"\r\n");
}

// The offset of descriptor `fd` of process `pid`; -1 when it cannot be read.
long long DescriptorOffset(pid_t pid, int fd) {
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  std::string word;
  long long pos = -1;
  while (info >> word)
    if (word == "pos:" && (info >> pos)) break;
  return pos;
}

// A regular file on standard input that is truncated or rewritten while it is converted
// fails the run, as a named source does: exit 1, the old output kept. It used to end with
// exit 0 and the rows read so far. The program is held (SIGSTOP) once it has begun to
// read and before it read everything, while the file is changed.
TEST_F(TConvertCommandTest, StandardInputSourceChangedDuringTheRunFails) {
  const std::string records = GenerateRecords(300000);
  const struct {
    const char* name;
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"Truncated", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 3); }},
      {"RewrittenInPlace", test::RewriteInPlace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("big.json"), records);
    WriteFile(Path("out.csv"), "old\n");
    TChild child = Start({"convert", "-", "out.csv", "--quiet"}, TStartOptions().InputFrom(Path("big.json").string()));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (DescriptorOffset(child.pid, STDIN_FILENO) <= 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    ::kill(child.pid, SIGSTOP);
    const long long offset = DescriptorOffset(child.pid, STDIN_FILENO);
    EXPECT_GT(offset, 0);
    EXPECT_LT(offset, static_cast<long long>(records.size())) << "the run read everything before it was held";
    c.change(Path("big.json"));
    ::kill(child.pid, SIGCONT);
    const TRunResult r = Finish(child);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "dunmarrow convert: The source file changed during the conversion: \"standard input\".\n");
    EXPECT_EQ(ReadFile(Path("out.csv")), "old\n");
    EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
  }
}

// An empty output name is refused before converting (it used to fail at the rename after
// reading everything).
TEST_F(TConvertCommandTest, EmptyOutputNameIsRefusedFirst) {
  WriteFile(Path("source.json"), kRecords);
  const TRunResult r = Run({"convert", "source.json", ""});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "dunmarrow convert: The output file name is empty\n");
  EXPECT_FALSE(fs::exists(FPrivate));
}

// An existing FIFO as the output is written directly, as '-' is, and stays a FIFO.
TEST_F(TConvertCommandTest, FifoOutputIsWrittenDirectly) {
  WriteFile(Path("source.json"), kRecords);
  ASSERT_EQ(::mkfifo(Path("pipe.csv").c_str(), 0600), 0);
  const int reader = ::open(Path("pipe.csv").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::string got;
  std::thread drain([&] {
    ::fcntl(reader, F_SETFL, 0);
    // Until the program opened the FIFO a read finds no writer and returns 0 at once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got.find("2,,") == std::string::npos && std::chrono::steady_clock::now() < until) {
      char buf[256];
      const ssize_t n = ::read(reader, buf, sizeof buf);
      if (n > 0)
        got.append(buf, static_cast<std::size_t>(n));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const TRunResult r = Run({"convert", "source.json", "pipe.csv", "--header"});
  drain.join();
  ::close(reader);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(got, "id,Name,note\r\n1,Ann,\r\n2,,\"x,y\"\r\n");
  EXPECT_TRUE(fs::is_fifo(Path("pipe.csv")));
  EXPECT_FALSE(fs::exists(FPrivate));
}

// A stop while waiting to open a FIFO source that has no writer ends as a stop (it used
// to fail with "Interrupted system call").
TEST_F(TConvertCommandTest, StopWhileWaitingForAFifoSource) {
  ASSERT_EQ(::mkfifo(Path("in.fifo").c_str(), 0600), 0);
  for (const auto& [sig, code] : {std::pair{SIGTERM, 143}, std::pair{SIGINT, 130}}) {
    SCOPED_TRACE(strsignal(sig));
    TChild child = Start({"convert", "in.fifo", "out.csv"});
    // The temporary file is made before the source is opened, and the signals are
    // caught by then.
    ASSERT_TRUE(WaitForOpenFileIn(child.pid, FDir, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(child.pid, sig);
    const TRunResult r = Finish(child);
    EXPECT_EQ(r.exitCode, code) << r.err;
    EXPECT_EQ(r.err, "Terminated.\n");
    EXPECT_FALSE(fs::exists(Path("out.csv")));
    EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
  }
}

// A stop while waiting for the reader of a FIFO output ends as a stop.
TEST_F(TConvertCommandTest, StopWhileWaitingForAFifoOutputsReader) {
  WriteFile(Path("source.json"), kRecords);
  ASSERT_EQ(::mkfifo(Path("out.fifo").c_str(), 0600), 0);
  TChild child = Start({"convert", "source.json", "out.fifo", "--progress"});
  // The progress line shows once the run is under way and the signals are caught.
  ASSERT_TRUE(WaitForProgressLine(child));
  ::kill(child.pid, SIGTERM);
  const TRunResult r = Finish(child);
  EXPECT_EQ(r.exitCode, 143) << r.err;
  const std::string terminated = "Terminated.\n";
  ASSERT_GE(r.err.size(), terminated.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - terminated.size()), terminated);
  EXPECT_TRUE(fs::is_fifo(Path("out.fifo")));
}

// Paths are never cut: a temporary folder far longer than 259 characters is used whole.
TEST_F(TConvertCommandTest, LongTempDirIsUsedWhole) {
  WriteFile(Path("source.json"), kRecords);
  fs::path folder = FDir;
  while (folder.string().size() < 400) folder /= std::string(50, 't');
  fs::create_directories(folder);
  const TRunResult r = Run({"convert", "source.json", "out.csv", "--temp-dir=" + folder.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(Path("out.csv")), "1,Ann,\r\n2,,\"x,y\"\r\n");
  EXPECT_TRUE(fs::is_empty(folder));
}

// An output reached through a symbolic link: the file it leads to gets the CSV and the
// link stays (the link itself used to be replaced by a regular file, which for a link
// like /dev/stdout damages the system). Standard output redirected to a file is written
// through a link to /proc/self/fd/1.
TEST_F(TConvertCommandTest, OutputThroughALinkReplacesItsTarget) {
  WriteFile(Path("source.json"), kRecords);
  WriteFile(Path("real.csv"), "old\n");
  fs::create_symlink("real.csv", Path("link.csv"));
  fs::create_symlink("/proc/self/fd/1", Path("stdout-link"));
  fs::create_directory(Path("io"));
  const TRunResult viaLink = Run({"convert", "source.json", "link.csv", "--quiet"});
  EXPECT_EQ(viaLink.exitCode, 0) << viaLink.err;
  EXPECT_TRUE(fs::is_symlink(Path("link.csv")));
  EXPECT_EQ(ReadFile(Path("real.csv")), "1,Ann,\r\n2,,\"x,y\"\r\n");

  const TRunResult viaStdout =
      Run({"convert", "source.json", "stdout-link", "--quiet"}, TStartOptions().CaptureInFiles(Path("io")));
  EXPECT_EQ(viaStdout.exitCode, 0) << viaStdout.err;
  EXPECT_TRUE(fs::is_symlink(Path("stdout-link")));
  EXPECT_EQ(viaStdout.out, "1,Ann,\r\n2,,\"x,y\"\r\n");
  EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
}

}  // namespace
}  // namespace dunmarrow
