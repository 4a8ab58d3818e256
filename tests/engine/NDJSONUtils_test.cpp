// The conversion job through its public API: whole output files compared byte for byte,
// the temporary file's life, safe replacement of the output, and stops.
//
// Every test gets a fresh folder with TMPDIR pointed into it, so the job's private
// "Brackwater" folder belongs to the test alone.
#include "engine/NDJSONUtils.h"
#include "engine/OutputFile.h"
#include "settings/AppSettings.h"
#include "support/Compressed.h"
#include "support/FailingSource.h"
#include "support/Files.h"
#include "support/Records.h"
#include "textio/ByteSource.h"
#include "textio/CharFilter.h"
#include "textio/LineReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace dunmarrow {
namespace {

namespace fs = std::filesystem;

using test::ReadFile;
using test::WriteFile;

using test::FilesIn;

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Polls `done` until it holds or `seconds` pass.
template <typename F>
bool WaitFor(F done, int seconds = 20) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Writes all of `text` to `fd`.
void WriteAllTo(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0) << std::strerror(errno);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

using test::GenerateRecords;

// Makes the output's folder refuse the temporary file while it lives, so that the
// private folder holds it (root may write anywhere: no mode can show this).
struct TOutputFolderRefuses {
  TOutputFolderRefuses() { TOutputFile::SetBesideOutputError(EACCES); }
  ~TOutputFolderRefuses() { TOutputFile::SetBesideOutputError(0); }
};

class TNDJUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "dunmarrow_job_XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    FDir = dir;
    FTmp = FDir / "tmp";
    fs::create_directory(FTmp);
    if (const char* old = std::getenv("TMPDIR")) FOldTmpDir = old;
    ::setenv("TMPDIR", FTmp.c_str(), 1);
    FPrivate = FTmp / "Brackwater";

    FProgress.SetTerminated(false);
    FJob.SetSourceFileName(Source().string());
    FJob.SetOutputFileName(Output().string());
    FAction.SetChecked(true);
    FAction.ActionTypes().CheckActionType(TNDJActionType::atConvertToCSV, true);
  }

  void TearDown() override {
    if (FOldTmpDir) {
      ::setenv("TMPDIR", FOldTmpDir->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::error_code ec;
    if (!FDir.empty()) fs::remove_all(FDir, ec);
  }

  fs::path Source() const { return FDir / "source.json"; }
  fs::path Output() const { return FDir / "out.csv"; }

  // One batch with one action, as the worker thread runs it.
  bool Run(std::string& text) {
    FJob.BeginActions();
    const bool ok = FJob.PerformAction(FAction, text);
    FJob.EndActions();
    return ok;
  }

  // Runs the job while another thread sets the stop flag as soon as `ready` holds. The
  // stopper is joined however the run ends, a thrown error included.
  bool RunStoppedWhen(const std::function<bool()>& ready, std::string& text) {
    std::atomic<bool> finished{false};
    std::thread stopper([&] {
      WaitFor([&] { return finished.load() || ready(); });
      FProgress.SetTerminated(true);
    });
    struct TJoin {
      std::atomic<bool>& finished;
      std::thread& stopper;
      ~TJoin() {
        finished = true;
        stopper.join();
      }
    } join{finished, stopper};
    return Run(text);
  }

  // Runs the job and returns the exception's message; empty when nothing was thrown.
  std::string RunExpectingThrow() {
    std::string text;
    try {
      Run(text);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    ADD_FAILURE() << "nothing thrown; result text: " << text;
    return {};
  }

  // A stopped run: false with no text, the old output as it was, no temporary file.
  void ExpectStopped(bool ok, const std::string& text) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "");
    EXPECT_EQ(ReadFile(Output()), "old\n");
    EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
  }

  fs::path FDir;
  fs::path FTmp;
  fs::path FPrivate;
  std::optional<std::string> FOldTmpDir;
  TProgressState FProgress;
  TNDJUtils FJob{FProgress};
  TNDJAction FAction;
};

// --- Whole conversions: source text in, exact bytes out -------------------------------

struct TColumn {
  int index;
  std::string name;
  bool checked;
};

struct TConvertCase {
  TConvertCase(std::string n, std::string src, std::string out, int r = 0)
      : name(std::move(n)), source(std::move(src)), expected(std::move(out)), rows(r) {}
  TConvertCase& Header() { return header = true, *this; }
  TConvertCase& Quote() { return quote = true, *this; }
  TConvertCase& QuoteEmpty() { return quoteEmpty = true, *this; }
  TConvertCase& Upper() { return upper = true, *this; }
  TConvertCase& Lower() { return lower = true, *this; }
  TConvertCase& Bom() { return bom = true, *this; }
  TConvertCase& UnixEol() { return unixEol = true, *this; }
  TConvertCase& PreviewLines(int n) { return previewLines = n, *this; }
  TConvertCase& DiscoverAll() { return discoverAll = true, *this; }
  // Memory for the discovery lines: a small one makes the job read them again.
  TConvertCase& Budget(std::size_t bytes) { return budget = bytes, *this; }
  TConvertCase& QuoteChar(char c) { return quoteChar = c, *this; }
  TConvertCase& Delimiter(char c) { return delimiter = c, *this; }
  TConvertCase& Columns(std::vector<TColumn> c) { return columns = std::move(c), *this; }
  TConvertCase& SafeFormulas() { return safeFormulas = true, *this; }

  std::string name;
  std::string source;
  std::string expected;
  int rows;
  bool header = false;
  bool quote = false;
  bool quoteEmpty = false;
  bool upper = false;
  bool lower = false;
  bool bom = false;
  bool unixEol = false;
  int previewLines = 1000;
  bool discoverAll = false;
  std::size_t budget = TDiscoveryLines::kDefaultBudget;
  char quoteChar = '"';
  char delimiter = ',';
  std::optional<std::vector<TColumn>> columns;  // none: all columns
  bool safeFormulas = false;
};

void PrintTo(const TConvertCase& c, std::ostream* os) { *os << c.name; }

const std::string kBom = "\xEF\xBB\xBF";
// One record holding every character that needs care in a CSV field.
const std::string kAwkwardRecord = R"({"q":"say \"hi\"","c":"x,y","n":"l1\nl2","r":"a\rb","p":"plain","e":""})"
                                   "\n";

