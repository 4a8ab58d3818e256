#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/AllocationCounter.h"
#include "support/FailingSource.h"
#include "textio/CharFilter.h"
#include "textio/FileError.h"
#include "textio/LineChecker.h"
#include "textio/LineReader.h"
#include "textio/RecordReader.h"
#include "textio/RecordSplitter.h"

namespace dunmarrow {
namespace {

using Lines = std::vector<std::string>;
constexpr std::size_t kBlock = TLineReader::kBlockSize;
const std::string kMark = "\xEF\xBB\xBF";
const std::string kFEFF = "\xEF\xBB\xBF";  // the same bytes, read as a character
const std::string R = "\xEF\xBF\xBD";      // U+FFFD

Lines ReadAll(TLineReader& reader) {
  Lines lines;
  std::string_view line;
  while (reader.ReadLine(line)) lines.emplace_back(line);
  return lines;
}

// Feeds `data` into a pipe from a thread, in pieces whose sizes `pieceSize` picks. With
// `oneReadPerPiece` it waits until the pipe is drained before writing the next piece, so
// the reader's every read returns exactly one piece.
class TPipeFeeder {
 public:
  TPipeFeeder(std::string data, std::function<std::size_t()> pieceSize, bool oneReadPerPiece) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    FRead = fds[0];
    FWrite = fds[1];
    FThread = std::thread([this, data = std::move(data), pieceSize, oneReadPerPiece] {
      std::size_t done = 0;
      while (done < data.size() && !FStop.load()) {
        const std::size_t n = std::min(std::max<std::size_t>(pieceSize(), 1), data.size() - done);
        const ssize_t w = ::write(FWrite, data.data() + done, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
        int pending = 0;
        while (oneReadPerPiece && !FStop.load() && ::ioctl(FWrite, FIONREAD, &pending) == 0 && pending > 0)
          sched_yield();
      }
      ::close(FWrite);
    });
  }
  ~TPipeFeeder() {
    FStop.store(true);
    ::close(FRead);
    FThread.join();
  }
  int ReadFd() const { return FRead; }

 private:
  int FRead = -1;
  int FWrite = -1;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

Lines ReadThroughPipe(const std::string& data, std::function<std::size_t()> pieceSize, bool oneReadPerPiece) {
  TPipeFeeder feeder(data, std::move(pieceSize), oneReadPerPiece);
  TLineReader reader(feeder.ReadFd(), false, "pipe");
  Lines lines = ReadAll(reader);
  EXPECT_TRUE(reader.EndOfLines());
  EXPECT_EQ(reader.LineIndex(), static_cast<std::int64_t>(lines.size()));
  return lines;
}

class LineReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    std::string templ = (std::filesystem::temp_directory_path() / "dunmarrow-reader-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    FDir = templ;
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }

