#include "engine/NDJSONUtils.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/ConversionPipeline.h"
#include "engine/OutputFile.h"
#include "engine/RowMaker.h"
#include "engine/SourceFile.h"
#include "engine/SourceIdentity.h"
#include "engine/SourceRecords.h"
#include "textio/FileDescriptor.h"
#include "textio/FileError.h"
#include "textio/LineWriter.h"
#include "textio/StrUtils.h"
#include "textio/Utf8.h"
#include "textio/WorkbookWriter.h"

namespace dunmarrow {
namespace {

constexpr std::string_view kConvertingStatus = "Convering Newline Delimited JSON to CSV...";
constexpr std::string_view kNotEverythingWritten =
    "Not every value of the source could be written; the output was not replaced";

// A private file without a name, in `folder` (empty: TMPDIR, else /tmp), where a workbook
// for a stream is packed before it is copied there. Throws EFileError.
int OpenPackingFile(const std::string& folder) {
  std::string dir = folder;
  if (dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without unnamed files: a named one, removed at once.
    std::string name = dir + "/dunmarrow-XXXXXX.xlsx";
    fd = ::mkostemps(name.data(), 5, O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) throw EFileError(FileErrorText("Cannot create a temporary file in", dir, errno));
  return fd;
}

// Copies the whole of `from` to `to`, named `name` in the error it throws.
void CopyAll(int from, int to, const std::string& name) {
  std::string buffer(std::size_t{1} << 20, '\0');
  for (off_t at = 0;;) {
    const ssize_t n = ReadSome(from, buffer.data(), buffer.size(), at);
    if (n < 0) throw EFileError(FileErrorText("Cannot read file", name + " (its temporary file)", errno));
    if (n == 0) return;
    if (const int err = WriteAll(to, buffer.data(), static_cast<std::size_t>(n)); err != 0)
      throw EFileError(FileErrorText("Cannot write file", name, err));
    at += n;
  }
}

// The sheet name a source gives: its file name without folder and suffixes
// ("events" for "data/events.ndjson.gz"), "stdin" for standard input.
std::string SheetNameOf(std::string_view sourceName, bool standardInput) {
  if (standardInput) return "stdin";
  const std::size_t slash = sourceName.rfind('/');
  if (slash != std::string_view::npos) sourceName.remove_prefix(slash + 1);
  const std::size_t dot = sourceName.find('.', 1);
  if (dot != std::string_view::npos) sourceName = sourceName.substr(0, dot);
  return TWorkbookWriter::SheetName(sourceName);
}

std::string SourceChangedText(const std::string& name) {
  return "The source file changed during the conversion: \"" + name + "\".";
}

// Puts the progress at its end when a conversion returns, however it ends; an exception
// leaves it where the failure struck.
class TProgressEnd {
 public:
  explicit TProgressEnd(TProgressState& progress) : FProgress(progress) {}
  ~TProgressEnd() {
    if (std::uncaught_exceptions() == FExceptions) FProgress.SetPosition(FProgress.Max());
  }
  TProgressEnd(const TProgressEnd&) = delete;
  TProgressEnd& operator=(const TProgressEnd&) = delete;

 private:
  TProgressState& FProgress;
  const int FExceptions = std::uncaught_exceptions();
};

}  // namespace

// What one conversion holds from its start to its end. Destroyed in reverse: the source
// before the writer, the writer before the output file, which is abandoned (closed and
// deleted) unless it was committed.
struct TNDJUtils::TRun {
  std::optional<TOutputFile> output;
  std::unique_ptr<TLineWriter> writer;
  // A workbook output: the rows go here, and it is packed into the output at the end, or
  // into `packing` when the output is a stream, then copied to `packedFor`.
  TFileDescriptor packing;
  int packedFor = -1;
  std::unique_ptr<TWorkbookWriter> workbook;
  std::optional<TSourceFile> sourceFile;
  // The source's identity before the first read, compared with that at the end.
  std::optional<TFileIdentity> sourceAtStart;
  std::unique_ptr<TSourceRecords> source;
  std::optional<TRowWriter> rows;
  std::optional<TDiscoveryLines> held;
  // What checking changed in the discovery lines, told when the held lines are converted
  // (lines read again are checked, and counted, again).
  TConversionReport discoveryChanges;
  // The columns a select hook chose, for this conversion only.
  TNDJColumnList chosen;
  // Bytes of a first pass over the source, counted ahead of the second one.
  std::int64_t passOffset = 0;
  std::int64_t rowCount = 0;
  std::int64_t recordCount = 0;
  bool stopped = false;  // a stop was seen before the last row was written

