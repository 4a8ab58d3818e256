// Sources recognised by their first bytes: compressed (gzip, zstd, xz, bzip2) and UTF-16/32
// with a byte-order mark read as the UTF-8 lines they hold, from a file or from a pipe;
// cut-off and corrupt archives reported through Finish(); stops that end the decoder.
#include "textio/SourceDecoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/Compressed.h"
#include "support/FailingSource.h"

namespace dunmarrow {
namespace {

using Lines = std::vector<std::string>;
const std::string R = "\xEF\xBF\xBD";  // U+FFFD
const std::string kText = "{\"a\":1,\"b\":\"x\"}\n{\"a\":2,\"c\":{\"d\":\"\xC3\xA9\xF0\x9F\x98\x80\"}}\r\n\n{\"a\":3}";
const Lines kLines = {"{\"a\":1,\"b\":\"x\"}", "{\"a\":2,\"c\":{\"d\":\"\xC3\xA9\xF0\x9F\x98\x80\"}}", "", "{\"a\":3}"};

Lines ReadAll(TLineReader& reader) {
  Lines lines;
  std::string_view line;
  while (reader.ReadLine(line)) lines.emplace_back(line);
  return lines;
}

// What Finish throws, or "" when it does not.
std::string FinishError(TSourceReader& source) {
  try {
    source.Finish();
  } catch (const EFileError& e) {
    return e.what();
  }
  return "";
}

// A large source: many lines, so the decoder is still at work when the reader stops.
std::string ManyLines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "{\"n\":" + std::to_string(i) + ",\"pad\":\"abcdefghijklmnopqrstuvwxyz\"}\n";
  return text;
}

class SourceDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "dunmarrow-decoder-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    FDir = templ;
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }

  std::string WriteFile(const std::string& bytes, const std::string& name = "source") {
    const std::string path = (FDir / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::filesystem::path FDir;
};

struct TFormatCase {
  const char* name;
  std::function<std::string(std::string_view)> encode;
  TSourceFormat format;
};

const TFormatCase kFormats[] = {
    {"gzip", [](std::string_view t) { return GzipBytes(t); }, TSourceFormat::sfGzip},
    {"zstd", ZstdBytes, TSourceFormat::sfZstd},
    {"xz", XzBytes, TSourceFormat::sfXz},
    {"bzip2", Bzip2Bytes, TSourceFormat::sfBzip2},
    {"utf16le", [](std::string_view t) { return Utf16Bytes(t, false); }, TSourceFormat::sfUtf16LE},
    {"utf16be", [](std::string_view t) { return Utf16Bytes(t, true); }, TSourceFormat::sfUtf16BE},
    {"utf32le", [](std::string_view t) { return Utf32Bytes(t, false); }, TSourceFormat::sfUtf32LE},
    {"utf32be", [](std::string_view t) { return Utf32Bytes(t, true); }, TSourceFormat::sfUtf32BE},
};

TEST(SourceFormatTest, RecognisedByTheFirstBytes) {
  const struct {
    std::string head;
    TSourceFormat format;
  } cases[] = {
      {"{\"a\":1}", TSourceFormat::sfPlain},
      {"\xEF\xBB\xBF{", TSourceFormat::sfPlain},  // the UTF-8 mark: the reader's own business
      {"", TSourceFormat::sfPlain},
      {std::string("\x1F\x8B\x08\x00", 4), TSourceFormat::sfGzip},
      {std::string("\x1F\x8B", 2), TSourceFormat::sfPlain},  // too short to be sure
      {std::string("\x28\xB5\x2F\xFD\x24", 5), TSourceFormat::sfZstd},
      {std::string("\xFD"
                   "7zXZ\0\0",
                   7),
       TSourceFormat::sfXz},
      {std::string("BZh91AY&SY"), TSourceFormat::sfBzip2},
      {std::string("BZh9\x17\x72\x45\x38\x50\x90", 10), TSourceFormat::sfBzip2},
      {"BZh9 is text", TSourceFormat::sfPlain},
      {std::string("\xFF\xFE{\0", 4), TSourceFormat::sfUtf16LE},
      {std::string("\xFE\xFF\0{", 4), TSourceFormat::sfUtf16BE},
      {std::string("\xFF\xFE\0\0{\0\0\0", 8), TSourceFormat::sfUtf32LE},
      {std::string("\0\0\xFE\xFF\0\0\0{", 8), TSourceFormat::sfUtf32BE},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectSourceFormat(c.head), c.format) << SourceFormatName(c.format);
  EXPECT_TRUE(CouldStartEncodedSource(std::string("\x1F", 1)));
  EXPECT_TRUE(CouldStartEncodedSource("BZh9"));
  EXPECT_TRUE(CouldStartEncodedSource(std::string("\0\0", 2)));
  EXPECT_FALSE(CouldStartEncodedSource("{"));
  EXPECT_FALSE(CouldStartEncodedSource("BZh9 "));
}

// A whole source within a compression signature is that format cut off, unless it may be
// text: printable ASCII alone, but for bzip2's whole "BZh" and what may follow it.
TEST(SourceFormatTest, CutArchiveOnlyWhereItCannotBeText) {
  const struct {
    std::string source;
    TSourceFormat format;
  } cases[] = {
      {"\x1F", TSourceFormat::sfGzip},
      {"\x1F\x8B", TSourceFormat::sfGzip},
      {"\x28\xB5", TSourceFormat::sfZstd},
      {"\x28\xB5\x2F", TSourceFormat::sfZstd},
      {"\xFD", TSourceFormat::sfXz},
      {"\xFD\x37zX", TSourceFormat::sfXz},
      {"\xFD\x37zXZ", TSourceFormat::sfXz},
      {"BZh", TSourceFormat::sfBzip2},
      {"BZh9", TSourceFormat::sfBzip2},
      {"BZh91AY&S", TSourceFormat::sfBzip2},
      {"BZh9\x17\x72", TSourceFormat::sfBzip2},
      {"", TSourceFormat::sfPlain},
      {"(", TSourceFormat::sfPlain},
      {"B", TSourceFormat::sfPlain},
      {"BZ", TSourceFormat::sfPlain},
      {"BZh0", TSourceFormat::sfPlain},
      {"BZh9 ", TSourceFormat::sfPlain},
      {"{", TSourceFormat::sfPlain},
      {"\x1F{", TSourceFormat::sfPlain},
      {"\xFF", TSourceFormat::sfPlain},                          // a byte-order mark is no compression
      {std::string("\x1F\x8B\x08", 3), TSourceFormat::sfPlain},  // complete: DetectSourceFormat's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(SourceFormatName(CutArchiveFormat(c.source)), SourceFormatName(c.format));
  }
}

TEST_F(SourceDecoderTest, EveryFormatReadsAsItsUtf8Lines) {
  for (const TFormatCase& c : kFormats) {
    SCOPED_TRACE(c.name);
    const std::string bytes = c.encode(kText);
    const std::string path = WriteFile(bytes, c.name);
    std::unique_ptr<TSourceReader> source = TSourceReader::Open(path);
    EXPECT_EQ(source->Format(), c.format);
    EXPECT_EQ(ReadAll(source->Reader()), kLines);
    EXPECT_NO_THROW(source->Finish());
    // The progress counts the source's own bytes, all of them at the end.
    EXPECT_EQ(source->Size(), static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(source->Position(), source->Size());
  }
}

// A source given as a byte source is told by its first bytes like a file: read whole it
// gives its lines; failing in the middle, the decoder ends the lines and Finish throws the
// source's error, which names it and the cause; failing within the first bytes, opening
// throws it.
TEST_F(SourceDecoderTest, ByteSourceThatFailsMidFileFailsTheFinish) {
  const std::string text = ManyLines(5000);
  const std::string kError = "Cannot read file \"the source\". Input/output error";
  const TFormatCase plain{"plain", [](std::string_view t) { return std::string(t); }, TSourceFormat::sfPlain};
  std::vector<TFormatCase> formats(std::begin(kFormats), std::end(kFormats));
  formats.push_back(plain);
  for (const TFormatCase& c : formats) {
    SCOPED_TRACE(c.name);
    const std::string bytes = c.encode(text);
    std::unique_ptr<TSourceReader> whole =
        TSourceReader::Open(std::make_unique<test::TMemorySource>(bytes), "the source");
    EXPECT_EQ(whole->Format(), c.format);
    std::string read;
    for (std::string_view line; whole->Reader().ReadLine(line);) (read += line) += '\n';
    EXPECT_EQ(read, text);
    EXPECT_EQ(FinishError(*whole), "");

    std::unique_ptr<TSourceReader> source =
        TSourceReader::Open(test::FailingAfter(bytes, bytes.size() / 2, "the source"), "the source");
    EXPECT_EQ(source->Format(), c.format);
    std::string error;
    Lines lines;
    try {
      lines = ReadAll(source->Reader());
      source->Finish();
    } catch (const EFileError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, kError);
    EXPECT_LT(lines.size(), 5000u);

    try {
      TSourceReader::Open(test::FailingAfter(bytes, 3, "the source"), "the source");
      ADD_FAILURE() << "no error";
    } catch (const EFileError& e) {
      EXPECT_EQ(std::string(e.what()), kError);
    }
  }
}

TEST_F(SourceDecoderTest, PlainSourceIsReadDirectly) {
  std::unique_ptr<TSourceReader> source = TSourceReader::Open(WriteFile("\xEF\xBB\xBF" + kText));
  EXPECT_EQ(source->Format(), TSourceFormat::sfPlain);
  EXPECT_EQ(ReadAll(source->Reader()), kLines);
  EXPECT_EQ(source->Position(), source->Size());
  EXPECT_THROW(TSourceReader::Open((FDir / "missing").string()), EFileError);
}

TEST_F(SourceDecoderTest, ConcatenatedMembersAndFramesAreOneSource) {
  const std::string first = "{\"a\":1}\n{\"a\":2}\n", second = "{\"b\":3}\n";
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"gzip", GzipBytes(first) + GzipBytes(second)},
      {"zstd", ZstdBytes(first) + ZstdBytes(second)},
      {"xz", XzBytes(first) + XzBytes(second)},
      {"bzip2", Bzip2Bytes(first) + Bzip2Bytes(second)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TSourceReader> source = TSourceReader::Open(WriteFile(c.bytes, c.name));
    EXPECT_EQ(ReadAll(source->Reader()), (Lines{"{\"a\":1}", "{\"a\":2}", "{\"b\":3}"}));
    EXPECT_NO_THROW(source->Finish());
  }
}

TEST_F(SourceDecoderTest, CutOffArchiveFailsNamingTheSourceAndTheCause) {
  const std::string text = ManyLines(2000);
  for (const TFormatCase& c : kFormats) {
    if (c.format >= TSourceFormat::sfUtf16LE) continue;
    SCOPED_TRACE(c.name);
    const std::string bytes = c.encode(text);
    const std::string path = WriteFile(bytes.substr(0, bytes.size() / 2), c.name);
    std::unique_ptr<TSourceReader> source = TSourceReader::Open(path);
    const Lines lines = ReadAll(source->Reader());
    EXPECT_LT(lines.size(), 2000u);
    try {
      source->Finish();
      ADD_FAILURE() << "a cut-off archive was taken for complete";
    } catch (const EFileError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("Unexpected end of compressed data"), std::string::npos) << e.what();
    }
  }
}

