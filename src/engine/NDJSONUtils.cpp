#include "engine/NDJSONUtils.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/ColumnDiscovery.h"
#include "engine/OutputFile.h"
#include "engine/SourceIdentity.h"
#include "textio/CSVFieldWriter.h"
#include "textio/LineReaderWriter.h"
#include "textio/SourceDecoder.h"
#include "textio/StrUtils.h"
#include "textio/Utf8.h"

namespace dunmarrow {
namespace {

constexpr std::string_view kConvertingStatus = "Convering Newline Delimited JSON to CSV...";
constexpr std::string_view kNotEverythingWritten =
    "Not every value of the source could be written; the output was not replaced";

// The source of one conversion: standard input (or another open descriptor), read once,
// or a named file, opened here so that a regular file can be read again from its start
// through the same descriptor, whatever happens to the name meanwhile.
class TSourceFile {
 public:
  TSourceFile(int fd, const std::string& fileName) : FName(fileName) {
    if (fd >= 0) {
      FFd = fd;
      FName = "standard input";
      return;
    }
    FFd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (FFd < 0) throw EFileError(FileErrorText("Cannot open file", fileName, errno));
    FOwned = true;
    struct stat st {};
    if (::fstat(FFd, &st) == 0) {
      if (S_ISDIR(st.st_mode)) {
        ::close(FFd);
        throw EFileError(FileErrorText("Cannot open file", fileName, EISDIR));
      }
      FRegular = S_ISREG(st.st_mode);
    }
  }
  ~TSourceFile() {
    if (FOwned) ::close(FFd);
  }
  TSourceFile(const TSourceFile&) = delete;
  TSourceFile& operator=(const TSourceFile&) = delete;

  bool CanReadAgain() const { return FRegular; }

  // A reader from the start of the source; the first call reads where it stands.
  std::unique_ptr<TSourceReader> OpenReader(TProgressState& progress, std::int64_t maxLineSize) {
    if (FReaders++ > 0 && ::lseek(FFd, 0, SEEK_SET) != 0)
      throw EFileError(FileErrorText("Cannot read file", FName, errno));
    auto source = TSourceReader::Open(FFd, FName, &progress.TerminatedFlag());
    source->Reader().SetMaxLineSize(maxLineSize);
    return source;
  }
  int Descriptor() const { return FFd; }
  // The name messages give the source: its file name, or "standard input".
  const std::string& Name() const { return FName; }
  // The name that must still lead to the source at the end: empty for standard input.
  std::string_view Path() const { return FOwned ? std::string_view(FName) : std::string_view(); }

 private:
  int FFd = -1;
  bool FOwned = false;
  bool FRegular = false;
  int FReaders = 0;
  std::string FName;
};

}  // namespace

// The working data of one conversion.
class TNDJUtils::TConversion {
 public:
  explicit TConversion(TNDJUtils& job)
      : FJob(job),
        FReport(&job.FReport),
        FFields(job.FQuoteChar, job.FQuoteColumns, job.FQuoteEmptyColumn,
                job.FColumnDelimiter),
        FMapper(FColumns) {}

  // A converter for another thread: the columns and output columns of `main` (which
  // must outlive it and no longer change), its findings counted in `report`.
  TConversion(const TConversion& main, TConversionReport& report)
      : FJob(main.FJob), FReport(&report), FFields(main.FFields), FMapper(main.FColumns), FSlots(main.FSlots) {}

  // Output columns: a discovered column's position, or -1 for one that has none.
  void ChooseColumns() {
    FSlots.clear();
    const TNDJColumnList* selection = FJob.FSrcSelectColumns;
    if (selection == nullptr) {
      for (int i = 0; i < FColumns.Count(); ++i) FSlots.push_back(i);
      return;
    }
    for (int i = 0; i < selection->Count(); ++i) {
      const TNDJColumnItem& item = selection->Items(i);
      if (!item.Checked()) continue;
      FSlots.push_back(item.ColumnIndex() >= 0 && item.ColumnIndex() < FColumns.Count() ? item.ColumnIndex() : -1);
    }
  }