  // Several sources: each one from its discovery to its conversion.
  struct TSource {
    std::string name;                      // as given; "-" for the source descriptor
    std::optional<TFileIdentity> atStart;  // before its first read
    std::int64_t size = 0;                 // the bytes of its file
    bool json = false;
    // Its discovery records, lines [heldBegin, heldEnd) of `held`, its own (a source that
    // cannot be read again holds them whatever they cost).
    TDiscoveryLines* held = nullptr;
    std::unique_ptr<TDiscoveryLines> ownHeld;
    std::size_t heldBegin = 0, heldEnd = 0;
    TConversionReport heldChanges;  // what checking changed in them
    bool readAgain = false;         // converted from its start, read a second time
    // A source that cannot be read again and goes on past its discovery records.
    std::unique_ptr<TSourceFile> file;
    std::unique_ptr<TSourceRecords> open;
    // What its discovery found, until the names of all are united: its thread's names
    // [namesFrom, namesTo) were first met in it.
    std::string shownName;  // the name messages give it; empty until it was opened
    int thread = 0;
    int namesFrom = 0, namesTo = 0;
    std::int64_t records = 0;
    bool changed = false;
    std::exception_ptr error;
  };
  std::vector<TSource> sources;
  std::string changedSource;  // the name of a source that changed: the run fails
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
  FProgress.SetRows(0);
  const TProgressEnd progressEnd(FProgress);
  if (FProgress.Terminated()) return false;
  FReport.Clear();
  TRun run;
  // The hook's selection serves this conversion only: never leave the job pointing at it.
  struct TForgetChosen {
    const TNDJColumnList*& working;
    const TNDJColumnList* before;
    const TNDJColumnList* chosen;
    ~TForgetChosen() {
      if (working == chosen) working = before;
    }
  } forgetChosen{FSrcSelectColumns, FSrcSelectColumns, &run.chosen};
  if (!Open(run, resultText) || !Discover(run, resultText)) return false;
  if (!run.stopped) Convert(run);
  return Commit(run, resultText);
}

bool TNDJUtils::Open(TRun& run, std::string& resultText) {
  // Before anything is read or created: never an output that would destroy the user's
  // source, a folder, or no name at all. (A later step of the batch reads the output
  // just written and may replace it.) An output descriptor redirected into the source
  // would overwrite it, or, appending, read its own rows without end.
  const bool several = !FSourceFileNames.empty();
  if (!several) {
    const TOutputProblem outputProblem = FOutputFd < 0
                                             ? CheckOutputFile(FSourceFileName, FOutputFileName, resultText, FSourceFd)
                                             : CheckOutputDescriptor(FSrcFileName, FOutputFd, resultText, FSourceFd);
    if (outputProblem != TOutputProblem::opNone) return false;
  }
  for (const std::string& name : FSourceFileNames) {
    const int fd = name == "-" ? FSourceFd : -1;
    const TOutputProblem outputProblem = FOutputFd < 0 ? CheckOutputFile(name, FOutputFileName, resultText, fd)
                                                       : CheckOutputDescriptor(name, FOutputFd, resultText, fd);
    if (outputProblem != TOutputProblem::opNone) return false;
  }
  const bool workbook = FWrite.outputType == TOutputType::otWorkbook;
  if (FOutputFd >= 0) {
    run.writer = std::make_unique<TLineWriter>(FOutputFd, false, true, "standard output");
  } else {
    try {
      run.output.emplace(FOutputFileName, FWrite.tempDirectory, &FProgress.TerminatedFlag());
    } catch (const EOutputStopped&) {
      // Stopped while a FIFO output waited for its reader: nothing was read or written.
      return false;
    }
    run.writer = std::make_unique<TLineWriter>(run.output->Descriptor(), false, false, run.output->TempFileName());
    run.writer->SetWrittenHook([&file = *run.output](std::size_t bytes) { file.Wrote(bytes); });
  }
  run.writer->SetWriteBOM(!workbook && FWrite.fileFormat == TOutFileFormat::offUTF8BOM);
  if (workbook) {
    // The zip file is written with seeks, which a stream (standard output, a pipe, a
    // socket) cannot take: it is packed in a private file first and copied to the stream
    // once the run succeeded, so a failed or stopped run writes nothing there.
    const int outputFd = run.output ? run.output->Descriptor() : FOutputFd;
    struct stat st {};
    if (FOutputFd >= 0 ||
        (::fstat(outputFd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode)))) {
      run.packing.Reset(OpenPackingFile(FWrite.tempDirectory));
      run.packedFor = outputFd;
    }
    run.workbook = std::make_unique<TWorkbookWriter>(
        run.packing ? run.packing.Get() : outputFd, FOutputFd >= 0 ? "standard output" : FOutputFileName,
        SheetNameOf(several ? FSourceFileNames.front() : FSrcFileName,
                    several ? FSourceFileNames.front() == "-" : FSourceFd >= 0),
        FWrite.tempDirectory);
    if (FSheetRows > 0) run.workbook->SetSheetRows(FSheetRows);
  }
  run.writer->SetStopFlag(&FProgress.TerminatedFlag());
  if (FWrite.endings == TOutFileEndings::ofeUnix) run.writer->SetLineBreak("\n");
  if (several) return true;  // each source is opened in turn by DiscoverSources

