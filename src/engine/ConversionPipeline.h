// TConversionPipeline: the records of a source converted in blocks, on worker threads or
// on the calling thread alone, with the same output and findings either way.
//
// The calling thread only reads and dispatches. It reads the source in large blocks of
// whole records (TLineReader::ReadBlock: read straight into the block's buffer, never
// copied) and hands each to a worker. A worker splits its block into records
// (TRecordSplitter), checks and filters their text (TLineChecker) and converts each into
// its row (TRecordConverter). The writing thread, a thread of its own beside the
// workers, writes the converted blocks strictly in source order and merges their
// findings into the job's report, so a write that blocks (a pipe read slowly, a slow
// disk) never holds the reading. With no worker every step runs inline on the calling
// thread, block by block, and it writes too. A fixed number of blocks is in flight
// (BlocksInFlight), so memory stays bounded: a block holds about `blockBytes` of source,
// or one record that is longer, and its rows; the reading waits for the oldest block to
// be written when they are all taken.
//
//   TConversionPipeline pipeline(settings, makeConverter, splitter, writer, report, stop);
//   pipeline.AddHeld(discoveryLines);          // lines read before, already checked
//   pipeline.AddSource(reader, progress);      // the rest of the source
//   if (pipeline.Finish()) rows = pipeline.Rows();
//
// Once a block is added the writer and the report belong to the writing thread: the
// caller touches them again only after Finish has returned true, or after the pipeline is
// destroyed (after a stop or an error a write may still be under way). A write error (a full disk) or a record over the
// size limit found by the writing thread is thrown, as it was thrown there, by the next AddHeld, AddSource or Finish,
// and the reading ends with it; the blocks not written by then are dropped. A stop (the stop flag) ends the reading
// within a block, also while the writing thread waits in a write; the destructor joins that thread once its write
// returns, and it writes nothing more.
//
// Line numbers: each block counts its records from 1; the writing thread adds the
// records written before it, so findings and errors name the record's place in the
// source. A splitter that finds records while it cuts (JSON) also gives each record's
// start line, which the findings of its block are told with. A record longer than
// `maxLineSize` fails the run with ELineTooLongError after the rows before it are
// written, as a line-by-line reading would.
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
  // The records that follow come from source `index` of the pipeline's sources.
  virtual void SetSource(std::size_t index) { (void)index; }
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
    // Writes a block's rows in place of the line writer (a workbook's packed cells), on
    // the writing thread; throws what the write throws.
    std::function<void(std::string_view rows)> writeRows;
    // Several sources, added one after another (BeginSource): each one's name and shape
    // for the size limit's error, and what checking its held lines changed, told before
    // the findings of its first block (null: nothing). Empty: one source, named above.
    struct TSource {
      std::string name;
      bool jsonRecords = false;
      const TConversionReport* heldChanges = nullptr;
    };
    std::vector<TSource> sources;
  };

  // `splitter` cuts the source (each worker uses a clone); `writer`, `report` and `stop`
  // must outlive the pipeline. With workers, a writing thread starts too. Throws
  // std::system_error when a thread cannot start.
  TConversionPipeline(TSettings settings, TConverterFactory makeConverter, TRecordSplitter& splitter,
                      TLineWriter& writer, TConversionReport& report, const std::atomic<bool>& stop);
  // Ends the workers and the writing thread (after the write it is in); blocks not
  // written by then are dropped.
  ~TConversionPipeline();
  TConversionPipeline(const TConversionPipeline&) = delete;
  TConversionPipeline& operator=(const TConversionPipeline&) = delete;

  // With several sources: the blocks added from now on are of source `index`. Their
  // findings are placed in that source (TConversionReport::PlaceOf), counted from its
  // first record, and each converter is told (TRecordConverter::SetSource).
  void BeginSource(std::size_t index) { FSource = index; }
  // Converts the lines of `held`, read and checked before; they must stay as they are
  // until Finish. False once the run must end (a stop).
  bool AddHeld(const TDiscoveryLines& held);
  // The same for its lines [begin, end).
  bool AddHeld(const TDiscoveryLines& held, std::size_t begin, std::size_t end);
  // Reads `reader` to its end in blocks and converts them; `progress` runs after each
  // block read and ends the run (a stop) by returning false. False once the run must end.
  // Throws what reading or writing throws.
  bool AddSource(TLineReader& reader, const std::function<bool()>& progress);
  // The same, cutting with `splitter` (of the kind given at construction), for a source
  // read again from its start with a splitter of its own.
  bool AddSource(TLineReader& reader, TRecordSplitter& splitter, const std::function<bool()>& progress);
  // Converts and writes every block added; false when the run was stopped. Throws what
  // writing threw.
  bool Finish();

  bool Stopped() const { return FStopped; }
  // Rows and records written so far, from any thread: exact once Finish has returned.
  std::int64_t Rows() const { return FRows.load(std::memory_order_relaxed); }
  std::int64_t Records() const { return FRecords.load(std::memory_order_relaxed); }
  // The blocks read ahead of the oldest one not yet written, at most.
  std::size_t BlocksInFlight() const { return FBlocks.size(); }

 private:
  enum class TState { bsFree, bsQueued, bsDone };
  struct TBlock {
    TState state = TState::bsFree;  // guarded by FMutex
    // Set by the reading thread while the block is free, read by the worker it goes to.
    TTextBlock raw;                  // source bytes of whole records,
    std::vector<TRecordSpan> spans;  // where they are, when the splitter found them
    bool spanned = false;
    const TDiscoveryLines* held = nullptr;  // or held lines [heldBegin, heldEnd)
    std::size_t heldBegin = 0, heldEnd = 0;
    std::size_t source = 0;  // of the settings' sources
    // Several sources: held lines of one source after another (so that many small
    // sources share a block), each part with the findings of its own lines.
    struct TPart {
      const TDiscoveryLines* held = nullptr;
      std::size_t begin = 0, end = 0, source = 0;
      std::int64_t records = 0;
      TConversionReport report;  // deferred, lines counted from the part's first
    };
    std::vector<TPart> parts;          // the first partCount are in use; the others keep their room
    std::size_t partCount = 0;         // 0: not a block of parts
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
    std::size_t source = static_cast<std::size_t>(-1);  // the source the converter was told
    ~TWorker();
  };

  TBlock& Filling() { return FBlocks[FSubmitted % FBlocks.size()]; }
  // Waits until the block about to be filled is written; false once the run must end.
  bool MakeRoom();
  // Several sources: adds held lines to the block of parts being filled, handing it on
  // when full; FlushParts hands on the one being filled.
  bool AddHeldParts(const TDiscoveryLines& held, std::size_t begin, std::size_t end);
  bool FlushParts();
  // Merges the findings of a block of parts, source by source.
  void ReplayParts(TBlock& block, std::int64_t before);
  // Hands the filled block on, or converts and writes it inline.
  bool Submit();
  // Waits until the writing thread has written `submitted` blocks in all, or has ended.
  bool WaitWritten(std::size_t submitted);
  // The end of the writing: false on a stop; throws what the writing threw.
  bool WritingEnded(std::unique_lock<std::mutex>& lock);
  // Writes a converted block and merges its findings; false on a stop.
  bool Write(TBlock& block);
  // Frees a written block, or ends the writing (a stop, or `error`).
  void Written(TBlock& block, bool written, std::exception_ptr error);
  void WriteBlocks();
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
  std::vector<TBlock> FBlocks;        // a ring: block n is FBlocks[n % size]
  std::vector<std::thread> FThreads;  // the workers
  std::thread FWriterThread;
  TWorker FInline;  // converts when there is no worker thread

  // FMutex guards the blocks' states, the counts of blocks submitted, taken and written,
  // the end of the writing and FQuit; a block's other members belong to the reading
  // thread while it is free, to one worker while it is queued and to the writing thread
  // while it is done, handed over through the state under the lock.
  std::mutex FMutex;
  std::condition_variable FWork;  // a block was queued, or quit
  std::condition_variable FDone;  // a block was converted, or quit
  std::condition_variable FFree;  // a block was written, or the writing ended
  std::size_t FSubmitted = 0;     // blocks submitted, counted from the start
  std::size_t FTaken = 0;         // blocks taken by a worker
  std::size_t FWritten = 0;       // blocks written
  bool FWriteEnded = false;       // nothing more is written: a stop, or FWriteError
  std::exception_ptr FWriteError;
  bool FQuit = false;
  // The reading thread's own.
  bool FStopped = false;
  std::size_t FSource = 0;  // of the blocks being added
  bool FPartsOpen = false;  // the block being filled takes held lines of several sources
  std::size_t FPartsBytes = 0;
  // The writing thread's own: the source of the block written last, and the records
  // written before its first block.
  std::size_t FWriteSource = static_cast<std::size_t>(-1);
  std::int64_t FSourceBase = 0;
  // The writing thread's, read by any.
  std::atomic<std::int64_t> FRows{0};
  std::atomic<std::int64_t> FRecords{0};
};

}  // namespace dunmarrow

#endif  // DUNMARROW_ENGINE_CONVERSIONPIPELINE_H_