  std::string_view HeaderLine() {
    FLine.Clear();
    const TNDJColumnList* selection = FJob.FSrcSelectColumns;
    int n = 0;
    // `name` is none for a selected column beyond the discovered ones. A column without
    // a name is headed by its output position; a quoted empty name counts as a name.
    auto add = [&](std::optional<std::string_view> name) {
      ++n;
      if (n > 1) FLine.Push(FJob.FColumnDelimiter);
      const std::size_t start = FLine.Size();
      if (name) FFields.Append(FLine, *name);
      if (FLine.Size() == start) FFields.Append(FLine, "Column " + std::to_string(n));
    };
    if (selection == nullptr) {
      for (const std::string& name : FColumns.Names()) add(name);
    } else {
      for (int i = 0; i < selection->Count(); ++i) {
        const TNDJColumnItem& item = selection->Items(i);
        if (!item.Checked()) continue;
        if (!item.ColumnName().empty()) {
          add(item.ColumnName());
        } else if (item.ColumnIndex() >= 0 && item.ColumnIndex() < FColumns.Count()) {
          add(FColumns.Names()[static_cast<std::size_t>(item.ColumnIndex())]);
        } else {
          add(std::nullopt);
        }
      }
    }
    MapCase();
    return FLine.View();
  }

  // The CSV line of the record in the parser, from source line `line`, valid until the
  // next call. Empty only when there is no output column. What the record holds that
  // the line cannot take is counted in the job's report.
  std::string_view DataLine(const TNDJParser& parser, std::int64_t line) {
    const bool whole = parser.IsWholeLine();
    // The "Column 1" of an unreadable line is no name of the record: counted below.
    FMapper.Map(parser, whole ? nullptr : FReport, line);
    FLine.Clear();
    bool first = true;
    for (int slot : FSlots) {
      if (!first) FLine.Push(FJob.FColumnDelimiter);
      first = false;
      const int pair = FMapper.PairOf(slot);
      if (pair >= 0) FFields.Append(FLine, parser.GetColumnValue(pair));
      else FFields.Append(FLine, {});
    }
    if (whole) CountWholeLine(line);
    if (parser.DroppedCount() > 0) CountDropped(parser, line);
    // One empty field would make an empty line, which CSV readers skip: the record's row
    // is written as a quoted empty field instead.
    if (FLine.Size() == 0 && FSlots.size() == 1) {
      FFields.AppendQuotedEmpty(FLine);
      return FLine.View();
    }
    MapCase();
    return FLine.View();
  }

  TColumnDiscovery& Columns() { return FColumns; }
  // Where the findings go from now on.
  void SetReport(TConversionReport& report) { FReport = &report; }

 private:
  // A line written whole as "Column 1", or not at all when no output column takes it.
  void CountWholeLine(std::int64_t line) {
    bool written = false;
    for (int slot : FSlots) written = written || FMapper.PairOf(slot) >= 0;
    FReport->AddWholeLine(line, written);
  }

  // The parser kept the first pairs of a record that has more than it may hold: read the
  // line again without the limit to name the rest.
  void CountDropped(const TNDJParser& parser, std::int64_t line) {
    if (!FUnlimited) FUnlimited = std::make_unique<TNDJParser>(std::numeric_limits<int>::max());
    FUnlimited->ParseLine(parser.DataString());
    for (int i = parser.ColumnCount(); i < FUnlimited->ColumnCount(); ++i)
      FReport->AddOverLimitValue(FUnlimited->GetColumName(i), line);
  }

  void MapCase() {
    if (FJob.FOutUpperCase) {
      UpperCaseAscii(FLine.Data(), FLine.Size());
    } else if (FJob.FOutLowerCase) {
      LowerCaseAscii(FLine.Data(), FLine.Size());
    }
  }

