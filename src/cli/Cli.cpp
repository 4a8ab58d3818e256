/*
 * Decides whether the arguments belong to the window or to the command line, and runs the chosen
 * subcommand. ReadWindowArguments walks the words and gives up at the first one the window cannot
 * use; main then passes the same untouched arguments to RunCommandLine. That function scans the
 * leading options, answers help and version itself, and hands the remaining words to a handler
 * from the command table, whose result becomes the exit status.
 */
#include "cli/Cli.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Commands.h"
#include "cli/OptionScanner.h"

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
    "  --version    show the version\n"
    "\n"
    "Options that take a value come as --name=VALUE or --name VALUE; '--' ends the\n"
    "options. -config FILE and -appsettingsdir may stand before COMMAND as after it.\n";

struct TCommand {
  const char* name;
  int (*run)(const std::vector<std::string>&);
};

// Both the dispatch and the window test read this table, so a new row is enough to make a command
// known to them; the help text in kUsage is separate.
constexpr TCommand kCommands[] = {
    {"convert", RunConvertCommand},
    {"columns", RunColumnsCommand},
    {"view", RunViewCommand},
};

bool IsCommandName(std::string_view word) {
  // Has no row in the table because RunCommandLine answers it without a handler.
  if (word == "help") return true;
  for (const TCommand& command : kCommands)
    if (word == command.name) return true;
  return false;
}

// The program's settings switches, which the window and `convert` read.
constexpr TOptionSpec kSettingsSwitches[] = {
    {.name = "-appsettingsdir"},
    {.name = "-config", .takesValue = true, .valueWord = "a file"},
};

// What may stand before the command.
constexpr TOptionSpec kProgramOptions[] = {
    {.name = "--help", .stops = true},
    {.name = "-h", .stops = true},
    {.name = "--version", .stops = true},
    {.name = "-appsettingsdir"},
    {.name = "-config", .takesValue = true, .valueWord = "a file"},
};

// The toolkit's own options, which it takes out of the arguments when the window opens.
constexpr TOptionSpec kToolkitOptions[] = {
    {.name = "-platform", .takesValue = true},
    {.name = "-platformpluginpath", .takesValue = true},
    {.name = "-platformtheme", .takesValue = true},
    {.name = "-plugin", .takesValue = true},
    {.name = "-qwindowgeometry", .takesValue = true},
    {.name = "-qwindowicon", .takesValue = true},
    {.name = "-qwindowtitle", .takesValue = true},
    {.name = "-session", .takesValue = true},
    {.name = "-display", .takesValue = true},
    {.name = "-geometry", .takesValue = true},
    {.name = "-style", .takesValue = true},
    {.name = "-stylesheet", .takesValue = true},
    {.name = "-reverse"},
    {.name = "-widgetcount"},
};
// The toolkit options that also come as one word, "-style=fusion".
constexpr std::string_view kToolkitAttached[] = {
    "-style=", "-stylesheet=", "-qmljsdebugger=", "-dialogs=", "-fontengine="};

}  // namespace

bool ReadWindowArguments(int argc, char** argv, TWindowArguments& window) {
  // Clears results of an earlier call. When the function returns false, the fields may hold what
  // was read before the rejected word.
  window = TWindowArguments{};
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (const TOptionSpec* known = FindOption(kSettingsSwitches, word)) {
      if (!known->takesValue) {
        window.settingsSwitches.emplace_back(word);
      } else if (i + 1 < argc) {  // its value, whatever it is
        // The switch and its value are stored as two neighbouring entries, and ++i keeps the value
        // from being read as a command or a file. As the last word, "-config" stores nothing.
        window.settingsSwitches.emplace_back(word);
        window.settingsSwitches.emplace_back(argv[++i]);
      }
      continue;
    }
    if (const TOptionSpec* known = FindOption(kToolkitOptions, word)) {
      if (known->takesValue) ++i;  // Qt reports a missing value itself
      continue;
    }
    bool attached = false;
    for (std::string_view prefix : kToolkitAttached) attached = attached || word.starts_with(prefix);
    if (attached) continue;
    // A command, or anything but a file to open (an option, a typo), is the command
    // line's, which explains what it does not know.
    if (IsCommandName(word)) return false;
    // With an error code, is_regular_file reports a failed lookup as false instead of throwing, so
    // such a word goes to the command line.
    std::error_code ec;
    if (word.empty() || word[0] == '-' || !std::filesystem::is_regular_file(word, ec)) return false;
    // Each further file replaces the one before, so the last one named is opened.
    window.sourceFile = word;
  }
  return true;
}

bool IsCommandLineCall(int argc, char** argv) {
  TWindowArguments window;
  return !ReadWindowArguments(argc, argv, window);
}

int RunCommandLine(int argc, char** argv) {
  // Skips the program name. With argc 0 the min keeps the start at argv, giving an empty list
  // instead of a range that starts past its end.
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  TScanResult scan;
  if (!ScanOptions(args, kProgramOptions, scan, true)) {
    std::fprintf(stderr, "dunmarrow: %s\n\n%s", scan.error.c_str(), kUsage);
    return kExitUsage;
  }
  if (HasOption(scan, "--help") || HasOption(scan, "-h")) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (HasOption(scan, "--version")) {
    std::printf("dunmarrow %s\n", DUNMARROW_VERSION);
    return kExitOk;
  }
  const bool haveCommand = scan.next < args.size();
  // No words at all, or "help", is a request for help and succeeds. Settings switches without a
  // command fall through to the usage error below.
  if ((!haveCommand && scan.options.empty()) || (haveCommand && args[scan.next] == "help")) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (!haveCommand) {
    std::fprintf(stderr, "dunmarrow: missing COMMAND\n\n%s", kUsage);
    return kExitUsage;
  }
  const std::string& name = args[scan.next];
  for (const TCommand& command : kCommands) {
    if (name != command.name) continue;
    // The switches before the command reach it as if they came after it.
    const auto at = args.begin() + static_cast<std::ptrdiff_t>(scan.next);
    // For "-config a.ini convert in out", scan.next is 2, so the command receives "-config a.ini
    // in out" without its own name.
    std::vector<std::string> commandArgs(args.begin(), at);
    commandArgs.insert(commandArgs.end(), at + 1, args.end());
    return command.run(commandArgs);
  }
  std::fprintf(stderr, "dunmarrow: unknown command '%s'\n\n%s", name.c_str(), kUsage);
  return kExitUsage;
}

}  // namespace dunmarrow
