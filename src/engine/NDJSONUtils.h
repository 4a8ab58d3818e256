// The conversion job: turns a newline-delimited JSON file (or JSON records) into a CSV
// file, as a batch of actions run on one thread.
//
// The job takes how the source is read and how the rows are written as two values
// (engine/JobOptions.h), opens the source through the one opener every reader uses
// (engine/SourceFile.h, engine/SourceRecords.h), and discovers the output columns from
// the first records, or from all of them (names that differ only in letter case are one
// column, spelled as first met); the discovery records are held in memory up to a fixed
// budget, past which a regular file is read a second time instead, so memory does not
// grow with them. It writes the CSV into a private temporary file (beside the output,
// engine/OutputFile.h) and moves it over the output only when the whole conversion
// succeeded; the old output is never touched before that. An output that is the source
// itself, a folder or an empty name fails the run before anything is read; a device,
// FIFO or socket is written directly (engine/OutputFile.h). It reports progress into a
// TProgressState and stops within one record once that state's Terminated flag is set.
// After discovery, blocks of records convert on two threads while the calling thread
// reads and writes them in order (see SetThreads and engine/ConversionPipeline.h); the
// rows themselves are made in engine/RowMaker.h. What the output cannot take and every
// character it changes is counted in Report() for the caller to tell.
//
// Calling order: set the options while no run is active; then, on one thread,
// BeginActions, any number of PerformAction, EndActions. Options must not change in
// between. File errors (opening, reading, writing, temporary files) are thrown as
// std::runtime_error; every other failure is a false result with a text.
#ifndef DUNMARROW_ENGINE_NDJSONUTILS_H_
#define DUNMARROW_ENGINE_NDJSONUTILS_H_

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ColumnDiscovery.h"
#include "engine/ConversionPipeline.h"
#include "engine/ConversionReport.h"
#include "engine/JobOptions.h"
#include "engine/Limits.h"
#include "engine/NDJParser.h"
#include "engine/NDJSONAction.h"
#include "engine/ProgressState.h"
#include "textio/RecordReader.h"

namespace dunmarrow {

class TByteSource;
class TCharFilter;
class TOutputFile;

class TNDJUtils {
 public:
  // `progress` is not owned and must outlive the job.
  explicit TNDJUtils(TProgressState& progress);
  TNDJUtils(const TNDJUtils&) = delete;
  TNDJUtils& operator=(const TNDJUtils&) = delete;

  void BeginActions();
  void EndActions();
  // Runs every checked action type of `action` in order. True with a summary text
  // ("N rows converted.") on success; false with the failing step's text otherwise, or
  // with an empty text when stopped. Throws std::runtime_error on file errors.
  bool PerformAction(const TNDJAction& action, std::string& resultText);

  // `fileName` with every character below 33 or above 127, or in `unsafeChars`, as "_".
  static std::string GetSafeFileName(std::string_view fileName, const std::bitset<128>& unsafeChars);

  const std::string& SourceFileName() const { return FSourceFileName; }
  void SetSourceFileName(std::string_view v) {
    FSourceFileName = v;
    FSourceFileNames.clear();
  }
  // Several sources converted as one output: the columns are discovered from the first
  // records of each (every record with `discoverAll`), in order of first appearance,
  // before the first row is written; then the rows follow source by source. Each source
  // is read in its own shape and decoded on its own; "-" is the source descriptor
  // (SetSourceDescriptor). Findings name the source and the line in it. One name is
  // SetSourceFileName, read exactly as that.
  const std::vector<std::string>& SourceFileNames() const { return FSourceFileNames; }
  void SetSourceFileNames(std::vector<std::string> names) {
    FSourceFileName = names.empty() ? std::string() : names.front();
    FSourceFileNames = std::move(names);
    if (FSourceFileNames.size() < 2) FSourceFileNames.clear();
  }
  // A first output column headed `name` holding the source of each row: its name as set
  // ("-" for the source descriptor). Empty (the default): no such column.
  const std::string& SourceColumn() const { return FSourceColumn; }
  void SetSourceColumn(std::string_view name) { FSourceColumn = name; }
  bool SourceSelectAllColumns() const { return FSourceSelectAllColumns; }
  void SetSourceSelectAllColumns(bool v) { FSourceSelectAllColumns = v; }
  // The user's column selection; fill it with AssignItems.
  TNDJColumnList& SourceSelectColumns() { return FSourceSelectColumns; }
  const TNDJColumnList& SourceSelectColumns() const { return FSourceSelectColumns; }
  const std::string& OutputFileName() const { return FOutputFileName; }
  void SetOutputFileName(std::string_view v) { FOutputFileName = v; }
  // How the source is read and its columns discovered (engine/JobOptions.h). With
  // `discoverAll` a regular file is read twice, the first time for the columns only; a
  // source read from a descriptor, or one that is not a regular file, is read once and
  // its records are held in memory until the columns are known.
  const TReadOptions& ReadOptions() const { return FRead; }
  TReadOptions& ReadOptions() { return FRead; }
  void SetReadOptions(TReadOptions v) { FRead = std::move(v); }
  // How the rows are written, the temporary folder and strictness (engine/JobOptions.h).
  const TWriteOptions& WriteOptions() const { return FWrite; }
  TWriteOptions& WriteOptions() { return FWrite; }
  void SetWriteOptions(TWriteOptions v) { FWrite = std::move(v); }
  int MaxOpenFiles() const { return FMaxOpenFiles; }
  void SetMaxOpenFiles(int v) { FMaxOpenFiles = v; }
  // The memory the discovery lines may take (TDiscoveryLines) before a regular file is
  // read again from its start rather than holding them. The output is the same.
  std::size_t DiscoveryBudget() const { return FDiscoveryBudget; }
  void SetDiscoveryBudget(std::size_t bytes) { FDiscoveryBudget = bytes; }

