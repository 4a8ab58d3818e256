// Several sources converted as one output: the CSV of records spread over sources of
// every shape and compression is the CSV of the same records in one source, on one
// thread and on two, held in memory or read again; findings name the source and the line
// in it; a source that cannot be opened, that changes or that is the output fails the run
// and keeps the old output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/NDJSONUtils.h"
#include "support/Compressed.h"
#include "support/Files.h"
#include "support/JobFixture.h"
#include "support/Records.h"

namespace dunmarrow {
namespace {

namespace fs = std::filesystem;

using test::ReadFile;
using test::WriteFile;

// Records whose names are all in the first one, so that its columns are those of any
// part that starts with it: values with delimiters, quotes, line breaks,
// escapes, multi-byte text, nested objects and arrays.
std::vector<std::string> SameNameRecords(std::uint32_t start, int count) {
  std::mt19937 random(start);
  static const char* const values[] = {"1",
                                       "-2.5e3",
                                       "true",
                                       "null",
                                       "\"x,y\"",
                                       "\"q\\\"\"",
                                       "\"a\\nb\"",
                                       "\"\\u00e9\\ud83d\\ude00\"",
                                       "\"\"",
                                       "[1,{\"k\":2}]",
                                       "\"caf\xc3\xa9\"",
                                       "\"=cmd\"",
                                       "[\"s p\",[3,4]]"};
  static const char* const names[] = {"id", "Name", "city", "tags", "note"};
  std::vector<std::string> records;
  for (int i = 0; i < count; ++i) {
    std::string r = "{";
    for (std::size_t n = 0; n < std::size(names); ++n) {
      // Some names left out, but by the first record, and never all: "{}" would be written
      // whole as "Column 1".
      if (i > 0 && random() % 3 == 0 && (r.size() > 1 || n + 1 < std::size(names))) continue;
      if (r.size() > 1) r += ",";
      r += "\"" + std::string(names[n]) + "\":" + values[random() % std::size(values)];
    }
    records.push_back(r + "}");
  }
  return records;
}

class TSourcesTest : public test::TJobTest {
 protected:
  TSourcesTest() : TJobTest("dunmarrow_sources") {}
  void SetUp() override {
    TJobTest::SetUp();
    FJob.WriteOptions().endings = TOutFileEndings::ofeUnix;
  }