  std::string WriteFile(const std::string& bytes, const std::string& name = "in.txt") {
    const std::string path = (FDir / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  Lines ReadFile(const std::string& bytes) {
    TLineReader reader(WriteFile(bytes));
    Lines lines = ReadAll(reader);
    EXPECT_TRUE(reader.EndOfLines());
    EXPECT_EQ(reader.LineIndex(), static_cast<std::int64_t>(lines.size()));
    std::string_view rest = "unchanged";
    EXPECT_FALSE(reader.ReadLine(rest));  // nothing left: empty, and the index stays
    EXPECT_TRUE(rest.empty());
    EXPECT_EQ(reader.LineIndex(), static_cast<std::int64_t>(lines.size()));
    return lines;
  }

  std::filesystem::path FDir;
};

struct ReadCase {
  const char* name;
  std::string input;
  Lines expected;
};

// Each case is read from a file, and from a pipe whose reads deliver one or two bytes at
// a time, so every break and every mark is also split between reads.
TEST_F(LineReaderTest, LineBreaksAndMarkFromFileAndFromTinyReads) {
  const ReadCase cases[] = {
      {"Empty", "", {}},
      {"OneLineNoBreak", "abc", {"abc"}},
      {"Lf", "a\nb", {"a", "b"}},
      {"CrLf", "a\r\nb", {"a", "b"}},
      {"LoneCr", "a\rb", {"a", "b"}},
      {"FinalLfAddsNoLine", "a\n", {"a"}},
      {"FinalCrLfAddsNoLine", "a\r\n", {"a"}},
      {"FinalCrAddsNoLine", "a\r", {"a"}},
      {"TwoLfGiveOneEmptyLine", "a\n\n", {"a", ""}},
      {"CrCr", "a\r\r", {"a", ""}},
      {"CrCrLf", "a\r\r\nb", {"a", "", "b"}},
      {"LfCr", "a\n\rb", {"a", "", "b"}},
      {"CrLfCrLf", "\r\n\r\n", {"", ""}},
      {"OnlyLf", "\n", {""}},
      {"OnlyCr", "\r", {""}},
      {"MixedBreaks", "1\n2\r\n3\r4\n\n5", {"1", "2", "3", "4", "", "5"}},
      {"MarkOnly", kMark, {}},
      {"MarkThenBreak", kMark + "\n", {""}},
      {"MarkSkipped", kMark + "a\nb", {"a", "b"}},
      {"SecondMarkKept", kMark + kMark + "a", {kFEFF + "a"}},
      {"MarkOnLaterLineKept", "a\n" + kMark + "b", {"a", kFEFF + "b"}},
      {"MarkInsideLineKept", "a" + kMark + "b", {"a" + kFEFF + "b"}},
      {"MarkAfterLeadingBreakKept", "\n" + kMark, {"", kFEFF}},
      {"HalfMarkIsMalformed",
       "\xEF\xBB"
       "a",
       {R + "a"}},
      {"HalfMarkAtEnd", "\xEF\xBB", {R}},
      {"MultibyteText", "caf\xC3\xA9\r\n\xF0\x9F\x98\x80!", {"caf\xC3\xA9", "\xF0\x9F\x98\x80!"}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadFile(c.input), c.expected);
    EXPECT_EQ(ReadThroughPipe(
                  c.input, [] { return std::size_t{1}; }, true),
              c.expected);
    std::size_t turn = 0;
    EXPECT_EQ(ReadThroughPipe(
                  c.input, [&turn] { return std::size_t{1 + (turn++ % 2)}; }, true),
              c.expected);
  }
}

// Malformed UTF-8 becomes one U+FFFD per maximal ill-formed subsequence, also when the
// sequence is cut short by a line break or by the end of the file.
TEST_F(LineReaderTest, MalformedBytesBecomeReplacementCharacters) {
  const ReadCase cases[] = {
      {"StrayContinuation",
       "a\x80"
       "b",
       {"a" + R + "b"}},
      {"StrayContinuations", "\x80\xBF\x80", {R + R + R}},
      {"Truncated2AtEof", "a\xC3", {"a" + R}},
      {"Truncated2BeforeLf", "a\xC3\nb", {"a" + R, "b"}},
      {"Truncated3AtEof", "\xE2\x82", {R}},
      {"Truncated3BeforeCrLf", "\xE2\x82\r\nb", {R, "b"}},
      {"Truncated3BeforeCr", "\xE2\rb", {R, "b"}},
      {"Truncated4AtEof", "\xF0\x9F\x98", {R}},
      {"Truncated4BeforeLf", "\xF0\x9F\x98\n\xF0\x9F\n", {R, R}},
      {"TruncatedThenAscii", "\xE2\x82z", {R + "z"}},
      {"OverlongC0", "\xC0\x80", {R + R}},
      {"OverlongC1", "\xC1\xBF", {R + R}},
      {"OverlongE080", "\xE0\x80\x80", {R + R + R}},
      {"OverlongF0", "\xF0\x8F\xBF\xBF", {R + R + R + R}},
      {"Surrogate", "\xED\xA0\x80", {R + R + R}},
      {"AboveMaximum", "\xF4\x90\x80\x80", {R + R + R + R}},
      {"LeadF5", "\xF5", {R}},
      {"LeadsF5ToFF", "\xF5\xF8\xFC\xFE\xFF", {R + R + R + R + R}},
      {"GoodAfterBad", "\xFF\xC3\xA9", {R + "\xC3\xA9"}},
      {"ReadingGoesOn", "\xFF\nok", {R, "ok"}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadFile(c.input), c.expected);
    EXPECT_EQ(ReadThroughPipe(
                  c.input, [] { return std::size_t{1}; }, true),
              c.expected);
  }
}

// The first read of a file takes exactly one block, so these put breaks, marks and
// characters right on the first block boundary.
TEST_F(LineReaderTest, BreaksAndCharactersOnTheBlockBoundary) {
  const std::string x1 = std::string(kBlock - 1, 'x');  // one byte short of a block
  const ReadCase cases[] = {
      {"CrLfSplitAtBoundary", x1 + "\r\ntail", {x1, "tail"}},
      {"LoneCrLastByteOfBlock", x1 + "\rtail", {x1, "tail"}},
      {"LoneCrLastByteOfBlockThenCr", x1 + "\r\r", {x1, ""}},
      {"LoneCrLastByteOfFile", x1 + "\r", {x1}},
      {"CrLfEndsFileAtBoundary", std::string(kBlock - 2, 'x') + "\r\n", {std::string(kBlock - 2, 'x')}},
      {"LfLastByteOfBlock", x1 + "\n\ntail", {x1, "", "tail"}},
      {"LfFirstByteOfNextBlock", std::string(kBlock, 'x') + "\ntail", {std::string(kBlock, 'x'), "tail"}},
      {"CrLfWhenMarkShiftsTheText",
       kMark + std::string(kBlock - 4, 'x') + "\r\ntail",
       {std::string(kBlock - 4, 'x'), "tail"}},
      {"MarkAtStartOfSecondBlockKept", x1 + "\n" + kMark + "b", {x1, kFEFF + "b"}},
      {"TwoByteCharacterSplit", x1 + "\xC3\xA9\n", {x1 + "\xC3\xA9"}},
      {"FourByteCharacterSplit",
       std::string(kBlock - 2, 'x') + "\xF0\x9F\x98\x80",
       {std::string(kBlock - 2, 'x') + "\xF0\x9F\x98\x80"}},
      {"TruncatedAtBoundaryThenBreak", x1 + "\xE2\nz", {x1 + R, "z"}},
  };
  std::mt19937 rng(20240611);
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadFile(c.input), c.expected);
    EXPECT_EQ(ReadThroughPipe(
                  c.input, [&rng] { return std::size_t{1 + rng() % 5000}; }, false),
              c.expected);
  }
}

// A line many blocks long is returned whole, from a file and from a pipe.
TEST_F(LineReaderTest, LineFarLongerThanABlock) {
  std::string longA, longB;
  for (std::size_t i = 0; longA.size() < 5 * 1024 * 1024; ++i) longA += static_cast<char>('a' + i % 26);
  for (std::size_t i = 0; longB.size() < 3 * 1024 * 1024 + 7; ++i) longB += (i % 1000 == 999) ? "\xC3\xA9" : "q";
  const std::string input = longA + "\r\nshort\n" + longB + "\r";
  const Lines expected{longA, "short", longB};
  EXPECT_EQ(ReadFile(input), expected);
  std::mt19937 rng(7);
  EXPECT_EQ(ReadThroughPipe(
                input, [&rng] { return std::size_t{1 + rng() % 70000}; }, false),
            expected);
}

TEST_F(LineReaderTest, LineSizeLimit) {
  const std::string atLimit(3000, 'a'), overLimit(3001, 'b');
  const struct {
    const char* name;
    std::string input;
    std::int64_t failingLine;  // 0: every line is read
  } cases[] = {
      {"lines up to the limit", "x\n" + atLimit + "\r\n" + atLimit + "\r" + atLimit, 0},
      {"longer line ended by LF", "x\ny\n" + overLimit + "\nz\n", 3},
      {"longer line ended by CR LF", overLimit + "\r\n", 1},
      {"longer last line without a break", "x\n" + overLimit, 2},
      {"many blocks without a break", std::string(3 * kBlock, 'c'), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TLineReader reader(WriteFile(c.input));
    reader.SetMaxLineSize(3000);
    std::string_view line;
    std::int64_t read = 0;
    try {
      while (reader.ReadLine(line)) {
        EXPECT_LE(line.size(), 3000u);
        ++read;
      }
      EXPECT_EQ(c.failingLine, 0) << "no error";
    } catch (const ELineTooLongError& e) {
      EXPECT_EQ(read + 1, c.failingLine);
      EXPECT_EQ(std::string(e.what()), "Line " + std::to_string(c.failingLine) + " of \"" + (FDir / "in.txt").string() +
                                           "\" is longer than the line size limit of 3000 bytes.");
    }
  }
}

// A source with no line break at all (a device full of zeros, say) once grew the buffer
// until memory ran out; the limit ends it once the line is longer.
TEST_F(LineReaderTest, SourceWithoutBreaksStopsAtTheLimit) {
  const std::string path = (FDir / "zeros").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, std::int64_t{1} << 30), 0);  // sparse: takes no disk space
  ::close(fd);
  TLineReader reader(path);
  reader.SetMaxLineSize(std::int64_t{4} << 20);
  std::string_view line;
  EXPECT_THROW(reader.ReadLine(line), ELineTooLongError);
  EXPECT_LE(reader.StreamPosition(), (std::int64_t{4} << 20) + static_cast<std::int64_t>(2 * kBlock));
}

// A stop requested while a line longer than a block is read ends the reading before the
// line's end instead of reading it whole; short lines are still returned.
TEST_F(LineReaderTest, StopEndsALongLineOfAFile) {
  std::atomic<bool> stop{true};
  {
    TLineReader reader(WriteFile(std::string(16 * kBlock, 'x') + "\nnext\n"));
    reader.SetStopFlag(&stop);
    std::string_view line = "unchanged";
    EXPECT_FALSE(reader.ReadLine(line));
    EXPECT_TRUE(line.empty());
    EXPECT_LT(reader.StreamPosition(), static_cast<std::int64_t>(4 * kBlock));
    EXPECT_TRUE(reader.EndOfLines());
  }
  TLineReader reader(WriteFile("a\nb\n", "short.txt"));
  reader.SetStopFlag(&stop);
  EXPECT_EQ(ReadAll(reader), (Lines{"a", "b"}));
}

// Trim gives back a long line's memory between lines; the lines after it read the same.
TEST_F(LineReaderTest, TrimAfterALongLineKeepsTheRest) {
  const std::string longLine(5 * kBlock + 3, 'l');
  Lines rest;
  std::string input = longLine + "\r";
  for (int i = 0; i < 20000; ++i) {
    rest.push_back("line " + std::to_string(i));
    input += rest.back() + (i % 2 ? "\n" : "\r\n");
  }
  TLineReader reader(WriteFile(input));
  std::string_view line;
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_EQ(line.size(), longLine.size());
  reader.Trim();
  EXPECT_EQ(ReadAll(reader), rest);
  reader.Trim();  // at the end: nothing to do
  EXPECT_TRUE(reader.EndOfLines());
}

TEST_F(LineReaderTest, EmptyFileIsAtEndAtOnce) {
  for (const std::string& bytes : {std::string(), kMark}) {
    SCOPED_TRACE(bytes.size());
    TLineReader reader(WriteFile(bytes));
    EXPECT_TRUE(reader.EndOfLines());
    EXPECT_EQ(reader.ReadLine(), "");
    EXPECT_EQ(reader.LineIndex(), 0);
    EXPECT_EQ(reader.StreamSize(), static_cast<std::int64_t>(bytes.size()));
  }
}

TEST_F(LineReaderTest, EndOfLinesAndLineIndexFollowTheLines) {
  TLineReader reader(WriteFile("one\r\n\ntwo\n"));
  EXPECT_FALSE(reader.EndOfLines());
  std::string line;
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_EQ(line, "one");
  EXPECT_EQ(reader.LineIndex(), 1);
  EXPECT_FALSE(reader.EndOfLines());
  EXPECT_EQ(reader.ReadLine(), "");  // the empty line is a line
  EXPECT_EQ(reader.LineIndex(), 2);
  EXPECT_FALSE(reader.EndOfLines());
  EXPECT_EQ(reader.ReadLine(), "two");
  EXPECT_TRUE(reader.EndOfLines());
  EXPECT_FALSE(reader.ReadLine(line));
  EXPECT_EQ(line, "");
  EXPECT_EQ(reader.LineIndex(), 3);
  reader.Close();
  EXPECT_TRUE(reader.EndOfLines());
  EXPECT_FALSE(reader.ReadLine(line));
}

// The position counts the bytes taken from the file: never behind the lines returned,
// never beyond the size, and ahead by at most one block plus the next line's start.
TEST_F(LineReaderTest, StreamPositionRunsAheadByAtMostABlock) {
  std::string input = kMark;
  std::mt19937 rng(99);
  std::size_t longest = 0;
  while (input.size() < 3 * kBlock + 12345) {
    const std::size_t len = rng() % 120;
    longest = std::max(longest, len);
    input += std::string(len, 'k');
    input += (rng() % 3 == 0) ? "\r\n" : "\n";
  }
  TLineReader reader(WriteFile(input));
  const auto size = static_cast<std::int64_t>(input.size());
  EXPECT_EQ(reader.StreamSize(), size);
  EXPECT_EQ(reader.StreamPosition(), 0);
  std::int64_t consumed = 3;  // the mark
  std::string_view line;
  while (reader.ReadLine(line)) {
    consumed += static_cast<std::int64_t>(line.size());
    consumed += input[static_cast<std::size_t>(consumed)] == '\r' ? 2 : 1;
    ASSERT_GE(reader.StreamPosition(), consumed);
    ASSERT_LE(reader.StreamPosition(), size);
    ASSERT_LE(reader.StreamPosition() - consumed, static_cast<std::int64_t>(kBlock + longest + 2));
    ASSERT_EQ(reader.StreamSize(), size);
  }
  EXPECT_EQ(consumed, size);
  EXPECT_EQ(reader.StreamPosition(), size);
}

TEST_F(LineReaderTest, PipeHasNoSizeButCountsItsPosition) {
  TPipeFeeder feeder(
      "a\nbb\n", [] { return std::size_t{2}; }, true);
  TLineReader reader(feeder.ReadFd(), false, "standard input");
  EXPECT_EQ(reader.StreamSize(), 0);
  EXPECT_EQ(ReadAll(reader), (Lines{"a", "bb"}));
  EXPECT_EQ(reader.StreamPosition(), 5);
}

// A first read shorter than a mark must not wait for more bytes when they cannot be a
// mark: an interactive source hands over one line and waits for the answer.
TEST_F(LineReaderTest, ShortFirstLineIsNotHeldBackWaitingForAMark) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::atomic<bool> lineSeen{false};
  std::atomic<bool> gaveUp{false};
  std::thread writer([&] {
    EXPECT_EQ(::write(fds[1], "a\n", 2), 2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!lineSeen.load() && std::chrono::steady_clock::now() < deadline) sched_yield();
    gaveUp.store(!lineSeen.load());
    ::close(fds[1]);
  });
  TLineReader reader(fds[0], true, "terminal");
  EXPECT_EQ(reader.ReadLine(), "a");
  lineSeen.store(true);
  writer.join();
  EXPECT_FALSE(gaveUp.load());
}

