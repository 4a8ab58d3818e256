#include "settings/JobSettings.h"

#include <cstddef>
#include <vector>

namespace dunmarrow {

void ApplyRunSettings(const TAppSettings& settings, TNDJUtils& job) {
  job.SetTempDirectory(settings.CustomTempDir ? settings.TempDirectory : std::string());
  job.SetSourceFileName(settings.SourceFile);
  job.SetSourceSelectAllColumns(settings.SelectCustomColumns == 0);
  if (settings.SelectCustomColumns == 1) job.SourceSelectColumns().AssignItems(settings.SelectColumns);
  job.SetOutputFileName(settings.OutputFile);
  job.SetQuoteColumns(settings.QuoteColumns);
  job.SetOutHeader(settings.OutHeader);
  job.SetOutUpperCase(settings.OutUpperCase);
  job.SetOutLowerCase(settings.OutLowerCase);
  job.SetColumnDelimiter(settings.ColumnDelimiter);
  job.SetRecordFormat(TRecordFormat{settings.SourceFormat, settings.RecordPath});
  job.SetSafeFormulas(settings.SafeFormulas);
  switch (settings.OutFileFormat) {
    case 0:
      job.SetOutFileFormat(TOutFileFormat::offUTF8);
      break;
    case 1:
      job.SetOutFileFormat(TOutFileFormat::offUTF8BOM);
      break;
    default:
      break;
  }
  switch (settings.OutFileEndings) {
    case 0:
      job.SetOutFileEndings(TOutFileEndings::ofeWindows);
      break;
    case 1:
      job.SetOutFileEndings(TOutFileEndings::ofeUnix);
      break;
    default:
      break;
  }
  job.SetPreviewLines(settings.PreviewMaxLines);
  job.SetDiscoverAllLines(settings.DiscoverAllLines);
  job.SetArrayMode(ArrayModeOf(settings));
  job.SetUnwindPath(UnwindPathOf(settings));
}

TArrayMode ArrayModeOf(const TAppSettings& settings) {
  return settings.Arrays == TStoredArrays::saColumns ? TArrayMode::amColumns : TArrayMode::amText;
}

std::string UnwindPathOf(const TAppSettings& settings) {
  return settings.Arrays == TStoredArrays::saRows ? settings.UnwindArray : std::string();
}

void ApplyProgramSettings(const TAppSettings& settings, TNDJUtils& job) {
  job.SetPreviewLines(settings.PreviewMaxLines);
  job.SetMaxOpenFiles(settings.MaxOpenFiles);
  job.SetMaxLineSize(settings.MaxLineSize);
}

void ApplySettingsToJob(const TAppSettings& settings, TNDJUtils& job) {
  ApplyProgramSettings(settings, job);
  ApplyRunSettings(settings, job);
}

void FitSelectionToColumns(TNDJColumnList& items, int columnCount) {
  const std::size_t count = columnCount > 0 ? static_cast<std::size_t>(columnCount) : 0;
  std::vector<bool> named(count, false);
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
