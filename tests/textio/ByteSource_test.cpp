// The parts of a file's lines (LinePartRange) against the line starts found by walking the
// whole text, and the reading of one part (TFileRangeSource) through a line reader.
#include "textio/ByteSource.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "textio/LineReader.h"

namespace dunmarrow {
namespace {

// A temporary file holding `text`, open for reading.
class TTextFile {
 public:
  explicit TTextFile(const std::string& text) {
    char name[] = "/tmp/dunmarrow_range_XXXXXX";
    FFd = ::mkstemp(name);
    ::unlink(name);
    EXPECT_EQ(::write(FFd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  ~TTextFile() { ::close(FFd); }
  TTextFile(const TTextFile&) = delete;
  TTextFile& operator=(const TTextFile&) = delete;
  int Fd() const { return FFd; }

 private:
  int FFd = -1;
};

// Where lines start, by walking the text from its first byte: byte 0 and after every LF,
// CR LF or lone CR (the end of the text included).
std::vector<std::int64_t> LineStarts(const std::string& text) {
  std::vector<std::int64_t> starts = {0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    if (text[i] == '\r' || text[i] == '\n') starts.push_back(static_cast<std::int64_t>(i + 1));
  }
  return starts;
}

// A line end at the end of the 64 KB piece the start of a part is looked for in: part 2
// of 2 looks from byte 65545 on, and its first piece ends right after the CR at 131080,
// whether an LF follows it (`lineFeed`) or not.
std::string CrAtTheEndOfAPiece(bool lineFeed) {
  return std::string(131080, 'x') + (lineFeed ? "\r\n" : "\ry") + std::string(10, 'y');
}

TEST(LinePartRangeTest, PartsHoldTheLinesThatStartInThemAndFollowOneAnother) {
  const std::string texts[] = {
      "",
      "a",
      "\n",
      "{\"a\":1}\n{\"b\":2}\n",
      "ab\r\ncd\r\nef",
      "a\rb\rc\r",
      "\r\n\r\n\n",
      "\r\r\n\n\r",
      "\xEF\xBB\xBF{}\n{}",
      "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\ny",
      CrAtTheEndOfAPiece(true),
      CrAtTheEndOfAPiece(false),
  };
  for (const std::string& text : texts) {
    const TTextFile file(text);
    const std::vector<std::int64_t> starts = LineStarts(text);
    const auto size = static_cast<std::int64_t>(text.size());
    for (int parts = 1; parts <= 7; ++parts) {
      std::int64_t next = 0;  // where the part before ended
      for (int part = 1; part <= parts; ++part) {
        SCOPED_TRACE(text.substr(0, 20) + " part " + std::to_string(part) + "/" + std::to_string(parts));
        const TByteRange range = LinePartRange(file.Fd(), size, part, parts, "t");
        // The first line start at or after the part's share of the bytes.
        const std::int64_t share = (part - 1) * size / parts;
        std::int64_t begin = size;
        for (std::int64_t start : starts)
          if (start >= share) {
            begin = start;
            break;
          }
        EXPECT_EQ(range.begin, begin);
        EXPECT_EQ(range.begin, next);
        next = range.end;
      }
      EXPECT_EQ(next, size);
    }
  }
  for (const bool lineFeed : {true, false}) {
    const std::string split = CrAtTheEndOfAPiece(lineFeed);
    const TTextFile file(split);
    EXPECT_EQ(LinePartRange(file.Fd(), static_cast<std::int64_t>(split.size()), 2, 2, "t").begin,
              lineFeed ? 131082 : 131081);
  }
}

// A part read through a line reader: its lines only, the last one whole past the part's
// share, and a byte-order mark at the start of a later part kept as the line's own.
TEST(FileRangeSourceTest, AReaderOfAPartReadsItsLinesOnly) {
  const std::string text = "\xEF\xBB\xBF{\"a\":1}\n\xEF\xBB\xBF{\"b\":2}\r\nlast";
  const TTextFile file(text);
  const auto size = static_cast<std::int64_t>(text.size());
  auto linesOf = [&](int part, int parts) {
    const TByteRange range = LinePartRange(file.Fd(), size, part, parts, "t");
    TLineReader reader(std::make_unique<TFileRangeSource>(file.Fd(), range.begin, range.end, "t"), "t");
    EXPECT_EQ(reader.StreamSize(), range.end - range.begin);
    std::vector<std::string> lines;
    for (std::string line; reader.ReadLine(line);) lines.push_back(line);
    return lines;
  };
  EXPECT_EQ(linesOf(1, 1), (std::vector<std::string>{"{\"a\":1}", "\xEF\xBB\xBF{\"b\":2}", "last"}));
  EXPECT_EQ(linesOf(1, 3), (std::vector<std::string>{"{\"a\":1}"}));
  EXPECT_EQ(linesOf(2, 3), (std::vector<std::string>{"\xEF\xBB\xBF{\"b\":2}"}));
  EXPECT_EQ(linesOf(3, 3), (std::vector<std::string>{"last"}));
}

}  // namespace
}  // namespace dunmarrow
