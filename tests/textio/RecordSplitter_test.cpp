// Records read in blocks (TLineReader::ReadBlock with TLineSplitter, then TLineChecker)
// must be exactly the lines ReadLine gives for the same bytes: the conversion reads the
// first way, discovery and the preview the second. Random sources mix every line break,
// byte-order marks, malformed UTF-8, empty lines, long lines and a missing final break,
// read whole, in tiny blocks, through a pipe and after some lines read one by one.
#include "textio/RecordSplitter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "textio/LineChecker.h"
#include "textio/LineReader.h"
#include "textio/TextBlock.h"

namespace dunmarrow {
namespace {

using TLines = std::vector<std::string>;

TEST(TLineSplitter, CutsOnlyWhereALineSurelyEnds) {
  struct TCase {
    std::string data;
    std::size_t known;
    bool atEnd;
    std::size_t cut;
  };
  const TCase cases[] = {
      {"a\nb", 0, false, 2},       // after the last LF
      {"a\nb\n", 0, false, 4},     //
      {"abc", 0, false, 0},        // no end yet
      {"a\r", 0, false, 0},        // a CR may be half of CR LF
      {"a\rb", 0, false, 2},       // a lone CR ends a line
      {"a\r\nb\rc", 0, false, 5},  // the lone CR after the last LF
      {"a\nb\r", 0, false, 2},     // the CR at the end waits
      {"a\nb\rc\r", 0, false, 4},  // the last decidable CR
      {"abc", 0, true, 3},         // at the end everything is a record
      {"", 0, true, 0},            //
      {"xxxx\ny", 4, false, 5},    // an LF right after what was known
      {"xxx\r\ny", 4, false, 5},   // a CR known, its LF new
      {"xxx\rz", 4, false, 4},     // a CR known, now known to be lone
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.data);
    TLineSplitter lines;
    EXPECT_EQ(lines.Cut(c.data, c.known, c.atEnd), c.cut);
  }
}

TEST(TLineSplitter, SplitsABlockAsReadLineSplitsAStream) {
  const std::pair<std::string, TLines> cases[] = {
      {"a\nb\n", {"a", "b"}}, {"a\r\nb\rc", {"a", "b", "c"}}, {"\n\n", {"", ""}}, {"a\r\r\nb\r", {"a", "", "b"}},
      {"x", {"x"}},
  };
  for (const auto& [block, expected] : cases) {
    TLineSplitter lines;
    lines.Reset(block);
    TLines got;
    for (std::string_view line; lines.Next(line);) got.emplace_back(line);
    EXPECT_EQ(got, expected);
  }
}

class TBlockReadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (std::filesystem::temp_directory_path() / "dunmarrow_blocks_XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    FDir = dir;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }

  static std::string RandomSource(std::uint32_t start) {
    std::mt19937 random(start);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    static const char* const breaks[] = {"\n", "\r\n", "\r", "\n"};
    static const char* const texts[] = {"{\"a\":1}",    "",           "caf\xc3\xa9",      "bad \xff\xc3( bytes",
                                        "\xEF\xBB\xBF", "  spaced  ", "\xf0\x9f\x98\x80", "trailing cr\r"};
    std::string s = pick(3) == 0 ? "\xEF\xBB\xBF" : "";
    const int lines = 1 + pick(400);
    for (int i = 0; i < lines; ++i) {
      if (pick(50) == 0) {
        s += std::string(static_cast<std::size_t>(1 + pick(300000)), 'x');
      } else {
        s += texts[pick(8)];
      }
      if (i + 1 < lines || pick(2) == 0) s += breaks[pick(4)];
    }
    return s;
  }

  static TLines ByLines(TLineReader& reader) {
    TLines lines;
    std::string_view line;
    while (reader.ReadLine(line)) lines.emplace_back(line);
    return lines;
  }

  static TLines ByBlocks(TLineReader& reader, std::size_t blockBytes) {
    TLines lines;
    TTextBlock block;
    TLineSplitter cutter, records;
    TLineChecker checker;
    for (;;) {
      const TLineReader::TBlockResult result = reader.ReadBlock(block, cutter, blockBytes);
      if (result == TLineReader::TBlockResult::brEnd) break;
      EXPECT_EQ(result, TLineReader::TBlockResult::brBlock);
      if (result != TLineReader::TBlockResult::brBlock) break;
      EXPECT_FALSE(block.Empty());
      records.Reset(block.View());
      for (std::string_view raw; records.Next(raw);) {
        bool stopped = false;
        lines.emplace_back(checker.Check(raw, stopped));
      }
    }
    return lines;
  }

  std::string Write(const std::string& bytes) {
    const std::string path = (FDir / "source.txt").string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::filesystem::path FDir;
};

TEST_F(TBlockReadingTest, BlocksGiveTheLinesOfReadLine) {
  for (std::uint32_t start = 1; start <= 40; ++start) {
    SCOPED_TRACE(start);
    const std::string path = Write(RandomSource(start));
    TLineReader expected(path);
    const TLines lines = ByLines(expected);
    for (std::size_t blockBytes : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
      SCOPED_TRACE(blockBytes);
      TLineReader reader(path);
      EXPECT_EQ(ByBlocks(reader, blockBytes), lines);
    }
    // Some lines one by one, then the rest in blocks, as discovery and the run do.
    TLineReader mixed(path);
    TLines first;
    std::string_view line;
    for (int i = 0; i < 3 && mixed.ReadLine(line); ++i) first.emplace_back(line);
    TLines rest = ByBlocks(mixed, 64);
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_EQ(first, lines);
  }
}

TEST_F(TBlockReadingTest, PipeDeliveringInPiecesGivesTheSameLines) {
  const std::string source = RandomSource(99);
  const std::string path = Write(source);
  TLineReader expected(path);
  const TLines lines = ByLines(expected);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // Pieces cut anywhere: inside CR LF, inside a character, inside the mark.
  std::thread feeder([&] {
    std::mt19937 random(5);
    std::size_t pos = 0;
    while (pos < source.size()) {
      const std::size_t n = std::min<std::size_t>(source.size() - pos, 1 + random() % 5000);
      std::size_t done = 0;
      while (done < n) {
        const ssize_t w = ::write(fds[1], source.data() + pos + done, n - done);
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
      }
      pos += n;
    }
    ::close(fds[1]);
  });
  TLineReader reader(fds[0], true, "pipe");
  const TLines got = ByBlocks(reader, 1 << 20);
  feeder.join();
  EXPECT_EQ(got, lines);
}

TEST_F(TBlockReadingTest, LineAtTheLimitBeforeACrLfIsNotTooLong) {
  const std::string path = Write(std::string(1000, 'x') + "\r\nafter\n");
  TLineReader reader(path);
  reader.SetMaxLineSize(1000);
  TTextBlock block;
  TLineSplitter lines;
  ASSERT_EQ(reader.ReadBlock(block, lines, 8), TLineReader::TBlockResult::brBlock);
  EXPECT_EQ(block.View().substr(0, 1002), std::string(1000, 'x') + "\r\n");
}

TEST_F(TBlockReadingTest, RecordOverTheLimitIsNotReadWhole) {
  // Longer than one read: the reader stops once it holds more than the limit.
  const std::string path = Write("short\n" + std::string(3 * TLineReader::kBlockSize, 'x') + "\nafter\n");
  TLineReader reader(path);
  reader.SetMaxLineSize(1000);
  TTextBlock block;
  TLineSplitter lines;
  ASSERT_EQ(reader.ReadBlock(block, lines, 16), TLineReader::TBlockResult::brBlock);
  EXPECT_EQ(block.View(), "short\n");
  EXPECT_EQ(reader.ReadBlock(block, lines, 16), TLineReader::TBlockResult::brTooLong);
  EXPECT_EQ(TLineReader::LineTooLongText(2, "f", 1000),
            "Line 2 of \"f\" is longer than the line size limit of 1000 bytes.");
}

}  // namespace
}  // namespace dunmarrow