const TConvertCase kConvertCases[] = {
    TConvertCase("CustomDelimiterIsQuotedAndCommaIsNot", "{\"a\":\"x;y\",\"b\":\"p,q\"}\n", "a;b\r\n\"x;y\";p,q\r\n", 1)
        .Header()
        .Delimiter(';'),
    TConvertCase("CustomQuoteCharWithQuotingOn", "{\"a\":\"it's\",\"b\":\"say \\\"hi\\\"\"}\n",
                 "'it''s','say \"hi\"'\r\n", 1)
        .Quote()
        .QuoteChar('\''),
    TConvertCase("QuotingOffUsesDoubleQuotesWhateverTheQuoteChar", "{\"a\":\"it's\",\"b\":\"say \\\"hi\\\"\"}\n",
                 "it's,\"say \"\"hi\"\"\"\r\n", 1)
        .QuoteChar('\''),
    TConvertCase("EmptySourceGivesEmptyFileWithoutMark", "", "").Header().Bom(),
    TConvertCase("AllEmptyLinesWriteNothing", "\n\r\n\n", "").Header().Bom(),
    TConvertCase("EmptyLineAmongSeveralColumnsIsARowOfDelimiters", "{\"a\":1,\"b\":2}\n\n{\"a\":3}\n",
                 "1,2\r\n,\r\n3,\r\n", 3),
    TConvertCase("EmptyLineAmongSeveralColumnsWithQuotedEmpties", "{\"a\":1,\"b\":2}\n\n{\"a\":3}\n",
                 "\"1\",\"2\"\r\n\"\",\"\"\r\n\"3\",\"\"\r\n", 3)
        .Quote()
        .QuoteEmpty(),
    // A record whose one field is empty is a quoted empty field, not an empty line that
    // CSV readers would skip: every record stays one row.
    TConvertCase("EmptyLineWithOneColumnIsAQuotedEmptyField", "{\"a\":1}\n\n{\"a\":2}", "1\r\n\"\"\r\n2\r\n", 3),
    TConvertCase("EmptyMissingAndNullValuesOfTheOnlyColumnAreRows",
                 "{\"a\":\"x\"}\n{\"a\":\"\"}\n{\"a\":null}\n{\"a\":\"y\"}\n{\"b\":1}\n", "A\nX\n\"\"\n\"\"\nY\n\"\"\n",
                 5)
        .Header()
        .Upper()
        .UnixEol()
        .PreviewLines(4),
    TConvertCase("EmptyOnlyColumnWithQuotingUsesTheQuoteChar", "{\"a\":\"\"}\n{\"a\":\"x\"}\n", "''\r\n'x'\r\n", 2)
        .Quote()
        .QuoteChar('\''),
    TConvertCase("EmptyOnlyChosenColumnIsAQuotedEmptyField", "{\"a\":\"x\",\"b\":1}\n{\"b\":2}\n", "a\r\nx\r\n\"\"\r\n",
                 2)
        .Header()
        .Columns({{0, "", true}, {1, "", false}}),
    TConvertCase("EmptyLineWithOneColumnAndQuotedEmptiesIsWritten", "{\"a\":1}\n\n{\"a\":2}",
                 "\"1\"\r\n\"\"\r\n\"2\"\r\n", 3)
        .Quote()
        .QuoteEmpty(),
    TConvertCase("KeysFirstMetAfterTheDiscoveryLinesGetNoColumn",
                 "{\"a\":1}\n{\"a\":2,\"b\":5}\n{\"a\":3,\"late\":4}\n", "a,b\r\n1,\r\n2,5\r\n3,\r\n", 3)
        .Header()
        .PreviewLines(2),
    TConvertCase("KeysFirstMetAfterTheBudgetAreDiscoveredFromTheSecondPass",
                 "{\"a\":1}\n{\"a\":2,\"b\":5}\n{\"a\":3,\"late\":4}\n", "a,b\r\n1,\r\n2,5\r\n3,\r\n", 3)
        .Header()
        .PreviewLines(2)
        .Budget(20),
    TConvertCase("AllLinesDiscoverAKeyFirstMetOnTheLastLine", "{\"a\":1}\n{\"a\":2,\"b\":5}\n{\"A\":3,\"late\":4}\n",
                 "a,b,late\r\n1,,\r\n2,5,\r\n3,,4\r\n", 3)
        .Header()
        .PreviewLines(1)
        .DiscoverAll(),
    TConvertCase("AllLinesOverTheBudgetAreReadAgainFromTheStart",
                 kBom + "{\"a\":1}\r\n\n{\"a\":2,\"b\":5}\r{\"A\":3,\"late\":4}", "a,b,late\n1,,\n,,\n2,5,\n3,,4\n", 4)
        .Header()
        .UnixEol()
        .DiscoverAll()
        .Budget(1),
    TConvertCase("NonObjectLinesFillColumnOne", "{\"a\":1}\n[1,2]\n42\n", "a,Column 1\r\n1,\r\n,\"[1,2]\"\r\n,42\r\n",
                 3)
        .Header(),
    TConvertCase("NonObjectLineAfterTheDiscoveryLinesIsARowOfEmptyFields", "{\"a\":1,\"b\":2}\n[1]\n", "1,2\r\n,\r\n",
                 2)
        .PreviewLines(1),
    TConvertCase("CaseVariantKeysShareTheColumnSpelledAsFirstMet",
                 "{\"Name\":\"x\"}\n{\"name\":\"y\"}\n{\"NAME\":\"z\",\"Name\":\"w\"}\n"
                 "{\"nAme\":\"p\",\"NAME\":\"q\"}\n",
                 "Name\r\nx\r\ny\r\nw\r\np\r\n", 4)
        .Header(),
    TConvertCase("CaseVariantKeysOfEveryScriptShareTheColumn",
                 "{\"ԱԲ\":\"x\",\"𐐀\":1,\"Ǆ\":5}\n{\"աբ\":\"y\",\"𐐨\":2,\"ǆ\":6}\n", "ԱԲ,𐐀,Ǆ\r\nx,1,5\r\ny,2,6\r\n", 2)
        .Header(),
    TConvertCase("RepeatedKeyWritesTheFirstValue", "{\"a\":1,\"a\":2,\"b\":3}\n", "a,b\r\n1,3\r\n", 1).Header(),
    TConvertCase("QuotingOnEnclosesEveryNonEmptyField", kAwkwardRecord,
                 "\"q\",\"c\",\"n\",\"r\",\"p\",\"e\"\r\n"
                 "\"say \"\"hi\"\"\",\"x,y\",\"l1\nl2\",\"a\rb\",\"plain\",\r\n",
                 1)
        .Header()
        .Quote(),
    TConvertCase("QuotingOffStillQuotesFieldsThatWouldBreakTheRow", kAwkwardRecord,
                 "q,c,n,r,p,e\r\n"
                 "\"say \"\"hi\"\"\",\"x,y\",\"l1\nl2\",\"a\rb\",plain,\r\n",
                 1)
        .Header(),
    TConvertCase("QuotingOffQuotesHeaderNamesThatWouldBreakTheRow", "{\"a,b\":1,\"c\\\"d\":2,\"e f\":3}\n",
                 "\"a,b\",\"c\"\"d\",e f\r\n1,2,3\r\n", 1)
        .Header(),
    TConvertCase("UpperWinsOverLowerAndLeavesNonAsciiLetters", "{\"k\xC3\xA9y\":\"aB\xC3\xA9\"}\n",
                 "K\xC3\xA9Y\r\nAB\xC3\xA9\r\n", 1)
        .Header()
        .Upper()
        .Lower(),
    TConvertCase("LowerMapsNamesAndValues", "{\"KEY\":\"aB\xC3\x89\"}\n", "key\r\nab\xC3\x89\r\n", 1).Header().Lower(),
    TConvertCase("MarkPrecedesTheFirstLine", "{\"a\":1}\n", kBom + "1\r\n", 1).Bom(),
    TConvertCase("MarkPrecedesTheHeader", "{\"a\":\"\"}\n", kBom + "a\r\n\"\"\r\n", 1).Header().Bom(),
    TConvertCase("UnixLineEndsOnEveryLineIncludingTheLast", "{\"a\":1}\r\n{\"a\":2}", "a\n1\n2\n", 2)
        .Header()
        .UnixEol(),
    TConvertCase("WindowsLineEndsOnEveryLineIncludingTheLast", "{\"a\":1}\n{\"a\":2}", "a\r\n1\r\n2\r\n", 2).Header(),
    TConvertCase("SelectionReordersRenamesAndSkipsUncheckedItems", "{\"a\":1,\"b\":2,\"c\":3}\n{\"c\":6,\"a\":4}\n",
                 "c,First,Column 3,Extra\r\n3,1,,\r\n6,4,,\r\n", 2)
        .Header()
        .Columns({{2, "", true}, {0, "First", true}, {1, "", false}, {7, "", true}, {7, "Extra", true}}),
    TConvertCase("SelectionItemBeyondTheNamesIsHeadedColumnNEvenWithQuotedEmpties", "{\"a\":1}\n",
                 "\"a\",\"Column 2\"\r\n\"1\",\"\"\r\n", 1)
        .Header()
        .Quote()
        .QuoteEmpty()
        .Columns({{0, "", true}, {5, "", true}}),
    TConvertCase("SelectionWithNegativeIndexIsAnEmptyColumn", "{\"a\":1}\n", "Column 1,a\r\n,1\r\n", 1)
        .Header()
        .Columns({{-1, "", true}, {0, "", true}}),
    TConvertCase("SelectionWithoutCheckedItemsWritesNothing", "{\"a\":1}\n{\"a\":2}\n", "")
        .Header()
        .Bom()
        .Columns({{0, "", false}}),
    TConvertCase("SelectionFindsCaseVariantKeys", "{\"Id\":1,\"Name\":\"x\"}\n{\"name\":\"y\",\"ID\":2}\n",
                 "Name,Id\r\nx,1\r\ny,2\r\n", 2)
        .Header()
        .Columns({{1, "", true}, {0, "", true}}),
    TConvertCase("CaseMappingCoversCustomAndGeneratedNames", "{\"a\":\"v\"}\n", "RENAMED,COLUMN 2\r\nV,\r\n", 1)
        .Header()
        .Upper()
        .Columns({{0, "Renamed", true}, {3, "", true}}),
    TConvertCase("EmptyDiscoveredNameIsHeadedByItsPosition", "{\"b\":2,\"\":1}\n", "b,Column 2\r\n2,1\r\n", 1).Header(),
    TConvertCase("NestedObjectsFlattenAndCommasInValuesAreQuoted", "{\"id\":7,\"n\":{\"x\":1,\"y\":\"p,q\"}}\n",
                 "id,n_x,n_y\r\n7,1,\"p,q\"\r\n", 1)
        .Header(),
    TConvertCase("ZeroPreviewLinesStillDiscoversFromOneLine", "{\"a\":1}\n{\"b\":2,\"a\":3}\n", "a\r\n1\r\n3\r\n", 2)
        .Header()
        .PreviewLines(0),
    TConvertCase("NegativePreviewLinesStillDiscoversFromOneLine", "{\"a\":1}\n{\"b\":2,\"a\":3}\n", "a\r\n1\r\n3\r\n",
                 2)
        .Header()
        .PreviewLines(-5),
    // Text values, header names and lines written whole are guarded, whatever else looks
    // like a formula: numbers, words and arrays stay as they are.
    TConvertCase(
        "FormulaGuardTakesOnlyTextValues",
        R"({"=h":"=1+1","p":"+1","m":"-3","n":-3,"at":"@x","t":"\tx","r":"\rx","a":["=1"],"b":true,"z":null,"o":"ok","e":"","d":"3-"})"
        "\n=cmd|' /C calc'!A0\n",
        "'=h,p,m,n,at,t,r,a,b,z,o,e,d,Column 1\n"
        "'=1+1,'+1,'-3,-3,'@x,'\tx,\"'\rx\",\"[\"\"=1\"\"]\",true,,ok,,3-,\n"
        ",,,,,,,,,,,,,'=cmd|' /C calc'!A0\n",
        2)
        .Header()
        .UnixEol()
        .SafeFormulas(),
    TConvertCase("FormulaGuardUnderQuotesAndCase",
                 R"j({"s":"=sum(1)","u":"\u002dx","n":-1.5})j"
                 "\n",
                 "\"'=SUM(1)\",\"'-X\",\"-1.5\"\r\n", 1)
        .Quote()
        .Upper()
        .SafeFormulas(),
    TConvertCase("FormulasAreLeftAloneByDefault",
                 R"({"s":"=1+1","m":"-3","at":"@x"})"
                 "\n",
                 "=1+1,-3,@x\r\n", 1),
    TConvertCase("SourceMarkIsSkippedAndLoneCrEndsALine", kBom + "{\"a\":1}\r{\"a\":2}\r\n", "a\n1\n2\n", 2)
        .Header()
        .UnixEol(),
};

class TConvertCaseTest : public TNDJUtilsTest, public ::testing::WithParamInterface<TConvertCase> {};

