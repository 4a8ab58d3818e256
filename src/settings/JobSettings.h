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

// How the stored settings read a source: the source format and record path, what arrays
// give (Arrays, UnwindArray), the discovery lines (PreviewMaxLines, or every line with
// DiscoverAllLines) and the line size limit (MaxLineSize). No character filter: that is
// one object its owner shares between every reading (the window's, or the command line's).
TReadOptions ReadOptionsOf(const TAppSettings& settings);
// How the stored settings write the rows: quoting, header, letter case, the delimiter,
// the formula guard, the file format and line ends (those of `write` stay where none is
// chosen) and the temporary folder (TempDirectory when CustomTempDir, else none).
TWriteOptions WriteOptionsOf(const TAppSettings& settings, TWriteOptions write = {});

// The options Start copies: source and output names, the column page (on the custom
// page a copy of the selection; on the other page the job's copy is left as it was), and
// the reading and the writing above (the job's character filter is kept), so that the
// job discovers the columns the preview shows.
void ApplyRunSettings(const TAppSettings& settings, TNDJUtils& job);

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
