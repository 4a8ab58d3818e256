// From the settings file to the conversion job: the one place that says which stored
// value becomes which option of the job. The window copies its controls into a
// TAppSettings and hands it on when Start is pressed; `convert --settings` hands on the
// file as read and then lays its own explicit options on top, so both run the same job.
//
//   TAppSettings settings;
//   settings.LoadSettingsFile(GetSettingsFileName(true));
//   ApplySettingsToJob(settings, job);
#ifndef DUNMARROW_SETTINGS_JOBSETTINGS_H_
#define DUNMARROW_SETTINGS_JOBSETTINGS_H_

#include "engine/NDJSONAction.h"
#include "engine/NDJSONUtils.h"
#include "settings/AppSettings.h"

namespace dunmarrow {

// The options Start copies: the temporary folder (TempDirectory when CustomTempDir,
// else none), source and output names, the column page, on the custom page a copy of
// the selection (on the other page the job's copy is left as it was), quoting, header,
// letter case, the delimiter, the source format and record path, the file format and line ends (each left as it was
// when none is chosen), and the discovery lines (PreviewMaxLines, or every line with DiscoverAllLines), and what arrays
// give (Arrays, UnwindArray), so that the job discovers the columns the preview shows.
void ApplyRunSettings(const TAppSettings& settings, TNDJUtils& job);

// What the stored "Arrays:" choice asks of a parser: the array mode, and the array to
// unwind (empty unless the choice is rows).
TArrayMode ArrayModeOf(const TAppSettings& settings);
std::string UnwindPathOf(const TAppSettings& settings);

// The options that follow the program settings rather than Start: the number of
// discovery lines (PreviewMaxLines), MaxOpenFiles and MaxLineSize.
void ApplyProgramSettings(const TAppSettings& settings, TNDJUtils& job);

// Both: the job exactly as the window runs it after loading this settings file.
void ApplySettingsToJob(const TAppSettings& settings, TNDJUtils& job);

// Maps a selection onto `columnCount` discovered columns as the column panel does when
// it is rebuilt: items naming a column outside 0 .. columnCount - 1 are dropped, the
// others keep their order, and every column no item names is appended, unchecked and
// without a custom name, in discovery order. Two items naming one column both stay.
void FitSelectionToColumns(TNDJColumnList& items, int columnCount);

}  // namespace dunmarrow

#endif  // DUNMARROW_SETTINGS_JOBSETTINGS_H_
