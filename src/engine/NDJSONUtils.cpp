#include "engine/NDJSONUtils.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/ColumnDiscovery.h"
#include "engine/ConversionPipeline.h"
#include "engine/OutputFile.h"
#include "engine/SourceIdentity.h"
#include "textio/CSVFieldWriter.h"
#include "textio/LineReaderWriter.h"
#include "textio/RecordSplitter.h"
#include "textio/SourceDecoder.h"
#include "textio/StrUtils.h"
#include "textio/TextBlock.h"
#include "textio/Utf8.h"

namespace dunmarrow {
namespace {

constexpr std::string_view kConvertingStatus = "Convering Newline Delimited JSON to CSV...";
constexpr std::string_view kNotEverythingWritten =
    "Not every value of the source could be written; the output was not replaced";

// 1200 as "1,200".
std::string GroupedNumber(std::int64_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

// Whether `text`, without the blanks that may end it, is one JSON number: -?int frac? exp?
bool IsJsonNumber(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  std::size_t at = 0;
  auto digits = [&] {
    const std::size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at > from;
  };
  if (at < text.size() && text[at] == '-') ++at;
  if (at < text.size() && text[at] == '0') {
    ++at;
  } else if (!digits()) {
    return false;
  }
  if (at < text.size() && text[at] == '.' && (++at, !digits())) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (!digits()) return false;
  }
  return at == text.size();
}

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

