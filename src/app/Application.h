// The program's window side: the application object, the main window, the viewer and
// the settings dialog, and the event loop.
#ifndef DUNMARROW_APP_APPLICATION_H_
#define DUNMARROW_APP_APPLICATION_H_

#include <string>
#include <vector>

namespace dunmarrow {

// Runs the windows until the main window closes; returns the process exit status.
// `argc` and `argv` go to the toolkit as they stand, which takes its own options
// ("-platform", "-style", ...) from them and keeps them until the program ends;
// `settingsSwitches` ("-config FILE", "-appsettingsdir") choose the settings file and
// `sourceFile`, when not empty, is opened.
int RunApplication(int& argc, char** argv, const std::vector<std::string>& settingsSwitches,
                   const std::string& sourceFile);

}  // namespace dunmarrow

#endif  // DUNMARROW_APP_APPLICATION_H_
