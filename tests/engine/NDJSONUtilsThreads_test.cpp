// The conversion on several threads against the conversion on one: random sources (from a
// fixed random start, so every run checks the same inputs) converted with every block
// size down to one line a block and with the options that shape rows and findings must
// give the same bytes, the same rows count and the same report.
#include "engine/NDJSONUtils.h"
#include "support/Files.h"
#include "support/JobFixture.h"
#include "support/Records.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dunmarrow {
namespace {

namespace fs = std::filesystem;

using test::ReadFile;
using test::WriteFile;

// A source of `lines` lines that exercises every finding: names in several letter cases
// and repeated within a record, names met only late in the source, nested members, lines
// that are no object or no JSON, records cut short, empty lines and objects, records over
// the column limit, and values with delimiters, quotes, escapes, line breaks and
// multi-byte text.
std::string RandomSource(std::uint32_t start, int lines) {
  std::mt19937 random(start);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  static const char* const names[] = {"id", "Name", "name", "NAME", "city", "tags", "note", "a.b"};
  static const char* const values[] = {"1",
                                       "-2.5e3",
                                       "true",
                                       "null",
                                       "\"x,y\"",
                                       "\"q\\\"\"",
                                       "\"line\\nbreak\"",
                                       "\"\\u00e9\\ud83d\\ude00\"",
                                       "\"\"",
                                       "[1,{\"k\":2}]",
                                       "{\"in\":{\"deep\":\"v\"}}",
                                       "\"caf\xc3\xa9 \xe4\xb8\xad\"",
                                       "+2" /* cuts the record short */,
                                       "{}"};
  std::string s;
  for (int line = 1; line <= lines; ++line) {
    const int kind = pick(40);
    if (kind == 0) {
      s += "[1,2,3]\n";  // no object
    } else if (kind == 1) {
      s += "{\"broken\": \n";  // no JSON
    } else if (kind == 2) {
      s += "\n";
    } else if (kind == 3) {
      s += "{";  // more pairs than a record may hold
      for (int i = 0; i < 520; ++i) s += (i ? ",\"c" : "\"c") + std::to_string(i) + "\":" + std::to_string(i);
      s += "}\n";
    } else {
      s += "{";
      const int pairs = 1 + pick(7);
      for (int i = 0; i < pairs; ++i) {
        if (i > 0) s += ",";
        // Past the first lines some names are new: they have no column.
        const bool late = line > 40 && pick(6) == 0;
        s += "\"";
        s += late ? "late" + std::to_string(pick(9)) : names[pick(8)];
        s += "\":";
        s += values[pick(static_cast<int>(std::size(values)))];
      }
      s += "}\n";
    }
  }
  return s;
}

// `s` with its line breaks turned into LF, CR LF or a lone CR at random, and a
// byte-order mark and malformed bytes now and then: every way a line may end and start.
std::string MixBreaks(const std::string& s, std::uint32_t start) {
  std::mt19937 random(start);
  std::string mixed = start % 2 ? "\xEF\xBB\xBF" : "";
  for (char c : s) {
    if (c != '\n') {
      mixed.push_back(c);
      continue;
    }
    const unsigned kind = random() % 8;
    mixed += kind == 0 ? "\r\n" : kind == 1 ? "\r" : kind == 2 ? "\xff\n" : "\n";
  }
  return mixed;
}

// Every count and name of a report, in order; with `texts`, the warnings too.
std::string Describe(const TConversionReport& report, bool texts = true) {
  std::ostringstream out;
  auto names = [&](const TConversionReport::TNameFinding& f) {
    out << f.Values() << " first " << f.FirstLine() << " more " << f.MoreNames() << ":";
    for (const auto& n : f.Names()) out << " " << n.name << "/" << n.values << "/" << n.firstLine;
    out << "\n";
  };
  names(report.LateNames());
  names(report.OverLimitNames());
  out << "whole " << report.WholeLines() << " unwritten " << report.WholeLinesNotWritten() << ":";
  for (std::int64_t line : report.WholeLineNumbers()) out << " " << line;
  out << "\nfolded " << report.FoldedValues() << " first " << report.FirstFoldedLine() << "\n";
  out << "cut short " << report.CutShortRecords() << ":";
  for (const auto& cut : report.CutShortLines()) out << " " << cut.line << "/" << cut.name;
  out << "\n";
  if (texts) {
    for (const std::string& text : report.Warnings()) out << text << "\n";
  } else {
    out << report.Warnings().size() << " warnings\n";
  }
  return out.str();
}

// The JSON text of NDJSON `lines` (each a whole JSON value): the elements of an array
// (each object spread over lines between its members when `pretty`; a nested array, and
// a record that may be written whole as its text, cut short by "+2" or holding an empty
// object, stay as they are), documents one after another, RS-separated, or an array held
// at data.items.
std::string AsJson(const std::vector<std::string>& lines, const std::string& shape) {
  auto pretty = [](const std::string& value) {
    if (value.find("+2") != std::string::npos || value.find("{}") != std::string::npos) return value;
    return test::PrettyObject(value);
  };
  std::string text = shape == "path" ? "{\"meta\": {\"items\": [0]},\n \"data\": {\"items\": [\n" : "";
  if (shape == "array" || shape == "pretty") text += "[\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (shape == "documents") {
      text += pretty(lines[i]) + "\n";
    } else if (shape == "sequence") {
      text += "\x1E" + lines[i] + "\n";
    } else {
      text += (i > 0 ? ",\n  " : "  ") + (shape == "pretty" ? pretty(lines[i]) : lines[i]);
    }
  }
  if (shape == "array" || shape == "pretty") text += "\n]\n";
  if (shape == "path") text += "]}, \"count\": 1}\n";
  return text;
}

