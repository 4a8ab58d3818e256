// Program entry: the command-line subcommands run before anything else so that they
// never need a display.
#include "cli/Cli.h"

int main(int argc, char** argv) { return dunmarrow::RunCommandLine(argc, argv); }
