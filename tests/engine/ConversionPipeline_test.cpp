// The conversion pipeline with a write that waits or fails: the reading goes on up to
// the blocks in flight and no further, a stop ends it while the write still waits, and a
// write error ends the run with the writer's own message.
#include "engine/ConversionPipeline.h"
#include "support/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "textio/FileError.h"
#include "textio/LineReader.h"
#include "textio/LineWriter.h"
#include "textio/RecordSplitter.h"

namespace dunmarrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each record is its own row.
class TCopyConverter final : public TRecordConverter {
 public:
  int Convert(std::string_view record, std::int64_t, TLineBuffer& out, TConversionReport&) override {
    char* end = std::copy(record.begin(), record.end(), out.Reserve(record.size() + 1));
    *end++ = '\n';
    out.Commit(end);
    return 1;
  }
};

// Holds every write from the `holdFrom`-th on (counted from 1) until it is opened, as a
// pipe nobody reads or a stalled disk would: the writer's hook runs after each write.
class TWriteGate {
 public:
  explicit TWriteGate(int holdFrom) : FHoldFrom(holdFrom) {}
  void Pass() {
    std::unique_lock lock(FMutex);
    ++FWrites;
    FChanged.notify_all();
    FChanged.wait(lock, [&] { return FOpen || FWrites < FHoldFrom; });
  }
  void Open() {
    {
      std::lock_guard lock(FMutex);
      FOpen = true;
    }
    FChanged.notify_all();
  }
  // Waits (20 seconds at most) until `writes` writes were made.
  bool WaitForWrites(int writes) {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, 20s, [&] { return FWrites >= writes; });
  }
  int Writes() {
    std::lock_guard lock(FMutex);
    return FWrites;
  }

 private:
  const int FHoldFrom;
  std::mutex FMutex;
  std::condition_variable FChanged;
  int FWrites = 0;
  bool FOpen = false;
};

// Waits (20 seconds at most) until `done` holds.
template <typename TDone>
bool Eventually(TDone done) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class TConversionPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "dunmarrow_pipeline_XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    FDir = dir;
    for (int i = 1; i <= kLines; ++i) FSource += "record " + std::to_string(i) + "\n";
    test::WriteFile(FDir / "source.txt", FSource);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(FDir, ec);
  }

  TConversionPipeline::TSettings Settings(int workers) const {
    TConversionPipeline::TSettings settings;
    settings.workers = workers;
    settings.blockBytes = 64;  // a few records a block: many blocks
    settings.sourceName = "source.txt";
    return settings;
  }

  static constexpr int kLines = 2000;
  fs::path FDir;
  std::string FSource;
  TLineSplitter FSplitter;
  TConversionReport FReport;
  std::atomic<bool> FStop{false};
};

// While the writing thread waits in the write of the first block, the reading thread goes
// on reading and handing on blocks until every block in flight is taken, and no further:
// the memory stays bounded. Then every row comes out, in order. The reading waits after
// its second block until that write has begun, so it goes on only while the write waits.
TEST_F(TConversionPipelineTest, ReadingGoesOnUpToTheBlocksInFlightWhileAWriteWaits) {
  for (const int workers : {1, 2}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const fs::path output = FDir / "out.csv";
    TLineWriter writer(output.string(), false);
    writer.SetAutoFlush(true);  // a write for each block
    TWriteGate gate(1);
    writer.SetWrittenHook([&](std::size_t) { gate.Pass(); });
    TLineReader reader((FDir / "source.txt").string());
    TConversionPipeline pipeline(
        Settings(workers), [] { return std::make_unique<TCopyConverter>(); }, FSplitter, writer, FReport, FStop);
    std::atomic<std::size_t> read{0};
    bool finished = false;
    auto progress = [&] { return ++read != 2 || gate.WaitForWrites(1); };
    std::thread reading([&] { finished = pipeline.AddSource(reader, progress) && pipeline.Finish(); });
    const std::size_t bound = pipeline.BlocksInFlight();
    ASSERT_GT(bound, 2u);
    EXPECT_TRUE(gate.WaitForWrites(1));
    EXPECT_TRUE(Eventually([&] { return read.load() >= bound; }))
        << read.load() << " blocks read while the first is written, of " << bound;
    std::this_thread::sleep_for(100ms);  // time to read on, were it not bounded
    EXPECT_EQ(read.load(), bound);
    EXPECT_EQ(gate.Writes(), 1);
    gate.Open();
    reading.join();
    EXPECT_TRUE(finished) << "the reading did not go on while the write waited";
    writer.Close();
    EXPECT_EQ(test::ReadFile(output), FSource);
    EXPECT_EQ(pipeline.Rows(), kLines);
    EXPECT_EQ(pipeline.Records(), kLines);
  }
}

