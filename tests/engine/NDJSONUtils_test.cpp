// The conversion job through its public API: whole output files compared byte for byte,
// the temporary file's life, safe replacement of the output, and stops.
//
// Every test gets a fresh folder with TMPDIR pointed into it, so the job's private
// "Brackwater" folder belongs to the test alone.
#include "engine/NDJSONUtils.h"
#include "support/Compressed.h"
#include "support/Records.h"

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
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace dunmarrow {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios_base::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios_base::binary | std::ios_base::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    names.push_back(entry.path().filename().string());
  return names;
}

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
  TConvertCase& QuoteChar(char c) { return quoteChar = c, *this; }
  TConvertCase& Delimiter(char c) { return delimiter = c, *this; }
  TConvertCase& Columns(std::vector<TColumn> c) { return columns = std::move(c), *this; }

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
  char quoteChar = '"';
  char delimiter = ',';
  std::optional<std::vector<TColumn>> columns;  // none: all columns
};

void PrintTo(const TConvertCase& c, std::ostream* os) { *os << c.name; }

const std::string kBom = "\xEF\xBB\xBF";
// One record holding every character that needs care in a CSV field.
const std::string kAwkwardRecord =
    R"({"q":"say \"hi\"","c":"x,y","n":"l1\nl2","r":"a\rb","p":"plain","e":""})"
    "\n";

