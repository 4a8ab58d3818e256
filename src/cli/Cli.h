// The command line: `dunmarrow SUBCOMMAND ...`. Runs without any window or display.
#ifndef DUNMARROW_CLI_CLI_H_
#define DUNMARROW_CLI_CLI_H_

namespace dunmarrow {

// Runs the subcommand named by argv[1] and returns the process exit status:
// 0 success, 1 failure, 2 usage error, 130/143 stopped by SIGINT/SIGTERM.
int RunCommandLine(int argc, char** argv);

// False when the arguments are for the window: none at all, the settings switches
// "-config FILE" and "-appsettingsdir", and existing files to open. Anything else (a
// subcommand, --help, a mistyped word) is for the command line.
bool IsCommandLineCall(int argc, char** argv);

}  // namespace dunmarrow

#endif  // DUNMARROW_CLI_CLI_H_
