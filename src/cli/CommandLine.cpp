/*
 * Turns command words into option fields, most of them optional, and lays those that were given
 * over a conversion job, so that values the job already holds from a settings file generally stay.
 * ParseConvertOptions comes first; ExpandConvertSources then swaps folders for their files, and
 * ApplyConvertOptions hands names and options to the job. BuildColumnSelection needs the
 * discovered columns and so has to wait for discovery. Helpers for single values return false with
 * an error text, or return the text itself, empty when there is no objection. ColumnListLine and
 * ReadColumnList are the two ends of one list format.
 */
#include "cli/CommandLine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <charconv>

#include "cli/OptionScanner.h"
#include "engine/ColumnDiscovery.h"
#include "engine/NDJSONAction.h"
#include "engine/NDJSONUtils.h"
#include "engine/SourceList.h"
#include "engine/SourceRecords.h"
#include "settings/AppSettings.h"
#include "textio/AllowedChars.h"
#include "textio/ByteSize.h"
#include "textio/ByteSource.h"
#include "textio/CharFilter.h"
#include "textio/FileAccess.h"
#include "textio/FileDescriptor.h"
#include "textio/FileError.h"
#include "textio/Utf8.h"

namespace dunmarrow {

// An unknown name changes nothing. A known one overwrites all four fields, including those set by
// earlier options, so '--no-quote' before '--preset' ends with the preset's quoting.
bool ApplyPreset(std::string_view name, TConvertOptions& options) {
  const TOutputPreset* preset = FindOutputPreset(name);
  if (preset == nullptr) return false;
  options.bom = preset->bom;
  options.unixEol = preset->unixEol;
  options.quote = preset->quote;
  options.safeFormulas = preset->safeFormulas;
  return true;
}

// Takes the text only when the number fills it: "12x" stops at the x and fails, as do " 5", "+5"
// and a number too large for int. After "12x" `value` already holds 12, so callers must not use it
// when the result is false.
bool ParseInt(std::string_view text, int& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

// With 'all', `lines` keeps what the caller had in it, and `all` is written on every call. After a
// failure neither is meant to be used, since "0" has by then been stored in `lines`.
bool ParseDiscoverLines(std::string_view text, int& lines, bool& all, std::string& error) {
  all = text == "all";
  if (all) return true;
  if (!ParseInt(text, lines)) {
    error = "--discover-lines needs a whole number or 'all', not '" + std::string(text) + "'";
    return false;
  }
  // The discovery reads at least one line whatever it is asked, so a count below one
  // would silently mean one.
  if (lines < 1) {
    error = "--discover-lines must be 1 or more (or 'all'), not '" + std::string(text) + "'";
    return false;
  }
  return true;
}

// What counts as a size is decided by ParseByteSize alone, and one message covers every reason it
// has to refuse.
bool ParseMaxLineSize(std::string_view text, std::int64_t& bytes, std::string& error) {
  if (ParseByteSize(text, bytes)) return true;
  error = "--max-line-size needs a size in bytes, optionally with K, M or G, not '" + std::string(text) + "'";
  return false;
}

// The words are compared exactly, letter case included, and `mode` is left alone on an error.
bool ParseArraysOption(std::string_view text, TArrayMode& mode, std::string& error) {
  if (text == "text") {
    mode = TArrayMode::amText;
  } else if (text == "columns") {
    mode = TArrayMode::amColumns;
  } else {
    error = "--arrays must be 'text' or 'columns', not '" + std::string(text) + "'";
    return false;
  }
  return true;
}

// An empty name is refused because an empty unwind means "unwind nothing", which is how
// --no-unwind is stored. Whether the array exists cannot be told before discovery.
bool CheckUnwindOption(std::string_view path, std::string& error) {
  if (!path.empty()) return true;
  error = "--unwind needs the name of an array (as its column is named: items, order_items)";
  return false;
}

bool CheckAllowedCharsOption(std::string_view pattern, std::string& error) {
  // The filter takes an empty set for "remove nothing": asked for on purpose, it is a
  // slip that would leave every character in.
  if (pattern.empty()) {
    error = "--allowed-chars needs the characters to allow; an empty set filters nothing";
    return false;
  }
  std::string fault;
  if (CheckAllowedChars(pattern, fault)) return true;
  error = "--allowed-chars '" + std::string(pattern) + "': " + fault;
  return false;
}

// An empty result means no objection. A pipe cannot be read from its start a second time, hence
// the refusal. "-" is tested first, so it is not looked up as a file of that name.
std::string DiscoverAllSourceError(const std::string& source) {
  if (source != "-" && !IsStreamFile(source)) return {};
  return "--discover-lines=all reads the source twice and needs a regular file, not " +
         (source == "-" ? std::string("standard input") : "'" + source + "'") + "; give a number of lines instead";
}

// Splits at the first slash: "2/8" gives k = 2 and n = 8. "2/8/9" fails because "8/9" is no
// number, and "0/4" and "5/4" fail the range test. The results are written together and only on
// success, so a caller's own values survive a bad one.
bool ParsePartOption(std::string_view text, int& part, int& parts, std::string& error) {
  const std::size_t slash = text.find('/');
  int k = 0, n = 0;
  if (slash != std::string_view::npos && ParseInt(text.substr(0, slash), k) && ParseInt(text.substr(slash + 1), n) &&
      k >= 1 && n >= 1 && k <= n) {
    part = k;
    parts = n;
    return true;
  }
  error = "--part must be K/N, part K of N (1 <= K <= N, e.g. 2/8), not '" + std::string(text) + "'";
  return false;
}

std::string PartSourceError(const std::string& source, const TReadOptions& read) {
  if (source == "-") return "--part cannot read standard input: it cannot be entered in the middle";
  const std::string why = TSourceRecords::PartError(source, read);
  // The prefix goes only before a real reason, because callers read an empty string as "the source
  // can be used".
  return why.empty() ? why : "--part: " + why;
}

// RunColumnsCommand calls this while it is already reporting a failure. Trouble with the file
// therefore must not raise a new EFileError, and the note simply comes out shorter.
std::string PartLinesNote(const std::string& source, int part, int parts) {
  // The first part starts at the first line of the file, so its line numbers are already those of
  // the file. A part of 0 stands for no --part and needs no note either.
  if (part <= 1) return {};
  std::string start;
  try {
    const TFileDescriptor file(OpenForReading(source));
    struct stat st {};
    if (::fstat(file.Get(), &st) == 0)
      start =
          ", which starts at byte " + std::to_string(LinePartRange(file.Get(), st.st_size, part, parts, source).begin);
  } catch (const EFileError&) {
    // The note goes without the byte: the file is gone or unreadable by now.
  }
  return "line numbers count from the first line of part " + std::to_string(part) + "/" + std::to_string(parts) +
         " of \"" + source + "\"" + start;
}

// Quotes only the names a plain line could not carry back: ReadColumnList skips an empty line,
// takes a leading quote for a JSON string and splits at a line break. Others go out untouched,
// even with a backslash or a tab inside: a"b stays as it is, while "a becomes "\"a".
std::string ColumnListLine(std::string_view name) {
  if (!name.empty() && name.front() != '"' && name.find_first_of("\r\n") == std::string_view::npos)
    return std::string(name);
  std::string line = "\"";
  for (const char c : name) {
    switch (c) {
      case '"':
        line += "\\\"";
        break;
      case '\\':
        line += "\\\\";
        break;
      case '\n':
        line += "\\n";
        break;
      case '\r':
        line += "\\r";
        break;
      case '\t':
        line += "\\t";
        break;
      default:
        // Where char is signed, the bytes of a non-ASCII UTF-8 character are negative and would
        // pass for control characters. The cast keeps them out of this branch, so they are copied
        // unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          line += hex;
        } else {
          line.push_back(c);
        }
    }
  }
  line.push_back('"');
  return line;
}

namespace {

// The name a quoted line of a column list holds (a JSON string, escapes resolved);
// false when it is not one.
bool UnquoteColumnName(std::string_view line, std::string& name) {
  name.clear();
  // A lone quote is both first and last character, so the length has to be tested too. Two quotes
  // are the shortest valid line and give an empty name.
  if (line.size() < 2 || line.front() != '"' || line.back() != '"') return false;
  // Reads four hex digits at `at`, all of them before the closing quote. The end pointer is
  // compared as well, because from_chars would accept "12G4" as 0x12 and stop at the G.
  auto hex4 = [&](std::size_t at, char32_t& unit) {
    if (at + 4 > line.size() - 1) return false;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(line.data() + at, line.data() + at + 4, value, 16);
    unit = value;
    return ec == std::errc() && end == line.data() + at + 4;
  };
  // Runs between the outer quotes. The body moves `i` further for an escape and leaves it on the
  // escape's last character, so the loop's own step goes to the next one.
  for (std::size_t i = 1; i + 1 < line.size(); ++i) {
    const char c = line[i];
    // A bare quote in the middle would have ended a JSON string there, so the rest of the line
    // could not belong to it.
    if (c == '"') return false;
    if (c != '\\') {
      name.push_back(c);
      continue;
    }
    // Refuses a backslash right before the last quote: that quote would be escaped, and the string
    // would have no end.
    if (++i + 1 >= line.size()) return false;
    // The one-character escapes of JSON, and what each stands for.
    static constexpr std::string_view kEscapes = "\"\\/bfnrt";
    static constexpr std::string_view kEscaped = "\"\\/\b\f\n\r\t";
    if (const std::size_t e = kEscapes.find(line[i]); e != std::string_view::npos) {
      // The two strings match by position: 'n' is found at index 5, where the other holds the line
      // feed.
      name.push_back(kEscaped[e]);
      continue;
    }
    if (line[i] != 'u') return false;
    char32_t cp = 0;
    if (!hex4(i + 1, cp)) return false;
    i += 4;
    if (cp >= 0xD800 && cp < 0xDC00) {  // a surrogate pair's first half
      char32_t low = 0;
      // `i` is on the last digit of the first half, so the second must follow at once as a
      // backslash, a 'u' and four digits from i + 3. Half a pair is no character and is refused.
      if (i + 2 >= line.size() || line[i + 1] != '\\' || line[i + 2] != 'u' || !hex4(i + 3, low) || low < 0xDC00 ||
          low > 0xDFFF)
        return false;
      // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 6;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      // A second half with no first half before it.
      return false;
    }
    AppendCodePoint(name, cp);
  }
  return true;
}

}  // namespace

// Reads the whole file, then takes one name from each line that is not blank. Names are neither
// compared with the discovered columns nor checked for repeats here. On failure `names` may hold
// those read so far, so only the error counts then.
bool ReadColumnList(const std::string& fileName, std::vector<std::string>& names, std::string& error) {
  names.clear();
  std::string text;
  try {
    const TFileDescriptor file(OpenForReading(fileName));
    char buf[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(file.Get(), buf, sizeof buf);
      // A signal can interrupt the read before any byte arrives; that is no failure, and the read
      // is tried again.
      if (n < 0 && errno == EINTR) continue;
      // Thrown to the handler just below, so a failed read and a failed open are reported with the
      // same prefix.
      if (n < 0) throw EFileError(FileErrorText("Cannot read file", fileName, errno));
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
  } catch (const EFileError& e) {
    error = "--columns-from: " + std::string(e.what());
    return false;
  }
  std::size_t lineNo = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    // The last line may lack its line feed. It then ends with the text, and `at` moves past the
    // size, which ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    // Blank lines count too, so the number in an error is the one a text editor shows.
    ++lineNo;
    // Drops the carriage return of a Windows line end. A name that really ends in one is not
    // harmed, because ColumnListLine writes it quoted.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.front() != '"') {
      names.emplace_back(line);
      continue;
    }
    std::string name;
    if (!UnquoteColumnName(line, name)) {
      error = "--columns-from: line " + std::to_string(lineNo) + " of the column list \"" + fileName +
              "\" starts with a double quote but is not a JSON string (a quoted name such as \"a\\nb\")";
      return false;
    }
    names.push_back(std::move(name));
  }
  if (names.empty()) {
    error = "--columns-from: the column list \"" + fileName + "\" names no column";
    return false;
  }
  return true;
}