TEST_F(LineReaderTest, ListReaderReturnsTextsRepairedAndFiltered) {
  const std::vector<std::string> texts{"one", "t\xFFwo", "", "th~ree"};
  TLineReader reader(texts);
  EXPECT_EQ(reader.StreamSize(), 0);
  EXPECT_FALSE(reader.EndOfLines());
  EXPECT_EQ(reader.ReadLine(), "one");
  EXPECT_EQ(reader.ReadLine(), "t" + R + "wo");
  reader.SetCharFilter(std::make_shared<const TCharFilter>("a-z"));
  EXPECT_EQ(reader.ReadLine(), "");
  EXPECT_EQ(reader.ReadLine(), "three");
  EXPECT_EQ(reader.LineIndex(), 4);
  EXPECT_TRUE(reader.EndOfLines());
  EXPECT_EQ(reader.ReadLine(), "");
  EXPECT_EQ(reader.LineIndex(), 4);
  EXPECT_EQ(reader.StreamPosition(), 0);

  const std::vector<std::string> none;
  TLineReader empty(none);
  EXPECT_TRUE(empty.EndOfLines());
}

TEST_F(LineReaderTest, OpenAndReadFailuresThrowFileErrors) {
  const std::string missing = (FDir / "missing.txt").string();
  try {
    TLineReader reader(missing);
    FAIL() << "no error";
  } catch (const EFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + missing + "\". No such file or directory");
  }
  EXPECT_THROW(TLineReader reader(FDir.string()), EFileError);

  // A descriptor that cannot be read: the error names the source and the cause.
  const int dirFd = ::open(FDir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dirFd, 0);
  TLineReader reader(dirFd, true, "the source");
  try {
    reader.ReadLine();
    FAIL() << "no error";
  } catch (const EFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot read file \"the source\". Is a directory");
  }
}