TEST_P(TConvertCaseTest, WritesExactBytes) {
  const TConvertCase& c = GetParam();
  WriteFile(Source(), c.source);
  FJob.WriteOptions().header = c.header;
  FJob.WriteOptions().quote = c.quote;
  FJob.WriteOptions().quoteEmpty = c.quoteEmpty;
  FJob.WriteOptions().upperCase = c.upper;
  FJob.WriteOptions().lowerCase = c.lower;
  FJob.WriteOptions().fileFormat = c.bom ? TOutFileFormat::offUTF8BOM : TOutFileFormat::offUTF8;
  FJob.WriteOptions().endings = c.unixEol ? TOutFileEndings::ofeUnix : TOutFileEndings::ofeWindows;
  FJob.ReadOptions().discoverLines = c.previewLines;
  FJob.ReadOptions().discoverAll = c.discoverAll;
  FJob.SetDiscoveryBudget(c.budget);
  FJob.WriteOptions().quoteChar = c.quoteChar;
  FJob.WriteOptions().delimiter = c.delimiter;
  FJob.WriteOptions().safeFormulas = c.safeFormulas;
  FJob.SetSourceSelectAllColumns(!c.columns.has_value());
  if (c.columns) {
    for (const TColumn& column : *c.columns) {
      const int i = FJob.SourceSelectColumns().AddColumn(column.index, column.checked);
      FJob.SourceSelectColumns().Items(i).SetColumnName(column.name);
    }
  }

  std::string text;
  ASSERT_TRUE(Run(text)) << text;
  EXPECT_EQ(text, std::to_string(c.rows) + " rows converted.");
  ASSERT_TRUE(fs::exists(Output()));
  EXPECT_EQ(ReadFile(Output()), c.expected);
  EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(TNDJUtils, TConvertCaseTest, ::testing::ValuesIn(kConvertCases),
                         [](const ::testing::TestParamInfo<TConvertCase>& testInfo) { return testInfo.param.name; });

// --- Progress and result ----------------------------------------------------------------

TEST_F(TNDJUtilsTest, ProgressEndsAtTheSourceSizeWithEveryLineCounted) {
  const std::string source = "{\"a\":1}\n\n{\"a\":2}\n";
  WriteFile(Source(), source);
  FAction.SetActionName("Job");
  std::string text;
  ASSERT_TRUE(Run(text)) << text;
  EXPECT_EQ(text, "3 rows converted.");
  EXPECT_EQ(FProgress.Status(), "Convering Newline Delimited JSON to CSV...");
  EXPECT_EQ(FProgress.Max(), static_cast<std::int64_t>(source.size()));
  EXPECT_EQ(FProgress.Position(), FProgress.Max());
  EXPECT_EQ(FProgress.Processed(), 3);
}

// A gzip source: the progress runs over its compressed bytes; cut off, it fails with the
// cause and keeps the old output, never a success with the rows read so far.
TEST_F(TNDJUtilsTest, CompressedSourceProgressAndCutOffArchive) {
  const std::string gz = GzipBytes(test::GenerateRecords(3000));
  WriteFile(Source(), gz);
  std::string text;
  ASSERT_TRUE(Run(text)) << text;
  EXPECT_EQ(text, "3000 rows converted.");
  EXPECT_EQ(FProgress.Max(), static_cast<std::int64_t>(gz.size()));
  EXPECT_EQ(FProgress.Position(), FProgress.Max());
  EXPECT_EQ(FProgress.Processed(), 3000);

  WriteFile(Source(), gz.substr(0, gz.size() - 100));
  WriteFile(Output(), "old\n");
  EXPECT_EQ(RunExpectingThrow(),
            "Cannot read file \"" + Source().string() + "\". Unexpected end of compressed data (gzip)");
  EXPECT_EQ(ReadFile(Output()), "old\n");
  EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
}

// Two jobs of one process, converting at the same time on threads of their own, with
// different character filters (and one with none): each output is filtered its own way.
TEST_F(TNDJUtilsTest, JobsWithDifferentFiltersEachFilterTheirOwnWay) {
  std::string source;
  for (int i = 0; i < 20000; ++i) source += "{\"a\":\"x~y1\"}\n";
  WriteFile(Source(), source);
  const struct {
    const char* name;
    std::shared_ptr<const TCharFilter> filter;
    std::string row;
  } cases[] = {
      {"no tilde", std::make_shared<const TCharFilter>(kDefaultAllowedChars), "xy1"},
      {"no digit", std::make_shared<const TCharFilter>("{}\":,a-z~"), "x~y"},
      {"none", nullptr, "x~y1"},
  };
  std::vector<std::unique_ptr<TProgressState>> progress;
  std::vector<std::unique_ptr<TNDJUtils>> jobs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    progress.push_back(std::make_unique<TProgressState>());
    progress.back()->SetTerminated(false);
    jobs.push_back(std::make_unique<TNDJUtils>(*progress.back()));
    jobs.back()->SetSourceFileName(Source().string());
    jobs.back()->SetOutputFileName((FDir / ("out" + std::to_string(i) + ".csv")).string());
    jobs.back()->SetThreads(2);
    jobs.back()->SetBlockBytes(4096);
    jobs.back()->ReadOptions().charFilter = cases[i].filter;
  }
  std::vector<std::string> texts(std::size(cases));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    threads.emplace_back([&, i] {
      try {
        jobs[i]->BeginActions();
        jobs[i]->PerformAction(FAction, texts[i]);
        jobs[i]->EndActions();
      } catch (const std::exception& e) {
        texts[i] = e.what();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(texts[i], "20000 rows converted.");
    std::string expected;
    for (int n = 0; n < 20000; ++n) expected += cases[i].row + "\r\n";
    EXPECT_EQ(ReadFile(FDir / ("out" + std::to_string(i) + ".csv")), expected);
  }
}

// A source whose reading fails in the middle (an I/O error), within the discovery lines or
// after them, plain or compressed, on one thread or two: the run fails with the cause, and
// the old output keeps its bytes, never a success with the rows read so far.
TEST_F(TNDJUtilsTest, SourceThatFailsMidFileFailsTheRunAndKeepsTheOldOutput) {
  const std::string records = test::GenerateRecords(3000);
  const std::string gz = GzipBytes(records);
  const struct {
    const char* name;
    const std::string& bytes;
    std::size_t failAfter;
  } cases[] = {
      {"within the discovery lines", records, 50},
      {"after the discovery lines", records, records.size() / 2},
      {"at the last byte", records, records.size() - 1},
      {"compressed", gz, gz.size() / 2},
  };
  for (const auto& c : cases) {
    for (const int threads : {1, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      WriteFile(Source(), c.bytes);
      WriteFile(Output(), "old\n");
      FJob.SetThreads(threads);
      FJob.SetBlockBytes(4096);
      int opened = 0;
      FJob.SetSourceOpener([&](int fd, const std::string& name) {
        ++opened;
        return std::make_unique<test::TFailingSource>(std::make_unique<TDescriptorSource>(fd, false, name), c.failAfter,
                                                      name);
      });
      EXPECT_EQ(RunExpectingThrow(), "Cannot read file \"" + Source().string() + "\". Input/output error");
      EXPECT_EQ(opened, 1);
      EXPECT_EQ(ReadFile(Output()), "old\n");
      EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
    }
  }
  // The same source read whole through the opener converts as the file does.
  WriteFile(Source(), records);
  std::string text;
  FJob.SetSourceOpener({});
  ASSERT_TRUE(Run(text)) << text;
  const std::string expected = ReadFile(Output());
  FJob.SetSourceOpener(
      [](int fd, const std::string& name) { return std::make_unique<TDescriptorSource>(fd, false, name); });
  ASSERT_TRUE(Run(text)) << text;
  EXPECT_EQ(text, "3000 rows converted.");
  EXPECT_EQ(ReadFile(Output()), expected);
}

TEST_F(TNDJUtilsTest, ActionWithoutCheckedTypeSucceedsWithEmptyText) {
  WriteFile(Source(), "{\"a\":1}\n");
  FAction.ActionTypes().CheckActionType(TNDJActionType::atConvertToCSV, false);
  std::string text = "stale";
  EXPECT_TRUE(Run(text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(fs::exists(Output()));
}

TEST_F(TNDJUtilsTest, UnknownActionTypeFailsAndStopsTheAction) {
  WriteFile(Source(), "{\"a\":1}\n");
  FAction.ActionTypes().Clear();
  FAction.ActionTypes().AddActionType(static_cast<TNDJActionType>(7), true);
  FAction.ActionTypes().AddActionType(TNDJActionType::atConvertToCSV, true);
  std::string text;
  EXPECT_FALSE(Run(text));
  EXPECT_EQ(text, "Action is not implemented");
  EXPECT_FALSE(fs::exists(Output()));
}

// After a successful conversion the batch reads the file just written, with all columns;
// a new batch starts again from the options.
TEST_F(TNDJUtilsTest, LaterTypeOfTheBatchReadsTheOutputJustWritten) {
  WriteFile(Source(), "{\"a\":1,\"b\":2}\n{\"a\":3,\"b\":4}\n");
  FJob.SetSourceSelectAllColumns(false);
  FJob.SourceSelectColumns().AddColumn(1, true);
  FJob.SourceSelectColumns().AddColumn(0, true);
  FAction.ActionTypes().AddActionType(TNDJActionType::atConvertToCSV, true);
  std::string text;
  ASSERT_TRUE(Run(text)) << text;
  EXPECT_EQ(text, "2 rows converted, 2 rows converted.");
  // The second pass saw lines "2,1" and "4,3": not objects, so each is one value.
  EXPECT_EQ(ReadFile(Output()), "\"2,1\"\r\n\"4,3\"\r\n");

  FAction.ActionTypes().Delete(1);
  ASSERT_TRUE(Run(text)) << text;
  EXPECT_EQ(ReadFile(Output()), "2,1\r\n4,3\r\n");
}

// --- What could not be written --------------------------------------------------------

// A record of `n` members k0 .. k(n-1).
std::string WideRecord(int n) {
  std::string r = "{";
  for (int i = 0; i < n; ++i) r += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return r + "}";
}

// Objects nested `depth` levels inside the record.
std::string DeepRecord(int depth) {
  std::string r = "{\"a\":1,\"d\":";
  for (int i = 0; i < depth; ++i) r += "{\"x\":";
  r += "1";
  for (int i = 0; i < depth; ++i) r += "}";
  return r + "}";
}

using TNames = std::vector<std::pair<std::string, std::pair<std::int64_t, std::int64_t>>>;

TNames NamesOf(const TConversionReport::TNameFinding& finding) {
  TNames names;
  for (const auto& n : finding.Names()) names.push_back({n.name, {n.values, n.firstLine}});
  return names;
}

TEST_F(TNDJUtilsTest, CleanSourceLeavesTheReportEmpty) {
  WriteFile(Source(), "{\"a\":1,\"b\":{\"c\":2}}\n{\"b\":{\"c\":3},\"a\":4}\n\n{\"A\":5}\n");
  std::string text;
  ASSERT_TRUE(Run(text)) << text;
  EXPECT_TRUE(FJob.Report().Empty());
  EXPECT_EQ(FJob.Report().Warnings(), std::vector<std::string>{});
}

// Before the report, the values of "late" and "x" vanished without a word.
TEST_F(TNDJUtilsTest, NamesFirstMetAfterTheDiscoveryLinesAreCountedByName) {
  WriteFile(Source(), "{\"a\":1}\n{\"a\":2}\n{\"a\":3,\"late\":4,\"x\":5}\n\n{\"late\":6}\n{\"a\":7}\n");
  FJob.ReadOptions().discoverLines = 2;
  std::string text;
  ASSERT_TRUE(Run(text)) << text;
  EXPECT_EQ(ReadFile(Output()), "1\r\n2\r\n3\r\n\"\"\r\n\"\"\r\n7\r\n");
  const TConversionReport& report = FJob.Report();
  EXPECT_EQ(report.DiscoveryLines(), 2);
  EXPECT_EQ(report.LateNames().Values(), 3);
  EXPECT_EQ(NamesOf(report.LateNames()), (TNames{{"late", {2, 3}}, {"x", {1, 3}}}));
  EXPECT_FALSE(report.LateNames().MoreNames());
  EXPECT_EQ(report.OverLimitNames().Values(), 0);
  EXPECT_EQ(report.WholeLines(), 0);
  EXPECT_EQ(report.FoldedValues(), 0);
  EXPECT_EQ(report.Warnings(),
            std::vector<std::string>{"3 values under 2 names first met after the discovery lines (lines 1 to 2) had "
                                     "no column and were not written: late (2 values, first on line 3) and x (1 "
                                     "value, first on line 3)"});
}

TEST_F(TNDJUtilsTest, ValuesBeyondTheColumnLimitAreCountedByName) {
  WriteFile(Source(), "{\"k0\":0}\n" + WideRecord(kMaxColumns + 3) + "\n" + WideRecord(kMaxColumns + 1) + "\n");
  std::string text;
  ASSERT_TRUE(Run(text)) << text;
  const TConversionReport& report = FJob.Report();
  EXPECT_EQ(report.OverLimitNames().Values(), 4);
  EXPECT_EQ(NamesOf(report.OverLimitNames()), (TNames{{"k500", {2, 2}}, {"k501", {1, 2}}, {"k502", {1, 2}}}));
  EXPECT_EQ(report.LateNames().Values(), 0);
}

struct TWholeLineCase {
  std::string name;
  std::string source;
  int previewLines;
  std::int64_t lines;
  std::int64_t notWritten;
  std::vector<std::int64_t> numbers;
};

class TWholeLineTest : public TNDJUtilsTest, public ::testing::WithParamInterface<TWholeLineCase> {};

TEST_P(TWholeLineTest, LinesWrittenAsColumnOneAreCounted) {
  const TWholeLineCase& c = GetParam();
  WriteFile(Source(), c.source);
  FJob.ReadOptions().discoverLines = c.previewLines;
  std::string text;
  ASSERT_TRUE(Run(text)) << text;
  EXPECT_EQ(FJob.Report().WholeLines(), c.lines);
  EXPECT_EQ(FJob.Report().WholeLinesNotWritten(), c.notWritten);
  EXPECT_EQ(FJob.Report().WholeLineNumbers(), c.numbers);
  // "Column 1" is not a name of the record: never counted as a late name too.
  EXPECT_EQ(FJob.Report().LateNames().Values(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    TNDJUtils, TWholeLineTest,
    ::testing::Values(
        TWholeLineCase{"NotObjectsAmongTheDiscoveryLines", "{\"a\":1}\n[1,2]\n42\n{\"a\":2}\n", 1000, 2, 0, {2, 3}},
        TWholeLineCase{"NotAnObjectAfterTheDiscoveryLines", "{\"a\":1}\n{\"a\":2}\n[1]\n", 1, 1, 1, {3}},
        TWholeLineCase{
            "NestedTooDeeply", "{\"a\":1}\n" + DeepRecord(33) + "\n" + DeepRecord(32) + "\n", 1000, 1, 0, {2}},
        TWholeLineCase{
            "OnlyTheFirstLineNumbersAreKept", "x\nx\nx\nx\nx\nx\nx\n{\"a\":1}\n", 1000, 7, 0, {1, 2, 3, 4, 5}}),
    [](const ::testing::TestParamInfo<TWholeLineCase>& testInfo) { return testInfo.param.name; });

struct TFoldCase {
  std::string name;
  std::string source;
  std::string output;
  std::int64_t folded;
  std::int64_t firstLine;
};

class TFoldTest : public TNDJUtilsTest, public ::testing::WithParamInterface<TFoldCase> {};

TEST_P(TFoldTest, ValuesThatLoseTheirColumnAreCounted) {
  const TFoldCase& c = GetParam();
  WriteFile(Source(), c.source);
  FJob.WriteOptions().header = true;
  std::string text;
  ASSERT_TRUE(Run(text)) << text;
  EXPECT_EQ(ReadFile(Output()), c.output);
  EXPECT_EQ(FJob.Report().FoldedValues(), c.folded);
  EXPECT_EQ(FJob.Report().FirstFoldedLine(), c.firstLine);
}

INSTANTIATE_TEST_SUITE_P(
    TNDJUtils, TFoldTest,
    ::testing::Values(
        TFoldCase{"CaseVariantsInOneRecord", "{\"x\":0}\n{\"id\":1,\"ID\":2}\n", "x,id\r\n0,\r\n,1\r\n", 1, 2},
        TFoldCase{"CaseVariantBeforeTheExactSpelling", "{\"id\":0}\n{\"ID\":2,\"id\":1}\n", "id\r\n0\r\n1\r\n", 1, 2},
        TFoldCase{"TwoCaseVariants", "{\"id\":0}\n{\"Id\":1,\"ID\":2,\"iD\":3}\n", "id\r\n0\r\n1\r\n", 2, 2},
        TFoldCase{"RepeatedName", "{\"a\":1,\"a\":2}\n", "a\r\n1\r\n", 1, 1},
        TFoldCase{"NestedNameOntoAFlatOne", "{\"user\":{\"name\":\"a\"},\"user_name\":\"b\"}\n", "user_name\r\na\r\n",
                  1, 1},
        TFoldCase{"SameNamesInDifferentRecordsAreNoFold", "{\"id\":1}\n{\"ID\":2}\n", "id\r\n1\r\n2\r\n", 0, 0}),
    [](const ::testing::TestParamInfo<TFoldCase>& testInfo) { return testInfo.param.name; });

// Arrays as columns or as rows, end to end: the output, the summary and what the report
// names. Every case runs on one thread and on two with small blocks, which must agree.
struct TArrayJobCase {
  std::string name;
  std::string source;
  TArrayMode mode;
  std::string unwind;
  int previewLines;
  std::string output;
  std::string summary;
  TNames late = {};
  TNames folded = {};
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const TArrayJobCase& c, std::ostream* os) { *os << c.name; }

class TArrayJobTest : public TNDJUtilsTest, public ::testing::WithParamInterface<TArrayJobCase> {};

TEST_P(TArrayJobTest, WritesTheColumnsAndRowsOfArrays) {
  const TArrayJobCase& c = GetParam();
  WriteFile(Source(), c.source);
  FJob.WriteOptions().header = true;
  FJob.WriteOptions().endings = TOutFileEndings::ofeUnix;
  FJob.ReadOptions().arrays = c.mode;
  FJob.ReadOptions().unwind = c.unwind;
  FJob.ReadOptions().discoverLines = c.previewLines;
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    FJob.SetThreads(threads);
    FJob.SetBlockBytes(threads == 1 ? TNDJUtils::kDefaultBlockBytes : 16);
    std::string text;
    ASSERT_TRUE(Run(text)) << text;
    EXPECT_EQ(ReadFile(Output()), c.output);
    EXPECT_EQ(text, c.summary);
    EXPECT_EQ(NamesOf(FJob.Report().LateNames()), c.late);
    EXPECT_EQ(NamesOf(FJob.Report().FoldedNames()), c.folded);
  }
}

INSTANTIATE_TEST_SUITE_P(
    TNDJUtils, TArrayJobTest,
    ::testing::Values(
        TArrayJobCase{"TextIsTheDefault", "{\"id\":1,\"tags\":[\"a\",\"b\"]}\n", TArrayMode::amText, "", 1000,
                      "id,tags\n1,\"[\"\"a\"\",\"\"b\"\"]\"\n", "1 rows converted."},
        TArrayJobCase{"ColumnsFromTheLongestArray",
                      "{\"id\":1,\"tags\":[\"a\"]}\n{\"id\":2,\"tags\":[\"b\",\"c\"]}\n{\"id\":3,\"tags\":[]}\n"
                      "{\"id\":4,\"tags\":null}\n",
                      TArrayMode::amColumns, "", 1000, "id,tags_1,tags_2,tags\n1,a,,\n2,b,c,\n3,,,\n4,,,\n",
                      "4 rows converted."},
        TArrayJobCase{"ElementsBeyondTheDiscoveredLengthAreReported",
                      "{\"tags\":[\"a\"]}\n{\"tags\":[\"b\",\"c\",\"d\"]}\n{\"tags\":[\"e\",\"f\"]}\n",
                      TArrayMode::amColumns, "", 1, "tags_1\na\nb\ne\n", "3 rows converted.",
                      TNames{{"tags_2", {2, 2}}, {"tags_3", {1, 2}}}},
        TArrayJobCase{"ObjectsAndArraysInsideArrays",
                      "{\"items\":[{\"sku\":\"x\",\"qty\":2},{\"sku\":\"y\"}],\"m\":[[1,2],[3]]}\n",
                      TArrayMode::amColumns, "", 1000,
                      "items_1_sku,items_1_qty,items_2_sku,m_1_1,m_1_2,m_2_1\nx,2,y,1,2,3\n", "1 rows converted."},
        TArrayJobCase{"ACollisionWithAnExistingKeyIsNamed",
                      "{\"tags_1\":\"k\",\"tags\":[\"a\",\"b\"]}\n",
                      TArrayMode::amColumns,
                      "",
                      1000,
                      "tags_1,tags_2\nk,b\n",
                      "1 rows converted.",
                      {},
                      TNames{{"tags_1", {1, 1}}}},
        TArrayJobCase{"UnwoundRowsRepeatTheOtherColumns",
                      "{\"id\":1,\"items\":[{\"sku\":\"x\",\"qty\":2},{\"sku\":\"y\",\"qty\":3}],\"z\":\"w\"}\n"
                      "{\"id\":2,\"items\":[],\"z\":\"v\"}\n{\"id\":3,\"z\":\"u\"}\n{\"id\":4,\"items\":null}\n"
                      "{\"id\":5,\"items\":[{\"sku\":\"q\"}]}\n",
                      TArrayMode::amText, "items", 1000,
                      "id,items_sku,items_qty,z\n1,x,2,w\n1,y,3,w\n2,,,v\n3,,,u\n4,,,\n5,q,,\n",
                      "6 rows from 5 records converted."},
        TArrayJobCase{"UnwoundScalarsAndColumnsTogether", "{\"id\":1,\"tags\":[\"a\",\"b\"],\"p\":[7,8]}\n",
                      TArrayMode::amColumns, "tags", 1000, "id,tags,p_1,p_2\n1,a,7,8\n1,b,7,8\n",
                      "2 rows from 1 record converted."},
        TArrayJobCase{"ThousandsAreGrouped",
                      [] {
                        std::string source = "{\"t\":[";
                        for (int i = 0; i < 1200; ++i) source += i ? ",1" : "1";
                        return source + "]}\n";
                      }(),
                      TArrayMode::amText, "t", 1000,
                      "t\n" +
                          [] {
                            std::string rows;
                            for (int i = 0; i < 1200; ++i) rows += "1\n";
                            return rows;
                          }(),
                      "1,200 rows from 1 record converted."}),
    [](const ::testing::TestParamInfo<TArrayJobCase>& testInfo) { return testInfo.param.name; });

// The column limit holds per row: each unwound element's row that has more values than a
// record may hold loses the last, and the report names them once per row.
TEST_F(TNDJUtilsTest, UnwoundRowsOverTheColumnLimitAreCountedPerRow) {
  std::string record = "{";
  for (int i = 0; i < kMaxColumns - 1; ++i) record += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  record += "\"items\":[{\"a\":1,\"b\":2},{\"a\":3,\"b\":4}]}\n";
  WriteFile(Source(), record);
  FJob.ReadOptions().unwind = "items";
  std::string text;
  ASSERT_TRUE(Run(text)) << text;
  EXPECT_EQ(text, "2 rows from 1 record converted.");
  const std::string rows = ReadFile(Output());
  EXPECT_NE(rows.find(",1\r\n"), std::string::npos);
  EXPECT_NE(rows.find(",3\r\n"), std::string::npos);
  EXPECT_EQ(NamesOf(FJob.Report().OverLimitNames()), (TNames{{"items_b", {2, 1}}}));
  EXPECT_EQ(FJob.Report().LateNames().Values(), 0);
}

// The formula guard takes the text elements of arrays read as columns and every unwound
// row, the record's repeated values included; numbers stay as they are. The elements'
// changed characters are counted once per record, not once per row.
TEST_F(TNDJUtilsTest, FormulaGuardTakesArrayElementsAndUnwoundRows) {
  const struct {
    const char* name;
    std::string source;
    TArrayMode mode;
    std::string unwind;
    std::string output;
    TConversionReport::TChangeCount guarded;
    std::int64_t nulls;
  } cases[] = {
      {"Columns",
       "{\"a\":[\"=1\",-2,\"-3\"],\"o\":[{\"f\":\"@x\"}]}\n",
       TArrayMode::amColumns,
       "",
       "a_1,a_2,a_3,o_1_f\n'=1,-2,'-3,'@x\n",
       {3, 1, 1},
       0},
      {"ColumnsOfALineCutShort",
       "{\"a\":[\"+1\",2],\"v\":+2}\n",
       TArrayMode::amColumns,
       "",
       "a_1,a_2\n'+1,2\n",
       {1, 1, 1},
       0},
      {"UnwoundRows",
       "{\"id\":\"=i\",\"items\":[{\"f\":\"=x\\u0000\"},{\"f\":-1}],\"t\":[\"+t\"]}\n",
       TArrayMode::amText,
       "items",
       "id,items_f,t\n'=i,'=x,\"[\"\"+t\"\"]\"\n'=i,-1,\"[\"\"+t\"\"]\"\n",
       {3, 1, 1},
       1},
      {"UnwoundScalarsBesideColumns",
       "{\"t\":[\"=a\",\"b\"],\"p\":[\"-p\"]}\n",
       TArrayMode::amColumns,
       "t",
       "t,p_1\n'=a,'-p\nb,'-p\n",
       {3, 1, 1},
       0},
  };
  FJob.WriteOptions().header = true;
  FJob.WriteOptions().endings = TOutFileEndings::ofeUnix;
  FJob.WriteOptions().safeFormulas = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Source(), c.source);
    FJob.ReadOptions().arrays = c.mode;
    FJob.ReadOptions().unwind = c.unwind;
    std::string text;
    ASSERT_TRUE(Run(text)) << text;
    EXPECT_EQ(ReadFile(Output()), c.output);
    EXPECT_EQ(FJob.Report().GuardedValues(), c.guarded);
    EXPECT_EQ(FJob.Report().ChangedChars(TConversionReport::TCharChange::ccNulEscape).count, c.nulls);
  }
}

// Header names, discovered or custom, are guarded by the same first characters as text
// values, and counted apart from them; without the guard they stay as they are.
TEST_F(TNDJUtilsTest, FormulaGuardTakesHeaderNames) {
  const struct {
    const char* name;
    std::string json;     // the name in the record
    std::string text;     // the same name as text, for a custom header
    std::string guarded;  // its header field under the guard
    std::string plain;    // and without it
  } cases[] = {
      {"Equals", R"f(=HYPERLINK(\"http://x\",\"y\"))f", R"f(=HYPERLINK("http://x","y"))f",
       R"f("'=HYPERLINK(""http://x"",""y"")")f", R"f("=HYPERLINK(""http://x"",""y"")")f"},
      {"Plus", "+A1", "+A1", "'+A1", "+A1"},
      {"Minus", "-A1", "-A1", "'-A1", "-A1"},
      {"At", "@cmd", "@cmd", "'@cmd", "@cmd"},
      {"Tab", "\\tx", "\tx", "'\tx", "\tx"},
      {"CarriageReturn", "\\rx", "\rx", "\"'\rx\"", "\"\rx\""},
      {"Harmless", "a=b", "a=b", "a=b", "a=b"},
      {"BlankFirst", " =x", " =x", " =x", " =x"},
  };
  FJob.WriteOptions().header = true;
  FJob.WriteOptions().endings = TOutFileEndings::ofeUnix;
  for (const auto& c : cases) {
    for (const bool custom : {false, true}) {
      for (const bool safe : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + (custom ? " custom" : " discovered") + (safe ? " guarded" : " plain"));
        // Discovered: the record's name heads its column. Custom: the name is given to
        // the column "k".
        WriteFile(Source(), "{\"" + (custom ? std::string("k") : c.json) + "\":1}\n");
        FJob.WriteOptions().safeFormulas = safe;
        FJob.SetSourceSelectAllColumns(!custom);
        FJob.SourceSelectColumns().Clear();
        if (custom)
          FJob.SourceSelectColumns().Items(FJob.SourceSelectColumns().AddColumn(0, true)).SetColumnName(c.text);
        std::string text;
        ASSERT_TRUE(Run(text)) << text;
        EXPECT_EQ(ReadFile(Output()), (safe ? c.guarded : c.plain) + "\n1\n");
        const bool changed = safe && c.guarded != c.plain;
        EXPECT_EQ(FJob.Report().GuardedNames(), changed ? 1 : 0);
        EXPECT_EQ(FJob.Report().GuardedValues().count, 0);
        EXPECT_EQ(FJob.Report().Notes().size(), changed ? 1U : 0U);
      }
    }
  }
}

// A line written whole as "Column 1" is guarded by its text as a text value is, and
// counted with the values; a line that is one number stays a number, and an array line
// starts with "[".
TEST_F(TNDJUtilsTest, FormulaGuardTakesLinesWrittenWhole) {
  const struct {
    std::string line;
    std::string guarded;  // its field under the guard
    std::string plain;    // and without it
  } cases[] = {
      {"=SUM(4;5)", "'=SUM(4;5)", "=SUM(4;5)"},
      {"+1+1", "'+1+1", "+1+1"},
      {"-2+3", "'-2+3", "-2+3"},
      {"@SUM(1)", "'@SUM(1)", "@SUM(1)"},
      {"-3", "-3", "-3"},
      {"-1.5e+3", "-1.5e+3", "-1.5e+3"},
      {"-", "'-", "-"},
      {"-1x", "'-1x", "-1x"},
      {"[\"=a\"]", "\"[\"\"=a\"\"]\"", "\"[\"\"=a\"\"]\""},
      {"x=1", "x=1", "x=1"},
  };
  FJob.WriteOptions().header = true;
  FJob.WriteOptions().endings = TOutFileEndings::ofeUnix;
  for (const auto& c : cases) {
    for (const bool safe : {true, false}) {
      SCOPED_TRACE(c.line + (safe ? " guarded" : " plain"));
      WriteFile(Source(), "{\"a\":\"v\"}\n" + c.line + "\n");
      FJob.WriteOptions().safeFormulas = safe;
      std::string text;
      ASSERT_TRUE(Run(text)) << text;
      EXPECT_EQ(ReadFile(Output()), "a,Column 1\nv,\n," + (safe ? c.guarded : c.plain) + "\n");
      const bool changed = safe && c.guarded != c.plain;
      EXPECT_EQ(FJob.Report().GuardedValues(),
                changed ? (TConversionReport::TChangeCount{1, 1, 2}) : TConversionReport::TChangeCount{});
      EXPECT_EQ(FJob.Report().GuardedNames(), 0);
      EXPECT_EQ(FJob.Report().WholeLines(), 1);
    }
  }
}

TEST_F(TNDJUtilsTest, EachConversionStartsANewReport) {
  WriteFile(Source(), "{\"a\":1,\"A\":2}\n");
  std::string text;
  ASSERT_TRUE(Run(text)) << text;
  EXPECT_FALSE(FJob.Report().Empty());
  WriteFile(Source(), "{\"a\":1}\n");
  ASSERT_TRUE(Run(text)) << text;
  EXPECT_TRUE(FJob.Report().Empty());
}

TEST_F(TNDJUtilsTest, StrictRunWithFindingsFailsAndKeepsTheOldOutput) {
  WriteFile(Source(), "{\"a\":1}\n{\"a\":2,\"late\":3}\n");
  WriteFile(Output(), "old\n");
  FJob.ReadOptions().discoverLines = 1;
  FJob.WriteOptions().strict = true;
  std::string text;
  EXPECT_FALSE(Run(text));
  EXPECT_EQ(text, "Not every value of the source could be written; the output was not replaced");
  EXPECT_EQ(FJob.Report().LateNames().Values(), 1);
  EXPECT_EQ(ReadFile(Output()), "old\n");
  EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});

  // Without findings a strict run converts as any other.
  WriteFile(Source(), "{\"a\":1}\n{\"a\":2}\n");
  ASSERT_TRUE(Run(text)) << text;
  EXPECT_EQ(ReadFile(Output()), "1\r\n2\r\n");
}

// A record cut short by a value that is not JSON keeps the pairs before it (the row stays
// as it was), but what it lost is told, with the line and the member, on one thread and
// on two; a strict run fails on it. Before, "b,," came with no finding at all.
TEST_F(TNDJUtilsTest, RecordsCutShortAreCountedAndFailAStrictRun) {
  WriteFile(Source(),
            "{\"k\":\"a\",\"v\":1,\"z\":1}\n"
            "{\"k\":\"b\",\"v\":+2,\"z\":2}\n"
            "{\"k\":\"c\",\"b\":{\"c\":+1,\"d\":2},\"v\":3}\n"
            "{\"k\":\"d\",\"v\":4,,\"z\":4}\n");
  WriteFile(Output(), "old\n");
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    FJob.SetThreads(threads);
    FJob.SetBlockBytes(16);
    FJob.WriteOptions().strict = false;
    std::string text;
    ASSERT_TRUE(Run(text)) << text;
    EXPECT_EQ(ReadFile(Output()), "a,1,1\r\nb,,\r\nc,3,\r\nd,4,\r\n");
    const TConversionReport& report = FJob.Report();
    EXPECT_EQ(report.CutShortRecords(), 3);
    EXPECT_EQ(report.CutShortLines(), (std::vector<TConversionReport::TCutShort>{{2, "v"}, {3, "b_c"}, {4, ""}}));
    EXPECT_EQ(report.WholeLines(), 0);

    WriteFile(Output(), "old\n");
    FJob.WriteOptions().strict = true;
    EXPECT_FALSE(Run(text));
    EXPECT_EQ(text, "Not every value of the source could be written; the output was not replaced");
    EXPECT_EQ(ReadFile(Output()), "old\n");
  }
}

// Arrays kept as text, and records written whole, from a pretty JSON source (an array of
// records, or documents) give the bytes of the same records written as compact NDJSON,
// on one thread and on two; blanks inside strings stay.
TEST_F(TNDJUtilsTest, PrettyJsonSourcesWriteArraysAsCompactNdjsonDoes) {
  const std::vector<std::string> records = {
      R"({"id":1,"tags":["a b","c"],"m":[[1,2],[]],"o":{"t":[{"k":[true,null]}]}})",
      R"({"id":2,"tags":[],"note":"x  y"})",
      R"([["x",1],{"a":[2]}])",
      R"({"id":3,"items":[{"t":[1,2]},[3,4]]})",
  };
  const auto [ndjson, array, documents] = test::PrettyShapes(records);
  ASSERT_NE(documents.find("[\n    \"a b\",\n    \"c\"\n  ]"), std::string::npos) << documents;
  FJob.WriteOptions().header = true;
  FJob.WriteOptions().endings = TOutFileEndings::ofeUnix;
  for (const char* unwind : {"", "items"}) {
    SCOPED_TRACE(unwind);
    FJob.ReadOptions().unwind = unwind;
    WriteFile(Source(), ndjson);
    std::string text;
    ASSERT_TRUE(Run(text)) << text;
    const std::string expected = ReadFile(Output());
    ASSERT_NE(expected.find(R"("[""a b"",""c""]")"), std::string::npos) << expected;
    for (const std::string& source : {array, documents}) {
      WriteFile(Source(), source);
      for (int threads : {1, 2}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        FJob.SetThreads(threads);
        FJob.SetBlockBytes(threads == 1 ? TNDJUtils::kDefaultBlockBytes : 16);
        ASSERT_TRUE(Run(text)) << text;
        EXPECT_TRUE(FJob.Report().RecordSource());
        EXPECT_EQ(ReadFile(Output()), expected);
      }
    }
  }
}

// Escapes that JSON does not define are read as before but counted, in names and values,
// and fail a strict run; the JSON escapes stay silent. \uZZZZ is no escape of code 0.
TEST_F(TNDJUtilsTest, EscapesThatJsonDoesNotDefineAreCountedAndFailAStrictRun) {
  using TKind = TConversionReport::TCharChange;
  using TChange = TConversionReport::TChangeCount;
  const struct {
    const char* name;
    std::string source;
    std::string output;
    TChange undefined;
  } cases[] = {
      {"the four",
       R"({"v":"ok"})"
       "\n"
       R"({"a":"A\x41B","b":"A\u12B","c":"C:\data","d":"\uZZZZ"})"
       "\n"
       R"({"v\d":1})"
       "\n",
       "ok,,,,,\n,AAB,A\xC4\xAB,C:data,ZZZZ,\n,,,,,1\n",
       {5, 2, 2}},
      {"JSON escapes",
       R"({"v":"\n\"\u00e9\ud83d\ude00\/"})"
       "\n",
       "\"\n\"\"é😀/\"\n",
       {}},
  };
  FJob.WriteOptions().endings = TOutFileEndings::ofeUnix;
  for (const auto& c : cases) {
    for (int threads : {1, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
      WriteFile(Source(), c.source);
      WriteFile(Output(), "old\n");
      FJob.SetThreads(threads);
      FJob.SetBlockBytes(threads == 1 ? TNDJUtils::kDefaultBlockBytes : 16);
      FJob.WriteOptions().strict = false;
      std::string text;
      ASSERT_TRUE(Run(text)) << text;
      EXPECT_EQ(ReadFile(Output()), c.output);
      const TConversionReport& report = FJob.Report();
      EXPECT_EQ(report.ChangedChars(TKind::ccUndefinedEscape), c.undefined);
      EXPECT_EQ(report.ChangedChars(TKind::ccNulEscape), TChange{});
      EXPECT_EQ(report.Empty(), c.undefined.count == 0);
      WriteFile(Output(), "old\n");
      FJob.WriteOptions().strict = true;
      EXPECT_EQ(Run(text), c.undefined.count == 0) << text;
      EXPECT_EQ(ReadFile(Output()), c.undefined.count == 0 ? c.output : "old\n");
    }
  }
}

