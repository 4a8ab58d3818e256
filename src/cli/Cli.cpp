#include "cli/Cli.h"

#include <cstdio>
#include <cstring>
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
