// The rules of the one option scanner that convert, columns and view share: one table
// of argument lists, each with what the scan gives or the error it reports.
#include "cli/OptionScanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dunmarrow {
namespace {

// Checks the option scanner by comparing text: each test row pairs an argument list with one
// string that holds everything expected from the scan. Render runs ScanOptions against the option
// table below and flattens the outcome, options first, then "|" and the positional words, or just
// the error. Both tests share that table and Render; the second turns on stopAtPositional, which
// also adds the index where the scan ended. Changing a table entry or Render's spacing therefore
// changes the expected strings of both tests.
constexpr TOptionSpec kTable[] = {
    {.name = "--help", .stops = true},
    {.name = "-h", .stops = true},
    {.name = "--flag"},
    {.name = "--no-flag"},
    {.name = "--value", .takesValue = true},
    {.name = "-config", .takesValue = true, .valueWord = "a file"},
    {.name = "-appsettingsdir"},
};

// The options as "name" or "name=value", then "|" and the positional words, or the error.
std::string Render(const std::vector<std::string>& args, bool stopAtPositional = false) {
  TScanResult scan;
  // On failure only the message is rendered, so options or words met before the bad argument do
  // not appear: "a", "--bogus", "b" gives just the error.
  if (!ScanOptions(args, kTable, scan, stopAtPositional)) return "error: " + scan.error;
  std::string text;
  for (const TScannedOption& option : scan.options) {
    text += std::string(option.name);
    // The table is asked again whether the option takes a value, so an empty value still shows its
    // "=": "--value=" renders as "--value= |", while a switch renders as "--flag |".
    const TOptionSpec* known = FindOption(kTable, option.name);
    if (known != nullptr && known->takesValue) text += "=" + option.value;
    text += " ";
  }
  text += "|";
  for (const std::string& word : scan.positional) text += " " + word;
  if (stopAtPositional) text += " next " + std::to_string(scan.next);
  return text;
}

TEST(OptionScanner, Rules) {
  struct TCase {
    const char* name;
    std::vector<std::string> args;
    std::string expected;
  };
  // In the expected text a space follows each option and precedes each positional word, so an
  // empty argument list gives a bare "|".
  const TCase cases[] = {
      {"Nothing", {}, "|"},
      {"PositionalOnly", {"a", "b"}, "| a b"},
      {"DashAloneIsPositional", {"-", "-"}, "| - -"},
      {"OptionsAnywhere", {"a", "--flag", "b", "--no-flag"}, "--flag --no-flag | a b"},
      {"AttachedValue", {"--value=x"}, "--value=x |"},
      {"SeparateValue", {"--value", "x", "a"}, "--value=x | a"},
      {"EmptyAttachedValue", {"--value="}, "--value= |"},
      {"ValueHoldsEquals", {"--value=a=b"}, "--value=a=b |"},
      {"SeparateValueMayLookLikeAnOption", {"--value", "-x"}, "--value=-x |"},
      {"SeparateValueMayBeDoubleDash", {"--value", "--", "--flag"}, "--value=-- --flag |"},
      {"RepeatedOptionsKeepTheirOrder", {"--value=1", "--value=2"}, "--value=1 --value=2 |"},
      {"SingleDashSwitches",
       {"-appsettingsdir", "-config", "my file.ini", "a"},
       "-appsettingsdir -config=my file.ini | a"},
      {"DoubleDashEndsOptions", {"--flag", "--", "--flag", "-config", "-"}, "--flag | --flag -config -"},
      {"DoubleDashTwiceKeepsTheSecond", {"--", "--"}, "| --"},
      {"UnknownOption", {"a", "--bogus", "b"}, "error: unknown option '--bogus'"},
      {"UnknownOptionWithValueIsNamedWhole", {"--bogus=1"}, "error: unknown option '--bogus=1'"},
      {"UnknownSingleDash", {"-x"}, "error: unknown option '-x'"},
      {"NamesKeepTheirLetterCase", {"--Flag"}, "error: unknown option '--Flag'"},
      {"SingleDashIsNeverSplit", {"-config=a.ini"}, "error: unknown option '-config=a.ini'"},
      {"ValueForASwitch", {"--flag=1"}, "error: option '--flag' takes no value"},
      {"EmptyValueForASwitch", {"--flag="}, "error: option '--flag' takes no value"},
      {"MissingValue", {"a", "--value"}, "error: option '--value' needs a value"},
      {"MissingFile", {"-config"}, "error: option '-config' needs a file"},
      {"HelpStopsTheScan", {"a", "--help", "--bogus", "--value"}, "--help | a"},
      {"ShortHelp", {"-h"}, "-h |"},
      {"ErrorBeforeHelpCounts", {"--bogus", "--help"}, "error: unknown option '--bogus'"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Render(c.args), c.expected);
  }
}

// Before a command: the scan ends at the first positional word, which `next` indexes.
TEST(OptionScanner, StopsAtTheFirstPositionalWord) {
  struct TCase {
    const char* name;
    std::vector<std::string> args;
    std::string expected;
  };
  // In SwitchesThenCommand, "convert" at index 1 is taken as the value of -config, so the first
  // positional word is "view" at index 3 and "--flag" after it is left unscanned. With no command,
  // next equals the number of arguments; a "--" or a help option is counted as passed, giving 1.
  const TCase cases[] = {
      {"CommandFirst", {"convert", "--flag"}, "| next 0"},
      {"SwitchesThenCommand",
       {"-config", "convert", "-appsettingsdir", "view", "--flag"},
       "-config=convert -appsettingsdir | next 3"},
      {"NoCommand", {"-appsettingsdir"}, "-appsettingsdir | next 1"},
      {"DoubleDashThenCommand", {"--", "--flag"}, "| next 1"},
      {"HelpStops", {"--help", "convert"}, "--help | next 1"},
      {"UnknownBeforeCommand", {"--bogus", "convert"}, "error: unknown option '--bogus'"},
  };
  for (const TCase& c : cases) {
    // Names the row in a failure message, since all rows share one assertion.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Render(c.args, true), c.expected);
  }
}

}  // namespace
}  // namespace dunmarrow