  // The threads that convert the lines after discovery: 1 converts on the calling
  // thread alone; 0 (the default) uses two when the process may run on two cores or more.
  // The output and the report are the same either way.
  int Threads() const { return FThreads; }
  void SetThreads(int v) { FThreads = v; }
  // The lines are read and converted in blocks of about `bytes` of source (a longer line
  // is a block of its own). For tests; the default suits: a quarter of a megabyte stays in
  // the caches between the thread that reads it and the one that converts it (1 MB blocks
  // took 10 to 16 % longer).
  static constexpr std::size_t kDefaultBlockBytes = std::size_t{1} << 18;
  void SetBlockBytes(std::size_t bytes) { FBlockBytes = bytes; }
  // For tests: the rows a workbook's sheet holds, its header row included (0: as many
  // as a spreadsheet takes, TWorkbookWriter::kSheetRows).
  void SetSheetRows(std::int64_t rows) { FSheetRows = rows; }
  // For tests: makes the byte source each reading of the source goes through, from the
  // job's own open descriptor of it (`fd`, positioned at the start, not to be closed) and
  // its name for messages. Unset (the default), the descriptor is read directly.
  using TSourceOpener = std::function<std::unique_ptr<TByteSource>(int fd, const std::string& name)>;
  void SetSourceOpener(TSourceOpener opener) { FSourceOpener = std::move(opener); }

  // For the command line: read the source from an open descriptor (standard input)
  // instead of SourceFileName, and write the CSV straight to an open descriptor (standard
  // output) instead of through a temporary file. -1 (the default) turns each off. The
  // descriptors are not closed.
  void SetSourceDescriptor(int fd) { FSourceFd = fd; }
  void SetOutputDescriptor(int fd) { FOutputFd = fd; }

  // What the last conversion could not place in its output (engine/ConversionReport.h),
  // kept until the next one starts.
  const TConversionReport& Report() const { return FReport; }
  // For the command line: chooses the output columns once they are discovered, in place
  // of SourceSelectAllColumns and SourceSelectColumns. It fills `selection` and returns
  // true, or returns false with a text, which fails the conversion before anything is
  // written. The selection applies to the current conversion only.
  using TSelectColumnsHook =
      std::function<bool(const TColumnDiscovery& columns, TNDJColumnList& selection, std::string& error)>;
  void SetSelectColumnsHook(TSelectColumnsHook hook) { FSelectColumnsHook = std::move(hook); }

 private:
  struct TRun;

  int ThreadsToUse() const;
  // One conversion, in four stages: Open checks the output (false, with the text, when
  // it would destroy the source, is a folder or has no name), creates it and opens the
  // source; Discover reads the columns and chooses the output columns (false, with the
  // text, when a select hook refused them); Convert writes the header and every row;
  // Commit checks what the run saw and moves the output into place (false, with the
  // text, when it must not). A stop seen on the way is kept in the run.
  bool ConvertToCSV(const TNDJAction& action, std::string& resultText);
  bool Open(TRun& run, std::string& resultText);
  bool Discover(TRun& run, std::string& resultText);
  void Convert(TRun& run);
  // Several sources: each opened, discovered and closed in turn (one that cannot be read
  // again and goes on past its discovery records stays open), then each converted.
  bool DiscoverSources(TRun& run, std::string& resultText);
  // One source: its columns, its discovery records held (or dropped past the budget).
  void ReadColumns(TRun& run);
  void ConvertSources(TRun& run, TConversionPipeline::TSettings settings);
  TConversionPipeline::TSettings PipelineSettings() const;
  // Writes what is left (unless the reading ended early: `more` false) and keeps the counts.
  static void EndConversion(TRun& run, TConversionPipeline& pipeline, bool more);
  bool Commit(TRun& run, std::string& resultText);
  static bool ActionNotImplemented(const TNDJAction& action, std::string& resultText);
  // Commits the finished output file (engine/OutputFile.h); on success the output
  // becomes the working source of the batch with all its columns. False with the text
  // in FOutputTempFileError.
  bool ReplaceOutputFile(TOutputFile& output);

  std::string FSourceFileName;
  std::vector<std::string> FSourceFileNames;  // two or more; empty for one
  std::string FSourceColumn;
  bool FSourceSelectAllColumns = true;
  TNDJColumnList FSourceSelectColumns;
  std::string FSrcFileName;                           // working source of the batch
  const TNDJColumnList* FSrcSelectColumns = nullptr;  // working selection; null: all
  std::string FOutputFileName;
  TReadOptions FRead;
  TWriteOptions FWrite;
  TProgressState& FProgress;
  std::string FOutputTempFileError;
  int FMaxOpenFiles = kDefaultMaxOpenFiles;
  std::size_t FDiscoveryBudget = TDiscoveryLines::kDefaultBudget;
  int FSourceFd = -1;
  int FOutputFd = -1;
  TSelectColumnsHook FSelectColumnsHook;
  TConversionReport FReport;
  bool FJsonRecords = false;  // the running conversion's source is JSON
  int FThreads = 0;
  std::size_t FBlockBytes = kDefaultBlockBytes;
  std::int64_t FSheetRows = 0;
  // The records a workbook's column widths are measured on, at most.
  static constexpr std::int64_t kWidthRecords = 10000;
  TSourceOpener FSourceOpener;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_ENGINE_NDJSONUTILS_H_