  // A reader from the start of the source, through `opener` when it is set; the first call
  // reads where it stands.
  std::unique_ptr<TSourceReader> OpenReader(TProgressState& progress, std::int64_t maxLineSize,
                                            const std::shared_ptr<const TCharFilter>& filter,
                                            const TNDJUtils::TSourceOpener& opener) {
    if (FReaders++ > 0 && ::lseek(FFd, 0, SEEK_SET) != 0)
      throw EFileError(FileErrorText("Cannot read file", FName, errno));
    auto source = opener ? TSourceReader::Open(opener(FFd, FName), FName, &progress.TerminatedFlag())
                         : TSourceReader::Open(FFd, FName, &progress.TerminatedFlag());
    source->Reader().SetMaxLineSize(maxLineSize);
    source->Reader().SetCharFilter(filter);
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
        FFields(job.FQuoteChar, job.FQuoteColumns, job.FQuoteEmptyColumn, job.FColumnDelimiter),
        FMapper(FColumns),
        FLineBreak(job.FOutFileEndings == TOutFileEndings::ofeUnix ? "\n" : "\r\n") {}

  // A converter for another thread: the columns and output columns of `main` (which
  // must outlive it and no longer change), its findings counted in `report`.
  TConversion(const TConversion& main, TConversionReport& report)
      : FJob(main.FJob),
        FReport(&report),
        FFields(main.FFields),
        FMapper(main.FColumns),
        FSlots(main.FSlots),
        FLineBreak(main.FLineBreak) {}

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

  // The header line; `guarded` counts the names written with a leading "'" against
  // formulas (discovered and custom names alike).
  std::string_view HeaderLine(std::int64_t& guarded) {
    FLine.Clear();
    guarded = 0;
    const TNDJColumnList* selection = FJob.FSrcSelectColumns;
    int n = 0;
    // `name` is none for a selected column beyond the discovered ones. A column without
    // a name is headed by its output position; a quoted empty name counts as a name.
    // Each name is copied into a padded buffer first: the field writer's wide loads may
    // reach past a field's end.
    std::string padded;
    auto append = [&](std::string_view text) {
      const bool guard = FJob.FSafeFormulas && StartsFormula(text);
      padded.assign(guard ? "'" : "");
      padded.append(text);
      PadText(padded);
      FFields.Append(FLine, padded);
      if (guard) ++guarded;
    };
    auto add = [&](std::optional<std::string_view> name) {
      ++n;
      if (n > 1) FLine.Push(FJob.FColumnDelimiter);
      const std::size_t start = FLine.Size();
      if (name) append(*name);
      if (FLine.Size() == start) append("Column " + std::to_string(n));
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
    MapCase(FLine.Data(), FLine.Size());
    return FLine.View();
  }

  // Appends the CSV row of the record in the parser, from source line `line`, and the
  // line break to `out`; false, with nothing appended, when there is no output column.
  // What the record holds that the row cannot take is counted in the report.
  // `wholeRecord`: the findings of the record itself (not of its names) are counted
  // with this row; off for the further rows of an unwound array. The values guarded
  // against formulas are added to `guarded`, for the caller to count once per record.
  bool AppendRow(const TNDJParser& parser, std::int64_t line, TLineBuffer& out, std::int64_t& guarded,
                 bool wholeRecord = true) {
    // The "Column 1" of an unreadable line is no name of the record: counted below.
    FMapper.Map(parser, parser.IsWholeLine() ? nullptr : FReport, line);
    if (FSlots.empty()) {
      if (wholeRecord) CountFindings(parser, line);
      return false;
    }
    const std::size_t start = out.Size();
    if (FJob.FSafeFormulas) {
      guarded += AppendFields<true>(parser, out);
    } else {
      AppendFields<false>(parser, out);
    }
    if (wholeRecord) CountFindings(parser, line);
    // One empty field would make an empty line, which CSV readers skip: the record's row
    // is written as a quoted empty field instead.
    if (out.Size() == start) {
      FFields.AppendQuotedEmpty(out);
    } else {
      MapCase(out.Data() + start, out.Size() - start);
    }
    char* end = out.Reserve(FLineBreak.size());
    std::memcpy(end, FLineBreak.data(), FLineBreak.size());
    out.Commit(end + FLineBreak.size());
    return true;
  }

  TColumnDiscovery& Columns() { return FColumns; }
  const TNDJUtils& Job() const { return FJob; }
  // Where the findings go from now on.
  void SetReport(TConversionReport& report) { FReport = &report; }

  // Whether a text value would start a formula in a spreadsheet.
  static bool StartsFormula(std::string_view value) {
    if (value.empty()) return false;
    const char c = value.front();
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
  }

  // Whether a line written whole as "Column 1" would start a formula: as a text value
  // would, unless the line is one JSON number (numbers are never changed).
  static bool LineStartsFormula(std::string_view line) { return StartsFormula(line) && !IsJsonNumber(line); }

 private:
  // The fields of the row, one per output column; returns the values guarded with a
  // leading "'" (only when kGuard, so the usual run tests nothing more per field).
  template <bool kGuard>
  std::int64_t AppendFields(const TNDJParser& parser, TLineBuffer& out) {
    std::int64_t guarded = 0;
    bool first = true;
    for (int slot : FSlots) {
      if (!first) out.Push(FJob.FColumnDelimiter);
      first = false;
      const int pair = FMapper.PairOf(slot);
      if (pair < 0) {
        FFields.Append(out, {});
        continue;
      }
      const std::string_view value = parser.GetColumnValue(pair);
      if constexpr (kGuard) {
        // A line that is no object is written whole: guarded by its text too.
        if (parser.IsStringValue(pair) ? StartsFormula(value) : parser.IsWholeLine() && LineStartsFormula(value)) {
          // The field writer may read past a field's end: the guarded copy is padded.
          FGuardScratch.assign(1, '\'');
          FGuardScratch.append(value);
          PadText(FGuardScratch);
          FFields.Append(out, FGuardScratch);
          ++guarded;
          continue;
        }
      }
      FFields.Append(out, value);
    }
    return guarded;
  }

  void CountFindings(const TNDJParser& parser, std::int64_t line) {
    // An empty object loses nothing: written whole, but no finding.
    if (parser.IsWholeLine() && !parser.IsEmptyObject()) CountWholeLine(line);
    if (parser.IsCutShort()) FReport->AddCutShort(line, parser.CutName());
    if (parser.HasBrokenArray()) FReport->AddBrokenArray(line, parser.BrokenArrayName());
    if (parser.DroppedCount() > 0) CountDropped(parser, line);
    const TUnescapeCounts& unescaped = parser.UnescapeChanges();
    if ((unescaped.surrogates | unescaped.nulls | unescaped.undefined) != 0) {
      using TChange = TConversionReport::TCharChange;
      if (unescaped.surrogates > 0) FReport->AddChangedChars(TChange::ccLoneSurrogate, unescaped.surrogates, line);
      if (unescaped.nulls > 0) FReport->AddChangedChars(TChange::ccNulEscape, unescaped.nulls, line);
      if (unescaped.undefined > 0) FReport->AddChangedChars(TChange::ccUndefinedEscape, unescaped.undefined, line);
    }
  }

  // A line written whole as "Column 1", or not at all when no output column takes it.
  void CountWholeLine(std::int64_t line) {
    bool written = false;
    if (!FSlots.empty()) {
      for (int slot : FSlots) written = written || FMapper.PairOf(slot) >= 0;
    }
    FReport->AddWholeLine(line, written);
  }

  // The parser kept the first pairs of a record that has more than it may hold: read the
  // line again without the limit to name the rest.
  void CountDropped(const TNDJParser& parser, std::int64_t line) {
    if (!FUnlimited) {
      FUnlimited = std::make_unique<TNDJParser>(std::numeric_limits<int>::max());
      FJob.SetArrayOptions(*FUnlimited);
    }
    // The record stays as it is while its names are counted: no copy of a long one.
    FUnlimited->ParseLineInPlace(parser.DataString());
    // An unwound record's pairs are those of every element: rows that lost none are
    // told apart by the counts per element.
    if (parser.ElementCount() == 0) {
      for (int i = parser.ColumnCount(); i < FUnlimited->ColumnCount(); ++i)
        FReport->AddOverLimitValue(FUnlimited->GetColumName(i), line);
      return;
    }
    for (int e = 0; e < FUnlimited->ElementCount(); ++e) {
      FUnlimited->SelectElement(e);
      for (int i = kMaxColumns; i < FUnlimited->ColumnCount(); ++i)
        FReport->AddOverLimitValue(FUnlimited->GetColumName(i), line);
    }
  }

  void MapCase(char* text, std::size_t size) const {
    if (FJob.FOutUpperCase) {
      UpperCaseAscii(text, size);
    } else if (FJob.FOutLowerCase) {
      LowerCaseAscii(text, size);
    }
  }

  TNDJUtils& FJob;
  TConversionReport* FReport;
  TColumnDiscovery FColumns;
  TFieldWriter FFields;
  TRecordMapper FMapper;
  std::vector<int> FSlots;
  TLineBuffer FLine;  // the header
  std::string FLineBreak;
  std::unique_ptr<TNDJParser> FUnlimited;  // made for the first record over the limit
  std::string FGuardScratch;               // a guarded value, "'" first
};

// One thread's converter of the pipeline: a parser of its own and a copy of the job's
// conversion, sharing its columns.
class TNDJUtils::TRowMaker final : public TRecordConverter {
 public:
  TRowMaker(const TConversion& main, const std::atomic<bool>& stop) : FConversion(main, FNoReport) {
    FParser.SetStopFlag(&stop);
    main.Job().SetArrayOptions(FParser);
  }
  int Convert(std::string_view record, std::int64_t line, TLineBuffer& out, TConversionReport& report) override {
    FParser.ParseLineInPlace(record);  // names and values point into the block
    FConversion.SetReport(report);
    std::int64_t guarded = 0;
    int rows = 0;
    const int elements = FParser.ElementCount();
    if (elements == 0) {
      rows = FConversion.AppendRow(FParser, line, out, guarded) ? 1 : 0;
    } else {
      // An unwound array: a row per element, with the record's other values on each.
      for (int e = 0; e < elements; ++e) {
        FParser.SelectElement(e);
        if (FConversion.AppendRow(FParser, line, out, guarded, e == 0)) ++rows;
      }
    }
    // The rows of one record are one record of guarded values.
    if (guarded > 0) report.AddGuardedValues(guarded, line);
    return rows;
  }

 private:
  TConversionReport FNoReport;  // until the first record says where its findings go
  TNDJParser FParser{kMaxColumns};
  TConversion FConversion;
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
  if (FProgress.Terminated()) {
    FProgress.SetPosition(FProgress.Max());
    return false;
  }

  FReport.Clear();
  // Before anything is read or created: never an output that would destroy the user's
  // source, a folder, or no name at all. (A later step of the batch reads the output
  // just written and may replace it.) An output descriptor redirected into the source
  // would overwrite it, or, appending, read its own rows without end.
  const TOutputProblem outputProblem = FOutputFd < 0
                                           ? CheckOutputFile(FSourceFileName, FOutputFileName, resultText, FSourceFd)
                                           : CheckOutputDescriptor(FSrcFileName, FOutputFd, resultText, FSourceFd);
  if (outputProblem != TOutputProblem::opNone) {
    FProgress.SetPosition(FProgress.Max());
    return false;
  }

  FSourceNDJParser.Clear();
  TNDJParser& parser = FSourceNDJParser;
  SetArrayOptions(parser);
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
    writer->SetWrittenHook([&file = *output](std::size_t bytes) { file.Wrote(bytes); });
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
  std::unique_ptr<TSourceReader> source = sourceFile.OpenReader(FProgress, FMaxLineSize, FCharFilter, FSourceOpener);
  TLineReader* reader = &source->Reader();
  // NDJSON lines or JSON records, decided from the first bytes of the decoded text.
  auto records = std::make_unique<TRecordReader>(*reader, FRecordFormat);
  FReport.SetRecordSource(records->IsJson());
  FJsonRecords = records->IsJson();
  parser.SetJsonRecords(FJsonRecords);

  FProgress.SetStatus(kConvertingStatus);
  FProgress.SetMax(source->Size());
  // Bytes and lines of a first pass over the source, counted ahead of the second one.
  std::int64_t passOffset = 0;
  auto updateProgress = [&] {
    FProgress.SetPosition(passOffset + source->Position());
    FProgress.SetProcessed(records->Records());
    return !FProgress.Terminated();
  };
  updateProgress();

  TConversion conversion(*this);
  TDiscoveryLines buffered(sourceFile.CanReadAgain(), FDiscoveryBudget);
  // What checking changed in the discovery lines, told when the held lines are converted
  // (lines read again are checked, and counted, again).
  TConversionReport discoveryChanges;
  discoveryChanges.SetDeferred(true);
  std::int64_t rows = 0;
  std::int64_t recordCount = 0;
  // At least one record is read for the columns, whatever the stored row limit says.
  const std::int64_t discoveryLines = FDiscoverAllLines ? kDiscoverAllLines : std::max(FPreviewLines, 1);
  bool stopped = !DiscoverColumns(*records, discoveryLines, parser, conversion.Columns(), &buffered, [&] {
    if (reader->LastLineChanges().Any())
      CountLineChanges(reader->LastLineChanges(), reader->LineIndex(), discoveryChanges);
    // Once the lines are dropped a second pass over the whole source follows: the
    // progress counts both.
    if (buffered.Dropped() && FProgress.Max() == source->Size()) FProgress.SetMax(2 * source->Size());
    return updateProgress();
  });
  // A JSON reading may have held records beyond the discovery ones (the rest of their
  // block); at least one record is discovered, as one line is.
  FReport.SetDiscoveryLines(records->IsJson() ? std::min(records->Records(), std::max<std::int64_t>(discoveryLines, 1))
                                              : records->Records());
  // An array to unwind that no discovery record holds made no column: told, not silent.
  if (!FUnwindPath.empty() && records->Records() > 0 && !conversion.Columns().HasUnwindArray())
    FReport.SetUnmatchedUnwind(FUnwindPath);
  reader->Trim();  // a long discovery line is held in `buffered` now
  records->Trim();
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
      std::int64_t guardedNames = 0;
      const std::string_view header = conversion.HeaderLine(guardedNames);
      if (!header.empty()) writer->WriteLine(header);
      if (guardedNames > 0) FReport.AddGuardedNames(guardedNames);
    }
    // The records after discovery: the held discovery lines, then the rest of the source
    // in blocks, converted on worker threads when there are cores for them.
    const std::atomic<bool>& stop = FProgress.TerminatedFlag();
    TConversionPipeline::TSettings settings;
    const int threads = ThreadsToUse();
    settings.workers = threads > 1 ? threads : 0;
    settings.blockBytes = FBlockBytes;
    settings.maxLineSize = FMaxLineSize;
    settings.sourceName = reader->FileName();
    settings.jsonRecords = records->IsJson();
    settings.charFilter = FCharFilter;
    // The first pass's splitter, which the pipeline was made with, outlives the pipeline.
    std::unique_ptr<TRecordReader> firstPass;
    TConversionPipeline pipeline(
        std::move(settings), [&] { return std::make_unique<TRowMaker>(conversion, stop); }, records->Splitter(),
        *writer, FReport, stop);
    auto convertProgress = [&] {
      FProgress.SetPosition(passOffset + source->Position());
      FProgress.SetProcessed(pipeline.Records());
      FProgress.SetRows(pipeline.Rows());
      return !FProgress.Terminated();
    };
    if (!buffered.Dropped()) discoveryChanges.Replay(FReport);
    bool more = pipeline.AddHeld(buffered);
    if (more && buffered.Dropped()) {
      // The discovery lines were not held: read the source again from its start.
      // A decoded source that ended in the first pass must not have ended for a fault.
      if (reader->EndOfLines()) source->Finish();
      passOffset = source->Position();
      FProgress.SetMax(passOffset + source->Size());
      firstPass = std::move(records);
      source.reset();
      source = sourceFile.OpenReader(FProgress, FMaxLineSize, FCharFilter, FSourceOpener);
      reader = &source->Reader();
      records = std::make_unique<TRecordReader>(*reader, FRecordFormat);
    }
    try {
      more = more && pipeline.AddSource(*reader, records->Splitter(), convertProgress);
    } catch (const EFileError&) {
      // A read error (a line over the limit, a failed read): the rows before it are
      // written first.
      if (!FProgress.Terminated()) pipeline.Finish();
      throw;
    }
    stopped = !more || !pipeline.Finish();
    rows = pipeline.Rows();
    recordCount = pipeline.Records();
    convertProgress();
  }
  buffered.Release();

  // A writer that saw the stop inside a long line holds part of the output; a reader
  // that saw it inside a long line ended the input early.
  stopped = stopped || writer->Stopped() || FProgress.Terminated();
  // A decoder that failed (a truncated or corrupt archive) only ended the data early.
  if (!stopped) source->Finish();
  const bool sourceChanged =
      !stopped && sourceAtStart && SourceChanged(*sourceAtStart, sourceFile.Descriptor(), sourceFile.Path());
  records.reset();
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
  // An unwound array makes rows and records differ: both are told. (Without one, a
  // record gives no row only when there is no output column.)
  resultText = rows == recordCount || FUnwindPath.empty()
                   ? std::to_string(rows) + " rows converted"
                   : GroupedNumber(rows) + " rows from " + GroupedNumber(recordCount) +
                         (recordCount == 1 ? " record converted" : " records converted");
  FProgress.SetPosition(FProgress.Max());
  return true;
}

void TNDJUtils::SetArrayOptions(TNDJParser& parser) const {
  parser.SetArrayMode(FArrayMode);
  parser.SetUnwindPath(FUnwindPath);
  parser.SetJsonRecords(FJsonRecords);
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