// An array kept as text that is not JSON is written as it stands and reported with its
// line and member, as --arrays=columns reports the same record cut short; a strict run
// fails on either.
TEST_F(TNDJUtilsTest, ArraysKeptAsTextThatAreNotJsonAreReported) {
  WriteFile(Source(), "{\"k\":[1,2]}\n{\"k\":[1 2 3]}\n{\"o\":{\"t\":['a']}}\n");
  FJob.WriteOptions().endings = TOutFileEndings::ofeUnix;
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    FJob.SetThreads(threads);
    FJob.SetBlockBytes(threads == 1 ? TNDJUtils::kDefaultBlockBytes : 16);
    FJob.WriteOptions().strict = false;
    FJob.ReadOptions().arrays = TArrayMode::amText;
    std::string text;
    ASSERT_TRUE(Run(text)) << text;
    EXPECT_EQ(ReadFile(Output()), "\"[1,2]\",\n[1 2 3],\n,['a']\n");
    const TConversionReport& report = FJob.Report();
    EXPECT_EQ(report.BrokenArrayRecords(), 2);
    EXPECT_EQ(report.BrokenArrayLines(), (std::vector<TConversionReport::TCutShort>{{2, "k"}, {3, "o_t"}}));
    EXPECT_EQ(report.CutShortRecords(), 0);
    FJob.ReadOptions().arrays = TArrayMode::amColumns;
    ASSERT_TRUE(Run(text)) << text;
    EXPECT_EQ(report.CutShortRecords(), 1);
    EXPECT_EQ(report.BrokenArrayRecords(), 0);
    FJob.WriteOptions().strict = true;
    for (TArrayMode mode : {TArrayMode::amText, TArrayMode::amColumns}) {
      FJob.ReadOptions().arrays = mode;
      WriteFile(Output(), "old\n");
      EXPECT_FALSE(Run(text));
      EXPECT_EQ(ReadFile(Output()), "old\n");
    }
  }
  FJob.ReadOptions().arrays = TArrayMode::amText;
}

