#include "cli/OptionScanner.h"

namespace dunmarrow {

const TOptionSpec* FindOption(std::span<const TOptionSpec> table, std::string_view name) {
  for (const TOptionSpec& spec : table)
    if (spec.name == name) return &spec;
  return nullptr;
}

bool HasOption(const TScanResult& result, std::string_view name) {
  for (const TScannedOption& option : result.options)
    if (option.name == name) return true;
  return false;
}

bool ScanOptions(const std::vector<std::string>& args, std::span<const TOptionSpec> table,
                 TScanResult& result, bool stopAtPositional) {
  bool optionsEnded = false;
  std::size_t i = 0;
  auto fail = [&](std::string error) {
    result.error = std::move(error);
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
    const TOptionSpec* spec = FindOption(table, name);
    if (spec == nullptr) return fail("unknown option '" + word + "'");
    TScannedOption option{spec->name, {}};
    if (eq != std::string::npos) {
      if (!spec->takesValue) return fail("option '" + std::string(spec->name) + "' takes no value");
      option.value = word.substr(eq + 1);
    } else if (spec->takesValue) {
      if (i + 1 >= args.size())
        return fail("option '" + std::string(spec->name) + "' needs " +
                    std::string(spec->valueWord));
      option.value = args[++i];
    }
    result.options.push_back(std::move(option));
    if (spec->stops) {
      ++i;
      break;
    }
  }
  result.next = i;
  return true;
}

}  // namespace dunmarrow
