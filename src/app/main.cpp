// Program entry: the command-line subcommands run before anything else so that they
// never need a display; everything else opens the window.
#include "app/Application.h"
#include "cli/Cli.h"

int main(int argc, char** argv) {
  if (dunmarrow::IsCommandLineCall(argc, argv)) return dunmarrow::RunCommandLine(argc, argv);
  return dunmarrow::RunApplication(argc, argv);
}