namespace {

// Switches that a settings file can also set: each has a "--no-" form that turns it off,
// so a stored choice can be overridden either way.
struct TConvertSwitch {
  std::string_view on, off;
  // Points to the field to set, so one loop serves all switches. The field stays unset when
  // neither form is given, which lets a stored choice stand.
  std::optional<bool> TConvertOptions::*field;
};
// Each name here must also be in kConvertOptions, as the scanner turns down what it does not know
// before this table is consulted.
constexpr TConvertSwitch kConvertSwitches[] = {
    {"--header", "--no-header", &TConvertOptions::header},
    {"--quote", "--no-quote", &TConvertOptions::quote},
    {"--quote-empty", "--no-quote-empty", &TConvertOptions::quoteEmpty},
    {"--upper", "--no-upper", &TConvertOptions::upper},
    {"--lower", "--no-lower", &TConvertOptions::lower},
    {"--bom", "--no-bom", &TConvertOptions::bom},
    {"--filter", "--no-filter", &TConvertOptions::filter},
    {"--safe-formulas", "--no-safe-formulas", &TConvertOptions::safeFormulas},
};

// What the scanner accepts for a conversion. ApplyConvertOption returns true for a name it has no
// branch for, so an entry added only here would be taken without effect.
constexpr TOptionSpec kConvertOptions[] = {
    {.name = "--help", .stops = true},
    {.name = "-h", .stops = true},
    {.name = "--header"},
    {.name = "--no-header"},
    {.name = "--quote"},
    {.name = "--no-quote"},
    {.name = "--quote-empty"},
    {.name = "--no-quote-empty"},
    {.name = "--upper"},
    {.name = "--no-upper"},
    {.name = "--lower"},
    {.name = "--no-lower"},
    {.name = "--bom"},
    {.name = "--no-bom"},
    {.name = "--filter"},
    {.name = "--no-filter"},
    {.name = "--safe-formulas"},
    {.name = "--no-safe-formulas"},
    {.name = "--preset", .takesValue = true},
    {.name = "--progress"},
    {.name = "--quiet"},
    {.name = "-q"},
    {.name = "--settings"},
    {.name = "--strict"},
    {.name = "--to", .takesValue = true},
    {.name = "--eol", .takesValue = true},
    {.name = "--delimiter", .takesValue = true, .valueWord = "a character"},
    {.name = "--discover-lines", .takesValue = true},
    {.name = "--allowed-chars", .takesValue = true},
    {.name = "--temp-dir", .takesValue = true},
    {.name = "--max-line-size", .takesValue = true},
    {.name = "--columns", .takesValue = true},
    {.name = "--arrays", .takesValue = true},
    {.name = "--unwind", .takesValue = true, .valueWord = "an array name"},
    {.name = "--no-unwind"},
    {.name = "--input", .takesValue = true},
    {.name = "--records", .takesValue = true, .valueWord = "a member path"},
    {.name = "--columns-from", .takesValue = true, .valueWord = "a file"},
    {.name = "--part", .takesValue = true},
    {.name = "--recursive"},
    {.name = "--source-column", .takesValue = true, .valueWord = "a column name"},
    // The settings-file switches of the program, in their own single-dash form.
    {.name = "-appsettingsdir"},
    {.name = "-config", .takesValue = true, .valueWord = "a file"},
};

// The options that only shape CSV text: a workbook output ignores them.
constexpr std::string_view kCsvOnlyOptions[] = {
    "--quote", "--no-quote",      "--quote-empty", "--no-quote-empty",   "--bom",    "--no-bom",
    "--eol",   "--safe-formulas", "--delimiter",   "--no-safe-formulas", "--preset",
};

// Applies one scanned option; false, with `error`, for a value it cannot take.
bool ApplyConvertOption(const TScannedOption& option, TConvertOptions& options, std::string& error) {
  const std::string_view name = option.name;
  const std::string& value = option.value;
  // Notes options that only concern CSV, each name once however often it is given. This comes
  // before the switches because their loop returns as soon as one matches.
  for (const std::string_view csvOnly : kCsvOnlyOptions) {
    if (name != csvOnly) continue;
    bool given = false;
    for (const std::string& before : options.csvOnly) given = given || before == name;
    if (!given) options.csvOnly.emplace_back(name);
  }
  for (const TConvertSwitch& sw : kConvertSwitches) {
    if (name == sw.on || name == sw.off) {
      // The off form stores false and does not unset the field; that is what lets --no-quote
      // override a stored true. Of several forms the last one given stays.
      options.*(sw.field) = name == sw.on;
      return true;
    }
  }
  if (name == "--progress") {
    options.progress = true;
  } else if (name == "--quiet" || name == "-q") {
    options.quiet = true;
  } else if (name == "--settings") {
    options.useSettings = true;
  } else if (name == "--strict") {
    options.strict = true;
  } else if (name == "--to") {
    if (value == "xlsx") {
      options.outputType = TOutputType::otWorkbook;
    } else if (value == "csv") {
      options.outputType = TOutputType::otCSV;
    } else {
      error = "--to must be 'csv' or 'xlsx', not '" + value + "'";
      return false;
    }
  } else if (name == "--recursive") {
    options.recursive = true;
  } else if (name == "--source-column") {
    if (value.empty()) {
      error = "--source-column needs the name of the column";
      return false;
    }
    options.sourceColumn = value;
  } else if (name == "-appsettingsdir") {
    options.settingsSwitches.emplace_back(name);
  } else if (name == "-config") {
    // The switch and its value are kept as two neighbouring entries, in the order given, so the
    // list still reads like command words.
    options.settingsSwitches.emplace_back(name);
    options.settingsSwitches.push_back(value);
  } else if (name == "--eol") {
    if (value == "windows") {
      options.unixEol = false;
    } else if (value == "unix") {
      options.unixEol = true;
    } else {
      error = "--eol must be 'windows' or 'unix', not '" + value + "'";
      return false;
    }
  } else if (name == "--preset") {
    // Options after it win: the options are applied in the order given.
    if (!ApplyPreset(value, options)) {
      error = "--preset must be 'spreadsheet' or 'unix', not '" + value + "'";
      return false;
    }
  } else if (name == "--delimiter") {
    char delimiter = ',';
    if (!ParseDelimiterName(value, delimiter)) {
      error = "--delimiter must be ',', ';', '|' or 'tab', not '" + value + "'";
      return false;
    }
    options.delimiter = delimiter;
  } else if (name == "--discover-lines") {
    int n = 0;
    bool all = false;
    if (!ParseDiscoverLines(value, n, all, error)) return false;
    // The two fields are kept exclusive: 'all' clears an earlier number and a number clears an
    // earlier 'all', so the last one given counts.
    options.discoverAll = all;
    if (all)
      options.discoverLines.reset();
    else
      options.discoverLines = n;
  } else if (name == "--allowed-chars") {
    if (!CheckAllowedCharsOption(value, error)) return false;
    options.allowedChars = value;
    // Naming a set implies filtering. A later --no-filter still turns it off, and an earlier one
    // is overridden here.
    options.filter = true;
  } else if (name == "--temp-dir") {
    if (value.empty()) {
      error = "--temp-dir needs a folder";
      return false;
    }
    options.tempDir = value;
  } else if (name == "--columns") {
    // Stored unread, since its items can only be resolved against discovered columns
    // (BuildColumnSelection).
    options.columns = value;
  } else if (name == "--arrays") {
    TArrayMode mode = TArrayMode::amText;
    if (!ParseArraysOption(value, mode, error)) return false;
    options.arrays = mode;
  } else if (name == "--unwind") {
    if (!CheckUnwindOption(value, error)) return false;
    options.unwind = value;
  } else if (name == "--no-unwind") {
    // An empty string differs from an unset field: LayReadOptions copies it over a stored array
    // name, while an unset field would leave that name in force.
    options.unwind = std::string();
  } else if (name == "--max-line-size") {
    std::int64_t bytes = 0;
    if (!ParseMaxLineSize(value, bytes, error)) return false;
    options.maxLineSize = bytes;
  } else if (name == "--input") {
    TInputFormat format = TInputFormat::ifAuto;
    if (!ParseInputOption(value, format, error)) return false;
    options.input = format;
  } else if (name == "--records") {
    if (!CheckRecordPathOption(value, error)) return false;
    options.recordPath = value;
  } else if (name == "--columns-from") {
    if (value.empty()) {
      error = "--columns-from needs a file";
      return false;
    }
    options.columnsFrom = value;
  } else if (name == "--part") {
    if (!ParsePartOption(value, options.part, options.parts, error)) return false;
  }
  return true;
}

}  // namespace

