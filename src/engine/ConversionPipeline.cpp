/*
 * Converts text to rows in blocks taken from a fixed ring. The calling thread fills a block and
 * submits it, a worker converts it, and one writer thread writes the blocks in the order they were
 * submitted, then frees them for filling again. Findings and errors travel inside the block and
 * come out when its turn to be written comes; a writing error is rethrown to the calling thread
 * the next time it waits. Without workers the same steps run on the calling thread. Finish must
 * follow the last input, since held lines may still sit in an open block and submitted blocks may
 * be unwritten.
 */
#include "engine/ConversionPipeline.h"

#include <algorithm>
#include <chrono>

#include "engine/ColumnDiscovery.h"
#include "textio/FileError.h"
#include "textio/LineChecker.h"
#include "textio/LineReader.h"
#include "textio/LineWriter.h"
#include "textio/RecordSplitter.h"

namespace dunmarrow {

void CountLineChanges(const TLineChanges& changes, std::int64_t line, TConversionReport& report) {
  using TChange = TConversionReport::TCharChange;
  if (changes.repaired > 0) report.AddChangedChars(TChange::ccMalformedUtf8, changes.repaired, line);
  if (changes.filtered > 0) report.AddChangedChars(TChange::ccFiltered, changes.filtered, line);
}

TConversionPipeline::TWorker::~TWorker() = default;

namespace {

// Blocks beyond one a worker and one being filled: the block being written and one
// converted and waiting for it, so the reading goes on while a write is under way.
constexpr std::size_t kWriteAhead = 2;
// How often a thread waiting for the writing looks at the stop flag.
constexpr std::chrono::milliseconds kStopLook{20};

}  // namespace

// The ring bounds the memory in use: four workers give 4 + 1 + 2 = 7 blocks, no workers a single
// one.
TConversionPipeline::TConversionPipeline(TSettings settings, TConverterFactory makeConverter, TRecordSplitter& splitter,
                                         TLineWriter& writer, TConversionReport& report, const std::atomic<bool>& stop)
    : FSettings(std::move(settings)),
      FMakeConverter(std::move(makeConverter)),
      FSplitter(splitter),
      FWriter(writer),
      FReport(report),
      FStop(stop),
      FBlocks(FSettings.workers > 0 ? static_cast<std::size_t>(FSettings.workers) + 1 + kWriteAhead : 1) {
  // Workers finish in any order, and a block's place in the report is known only once the blocks
  // before it are counted. So findings wait in the block until Write replays them.
  for (TBlock& block : FBlocks) block.report.SetDeferred(true);
  FThreads.reserve(static_cast<std::size_t>(std::max(FSettings.workers, 0)));
  // The destructor does not run when a constructor throws, and destroying a joinable std::thread
  // ends the process, so the threads already started are joined here.
  try {
    for (int i = 0; i < FSettings.workers; ++i) FThreads.emplace_back([this] { Work(); });
    if (FSettings.workers > 0) FWriterThread = std::thread([this] { WriteBlocks(); });
  } catch (...) {
    Quit();
    throw;
  }
}

TConversionPipeline::~TConversionPipeline() { Quit(); }

// Ends the threads without draining the ring: blocks not yet written are abandoned, which is why
// Finish comes first. The joins wait for a conversion or a write under way.
void TConversionPipeline::Quit() {
  {
    std::lock_guard lock(FMutex);
    // Set under the mutex, so a thread that has just tested its condition and is about to sleep
    // cannot miss the notification.
    FQuit = true;
  }
  FWork.notify_all();
  FDone.notify_all();
  for (std::thread& t : FThreads)
    if (t.joinable()) t.join();
  if (FWriterThread.joinable()) FWriterThread.join();
}

bool TConversionPipeline::MakeRoom() {
  // The block to fill is free once the one a ring before it is written.
  const std::size_t size = FBlocks.size();
  // With 7 blocks and 9 submitted, the next to fill was last used by the third submission, so 9 +
  // 1 - 7 = 3 must be written. Before the ring is full it waits for none, but still notices an
  // ended writing.
  return WaitWritten(FSubmitted >= size ? FSubmitted + 1 - size : 0);
}

// True once the first `submitted` blocks are written, false after a stop; a writing error is
// thrown.
bool TConversionPipeline::WaitWritten(std::size_t submitted) {
  std::unique_lock lock(FMutex);
  for (;;) {
    // Comes before the count, so an error is reported even when enough blocks were written.
    if (FWriteEnded) return WritingEnded(lock);
    if (FWritten >= submitted) return !FStopped;
    // A write may wait long (a pipe nobody reads): the stop does not wait for it.
    if (FStop.load(std::memory_order_relaxed)) {
      FStopped = true;
      return false;
    }
    // Setting the stop flag wakes nobody here, so the wait is timed to look at it again.
    FFree.wait_for(lock, kStopLook);
  }
}

bool TConversionPipeline::WritingEnded(std::unique_lock<std::mutex>& lock) {
  // The error is copied, not taken, so later calls throw it again. No error means that the writing
  // ended because of a stop.
  const std::exception_ptr error = FWriteError;
  lock.unlock();
  if (error) std::rethrow_exception(error);
  FStopped = true;
  return false;
}

bool TConversionPipeline::AddHeld(const TDiscoveryLines& held) { return AddHeld(held, 0, held.Count()); }

// Lets the held lines of several small sources share a block, one part for each run of lines. The
// block stays open on return so that the next source can add to it. The parts point to `held`,
// which must live until the block is written.
bool TConversionPipeline::AddHeldParts(const TDiscoveryLines& held, std::size_t begin, std::size_t end) {
  std::size_t next = begin;
  while (next < end) {
    // With blockBytes 100 and lines of 60, 30 and 50 bytes, the first two take 92 with their extra
    // byte each; the third does not fit, so the block is submitted and a new one opened.
    if (FPartsOpen && FPartsBytes + held.Line(next).size() > FSettings.blockBytes && !FlushParts()) return false;
    if (!FPartsOpen) {
      if (!MakeRoom()) return false;
      TBlock& block = Filling();
      block.raw.Clear();
      block.spanned = false;
      block.readTooLong = false;
      block.held = nullptr;
      block.partCount = 0;
      block.source = FSource;
      FPartsOpen = true;
      FPartsBytes = 0;
    }
    TBlock& block = Filling();
    // Parts are reused from one filling to the next: partCount says how many are in use, and the
    // vector only grows.
    if (block.partCount == block.parts.size()) block.parts.emplace_back().report.SetDeferred(true);
    TBlock::TPart& part = block.parts[block.partCount++];
    part.held = &held;
    part.begin = next;
    part.source = FSource;
    // The first line of a block is taken whatever its size, or a line above blockBytes would never
    // get out. The extra byte makes empty lines fill the block too.
    while (next < end && (FPartsBytes == 0 || FPartsBytes + held.Line(next).size() <= FSettings.blockBytes))
      FPartsBytes += held.Line(next++).size() + 1;
    part.end = next;
  }
  return true;
}

bool TConversionPipeline::FlushParts() {
  if (!FPartsOpen) return true;
  // Reset first, as a submitted block is no longer this thread's to add to.
  FPartsOpen = false;
  return Submit();
}

bool TConversionPipeline::AddHeld(const TDiscoveryLines& held, std::size_t begin, std::size_t end) {
  if (!FSettings.sources.empty()) return AddHeldParts(held, begin, end);
  std::size_t next = begin;
  while (next < end) {
    if (!MakeRoom()) return false;
    TBlock& block = Filling();
    block.raw.Clear();
    block.spanned = false;
    block.readTooLong = false;
    block.held = &held;
    block.heldBegin = next;
    block.source = FSource;
    block.partCount = 0;
    std::size_t bytes = 0;
    // As with parts, a line above blockBytes goes in alone, so each round moves forward.
    while (next < end && (next == block.heldBegin || bytes + held.Line(next).size() <= FSettings.blockBytes))
      bytes += held.Line(next++).size() + 1;
    block.heldEnd = next;
    if (!Submit()) return false;
  }
  return true;
}

bool TConversionPipeline::AddSource(TLineReader& reader, const std::function<bool()>& progress) {
  return AddSource(reader, FSplitter, progress);
}

bool TConversionPipeline::AddSource(TLineReader& reader, TRecordSplitter& splitter,
                                    const std::function<bool()>& progress) {
  // Held lines gathered earlier come before this source's text; submitting them first keeps the
  // rows in input order and frees this thread to fill another block.
  if (!FlushParts()) return false;
  for (;;) {
    if (!MakeRoom()) return false;
    TBlock& block = Filling();
    block.held = nullptr;
    block.readTooLong = false;
    block.source = FSource;
    block.partCount = 0;
    const TLineReader::TBlockResult result = reader.ReadBlock(block.raw, splitter, FSettings.blockBytes);
    // Spans are the record bounds found while reading. With them the workers cut the text there;
    // without them each worker's own splitter finds the records.
    block.spanned = result == TLineReader::TBlockResult::brBlock && splitter.TakeSpans(block.spans);
    switch (result) {
      case TLineReader::TBlockResult::brEnd:
        // Nothing was submitted, so the block just prepared remains the one to fill next.
        return true;
      case TLineReader::TBlockResult::brStopped:
        FStopped = true;
        return false;
      case TLineReader::TBlockResult::brTooLong:
        // The rows before it are written first; the writing of this block then fails.
        block.readTooLong = true;
        block.readTooLongLine = splitter.OpenRecordLine();
        return Submit();
      case TLineReader::TBlockResult::brBlock:
        break;
    }
    // Before waiting for a pipe's next bytes, the rows of what came so far go out.
    if (!Submit() || (!reader.InputReady() && !Finish()) || (progress && !progress())) {
      FStopped = true;
      return false;
    }
  }
}

// On true, all rows submitted so far are written. The pipeline can go on afterwards, as AddSource
// does between blocks of a slow input.
bool TConversionPipeline::Finish() { return FlushParts() && WaitWritten(FSubmitted); }

bool TConversionPipeline::Submit() {
  TBlock& block = Filling();
  if (FThreads.empty()) {
    if (!FInline.converter) MakeWorker(FInline);
    Convert(block, FInline);  // throws straight to the caller
    ++FSubmitted;
    bool written = false;
    std::exception_ptr error;
    try {
      written = Write(block);
    } catch (...) {
      error = std::current_exception();
    }
    // A failure is recorded as the writer thread would record it, so WaitWritten throws it now and
    // again on later calls.
    Written(block, written, error);
    return WaitWritten(FSubmitted);  // throws the error
  }
  {
    // The state and the count change under one lock, so a worker that sees the new count also sees
    // the filled block.
    std::lock_guard lock(FMutex);
    block.state = TState::bsQueued;
    ++FSubmitted;
  }
  FWork.notify_one();
  return true;
}

void TConversionPipeline::WriteBlocks() {
  for (std::size_t next = 0;; ++next) {
    TBlock& block = FBlocks[next % FBlocks.size()];
    {
      std::unique_lock lock(FMutex);
      // Waits for this very block even if later ones are done, which keeps the rows in order.
      FDone.wait(lock, [&] { return FQuit || block.state == TState::bsDone; });
      if (FQuit) return;
    }
    bool written = false;
    std::exception_ptr error;
    try {
      // After a stop nothing more is written: the output is not kept.
      written = !FStop.load(std::memory_order_relaxed) && Write(block);
    } catch (...) {
      error = std::current_exception();
    }
    Written(block, written, error);
    if (!written) return;
  }
}

void TConversionPipeline::Written(TBlock& block, bool written, std::exception_ptr error) {
  {
    std::lock_guard lock(FMutex);
    if (written) {
      // Freed and counted only when Write is through with the block, as the filling thread may
      // then reuse it. A block whose write failed is neither freed nor counted.
      block.state = TState::bsFree;
      ++FWritten;
    } else {
      FWriteEnded = true;
      FWriteError = std::move(error);
    }
  }
  FFree.notify_one();
}

bool TConversionPipeline::Write(TBlock& block) {
  // A conversion error surfaces here, in the block's turn, after the rows of the blocks before it.
  if (block.error) std::rethrow_exception(block.error);
  if (block.stopped) return false;
  if (FSettings.writeRows) {
    FSettings.writeRows(block.output.View());
  } else {
    FWriter.WriteText(block.output.View());
  }
  if (FWriter.Stopped()) return false;
  const std::int64_t before = FRecords.load(std::memory_order_relaxed);
  if (block.partCount > 0) {
    ReplayParts(block, before);
    FRows.fetch_add(block.rows, std::memory_order_relaxed);
    FRecords.store(before + block.records, std::memory_order_relaxed);
    return true;
  }
  // The place of the block's record 0 in the report: the records before it, of its own
  // source when there are several.
  std::int64_t offset = before;
  const TSettings::TSource* source = nullptr;
  if (!FSettings.sources.empty()) {
    source = &FSettings.sources[block.source];
    // The first block of another source: its record numbers start over from here. If 120 records
    // came before, a later block starting at record 150 has offset 30 within its source. The
    // source's held changes are replayed once, at this switch.
    if (block.source != FWriteSource) {
      FWriteSource = block.source;
      FSourceBase = before;
      if (source->heldChanges != nullptr)
        source->heldChanges->Replay(FReport, TConversionReport::PlaceOf(block.source, 0));
    }
    offset = TConversionReport::PlaceOf(block.source, before - FSourceBase);
  }
  // Findings number their records from 1 within the block, hence n - 1. Known start lines from
  // spans or held records give the source line; otherwise the record number stands for it.
  if (block.spanned) {
    block.report.Replay(FReport, offset, [&](std::int64_t n) { return block.spans[n - 1].line; });
  } else if (block.held != nullptr && block.held->StartLine(block.heldBegin) > 0) {
    block.report.Replay(FReport, offset,
                        [&](std::int64_t n) { return block.held->StartLine(block.heldBegin + n - 1); });
  } else {
    block.report.Replay(FReport, offset);
  }
  // tooLongAt is preferred when both are set, since that record comes earlier in the block. With
  // 500 records before it in the source, tooLongAt 3 is reported as 503.
  if (block.tooLongAt > 0 || block.readTooLong) {
    // The rows before it are out; the writing ends here.
    const std::int64_t line =
        before - (source != nullptr ? FSourceBase : 0) + (block.tooLongAt > 0 ? block.tooLongAt : block.records + 1);
    const std::int64_t start = block.tooLongAt == 0 ? block.readTooLongLine
                               : block.spanned      ? block.spans[block.tooLongAt - 1].line
                                                    : 0;
    const std::string& name = source != nullptr ? source->name : FSettings.sourceName;
    throw ELineTooLongError((source != nullptr ? source->jsonRecords : FSettings.jsonRecords)
                                ? TLineReader::RecordTooLongText(line, start, name, FSettings.maxLineSize)
                                : TLineReader::LineTooLongText(line, name, FSettings.maxLineSize));
  }
  FRows.fetch_add(block.rows, std::memory_order_relaxed);
  FRecords.store(before + block.records, std::memory_order_relaxed);
  // A long record's room is not kept.
  const std::size_t keep = 4 * std::max<std::size_t>(FSettings.blockBytes, TLineReader::kSmallCapacity);
  // Blocks are reused, so room grown for one huge record would stay for the whole run. The output
  // may keep twice as much, as Convert reserves about twice the raw size.
  if (block.raw.Capacity() > keep) block.raw.Release();
  if (block.output.Capacity() > 2 * keep) block.output.Release();
  block.raw.Clear();
  block.spans.clear();
  block.held = nullptr;
  return true;
}

// Does for each part what Write does for a whole block. If 10 records came before and a part of 4
// is followed by a part of another source, that source's base is 14.
void TConversionPipeline::ReplayParts(TBlock& block, std::int64_t before) {
  std::int64_t at = before;
  for (std::size_t p = 0; p < block.partCount; ++p) {
    const TBlock::TPart& part = block.parts[p];
    const TSettings::TSource& source = FSettings.sources[part.source];
    if (part.source != FWriteSource) {
      FWriteSource = part.source;
      FSourceBase = at;
      if (source.heldChanges != nullptr)
        source.heldChanges->Replay(FReport, TConversionReport::PlaceOf(part.source, 0));
    }
    const std::int64_t offset = TConversionReport::PlaceOf(part.source, at - FSourceBase);
    const TDiscoveryLines& held = *part.held;
    if (held.StartLine(part.begin) > 0) {
      part.report.Replay(FReport, offset, [&](std::int64_t n) { return held.StartLine(part.begin + n - 1); });
    } else {
      part.report.Replay(FReport, offset);
    }
    at += part.records;
  }
}

// Gives each worker its own converter, splitter and checker, so converting shares none of them
// between threads.
void TConversionPipeline::MakeWorker(TWorker& worker) {
  worker.converter = FMakeConverter();
  worker.splitter = FSplitter.Clone();
  worker.checker = std::make_unique<TLineChecker>(&FStop);
  worker.checker->SetCharFilter(FSettings.charFilter);
}

void TConversionPipeline::Work() {
  TWorker worker;
  for (;;) {
    TBlock* block = nullptr;
    {
      std::unique_lock lock(FMutex);
      FWork.wait(lock, [&] { return FQuit || FTaken < FSubmitted; });
      if (FQuit) return;
      // Taken under the lock, so no two workers get the same block.
      block = &FBlocks[FTaken++ % FBlocks.size()];
    }
    try {
      // Made inside the try, so a failure to set up the worker becomes the block's error and
      // reaches the caller through the writing.
      if (!worker.converter) MakeWorker(worker);
      Convert(*block, worker);
    } catch (...) {
      block->error = std::current_exception();
    }
    {
      std::lock_guard lock(FMutex);
      // Marked done after a failure too, or the writer would wait for this block forever.
      block->state = TState::bsDone;
    }
    FDone.notify_one();
  }
}

// Takes the records from a held range, from parts or from the raw text. It runs without the lock,
// as a queued block belongs to the worker that took it until it is marked done.
void TConversionPipeline::Convert(TBlock& block, TWorker& worker) {
  block.output.Clear();
  // Room for the rows at once, instead of growing through every size on the first blocks.
  if (block.held == nullptr) block.output.Reserve(2 * block.raw.Size() + 4096);
  block.records = 0;
  block.rows = 0;
  block.tooLongAt = 0;
  if (!FSettings.sources.empty() && worker.source != block.source) {
    worker.converter->SetSource(block.source);
    worker.source = block.source;
  }
  block.report.ClearDeferred();
  block.stopped = false;
  block.error = nullptr;
  // Each record: checked unless held, then converted into its row.
  auto convert = [&](std::string_view record) {
    block.rows += worker.converter->Convert(record, ++block.records, block.output, block.report);
    if (!FStop.load(std::memory_order_relaxed)) return true;
    block.stopped = true;  // the record may be cut short by the stop: the block is not written
    return false;
  };
  if (block.held != nullptr) {
    for (std::size_t i = block.heldBegin; i < block.heldEnd; ++i)
      if (!convert(block.held->Line(i))) return;
    return;
  }
  // Held lines of several sources: each part tells the converter its source and keeps
  // its own findings.
  for (std::size_t p = 0; p < block.partCount; ++p) {
    TBlock::TPart& part = block.parts[p];
    // Numbers the records within the part, for its own report, while block.records counts across
    // all parts.
    part.records = 0;
    part.report.ClearDeferred();
    if (worker.source != part.source) {
      worker.converter->SetSource(part.source);
      worker.source = part.source;
    }
    for (std::size_t i = part.begin; i < part.end; ++i) {
      block.rows += worker.converter->Convert(part.held->Line(i), ++part.records, block.output, part.report);
      ++block.records;
      if (FStop.load(std::memory_order_relaxed)) {
        block.stopped = true;
        return;
      }
    }
  }
  if (block.partCount > 0) return;
  const std::size_t most = FSettings.maxLineSize > 0 ? static_cast<std::size_t>(FSettings.maxLineSize) : 0;
  TRecordSplitter& records = *worker.splitter;
  const std::string_view text = block.raw.View();
  std::size_t span = 0;
  // The records the reading thread found, or those the worker's splitter finds.
  auto next = [&](std::string_view& raw) {
    if (!block.spanned) return records.Next(raw);
    if (span >= block.spans.size()) return false;
    const TRecordSpan& s = block.spans[span++];
    raw = text.substr(s.begin, s.end - s.begin);
    return true;
  };
  if (!block.spanned) records.Reset(text);
  for (std::string_view raw; next(raw);) {
    // A record exactly at the limit passes. The rows made before it stay in the output, and Write
    // sends them out before it throws.
    if (most > 0 && raw.size() > most) {
      block.tooLongAt = block.records + 1;
      return;
    }
    bool stopped = false;
    const std::string_view record = worker.checker->Check(raw, stopped);
    if (stopped) {
      block.stopped = true;
      return;
    }
    // Counted before the record's other findings, as a line-by-line reading would.
    if (worker.checker->Changes().Any()) CountLineChanges(worker.checker->Changes(), block.records + 1, block.report);
    // convert raises block.records before it uses it, so the converter gets the same number as the
    // changes counted just above.
    if (!convert(record)) return;
  }
}

}  // namespace dunmarrow