TEST_F(SourceDecoderTest, CorruptArchiveFails) {
  const std::string text = ManyLines(200);
  for (const TFormatCase& c : kFormats) {
    if (c.format >= TSourceFormat::sfUtf16LE) continue;
    SCOPED_TRACE(c.name);
    std::string bytes = c.encode(text);
    for (std::size_t i = bytes.size() / 3; i < bytes.size() / 3 + 16; ++i) bytes[i] = static_cast<char>(~bytes[i]);
    std::unique_ptr<TSourceReader> source = TSourceReader::Open(WriteFile(bytes, c.name));
    ReadAll(source->Reader());
    // The cause in words, not a library's error number.
    const std::string message = FinishError(*source);
    EXPECT_NE(message.find("The compressed data is corrupt (" + std::string(c.name) + ": "), std::string::npos)
        << message;
    EXPECT_FALSE(std::regex_search(message, std::regex("error -?[0-9]"))) << message;
  }
  // Bytes after the end of a gzip member that are not another member.
  std::unique_ptr<TSourceReader> source = TSourceReader::Open(WriteFile(GzipBytes(text) + "trailing text\n"));
  ReadAll(source->Reader());
  EXPECT_THROW(source->Finish(), EFileError);
}

// What follows the end of a compressed stream: another stream of the format (xz: after
// NUL bytes in groups of four) is read on; anything else is data after the end, and the
// first bytes of another stream at the end of the source are a cut-off stream.
TEST_F(SourceDecoderTest, WhatFollowsTheEndOfAStream) {
  const std::string first = "{\"a\":1}\n", second = "{\"b\":2}\n";
  const Lines one = {"{\"a\":1}"}, both = {"{\"a\":1}", "{\"b\":2}"};
  for (const TFormatCase& f : kFormats) {
    if (f.format >= TSourceFormat::sfUtf16LE) continue;
    const bool xz = f.format == TSourceFormat::sfXz;
    const std::string next = f.encode(second);
    const std::string after =
        "The compressed data is corrupt (" + std::string(f.name) + ": data after the end of the stream)";
    const std::string cut = "Unexpected end of compressed data (" + std::string(f.name) + ")";
    const struct {
      const char* name;
      std::string follows;
      std::string error;
      Lines lines;
    } cases[] = {
        {"another stream", next, "", both},
        {"text", "trailing text\n", after, one},
        {"a line break", "\n", after, one},
        {"four NUL bytes", std::string(4, '\0'), xz ? "" : after, one},
        {"three NUL bytes", std::string(3, '\0'), after, one},
        {"NUL bytes, then another stream", std::string(8, '\0') + next, xz ? "" : after, xz ? both : one},
        {"the start of another stream", next.substr(0, 3), cut, one},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(f.name) + ": " + c.name);
      const std::string path = WriteFile(f.encode(first) + c.follows, f.name);
      std::unique_ptr<TSourceReader> source = TSourceReader::Open(path);
      EXPECT_EQ(ReadAll(source->Reader()), c.lines);
      EXPECT_EQ(FinishError(*source), c.error.empty() ? "" : "Cannot read file \"" + path + "\". " + c.error);
    }

    // From a pipe, with the next stream's start and the rest coming apart.
    SCOPED_TRACE(std::string(f.name) + ": a pipe");
    const std::string bytes = f.encode(first) + next;
    const std::size_t split[] = {bytes.size() - next.size(), bytes.size() - next.size() + 1, bytes.size()};
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
      std::size_t done = 0;
      for (const std::size_t end : split) {
        if (::write(fds[1], bytes.data() + done, end - done) != static_cast<ssize_t>(end - done)) ADD_FAILURE();
        done = end;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::close(fds[1]);
    });
    {
      std::unique_ptr<TSourceReader> source = TSourceReader::Open(fds[0], "standard input");
      EXPECT_EQ(ReadAll(source->Reader()), both);
      EXPECT_NO_THROW(source->Finish());
    }
    writer.join();
    ::close(fds[0]);
  }
}

