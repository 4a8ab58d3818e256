// Which arguments start the window and which the command line: the window takes no
// arguments, the settings switches, the toolkit's own options and files to open;
// everything else (a subcommand, an option, a mistyped word) goes to the command line,
// which explains itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/Cli.h"

namespace dunmarrow {
namespace {

bool ForCommandLine(std::vector<std::string> args) {
  args.insert(args.begin(), "dunmarrow");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return IsCommandLineCall(static_cast<int>(argv.size()), argv.data());
}

// What the window gets: its settings switches, then "|" and the file to open.
std::string ForWindow(std::vector<std::string> args) {
  args.insert(args.begin(), "dunmarrow");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  TWindowArguments window;
  if (!ReadWindowArguments(static_cast<int>(argv.size()), argv.data(), window)) return "command line";
  std::string text;
  for (const std::string& s : window.settingsSwitches) text += s + " ";
  return text + "| " + window.sourceFile;
}

TEST(CommandLineCall, TellsWindowArgumentsFromCommands) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("dunmarrow-call-" + std::to_string(::getpid()) + ".ndjson");
  std::ofstream(file) << "{}\n";
  const std::string existing = file.string();
  struct TCase {
    std::vector<std::string> args;
    bool commandLine;
  };
  const TCase cases[] = {
      {{}, false},
      {{"-appsettingsdir"}, false},
      {{"-config", "my.ini"}, false},
      {{"-config", "convert"}, false},  // a switch's value, not a command
      {{existing}, false},
      {{"-config", "a.ini", existing, "-appsettingsdir"}, false},
      {{"-config"}, false},  // the window ignores a "-config" without a value
      {{"-platform", "offscreen"}, false},
      {{"-platform", "offscreen", "-style", "fusion", existing}, false},
      {{"-style=fusion", "-reverse", "-widgetcount", "-qwindowtitle", "--help"}, false},
      {{"-stylesheet", "convert"}, false},  // a toolkit option's value
      {{"-config", "a.ini", "convert", "--settings"}, true},
      {{"-appsettingsdir", "view", existing}, true},
      {{"-platform", "offscreen", "convert"}, true},
      {{"-platform=offscreen"}, true},  // Qt takes this one only as two words
      {{"-styles"}, true},
      {{"convert", "a", "b"}, true},
      {{"columns", existing}, true},
      {{"view", existing}, true},
      {{"help"}, true},
      {{"--help"}, true},
      {{"-h"}, true},
      {{"--version"}, true},
      {{"conver"}, true},  // a typo is the command line's to report
      {{existing, "--header"}, true},
      {{"-AppSettingsDir"}, true},  // switches are case-sensitive
      {{""}, true},
  };
  for (const TCase& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    EXPECT_EQ(ForCommandLine(c.args), c.commandLine);
  }
  std::filesystem::remove(file);
}

TEST(CommandLineCall, GivesTheWindowItsSwitchesAndFile) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("dunmarrow-open-" + std::to_string(::getpid()) + ".ndjson");
  std::ofstream(file) << "{}\n";
  const std::string existing = file.string();
  struct TCase {
    std::vector<std::string> args;
    std::string expected;
  };
  const TCase cases[] = {
      {{}, "| "},
      {{existing}, "| " + existing},
      {{"-platform", "offscreen", "-config", "my file.ini", existing, "-appsettingsdir"},
       "-config my file.ini -appsettingsdir | " + existing},
      {{"-config", existing}, "-config " + existing + " | "},
      {{"-config", "a.ini", "-config", ""}, "-config a.ini -config  | "},
      {{"-appsettingsdir", "-config"}, "-appsettingsdir | "},
      {{"-style", "fusion", existing, "-style=windows", existing}, "| " + existing},
      {{"-config", "a.ini", "columns", existing}, "command line"},
  };
  for (const TCase& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    EXPECT_EQ(ForWindow(c.args), c.expected);
  }
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace dunmarrow
