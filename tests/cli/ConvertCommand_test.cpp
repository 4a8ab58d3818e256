// Runs `dunmarrow convert` (the program named by DUNMARROW_EXE) as a user would: options,
// pipes, exit statuses, messages, signals, and the exact bytes of what it writes.
//
// Every test gets a fresh folder; the program runs there with TMPDIR pointed into it, so
// the private temporary folder belongs to the test alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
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
const std::string kNonAscii =
    "{\"w\":\"caf\xC3\xA9 \xE2\x82\xAC"
    "5\"}\n";

struct TOptionCase {
  const char* name;
  std::vector<std::string> options;
  std::string source;
  std::string expected;
  int rows;
};

// Listed test names show the case's name, not its bytes.
void PrintTo(const TOptionCase& c, std::ostream* os) { *os << c.name; }

const TOptionCase kOptionCases[] = {
    {"Defaults", {}, kRecords, "1,Ann,\r\n2,,\"x,y\"\r\n", 2},
    {"Header", {"--header"}, kRecords, "id,Name,note\r\n1,Ann,\r\n2,,\"x,y\"\r\n", 2},
    {"Quote", {"--quote"}, kRecords, "\"1\",\"Ann\",\r\n\"2\",,\"x,y\"\r\n", 2},
    {"QuoteEmpty",
     {"--quote", "--quote-empty"},
     kRecords,
     "\"1\",\"Ann\",\"\"\r\n\"2\",\"\",\"x,y\"\r\n",
     2},
    {"QuoteEmptyAloneChangesNothing", {"--quote-empty"}, kRecords, "1,Ann,\r\n2,,\"x,y\"\r\n", 2},
    {"Upper", {"--upper", "--header"}, kRecords, "ID,NAME,NOTE\r\n1,ANN,\r\n2,,\"X,Y\"\r\n", 2},
    {"Lower", {"--lower", "--header"}, kRecords, "id,name,note\r\n1,ann,\r\n2,,\"x,y\"\r\n", 2},
    {"UpperWinsOverLower", {"--lower", "--upper"}, kRecords, "1,ANN,\r\n2,,\"X,Y\"\r\n", 2},
    {"Bom", {"--bom"}, kRecords, kBom + "1,Ann,\r\n2,,\"x,y\"\r\n", 2},
    {"BomOnEmptyOutputIsLeftOut", {"--bom", "--header"}, "", "", 0},
    {"UnixEol", {"--eol=unix", "--header"}, kRecords, "id,Name,note\n1,Ann,\n2,,\"x,y\"\n", 2},
    {"UnixEolAsSeparateWord", {"--eol", "unix"}, kRecords, "1,Ann,\n2,,\"x,y\"\n", 2},
    {"WindowsEol", {"--eol=windows"}, kRecords, "1,Ann,\r\n2,,\"x,y\"\r\n", 2},
    {"DiscoverLines",
     {"--discover-lines=1", "--header"},
     kRecords,
     "id,Name\r\n1,Ann\r\n2,\r\n",
     2},
    {"DiscoverLinesAsSeparateWord",
     {"--discover-lines", "1", "--header"},
     kRecords,
     "id,Name\r\n1,Ann\r\n2,\r\n",
     2},
    {"DiscoverLinesZeroReadsOneLine",
     {"--discover-lines=0", "--header"},
     kRecords,
     "id,Name\r\n1,Ann\r\n2,\r\n",
     2},
    {"NoFilterKeepsEveryCharacter",
     {},
     kNonAscii,
     "caf\xC3\xA9 \xE2\x82\xAC"
     "5\r\n",
     1},
    {"FilterDropsCharactersOutsideTheDefaultSet", {"--filter"}, kNonAscii, "caf 5\r\n", 1},
    {"AllowedChars", {"--allowed-chars={}\":a-z"}, kNonAscii, "caf\r\n", 1},
    {"AllowedCharsAsSeparateWord", {"--allowed-chars", "{}\":a-z0-9"}, kNonAscii, "caf5\r\n", 1},
    {"CaseVariantKeysShareAColumn",
     {"--header"},
     "{\"Key\":1}\n{\"KEY\":2}\n",
     "Key\r\n1\r\n2\r\n",
     2},
};

class TConvertOptionTest : public TConvertCommandTest,
                           public ::testing::WithParamInterface<TOptionCase> {};

TEST_P(TConvertOptionTest, WritesExactBytes) {
  const TOptionCase& c = GetParam();
  WriteFile(Path("source.json"), c.source);
  WriteFile(Path("out.csv"), "old\n");
  std::vector<std::string> args = {"convert", "source.json", "out.csv"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const TRunResult r = Run(args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::to_string(c.rows) + " rows converted.\n");
  EXPECT_EQ(ReadFile(Path("out.csv")), c.expected);
  EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(ConvertCommand, TConvertOptionTest, ::testing::ValuesIn(kOptionCases),
                         [](const ::testing::TestParamInfo<TOptionCase>& info) {
                           return info.param.name;
                         });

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
    EXPECT_TRUE(r.signal == SIGPIPE || r.exitCode == 0)
        << "exit " << r.exitCode << ", signal " << r.signal;
  }
}

