#include "cli/Cli.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/Commands.h"

namespace dunmarrow {
namespace {

constexpr const char* kUsage =
    "Usage: dunmarrow COMMAND [ARGS]\n"
    "\n"
    "Converts newline-delimited JSON (one object per line) into CSV.\n"
    "\n"
    "Without a command the window opens: dunmarrow [-config FILE] [-appsettingsdir] [SOURCE]\n"
    "\n"
    "Commands:\n"
    "  convert SOURCE OUTPUT [options]   convert one file (see 'dunmarrow convert --help')\n"
    "  columns SOURCE [options]          list the columns discovered in SOURCE\n"
    "  view FILE [options]               show the first rows of a delimiter-separated file\n"
    "\n"
    "  --help       show this help\n"
    "  --version    show the version\n";

struct TCommand {
  const char* name;
  int (*run)(const std::vector<std::string>&);
};

constexpr TCommand kCommands[] = {
    {"convert", RunConvertCommand},
    {"columns", RunColumnsCommand},
    {"view", RunViewCommand},
};

}  // namespace

bool IsCommandLineCall(int argc, char** argv) {
  if (argc >= 2) {
    for (const TCommand& command : kCommands)
      if (std::strcmp(argv[1], command.name) == 0 || std::strcmp(argv[1], "help") == 0) return true;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-appsettingsdir") continue;
    if (arg == "-config") {
      ++i;  // its value, whatever it is
      continue;
    }
    // Anything but a file to open (a subcommand, an option, a typo) is the command
    // line's, which explains what it does not know.
    std::error_code ec;
    if (arg.empty() || arg[0] == '-' || !std::filesystem::is_regular_file(arg, ec)) return true;
  }
  return false;
}

int RunCommandLine(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  const std::string first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (first == "--version") {
    std::printf("dunmarrow %s\n", DUNMARROW_VERSION);
    return kExitOk;
  }
  for (const TCommand& command : kCommands) {
    if (first == command.name) return command.run(std::vector<std::string>(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "dunmarrow: unknown command '%s'\n\n%s", first.c_str(), kUsage);
  return kExitUsage;
}

}  // namespace dunmarrow