// The array to unwind is named as columns are, letter case ignored; a name that matches
// no array of the discovery lines is told, and fails a strict run.
TEST_F(TNDJUtilsTest, UnwindIgnoresLetterCaseAndTellsANameThatMatchesNothing) {
  WriteFile(Source(),
            "{\"id\":1,\"Items\":[{\"sku\":\"a\"},{\"sku\":\"b\"}]}\n{\"id\":2,\"items\":[{\"SKU\":\"c\"}]}\n"
            "{\"id\":3,\"orders\":[5]}\n");
  FJob.WriteOptions().header = true;
  FJob.WriteOptions().endings = TOutFileEndings::ofeUnix;
  FJob.ReadOptions().discoverLines = 3;
  const struct {
    const char* unwind;
    const char* output;
    const char* unmatched;
  } cases[] = {
      {"items", "id,Items_sku,orders\n1,a,\n1,b,\n2,c,\n3,,[5]\n", ""},
      {"ITEMS", "id,Items_sku,orders\n1,a,\n1,b,\n2,c,\n3,,[5]\n", ""},
      {"missing",
       "id,Items,orders\n1,\"[{\"\"sku\"\":\"\"a\"\"},{\"\"sku\"\":\"\"b\"\"}]\",\n2,\"[{\"\"SKU\"\":\"\"c\"\"}]\",\n3,"
       ","
       "[5]\n",
       "missing"},
      {"id", nullptr, "id"},  // no array
  };
  for (const auto& c : cases) {
    for (int threads : {1, 2}) {
      SCOPED_TRACE(std::string(c.unwind) + ", " + std::to_string(threads) + " threads");
      FJob.ReadOptions().unwind = c.unwind;
      FJob.SetThreads(threads);
      FJob.WriteOptions().strict = false;
      std::string text;
      ASSERT_TRUE(Run(text)) << text;
      if (c.output != nullptr) EXPECT_EQ(ReadFile(Output()), c.output);
      const TConversionReport& report = FJob.Report();
      EXPECT_EQ(report.UnmatchedUnwind(), c.unmatched);
      if (*c.unmatched != '\0') {
        ASSERT_FALSE(report.Warnings().empty());
        EXPECT_EQ(report.Warnings().back(),
                  "the array to unwind, \"" + std::string(c.unwind) +
                      "\", matches no array of the discovery lines (lines 1 to 3, letter case ignored), so no column "
                      "was made for its elements");
        FJob.WriteOptions().strict = true;
        WriteFile(Output(), "old\n");
        EXPECT_FALSE(Run(text));
        EXPECT_EQ(ReadFile(Output()), "old\n");
      } else {
        EXPECT_TRUE(report.Empty()) << report.Warnings().front();
      }
    }
  }
  FJob.ReadOptions().unwind = "";
}