const TConvertCase kConvertCases[] = {
    TConvertCase("CustomDelimiterIsQuotedAndCommaIsNot", "{\"a\":\"x;y\",\"b\":\"p,q\"}\n",
                 "a;b\r\n\"x;y\";p,q\r\n", 1)
        .Header()
        .Delimiter(';'),
    TConvertCase("CustomQuoteCharWithQuotingOn", "{\"a\":\"it's\",\"b\":\"say \\\"hi\\\"\"}\n",
                 "'it''s','say \"hi\"'\r\n", 1)
        .Quote()
        .QuoteChar('\''),
    TConvertCase("QuotingOffUsesDoubleQuotesWhateverTheQuoteChar",
                 "{\"a\":\"it's\",\"b\":\"say \\\"hi\\\"\"}\n", "it's,\"say \"\"hi\"\"\"\r\n", 1)
        .QuoteChar('\''),
    TConvertCase("EmptySourceGivesEmptyFileWithoutMark", "", "").Header().Bom(),
    TConvertCase("AllEmptyLinesWriteNothing", "\n\r\n\n", "").Header().Bom(),
    TConvertCase("EmptyLineAmongSeveralColumnsIsARowOfDelimiters",
                 "{\"a\":1,\"b\":2}\n\n{\"a\":3}\n", "1,2\r\n,\r\n3,\r\n", 3),
    TConvertCase("EmptyLineAmongSeveralColumnsWithQuotedEmpties",
                 "{\"a\":1,\"b\":2}\n\n{\"a\":3}\n", "\"1\",\"2\"\r\n\"\",\"\"\r\n\"3\",\"\"\r\n",
                 3)
        .Quote()
        .QuoteEmpty(),
    TConvertCase("EmptyLineWithOneColumnIsNotWritten", "{\"a\":1}\n\n{\"a\":2}", "1\r\n2\r\n", 2),
    TConvertCase("EmptyLineWithOneColumnAndQuotedEmptiesIsWritten", "{\"a\":1}\n\n{\"a\":2}",
                 "\"1\"\r\n\"\"\r\n\"2\"\r\n", 3)
        .Quote()
        .QuoteEmpty(),
    TConvertCase("KeysFirstMetAfterTheDiscoveryLinesGetNoColumn",
                 "{\"a\":1}\n{\"a\":2,\"b\":5}\n{\"a\":3,\"late\":4}\n",
                 "a,b\r\n1,\r\n2,5\r\n3,\r\n", 3)
        .Header()
        .PreviewLines(2),
    TConvertCase("NonObjectLinesFillColumnOne", "{\"a\":1}\n[1,2]\n42\n",
                 "a,Column 1\r\n1,\r\n,\"[1,2]\"\r\n,42\r\n", 3)
        .Header(),
    TConvertCase("NonObjectLineAfterTheDiscoveryLinesIsARowOfEmptyFields",
                 "{\"a\":1,\"b\":2}\n[1]\n", "1,2\r\n,\r\n", 2)
        .PreviewLines(1),
    TConvertCase("CaseVariantKeysShareTheColumnSpelledAsFirstMet",
                 "{\"Name\":\"x\"}\n{\"name\":\"y\"}\n{\"NAME\":\"z\",\"Name\":\"w\"}\n"
                 "{\"nAme\":\"p\",\"NAME\":\"q\"}\n",
                 "Name\r\nx\r\ny\r\nw\r\np\r\n", 4)
        .Header(),
    TConvertCase("CaseVariantKeysOfEveryScriptShareTheColumn",
                 "{\"ԱԲ\":\"x\",\"𐐀\":1,\"Ǆ\":5}\n{\"աբ\":\"y\",\"𐐨\":2,\"ǆ\":6}\n",
                 "ԱԲ,𐐀,Ǆ\r\nx,1,5\r\ny,2,6\r\n", 2)
        .Header(),
    TConvertCase("RepeatedKeyWritesTheFirstValue", "{\"a\":1,\"a\":2,\"b\":3}\n", "a,b\r\n1,3\r\n",
                 1)
        .Header(),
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
    TConvertCase("QuotingOffQuotesHeaderNamesThatWouldBreakTheRow",
                 "{\"a,b\":1,\"c\\\"d\":2,\"e f\":3}\n", "\"a,b\",\"c\"\"d\",e f\r\n1,2,3\r\n", 1)
        .Header(),
    TConvertCase("UpperWinsOverLowerAndLeavesNonAsciiLetters", "{\"k\xC3\xA9y\":\"aB\xC3\xA9\"}\n",
                 "K\xC3\xA9Y\r\nAB\xC3\xA9\r\n", 1)
        .Header()
        .Upper()
        .Lower(),
    TConvertCase("LowerMapsNamesAndValues", "{\"KEY\":\"aB\xC3\x89\"}\n", "key\r\nab\xC3\x89\r\n",
                 1)
        .Header()
        .Lower(),
    TConvertCase("MarkPrecedesTheFirstLine", "{\"a\":1}\n", kBom + "1\r\n", 1).Bom(),
    TConvertCase("HeaderAloneGetsTheMark", "{\"a\":\"\"}\n", kBom + "a\r\n").Header().Bom(),
    TConvertCase("UnixLineEndsOnEveryLineIncludingTheLast", "{\"a\":1}\r\n{\"a\":2}", "a\n1\n2\n",
                 2)
        .Header()
        .UnixEol(),
    TConvertCase("WindowsLineEndsOnEveryLineIncludingTheLast", "{\"a\":1}\n{\"a\":2}",
                 "a\r\n1\r\n2\r\n", 2)
        .Header(),
    TConvertCase("SelectionReordersRenamesAndSkipsUncheckedItems",
                 "{\"a\":1,\"b\":2,\"c\":3}\n{\"c\":6,\"a\":4}\n",
                 "c,First,Column 3,Extra\r\n3,1,,\r\n6,4,,\r\n", 2)
        .Header()
        .Columns(
            {{2, "", true}, {0, "First", true}, {1, "", false}, {7, "", true}, {7, "Extra", true}}),
    TConvertCase("SelectionItemBeyondTheNamesIsHeadedColumnNEvenWithQuotedEmpties", "{\"a\":1}\n",
                 "\"a\",\"Column 2\"\r\n\"1\",\"\"\r\n", 1)
        .Header()
        .Quote()
        .QuoteEmpty()
        .Columns({{0, "", true}, {5, "", true}}),
    TConvertCase("SelectionWithNegativeIndexIsAnEmptyColumn", "{\"a\":1}\n", "Column 1,a\r\n,1\r\n",
                 1)
        .Header()
        .Columns({{-1, "", true}, {0, "", true}}),
    TConvertCase("SelectionWithoutCheckedItemsWritesNothing", "{\"a\":1}\n{\"a\":2}\n", "")
        .Header()
        .Bom()
        .Columns({{0, "", false}}),
    TConvertCase("SelectionFindsCaseVariantKeys",
                 "{\"Id\":1,\"Name\":\"x\"}\n{\"name\":\"y\",\"ID\":2}\n",
                 "Name,Id\r\nx,1\r\ny,2\r\n", 2)
        .Header()
        .Columns({{1, "", true}, {0, "", true}}),
    TConvertCase("CaseMappingCoversCustomAndGeneratedNames", "{\"a\":\"v\"}\n",
                 "RENAMED,COLUMN 2\r\nV,\r\n", 1)
        .Header()
        .Upper()
        .Columns({{0, "Renamed", true}, {3, "", true}}),
    TConvertCase("EmptyDiscoveredNameIsHeadedByItsPosition", "{\"b\":2,\"\":1}\n",
                 "b,Column 2\r\n2,1\r\n", 1)
        .Header(),
    TConvertCase("NestedObjectsFlattenAndCommasInValuesAreQuoted",
                 "{\"id\":7,\"n\":{\"x\":1,\"y\":\"p,q\"}}\n", "id,n_x,n_y\r\n7,1,\"p,q\"\r\n", 1)
        .Header(),
    TConvertCase("ZeroPreviewLinesStillDiscoversFromOneLine", "{\"a\":1}\n{\"b\":2,\"a\":3}\n",
                 "a\r\n1\r\n3\r\n", 2)
        .Header()
        .PreviewLines(0),
    TConvertCase("NegativePreviewLinesStillDiscoversFromOneLine", "{\"a\":1}\n{\"b\":2,\"a\":3}\n",
                 "a\r\n1\r\n3\r\n", 2)
        .Header()
        .PreviewLines(-5),
    TConvertCase("SourceMarkIsSkippedAndLoneCrEndsALine", kBom + "{\"a\":1}\r{\"a\":2}\r\n",
                 "a\n1\n2\n", 2)
        .Header()
        .UnixEol(),
};