class TNDJUtilsThreadsTest : public test::TJobTest {
 protected:
  TNDJUtilsThreadsTest() : TJobTest("dunmarrow_threads") {}
  void SetUp() override {
    TJobTest::SetUp();
    FJob.SetSourceFileName((FDir / "source.json").string());
  }

  struct TResult {
    bool ok;
    std::string text, output, report;
  };
  TResult Run(int threads, std::size_t blockBytes) {
    FJob.SetThreads(threads);
    FJob.SetBlockBytes(blockBytes);
    fs::remove(FDir / "out.csv");
    TResult r;
    FJob.BeginActions();
    r.ok = FJob.PerformAction(FAction, r.text);
    FJob.EndActions();
    r.output = ReadFile(FDir / "out.csv");
    r.report = Describe(FJob.Report());
    return r;
  }
};

TEST_F(TNDJUtilsThreadsTest, ThreadedOutputAndReportEqualOneThread) {
  struct TOptions {
    const char* name;
    bool header, quote, upper, lower, allLines, crlf;
    char quoteChar;
    int previewLines;
    std::vector<int> columns;  // output columns by discovered position; empty: all
  };
  const TOptions options[] = {
      {"Plain", false, false, false, false, false, false, '"', 20, {}},
      {"HeaderQuoted", true, true, false, false, false, true, '\'', 40, {}},
      {"UpperCase", true, false, true, false, false, false, '"', 40, {}},
      {"LowerCaseAllLines", true, true, false, true, true, false, '"', 40, {}},
      {"CustomColumns", true, false, false, false, false, false, '"', 40, {3, 0, 99, 1}},
      {"OnlyColumnOne", false, false, false, false, false, false, '"', 5, {0}},
  };
  // Blocks of one line or less, a few lines, and many.
  const std::size_t blocks[] = {1, 16, 300, 1 << 20};
  for (std::uint32_t start : {11u, 2024u, 90210u}) {
    WriteFile(FDir / "source.json", MixBreaks(RandomSource(start, 1500), start));
    for (const TOptions& o : options) {
      SCOPED_TRACE(std::string(o.name) + " from " + std::to_string(start));
      FJob.WriteOptions().header = o.header;
      FJob.WriteOptions().quote = o.quote;
      FJob.WriteOptions().quoteChar = o.quoteChar;
      FJob.WriteOptions().upperCase = o.upper;
      FJob.WriteOptions().lowerCase = o.lower;
      FJob.ReadOptions().discoverAll = o.allLines;
      FJob.ReadOptions().discoverLines = o.previewLines;
      FJob.WriteOptions().endings = o.crlf ? TOutFileEndings::ofeWindows : TOutFileEndings::ofeUnix;
      FJob.SetSourceSelectAllColumns(o.columns.empty());
      FJob.SourceSelectColumns().Clear();
      for (int column : o.columns) FJob.SourceSelectColumns().AddColumn(column, true);
      const TResult one = Run(1, TNDJUtils::kDefaultBlockBytes);
      ASSERT_TRUE(one.ok) << one.text;
      EXPECT_NE(one.report.find("could not be read"), std::string::npos);
      for (const std::size_t bytes : blocks) {
        SCOPED_TRACE(std::to_string(bytes) + " bytes a block");
        const TResult two = Run(2, bytes);
        EXPECT_TRUE(two.ok);
        EXPECT_EQ(two.text, one.text);
        EXPECT_EQ(two.output, one.output);
        EXPECT_EQ(two.report, one.report);
      }
    }
  }
}

// The discovery lines held in memory and those read again past the memory budget go
// through the blocks too.
TEST_F(TNDJUtilsThreadsTest, DiscoveryLinesReadAgainGiveTheSameOutput) {
  WriteFile(FDir / "source.json", RandomSource(7, 3000));
  FJob.WriteOptions().header = true;
  FJob.ReadOptions().discoverLines = 2500;
  const TResult one = Run(1, TNDJUtils::kDefaultBlockBytes);
  ASSERT_TRUE(one.ok) << one.text;
  for (std::size_t budget : {std::size_t{1000}, TDiscoveryLines::kDefaultBudget}) {
    FJob.SetDiscoveryBudget(budget);
    const TResult two = Run(2, 4096);
    EXPECT_TRUE(two.ok);
    EXPECT_EQ(two.text, one.text);
    EXPECT_EQ(two.output, one.output);
    EXPECT_EQ(two.report, one.report);
  }
}

