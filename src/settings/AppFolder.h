// Where the settings file lives.
//
// Two command-line switches choose the place: "-appsettingsdir" keeps the settings in
// the program's folder, and "-config <path>" names the file (an absolute path is used
// as it is, any other path is taken relative to the program's folder). Without them
// the file is "dunmarrow.ini" in the per-user folder $XDG_CONFIG_HOME/Dunmarrow (or
// ~/.config/Dunmarrow), created owner-only on first need.
//
//   const std::string dir = GetAppSettingsDir("Dunmarrow", "dunmarrow.ini");
//   const std::string file = GetSettingsFilePath("dunmarrow.ini", dir);
//
// The switches are scanned once per process: by an explicit ParseSettingsSwitches call,
// or else on the first call of either location routine, which then reads the
// process's own command line. The scan state is process-wide and not guarded: call
// these routines from one thread (the window thread, or the command line's main).
#ifndef DUNMARROW_SETTINGS_APPFOLDER_H_
#define DUNMARROW_SETTINGS_APPFOLDER_H_

#include <string>
#include <string_view>
#include <vector>

namespace dunmarrow {

// The outcome of the switch scan.
enum class TSettingsSwitchState {
  sssNotScanned,     // nothing scanned yet
  sssScanned,        // scanned; no switch selects the program folder
  sssProgramFolder,  // scanned; a switch selects the program folder
};

// Scans `args` (the program's parameters, without the program name) once per process;
// calls after the first scan change nothing. Letter case of the switches matters. The
// value after "-config" is kept whole, however long, and is examined as a parameter
// itself.
void ParseSettingsSwitches(const std::vector<std::string>& args);

// The scan's outcome and the "-config" value (empty when none was given).
TSettingsSwitchState SettingsSwitchState();
const std::string& SettingsConfigPath();

// Forgets the scan, so the next call scans again, and clears any program folder set by
// SetProgramFolder. For tests.
void ResetSettingsSwitches();

// The folder of the running executable without a trailing "/" (from /proc/self/exe),
// or the folder given to SetProgramFolder; empty when it cannot be found.
std::string ProgramFolder();
// Makes ProgramFolder return `folder` (an empty text restores the real one). For tests.
void SetProgramFolder(std::string_view folder);

// The per-user configuration folder: $XDG_CONFIG_HOME when it is set and absolute,
// else $HOME/.config; empty when neither can be found.
std::string UserConfigFolder();

// The folder that should hold the settings file: the program folder when a switch
// selects it, or when the per-user folder cannot be found or created; otherwise the
// per-user folder plus `subFolder` (the program folder when `subFolder` is empty).
// A sub-folder created by this call (mode 0700) receives a copy of each ordinary file
// of the program folder that matches one of the ";"-separated wildcard masks of
// `copyFileMasks`; copy failures are ignored. An existing folder is never filled.
std::string GetAppSettingsDir(std::string_view subFolder, std::string_view copyFileMasks);

// The settings file's path: the "-config" value when one was given, else
// `defaultFileName`; a relative name is put inside `settingsDir` when that is not empty.
std::string GetSettingsFilePath(std::string_view defaultFileName, std::string_view settingsDir);

}  // namespace dunmarrow

#endif  // DUNMARROW_SETTINGS_APPFOLDER_H_
