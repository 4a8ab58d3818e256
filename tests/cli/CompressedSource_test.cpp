// `dunmarrow convert` and `columns` on compressed (gzip, zstd, xz, bzip2) and UTF-16/32
// sources, run as a user would: the CSV is the one the plain source gives, byte for byte;
// a cut-off archive fails and keeps the old output; a stop during a compressed source is
// the usual stop.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cli/ProgramRun.h"
#include "support/Compressed.h"
#include "support/Records.h"

namespace dunmarrow {
namespace {

namespace fs = std::filesystem;

// Nested names, a non-ASCII value, a supplementary character, a line that is no object
// and every kind of line break.
const std::string kSource =
    "{\"id\":1,\"user\":{\"name\":\"Ann\",\"city\":\"K\xC3\xB6ln\"}}\n"
    "{\"id\":2,\"note\":\"x,y \xF0\x9F\x98\x80\"}\r\n"
    "[1,2]\r"
    "{\"id\":3,\"user\":{\"name\":\"Bo\"}}";

class TCompressedSourceTest : public TProgramTest {
 protected:
  TCompressedSourceTest() : TProgramTest("compressed") {}

  void SetUp() override {
    TProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    FTmp = FDir / "tmp";
    fs::create_directory(FTmp);
    FEnv["TMPDIR"] = FTmp.string();
  }

  fs::path Path(const std::string& name) const { return FDir / name; }

  fs::path FTmp;
};

struct TEncoding {
  const char* name;
  std::function<std::string(std::string_view)> encode;
};

const TEncoding kEncodings[] = {
    {"gzip", [](std::string_view t) { return GzipBytes(t); }},
    {"zstd", ZstdBytes},
    {"xz", XzBytes},
    {"bzip2", Bzip2Bytes},
    {"utf16le", [](std::string_view t) { return Utf16Bytes(t, false); }},
    {"utf16be", [](std::string_view t) { return Utf16Bytes(t, true); }},
    {"utf32le", [](std::string_view t) { return Utf32Bytes(t, false); }},
    {"utf32be", [](std::string_view t) { return Utf32Bytes(t, true); }},
};

TEST_F(TCompressedSourceTest, ConvertsLikeThePlainSource) {
  WriteFile(Path("plain.ndjson"), kSource);
  const std::vector<std::string> options = {"--header", "--quote", "--quiet"};
  std::vector<std::string> args = {"convert", "plain.ndjson", "plain.csv"};
  args.insert(args.end(), options.begin(), options.end());
  ASSERT_EQ(Run(args).exitCode, 0);
  const std::string expected = ReadFile(Path("plain.csv"));
  ASSERT_NE(expected.find("K\xC3\xB6ln"), std::string::npos) << expected;
  const std::string expectedColumns = Run({"columns", "plain.ndjson"}).out;
  ASSERT_EQ(expectedColumns, "id\nuser_name\nuser_city\nnote\nColumn 1\n");

  for (const TEncoding& e : kEncodings) {
    SCOPED_TRACE(e.name);
    // Recognised by its bytes, whatever its name.
    const std::string name = std::string("source-") + e.name + ".txt";
    WriteFile(Path(name), e.encode(kSource));
    args = {"convert", name, "out.csv"};
    args.insert(args.end(), options.begin(), options.end());
    TRunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(Path("out.csv")), expected);
    r = Run({"columns", name});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, expectedColumns);
    // The same from standard input.
    r = RunWithInput({"convert", "-", "-", "--header", "--quote", "--quiet"}, e.encode(kSource));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, expected);
  }
}