// A source cut off within its compression signature (its first bytes, all there is) fails
// as a cut-off archive, from a file or from a pipe; a source as short that may be text
// is read as text.
TEST_F(SourceDecoderTest, SourceCutWithinTheSignatureFails) {
  const struct {
    std::string bytes;
    TSourceFormat format;
  } cases[] = {
      {"\x1F", TSourceFormat::sfGzip},     {"\x1F\x8B", TSourceFormat::sfGzip}, {"\x28\xB5\x2F", TSourceFormat::sfZstd},
      {"\xFD\x37zX", TSourceFormat::sfXz}, {"BZh", TSourceFormat::sfBzip2},     {"BZh91AY", TSourceFormat::sfBzip2},
      {"(", TSourceFormat::sfPlain},       {"BZ", TSourceFormat::sfPlain},
  };
  for (const auto& c : cases) {
    for (const bool pipe : {false, true}) {
      SCOPED_TRACE(c.bytes + (pipe ? " from a pipe" : " from a file"));
      std::string name = WriteFile(c.bytes);
      std::unique_ptr<TSourceReader> source;
      int fds[2] = {-1, -1};
      if (pipe) {
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        ::close(fds[1]);
        name = "standard input";
        source = TSourceReader::Open(fds[0], name);
      } else {
        source = TSourceReader::Open(name);
      }
      EXPECT_EQ(SourceFormatName(source->Format()), SourceFormatName(c.format));
      const Lines lines = ReadAll(source->Reader());
      const std::string error = FinishError(*source);
      if (c.format == TSourceFormat::sfPlain) {
        EXPECT_EQ(lines, Lines{c.bytes});
        EXPECT_EQ(error, "");
      } else {
        EXPECT_EQ(lines, Lines{});
        EXPECT_EQ(error, "Cannot read file \"" + name + "\". Unexpected end of compressed data (" +
                             std::string(SourceFormatName(c.format)) + ")");
      }
      source.reset();
      if (pipe) ::close(fds[0]);
    }
  }
}