  // A named source is read through a descriptor of our own, so that a regular file can
  // be read a second time, from its start, when the discovery lines are not held. A
  // compressed or UTF-16/32 source is decoded on a thread of its own; the progress
  // follows the bytes taken from the source file itself.
  run.sourceFile.emplace(FSourceFd, FSrcFileName);
  // A source file that is truncated, rewritten or replaced while it is read would give a
  // partial or mixed output: its identity before the first read (the reader looks at the
  // first bytes for a compressed source) is compared with that at the end. A regular
  // file on standard input has no name to look at; its descriptor is compared alone.
  run.sourceAtStart = FileIdentityOf(run.sourceFile->Descriptor());
  // NDJSON lines or JSON records, decided from the first bytes of the decoded text.
  run.source = run.sourceFile->OpenRecords(FRead, &FProgress.TerminatedFlag(), FSourceOpener);
  FReport.SetRecordSource(run.source->IsJson());
  FJsonRecords = run.source->IsJson();
  return true;
}

bool TNDJUtils::Discover(TRun& run, std::string& resultText) {
  if (!FSourceFileNames.empty()) {
    if (!DiscoverSources(run, resultText)) return false;
  } else {
    ReadColumns(run);
  }
  if (run.stopped) return true;
  if (FSelectColumnsHook) {
    if (!FSelectColumnsHook(run.rows->Columns(), run.chosen, resultText)) return false;
    FSrcSelectColumns = &run.chosen;
  }
  run.rows->ChooseColumns(FSrcSelectColumns);
  return true;
}

void TNDJUtils::ReadColumns(TRun& run) {
  TSourceRecords& source = *run.source;
  TLineReader& reader = source.Reader();
  FProgress.SetStatus(kConvertingStatus);
  FProgress.SetMax(source.Decoder().Size());
  auto updateProgress = [&] {
    FProgress.SetPosition(run.passOffset + source.Decoder().Position());
    FProgress.SetProcessed(source.Records().Records());
    return !FProgress.Terminated();
  };
  updateProgress();

  run.rows.emplace(FRead, FJsonRecords, FWrite, FReport);
  if (!FSourceColumn.empty())
    run.rows->SetSources({{FSourceFd >= 0 ? std::string("-") : FSrcFileName, FJsonRecords}}, FSourceColumn);
  TDiscoveryLines& held = run.held.emplace(run.sourceFile->CanReadAgain(), FDiscoveryBudget);
  run.discoveryChanges.SetDeferred(true);
  run.stopped = !source.Discover(run.rows->Columns(), &held, [&] {
    if (reader.LastLineChanges().Any())
      CountLineChanges(reader.LastLineChanges(), reader.LineIndex(), run.discoveryChanges);
    // Once the lines are dropped a second pass over the whole source follows: the
    // progress counts both.
    if (held.Dropped() && FProgress.Max() == source.Decoder().Size()) FProgress.SetMax(2 * source.Decoder().Size());
    return updateProgress();
  });
  // A JSON reading may have held records beyond the discovery ones (the rest of their
  // block); at least one record is discovered, as one line is.
  const std::int64_t records = source.Records().Records();
  FReport.SetDiscoveryLines(source.IsJson() ? std::min(records, FRead.DiscoveryRecords()) : records);
  if (!FRead.givenColumns.empty()) FReport.SetColumnList(FRead.givenColumnsFrom);
  // An array to unwind that no discovery record holds made no column: told, not silent.
  if (source.UnwindMatchesNothing(run.rows->Columns())) FReport.SetUnmatchedUnwind(FRead.unwind);
  reader.Trim();  // a long discovery line is held in `held` now
  source.Records().Trim();
  // A stop while the reader waited for input ends the input early: still a stop during
  // discovery, so no header and no row.
  run.stopped = run.stopped || FProgress.Terminated();
}

bool TNDJUtils::DiscoverSources(TRun& run, std::string& resultText) {
  FProgress.SetStatus(kConvertingStatus);
  const std::atomic<bool>& stop = FProgress.TerminatedFlag();
  // The bytes of every file, read once; a file read a second time adds its bytes again.
  std::int64_t total = 0;
  for (const std::string& name : FSourceFileNames) {
    struct stat st {};
    if (name != "-" && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += st.st_size;
  }
  FProgress.SetMax(total);
  run.rows.emplace(FRead, false, FWrite, FReport);
  run.held.emplace(true, FDiscoveryBudget);  // no lines: each source holds its own
  run.sources.resize(FSourceFileNames.size());

  // Each source is discovered on its own (its names, its held records), on two threads
  // when there are cores for them: each takes the next source in order. The names are
  // then united source by source, in order, which gives the columns one reading of the
  // sources one after another would.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};  // a source failed: the others end early
  std::atomic<std::int64_t> bytesRead{0}, recordsRead{0};
  std::atomic<std::size_t> heldBytes{0};
  // The names each thread met, across its sources (each thread takes them in order, so
  // its earlier sources come before); a source keeps where its new names are.
  TColumnDiscovery threadColumns[2];
  auto discover = [&](TRun::TSource& s, TColumnDiscovery& known) {
    auto file = std::make_unique<TSourceFile>(s.name == "-" ? FSourceFd : -1, s.name);
    s.atStart = FileIdentityOf(file->Descriptor());
    std::unique_ptr<TSourceRecords> records = file->OpenRecords(FRead, &stop, FSourceOpener);
    s.json = records->IsJson();
    s.ownHeld = std::make_unique<TDiscoveryLines>(file->CanReadAgain(), FDiscoveryBudget);
    s.held = s.ownHeld.get();
    s.heldChanges.SetDeferred(true);
    TLineReader& reader = records->Reader();
    s.namesFrom = known.Count();
    const bool read = records->Discover(known, s.held, [&] {
      if (reader.LastLineChanges().Any()) CountLineChanges(reader.LastLineChanges(), reader.LineIndex(), s.heldChanges);
      if (reader.LineIndex() % 64 == 0) FProgress.SetPosition(bytesRead + records->Decoder().Position());
      return !FProgress.Terminated() && !failed;
    });
    s.namesTo = known.Count();
    s.records = records->Records().Records();
    recordsRead += s.records;
    FProgress.SetProcessed(recordsRead);
    s.size = records->Decoder().Size();
    s.shownName = file->Name();
    if (!read || FProgress.Terminated()) return;
    if (!FRead.givenColumns.empty()) {
      // The columns were given: no record was read for them; each source is converted
      // from its start in its turn (a stream from where it stands).
      if (file->CanReadAgain()) {
        s.readAgain = true;
      } else {
        s.file = std::move(file);
        s.open = std::move(records);
      }
      return;
    }
    s.heldEnd = s.held->Count();
    const std::size_t held = heldBytes += s.held->Bytes();
    if (s.records < FRead.DiscoveryRecords()) {
      // Read to its end: its held records are all the conversion needs of it.
      records->FinishIfEnded();
      if (s.atStart && SourceChanged(*s.atStart, file->Descriptor(), file->Path())) s.changed = true;
    } else if (!file->CanReadAgain()) {
      reader.Trim();  // its held records are in `held` now
      records->Records().Trim();
      s.file = std::move(file);
      s.open = std::move(records);
      return;
    }
    if (file->CanReadAgain() &&
        (s.records >= FRead.DiscoveryRecords() || s.held->Dropped() || held > FDiscoveryBudget)) {
      // Read again from its start rather than holding the records of every long source.
      heldBytes -= s.held->Bytes();
      s.held->Release();
      s.heldEnd = 0;
      s.heldChanges.ClearDeferred();
      s.readAgain = true;
    }
    bytesRead += records->Decoder().Position();
  };
  auto work = [&](int thread) {
    for (std::size_t i; (i = next++) < run.sources.size() && !failed;) {
      TRun::TSource& s = run.sources[i];
      s.thread = thread;
      try {
        discover(s, threadColumns[thread]);
      } catch (...) {
        s.error = std::current_exception();
      }
      if (s.error || s.changed) failed = true;
    }
  };
  for (std::size_t i = 0; i < run.sources.size(); ++i) run.sources[i].name = FSourceFileNames[i];
  {
    std::thread helper;
    if (ThreadsToUse() > 1) helper = std::thread(work, 1);
    work(0);
    if (helper.joinable()) helper.join();
  }
  run.passOffset = bytesRead;

  TColumnDiscovery& columns = run.rows->Columns();
  std::vector<TConversionReport::TSourceName> names;
  std::vector<TRowWriter::TRowSource> rowSources;
  std::int64_t discovered = 0;  // the most discovery records of one source
  bool anyJson = false;
  for (TRun::TSource& s : run.sources) {
    // The first failure in source order, as reading them one by one would meet it.
    if (s.error) std::rethrow_exception(s.error);
    if (s.changed) {
      resultText = SourceChangedText(s.shownName);
      return false;
    }
    if (FProgress.Terminated() || s.shownName.empty()) {
      run.stopped = true;
      return true;
    }
    // Names a source met first (for its thread), in its order: those new to the
    // sources before it become columns.
    columns.Unite(threadColumns[s.thread], s.namesFrom, s.namesTo);
    discovered = std::max(discovered, std::min(s.records, FRead.DiscoveryRecords()));
    anyJson = anyJson || s.json;
    names.push_back({s.shownName, s.json});
    rowSources.push_back({s.name, s.json});
    if (s.readAgain && FRead.givenColumns.empty()) FProgress.SetMax(FProgress.Max() + s.size);
  }
  FReport.SetSources(std::move(names));
  FReport.SetRecordSource(anyJson);
  FReport.SetDiscoveryLines(discovered);
  if (!FRead.givenColumns.empty()) FReport.SetColumnList(FRead.givenColumnsFrom);
  if (!FRead.unwind.empty() && recordsRead > 0 && !columns.HasUnwindArray()) FReport.SetUnmatchedUnwind(FRead.unwind);
  run.rows->SetSources(std::move(rowSources), FSourceColumn);
  run.stopped = FProgress.Terminated();
  return true;
}

void TNDJUtils::Convert(TRun& run) {
  TLineWriter& writer = *run.writer;
  if (run.workbook) {
    // The columns are as wide as the discovery records need.
    run.workbook->Begin(run.rows->HeaderNames(), FWrite.header,
                        std::min<std::int64_t>(FRead.DiscoveryRecords(), kWidthRecords));
  } else if (FWrite.header) {
    std::int64_t guardedNames = 0;
    const std::string_view header = run.rows->HeaderLine(guardedNames);
    if (!header.empty()) writer.WriteLine(header);
    if (guardedNames > 0) FReport.AddGuardedNames(guardedNames);
  }
  // The records after discovery: the held discovery lines, then the rest of the source
  // in blocks, converted on worker threads when there are cores for them.
  TConversionPipeline::TSettings settings = PipelineSettings();
  if (run.workbook) settings.writeRows = [&book = *run.workbook](std::string_view cells) { book.WriteRows(cells); };
  if (!FSourceFileNames.empty()) return ConvertSources(run, std::move(settings));
  const std::atomic<bool>& stop = FProgress.TerminatedFlag();
  settings.sourceName = run.source->Reader().FileName();
  settings.jsonRecords = run.source->IsJson();
  // The pipeline's workers cut their blocks with copies of this splitter; it outlives
  // the first pass over the source.
  const std::unique_ptr<TRecordSplitter> splitter = run.source->Records().Splitter().Clone();
  const TRowWriter& rows = *run.rows;
  TConversionPipeline pipeline(
      std::move(settings), [&] { return std::make_unique<TRowMaker>(rows, stop); }, *splitter, writer, FReport, stop);
  auto convertProgress = [&] {
    FProgress.SetPosition(run.passOffset + run.source->Decoder().Position());
    FProgress.SetProcessed(pipeline.Records());
    FProgress.SetRows(pipeline.Rows());
    return !FProgress.Terminated();
  };
  TDiscoveryLines& held = *run.held;
  if (!held.Dropped()) run.discoveryChanges.Replay(FReport);
  bool more = pipeline.AddHeld(held);
  if (more && held.Dropped()) {
    // The discovery lines were not held: read the source again from its start.
    // A decoded source that ended in the first pass must not have ended for a fault.
    run.source->FinishIfEnded();
    run.passOffset = run.source->Decoder().Position();
    FProgress.SetMax(run.passOffset + run.source->Decoder().Size());
    run.source.reset();
    run.source = run.sourceFile->OpenRecords(FRead, &stop, FSourceOpener);
  }
  try {
    more = more && pipeline.AddSource(run.source->Reader(), run.source->Records().Splitter(), convertProgress);
  } catch (const EFileError&) {
    // A read error (a line over the limit, a failed read): the rows before it are
    // written first.
    if (!FProgress.Terminated()) pipeline.Finish();
    throw;
  }
  EndConversion(run, pipeline, more);
  convertProgress();
}

void TNDJUtils::EndConversion(TRun& run, TConversionPipeline& pipeline, bool more) {
  run.stopped = !more || !pipeline.Finish();
  run.rowCount = pipeline.Rows();
  run.recordCount = pipeline.Records();
}

TConversionPipeline::TSettings TNDJUtils::PipelineSettings() const {
  TConversionPipeline::TSettings settings;
  const int threads = ThreadsToUse();
  settings.workers = threads > 1 ? threads : 0;
  settings.blockBytes = FBlockBytes;
  settings.maxLineSize = FRead.maxLineSize;
  settings.charFilter = FRead.charFilter;
  return settings;
}

void TNDJUtils::ConvertSources(TRun& run, TConversionPipeline::TSettings settings) {
  const std::atomic<bool>& stop = FProgress.TerminatedFlag();
  for (const TRun::TSource& s : run.sources) {
    settings.sources.push_back({s.name == "-" ? std::string("standard input") : s.name, s.json,
                                s.heldEnd > s.heldBegin ? &s.heldChanges : nullptr});
  }
  // Blocks the reading split (JSON) carry their records; the others are NDJSON lines.
  TLineSplitter lines;
  const TRowWriter& rows = *run.rows;
  TConversionPipeline pipeline(
      std::move(settings), [&] { return std::make_unique<TRowMaker>(rows, stop); }, lines, *run.writer, FReport, stop);
  TSourceRecords* reading = nullptr;
  auto convertProgress = [&] {
    FProgress.SetPosition(run.passOffset + (reading != nullptr ? reading->Decoder().Position() : 0));
    FProgress.SetProcessed(pipeline.Records());
    FProgress.SetRows(pipeline.Rows());
    return !FProgress.Terminated();
  };
  bool more = true;
  try {
    for (std::size_t i = 0; more && i < run.sources.size(); ++i) {
      TRun::TSource& s = run.sources[i];
      pipeline.BeginSource(i);
      if (s.heldEnd > s.heldBegin) more = pipeline.AddHeld(*s.held, s.heldBegin, s.heldEnd);
      std::unique_ptr<TSourceFile> file = std::move(s.file);
      std::unique_ptr<TSourceRecords> records = std::move(s.open);
      if (!more) break;
      if (!records && !s.readAgain) {
        // Read to its end by discovery and closed: it must still be as it was read.
        struct stat st {};
        if (s.atStart && s.name != "-" && (::stat(s.name.c_str(), &st) != 0 || !SameIdentity(*s.atStart, st))) {
          run.changedSource = s.name;
          return;
        }
        continue;
      }
      if (!records) {
        file = std::make_unique<TSourceFile>(-1, s.name);
        // The file read again must be the one discovery read.
        if (s.atStart && SourceChanged(*s.atStart, file->Descriptor(), file->Path())) {
          run.changedSource = file->Name();
          return;
        }
        records = file->OpenRecords(FRead, &stop, FSourceOpener);
      }
      reading = records.get();
      more = pipeline.AddSource(records->Reader(), records->Records().Splitter(), convertProgress);
      if (!more) {
        reading = nullptr;  // the source goes with this turn
        break;
      }
      records->Decoder().Finish();  // a truncated or corrupt archive fails here
      if (s.atStart && SourceChanged(*s.atStart, file->Descriptor(), file->Path())) {
        run.changedSource = file->Name();
        return;
      }
      run.passOffset += records->Decoder().Position();
      reading = nullptr;
    }
  } catch (const EFileError&) {
    // A read error: the rows before it are written first.
    if (!FProgress.Terminated()) pipeline.Finish();
    throw;
  }
  EndConversion(run, pipeline, more);
  convertProgress();
}

bool TNDJUtils::Commit(TRun& run, std::string& resultText) {
  run.held->Release();
  // A writer that saw the stop inside a long line holds part of the output; a reader
  // that saw it inside a long line ended the input early.
  const bool stopped = run.stopped || run.writer->Stopped() || FProgress.Terminated();
  if (!run.changedSource.empty()) {
    resultText = SourceChangedText(run.changedSource);
    return false;
  }
  // A decoder that failed (a truncated or corrupt archive) only ended the data early.
  if (!stopped && run.source) run.source->Decoder().Finish();
  const bool sourceChanged = !stopped && run.sourceFile && run.sourceAtStart &&
                             SourceChanged(*run.sourceAtStart, run.sourceFile->Descriptor(), run.sourceFile->Path());
  run.source.reset();
  if (stopped) return false;  // the temporary file goes with the output
  if (sourceChanged) {
    resultText = SourceChangedText(run.sourceFile->Name());
    return false;
  }
  run.writer->Flush();
  run.writer->Close();
  run.writer.reset();
  if (run.workbook) {
    run.workbook->Close();
    const auto& sheets = run.workbook->Sheets();
    FReport.SetWorkbookSheets(static_cast<int>(sheets.size()), sheets.size() > 1 ? sheets[1] : std::string(),
                              FSheetRows > 0 ? FSheetRows : TWorkbookWriter::kSheetRows);
    // A stream gets the packed workbook only when the run is to succeed (the checks
    // below, made before anything reaches it).
    if (run.packing && !FProgress.Terminated() && !(FWrite.strict && !FReport.Empty()))
      CopyAll(run.packing.Get(), run.packedFor, FOutputFd >= 0 ? "standard output" : FOutputFileName);
  }
  if (run.output) run.output->Close();  // on disk before the last look at the stop flag
  // A stop that came after the last line was read still keeps the old output.
  if (FProgress.Terminated()) return false;
  // Strict: what could not be placed fails the run, and the old output stays.
  if (FWrite.strict && !FReport.Empty()) {
    resultText = kNotEverythingWritten;
    return false;
  }
  if (run.output && !ReplaceOutputFile(*run.output)) {
    resultText = FOutputTempFileError;
    return false;
  }
  // An unwound array makes rows and records differ: both are told. (Without one, a
  // record gives no row only when there is no output column.)
  const std::int64_t rows = run.rowCount;
  const std::int64_t records = run.recordCount;
  resultText = rows == records || FRead.unwind.empty()
                   ? std::to_string(rows) + " rows converted"
                   : GroupedNumber(rows) + " rows from " + GroupedNumber(records) +
                         (records == 1 ? " record converted" : " records converted");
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
