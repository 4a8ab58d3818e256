// Once a conversion is under way it allocates nothing per line or per field: the cost of
// a conversion in allocations must not grow with the number of lines after the
// discovery lines.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "engine/NDJSONAction.h"
#include "engine/NDJSONUtils.h"
#include "engine/ProgressState.h"
#include "support/AllocationCounter.h"

namespace dunmarrow {
namespace {

class TConversionAllocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dunmarrow_alloc_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    FDir = pattern;
    ::setenv("TMPDIR", FDir.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }

  // Discovery sees ten lines; later lines leave keys out, spell one differently, add
  // keys never discovered, escape and quote things, and carry non-ASCII text.
  std::string WriteSource(int lines) {
    const std::string path = (FDir / ("source" + std::to_string(lines) + ".ndjson")).string();
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 10; ++i)
      out << "{\"id\":" << i << ",\"name\":\"n\",\"user\":{\"city\":\"Köln\",\"zip\":\"5067\"},\"tags\":[1,2]}\n";
    for (int i = 0; i < lines; ++i) {
      out << "{\"id\":" << i << (i % 3 ? ",\"NAME\":\"x, \\\"y\\\"\"" : ",\"name\":\"plain\"")
          << ",\"user\":{\"city\":\"Montr\\u00e9al\"" << (i % 2 ? ",\"zip\":\"H2X\"" : "") << "}"
          << ",\"late_arriving_key_" << (i % 5) << "\":" << i << ",\"tags\":[\"a\",{\"b\":1}],\"note\":null}\n";
    }
    return path;
  }

  long AllocationsToConvert(const std::string& source, int threads) {
    TProgressState progress;
    progress.SetTerminated(false);
    TNDJUtils job(progress);
    job.SetThreads(threads);
    job.SetSourceFileName(source);
    job.SetOutputFileName((FDir / "out.csv").string());
    job.WriteOptions().header = true;
    job.WriteOptions().quote = true;
    job.ReadOptions().discoverLines = 10;
    TNDJAction action;
    action.ActionTypes().CheckActionType(TNDJActionType::atConvertToCSV, true);
    std::string result;
    const long before = test::AllocationCount();
    job.BeginActions();
    const bool ok = job.PerformAction(action, result);
    job.EndActions();
    const long used = test::AllocationCount() - before;
    EXPECT_TRUE(ok) << result;
    return used;
  }

  std::filesystem::path FDir;
};

// The lines are read and converted in blocks whose buffers grow in the first blocks;
// past them, ten times the lines may cost a buffer that grows once more, never a line's
// worth.
TEST_F(TConversionAllocationTest, DoesNotGrowWithTheLinesAfterDiscovery) {
  const long small = AllocationsToConvert(WriteSource(20000), 1);
  const long large = AllocationsToConvert(WriteSource(200000), 1);
  EXPECT_LE(large - small, 3) << "allocations for 20000 lines: " << small << ", for 200000 lines: " << large;
}

// On two threads each of the few blocks in flight grows its buffers once, in its first
// use; past that, more lines cost nothing more.
TEST_F(TConversionAllocationTest, ThreadedDoesNotGrowWithTheLinesOnceItsBlocksAreInUse) {
  const long small = AllocationsToConvert(WriteSource(40000), 2);
  const long large = AllocationsToConvert(WriteSource(400000), 2);
  EXPECT_LE(large - small, 3) << "allocations for 40000 lines: " << small << ", for 400000 lines: " << large;
}

}  // namespace
}  // namespace dunmarrow
