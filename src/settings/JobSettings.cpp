/*
 * Translates stored settings into the options a conversion job runs with. ReadOptionsOf and
 * WriteOptionsOf build option values without touching a job; ApplyRunSettings puts them into one,
 * together with the file names and the column choice, while ApplyProgramSettings changes single
 * options in place. FitSelectionToColumns stands apart: it edits a column list to match a known
 * number of columns.
 */
#include "settings/JobSettings.h"

#include <cstddef>
#include <vector>

namespace dunmarrow {

TReadOptions ReadOptionsOf(const TAppSettings& settings) {
  TReadOptions read;
  read.format = TRecordFormat{settings.SourceFormat, settings.RecordPath};
  read.maxLineSize = settings.MaxLineSize;
  read.arrays = settings.Arrays == TStoredArrays::saColumns ? TArrayMode::amColumns : TArrayMode::amText;
  // For saRows, read.arrays above stays amText and this name alone asks for rows; in the other
  // modes a stored UnwindArray is ignored.
  read.unwind = settings.Arrays == TStoredArrays::saRows ? settings.UnwindArray : std::string();
  read.discoverLines = settings.PreviewMaxLines;
  read.discoverAll = settings.DiscoverAllLines;
  return read;
}

TWriteOptions WriteOptionsOf(const TAppSettings& settings, TWriteOptions write) {
  write.outputType = OutputTypeOfName(settings.OutputFile);
  write.quote = settings.QuoteColumns;
  write.header = settings.OutHeader;
  write.upperCase = settings.OutUpperCase;
  write.lowerCase = settings.OutLowerCase;
  write.delimiter = settings.ColumnDelimiter;
  write.safeFormulas = settings.SafeFormulas;
  // -1 passes neither this test nor the one for the endings below, so the value that came in with
  // write survives.
  if (settings.OutFileFormat == 0 || settings.OutFileFormat == 1)
    write.fileFormat = settings.OutFileFormat == 1 ? TOutFileFormat::offUTF8BOM : TOutFileFormat::offUTF8;
  if (settings.OutFileEndings == 0 || settings.OutFileEndings == 1)
    write.endings = settings.OutFileEndings == 1 ? TOutFileEndings::ofeUnix : TOutFileEndings::ofeWindows;
  write.tempDirectory = settings.CustomTempDir ? settings.TempDirectory : std::string();
  return write;
}

void ApplyRunSettings(const TAppSettings& settings, TNDJUtils& job) {
  if (settings.SourceFiles.size() > 1) {
    job.SetSourceFileNames(settings.SourceFiles);
  } else {
    job.SetSourceFileName(settings.SourceFile);
  }
  job.SetSourceSelectAllColumns(settings.SelectCustomColumns == 0);
  if (settings.SelectCustomColumns == 1) job.SourceSelectColumns().AssignItems(settings.SelectColumns);
  job.SetOutputFileName(settings.OutputFile);
  // The character filter is the caller's one object, shared by every reading it makes.
  TReadOptions read = ReadOptionsOf(settings);
  // SetReadOptions below is handed a newly built set, so the job's filter has to be carried over
  // first or it would be lost.
  read.charFilter = job.ReadOptions().charFilter;
  job.SetReadOptions(std::move(read));
  job.SetWriteOptions(WriteOptionsOf(settings, job.WriteOptions()));
}

void ApplyProgramSettings(const TAppSettings& settings, TNDJUtils& job) {
  job.ReadOptions().discoverLines = settings.PreviewMaxLines;
  job.SetMaxOpenFiles(settings.MaxOpenFiles);
  job.ReadOptions().maxLineSize = settings.MaxLineSize;
}

void ApplySettingsToJob(const TAppSettings& settings, TNDJUtils& job) {
  ApplyProgramSettings(settings, job);
  ApplyRunSettings(settings, job);
}

void FitSelectionToColumns(TNDJColumnList& items, int columnCount) {
  const std::size_t count = columnCount > 0 ? static_cast<std::size_t>(columnCount) : 0;
  std::vector<bool> named(count, false);
  // With columnCount 3 and items naming 5 and 1, 5 is deleted, 1 stays, then 0 and 2 are appended
  // unchecked. A count of zero or less deletes every item and appends none.
  for (int i = 0; i < items.Count();) {
    const int column = items.Items(i).ColumnIndex();
    if (column >= 0 && column < columnCount) {
      named[static_cast<std::size_t>(column)] = true;
      ++i;
    } else {
      items.Delete(i);  // the next item moves into position i
    }
  }
  for (int column = 0; column < columnCount; ++column)
    if (!named[static_cast<std::size_t>(column)]) items.AddColumn(column, false);
}

}  // namespace dunmarrow