TEST_F(TConvertCommandTest, FullStandardOutputFailsNamingItAndTheCause) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  WriteFile(Path("source.json"), kRecords);
  TChild child = Start({"convert", "source.json", "-"}, TStartOptions().StdoutTo("/dev/full"));
  const TRunResult r = Finish(child);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "dunmarrow convert: Cannot write file \"standard output\". " +
                       std::string(std::strerror(ENOSPC)) + "\n");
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
    {"SourceIsAFolder",
     {"convert", "folder", "out.csv"},
     "Cannot open file \"folder\". " + std::string(std::strerror(EISDIR)) + "\n",
     false,
     [](const fs::path& dir) { fs::create_directory(dir / "folder"); }},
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
     "GetTempFileName failed. " + std::string(std::strerror(ENOENT)) + "\n"},
    {"PrivateFolderWritableByOthers",
     {"convert", "source.json", "out.csv"},
     "CreateDirectory failed. ",
     true,
     [](const fs::path& dir) {
       fs::create_directory(dir / "tmp" / "Brackwater");
       ::chmod((dir / "tmp" / "Brackwater").c_str(), 0777);
     }},
    {"LineLongerThanTheLimit",
     {"convert", "source.json", "out.csv", "--max-line-size=16"},
     "Line 1 of \"source.json\" is longer than the line size limit of 16 bytes.\n"},
    {"PrivateFolderIsAFile",
     {"convert", "source.json", "out.csv"},
     "CreateDirectory failed. ",
     true,
     [](const fs::path& dir) { std::ofstream(dir / "tmp" / "Brackwater") << "x"; }},
};

class TConvertFailureTest : public TConvertCommandTest,
                            public ::testing::WithParamInterface<TFailureCase> {};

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
                         [](const ::testing::TestParamInfo<TFailureCase>& info) {
                           return info.param.name;
                         });

// --- Usage ------------------------------------------------------------------------------

TEST_F(TConvertCommandTest, UsageErrorsExitWithTwo) {
  WriteFile(Path("source.json"), kRecords);
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"NoArguments", {"convert"}},
      {"OnlySource", {"convert", "source.json"}},
      {"ThreeFiles", {"convert", "source.json", "out.csv", "more.csv"}},
      {"UnknownOption", {"convert", "source.json", "out.csv", "--bogus"}},
      {"BadLineEnd", {"convert", "source.json", "out.csv", "--eol=mac"}},
      {"MissingValue", {"convert", "source.json", "out.csv", "--eol"}},
      {"BadNumber", {"convert", "source.json", "out.csv", "--discover-lines=many"}},
      {"ZeroLineSize", {"convert", "source.json", "out.csv", "--max-line-size=0"}},
      {"UnknownSizeUnit", {"convert", "source.json", "out.csv", "--max-line-size=1T"}},
      {"ValueForASwitch", {"convert", "source.json", "out.csv", "--quote=yes"}},
      {"EmptyTempDir", {"convert", "source.json", "out.csv", "--temp-dir="}},
      {"QuietAndProgress", {"convert", "source.json", "out.csv", "--quiet", "--progress"}},
      {"UnknownCommand", {"frobnicate", "source.json"}},
      {"OptionsEndedByDoubleDash", {"convert", "--", "--header", "source.json", "out.csv"}},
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

TEST_F(TConvertCommandTest, HelpAndVersionGoToStandardOutput) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* pattern;
  } cases[] = {
      {"ConvertHelp",
       {"convert", "--help"},
       "^Usage: dunmarrow convert SOURCE OUTPUT[^]*--temp-dir[^]*"},
      {"ConvertHelpAfterFiles",
       {"convert", "a.json", "b.csv", "-h"},
       "^Usage: dunmarrow convert [^]*"},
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

// SIGINT and SIGTERM act as the Stop button: the run ends as stopped, the old output stays
// byte for byte, and no temporary file is left.
TEST_F(TConvertCommandTest, SignalMidRunStopsAndKeepsTheOldOutput) {
  WriteFile(Path("big.json"), GenerateRecords(300000));
  const struct {
    int signal;
    int exitCode;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    const std::string old = "old,content\r\n\xEF\xBB\xBF\r\n";
    WriteFile(Path("out.csv"), old);
    TChild child = Start({"convert", "big.json", "out.csv", "--quiet"});
    // The temporary file appears once the run is under way.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (FilesIn(FPrivate).empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(FilesIn(FPrivate).size(), 1u);
    ::kill(child.pid, c.signal);
    const TRunResult r = Finish(child);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err, "Terminated.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(Path("out.csv")), old);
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
  std::string progress;
  char buf[256];
  while (progress.find('%') == std::string::npos) {
    const ssize_t n = ::read(child.err, buf, sizeof buf);
    if (n <= 0) break;
    progress.append(buf, static_cast<std::size_t>(n));
  }
  ASSERT_NE(progress.find('%'), std::string::npos) << progress;
  ::kill(child.pid, SIGINT);
  const TRunResult r = Finish(child, "{\"a\":2}\n");
  EXPECT_EQ(r.exitCode, 130) << r.err;
  const std::string terminated = "Terminated.\n";
  ASSERT_GE(r.err.size(), terminated.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - terminated.size()), terminated);
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace dunmarrow