// A stop while the writing thread waits in a write ends the reading at once, and the
// write under way is the last: the blocks converted after it are not written.
TEST_F(TConversionPipelineTest, StopWhileAWriteWaitsEndsTheReadingAndWritesNothingMore) {
  for (const int holdFrom : {1, 3}) {
    SCOPED_TRACE("held from write " + std::to_string(holdFrom));
    FStop = false;
    const fs::path output = FDir / "out.csv";
    TLineWriter writer(output.string(), false);
    writer.SetAutoFlush(true);
    TWriteGate gate(holdFrom);
    writer.SetWrittenHook([&](std::size_t) { gate.Pass(); });
    TLineReader reader((FDir / "source.txt").string());
    {
      TConversionPipeline pipeline(
          Settings(2), [] { return std::make_unique<TCopyConverter>(); }, FSplitter, writer, FReport, FStop);
      std::atomic<bool> ended{false};
      bool finished = true;
      std::thread reading([&] {
        finished = pipeline.AddSource(reader, [&] { return !FStop.load(); }) && pipeline.Finish();
        ended = true;
      });
      EXPECT_TRUE(gate.WaitForWrites(holdFrom));
      FStop = true;
      EXPECT_TRUE(Eventually([&] { return ended.load(); })) << "the reading waited for the write";
      EXPECT_EQ(gate.Writes(), holdFrom);
      gate.Open();  // the write under way returns; the destructor joins its thread
      reading.join();
      EXPECT_FALSE(finished);
      EXPECT_TRUE(pipeline.Stopped());
    }
    EXPECT_EQ(gate.Writes(), holdFrom) << "written after the stop";
    const std::string written = test::ReadFile(output);
    EXPECT_FALSE(written.empty());
    EXPECT_TRUE(FSource.starts_with(written));
  }
}

// A write that fails mid-run (the reader of a pipe went away) ends the run with the
// writer's message on one thread or several, and the reading stops within the blocks in
// flight instead of reading the whole source.
TEST_F(TConversionPipelineTest, WriteErrorMidRunThrowsTheWritersMessageAndEndsTheReading) {
  ::signal(SIGPIPE, SIG_IGN);  // the write fails instead
  const std::string expected = FileErrorText("Cannot write file", "the pipe", EPIPE);
  for (const int workers : {0, 1, 2}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    TLineWriter writer(ends[1], true, false, "the pipe");
    writer.SetAutoFlush(true);
    // The pipe's reader goes away after a few writes.
    TWriteGate gate(0);
    gate.Open();
    writer.SetWrittenHook([&, closed = false](std::size_t) mutable {
      gate.Pass();
      if (!closed && gate.Writes() == 5) closed = ::close(ends[0]) == 0;
    });
    TLineReader reader((FDir / "source.txt").string());
    std::size_t read = 0, bound = 0;
    std::string message;
    {
      TConversionPipeline pipeline(
          Settings(workers), [] { return std::make_unique<TCopyConverter>(); }, FSplitter, writer, FReport, FStop);
      bound = pipeline.BlocksInFlight();
      try {
        pipeline.AddSource(reader, [&] { return ++read, true; });
        pipeline.Finish();
      } catch (const EFileError& e) {
        message = e.what();
        // Asked again (the rows before a read error go out first), the same error.
        try {
          pipeline.Finish();
          ADD_FAILURE() << "Finish after the error did not throw";
        } catch (const EFileError& again) {
          EXPECT_EQ(std::string(again.what()), message);
        }
      }
    }
    EXPECT_EQ(message, expected);
    EXPECT_EQ(gate.Writes(), 5);
    EXPECT_LE(read, 5 + 1 + bound) << "blocks read after the write failed";
    EXPECT_THROW(writer.Close(), EFileError);
  }
}

}  // namespace
}  // namespace dunmarrow