// A source that fails in the middle (an I/O error on a bad sector): the lines before the
// failure come out whole, then the read throws naming the source and the cause, whether
// the reader hands out lines or blocks, and wherever the failure falls.
TEST_F(LineReaderTest, SourceThatFailsMidFileThrowsItsCause) {
  std::string text;
  for (int i = 0; text.size() < 3 * kBlock; ++i) text += "{\"n\":" + std::to_string(i) + ",\"s\":\"abcdefgh\"}\n";
  const std::string kError = "Cannot read file \"the source\". Input/output error";
  for (const std::size_t failAfter : {std::size_t{0}, std::size_t{10}, kBlock - 1, kBlock + 100, 2 * kBlock}) {
    for (const bool blocks : {false, true}) {
      SCOPED_TRACE("fail after " + std::to_string(failAfter) + (blocks ? " bytes, blocks" : " bytes, lines"));
      TLineReader reader(test::FailingAfter(text, failAfter, "the source"), "the source");
      std::string got;  // the lines returned, each with its LF
      try {
        if (blocks) {
          TTextBlock block;
          TLineSplitter splitter;
          while (reader.ReadBlock(block, splitter, 64 * 1024) == TLineReader::TBlockResult::brBlock)
            got += block.View();
        } else {
          for (std::string_view line; reader.ReadLine(line);) (got += line) += '\n';
        }
        ADD_FAILURE() << "no error";
      } catch (const EFileError& e) {
        EXPECT_EQ(std::string(e.what()), kError);
      }
      // Never a line cut short by the failure. Lines give every whole line read before it;
      // blocks may leave out the records of the block the failure fell in.
      const std::string whole = failAfter == 0 ? "" : text.substr(0, text.rfind('\n', failAfter - 1) + 1);
      if (blocks) {
        EXPECT_TRUE(whole.starts_with(got));
        EXPECT_LE(whole.size(), got.size() + 64 * 1024);
      } else {
        EXPECT_EQ(got, whole);
      }
    }
  }
}