TEST_F(SourceDecoderTest, MalformedUtf16And32BecomeReplacementCharacters) {
  const struct {
    const char* name;
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"lone high surrogate",
       std::string("\xFF\xFE"
                   "a\0\x3D\xD8"
                   "b\0",
                   8),
       {"a" + R + "b"}},
      {"lone low surrogate",
       std::string("\xFF\xFE"
                   "a\0\x00\xDC",
                   6),
       {"a" + R}},
      {"high surrogate at the end", std::string("\xFE\xFF\0a\xD8\x3D", 6), {"a" + R}},
      {"odd byte at the end",
       std::string("\xFF\xFE"
                   "a\0b",
                   5),
       {"a" + R}},
      {"beyond U+10FFFF",
       std::string("\xFF\xFE\0\0"
                   "a\0\0\0\0\0\x11\0",
                   12),
       {"a" + R}},
      {"surrogate in UTF-32", std::string("\0\0\xFE\xFF\0\0\xD8\0", 8), {R}},
      {"cut-off UTF-32 unit",
       std::string("\xFF\xFE\0\0"
                   "a\0\0\0b\0",
                   10),
       {"a" + R}},
      {"mark alone", std::string("\xFE\xFF", 2), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TSourceReader> source = TSourceReader::Open(WriteFile(c.bytes));
    EXPECT_EQ(ReadAll(source->Reader()), c.lines);
    EXPECT_NO_THROW(source->Finish());
  }
}