// Checks that involve two options come after all options were applied, so their order on the
// command line does not matter. On prError or prHelp, `options` may be partly filled and should
// not be used.
TParseResult ParseConvertOptions(const std::vector<std::string>& args, TConvertOptions& options, std::string& error) {
  TScanResult scan;
  if (!ScanOptions(args, kConvertOptions, scan)) {
    error = scan.error;
    return TParseResult::prError;
  }
  if (HasOption(scan, "--help") || HasOption(scan, "-h")) return TParseResult::prHelp;
  for (const TScannedOption& option : scan.options)
    if (!ApplyConvertOption(option, options, error)) return TParseResult::prError;
  const std::vector<std::string>& positional = scan.positional;
  if (options.quiet && options.progress) {
    error = "--quiet and --progress exclude each other";
    return TParseResult::prError;
  }
  // Both given here is a contradiction; a --lower over an upper case stored in the
  // settings file is not (ApplyConvertOptions).
  if (options.upper.value_or(false) && options.lower.value_or(false)) {
    error = "--upper and --lower exclude each other";
    return TParseResult::prError;
  }
  error = RecordPathInputError(options.input, options.recordPath);
  if (!error.empty()) return TParseResult::prError;
  // SOURCE... OUTPUT: the last name is the output.
  if (positional.size() >= 1) options.source = positional[0];
  if (positional.size() >= 2) {
    // With "a b out" the sources are a and b and the output is out; `source` keeps the first of
    // them, a.
    options.sources.assign(positional.begin(), positional.end() - 1);
    options.output = positional.back();
  }
  // Only --settings lets both names be absent, as they can then come from the stored settings.
  if (!options.useSettings && positional.size() < 2) {
    error = positional.empty() ? "missing SOURCE and OUTPUT" : "missing OUTPUT";
    return TParseResult::prError;
  }
  // Reached only with --settings, where a single name could be meant as either SOURCE or OUTPUT.
  if (positional.size() == 1) {
    error = "give both SOURCE and OUTPUT, or neither";
    return TParseResult::prError;
  }
  return TParseResult::prOk;
}

