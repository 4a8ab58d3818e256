// The one option scanner of the command line. Every command declares its options in a
// table and gets back the options met, in order, and its positional arguments.
//
// The rules:
// - A word that does not start with "-", and "-" alone, is a positional argument;
//   options and positional arguments may come in any order.
// - "--" ends the options: every later word is positional.
// - A word starting with "--" that holds "=" is the option before the "=" with the
//   value after it ("--eol=unix", "--temp-dir=" gives an empty value).
// - An option that takes a value and has none attached takes the next word as it
//   stands, even when that word starts with "-" ("--eol unix", "-config FILE").
// - Names match exactly, letter case included; single-dash names ("-config", "-h") are
//   never split at "=".
// - Errors, each naming the word: an option the table does not hold, a value given to
//   an option that takes none, and an option that takes a value as the last word.
// - An option marked `stops` ("--help") ends the scan where it stands, so what follows
//   it is not judged.
#ifndef DUNMARROW_CLI_OPTIONSCANNER_H_
#define DUNMARROW_CLI_OPTIONSCANNER_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dunmarrow {

struct TOptionSpec {
  std::string_view name;  // with its dashes: "--header", "-h", "-config"
  bool takesValue = false;
  bool stops = false;
  std::string_view valueWord = "a value";  // "option '-config' needs a file"
};

struct TScannedOption {
  std::string_view name;  // the table's name (for "--eol=unix": "--eol")
  std::string value;      // empty for an option that takes none
};

struct TScanResult {
  std::vector<TScannedOption> options;  // in the order given
  std::vector<std::string> positional;
  std::string error;     // what is wrong, when the scan failed
  std::size_t next = 0;  // the first word not scanned
};

// Scans `args` against `table`. False, with `result.error`, on the first word that
// breaks a rule. With `stopAtPositional` the scan ends before the first positional
// word (the program's own switches before a command), which `result.next` indexes.
bool ScanOptions(const std::vector<std::string>& args, std::span<const TOptionSpec> table, TScanResult& result,
                 bool stopAtPositional = false);

// The table's entry named `name`, or null.
const TOptionSpec* FindOption(std::span<const TOptionSpec> table, std::string_view name);

// True when the scan met the option `name`.
bool HasOption(const TScanResult& result, std::string_view name);

}  // namespace dunmarrow

#endif  // DUNMARROW_CLI_OPTIONSCANNER_H_
