// TConversionPipeline: the records of a source converted in blocks, on worker threads or
// on the calling thread alone, with the same output and findings either way.
//
// The calling thread only reads and writes. It reads the source in large blocks of whole
// records (TLineReader::ReadBlock: read straight into the block's buffer, never copied)
// and hands each to a worker; it writes the converted blocks strictly in source order and
// merges their findings into the job's report. A worker splits its block into records
// (TRecordSplitter), checks and filters their text (TLineChecker) and converts each into
// its row (TRecordConverter). With no worker the same steps run inline, block by block.
// A fixed number of blocks is in flight, so memory stays bounded: a block holds about
// `blockBytes` of source, or one record that is longer, and its rows.
//
//   TConversionPipeline pipeline(settings, makeConverter, splitter, writer, report, stop);
//   pipeline.AddHeld(discoveryLines);          // lines read before, already checked
//   pipeline.AddSource(reader, progress);      // the rest of the source
//   if (pipeline.Finish()) rows = pipeline.Rows();
//
// Line numbers: each block counts its records from 1; the writing thread adds the
// records written before it, so findings and errors name the record's place in the
// source. A splitter that finds records while it cuts (JSON) also gives each record's
// start line, which the findings of its block are told with. A record longer than `maxLineSize` fails the run with
// ELineTooLongError after the rows before it are written, as a line-by-line reading would.
#ifndef DUNMARROW_ENGINE_CONVERSIONPIPELINE_H_
#define DUNMARROW_ENGINE_CONVERSIONPIPELINE_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/ConversionReport.h"
#include "textio/CSVFieldWriter.h"
#include "textio/RecordSplitter.h"
#include "textio/TextBlock.h"

namespace dunmarrow {

class TCharFilter;
class TDiscoveryLines;
class TLineChecker;
struct TLineChanges;
class TLineReader;
class TLineWriter;

// Turns one record into its row. One per thread; made by the pipeline's factory on the
// thread that uses it.
class TRecordConverter {
 public:
  virtual ~TRecordConverter() = default;
  // Converts `record` (checked text), record `line` of its block, appending its rows,
  // each with its line break, to `out`; returns the number of rows, 0 when the record
  // gives none (no output column). What it cannot place is counted in `report`. Returns
  // early when the stop flag is set.
  virtual int Convert(std::string_view record, std::int64_t line, TLineBuffer& out, TConversionReport& report) = 0;
};
using TConverterFactory = std::function<std::unique_ptr<TRecordConverter>()>;

// Counts in `report` what checking record `line` changed (TLineChecker::Changes).
void CountLineChanges(const TLineChanges& changes, std::int64_t line, TConversionReport& report);

class TConversionPipeline {
 public:
  struct TSettings {
    int workers = 0;  // 0: every step on the calling thread
    std::size_t blockBytes = std::size_t{1} << 20;
    std::int64_t maxLineSize = 0;                   // 0: no limit
    std::string sourceName;                         // for the line size error
    bool jsonRecords = false;                       // the error names a record, not a line
    std::shared_ptr<const TCharFilter> charFilter;  // applied to every record read; null: none
  };

  // `splitter` cuts the source (each worker uses a clone); `writer`, `report` and `stop`
  // must outlive the pipeline. Throws std::system_error when a thread cannot start.
  TConversionPipeline(TSettings settings, TConverterFactory makeConverter, TRecordSplitter& splitter,
                      TLineWriter& writer, TConversionReport& report, const std::atomic<bool>& stop);
  // Ends the workers; blocks not written by then are dropped.
  ~TConversionPipeline();
  TConversionPipeline(const TConversionPipeline&) = delete;
  TConversionPipeline& operator=(const TConversionPipeline&) = delete;

  // Converts the lines of `held`, read and checked before; they must stay as they are
  // until Finish. False once the run must end (a stop).
  bool AddHeld(const TDiscoveryLines& held);
  // Reads `reader` to its end in blocks and converts them; `progress` runs after each
  // block read and ends the run (a stop) by returning false. False once the run must end.
  // Throws what reading or writing throws.
  bool AddSource(TLineReader& reader, const std::function<bool()>& progress);
  // The same, cutting with `splitter` (of the kind given at construction), for a source
  // read again from its start with a splitter of its own.
  bool AddSource(TLineReader& reader, TRecordSplitter& splitter, const std::function<bool()>& progress);
  // Converts and writes every block added; false when the run was stopped.
  bool Finish();

  bool Stopped() const { return FStopped; }
  // Rows and records written so far (the writing thread's view; call from it).
  std::int64_t Rows() const { return FRows; }
  std::int64_t Records() const { return FRecords; }

 private:
  enum class TState { bsFree, bsQueued, bsDone };
  struct TBlock {
    TState state = TState::bsFree;  // guarded by FMutex
    // Set by the writing thread while the block is free, read by the worker it goes to.
    TTextBlock raw;                  // source bytes of whole records,
    std::vector<TRecordSpan> spans;  // where they are, when the splitter found them
    bool spanned = false;
    const TDiscoveryLines* held = nullptr;  // or held lines [heldBegin, heldEnd)
    std::size_t heldBegin = 0, heldEnd = 0;
    bool readTooLong = false;          // the record after the block is over the size limit,
    std::int64_t readTooLongLine = 0;  // starting on this source line (0: not known)
    // Set by the worker, read by the writing thread once the block is done.
    TLineBuffer output;        // the rows with their line breaks
    std::int64_t records = 0;  // records converted (or looked at, when stopped)
    std::int64_t rows = 0;
    std::int64_t tooLongAt = 0;  // the record over the size limit, counted from 1, or 0
    TConversionReport report;    // deferred, lines counted from the block's first
    bool stopped = false;
    std::exception_ptr error;
  };
  // What converts blocks on one thread.
  struct TWorker {
    std::unique_ptr<TRecordConverter> converter;
    std::unique_ptr<TRecordSplitter> splitter;
    std::unique_ptr<TLineChecker> checker;
    ~TWorker();
  };

  TBlock& Filling() { return FBlocks[FSubmitted % FBlocks.size()]; }
  // Waits until the block about to be filled is written; false once the run must end.
  bool MakeRoom();
  // Hands the filled block on (or converts it inline) and writes what is done.
  bool Submit();
  // Waits for the oldest block not yet written and writes it; false on a stop.
  bool WriteNext();
  void Work();
  void Convert(TBlock& block, TWorker& worker);
  void MakeWorker(TWorker& worker);
  void Quit();

  const TSettings FSettings;
  const TConverterFactory FMakeConverter;
  TRecordSplitter& FSplitter;
  TLineWriter& FWriter;
  TConversionReport& FReport;
  const std::atomic<bool>& FStop;
  std::vector<TBlock> FBlocks;  // a ring: block n is FBlocks[n % size]
  std::vector<std::thread> FThreads;
  TWorker FInline;  // converts when there is no worker thread

  // FMutex guards the blocks' states and FTaken and FQuit; a block's other members
  // belong to the writing thread while it is free or done and to one worker while it is
  // queued, handed over through the state under the lock.
  std::mutex FMutex;
  std::condition_variable FWork;  // a block was queued, or quit
  std::condition_variable FDone;  // a block was converted
  std::size_t FTaken = 0;         // blocks taken by a worker
  bool FQuit = false;
  // The writing thread's own: blocks submitted and written, counted from the start.
  std::size_t FSubmitted = 0;
  std::size_t FWritten = 0;
  bool FStopped = false;
  std::int64_t FRows = 0;
  std::int64_t FRecords = 0;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_ENGINE_CONVERSIONPIPELINE_H_