// Once the buffers have grown to the data, reading a line allocates nothing: not for
// plain lines, repaired lines, filtered lines or the refilling of blocks.
TEST_F(LineReaderTest, NoAllocationPerLineOnceWarmedUp) {
  std::string input;
  for (int i = 0; i < 40000; ++i) {
    input += "plain ascii line with a number ";
    input += std::to_string(i % 10);
    input += "\ncaf\xC3\xA9 with ~tilde\r\nbad \xE2\x82 byte\r\xF0\x9F\x98\x80 emoji\n";
  }
  TLineReader reader(WriteFile(input));
  reader.SetCharFilter(std::make_shared<const TCharFilter>("a-z "));
  std::string_view line;
  for (int i = 0; i < 40000; ++i) ASSERT_TRUE(reader.ReadLine(line));
  const long before = test::AllocationCount();
  std::int64_t lines = 0;
  while (reader.ReadLine(line)) ++lines;
  const long after = test::AllocationCount();
  EXPECT_EQ(lines, 4 * 40000 - 40000);
  EXPECT_EQ(after - before, 0);
}

// ---------------------------------------------------------------------------------------
// The character filter

class RejectCharsTest : public ::testing::Test {
 protected:
  static std::shared_ptr<const TCharFilter> Filter(std::string_view allowedChars) {
    return std::make_shared<const TCharFilter>(allowedChars);
  }
};

struct FilterCase {
  const char* name;
  std::string pattern;
  std::string input;
  std::string expected;
  std::int64_t removed;
};

const std::string kDefaultPattern = R"(a-zA-Z0-9 `!@#$%^&*()_+|\-=\\{}\[\]:";'<>?,./\t\n\r)";

// U+10000 is D800 DC00 in UTF-16, U+10001 D800 DC01, U+10400 D801 DC00, U+10401 D801 DC01.
const std::string kU10000 = "\xF0\x90\x80\x80";
const std::string kU10001 = "\xF0\x90\x80\x81";
const std::string kU10400 = "\xF0\x90\x90\x80";
const std::string kU10401 = "\xF0\x90\x90\x81";