  TNDJUtils& FJob;
  TConversionReport* FReport;
  TColumnDiscovery FColumns;
  TFieldWriter FFields;
  TRecordMapper FMapper;
  std::vector<int> FSlots;
  TLineBuffer FLine;
  std::unique_ptr<TNDJParser> FUnlimited;  // made for the first record over the limit
};

// The lines after discovery converted on several threads. The reading thread cuts them
// into blocks of whole lines; each worker converts a block with a parser, a converter
// and a deferred report of its own; the reading thread writes the blocks' rows and
// replays their findings strictly in source order, so the output and the report are
// those of one thread. A fixed number of blocks is in flight, so memory stays bounded (a
// line longer than a block is a block of its own).
class TNDJUtils::TPipeline {
 public:
  TPipeline(const TConversion& main, int workers, std::size_t blockBytes, std::size_t blockLines,
            TLineWriter& writer, TConversionReport& report, const std::atomic<bool>& stop)
      : FMain(main),
        FBlockBytes(std::max<std::size_t>(blockBytes, 1)),
        FBlockLines(std::max<std::size_t>(blockLines, 1)),
        FWriter(writer),
        FReport(report),
        FStop(stop),
        FBlocks(static_cast<std::size_t>(workers) + 2) {
    for (TBlock& block : FBlocks) block.report.SetDeferred(true);
    FThreads.reserve(static_cast<std::size_t>(workers));
    try {
      for (int i = 0; i < workers; ++i) FThreads.emplace_back([this] { Work(); });
    } catch (...) {
      Quit();
      throw;
    }
  }
  ~TPipeline() { Quit(); }
  TPipeline(const TPipeline&) = delete;
  TPipeline& operator=(const TPipeline&) = delete;

  // Adds source line `lineNumber` (the line is copied). False once the run must end: a
  // stop seen while converting or writing.
  bool Add(std::string_view line, std::int64_t lineNumber) {
    if (FOpen) {
      const TBlock& open = Filling();
      if (lineNumber != open.firstLine + static_cast<std::int64_t>(open.ends.size()) ||
          open.input.size() + line.size() > FBlockBytes) {
        if (!Submit()) return false;
      }
    }
    if (!FOpen) {
      // The block about to be filled must have been written.
      while (FSubmitted - FWritten >= FBlocks.size())
        if (!WriteNext()) return false;
      Filling().firstLine = lineNumber;
      FOpen = true;
    }
    TBlock* block = &Filling();
    block->input.append(line);
    block->ends.push_back(block->input.size());
    if (block->input.size() >= FBlockBytes || block->ends.size() >= FBlockLines) return Submit();
    return true;
  }

  // Converts and writes every line added; false when the run was stopped.
  bool Finish() {
    if (FOpen && !Submit()) return false;
    while (FWritten < FSubmitted)
      if (!WriteNext()) return false;
    return true;
  }

  bool Stopped() const { return FStopped; }
  std::int64_t Rows() const { return FRows; }

 private:
  enum class TState { bsFree, bsQueued, bsDone };
  struct TBlock {
    TState state = TState::bsFree;
    std::int64_t firstLine = 0;
    std::string input;
    std::vector<std::size_t> ends;  // of each line in `input`
    std::string output;
    std::vector<std::size_t> rowEnds;  // of each row in `output`
    TConversionReport report;
    bool stopped = false;
    std::exception_ptr error;
  };

  TBlock& Filling() { return FBlocks[FSubmitted % FBlocks.size()]; }

  bool Submit() {
    {
      std::lock_guard lock(FMutex);
      Filling().state = TState::bsQueued;
      ++FSubmitted;
    }
    FOpen = false;
    FWork.notify_one();
    // Write what is converted already, without waiting.
    while (FWritten < FSubmitted) {
      {
        std::lock_guard lock(FMutex);
        if (FBlocks[FWritten % FBlocks.size()].state != TState::bsDone) break;
      }
      if (!WriteNext()) return false;
    }
    return true;
  }

