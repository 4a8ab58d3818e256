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
  const TOutputProblem outputProblem = FOutputFd < 0
                                           ? CheckOutputFile(FSourceFileName, FOutputFileName, resultText, FSourceFd)
                                           : CheckOutputDescriptor(FSrcFileName, FOutputFd, resultText, FSourceFd);
  if (outputProblem != TOutputProblem::opNone) return false;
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
    run.workbook = std::make_unique<TWorkbookWriter>(run.packing ? run.packing.Get() : outputFd,
                                                     FOutputFd >= 0 ? "standard output" : FOutputFileName,
                                                     SheetNameOf(FSrcFileName, FSourceFd >= 0), FWrite.tempDirectory);
    if (FSheetRows > 0) run.workbook->SetSheetRows(FSheetRows);
  }
  run.writer->SetStopFlag(&FProgress.TerminatedFlag());
  if (FWrite.endings == TOutFileEndings::ofeUnix) run.writer->SetLineBreak("\n");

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
  if (run.stopped) return true;
  if (FSelectColumnsHook) {
    if (!FSelectColumnsHook(run.rows->Columns(), run.chosen, resultText)) return false;
    FSrcSelectColumns = &run.chosen;
  }
  run.rows->ChooseColumns(FSrcSelectColumns);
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
  const std::atomic<bool>& stop = FProgress.TerminatedFlag();
  TConversionPipeline::TSettings settings;
  const int threads = ThreadsToUse();
  settings.workers = threads > 1 ? threads : 0;
  settings.blockBytes = FBlockBytes;
  settings.maxLineSize = FRead.maxLineSize;
  settings.sourceName = run.source->Reader().FileName();
  settings.jsonRecords = run.source->IsJson();
  settings.charFilter = FRead.charFilter;
  if (run.workbook) settings.writeRows = [&book = *run.workbook](std::string_view cells) { book.WriteRows(cells); };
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
  run.stopped = !more || !pipeline.Finish();
  run.rowCount = pipeline.Rows();
  run.recordCount = pipeline.Records();
  convertProgress();
}

bool TNDJUtils::Commit(TRun& run, std::string& resultText) {
  run.held->Release();
  // A writer that saw the stop inside a long line holds part of the output; a reader
  // that saw it inside a long line ended the input early.
  const bool stopped = run.stopped || run.writer->Stopped() || FProgress.Terminated();
  // A decoder that failed (a truncated or corrupt archive) only ended the data early.
  if (!stopped) run.source->Decoder().Finish();
  const TSourceFile& sourceFile = *run.sourceFile;
  const bool sourceChanged =
      !stopped && run.sourceAtStart && SourceChanged(*run.sourceAtStart, sourceFile.Descriptor(), sourceFile.Path());
  run.source.reset();
  if (stopped) return false;  // the temporary file goes with the output
  if (sourceChanged) {
    resultText = "The source file changed during the conversion: \"" + sourceFile.Name() + "\".";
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
