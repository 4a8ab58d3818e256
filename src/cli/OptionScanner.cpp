/*
 * Turns a word list into named options and positional words by walking it once from left to right.
 * Each option is looked up in the caller's table, which decides whether it consumes a value or
 * ends the walk. Results are appended to what the caller passed in, and the stored names are views
 * of the table's text, so that text must outlive the result.
 */
#include "cli/OptionScanner.h"

namespace dunmarrow {

const TOptionSpec* FindOption(std::span<const TOptionSpec> table, std::string_view name) {
  for (const TOptionSpec& known : table)
    if (known.name == name) return &known;
  return nullptr;
}

bool HasOption(const TScanResult& result, std::string_view name) {
  for (const TScannedOption& option : result.options)
    if (option.name == name) return true;
  return false;
}

bool ScanOptions(const std::vector<std::string>& args, std::span<const TOptionSpec> table, TScanResult& result,
                 bool stopAtPositional) {
  bool optionsEnded = false;
  std::size_t i = 0;
  auto fail = [&](std::string error) {
    result.error = std::move(error);
    // For a missing value this still indexes the option itself, as i has not moved on.
    result.next = i;
    return false;
  };
  for (; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (optionsEnded || word == "-" || !word.starts_with('-')) {
      if (stopAtPositional) break;
      result.positional.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    std::string_view name = word;
    const std::size_t eq = word.starts_with("--") ? word.find('=') : std::string::npos;
    if (eq != std::string::npos) name = name.substr(0, eq);
    const TOptionSpec* known = FindOption(table, name);
    if (known == nullptr) return fail("unknown option '" + word + "'");
    TScannedOption option{known->name, {}};
    if (eq != std::string::npos) {
      if (!known->takesValue) return fail("option '" + std::string(known->name) + "' takes no value");
      option.value = word.substr(eq + 1);
    } else if (known->takesValue) {
      if (i + 1 >= args.size())
        return fail("option '" + std::string(known->name) + "' needs " + std::string(known->valueWord));
      // Taking the value advances i, so the loop never judges that word as an option.
      option.value = args[++i];
    }
    result.options.push_back(std::move(option));
    if (known->stops) {
      // The break skips the loop's own increment, so step past the stopping option here.
      ++i;
      break;
    }
  }
  result.next = i;
  return true;
}

}  // namespace dunmarrow