// An empty object is valid and loses nothing: it is written whole as "Column 1", as ever,
// but it is no finding, so a strict run passes it. Before, it was told as unreadable.
// Every changed character is counted by kind, with its records and first line, however
// the run reads: discovery lines held or read again, one thread or two, small blocks.
TEST_F(TNDJUtilsTest, ChangedCharactersAndGuardedValuesAreCountedByKind) {
  const std::string source =
      "{\"a\":\"x\xFF\"}\n"  // 1 ill-formed sequence, filtered as U+FFFD
      "{\"a\":\"ok\"}\n"
      R"({"a":"\ud800\u0000"})"
      "\n"                        // a lone surrogate and a code-0 escape
      "{\"a\":\"\xC0\xC1y~\"}\n"  // 2 ill-formed, 3 filtered with the ~
      R"({"a":"=1"})"
      "\n"
      R"({"a":"-2"})"
      "\n";
  WriteFile(Source(), source);
  FJob.WriteOptions().safeFormulas = true;
  FJob.ReadOptions().charFilter = std::make_shared<const TCharFilter>(kDefaultAllowedChars);
  using TChange = TConversionReport::TChangeCount;
  using TKind = TConversionReport::TCharChange;
  const struct {
    const char* name;
    int previewLines;
    bool all;
    std::size_t budget;
  } discoveries[] = {{"HeldLines", 4, false, TDiscoveryLines::kDefaultBudget},
                     {"LinesReadAgain", 4, false, 1},
                     {"WholeFile", 1, true, TDiscoveryLines::kDefaultBudget}};
  for (const auto& d : discoveries) {
    for (const int threads : {1, 2}) {
      for (const std::size_t blockBytes : {TNDJUtils::kDefaultBlockBytes, std::size_t{16}}) {
        SCOPED_TRACE(std::string(d.name) + " threads " + std::to_string(threads) + " block " +
                     std::to_string(blockBytes));
        FJob.ReadOptions().discoverLines = d.previewLines;
        FJob.ReadOptions().discoverAll = d.all;
        FJob.SetDiscoveryBudget(d.budget);
        FJob.SetThreads(threads);
        FJob.SetBlockBytes(blockBytes);
        std::string text;
        ASSERT_TRUE(Run(text)) << text;
        const TConversionReport& report = FJob.Report();
        EXPECT_EQ(report.ChangedChars(TKind::ccMalformedUtf8), (TChange{3, 2, 1}));
        EXPECT_EQ(report.ChangedChars(TKind::ccFiltered), (TChange{4, 2, 1}));
        EXPECT_EQ(report.ChangedChars(TKind::ccLoneSurrogate), (TChange{1, 1, 3}));
        EXPECT_EQ(report.ChangedChars(TKind::ccNulEscape), (TChange{1, 1, 3}));
        EXPECT_EQ(report.GuardedValues(), (TChange{2, 2, 5}));
        EXPECT_FALSE(report.Empty());
        EXPECT_EQ(report.Warnings().size(), 4u);
        EXPECT_EQ(report.Notes().size(), 1u);
        EXPECT_EQ(ReadFile(Output()), "x\r\nok\r\n\xEF\xBF\xBD\r\ny\r\n'=1\r\n'-2\r\n");
      }
    }
  }
}

// A clean source changes nothing, and guarding alone is no finding: a strict run passes.
TEST_F(TNDJUtilsTest, GuardedValuesAloneDoNotFailAStrictRun) {
  WriteFile(Source(), R"({"a":"=1","b":"ok"})"
                      "\n");
  FJob.WriteOptions().safeFormulas = true;
  FJob.WriteOptions().strict = true;
  std::string text;
  ASSERT_TRUE(Run(text)) << text;
  EXPECT_TRUE(FJob.Report().Empty());
  EXPECT_EQ(FJob.Report().Warnings(), std::vector<std::string>{});
  EXPECT_EQ(FJob.Report().GuardedValues().count, 1);
}

TEST_F(TNDJUtilsTest, EmptyObjectsAreNoFinding) {
  WriteFile(Source(), "{\"a\":1}\n{}\n{\"a\":{}}\n  { }\n");
  FJob.WriteOptions().strict = true;
  FJob.WriteOptions().header = true;
  std::string text;
  ASSERT_TRUE(Run(text)) << text;
  EXPECT_EQ(ReadFile(Output()), "a,Column 1\r\n1,\r\n,{}\r\n,\"{\"\"a\"\":{}}\"\r\n,  { }\r\n");
  EXPECT_TRUE(FJob.Report().Empty());
}

// --- Output replacement ----------------------------------------------------------------

// The source is never destroyed: an output that is the source itself (by its name or a
// link) fails before anything is read or created, and the source stays as it was.
TEST_F(TNDJUtilsTest, OutputThatIsTheSourceFailsBeforeReading) {
  WriteFile(Source(), "{\"a\":1}\n{\"a\":2}\n");
  fs::create_symlink(Source(), FDir / "link.csv");
  for (const fs::path& output : {Source(), FDir / "link.csv"}) {
    SCOPED_TRACE(output.string());
    FJob.SetOutputFileName(output.string());
    std::string text;
    EXPECT_FALSE(Run(text));
    EXPECT_EQ(text, "The output file \"" + output.string() + "\" is the source file \"" + Source().string() +
                        "\"; writing it would destroy the source");
    EXPECT_EQ(ReadFile(Source()), "{\"a\":1}\n{\"a\":2}\n");
    EXPECT_FALSE(fs::exists(FPrivate));
    EXPECT_EQ(FProgress.Processed(), 0);
  }
}

// An empty output name fails before anything is read (it used to fail at the rename).
TEST_F(TNDJUtilsTest, EmptyOutputNameFailsBeforeReading) {
  WriteFile(Source(), "{\"a\":1}\n");
  FJob.SetOutputFileName("");
  std::string text;
  EXPECT_FALSE(Run(text));
  EXPECT_EQ(text, "The output file name is empty");
  EXPECT_FALSE(fs::exists(FPrivate));
}

// Running out of memory ends with a message that names the source, not "std::bad_alloc".
TEST_F(TNDJUtilsTest, OutOfMemoryNamesTheSource) {
  WriteFile(Source(), "{\"a\":1}\n");
  WriteFile(Output(), "old\n");
  FJob.SetSelectColumnsHook(
      [](const TColumnDiscovery&, TNDJColumnList&, std::string&) -> bool { throw std::bad_alloc(); });
  EXPECT_EQ(RunExpectingThrow(), "Out of memory while converting \"" + Source().string() + "\"");
  EXPECT_EQ(ReadFile(Output()), "old\n");
  EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
}

TEST_F(TNDJUtilsTest, ReplacedOutputKeepsItsPermissions) {
  WriteFile(Source(), "{\"a\":1}\n");
  WriteFile(Output(), "old\n");
  ASSERT_EQ(::chmod(Output().c_str(), 0640), 0);
  std::string text;
  ASSERT_TRUE(Run(text)) << text;
  EXPECT_EQ(ReadFile(Output()), "1\r\n");
  EXPECT_EQ(ModeOf(Output()), 0640u);
}

TEST_F(TNDJUtilsTest, NewOutputGetsTheUsualModeUnderTheUmask) {
  WriteFile(Source(), "{\"a\":1}\n");
  const mode_t old = ::umask(027);
  std::string text;
  const bool ok = Run(text);
  ::umask(old);
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(ModeOf(Output()), 0640u);
}

TEST_F(TNDJUtilsTest, MissingOutputFolderFailsWithRenameText) {
  WriteFile(Source(), "{\"a\":1}\n");
  const fs::path output = FDir / "missing" / "out.csv";
  FJob.SetOutputFileName(output.string());
  std::string text;
  EXPECT_FALSE(Run(text));
  const std::string head = "Unable to rename \"" + (FPrivate / "").string();
  const std::string tail = "\" to \"" + output.string() + "\". " + std::strerror(ENOENT);
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
  EXPECT_EQ(FProgress.Position(), FProgress.Max());
}

// A folder as the output is refused before converting, naming it.
TEST_F(TNDJUtilsTest, OutputThatCannotBeReplacedStaysUntouched) {
  WriteFile(Source(), "{\"a\":1}\n");
  fs::create_directory(Output());
  WriteFile(Output() / "keep.txt", "keep");
  std::string text;
  EXPECT_FALSE(Run(text));
  EXPECT_EQ(text, "Cannot create file \"" + Output().string() + "\". " + std::strerror(EISDIR));
  EXPECT_EQ(FProgress.Processed(), 0);
  EXPECT_EQ(ReadFile(Output() / "keep.txt"), "keep");
  EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
}

// A temporary folder on another file system: the content is copied next to the output
// and renamed there, and neither copy is left behind.
TEST_F(TNDJUtilsTest, TemporaryFolderOnAnotherFileSystem) {
  struct stat here {
  }, there{};
  if (::stat(FDir.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  std::string other = "/dev/shm/dunmarrow_job_XXXXXX";
  ASSERT_NE(::mkdtemp(other.data()), nullptr);
  WriteFile(Source(), "{\"a\":1}\n");
  WriteFile(Output(), "old\n");
  ASSERT_EQ(::chmod(Output().c_str(), 0604), 0);
  FJob.WriteOptions().tempDirectory = other;
  std::string text;
  const bool ok = Run(text);
  const auto leftInOther = FilesIn(other);
  fs::remove_all(other);
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(ReadFile(Output()), "1\r\n");
  EXPECT_EQ(ModeOf(Output()), 0604u);
  EXPECT_EQ(leftInOther, std::vector<std::string>{});
  auto names = FilesIn(FDir);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"out.csv", "source.json", "tmp"}));
}

// --- The temporary folder -------------------------------------------------------------

TEST_F(TNDJUtilsTest, PrivateFolderIsCreatedOwnerOnly) {
  WriteFile(Source(), "{\"a\":1}\n");
  TOutputFolderRefuses refuses;
  const mode_t old = ::umask(0);
  std::string text;
  const bool ok = Run(text);
  ::umask(old);
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(ModeOf(FPrivate), 0700u);
  EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
}