namespace {

// One item of --columns. For "#N" the name holds just the digits. hasHeader is separate from the
// text because "a=" asks for an empty header, which is not the same as asking for none.
struct TColumnRequest {
  std::string name;
  std::string header;
  bool hasHeader = false;
  bool byNumber = false;  // "#N", the "#" not escaped
};

// Splits at commas, and each item at its first '='. A backslash makes the next character ordinary:
// a\,b=X,#2 gives the name "a,b" with header "X", then number "2". A second '=' belongs to the
// header, and '#' is special only as an item's first character.
bool SplitColumnList(std::string_view list, std::vector<TColumnRequest>& requests, std::string& error) {
  TColumnRequest request;
  bool inHeader = false;
  bool atStart = true;
  auto finish = [&]() -> bool {
    // Refuses an empty list, a doubled comma and a comma at the end. A bare "#" passes here and
    // fails later, when its missing number is parsed.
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
    // A backslash at the very end has nothing to escape and is taken as itself.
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
      if (atStart && !escaped && c == '#')
        request.byNumber = true;
      else
        request.name.push_back(c);
      atStart = false;
    }
  }
  // No comma follows the last item, so it is closed here.
  return finish();
}

// Counts from 1, so the numbers shown in the error can be typed back as "#N".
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

// Keeps the order of the list in the selection. A list that cannot be split leaves `selection` as
// it was, but an unknown column leaves it with the items before that one, so it must be dropped on
// false.
bool BuildColumnSelection(std::string_view list, const TColumnDiscovery& columns, TNDJColumnList& selection,
                          std::string& error) {
  std::vector<TColumnRequest> requests;
  if (!SplitColumnList(list, requests, error)) return false;
  selection.Clear();
  for (const TColumnRequest& request : requests) {
    int index = -1;
    if (request.byNumber) {
      int n = 0;
      // "#3" becomes index 2. Zero, a number above the count and text that is no number leave the
      // index at -1 and share the error for an unknown name.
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
    // Without '=' the column's header is not touched; "a=" sets it to the empty string.
    if (request.hasHeader) selection.Items(at).SetColumnName(request.header);
  }
  return true;
}

// `read` arrives with the job's present values, and only what the command line gave is replaced.
void LayReadOptions(const TConvertOptions& options, TReadOptions& read) {
  if (options.discoverLines) {
    read.discoverLines = *options.discoverLines;
    // A line count given now must also switch off an 'all' from the settings, or the count would
    // have no effect.
    read.discoverAll = false;
  }
  if (options.discoverAll) read.discoverAll = true;
  if (options.maxLineSize) read.maxLineSize = *options.maxLineSize;
  if (options.arrays) read.arrays = *options.arrays;
  if (options.unwind) read.unwind = *options.unwind;
  if (options.input) read.format.input = *options.input;
  if (options.recordPath) read.format.recordPath = *options.recordPath;
  // Zero parts means --part was not given; K and N are valid only as a pair.
  if (options.parts > 0) {
    read.part = options.part;
    read.parts = options.parts;
  }
  // --input=ndjson over a record path stored in the settings reads NDJSON.
  if (options.input == TInputFormat::ifNDJSON && !options.recordPath) read.format.recordPath.clear();
  // Three cases: unset keeps the filter already in `read`, true builds a new one from the given or
  // the default set, and false removes it.
  if (options.filter) {
    read.charFilter =
        *options.filter
            ? std::make_shared<const TCharFilter>(options.allowedChars.value_or(std::string(kDefaultAllowedChars)))
            : nullptr;
  }
}

// Follows the same rule as LayReadOptions for the optional fields, so a given false overrides a
// stored true.
void LayWriteOptions(const TConvertOptions& options, TWriteOptions& write) {
  if (options.header) write.header = *options.header;
  if (options.quote) write.quote = *options.quote;
  if (options.quoteEmpty) write.quoteEmpty = *options.quoteEmpty;
  if (options.upper) write.upperCase = *options.upper;
  if (options.lower) write.lowerCase = *options.lower;
  // Upper case wins over lower case, so an upper case already there (from the settings
  // file) must not undo a --lower given here.
  if (options.lower.value_or(false) && !options.upper) write.upperCase = false;
  if (options.bom) write.fileFormat = *options.bom ? TOutFileFormat::offUTF8BOM : TOutFileFormat::offUTF8;
  if (options.unixEol) write.endings = *options.unixEol ? TOutFileEndings::ofeUnix : TOutFileEndings::ofeWindows;
  if (options.delimiter) write.delimiter = *options.delimiter;
  if (options.safeFormulas) write.safeFormulas = *options.safeFormulas;
  if (options.tempDir) write.tempDirectory = *options.tempDir;
  // Strictness and output type are written on every call, whatever `write` held before.
  write.strict = options.strict;
  write.outputType = OutputTypeOf(options);
}

// Must run before ApplyConvertOptions, which passes the names on as they stand. The expanded names
// go into a list of their own first, so when expansion fails the sources remain as they were
// given.
bool ExpandConvertSources(TConvertOptions& options, std::string& error) {
  if (options.sources.empty()) options.sources.push_back(options.source);
  std::vector<std::string> files;
  if (!ExpandSources(options.sources, options.recursive, files, error)) return false;
  // Counted on the expanded list, as standard input cannot be read a second time.
  if (std::count(files.begin(), files.end(), "-") > 1) {
    error = "standard input ('-') may be given once";
    return false;
  }
  options.sources = std::move(files);
  options.source = options.sources.front();
  return true;
}

void ApplyConvertOptions(const TConvertOptions& options, TNDJUtils& job) {
  if (options.sources.size() > 1) {
    job.SetSourceFileNames(options.sources);
  } else {
    job.SetSourceFileName(options.source);
  }
  if (options.sourceColumn) job.SetSourceColumn(*options.sourceColumn);
  job.SetOutputFileName(options.output);
  // Both places are searched, because `sources` may be empty while the only name is in `source`.
  if (std::find(options.sources.begin(), options.sources.end(), "-") != options.sources.end() || options.source == "-")
    job.SetSourceDescriptor(STDIN_FILENO);
  if (options.output == "-") job.SetOutputDescriptor(STDOUT_FILENO);
  // The job's options are copied, changed and put back whole. Starting from a fresh TReadOptions
  // instead would lose what the job had been given before.
  TReadOptions read = job.ReadOptions();
  LayReadOptions(options, read);
  job.SetReadOptions(std::move(read));
  TWriteOptions write = job.WriteOptions();
  LayWriteOptions(options, write);
  job.SetWriteOptions(std::move(write));
}

bool ParseInputOption(std::string_view text, TInputFormat& format, std::string& error) {
  if (ParseInputFormat(text, format)) return true;
  error = "--input must be 'auto', 'ndjson' or 'json', not '" + std::string(text) + "'";
  return false;
}

bool CheckRecordPathOption(std::string_view path, std::string& error) {
  // Looks for an empty member name: "", ".a", "a." and "a..b" are refused, "data.items" passes.
  // The emptiness test comes first because front() and back() need at least one character.
  bool empty = path.empty() || path.front() == '.' || path.back() == '.' || path.find("..") != std::string_view::npos;
  if (!empty) return true;
  error = "--records needs member names joined by '.' (e.g. 'data.items'), not '" + std::string(path) + "'";
  return false;
}

// Takes optionals so that only options really given can clash; an unset format compares unequal to
// ifNDJSON. A record path from the settings is no clash and is cleared in LayReadOptions.
std::string RecordPathInputError(const std::optional<TInputFormat>& input, const std::optional<std::string>& path) {
  if (input == TInputFormat::ifNDJSON && path) return "--records reads JSON and cannot go with --input=ndjson";
  return {};
}

}  // namespace dunmarrow