  // Waits for the oldest block not yet written, writes its rows and counts its findings.
  bool WriteNext() {
    TBlock& block = FBlocks[FWritten % FBlocks.size()];
    {
      std::unique_lock lock(FMutex);
      FDone.wait(lock, [&] { return block.state == TState::bsDone; });
    }
    if (block.error) std::rethrow_exception(block.error);
    if (block.stopped) {
      FStopped = true;
      return false;
    }
    std::size_t begin = 0;
    for (std::size_t end : block.rowEnds) {
      FWriter.WriteLine(std::string_view(block.output).substr(begin, end - begin));
      begin = end;
      if (FWriter.Stopped()) {
        FStopped = true;
        return false;
      }
    }
    FRows += static_cast<std::int64_t>(block.rowEnds.size());
    block.report.Replay(FReport);
    // A long line's room is not kept.
    if (block.input.capacity() > 2 * FBlockBytes) std::string().swap(block.input);
    if (block.output.capacity() > 4 * FBlockBytes) std::string().swap(block.output);
    block.input.clear();
    block.ends.clear();
    {
      std::lock_guard lock(FMutex);
      block.state = TState::bsFree;
    }
    ++FWritten;
    return true;
  }

  void Work() {
    std::optional<TNDJParser> parser;
    std::optional<TConversion> conversion;
    for (;;) {
      TBlock* block = nullptr;
      {
        std::unique_lock lock(FMutex);
        FWork.wait(lock, [&] { return FQuit || FTaken < FSubmitted; });
        if (FQuit) return;
        block = &FBlocks[FTaken++ % FBlocks.size()];
      }
      try {
        if (!parser) {
          parser.emplace(kMaxColumns);
          parser->SetStopFlag(&FStop);
        }
        Convert(*block, *parser, conversion);
      } catch (...) {
        block->error = std::current_exception();
      }
      {
        std::lock_guard lock(FMutex);
        block->state = TState::bsDone;
      }
      FDone.notify_one();
    }
  }

  void Convert(TBlock& block, TNDJParser& parser, std::optional<TConversion>& conversion) {
    block.output.clear();
    block.rowEnds.clear();
    block.report.ClearDeferred();
    block.stopped = false;
    block.error = nullptr;
    if (!conversion) conversion.emplace(FMain, block.report);
    conversion->SetReport(block.report);
    std::size_t begin = 0;
    for (std::size_t i = 0; i < block.ends.size(); ++i) {
      parser.ParseLineInPlace(std::string_view(block.input).substr(begin, block.ends[i] - begin));
      begin = block.ends[i];
      if (FStop.load(std::memory_order_relaxed)) {
        block.stopped = true;
        return;
      }
      const std::string_view out = conversion->DataLine(parser, block.firstLine + static_cast<std::int64_t>(i));
      if (out.empty()) continue;
      block.output.append(out);
      block.rowEnds.push_back(block.output.size());
    }
  }

  void Quit() {
    {
      std::lock_guard lock(FMutex);
      FQuit = true;
    }
    FWork.notify_all();
    for (std::thread& t : FThreads)
      if (t.joinable()) t.join();
  }