TEST_F(TNDJUtilsTest, CustomTemporaryFolderIsUsedAsItIs) {
  WriteFile(Source(), "{\"a\":1}\n");
  const fs::path custom = FDir / "custom";
  fs::create_directory(custom);
  for (const std::string& folder : {custom.string(), custom.string() + "/"}) {
    SCOPED_TRACE(folder);
    FJob.WriteOptions().tempDirectory = folder;
    std::string text;
    ASSERT_TRUE(Run(text)) << text;
    EXPECT_EQ(ReadFile(Output()), "1\r\n");
    EXPECT_EQ(FilesIn(custom), std::vector<std::string>{});
  }
  EXPECT_FALSE(fs::exists(FPrivate));
}

TEST_F(TNDJUtilsTest, MissingCustomTemporaryFolderThrowsGetTempFileName) {
  WriteFile(Source(), "{\"a\":1}\n");
  WriteFile(Output(), "old\n");
  FJob.WriteOptions().tempDirectory = (FDir / "absent").string();
  EXPECT_EQ(RunExpectingThrow(), std::string("GetTempFileName failed. ") + std::strerror(ENOENT) + ": \"" +
                                     (FDir / "absent").string() + "\"");
  EXPECT_EQ(ReadFile(Output()), "old\n");
  EXPECT_FALSE(fs::exists(FDir / "absent"));
}

struct TUnsafeFolderCase {
  std::string name;
  // Prepares FTmp/Brackwater (or the folder TMPDIR names) in its own way.
  void (*prepare)(const fs::path& tmp, const fs::path& folder);
  bool needsRoot = false;
  // Not refused: this user's own "Brackwater-<uid>" is used instead.
  bool usesOwnFolder = false;
};

const TUnsafeFolderCase kUnsafeFolderCases[] = {
    {"WritableByEveryone",
     [](const fs::path&, const fs::path& folder) {
       fs::create_directory(folder);
       ::chmod(folder.c_str(), 0777);
     }},
    {"WritableByTheGroup",
     [](const fs::path&, const fs::path& folder) {
       fs::create_directory(folder);
       ::chmod(folder.c_str(), 0770);
     }},
    {"RegularFile", [](const fs::path&, const fs::path& folder) { std::ofstream(folder) << "x"; }},
    {"LinkToAPrivateFolder",
     [](const fs::path& tmp, const fs::path& folder) {
       fs::create_directory(tmp / "elsewhere");
       ::chmod((tmp / "elsewhere").c_str(), 0700);
       fs::create_directory_symlink(tmp / "elsewhere", folder);
     }},
    {"OwnedByAnotherUser",
     [](const fs::path&, const fs::path& folder) {
       fs::create_directory(folder);
       ::chmod(folder.c_str(), 0700);
       if (::chown(folder.c_str(), 65534, 65534) != 0) ADD_FAILURE() << std::strerror(errno);
     },
     true, true},
    {"TemporaryFolderMissing", [](const fs::path& tmp, const fs::path&) { fs::remove(tmp); }},
};

TEST_F(TNDJUtilsTest, UnsafePrivateFolderIsRefused) {
  WriteFile(Source(), "{\"a\":1}\n");
  WriteFile(Output(), "old\n");
  TOutputFolderRefuses refuses;
  for (const TUnsafeFolderCase& c : kUnsafeFolderCases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;  // only root can give a folder away
    std::error_code ec;
    fs::remove_all(FTmp, ec);
    fs::create_directory(FTmp);
    c.prepare(FTmp, FPrivate);
    if (c.usesOwnFolder) {
      std::string text;
      EXPECT_TRUE(Run(text)) << text;
      EXPECT_EQ(ReadFile(Output()), "1\r\n");
      EXPECT_EQ(FilesIn(FTmp / ("Brackwater-" + std::to_string(::geteuid()))), std::vector<std::string>{});
      WriteFile(Output(), "old\n");
      continue;
    }
    const std::string message = RunExpectingThrow();
    EXPECT_EQ(message.rfind("CreateDirectory failed. ", 0), 0u) << message;
    EXPECT_GT(message.size(), std::strlen("CreateDirectory failed. ")) << "no description";
    EXPECT_EQ(ReadFile(Output()), "old\n");
    if (fs::is_directory(FPrivate)) {
      EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
    }
    if (fs::is_directory(FTmp / "elsewhere")) {
      EXPECT_EQ(FilesIn(FTmp / "elsewhere"), std::vector<std::string>{});
    }
  }
}

// --- Failures while converting ---------------------------------------------------------

TEST_F(TNDJUtilsTest, MissingSourceThrowsCannotOpenAndLeavesNoTemporaryFile) {
  WriteFile(Output(), "old\n");
  EXPECT_EQ(RunExpectingThrow(), "Cannot open file \"" + Source().string() + "\". " + std::strerror(ENOENT));
  EXPECT_EQ(ReadFile(Output()), "old\n");
  EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
}

TEST_F(TNDJUtilsTest, WriteErrorOnTheOutputDescriptorFailsTheRun) {
  WriteFile(Source(), "{\"a\":1}\n");
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  FJob.SetOutputDescriptor(full);
  const std::string message = RunExpectingThrow();
  ::close(full);
  EXPECT_EQ(message, "Cannot write file \"standard output\". " + std::string(std::strerror(ENOSPC)));
}

// The temporary file cannot grow past a file-size limit, as on a full disk: the run
// fails naming the file and the cause, the temporary file goes and the old output stays.
// Runs in a child process so the limit touches nothing else.
TEST_F(TNDJUtilsTest, WriteErrorOnTheTemporaryFileFailsTheRun) {
  WriteFile(Source(), GenerateRecords(8000));  // about 400 KB of CSV, more than one buffer
  // On the calling thread, and written on a thread of its own while the reading goes on.
  for (const int threads : {1, 2}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    FJob.SetThreads(threads);
    FJob.SetBlockBytes(4096);  // many blocks in flight when the write fails
    WriteFile(Output(), "old\n");
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(report[0]);
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{100000, 100000};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      std::string outcome;
      try {
        std::string text;
        outcome = (Run(text) ? "true: " : "false: ") + text;
      } catch (const std::exception& e) {
        outcome = std::string("thrown: ") + e.what();
      }
      (void)!::write(report[1], outcome.data(), outcome.size());
      ::_exit(0);
    }
    ::close(report[1]);
    std::string outcome;
    char buf[512];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) outcome.append(buf, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The temporary file beside the output.
    const std::string head = "thrown: Cannot write file \"" + (FDir / ".out.csv.dunmarrow-").string();
    const std::string tail = std::string("\". ") + std::strerror(EFBIG);
    EXPECT_EQ(outcome.substr(0, head.size()), head) << outcome;
    ASSERT_GE(outcome.size(), tail.size());
    EXPECT_EQ(outcome.substr(outcome.size() - tail.size()), tail) << outcome;
    EXPECT_EQ(ReadFile(Output()), "old\n");
    EXPECT_EQ(FilesIn(FDir), (std::vector<std::string>{"out.csv", "source.json", "tmp"}));
    EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
  }
}

// --- Stops -----------------------------------------------------------------------------

TEST_F(TNDJUtilsTest, StopBeforeTheRunOpensAndCreatesNothing) {
  WriteFile(Source(), "{\"a\":1}\n");
  WriteFile(Output(), "old\n");
  FProgress.SetTerminated(true);
  std::string text = "stale";
  ExpectStopped(Run(text), text);
  EXPECT_FALSE(fs::exists(FPrivate));
  EXPECT_EQ(FProgress.Position(), FProgress.Max());
}

// A stop from another thread, once in the discovery pass and once in the later rows, of
// a source too large to finish first.
TEST_F(TNDJUtilsTest, StopFromAnotherThreadMidRunKeepsTheOldOutput) {
  WriteFile(Source(), GenerateRecords(400000));
  struct {
    const char* name;
    int previewLines;
    std::int64_t stopAfter;
  } const cases[] = {{"DuringDiscovery", 1000000, 100}, {"DuringRows", 1000, 5000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Output(), "old\n");
    FJob.ReadOptions().discoverLines = c.previewLines;
    FProgress.SetTerminated(false);
    FProgress.SetProcessed(0);
    std::string text = "stale";
    const bool ok = RunStoppedWhen([&] { return FProgress.Processed() >= c.stopAfter; }, text);
    ExpectStopped(ok, text);
    EXPECT_LT(FProgress.Processed(), 400000);
    EXPECT_EQ(FProgress.Position(), FProgress.Max());
  }
}