  std::string Path(const std::string& name) const { return (FDir / name).string(); }
  bool Run(std::string& text) {
    FJob.BeginActions();
    const bool ok = FJob.PerformAction(FAction, text);
    FJob.EndActions();
    return ok;
  }
  // Converts `names` (in the folder) and returns the output, failing the test on error.
  std::string Convert(const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(Path(name));
    FJob.SetSourceFileNames(paths);
    std::string text;
    EXPECT_TRUE(Run(text)) << text;
    return ReadFile(Output());
  }
};

// The records of part `part` in `shape`, compressed by `compression`.
std::string Shaped(const std::vector<std::string>& records, const std::string& shape, const std::string& compression) {
  const test::TJsonShapes shapes = test::PrettyShapes(records);
  const std::string text = shape == "ndjson" ? shapes.ndjson : shape == "array" ? shapes.array : shapes.documents;
  if (compression == "gzip") return GzipBytes(text);
  if (compression == "zstd") return ZstdBytes(text);
  return text;
}

TEST_F(TSourcesTest, SeveralSourcesWriteTheBytesOfOneSource) {
  const std::vector<std::string> records = SameNameRecords(42, 300);
  // Parts of 0, 1, 60 and the rest of the records.
  const std::vector<std::size_t> cuts = {0, 0, 1, 61, records.size()};
  const std::vector<std::string> shapes = {"ndjson", "array", "documents"};
  const std::vector<std::string> compressions = {"none", "gzip", "zstd"};
  struct TCase {
    const char* name;
    int discoverLines;
    bool discoverAll;
    std::size_t budget;  // past it, every file is read again
  };
  const TCase cases[] = {
      {"HeldInMemory", 1000, false, TDiscoveryLines::kDefaultBudget},
      {"LongerThanDiscovery", 5, false, TDiscoveryLines::kDefaultBudget},
      {"ReadAgainPastTheBudget", 1000, false, 2000},
      {"EveryRecordFirst", 1, true, TDiscoveryLines::kDefaultBudget},
  };
  WriteFile(FDir / "one.ndjson", test::PrettyShapes(records).ndjson);
  for (const TCase& c : cases) {
    FJob.ReadOptions().discoverLines = c.discoverLines;
    FJob.ReadOptions().discoverAll = c.discoverAll;
    FJob.SetDiscoveryBudget(c.budget);
    for (bool header : {false, true}) {
      FJob.WriteOptions().header = header;
      FJob.WriteOptions().safeFormulas = header;
      FJob.SetThreads(1);
      FJob.SetSourceFileName(Path("one.ndjson"));
      std::string text;
      ASSERT_TRUE(Run(text)) << text;
      const std::string expected = ReadFile(Output());
      for (std::size_t rotate = 0; rotate < shapes.size(); ++rotate) {
        std::vector<std::string> names;
        for (std::size_t part = 0; part + 1 < cuts.size(); ++part) {
          const std::string& shape = shapes[(part + rotate) % shapes.size()];
          const std::string& compression = compressions[(part + rotate) % compressions.size()];
          const std::vector<std::string> slice(records.begin() + static_cast<std::ptrdiff_t>(cuts[part]),
                                               records.begin() + static_cast<std::ptrdiff_t>(cuts[part + 1]));
          names.push_back("part" + std::to_string(part) + "." + shape + "." + compression);
          WriteFile(FDir / names.back(), slice.empty() && shape != "ndjson" ? "" : Shaped(slice, shape, compression));
        }
        for (int threads : {1, 2}) {
          SCOPED_TRACE(std::string(c.name) + (header ? " with header" : "") + ", shapes from " + shapes[rotate] + ", " +
                       std::to_string(threads) + " threads");
          FJob.SetThreads(threads);
          // Two threads with small blocks: sources share blocks and are cut over several.
          FJob.SetBlockBytes(threads == 2 ? 512 : TNDJUtils::kDefaultBlockBytes);
          const std::string output = Convert(names);
          EXPECT_EQ(output.size(), expected.size());
          const auto differ = std::mismatch(output.begin(), output.end(), expected.begin(), expected.end());
          EXPECT_TRUE(output == expected) << "first difference at byte " << (differ.first - output.begin()) << ": "
                                          << output.substr(static_cast<std::size_t>(differ.first - output.begin()), 80);
          EXPECT_EQ(FJob.Report().Warnings(), std::vector<std::string>{});
        }
      }
    }
  }
}

// The names of every source, united in order of first appearance as one reading of the
// sources one after another would (names that differ only in letter case are one column,
// spelled as first met), whichever thread discovers which source.
TEST_F(TSourcesTest, ColumnsAreUnitedInSourceOrder) {
  const std::vector<std::pair<std::string, std::string>> sources = {
      {"a.ndjson", "{\"ID\":1,\"b\":2}\n"},
      {"b.json", "[{\"id\":3,\"X\":4},{\"c\":5,\"B\":6}]"},
      {"c.ndjson", "{\"x\":7,\"d\":8,\"C\":9}\n{\"e\":0}\n"},
      {"d.ndjson", ""},
      {"e.ndjson", "{\"f\":1,\"E\":2,\"ID\":3}\n"},
  };
  std::vector<std::string> names;
  for (const auto& [name, text] : sources) {
    WriteFile(FDir / name, text);
    names.push_back(name);
  }
  FJob.WriteOptions().header = true;
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    FJob.SetThreads(threads);
    const std::string output = Convert(names);
    EXPECT_EQ(output.substr(0, output.find('\n')), "ID,b,X,c,d,e,f");
  }
}

TEST_F(TSourcesTest, StandardInputIsOneOfTheSources) {
  const std::vector<std::string> records = SameNameRecords(7, 40);
  const std::vector<std::string> first(records.begin(), records.begin() + 25),
      second(records.begin() + 25, records.end());
  WriteFile(FDir / "one.ndjson", test::PrettyShapes(records).ndjson);
  WriteFile(FDir / "first.json", test::PrettyShapes(first).array);
  WriteFile(FDir / "second.ndjson", test::PrettyShapes(second).ndjson);
  FJob.SetSourceFileName(Path("one.ndjson"));
  std::string text;
  ASSERT_TRUE(Run(text)) << text;
  const std::string expected = ReadFile(Output());
  // Standard input goes on past its discovery records where discovery left it.
  for (int discoverLines : {1000, 3}) {
    SCOPED_TRACE(discoverLines);
    FJob.ReadOptions().discoverLines = discoverLines;
    const int fd = ::open(Path("second.ndjson").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const std::string bytes = ReadFile(FDir / "second.ndjson");
    ASSERT_EQ(::write(pipeFds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(pipeFds[1]);
    ::close(fd);
    FJob.SetSourceDescriptor(pipeFds[0]);
    FJob.SetSourceFileNames({Path("first.json"), "-"});
    EXPECT_TRUE(Run(text)) << text;
    ::close(pipeFds[0]);
    const std::string output = ReadFile(Output());
    EXPECT_TRUE(output == expected) << output.size() << " bytes, not " << expected.size();
  }
}

// `text` with ASCII letters in upper case, as --upper writes the whole output.
std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

TEST_F(TSourcesTest, SourceColumnHoldsEachRowsSourceAsGiven) {
  WriteFile(FDir / "a.ndjson", "{\"id\":1}\n{\"id\":2}\n");
  WriteFile(FDir / "b, c.json", GzipBytes("[{\"id\":3,\"x\":\"=1\"}]"));
  WriteFile(FDir / "empty.json", "");
  FJob.SetSourceColumn("=src");
  FJob.WriteOptions().header = true;
  FJob.WriteOptions().safeFormulas = true;
  FJob.WriteOptions().upperCase = true;
  const std::string a = Path("a.ndjson"), b = Path("b, c.json");
  EXPECT_EQ(Convert({"a.ndjson", "empty.json", "b, c.json"}),
            "'=SRC,ID,X\n" + Upper(a) + ",1,\n" + Upper(a) + ",2,\n\"" + Upper(b) + "\",3,'=1\n");
  EXPECT_EQ(FJob.Report().GuardedNames(), 1);
  // With one source, and with only the source column chosen.
  FJob.SetSourceFileName(a);
  FJob.SetSourceSelectAllColumns(false);
  FJob.SourceSelectColumns().Clear();
  FJob.WriteOptions().upperCase = false;
  std::string text;
  ASSERT_TRUE(Run(text)) << text;
  EXPECT_EQ(ReadFile(Output()), "'=src\n" + a + "\n" + a + "\n");
}

TEST_F(TSourcesTest, FindingsNameTheSourceAndTheLineInIt) {
  WriteFile(FDir / "a.ndjson", "{\"id\":1}\n{\"id\":2}\n");
  WriteFile(FDir / "b.ndjson", "{\"id\":3}\n{\"id\":4,\"late\":1}\n[5]\n");
  WriteFile(FDir / "c.json", "[\n{\"id\":6},\n\n{\"id\":7,\n \"late\":2}\n]\n");
  FJob.ReadOptions().discoverLines = 1;
  const std::string a = Path("a.ndjson"), b = Path("b.ndjson"), c = Path("c.json");
  // Sources sharing a block, and sources cut over several blocks.
  for (const auto& [threads, blockBytes] : {std::pair{1, TNDJUtils::kDefaultBlockBytes}, std::pair{2, std::size_t{16}},
                                            std::pair{2, TNDJUtils::kDefaultBlockBytes}}) {
    SCOPED_TRACE(std::to_string(threads) + " threads, blocks of " + std::to_string(blockBytes));
    FJob.SetThreads(threads);
    FJob.SetBlockBytes(blockBytes);
    EXPECT_EQ(Convert({"a.ndjson", "b.ndjson", "c.json"}), "1\n2\n3\n4\n\"\"\n6\n7\n");
    EXPECT_EQ(FJob.Report().Warnings(),
              (std::vector<std::string>{
                  "2 values under 1 name first met after the discovery records (record 1 of each source) had no "
                  "column and were not written: late (2 values, first on " +
                      b + " line 2)",
                  "1 record could not be read as a JSON object (not an object, malformed or nested too deeply) and "
                  "was not written, as no output column takes \"Column 1\": " +
                      b + " line 3",
              }));
  }
}

TEST_F(TSourcesTest, JsonFindingsNameTheRecordAndItsLine) {
  WriteFile(FDir / "a.ndjson", "{\"id\":1}\n");
  WriteFile(FDir / "c.json", "[\n{\"id\":6},\n\n{\"id\":7,\n \"k\":[1 2]}\n]\n");
  const std::string c = Path("c.json");
  Convert({"a.ndjson", "c.json"});
  ASSERT_EQ(FJob.Report().Warnings().size(), 1U);
  EXPECT_NE(FJob.Report().Warnings()[0].find(": " + c + " record 2 (line 4) (at k)"), std::string::npos)
      << FJob.Report().Warnings()[0];
}

TEST_F(TSourcesTest, RecordOverTheLimitNamesItsSourceAndLine) {
  WriteFile(FDir / "a.ndjson", "{\"id\":1}\n{\"id\":2}\n");
  WriteFile(FDir / "b.ndjson", "{\"id\":3}\n{\"id\":\"" + std::string(3000, 'x') + "\"}\n");
  WriteFile(Output(), "old\n");
  FJob.ReadOptions().maxLineSize = 1024;
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    FJob.SetThreads(threads);
    FJob.SetSourceFileNames({Path("a.ndjson"), Path("b.ndjson")});
    std::string text;
    try {
      Run(text);
      ADD_FAILURE() << "no error: " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("Line 2 of \"" + Path("b.ndjson") + "\""), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFile(Output()), "old\n");
  }
}

TEST_F(TSourcesTest, SourceThatFailsOrChangesFailsTheRunAndKeepsTheOldOutput) {
  const std::string records = test::GenerateRecords(50);
  struct TCase {
    const char* name;
    std::function<void(const fs::path&)> change;
    bool throws;  // a source that cannot be opened again throws the file error naming it
  };
  const TCase cases[] = {
      {"missing", [](const fs::path& p) { fs::remove(p); }, true},
      {"rewritten in place",
       [](const fs::path& p) {
         const int fd = ::open(p.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, "{\"z\":9}", 7, 0), 7);
         const timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 100, 0}};
         ASSERT_EQ(::futimens(fd, later), 0);
         ::close(fd);
       },
       false},
      {"replaced",
       [&records](const fs::path& p) {
         WriteFile(p.string() + ".new", records);
         fs::rename(p.string() + ".new", p);
       },
       false},
  };
  // Read to their end by discovery, or read again from their start.
  for (int discoverLines : {1000, 10}) {
    for (const TCase& c : cases) {
      for (const char* changed : {"a.ndjson", "b.ndjson"}) {
        SCOPED_TRACE(std::string(c.name) + " " + changed + ", discovery of " + std::to_string(discoverLines));
        WriteFile(FDir / "a.ndjson", records);
        WriteFile(FDir / "b.ndjson", records);
        WriteFile(Output(), "old\n");
        FJob.ReadOptions().discoverLines = discoverLines;
        // Changed once the columns are known: after both were read for them.
        FJob.SetSelectColumnsHook([&](const TColumnDiscovery&, TNDJColumnList& selection, std::string&) {
          selection.AddColumn(0, true);
          c.change(FDir / changed);
          return true;
        });
        FJob.SetSourceFileNames({Path("a.ndjson"), Path("b.ndjson")});
        std::string text;
        if (c.throws && discoverLines == 10) {
          try {
            Run(text);
            ADD_FAILURE() << "no error: " << text;
          } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(Path(changed)), std::string::npos) << e.what();
          }
        } else {
          // Read to its end by discovery: its name must still lead to it as it was read.
          EXPECT_FALSE(Run(text));
          EXPECT_EQ(text, "The source file changed during the conversion: \"" + Path(changed) + "\".");
        }
        EXPECT_EQ(ReadFile(Output()), "old\n");
      }
    }
  }
}

