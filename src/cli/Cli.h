// The command line: `dunmarrow SUBCOMMAND ...`. Runs without any window or display.
#ifndef DUNMARROW_CLI_CLI_H_
#define DUNMARROW_CLI_CLI_H_

#include <string>
#include <vector>

namespace dunmarrow {

// Runs the subcommand named by the first word that is not one of the program's
// switches ("-config FILE", "-appsettingsdir", which may stand before the command and
// reach it as if given after it) and returns the process exit status: 0 success,
// 1 failure, 2 usage error, 130/143 stopped by SIGINT/SIGTERM.
int RunCommandLine(int argc, char** argv);

// What the window takes from the arguments.
struct TWindowArguments {
  std::vector<std::string> settingsSwitches;  // "-appsettingsdir", "-config FILE"
  std::string sourceFile;                     // the last file named, or empty
};

// True when the arguments are for the window, which gets them in `window`: none at
// all, the settings switches "-config FILE" and "-appsettingsdir", the toolkit's own
// options ("-platform NAME", "-style NAME", "-style=NAME", "-reverse", ...) and existing
// files to open. Anything else (a subcommand, --help, a mistyped word) is for the
// command line. A "-config" as the last word is ignored, as the window ignores it.
bool ReadWindowArguments(int argc, char** argv, TWindowArguments& window);

// Not ReadWindowArguments.
bool IsCommandLineCall(int argc, char** argv);

}  // namespace dunmarrow

#endif  // DUNMARROW_CLI_CLI_H_