// Discovery lines past the memory budget are read again from the file instead of held:
// the same bytes as holding them, for a count within the file, past it and for every
// line, and the progress counts both passes to their end.
TEST_F(TNDJUtilsTest, DiscoveryLinesReadAgainGiveTheSameOutputAsHeldOnes) {
  std::string source = GenerateRecords(3000);
  source += "{\"id\":1,\"extra\":\"only here\"}\n";
  WriteFile(Source(), source);
  FJob.WriteOptions().header = true;
  const struct {
    const char* name;
    int previewLines;
    bool all;
  } cases[] = {{"Within", 1500, false}, {"PastTheEnd", 2147483647, false}, {"All", 10, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FJob.ReadOptions().discoverLines = c.previewLines;
    FJob.ReadOptions().discoverAll = c.all;
    std::string held;
    for (const std::size_t budget : {TDiscoveryLines::kDefaultBudget, std::size_t{4096}}) {
      FJob.SetDiscoveryBudget(budget);
      std::string text;
      ASSERT_TRUE(Run(text)) << text;
      EXPECT_EQ(text, "3001 rows converted.");
      EXPECT_EQ(FProgress.Position(), FProgress.Max());
      EXPECT_EQ(FProgress.Processed(), 3001);
      if (held.empty()) {
        held = ReadFile(Output());
      } else {
        EXPECT_EQ(ReadFile(Output()), held);
      }
    }
    EXPECT_EQ(held.find("extra") != std::string::npos, c.previewLines > 3000 || c.all);
  }
}

// What each column holds: the records with a value there, counted once per record
// whatever spellings it used, and the kinds of its values by how they were written.
TEST(TColumnStats, CountsRecordsAndKindsPerColumn) {
  const std::string lines[] = {
      R"({"n":1,"s":"-3","t":true,"z":null,"a":[1],"e":""})",
      R"({"N":"x","n":2.5,"t":"true"})",
      R"({"s":NaN})",
      R"(["whole"])",
  };
  TNDJParser parser(500);
  TColumnDiscovery columns;
  TColumnStats stats;
  for (const std::string& line : lines) {
    parser.ParseLine(line);
    columns.AddNames(parser);
    stats.Add(parser, columns);
  }
  EXPECT_EQ(stats.Records(), 4);
  std::vector<std::string> described;
  for (int i = 0; i < columns.Count(); ++i)
    described.push_back(columns.Names()[static_cast<std::size_t>(i)] + ": " + stats.Describe(i));
  EXPECT_EQ(described, (std::vector<std::string>{"n: 2 of 4 records; text, number", "s: 2 of 4 records; text, number",
                                                 "t: 2 of 4 records; text, true/false", "z: 1 of 4 records; null",
                                                 "a: 1 of 4 records; array", "e: 1 of 4 records; text",
                                                 "Column 1: 1 of 4 records; array"}));
  EXPECT_EQ(stats.Describe(99), "0 of 4 records");
  stats.Clear();
  EXPECT_EQ(stats.Records(), 0);
  EXPECT_EQ(stats.Columns().size(), 0u);
}

TEST(TDiscoveryLines, DropsEveryLineOnceOverTheBudgetUnlessTheSourceIsReadOnce) {
  for (const bool canReadAgain : {true, false}) {
    SCOPED_TRACE(canReadAgain);
    TDiscoveryLines lines(canReadAgain, 64);
    lines.Add("first");
    lines.Add("");
    ASSERT_EQ(lines.Count(), 2u);
    EXPECT_EQ(lines.Line(0), "first");
    EXPECT_EQ(lines.Line(1), "");
    lines.Add(std::string(60, 'x'));
    lines.Add("last");
    EXPECT_EQ(lines.Dropped(), canReadAgain);
    EXPECT_EQ(lines.Count(), canReadAgain ? 0u : 4u);
    if (!canReadAgain) {
      EXPECT_EQ(lines.Line(3), "last");
    }
  }
}

// A stop during the second pass keeps the old output like any other stop.
TEST_F(TNDJUtilsTest, StopDuringTheSecondPassKeepsTheOldOutput) {
  WriteFile(Source(), GenerateRecords(200000));
  WriteFile(Output(), "old\n");
  FJob.ReadOptions().discoverAll = true;
  FJob.SetDiscoveryBudget(4096);
  // Past the first pass (whose lines reach 200000) and 100 lines into the second.
  bool secondPass = false;
  std::int64_t last = 0;
  std::string text = "stale";
  const bool ok = RunStoppedWhen(
      [&] {
        const std::int64_t now = FProgress.Processed();
        if (now < last) secondPass = true;
        last = now;
        return secondPass && now >= 100;
      },
      text);
  ExpectStopped(ok, text);
  EXPECT_LT(FProgress.Processed(), 200000);
}

TEST_F(TNDJUtilsTest, LineLongerThanTheLimitFailsKeepingTheOldOutput) {
  FJob.ReadOptions().maxLineSize = 1024;
  const std::string longLine = "{\"a\":\"" + std::string(1020, 'x') + "\"}";
  const struct {
    const char* name;
    int previewLines;
  } cases[] = {{"DuringDiscovery", 1000}, {"DuringRows", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Source(), "{\"a\":1}\n{\"a\":2}\n" + longLine + "\n{\"a\":3}\n");
    WriteFile(Output(), "old\n");
    FJob.ReadOptions().discoverLines = c.previewLines;
    EXPECT_EQ(RunExpectingThrow(),
              "Line 3 of \"" + Source().string() + "\" is longer than the line size limit of 1 KiB.");
    EXPECT_EQ(ReadFile(Output()), "old\n");
    EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
  }
  // A line at the limit is converted.
  WriteFile(Source(), "{\"a\":\"" + std::string(1016, 'x') + "\"}\n");
  std::string text;
  EXPECT_TRUE(Run(text)) << text;
  EXPECT_EQ(ReadFile(Output()), std::string(1016, 'x') + "\r\n");
}

// Written straight to a descriptor, the rows before a line over the limit are out when
// the run fails: each exactly once, on one thread and on two, whether the long line lies
// inside a block or is longer than a read.
TEST_F(TNDJUtilsTest, RowsBeforeALineOverTheLimitAreWrittenOnce) {
  FJob.ReadOptions().maxLineSize = 1024;
  for (const std::size_t longSize : {std::size_t{2000}, 3 * TLineReader::kBlockSize}) {
    WriteFile(Source(), "{\"a\":1}\n{\"a\":2}\n{\"a\":\"" + std::string(longSize, 'x') + "\"}\n{\"a\":3}\n");
    for (int threads : {1, 2}) {
      SCOPED_TRACE(std::to_string(longSize) + " bytes, threads " + std::to_string(threads));
      FJob.SetThreads(threads);
      FJob.ReadOptions().discoverLines = 1;
      const fs::path direct = FDir / "direct.csv";
      const int fd = ::open(direct.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      FJob.SetOutputDescriptor(fd);
      EXPECT_EQ(RunExpectingThrow(),
                "Line 3 of \"" + Source().string() + "\" is longer than the line size limit of 1 KiB.");
      FJob.SetOutputDescriptor(-1);
      ::close(fd);
      EXPECT_EQ(ReadFile(direct), "1\r\n2\r\n");
    }
  }
}

// A source without line breaks, like a device that never ends a line, once grew the
// job's memory until allocation failed.
TEST_F(TNDJUtilsTest, SourceWithoutLineBreaksFailsAtTheDefaultLimit) {
  EXPECT_EQ(FJob.ReadOptions().maxLineSize, kDefaultMaxLineSize);
  FJob.ReadOptions().maxLineSize = std::int64_t{8} << 20;
  const int fd = ::open(Source().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, std::int64_t{2} << 30), 0);  // sparse zeros
  ::close(fd);
  WriteFile(Output(), "old\n");
  EXPECT_EQ(RunExpectingThrow(),
            "Line 1 of \"" + Source().string() + "\" is longer than the line size limit of 8 MiB.");
  EXPECT_EQ(ReadFile(Output()), "old\n");
}

// A stop while a long line is being read: the run ends stopped and the old output stays.
TEST_F(TNDJUtilsTest, StopInsideALongLineKeepsTheOldOutput) {
  WriteFile(Source(), "{\"a\":1}\n{\"a\":\"" + std::string(std::size_t{64} << 20, 'x') + "\"}\n");
  WriteFile(Output(), "old\n");
  FJob.ReadOptions().discoverLines = 1;
  // The first line is counted before the long one is read.
  std::string text = "stale";
  const bool ok = RunStoppedWhen([&] { return FProgress.Processed() >= 1; }, text);
  ExpectStopped(ok, text);
}

// A source truncated, rewritten or replaced while it is converted fails the run: its
// output would be partial or mixed. The change is made between discovery and the rows.
TEST_F(TNDJUtilsTest, SourceChangedDuringTheRunFailsKeepingTheOldOutput) {
  const std::string records = GenerateRecords(2000);
  const struct {
    const char* name;
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"truncated", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }},
      {"rewritten in place",
       [](const fs::path& p) {
         const int fd = ::open(p.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, "{\"z\":9}", 7, 0), 7);
         const timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 100, 0}};
         ASSERT_EQ(::futimens(fd, later), 0);  // a clock that does not tick meanwhile
         ::close(fd);
       }},
      {"replaced",
       [&records](const fs::path& p) {
         WriteFile(p.string() + ".new", records);
         fs::rename(p.string() + ".new", p);
       }},
      {"removed", [](const fs::path& p) { fs::remove(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Source(), records);
    WriteFile(Output(), "old\n");
    FJob.ReadOptions().discoverLines = 10;
    FJob.SetSelectColumnsHook([&](const TColumnDiscovery&, TNDJColumnList& selection, std::string&) {
      selection.AddColumn(0, true);
      c.change(Source());
      return true;
    });
    std::string text;
    EXPECT_FALSE(Run(text));
    EXPECT_EQ(text, "The source file changed during the conversion: \"" + Source().string() + "\".");
    EXPECT_EQ(ReadFile(Output()), "old\n");
    EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
  }
  // Unchanged, the same run succeeds.
  WriteFile(Source(), records);
  FJob.SetSelectColumnsHook([&](const TColumnDiscovery&, TNDJColumnList& selection, std::string&) {
    selection.AddColumn(0, true);
    return true;
  });
  std::string text;
  EXPECT_TRUE(Run(text)) << text;
  EXPECT_EQ(text, "2000 rows converted.");
}

// The source comes through a pipe the test feeds, so the run can be held at any line.
class TPipedJobTest : public TNDJUtilsTest {
 protected:
  void SetUp() override {
    TNDJUtilsTest::SetUp();
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    FReadEnd = fds[0];
    FWriteEnd = fds[1];
    FJob.SetSourceDescriptor(FReadEnd);
    WriteFile(Output(), "old\n");
  }

  void TearDown() override {
    CloseWriteEnd();
    if (FRun.valid()) FRun.wait();
    if (FReadEnd >= 0) ::close(FReadEnd);
    TNDJUtilsTest::TearDown();
  }

  void Start() {
    FRun = std::async(std::launch::async, [this] {
      std::string text;
      const bool ok = Run(text);
      return std::make_pair(ok, text);
    });
  }

  // Feeds `lines` and waits until the job has read them all.
  void Feed(const std::string& lines, std::int64_t totalLines) {
    WriteAllTo(FWriteEnd, lines);
    ASSERT_TRUE(WaitFor([&] { return FProgress.Processed() >= totalLines; })) << FProgress.Processed();
  }

  void CloseWriteEnd() {
    if (FWriteEnd >= 0) ::close(FWriteEnd);
    FWriteEnd = -1;
  }

  // The named temporary files beside the output.
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> temps;
    for (const std::string& name : FilesIn(FDir))
      if (name.rfind(".out.csv.dunmarrow-", 0) == 0) temps.push_back(name);
    return temps;
  }

  int FReadEnd = -1;
  int FWriteEnd = -1;
  std::future<std::pair<bool, std::string>> FRun;
};

// While the run lasts the temporary file is open in the output's folder, owner-only, and
// has no name there (a run killed now leaves nothing behind).
TEST_F(TPipedJobTest, TemporaryFileIsPrivateWhileTheRunLasts) {
  Start();
  Feed(GenerateRecords(1500), 1500);
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  std::vector<fs::path> open;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec).string().rfind((FDir / "").string(), 0) == 0) open.push_back(entry.path());
  }
  ASSERT_EQ(open.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(open[0].c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(ReadFile(Output()), "old\n");

  FProgress.SetTerminated(true);
  WriteAllTo(FWriteEnd, "{\"id\":1}\n");
  CloseWriteEnd();
  const auto [ok, text] = FRun.get();
  ExpectStopped(ok, text);
}

// A stop that comes after the last line was read still keeps the old output.
TEST_F(TPipedJobTest, StopAfterTheLastLineKeepsTheOldOutput) {
  Start();
  Feed("{\"a\":1}\n{\"a\":2}\n", 2);
  FProgress.SetTerminated(true);
  CloseWriteEnd();
  const auto [ok, text] = FRun.get();
  ExpectStopped(ok, text);
}

TEST_F(TPipedJobTest, TemporaryFileDeletedMidRunGivesFileDoesNotExist) {
  // Only a named temporary file (a file system without unnamed ones) can be deleted.
  TOutputFile::SetUnnamedTempFiles(false);
  struct TRestore {
    ~TRestore() { TOutputFile::SetUnnamedTempFiles(true); }
  } restore;
  Start();
  Feed("{\"a\":1}\n", 1);
  const auto temps = TempFiles();
  ASSERT_EQ(temps.size(), 1u);
  const fs::path temp = FDir / temps[0];
  fs::remove(temp);
  CloseWriteEnd();
  const auto [ok, text] = FRun.get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "File does not exist: \"" + temp.string() + "\"");
  EXPECT_EQ(ReadFile(Output()), "old\n");
}

// A pipe cannot be read twice: every discovery line stays held, whatever the budget.
TEST_F(TPipedJobTest, PipedSourceDiscoversFromEveryLineByHoldingThem) {
  FJob.ReadOptions().discoverAll = true;
  FJob.SetDiscoveryBudget(1);
  FJob.WriteOptions().header = true;
  Start();
  Feed("{\"a\":1}\n{\"b\":\"y\"}\n", 2);
  CloseWriteEnd();
  const auto [ok, text] = FRun.get();
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(text, "2 rows converted.");
  EXPECT_EQ(ReadFile(Output()), "a,b\r\n1,\r\n,y\r\n");
}

TEST_F(TPipedJobTest, PipedSourceConvertsLikeAFile) {
  Start();
  Feed("{\"a\":1,\"b\":\"x\"}\n{\"b\":\"y\"}\n", 2);
  CloseWriteEnd();
  const auto [ok, text] = FRun.get();
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(text, "2 rows converted.");
  EXPECT_EQ(ReadFile(Output()), "1,x\r\n,y\r\n");
}

// --- GetSafeFileName --------------------------------------------------------------------

TEST(TNDJUtilsSafeFileName, ReplacesControlSpaceNonAsciiAndChosenCharacters) {
  std::bitset<128> unsafe;
  unsafe.set('/');
  unsafe.set(':');
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"Plain", "report-2024.csv", "report-2024.csv"},
      {"SpaceAndTab", "a b\tc", "a_b_c"},
      {"ChosenCharacters", "a/b:c", "a_b_c"},
      {"DeleteIsKept", "a\x7F", "a\x7F"},
      {"LatinLetterIsOneUnit", "caf\xC3\xA9", "caf_"},
      {"SupplementaryCharacterIsTwoUnits", "x\xF0\x9F\x98\x80y", "x__y"},
      {"Empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TNDJUtils::GetSafeFileName(c.in, unsafe), c.out);
  }
}

}  // namespace
}  // namespace dunmarrow