// The progress counts the bytes of every source (twice for one read again); a stop once
// the columns are known ends the run with nothing written, the old output kept.
TEST_F(TSourcesTest, ProgressCountsEverySourceAndAStopKeepsTheOldOutput) {
  const std::string records = test::GenerateRecords(30);
  WriteFile(FDir / "a.ndjson", records);
  WriteFile(FDir / "b.json.gz", GzipBytes(records));
  const std::int64_t bytes =
      static_cast<std::int64_t>(fs::file_size(FDir / "a.ndjson") + fs::file_size(FDir / "b.json.gz"));
  for (int discoverLines : {1000, 10}) {
    SCOPED_TRACE(discoverLines);
    FJob.ReadOptions().discoverLines = discoverLines;
    Convert({"a.ndjson", "b.json.gz"});
    EXPECT_EQ(FProgress.Max(), discoverLines == 10 ? 2 * bytes : bytes);
    EXPECT_EQ(FProgress.Processed(), 60);
  }
  WriteFile(Output(), "old\n");
  FJob.SetSelectColumnsHook([&](const TColumnDiscovery&, TNDJColumnList& selection, std::string&) {
    selection.AddColumn(0, true);
    FProgress.SetTerminated(true);
    return true;
  });
  std::string text;
  EXPECT_FALSE(Run(text));
  EXPECT_EQ(text, "");
  EXPECT_EQ(ReadFile(Output()), "old\n");
}

TEST_F(TSourcesTest, OutputThatIsAnySourceFailsBeforeReading) {
  WriteFile(FDir / "a.ndjson", "{\"id\":1}\n");
  WriteFile(Output(), "{\"id\":2}\n");
  FJob.SetSourceFileNames({Path("a.ndjson"), Output().string()});
  std::string text;
  EXPECT_FALSE(Run(text));
  EXPECT_NE(text.find("is the source file"), std::string::npos) << text;
  EXPECT_EQ(ReadFile(Output()), "{\"id\":2}\n");
}

}  // namespace
}  // namespace dunmarrow