// Standard input: the first bytes are looked at without being taken, even when they come
// one at a time, and a plain pipe is read as before.
TEST_F(SourceDecoderTest, PipeIsRecognisedWithoutLosingItsFirstBytes) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"gzip", GzipBytes(kText)},
               {"utf16", Utf16Bytes(kText, false)},
               {"plain", kText},
               {"plain like a mark", "\x1F" + kText}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
      // One byte, a pause, then the rest: the peek must wait for enough to decide.
      if (::write(fds[1], c.bytes.data(), 1) != 1) ADD_FAILURE() << "write";
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      std::size_t done = 1;
      while (done < c.bytes.size()) {
        const ssize_t n = ::write(fds[1], c.bytes.data() + done, c.bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fds[1]);
    });
    {
      std::unique_ptr<TSourceReader> source = TSourceReader::Open(fds[0], "standard input");
      Lines expected = kLines;
      if (std::string_view(c.name) == "plain like a mark") expected[0] = "\x1F" + expected[0];
      EXPECT_EQ(ReadAll(source->Reader()), expected);
      EXPECT_NO_THROW(source->Finish());
    }
    writer.join();
    ::close(fds[0]);
  }
}

TEST_F(SourceDecoderTest, StopEndsTheDecoderPromptly) {
  const std::string path = WriteFile(GzipBytes(ManyLines(200000), 1), "big.gz");
  // Closing after a few lines: the decoder waits on a full pipe and must still end.
  {
    std::unique_ptr<TSourceReader> source = TSourceReader::Open(path);
    std::string line;
    ASSERT_TRUE(source->Reader().ReadLine(line));
    EXPECT_LT(source->Position(), source->Size());
  }
  // A stop flag set while reading: the reader meets an end, Finish reports no error.
  std::atomic<bool> stop{false};
  std::unique_ptr<TSourceReader> source = TSourceReader::Open(path, &stop);
  std::string_view line;
  int read = 0;
  while (source->Reader().ReadLine(line)) {
    if (++read == 1000) stop.store(true);
  }
  EXPECT_LT(read, 200000);
  EXPECT_NO_THROW(source->Finish());
}

TEST_F(SourceDecoderTest, StopWhileTheSourcePipeIsSilent) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string bytes = GzipBytes(kText);
  ASSERT_EQ(::write(fds[1], bytes.data(), 12), 12);  // a header, then nothing more
  std::atomic<bool> stop{false};
  std::unique_ptr<TSourceReader> source = TSourceReader::Open(fds[0], "standard input", &stop);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.store(true);
  });
  // Whatever the header's bytes decode to, the reading ends with the stop.
  EXPECT_LE(ReadAll(source->Reader()).size(), 1u);
  EXPECT_TRUE(stop.load());
  EXPECT_NO_THROW(source->Finish());
  stopper.join();
  source.reset();
  ::close(fds[1]);
  ::close(fds[0]);
}

}  // namespace
}  // namespace dunmarrow