TEST_F(RejectCharsTest, PatternGrammarAndSurrogateHalves) {
  const FilterCase cases[] = {
      {"EmptyPatternRemovesNothing", "", "a~\xC3\xA9" + kU10000, "a~\xC3\xA9" + kU10000, 0},
      {"Range", "a-c", "abcd-", "abc", 2},
      {"ReversedRangeAddsNothing", "c-a", "abc-", "", 4},
      {"ReversedRangeThenItem", "c-ax", "abcx", "x", 3},
      {"FinalMinusIsAnItem", "a-", "a-b", "a-", 1},
      {"EscapedMinus", "\\-", "a-b", "-", 2},
      {"EscapedBracket", "\\]", "a]b[", "]", 3},
      {"EscapedBackslash", "\\\\", "a\\b", "\\", 2},
      {"OtherEscapeIsTheCharacter", "\\q", "pqr", "q", 2},
      {"ControlEscapes", "\\t\\n\\r", "a\tb\nc\rd", "\t\n\r", 4},
      {"FinalLoneBackslashEndsThePattern", "ab\\", "abc\\", "ab", 2},
      {"RangeToLoneBackslashAddsNothing", "a-\\", "a-\\", "", 3},
      {"MinusRange", "---", "a-", "-", 1},
      {"TwoMinuses", "--", "a-", "-", 1},
      {"RangeThenMinusItem", "a-c-e", "abcde-", "abce-", 1},
      {"EscapedRangeEnds", "\\!-\\#", "!\"#$", "!\"#", 1},
      {"NonAsciiRange", "\xC3\xA0-\xC3\xBF", "\xC3\xA0\xC3\xA9z\xC3\xBF", "\xC3\xA0\xC3\xA9\xC3\xBF", 1},
      // Units D800, DC00, '-', 'A': D800 alone, then a reversed range. Only D800 is allowed,
      // and a surviving half alone is written as U+FFFD.
      {"OnlyOneHighSurrogate", kU10000 + "-A", "x" + kU10000 + "y" + kU10400, R, 5},
      {"HighHalfBeforeKeptAscii", kU10000 + "-Ab", kU10000 + "b", R + "b", 1},
      // D7FF..DBFF and DC00: every high half, and one low half.
      {"AllHighSurrogates", "\xED\x9F\xBF-\xF4\x8F\xB0\x80", kU10000 + kU10001 + "a", kU10000 + R, 2},
      // D7FF..E000 covers D800-DFFF fully: supplementary characters survive whole.
      {"SurrogateRangeFully", "\xED\x9F\xBF-\xEE\x80\x80",
       "a\xF0\x9F\x98\x80"
       "b\xEE\x80\x81",
       "\xF0\x9F\x98\x80", 3},
      // D800 and DC01 allowed: the kept halves of two characters meet and form U+10001.
      {"KeptHalvesThatMeetFormAPair", kU10001, kU10000 + kU10401, kU10001, 2},
      {"LoneLowHalf", kU10001, "z" + kU10401, R, 2},
      {"MalformedPatternAllowsReplacement",
       "\xFF"
       "a",
       "a\xFF"
       "b",
       "a" + R, 1},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<const TCharFilter> filter = Filter(c.pattern);
    std::string line = c.input;
    EXPECT_EQ(filter->RemoveRejectedChars(line), c.removed);
    EXPECT_EQ(line, c.expected);
    const std::vector<std::string> texts{c.input};
    TLineReader reader(texts);
    reader.SetCharFilter(filter);
    EXPECT_EQ(reader.ReadLine(), c.expected);
  }
}

TEST_F(RejectCharsTest, DefaultPatternAllowsPrintableAsciiButTildeAndTabLfCr) {
  ASSERT_EQ(kDefaultPattern.size(), 51u);
  const std::shared_ptr<const TCharFilter> filter = Filter(kDefaultPattern);
  std::string all, expected;
  for (int c = 0; c < 128; ++c) {
    all += static_cast<char>(c);
    if ((c >= 0x20 && c < 0x7F && c != '~') || c == '\t' || c == '\n' || c == '\r') expected += static_cast<char>(c);
  }
  all += "\xC3\xA9\xC2\xA0\xE2\x82\xAC\xF0\x9F\x98\x80";  // e-acute, no-break space, euro, emoji
  std::string line = all;
  EXPECT_EQ(filter->RemoveRejectedChars(line), 128 - 97 + 5);
  EXPECT_EQ(line, expected);

  const std::vector<std::string> texts{"Tab\there ~caf\xC3\xA9!"};
  TLineReader reader(texts);
  reader.SetCharFilter(filter);
  EXPECT_EQ(reader.ReadLine(), "Tab\there caf!");
}

// The checker counts what it changed in each line: every maximal ill-formed sequence
// repaired, every UTF-16 unit the filter removed (a repair's U+FFFD included), and
// nothing for a line it returns as it came.
TEST_F(RejectCharsTest, CheckerCountsWhatItChangedPerLine) {
  const struct {
    const char* name;
    std::optional<std::string> pattern;  // none: no filter
    std::string raw;
    std::string expected;
    std::int64_t repaired, filtered;
  } cases[] = {
      {"CleanLine", std::nullopt, "{\"a\":\"\xC3\xA9\"}", "{\"a\":\"\xC3\xA9\"}", 0, 0},
      {"Repaired", std::nullopt,
       "a\xFF\xC0\x80"
       "b\xE2\x82",
       "a" + R + R + R + "b" + R, 4, 0},
      {"FilteredOnly", kDefaultPattern, "a~b\xC3\xA9" + kU10000, "ab", 0, 4},
      {"RepairedThenFiltered", kDefaultPattern, "a\xFF~", "a", 1, 2},
      {"FilterKeepsEverything", kDefaultPattern, "plain", "plain", 0, 0},
  };
  TLineChecker checker;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    checker.SetCharFilter(c.pattern ? Filter(*c.pattern) : nullptr);
    bool stopped = false;
    EXPECT_EQ(checker.Check(c.raw, stopped), c.expected);
    EXPECT_EQ(checker.Changes().repaired, c.repaired);
    EXPECT_EQ(checker.Changes().filtered, c.filtered);
  }
  // The counts are the last line's: a clean line after a changed one has none.
  checker.SetCharFilter(nullptr);
  bool stopped = false;
  checker.Check("a\xFF", stopped);
  checker.Check("ok", stopped);
  EXPECT_FALSE(checker.Changes().Any());
}