  const TConversion& FMain;
  const std::size_t FBlockBytes;
  const std::size_t FBlockLines;
  TLineWriter& FWriter;
  TConversionReport& FReport;
  const std::atomic<bool>& FStop;
  std::vector<TBlock> FBlocks;  // a ring: block n is FBlocks[n % size]
  std::vector<std::thread> FThreads;
  std::mutex FMutex;
  std::condition_variable FWork;  // a block was queued, or quit
  std::condition_variable FDone;  // a block was converted
  // Blocks submitted, taken by a worker and written, counted from the start.
  std::size_t FSubmitted = 0;
  std::size_t FTaken = 0;
  std::size_t FWritten = 0;
  bool FQuit = false;
  bool FOpen = false;  // the block FSubmitted is being filled
  bool FStopped = false;
  std::int64_t FRows = 0;
};

TNDJUtils::TNDJUtils(TProgressState& progress) : FProgress(progress) {}

void TNDJUtils::BeginActions() {
  FSrcFileName = FSourceFileName;
  FSrcSelectColumns = FSourceSelectAllColumns ? nullptr : &FSourceSelectColumns;
}

void TNDJUtils::EndActions() {
  FSrcFileName.clear();
  FSrcSelectColumns = nullptr;
}

bool TNDJUtils::PerformAction(const TNDJAction& action, std::string& resultText) {
  resultText.clear();
  const TNDJActionTypeList& types = action.ActionTypes();
  for (int i = 0; i < types.Count(); ++i) {
    const TNDJActionTypeItem& item = types.Items(i);
    if (!item.Checked()) continue;
    std::string text;
    bool ok = false;
    try {
      ok = item.ActionType() == TNDJActionType::atConvertToCSV ? ConvertToCSV(action, text)
                                                               : ActionNotImplemented(action, text);
    } catch (const std::bad_alloc&) {
      // Everything the conversion held is released by now; say what ran out.
      throw std::runtime_error("Out of memory while converting \"" +
                               (FSourceFd >= 0 ? std::string("standard input") : FSrcFileName) + "\"");
    }
    if (!ok) {
      resultText = text;
      return false;
    }
    if (!text.empty()) resultText = resultText.empty() ? text : resultText + ", " + text;
  }
  if (!resultText.empty() && LastChar(resultText) != U'.') resultText.push_back('.');
  return true;
}

bool TNDJUtils::ActionNotImplemented(const TNDJAction&, std::string& resultText) {
  resultText = "Action is not implemented";
  return false;
}

bool TNDJUtils::ConvertToCSV(const TNDJAction& action, std::string& resultText) {
  resultText.clear();
  FProgress.SetStatus("Action: " + action.ActionName());
  FProgress.SetPosition(0);
  FProgress.SetMax(100);
  FProgress.SetProcessed(0);
  if (FProgress.Terminated()) {
    FProgress.SetPosition(FProgress.Max());
    return false;
  }

  FReport.Clear();
  // Before anything is read or created: never an output that would destroy the user's
  // source, a folder, or no name at all. (A later step of the batch reads the output
  // just written and may replace it.) An output descriptor redirected into the source
  // would overwrite it, or, appending, read its own rows without end.
  const TOutputProblem outputProblem =
      FOutputFd < 0 ? CheckOutputFile(FSourceFileName, FOutputFileName, resultText, FSourceFd)
                    : CheckOutputDescriptor(FSrcFileName, FOutputFd, resultText, FSourceFd);
  if (outputProblem != TOutputProblem::opNone) {
    FProgress.SetPosition(FProgress.Max());
    return false;
  }

  FSourceNDJParser.Clear();
  TNDJParser& parser = FSourceNDJParser;
  parser.SetStopFlag(&FProgress.TerminatedFlag());
  // Abandoned (closed and deleted) however the conversion ends, unless committed.
  std::optional<TOutputFile> output;
  std::unique_ptr<TLineWriter> writer;
  if (FOutputFd >= 0) {
    writer = std::make_unique<TLineWriter>(FOutputFd, false, true, "standard output");
  } else {
    try {
      output.emplace(FOutputFileName, FTempDirectory, &FProgress.TerminatedFlag());
    } catch (const EOutputStopped&) {
      // Stopped while a FIFO output waited for its reader: nothing was read or written.
      FProgress.SetPosition(FProgress.Max());
      return false;
    }
    writer = std::make_unique<TLineWriter>(output->Descriptor(), false, false, output->TempFileName());
  }
  writer->SetWriteBOM(FOutFileFormat == TOutFileFormat::offUTF8BOM);
  writer->SetStopFlag(&FProgress.TerminatedFlag());
  if (FOutFileEndings == TOutFileEndings::ofeUnix) writer->SetLineBreak("\n");

  // A named source is read through a descriptor of our own, so that a regular file can
  // be read a second time, from its start, when the discovery lines are not held. A
  // compressed or UTF-16/32 source is decoded on a thread of its own; the progress
  // follows the bytes taken from the source file itself.
  TSourceFile sourceFile(FSourceFd, FSrcFileName);
  // A source file that is truncated, rewritten or replaced while it is read would give a
  // partial or mixed output: its identity before the first read (the reader looks at the
  // first bytes for a compressed source) is compared with that at the end. A regular
  // file on standard input has no name to look at; its descriptor is compared alone.
  const std::optional<TFileIdentity> sourceAtStart = FileIdentityOf(sourceFile.Descriptor());
  std::unique_ptr<TSourceReader> source = sourceFile.OpenReader(FProgress, FMaxLineSize);
  TLineReader* reader = &source->Reader();

  FProgress.SetStatus(kConvertingStatus);
  FProgress.SetMax(source->Size());
  // Bytes and lines of a first pass over the source, counted ahead of the second one.
  std::int64_t passOffset = 0;
  auto updateProgress = [&] {
    FProgress.SetPosition(passOffset + source->Position());
    FProgress.SetProcessed(reader->LineIndex());
    return !FProgress.Terminated();
  };
  updateProgress();

  TConversion conversion(*this);
  std::optional<TPipeline> pipeline;  // ends its threads before `conversion` and `writer` go
  TDiscoveryLines buffered(sourceFile.CanReadAgain(), FDiscoveryBudget);
  std::int64_t rows = 0;
  const std::int64_t discoveryLines = FDiscoverAllLines ? kDiscoverAllLines : FPreviewLines;
  bool stopped = !DiscoverColumns(*reader, discoveryLines, parser, conversion.Columns(), &buffered, [&] {
    // Once the lines are dropped a second pass over the whole source follows: the
    // progress counts both.
    if (buffered.Dropped() && FProgress.Max() == source->Size()) FProgress.SetMax(2 * source->Size());
    return updateProgress();
  });
  FReport.SetDiscoveryLines(reader->LineIndex());
  reader->Trim();  // a long discovery line is held in `buffered` now
  // A stop while the reader waited for input ends the input early: still a stop during
  // discovery, so no header and no row.
  stopped = stopped || FProgress.Terminated();
  TNDJColumnList chosen;
  // The hook's selection serves this conversion only: never leave the job pointing at it.
  struct TForgetChosen {
    const TNDJColumnList*& working;
    const TNDJColumnList* before;
    const TNDJColumnList* chosen;
    ~TForgetChosen() {
      if (working == chosen) working = before;
    }
  } forgetChosen{FSrcSelectColumns, FSrcSelectColumns, &chosen};
  if (!stopped && FSelectColumnsHook) {
    if (!FSelectColumnsHook(conversion.Columns(), chosen, resultText)) {
      FProgress.SetPosition(FProgress.Max());
      return false;
    }
    FSrcSelectColumns = &chosen;
  }
  if (!stopped) {
    conversion.ChooseColumns();
    if (FOutHeader) {
      const std::string_view header = conversion.HeaderLine();
      if (!header.empty()) writer->WriteLine(header);
    }
    // After discovery the lines convert on several threads when there are cores for them.
    const int threads = ThreadsToUse();
    if (threads > 1)
      pipeline.emplace(conversion, threads, FBlockBytes, FBlockLines, *writer, FReport, FProgress.TerminatedFlag());
    std::int64_t lineNumber = 0;
    for (std::size_t i = 0; i < buffered.Count(); ++i) {
      if (pipeline) {
        if (!pipeline->Add(buffered.Line(i), ++lineNumber)) break;
        continue;
      }
      parser.ParseLineInPlace(buffered.Line(i));
      const std::string_view out = conversion.DataLine(parser, ++lineNumber);
      if (out.empty()) continue;
      ++rows;
      writer->WriteLine(out);
      if (writer->Stopped()) break;
    }
    buffered.Release();
    if (pipeline && pipeline->Stopped()) stopped = true;
    if (!stopped && buffered.Dropped()) {
      // The discovery lines were not held: read the source again from its start.
      // A decoded source that ended in the first pass must not have ended for a fault.
      if (reader->EndOfLines()) source->Finish();
      passOffset = source->Position();
      FProgress.SetMax(passOffset + source->Size());
      source.reset();
      source = sourceFile.OpenReader(FProgress, FMaxLineSize);
      reader = &source->Reader();
    }
    std::string_view line;
    // A long line takes a while at each step: a stop that came meanwhile ends the run
    // before the next step instead of after the line.
    auto stopInside = [&](std::size_t size) { return size > TLineWriter::kBufferSize && FProgress.Terminated(); };
    if (pipeline && !stopped) {
      for (;;) {
        bool more = false;
        try {
          more = reader->ReadLine(line);
        } catch (const EFileError&) {
          // A read error (a line over the limit, a failed read): the rows before it are
          // written first, as they are on one thread.
          if (!FProgress.Terminated()) pipeline->Finish();
          throw;
        }
        if (!more) break;
        if (!pipeline->Add(line, reader->LineIndex()) || !updateProgress()) {
          stopped = true;
          break;
        }
      }
      stopped = stopped || !pipeline->Finish();
      rows += pipeline->Rows();
    }
    while (!pipeline && !stopped && reader->ReadLine(line)) {
      parser.ParseLineInPlace(line);
      if (stopInside(line.size())) {
        stopped = true;
        break;
      }
      const std::string_view out = conversion.DataLine(parser, reader->LineIndex());
      if (stopInside(out.size())) {
        stopped = true;
        break;
      }
      if (!out.empty()) {
        ++rows;
        writer->WriteLine(out);
      }
      if (!updateProgress()) {
        stopped = true;
        break;
      }
    }
  }

  // A writer that saw the stop inside a long line holds part of the output; a reader
  // that saw it inside a long line ended the input early.
  stopped = stopped || writer->Stopped() || FProgress.Terminated();
  // A decoder that failed (a truncated or corrupt archive) only ended the data early.
  if (!stopped) source->Finish();
  const bool sourceChanged = !stopped && sourceAtStart &&
                             SourceChanged(*sourceAtStart, sourceFile.Descriptor(), sourceFile.Path());
  source.reset();
  if (stopped) {
    writer.reset();  // the temporary file goes with `output`
    FProgress.SetPosition(FProgress.Max());
    return false;
  }
  if (sourceChanged) {
    writer.reset();
    resultText = "The source file changed during the conversion: \"" + sourceFile.Name() + "\".";
    FProgress.SetPosition(FProgress.Max());
    return false;
  }
  writer->Flush();
  writer->Close();
  writer.reset();
  if (output) output->Close();  // on disk before the last look at the stop flag
  // A stop that came after the last line was read still keeps the old output.
  if (FProgress.Terminated()) {
    FProgress.SetPosition(FProgress.Max());
    return false;
  }
  // Strict: what could not be placed fails the run, and the old output stays.
  if (FStrict && !FReport.Empty()) {
    resultText = kNotEverythingWritten;
    FProgress.SetPosition(FProgress.Max());
    return false;
  }
  if (output) {
    if (!ReplaceOutputFile(*output)) {
      resultText = FOutputTempFileError;
      FProgress.SetPosition(FProgress.Max());
      return false;
    }
  }
  resultText = std::to_string(rows) + " rows converted";
  FProgress.SetPosition(FProgress.Max());
  return true;
}

int TNDJUtils::ThreadsToUse() const {
  if (FThreads > 0) return FThreads;
  // The cores this process may run on (fewer than the machine's under `taskset`).
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) cores = CPU_COUNT(&set);
  return std::clamp(cores, 1, 2);
}

bool TNDJUtils::ReplaceOutputFile(TOutputFile& output) {
  if (!output.Commit(FOutputTempFileError)) return false;
  // The rest of the batch reads the file just written, with all its columns.
  FSrcFileName = FOutputFileName;
  FSrcSelectColumns = nullptr;
  return true;
}

std::string TNDJUtils::GetSafeFileName(std::string_view name, const std::bitset<128>& unsafeChars) {
  std::string repaired;
  const std::string_view fileName = WellFormedUtf8(name, repaired);
  std::string out;
  out.reserve(fileName.size());
  std::size_t pos = 0;
  while (pos < fileName.size()) {
    const char32_t cp = DecodeUtf8At(fileName, pos);
    if (cp < 33 || cp > 127 || unsafeChars.test(cp)) {
      out.append(cp >= 0x10000 ? 2 : 1, '_');  // a supplementary character is two UTF-16 units
    } else {
      out.push_back(static_cast<char>(cp));
    }
  }
  return out;
}

}  // namespace dunmarrow
