#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/AllocationCounter.h"
#include "textio/FileError.h"
#include "textio/LineWriter.h"

namespace dunmarrow {
namespace {

using Lines = std::vector<std::string>;
namespace fs = std::filesystem;
constexpr std::size_t kBuf = TLineWriter::kBufferSize;
const std::string kMark = "\xEF\xBB\xBF";

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Everything that can be read from `fd` now, without waiting.
std::string Drain(int fd) {
  std::string out;
  char buf[65536];
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::fcntl(fd, F_SETFL, flags);
  return out;
}

class LineWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    std::string templ = (fs::temp_directory_path() / "dunmarrow-writer-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    FDir = templ;
  }
  void TearDown() override { fs::remove_all(FDir); }

  std::string PathOf(const std::string& name) const { return (FDir / name).string(); }
  std::string WriteFile(const std::string& name, const std::string& bytes) const {
    const std::string path = PathOf(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  fs::path FDir;
};

struct FormatCase {
  const char* name;
  bool writeBOM;
  std::optional<std::string> lineBreak;  // none: the default
  Lines lines;
  std::string expected;
};

// The mark goes only with the first bytes of an empty stream; each line gets the break.
// Checked on a file and on a pipe.
TEST_F(LineWriterTest, MarkAndLineBreaks) {
  const FormatCase cases[] = {
      {"MarkAndLf", true, "\n", {"a", "b"}, kMark + "a\nb\n"},
      {"DefaultIsCrLfWithoutMark", false, std::nullopt, {"a", "b"}, "a\r\nb\r\n"},
      {"NoLineNoMark", true, "\n", {}, ""},
      {"EmptyLine", false, "\n", {""}, "\n"},
      {"MarkBeforeEmptyLine", true, std::nullopt, {""}, kMark + "\r\n"},
      {"OtherBreak", false, "|", {"x", "y"}, "x|y|"},
      {"NoBreak", true, "", {"x", "y"}, kMark + "xy"},
      {"TextPassesUnchanged", false, "\n", {"caf\xC3\xA9 \xF0\x9F\x98\x80"}, "caf\xC3\xA9 \xF0\x9F\x98\x80\n"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto configure = [&c](TLineWriter& w) {
      w.SetWriteBOM(c.writeBOM);
      if (c.lineBreak) w.SetLineBreak(*c.lineBreak);
    };
    const std::string path = PathOf("out.txt");
    TLineWriter file(path, false);
    configure(file);
    file.WriteLines(c.lines);
    file.Close();
    EXPECT_EQ(ReadBytes(path), c.expected);
    EXPECT_EQ(file.LineIndex(), static_cast<std::int64_t>(c.lines.size()));

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    TLineWriter pipe(fds[1], true, false, "pipe");
    configure(pipe);
    for (const std::string& line : c.lines) pipe.WriteLine(line);
    pipe.Close();
    EXPECT_EQ(Drain(fds[0]), c.expected);
    ::close(fds[0]);
  }
}

// Lines around and beyond the buffer size come out byte for byte, with one mark.
TEST_F(LineWriterTest, LinesAroundTheBufferSize) {
  struct Case {
    const char* name;
    std::vector<std::size_t> lengths;
  };
  const Case cases[] = {
      {"FillsBufferExactly", {kBuf - 2, 5}},
      {"OneShort", {kBuf - 3, kBuf - 3}},
      {"OneOver", {kBuf - 1, 1}},
      {"BufferSized", {kBuf, kBuf}},
      {"FirstLineLongerThanBuffer", {3 * kBuf + 17, 4}},
      {"LongLineBetweenShortOnes", {10, 2 * kBuf, 10}},
      {"TwoHalves", {kBuf / 2 + 1, kBuf / 2 + 1, kBuf / 2 + 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected = kMark;
    const std::string path = PathOf("big.txt");
    TLineWriter writer(path, false);
    writer.SetWriteBOM(true);
    char fill = 'a';
    for (std::size_t len : c.lengths) {
      const std::string line(len, fill++);
      writer.WriteLine(line);
      expected += line + "\r\n";
    }
    writer.Close();
    EXPECT_TRUE(ReadBytes(path) == expected);  // not EXPECT_EQ: megabytes in a message
    EXPECT_EQ(ReadBytes(path).size(), expected.size());
  }
}

// A stop inside a line longer than the buffer ends its writing; the writer then refuses
// to flush or close as if the output were whole. Short lines and lines written before the
// stop are not affected by the flag.
TEST_F(LineWriterTest, StopFlagEndsALongLine) {
  std::atomic<bool> stop{false};
  const std::string path = PathOf("stopped.txt");
  TLineWriter writer(path, false);
  writer.SetStopFlag(&stop);
  const std::string longLine(3 * TLineWriter::kLongWritePiece, 'x');
  writer.WriteLine(longLine);
  stop = true;
  writer.WriteLine("short");
  EXPECT_FALSE(writer.Stopped());
  writer.WriteLine(longLine);
  EXPECT_TRUE(writer.Stopped());
  EXPECT_THROW(writer.Close(), EFileError);
  EXPECT_TRUE(ReadBytes(path) == longLine + "\r\nshort\r\n");  // nothing of the stopped line
}

TEST_F(LineWriterTest, AppendAndTruncateFiles) {
  struct Case {
    const char* name;
    bool exists;
    bool append;
    std::string expected;
  };
  const Case cases[] = {
      {"AppendGoesAfterOldBytesWithoutMark", true, true, "old\r\nnew\r\n"},
      {"NoAppendEmptiesFirst", true, false, kMark + "new\r\n"},
      {"AppendToMissingFileCreatesIt", false, true, kMark + "new\r\n"},
  };
  for (const char* tempExt : {"", ".tmp"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " ext " + tempExt);
      const std::string path = PathOf("target.txt");
      fs::remove(path);
      if (c.exists) WriteFile("target.txt", "old\r\n");
      TLineWriter writer(path, c.append, tempExt);
      writer.SetWriteBOM(true);
      writer.WriteLine("new");
      writer.Close();
      EXPECT_EQ(ReadBytes(path), c.expected);
      EXPECT_FALSE(fs::exists(path + ".tmp"));
    }
  }
}

TEST_F(LineWriterTest, DescriptorWriterTruncatesOrWritesFromItsPosition) {
  const std::string path = WriteFile("fd.txt", "old\n");
  int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ::lseek(fd, 0, SEEK_END);
  {
    TLineWriter writer(fd, false, true, "fd.txt");
    writer.SetWriteBOM(true);  // the stream is not empty: no mark
    writer.WriteLine("more");
    writer.Close();
  }
  EXPECT_EQ(ReadBytes(path), "old\nmore\r\n");
  {
    TLineWriter writer(fd, true, false, "fd.txt");  // emptied first, then the mark
    writer.SetWriteBOM(true);
    writer.WriteLine("fresh");
    writer.Close();
  }
  EXPECT_EQ(ReadBytes(path), kMark + "fresh\r\n");
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // an owned descriptor is closed
}

// The written hook hears of every write the system took, per buffer and per piece of a
// long line, never per line: the counts add up to the bytes in the file, mark included.
TEST_F(LineWriterTest, WrittenHookIsToldEveryWriteNotEveryLine) {
  const std::string path = PathOf("hook.txt");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::vector<std::size_t> told;
  TLineWriter writer(fd, true, false, "hook.txt");
  writer.SetWrittenHook([&told](std::size_t bytes) { told.push_back(bytes); });
  writer.SetWriteBOM(true);
  const std::string line(100, 'x');
  const std::size_t lines = 2 * TLineWriter::kBufferSize / (line.size() + 2);
  for (std::size_t i = 0; i < lines; ++i) writer.WriteLine(line);
  writer.WriteLine(std::string(TLineWriter::kLongWritePiece + 10, 'y'));  // in two pieces
  writer.Close();
  std::size_t sum = 0;
  for (const std::size_t bytes : told) sum += bytes;
  EXPECT_EQ(sum, fs::file_size(path));
  EXPECT_LE(told.size(), 8u) << "told per line";
  EXPECT_GE(told.size(), 4u);
}

TEST_F(LineWriterTest, ListWriterAddsTextsWithoutBreaksOrMark) {
  Lines lines{"kept"};
  {
    TLineWriter writer(lines, true);
    writer.SetWriteBOM(true);
    writer.SetLineBreak("\n");
    writer.WriteLine("a");
    writer.WriteLines({"b", ""});
    EXPECT_EQ(writer.LineIndex(), 3);
    writer.Close();
    writer.WriteLine("after close");
    EXPECT_EQ(writer.LineIndex(), 3);
  }
  EXPECT_EQ(lines, (Lines{"kept", "a", "b", ""}));
  TLineWriter writer(lines, false);
  EXPECT_TRUE(lines.empty());
  writer.WriteLine("only");
  EXPECT_EQ(lines, (Lines{"only"}));
}

TEST_F(LineWriterTest, FlushAndAutoFlushHandBytesToTheFile) {
  const std::string path = PathOf("flush.txt");
  TLineWriter writer(path, false);
  writer.SetWriteBOM(true);
  writer.Flush();  // nothing to write: no mark either
  EXPECT_EQ(ReadBytes(path), "");
  writer.WriteLine("one");
  EXPECT_EQ(ReadBytes(path), "");  // still in the buffer
  writer.Flush();
  EXPECT_EQ(ReadBytes(path), kMark + "one\r\n");
  writer.SetAutoFlush(true);
  writer.WriteLine("two");
  EXPECT_EQ(ReadBytes(path), kMark + "one\r\ntwo\r\n");
  writer.Close();
  writer.Close();  // a second Close does nothing
  writer.WriteLine("after close");
  EXPECT_EQ(writer.LineIndex(), 2);
  EXPECT_EQ(ReadBytes(path), kMark + "one\r\ntwo\r\n");
}

// In temporary-file mode the target keeps its old content until Close replaces it.
TEST_F(LineWriterTest, TemporaryFileReplacesTargetAtClose) {
  const std::string target = WriteFile("out.csv", "old content\n");
  const std::string temp = target + ".part";
  WriteFile("out.csv.part", "stale leftover\n");  // from an earlier run: discarded
  TLineWriter writer(target, false, ".part");
  writer.WriteLine("new 1");
  writer.Flush();
  writer.WriteLine("new 2");
  EXPECT_EQ(ReadBytes(target), "old content\n");
  EXPECT_EQ(ReadBytes(temp), "new 1\r\n");
  writer.Close();
  EXPECT_EQ(ReadBytes(target), "new 1\r\nnew 2\r\n");
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(LineWriterTest, TemporaryFileToMissingTargetAppearsOnlyAtClose) {
  const std::string target = PathOf("new.csv");
  TLineWriter writer(target, false, ".tmp");
  writer.SetAutoFlush(true);
  writer.WriteLine("x");
  EXPECT_FALSE(fs::exists(target));
  writer.Close();
  EXPECT_EQ(ReadBytes(target), "x\r\n");
}

// A writer abandoned by an exception leaves the target as it was and no temporary file.
TEST_F(LineWriterTest, DestroyedWithoutCloseLeavesTargetUntouched) {
  const std::string target = WriteFile("out.csv", "old content\n");
  const std::string missing = PathOf("never.csv");
  try {
    TLineWriter writer(target, false, ".tmp");
    TLineWriter other(missing, true, ".tmp");
    writer.SetAutoFlush(true);
    writer.WriteLine("partial");
    other.WriteLine("partial");
    EXPECT_TRUE(fs::exists(target + ".tmp"));
    throw std::runtime_error("conversion failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(ReadBytes(target), "old content\n");
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(std::distance(fs::directory_iterator(FDir), fs::directory_iterator()), 1);
}

// A rename that fails is reported, and keeps failing; the temporary file goes and the
// target stays.
TEST_F(LineWriterTest, FailedRenameThrowsAndRemovesTemporaryFile) {
  const std::string target = PathOf("taken");
  fs::create_directory(target);
  WriteFile("taken/inside", "x");
  TLineWriter writer(target, false, ".tmp");
  writer.WriteLine("line");
  try {
    writer.Close();
    FAIL() << "no error";
  } catch (const EFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to rename \"" + target + ".tmp\" to \"" + target + "\". Is a directory");
  }
  EXPECT_THROW(writer.Close(), EFileError);
  EXPECT_FALSE(fs::exists(target + ".tmp"));
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(ReadBytes(target + "/inside"), "x");
}

TEST_F(LineWriterTest, CreateFailuresNameTheFile) {
  const std::string path = PathOf("no-such-dir/out.txt");
  for (const char* tempExt : {"", ".tmp"}) {
    SCOPED_TRACE(tempExt);
    try {
      TLineWriter writer(path, false, tempExt);
      FAIL() << "no error";
    } catch (const EFileError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + path + tempExt + "\". No such file or directory");
    }
  }
}

// A full device must fail the writing, wherever the failure shows: at Close for buffered
// lines, at once for a line longer than the buffer or with AutoFlush. Never a success.
TEST_F(LineWriterTest, WritingToAFullDeviceThrows) {
  const std::string expected = "Cannot write file \"/dev/full\". No space left on device";
  enum class How { kBuffered, kLongLine, kAutoFlush, kFlush, kDescriptor };
  for (How how : {How::kBuffered, How::kLongLine, How::kAutoFlush, How::kFlush, How::kDescriptor}) {
    SCOPED_TRACE(static_cast<int>(how));
    std::optional<TLineWriter> writer;
    if (how == How::kDescriptor) {
      writer.emplace(::open("/dev/full", O_WRONLY), true, false, "/dev/full");
    } else {
      writer.emplace("/dev/full", false);
    }
    writer->SetAutoFlush(how == How::kAutoFlush);
    try {
      writer->WriteLine(how == How::kLongLine ? std::string(kBuf + 1, 'x') : "short");
      if (how == How::kFlush) writer->Flush();
      writer->Close();
      ADD_FAILURE() << "writing to a full device succeeded";
    } catch (const EFileError& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
    EXPECT_THROW(writer->Close(), EFileError);
  }
}

TEST_F(LineWriterTest, ClosedPipeGivesBrokenPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  TLineWriter writer(fds[1], true, false, "standard output");
  writer.WriteLine("lost");
  try {
    writer.Flush();
    FAIL() << "no error";
  } catch (const EFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot write file \"standard output\". Broken pipe");
  }
  EXPECT_THROW(writer.Close(), EFileError);
}

// A write that failed part way once left the whole buffer to be written again by the next
// Flush or Close, so a retry put a gap-free but duplicated output in place and reported
// success. Every later Flush and Close now fails.
TEST_F(LineWriterTest, FailedWriteIsNotRetriedIntoDuplicateOutput) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  TLineWriter writer(fds[1], true, false, "pipe");
  writer.WriteLine(std::string(200000, 'x'));  // more than the pipe holds
  EXPECT_THROW(writer.Flush(), EFileError);    // part written, then EAGAIN
  const std::string first = Drain(fds[0]);
  EXPECT_GT(first.size(), 0u);
  EXPECT_LT(first.size(), 200002u);
  EXPECT_THROW(writer.Flush(), EFileError);
  EXPECT_THROW(writer.Close(), EFileError);
  EXPECT_EQ(Drain(fds[0]).size(), 0u);
  ::close(fds[0]);
}

// Once the buffer is reserved, writing lines allocates nothing, flushes included.
TEST_F(LineWriterTest, NoAllocationPerLineOnceWarmedUp) {
  TLineWriter writer(PathOf("many.txt"), false);
  writer.SetWriteBOM(true);
  const std::string lines[] = {"short", std::string(300, 'm'), "caf\xC3\xA9", std::string(5000, 'l')};
  writer.WriteLine("warm");
  const long before = test::AllocationCount();
  for (int i = 0; i < 20000; ++i) writer.WriteLine(lines[i % 4]);
  const long after = test::AllocationCount();
  writer.Close();
  EXPECT_EQ(after - before, 0);
  EXPECT_GT(fs::file_size(PathOf("many.txt")), 20 * kBuf);
}

}  // namespace
}  // namespace dunmarrow