// A reader tells what checking changed in the line it returned last.
TEST_F(RejectCharsTest, ReaderTellsTheLastLinesChanges) {
  const std::vector<std::string> lines = {"a~~", "ok", "\xFF"};
  TLineReader reader(lines);
  reader.SetCharFilter(Filter(kDefaultPattern));
  std::string_view line;
  std::vector<std::pair<std::int64_t, std::int64_t>> changes;
  while (reader.ReadLine(line))
    changes.emplace_back(reader.LastLineChanges().repaired, reader.LastLineChanges().filtered);
  EXPECT_EQ(changes, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 2}, {0, 0}, {1, 1}}));
}

TEST_F(RejectCharsTest, ResetAndNewPatternsApplyFromTheNextLine) {
  TPipeFeeder feeder(
      "abc~1\nabc~2\nabc~3\nabc~4\n", [] { return std::size_t{64}; }, false);
  TLineReader reader(feeder.ReadFd(), false, "pipe");
  EXPECT_EQ(reader.CharFilter(), nullptr);
  EXPECT_EQ(reader.ReadLine(), "abc~1");
  reader.SetCharFilter(Filter("a-b"));
  EXPECT_EQ(reader.ReadLine(), "ab");
  reader.SetCharFilter(nullptr);
  EXPECT_EQ(reader.CharFilter(), nullptr);
  EXPECT_EQ(reader.ReadLine(), "abc~3");
  reader.SetCharFilter(Filter("~0-9"));
  EXPECT_EQ(reader.ReadLine(), "~4");
}

// Each reader filters with its own filter: readers of one process, read in turn or at
// the same time on two threads, with different filters, one filter shared, or none, each
// return their lines filtered their own way, and the record reader's checker takes the
// filter of its reader.
TEST_F(RejectCharsTest, ReadersWithDifferentFiltersEachFilterTheirOwnWay) {
  const std::vector<std::string> texts = {"ab12~", "{\"k\":\"x9~\"}", "caf\xC3\xA9 7"};
  const struct {
    const char* name;
    std::shared_ptr<const TCharFilter> filter;
    std::vector<std::string> expected;
  } cases[] = {
      {"Letters", Filter("a-z"), {"ab", "kx", "caf"}},
      {"Digits", Filter("0-9"), {"12", "9", "7"}},
      {"NoFilter", nullptr, texts},
      {"EmptyPattern", Filter(""), texts},
  };
  // In turn, a line from each reader at a time.
  std::vector<std::unique_ptr<TLineReader>> readers;
  for (const auto& c : cases) {
    readers.push_back(std::make_unique<TLineReader>(texts));
    readers.back()->SetCharFilter(c.filter);
  }
  for (std::size_t line = 0; line < texts.size(); ++line) {
    for (std::size_t r = 0; r < readers.size(); ++r) {
      SCOPED_TRACE(cases[r].name);
      EXPECT_EQ(readers[r]->ReadLine(), cases[r].expected[line]);
    }
  }
  // At the same time, on two threads, each with two readers that share its filter.
  const std::vector<std::string> many(20000, "ab12~ \xC3\xA9");
  // The lines both readers return as `expected`.
  auto rightLines = [&](const std::shared_ptr<const TCharFilter>& filter, const std::string& expected, int& right) {
    TLineReader first(many), second(many);
    first.SetCharFilter(filter);
    second.SetCharFilter(filter);
    for (std::string_view a, b; first.ReadLine(a) && second.ReadLine(b);) right += a == expected && b == expected;
  };
  int rightLetters = 0, rightDigits = 0;
  std::thread letters([&] { rightLines(cases[0].filter, "ab", rightLetters); });
  std::thread digits([&] { rightLines(cases[1].filter, "12", rightDigits); });
  letters.join();
  digits.join();
  EXPECT_EQ(rightLetters, 20000);
  EXPECT_EQ(rightDigits, 20000);
  // JSON records are checked by the record reader: with its reader's filter.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TLineReader reader(std::make_unique<test::TMemorySource>("[{\"k\":\"x9~\"}]"), "json");
    reader.SetCharFilter(c.filter);
    TRecordReader records(reader, TRecordFormat{});
    std::string_view record;
    ASSERT_TRUE(records.Next(record));
    EXPECT_EQ(record, c.filter == cases[0].filter ? "kx" : c.filter == cases[1].filter ? "9" : "{\"k\":\"x9~\"}");
  }
}

// ---------------------------------------------------------------------------------------
// Random input against a plain reference

