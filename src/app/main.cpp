// Program entry: the command-line subcommands run before anything else so that they
// never need a display; everything else opens the window, which gets the whole command
// line so that the toolkit takes its own options from it.
#include "app/Application.h"
#include "cli/Cli.h"

int main(int argc, char** argv) {
  dunmarrow::TWindowArguments window;
  if (!dunmarrow::ReadWindowArguments(argc, argv, window)) return dunmarrow::RunCommandLine(argc, argv);
  return dunmarrow::RunApplication(argc, argv, window.settingsSwitches, window.sourceFile);
}