TEST_F(TCompressedSourceTest, ConcatenatedGzipMembers) {
  WriteFile(Path("multi.gz"), GzipBytes("{\"a\":1}\n") + GzipBytes("{\"a\":2,\"b\":3}\n"));
  const TRunResult r = Run({"convert", "multi.gz", "out.csv", "--header", "--quiet"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(Path("out.csv")), "a,b\r\n1,\r\n2,3\r\n");
}

// A cut-off or corrupt archive is a failure naming the file and the cause; the old output
// stays as it was and no temporary file is left.
TEST_F(TCompressedSourceTest, CutOffOrCorruptArchiveFailsAndKeepsTheOldOutput) {
  const std::string records = test::GenerateRecords(5000);
  std::string corrupt = GzipBytes(records);
  for (std::size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 8; ++i) corrupt[i] = static_cast<char>(~corrupt[i]);
  const std::string gz = GzipBytes(records), zst = ZstdBytes(records);
  const struct {
    const char* name;
    std::string bytes;
    const char* cause;
  } cases[] = {
      {"cut.gz", gz.substr(0, gz.size() - 20), "Unexpected end of compressed data"},
      {"cut.zst", zst.substr(0, zst.size() / 2), "Unexpected end of compressed data"},
      {"bad.gz", corrupt, "The compressed data is corrupt"},
      // Cut within the first bytes, the signature.
      {"one.gz", "\x1F", "Unexpected end of compressed data (gzip)"},
      {"two.gz", "\x1F\x8B", "Unexpected end of compressed data (gzip)"},
      {"three.zst", "\x28\xB5\x2F", "Unexpected end of compressed data (zstd)"},
      {"four.xz", "\xFD\x37zX", "Unexpected end of compressed data (xz)"},
      {"three.bz2", "BZh", "Unexpected end of compressed data (bzip2)"},
      // Something other than another stream after the end.
      {"line.xz", XzBytes(records) + "\n", "The compressed data is corrupt (xz: data after the end of the stream)"},
      {"text.bz2", Bzip2Bytes(records) + "text\n",
       "The compressed data is corrupt (bzip2: data after the end of the stream)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path(c.name), c.bytes);
    const std::string old = "old,content\r\n";
    WriteFile(Path("out.csv"), old);
    const TRunResult r = Run({"convert", c.name, "out.csv", "--quiet"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(std::string("\"") + c.name + "\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(Path("out.csv")), old);
    EXPECT_EQ(FilesIn(FTmp / "Brackwater"), std::vector<std::string>{});
  }
  // columns meets the end within its lines: the same failure.
  WriteFile(Path("short.gz"), gz.substr(0, 200));
  TRunResult r = Run({"columns", "short.gz"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Unexpected end of compressed data"), std::string::npos) << r.err;

  // Standard input cut within the signature.
  const std::string old = "old,content\r\n";
  WriteFile(Path("out.csv"), old);
  r = RunWithInput({"convert", "-", "out.csv", "--quiet"}, "\x1F\x8B");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "dunmarrow convert: Cannot read file \"standard input\". Unexpected end of compressed "
            "data (gzip)\n");
  EXPECT_EQ(ReadFile(Path("out.csv")), old);
}

// JSON cut off by the end of a broken archive fails for that cause, not for the JSON
// structure the cut leaves open.
TEST_F(TCompressedSourceTest, CutOffArchiveOfJsonFailsForTheArchive) {
  std::string json = "[\n";
  for (int i = 0; i < 3000; ++i) json += "  {\"id\": " + std::to_string(i) + ", \"name\": \"user\"},\n";
  json += "  {\"id\": -1}\n]\n";
  const std::string gz = GzipBytes(json), zst = ZstdBytes(json);
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> options;
  } cases[] = {
      {"cut.json.gz", gz.substr(0, gz.size() - 20), {}},
      {"cut.json.zst", zst.substr(0, zst.size() / 2), {}},
      {"cut-records.json.gz", GzipBytes("{\"data\": " + json + "}").substr(0, gz.size() / 2), {"--records=data"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path(c.name), c.bytes);
    const std::string old = "old,content\r\n";
    WriteFile(Path("out.csv"), old);
    std::vector<std::string> args = {"convert", c.name, "out.csv", "--quiet"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    TRunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(std::string("Cannot read file \"") + c.name + "\". Unexpected end of compressed data"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("the data ends"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(Path("out.csv")), old);
    args = {"columns", c.name, "--discover-lines=all"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    r = Run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Unexpected end of compressed data"), std::string::npos) << r.err;
  }
}

// A source as short as a signature that may be text is converted as text.
TEST_F(TCompressedSourceTest, ShortTextLikeTheStartOfASignatureIsText) {
  for (const std::string text : {"(", "BZ"}) {
    SCOPED_TRACE(text);
    WriteFile(Path("short.txt"), text);
    const TRunResult r = Run({"convert", "short.txt", "out.csv", "--quiet"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(Path("out.csv")), text + "\r\n");
  }
}

// SIGINT while the decoder waits for more of a compressed standard input: the usual stop.
TEST_F(TCompressedSourceTest, StopDuringACompressedSource) {
  const std::string old = "old,content\r\n";
  WriteFile(Path("out.csv"), old);
  TChild child = Start({"convert", "-", "out.csv", "--progress"}, TStartOptions::PipedInput());
  const std::string bytes = GzipBytes(test::GenerateRecords(2000));
  ASSERT_EQ(::write(child.in, bytes.data(), 64), 64);
  std::string progress;
  char buf[256];
  while (progress.find('%') == std::string::npos) {
    const ssize_t n = ::read(child.err, buf, sizeof buf);
    if (n <= 0) break;
    progress.append(buf, static_cast<std::size_t>(n));
  }
  ASSERT_NE(progress.find('%'), std::string::npos) << progress;
  ::kill(child.pid, SIGINT);
  const TRunResult r = Finish(child);
  EXPECT_EQ(r.exitCode, 130) << r.err;
  EXPECT_NE(r.err.find("Terminated."), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(Path("out.csv")), old);
}

}  // namespace
}  // namespace dunmarrow