// Well-formed UTF-8 sequences by their first byte (Unicode's table of well-formed byte
// sequences): the range of the first byte, then the range of each byte after it.
struct TUtf8Form {
  unsigned char first[2];
  unsigned char next[3][2];
  int more;
};
const TUtf8Form kForms[] = {
    {{0x00, 0x7F}, {}, 0},
    {{0xC2, 0xDF}, {{0x80, 0xBF}}, 1},
    {{0xE0, 0xE0}, {{0xA0, 0xBF}, {0x80, 0xBF}}, 2},
    {{0xE1, 0xEC}, {{0x80, 0xBF}, {0x80, 0xBF}}, 2},
    {{0xED, 0xED}, {{0x80, 0x9F}, {0x80, 0xBF}}, 2},
    {{0xEE, 0xEF}, {{0x80, 0xBF}, {0x80, 0xBF}}, 2},
    {{0xF0, 0xF0}, {{0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}, 3},
    {{0xF1, 0xF3}, {{0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}, 3},
    {{0xF4, 0xF4}, {{0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}, 3},
};

std::string ReferenceRepair(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    const TUtf8Form* form = nullptr;
    for (const TUtf8Form& f : kForms)
      if (b >= f.first[0] && b <= f.first[1]) form = &f;
    if (form == nullptr) {
      out += R;
      ++i;
      continue;
    }
    int k = 0;  // bytes after the first that fit the form
    while (k < form->more && i + 1 + k < s.size()) {
      const auto c = static_cast<unsigned char>(s[i + 1 + k]);
      if (c < form->next[k][0] || c > form->next[k][1]) break;
      ++k;
    }
    if (k == form->more) {
      out.append(s.substr(i, 1 + k));
    } else {
      out += R;
    }
    i += 1 + k;
  }
  return out;
}

Lines ReferenceLines(std::string_view bytes) {
  if (bytes.starts_with(kMark)) bytes.remove_prefix(kMark.size());
  Lines lines;
  std::string current;
  bool open = false;  // text after the last break
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\n' || c == '\r') {
      lines.push_back(ReferenceRepair(current));
      current.clear();
      open = false;
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      current += c;
      open = true;
    }
  }
  if (open) lines.push_back(ReferenceRepair(current));
  return lines;
}

std::string RandomText(std::mt19937_64& rng, std::size_t tokens) {
  static const char* const kPieces[] = {"\r",
                                        "\n",
                                        "\r\n",
                                        "\xEF\xBB\xBF",
                                        "\xEF\xBB",
                                        "\xEF",
                                        "\xC3\xA9",
                                        "\xE2\x82\xAC",
                                        "\xF0\x9F\x98\x80",
                                        "\xC3",
                                        "\xE2\x82",
                                        "\xF0\x9F\x98",
                                        "\xED\xA0\x80",
                                        "\xE0\x80",
                                        "\xC0\xAF",
                                        "\xF4\x90",
                                        "\xF5",
                                        "\xFF",
                                        "\x80",
                                        "\xBF",
                                        "abc",
                                        "z",
                                        " ",
                                        "\t"};
  std::string s;
  if (rng() % 3 == 0) s += kMark;
  for (std::size_t i = 0; i < tokens; ++i) {
    const auto pick = rng() % 30;
    if (pick < std::size(kPieces)) {
      s += kPieces[pick];
    } else {
      s += static_cast<char>(rng() % 256);  // any byte
    }
  }
  return s;
}

// Random byte strings, biased toward breaks, marks and multibyte fragments, read through
// a pipe in random pieces, give the lines of a plain splitter and repair. A fixed number
// of rounds from a fixed random start, so every run checks the same inputs; long runs
// belong to the fuzz targets.
TEST_F(LineReaderTest, RandomInputMatchesReference) {
  constexpr int kRounds = 1000;
  std::mt19937_64 rng(0x9E3779B97F4A7C15ULL);
  for (int round = 1; round <= kRounds; ++round) {
    const bool large = rng() % 50 == 0;
    const std::string input = RandomText(rng, large ? 20000 + rng() % 200000 : rng() % 300);
    const Lines expected = ReferenceLines(input);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(input.size()) + " bytes");
    const std::size_t maxPiece = (rng() % 4 == 0) ? 2 : 1 + rng() % (large ? 100000 : 40);
    const bool oneReadPerPiece = !large && rng() % 2 == 0;
    std::mt19937_64 pieces(rng());
    ASSERT_EQ(ReadThroughPipe(
                  input, [&pieces, maxPiece] { return std::size_t{1 + pieces() % maxPiece}; }, oneReadPerPiece),
              expected);
    if (large) {
      ASSERT_EQ(ReadFile(input), expected);
    }
  }
  RecordProperty("rounds", kRounds);
}

TEST_F(LineReaderTest, StopEndsTheWaitOnAQuietPipe) {
  // The writer keeps the pipe open and sends one line, then nothing: without the stop
  // the reader would wait for ever; no signal is involved.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "first\n", 6), 6);
  std::atomic<bool> stop{false};
  TLineReader reader(fds[0], true, "pipe");
  reader.SetStopFlag(&stop);
  std::string line;
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_EQ(line, "first");
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
  });
  EXPECT_FALSE(reader.ReadLine(line));
  EXPECT_TRUE(reader.EndOfLines());
  stopper.join();
  ::close(fds[1]);
}

}  // namespace
}  // namespace dunmarrow
