// `dunmarrow columns SOURCE [options]`: the column names the conversion would discover,
// one a line, in discovery order; what the preview and the column panel show.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "engine/ColumnDiscovery.h"
#include "engine/Limits.h"
#include "engine/NDJParser.h"
#include "settings/AppSettings.h"
#include "textio/LineReaderWriter.h"

namespace dunmarrow {
namespace {

constexpr const char* kColumnsUsage =
    "Usage: dunmarrow columns SOURCE [options]\n"
    "\n"
    "Prints the columns discovered in SOURCE (newline-delimited JSON; '-' reads standard\n"
    "input), one a line, in the order 'convert' writes them. '#N' in\n"
    "'convert --columns' refers to the N-th line of this list.\n"
    "\n"
    "Options:\n"
    "  --discover-lines=N    discover from the first N lines (default 1000)\n"
    "  --filter              drop source characters outside the default allowed set\n"
    "  --allowed-chars=SET   drop source characters outside SET\n"
    "  --help                show this help\n";

int Usage(const std::string& error) {
  std::fprintf(stderr, "dunmarrow columns: %s\nTry 'dunmarrow columns --help'.\n", error.c_str());
  return kExitUsage;
}

}  // namespace

int RunColumnsCommand(const std::vector<std::string>& args) {
  std::optional<std::string> source;
  int discoverLines = kDefaultPreviewLines;
  std::optional<std::string> allowed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string name = arg;
    std::optional<std::string> value;
    if (arg.starts_with("--")) {
      if (const auto eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
      }
    }
    auto takeValue = [&]() -> bool {
      if (value) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    if (name == "--help" || name == "-h") {
      std::fputs(kColumnsUsage, stdout);
      return kExitOk;
    } else if (name == "--discover-lines") {
      if (!takeValue()) return Usage("option '--discover-lines' needs a value");
      if (!ParseInt(*value, discoverLines))
        return Usage("--discover-lines needs a whole number, not '" + *value + "'");
    } else if (name == "--filter" && !value) {
      if (!allowed) allowed = std::string(kDefaultAllowedChars);
    } else if (name == "--allowed-chars") {
      if (!takeValue()) return Usage("option '--allowed-chars' needs a value");
      allowed = *value;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option '" + arg + "'");
    } else if (!source) {
      source = arg;
    } else {
      return Usage("too many arguments (expected one SOURCE)");
    }
  }
  if (!source) return Usage("missing SOURCE");

  if (allowed) {
    TLineReader::SetRejectChars(*allowed);
  } else {
    TLineReader::ResetRejectChars();
  }
  try {
    std::unique_ptr<TLineReader> reader = *source == "-"
                                              ? std::make_unique<TLineReader>(STDIN_FILENO, false, "standard input")
                                              : std::make_unique<TLineReader>(*source);
    TNDJParser parser(kMaxColumns);
    TColumnDiscovery columns;
    DiscoverColumns(*reader, discoverLines, parser, columns, nullptr);
    for (const std::string& column : columns.Names()) {
      std::fwrite(column.data(), 1, column.size(), stdout);
      std::fputc('\n', stdout);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::perror("dunmarrow columns: standard output");
      return kExitFailure;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dunmarrow columns: %s\n", e.what());
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace dunmarrow
