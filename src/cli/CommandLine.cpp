#include "cli/CommandLine.h"

#include <unistd.h>

#include <charconv>

#include "engine/ColumnDiscovery.h"
#include "engine/NDJSONAction.h"
#include "engine/NDJSONUtils.h"

namespace dunmarrow {

bool ParseInt(std::string_view text, int& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

TParseResult ParseConvertOptions(const std::vector<std::string>& args, TConvertOptions& options,
                                 std::string& error) {
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg == "-" || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // The settings-file switches of the program, in their own single-dash form.
    if (arg == "-appsettingsdir") {
      options.settingsSwitches.push_back(arg);
      continue;
    }
    if (arg == "-config") {
      if (i + 1 >= args.size()) {
        error = "option '-config' needs a file";
        return TParseResult::prError;
      }
      options.settingsSwitches.push_back(arg);
      options.settingsSwitches.push_back(args[++i]);
      continue;
    }
    std::string name = arg;
    std::optional<std::string> value;
    if (const auto eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    // Options that take a value accept "--name=value" and "--name value".
    auto takeValue = [&]() -> bool {
      if (value) return true;
      if (i + 1 >= args.size()) {
        error = "option '" + name + "' needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };
    auto noValue = [&]() -> bool {
      if (!value) return true;
      error = "option '" + name + "' takes no value";
      return false;
    };

    if (name == "--help" || name == "-h") return TParseResult::prHelp;
    // Switches that a settings file can also set: each has a "--no-" form that turns it
    // off, so a stored choice can be overridden either way.
    static constexpr struct {
      const char* name;
      std::optional<bool> TConvertOptions::*field;
    } kSwitches[] = {
        {"header", &TConvertOptions::header}, {"quote", &TConvertOptions::quote},
        {"quote-empty", &TConvertOptions::quoteEmpty}, {"upper", &TConvertOptions::upper},
        {"lower", &TConvertOptions::lower}, {"bom", &TConvertOptions::bom},
        {"filter", &TConvertOptions::filter},
    };
    bool isSwitch = false;
    for (const auto& sw : kSwitches) {
      const std::string on = std::string("--") + sw.name;
      const std::string off = std::string("--no-") + sw.name;
      if (name != on && name != off) continue;
      if (!noValue()) return TParseResult::prError;
      options.*(sw.field) = name == on;
      isSwitch = true;
    }
    if (isSwitch) continue;
    if (name == "--progress") { if (!noValue()) return TParseResult::prError; options.progress = true; }
    else if (name == "--quiet" || name == "-q") { if (!noValue()) return TParseResult::prError; options.quiet = true; }
    else if (name == "--settings") { if (!noValue()) return TParseResult::prError; options.useSettings = true; }
    else if (name == "--eol") {
      if (!takeValue()) return TParseResult::prError;
      if (*value == "windows") options.unixEol = false;
      else if (*value == "unix") options.unixEol = true;
      else {
        error = "--eol must be 'windows' or 'unix', not '" + *value + "'";
        return TParseResult::prError;
      }
    } else if (name == "--discover-lines") {
      if (!takeValue()) return TParseResult::prError;
      int n = 0;
      if (!ParseInt(*value, n)) {
        error = "--discover-lines needs a whole number, not '" + *value + "'";
        return TParseResult::prError;
      }
      options.discoverLines = n;
    } else if (name == "--allowed-chars") {
      if (!takeValue()) return TParseResult::prError;
      options.allowedChars = *value;
      options.filter = true;
    } else if (name == "--temp-dir") {
      if (!takeValue()) return TParseResult::prError;
      if (value->empty()) {
        error = "--temp-dir needs a folder";
        return TParseResult::prError;
      }
      options.tempDir = *value;
    } else if (name == "--columns") {
      if (!takeValue()) return TParseResult::prError;
      options.columns = *value;
    } else {
      error = "unknown option '" + arg + "'";
      return TParseResult::prError;
    }
  }
  if (options.quiet && options.progress) {
    error = "--quiet and --progress exclude each other";
    return TParseResult::prError;
  }
  if (positional.size() > 2) {
    error = "too many arguments (expected SOURCE OUTPUT)";
    return TParseResult::prError;
  }
  if (positional.size() >= 1) options.source = positional[0];
  if (positional.size() == 2) options.output = positional[1];
  if (!options.useSettings && positional.size() < 2) {
    error = positional.empty() ? "missing SOURCE and OUTPUT" : "missing OUTPUT";
    return TParseResult::prError;
  }
  if (positional.size() == 1) {
    error = "give both SOURCE and OUTPUT, or neither";
    return TParseResult::prError;
  }
  return TParseResult::prOk;
}

namespace {

struct TColumnRequest {
  std::string name;
  std::string header;
  bool hasHeader = false;
  bool byNumber = false;  // "#N", the "#" not escaped
};

bool SplitColumnList(std::string_view list, std::vector<TColumnRequest>& requests, std::string& error) {
  TColumnRequest request;
  bool inHeader = false;
  bool atStart = true;
  auto finish = [&]() -> bool {
    if (request.name.empty() && !request.byNumber) {
      error = "--columns has an empty item";
      return false;
    }
    requests.push_back(std::move(request));
    request = TColumnRequest{};
    inHeader = false;
    atStart = true;
    return true;
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    char c = list[i];
    bool escaped = false;
    if (c == '\\' && i + 1 < list.size()) {
      c = list[++i];
      escaped = true;
    }
    if (!escaped && c == ',') {
      if (!finish()) return false;
      continue;
    }
    if (!escaped && c == '=' && !inHeader) {
      inHeader = true;
      request.hasHeader = true;
      continue;
    }
    if (inHeader) {
      request.header.push_back(c);
    } else {
      if (atStart && !escaped && c == '#') request.byNumber = true;
      else request.name.push_back(c);
      atStart = false;
    }
  }
  return finish();
}

std::string DiscoveredList(const TColumnDiscovery& columns) {
  if (columns.Count() == 0) return "no columns were discovered";
  std::string text = "the discovered columns are:";
  for (int i = 0; i < columns.Count(); ++i) {
    text += i == 0 ? " " : ", ";
    text += "#" + std::to_string(i + 1) + " " + columns.Names()[static_cast<std::size_t>(i)];
  }
  return text;
}

}  // namespace

bool BuildColumnSelection(std::string_view list, const TColumnDiscovery& columns, TNDJColumnList& selection,
                          std::string& error) {
  std::vector<TColumnRequest> requests;
  if (!SplitColumnList(list, requests, error)) return false;
  selection.Clear();
  for (const TColumnRequest& request : requests) {
    int index = -1;
    if (request.byNumber) {
      int n = 0;
      if (ParseInt(request.name, n) && n >= 1 && n <= columns.Count()) index = n - 1;
    } else {
      index = columns.IndexOfText(request.name);
    }
    if (index < 0) {
      error = "--columns: no column '" + std::string(request.byNumber ? "#" : "") + request.name + "'; " +
              DiscoveredList(columns);
      return false;
    }
    const int at = selection.AddColumn(index, true);
    if (request.hasHeader) selection.Items(at).SetColumnName(request.header);
  }
  return true;
}

void ApplyConvertOptions(const TConvertOptions& options, TNDJUtils& job) {
  job.SetSourceFileName(options.source);
  job.SetOutputFileName(options.output);
  if (options.source == "-") job.SetSourceDescriptor(STDIN_FILENO);
  if (options.output == "-") job.SetOutputDescriptor(STDOUT_FILENO);
  if (options.header) job.SetOutHeader(*options.header);
  if (options.quote) job.SetQuoteColumns(*options.quote);
  if (options.quoteEmpty) job.SetQuoteEmptyColumn(*options.quoteEmpty);
  if (options.upper) job.SetOutUpperCase(*options.upper);
  if (options.lower) job.SetOutLowerCase(*options.lower);
  // Upper case wins over lower case in the job, so an upper case the job already has
  // (from the settings file) must not undo a --lower given here.
  if (options.lower.value_or(false) && !options.upper) job.SetOutUpperCase(false);
  if (options.bom) job.SetOutFileFormat(*options.bom ? TOutFileFormat::offUTF8BOM : TOutFileFormat::offUTF8);
  if (options.unixEol)
    job.SetOutFileEndings(*options.unixEol ? TOutFileEndings::ofeUnix : TOutFileEndings::ofeWindows);
  if (options.discoverLines) job.SetPreviewLines(*options.discoverLines);
  if (options.tempDir) job.SetTempDirectory(*options.tempDir);
}

}  // namespace dunmarrow