// The same records as NDJSON and in each JSON shape give the same bytes and the same
// findings, on one thread or two, in blocks of any size, with the discovery records held
// or read again.
TEST_F(TNDJUtilsThreadsTest, JsonShapesGiveTheOutputAndFindingsOfTheSameRecordsAsNDJSON) {
  // Lines that are no JSON, and empty lines, have no place in a JSON text. The first
  // record spreads over lines as pretty documents: a first line that is a whole object
  // reads as NDJSON.
  std::vector<std::string> lines = {"{\"id\":0,\"Name\":\"first\"}"};
  std::istringstream source(RandomSource(33, 1500));
  for (std::string line; std::getline(source, line);)
    if (!line.empty() && line.find("broken") == std::string::npos) lines.push_back(line);
  std::string ndjson;
  for (const std::string& line : lines) ndjson += line + "\n";
  FJob.WriteOptions().header = true;
  FJob.ReadOptions().discoverLines = 30;
  WriteFile(FDir / "source.json", ndjson);
  const TResult expected = Run(1, TNDJUtils::kDefaultBlockBytes);
  ASSERT_TRUE(expected.ok) << expected.text;
  const std::string expectedReport = Describe(FJob.Report(), false);
  ASSERT_NE(expectedReport.find("cut short 0"), 0u);
  for (const std::string shape : {"array", "pretty", "documents", "sequence", "path"}) {
    WriteFile(FDir / "source.json", AsJson(lines, shape));
    FJob.ReadOptions().format = TRecordFormat{TInputFormat::ifAuto, shape == "path" ? "data.items" : ""};
    for (const std::size_t bytes : {std::size_t{64}, std::size_t{5000}, TNDJUtils::kDefaultBlockBytes}) {
      for (const std::size_t budget : {std::size_t{1000}, TDiscoveryLines::kDefaultBudget}) {
        for (const int threads : {1, 2}) {
          SCOPED_TRACE(shape + ", " + std::to_string(bytes) + " bytes a block, budget " + std::to_string(budget) +
                       ", " + std::to_string(threads) + " threads");
          FJob.SetDiscoveryBudget(budget);
          const TResult r = Run(threads, bytes);
          EXPECT_TRUE(r.ok) << r.text;
          EXPECT_EQ(r.text, expected.text);
          EXPECT_EQ(r.output, expected.output);
          EXPECT_EQ(Describe(FJob.Report(), false), expectedReport);
          EXPECT_TRUE(FJob.Report().RecordSource());
        }
      }
    }
  }
  FJob.ReadOptions().format = {};
}

// A stop in the middle of a threaded run ends it soon and leaves the old output.
// A FIFO as the source holds the run: every line fed is converted, then the run waits for
// more while the stop comes, so the stop lands mid-run every time, whatever the machine's
// speed.
TEST_F(TNDJUtilsThreadsTest, StopMidRunKeepsTheOldOutput) {
  constexpr int kFed = 3000;
  const std::string lines = RandomSource(5, kFed);
  const fs::path fifo = FDir / "source.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::signal(SIGPIPE, SIG_IGN);  // a run that ends early fails the writes instead
  FJob.SetSourceFileName(fifo.string());
  for (std::size_t bytes : {std::size_t{64}, TNDJUtils::kDefaultBlockBytes}) {
    SCOPED_TRACE(std::to_string(bytes) + " bytes a block");
    WriteFile(FDir / "out.csv", "old\n");
    FProgress.SetTerminated(false);
    FProgress.SetProcessed(0);
    FJob.SetThreads(2);
    FJob.SetBlockBytes(bytes);
    // The writer keeps the FIFO open and silent after its lines until the run has ended,
    // so the run is waiting for input when the stop comes; it gives up after a minute so
    // a run that never converts the lines fails instead of hanging.
    std::atomic<bool> ended{false};
    std::atomic<bool> converted{false};
    std::thread writer([&] {
      int fd = -1;  // opened once the run has opened its end; a run that fails first ends the wait
      while (!ended && (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (fd < 0 || ::fcntl(fd, F_SETFL, 0) != 0) return;
      for (std::string_view rest = lines; !rest.empty();) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) rest.remove_prefix(static_cast<std::size_t>(n));
      }
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (!ended && FProgress.Processed() < kFed && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      converted = FProgress.Processed() == kFed;
      FProgress.SetTerminated(true);
      while (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ::close(fd);
    });
    std::string text = "stale";
    FJob.BeginActions();
    const bool ok = FJob.PerformAction(FAction, text);
    FJob.EndActions();
    ended = true;
    writer.join();
    EXPECT_TRUE(converted) << FProgress.Processed() << " of " << kFed << " lines converted";
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "");
    EXPECT_EQ(ReadFile(FDir / "out.csv"), "old\n");
    EXPECT_EQ(FProgress.Processed(), kFed);
    EXPECT_EQ(FProgress.Position(), FProgress.Max());
    EXPECT_TRUE(fs::is_empty(FDir / "tmp"));  // no temporary file left
  }
}

}  // namespace
}  // namespace dunmarrow