class TConvertCaseTest : public TNDJUtilsTest,
                         public ::testing::WithParamInterface<TConvertCase> {};

TEST_P(TConvertCaseTest, WritesExactBytes) {
  const TConvertCase& c = GetParam();
  WriteFile(Source(), c.source);
  FJob.SetOutHeader(c.header);
  FJob.SetQuoteColumns(c.quote);
  FJob.SetQuoteEmptyColumn(c.quoteEmpty);
  FJob.SetOutUpperCase(c.upper);
  FJob.SetOutLowerCase(c.lower);
  FJob.SetOutFileFormat(c.bom ? TOutFileFormat::offUTF8BOM : TOutFileFormat::offUTF8);
  FJob.SetOutFileEndings(c.unixEol ? TOutFileEndings::ofeUnix : TOutFileEndings::ofeWindows);
  FJob.SetPreviewLines(c.previewLines);
  FJob.SetQuoteChar(c.quoteChar);
  FJob.SetColumnDelimiter(c.delimiter);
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
                         [](const ::testing::TestParamInfo<TConvertCase>& info) {
                           return info.param.name;
                         });

// --- Progress and result ----------------------------------------------------------------

TEST_F(TNDJUtilsTest, ProgressEndsAtTheSourceSizeWithEveryLineCounted) {
  const std::string source = "{\"a\":1}\n\n{\"a\":2}\n";
  WriteFile(Source(), source);
  FAction.SetActionName("Job");
  std::string text;
  ASSERT_TRUE(Run(text)) << text;
  EXPECT_EQ(text, "2 rows converted.");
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

// --- Output replacement ----------------------------------------------------------------

TEST_F(TNDJUtilsTest, OutputEqualToSourceIsReplacedByTheCsv) {
  WriteFile(Source(), "{\"a\":1}\n{\"a\":2}\n");
  FJob.SetOutputFileName(Source().string());
  std::string text;
  ASSERT_TRUE(Run(text)) << text;
  EXPECT_EQ(ReadFile(Source()), "1\r\n2\r\n");
  EXPECT_EQ(FilesIn(FDir).size(), 2u);  // the source (now the CSV) and tmp/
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
  const std::string tail = "\" to \"" + output.string() + "\"";
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
  EXPECT_EQ(FProgress.Position(), FProgress.Max());
}

TEST_F(TNDJUtilsTest, OutputThatCannotBeReplacedStaysUntouched) {
  WriteFile(Source(), "{\"a\":1}\n");
  fs::create_directory(Output());
  WriteFile(Output() / "keep.txt", "keep");
  std::string text;
  EXPECT_FALSE(Run(text));
  EXPECT_EQ(text.rfind("Unable to rename \"", 0), 0u) << text;
  EXPECT_EQ(ReadFile(Output() / "keep.txt"), "keep");
  EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
}

// A temporary folder on another file system: the content is copied next to the output
// and renamed there, and neither copy is left behind.
TEST_F(TNDJUtilsTest, TemporaryFolderOnAnotherFileSystem) {
  struct stat here {
  }, there{};
  if (::stat(FDir.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
      here.st_dev == there.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  std::string other = "/dev/shm/dunmarrow_job_XXXXXX";
  ASSERT_NE(::mkdtemp(other.data()), nullptr);
  WriteFile(Source(), "{\"a\":1}\n");
  WriteFile(Output(), "old\n");
  ASSERT_EQ(::chmod(Output().c_str(), 0604), 0);
  FJob.SetTempDirectory(other);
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
    FJob.SetTempDirectory(folder);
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
  FJob.SetTempDirectory((FDir / "absent").string());
  EXPECT_EQ(RunExpectingThrow(), std::string("GetTempFileName failed. ") + std::strerror(ENOENT));
  EXPECT_EQ(ReadFile(Output()), "old\n");
  EXPECT_FALSE(fs::exists(FDir / "absent"));
}

struct TUnsafeFolderCase {
  std::string name;
  // Prepares FTmp/Brackwater (or the folder TMPDIR names) in its own way.
  void (*prepare)(const fs::path& tmp, const fs::path& folder);
  bool needsRoot = false;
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
     true},
    {"TemporaryFolderMissing", [](const fs::path& tmp, const fs::path&) { fs::remove(tmp); }},
};

TEST_F(TNDJUtilsTest, UnsafePrivateFolderIsRefused) {
  WriteFile(Source(), "{\"a\":1}\n");
  WriteFile(Output(), "old\n");
  for (const TUnsafeFolderCase& c : kUnsafeFolderCases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;  // only root can give a folder away
    std::error_code ec;
    fs::remove_all(FTmp, ec);
    fs::create_directory(FTmp);
    c.prepare(FTmp, FPrivate);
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
  EXPECT_EQ(RunExpectingThrow(),
            "Cannot open file \"" + Source().string() + "\". " + std::strerror(ENOENT));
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
  EXPECT_EQ(message,
            "Cannot write file \"standard output\". " + std::string(std::strerror(ENOSPC)));
}

// The temporary file cannot grow past a file-size limit, as on a full disk: the run
// fails naming the file and the cause, the temporary file goes and the old output stays.
// Runs in a child process so the limit touches nothing else.
TEST_F(TNDJUtilsTest, WriteErrorOnTheTemporaryFileFailsTheRun) {
  WriteFile(Source(), GenerateRecords(8000));  // about 400 KB of CSV, more than one buffer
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
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;)
    outcome.append(buf, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::string head = "thrown: Cannot write file \"" + (FPrivate / "").string();
  const std::string tail = std::string("\". ") + std::strerror(EFBIG);
  EXPECT_EQ(outcome.substr(0, head.size()), head) << outcome;
  ASSERT_GE(outcome.size(), tail.size());
  EXPECT_EQ(outcome.substr(outcome.size() - tail.size()), tail) << outcome;
  EXPECT_EQ(ReadFile(Output()), "old\n");
  EXPECT_EQ(FilesIn(FPrivate), std::vector<std::string>{});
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
    FJob.SetPreviewLines(c.previewLines);
    FProgress.SetTerminated(false);
    FProgress.SetProcessed(0);
    std::atomic<bool> finished{false};
    std::thread stopper([&] {
      WaitFor([&] { return finished.load() || FProgress.Processed() >= c.stopAfter; });
      FProgress.SetTerminated(true);
    });
    std::string text = "stale";
    bool ok = true;
    try {
      ok = Run(text);
    } catch (...) {
      finished = true;
      stopper.join();
      throw;
    }
    finished = true;
    stopper.join();
    ExpectStopped(ok, text);
    EXPECT_LT(FProgress.Processed(), 400000);
    EXPECT_EQ(FProgress.Position(), FProgress.Max());
  }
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
    ASSERT_TRUE(WaitFor([&] { return FProgress.Processed() >= totalLines; }))
        << FProgress.Processed();
  }

  void CloseWriteEnd() {
    if (FWriteEnd >= 0) ::close(FWriteEnd);
    FWriteEnd = -1;
  }

  std::vector<std::string> TempFiles() const { return FilesIn(FPrivate); }

  int FReadEnd = -1;
  int FWriteEnd = -1;
  std::future<std::pair<bool, std::string>> FRun;
};

TEST_F(TPipedJobTest, TemporaryFileIsPrivateWhileTheRunLasts) {
  Start();
  Feed(GenerateRecords(1500), 1500);
  const auto temps = TempFiles();
  ASSERT_EQ(temps.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::lstat((FPrivate / temps[0]).c_str(), &st), 0);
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
  Start();
  Feed("{\"a\":1}\n", 1);
  const auto temps = TempFiles();
  ASSERT_EQ(temps.size(), 1u);
  const fs::path temp = FPrivate / temps[0];
  fs::remove(temp);
  CloseWriteEnd();
  const auto [ok, text] = FRun.get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "File does not exist: \"" + temp.string() + "\"");
  EXPECT_EQ(ReadFile(Output()), "old\n");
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
