// `dunmarrow convert SOURCE OUTPUT [options]`: one conversion, run exactly as the window
// runs it, with a progress line on a terminal and Ctrl+C acting as the Stop button.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "engine/NDJSONAction.h"
#include "engine/NDJSONUtils.h"
#include "engine/OutputFile.h"
#include "settings/AppFolder.h"
#include "settings/AppSettings.h"
#include "settings/JobSettings.h"
#include "textio/AllowedChars.h"
#include "textio/CharFilter.h"

namespace dunmarrow {
namespace {

constexpr const char* kConvertUsage =
    "Usage: dunmarrow convert SOURCE... OUTPUT [options]\n"
    "\n"
    "Converts SOURCE (newline-delimited JSON, one object per line, or JSON: an array\n"
    "of records, documents one after another) into the CSV file\n"
    "OUTPUT, or into an Excel workbook when OUTPUT ends in .xlsx (see --to).\n"
    "SOURCE '-' reads standard input; OUTPUT '-' writes standard output (a workbook\n"
    "is packed in a temporary file first, then copied there).\n"
    "Several sources (the last name is OUTPUT) make one CSV: the columns of all of\n"
    "them, then the rows of each in turn. A folder stands for its files named\n"
    "*.json, *.ndjson or *.jsonl (also with .gz, .zst, .xz or .bz2), in name order.\n"
    "The output is written to a temporary file that replaces OUTPUT only when the\n"
    "whole conversion succeeded.\n"
    "\n"
    "A workbook keeps the JSON types: a string is a text cell (never a formula), a\n"
    "number a number cell (a text cell of its digits when it has more than 15\n"
    "significant digits), true and false boolean cells, null an empty cell. Its sheet\n"
    "is named after SOURCE; rows beyond a sheet's 1,048,576 go on in a further sheet.\n"
    "The options marked [CSV] shape CSV text only and are ignored for a workbook.\n"
    "\n"
    "Options:\n"
    "  --to=csv|xlsx         the output's type, over what OUTPUT's name says\n"
    "  --header              write a header line with the column names (in a\n"
    "                        workbook: a bold, frozen header row with a filter)\n"
    "  --quote               [CSV] enclose every field in double quotes\n"
    "  --quote-empty         [CSV] with --quote, write empty fields as \"\"\n"
    "  --upper, --lower      map ASCII letters of the output to upper or lower case\n"
    "                        (one of them)\n"
    "  --bom                 [CSV] start the output with a UTF-8 byte-order mark\n"
    "  --eol=windows|unix    [CSV] line ends CR LF (default) or LF\n"
    "  --delimiter=CHAR      [CSV] field delimiter: , (default) ; | or tab; a field\n"
    "                        that holds it is put in double quotes\n"
    "  --discover-lines=N    discover the columns from the first N lines (1 or more;\n"
    "                        default 1000);\n"
    "                        'all' reads the whole source first (a regular file only)\n"
    "  --safe-formulas       [CSV] write a text value, a header name or a line\n"
    "                        written whole that starts with = + - @, a tab or a\n"
    "                        carriage return with a leading ' so that a spreadsheet\n"
    "                        shows it as text (numbers are never changed)\n"
    "  --preset=NAME         [CSV] 'spreadsheet': --bom, --eol=windows, --quote and\n"
    "                        --safe-formulas; 'unix': no mark, --eol=unix, quotes only\n"
    "                        where needed, --no-safe-formulas; options after it win\n"
    "  --filter              drop source characters outside the default allowed set\n"
    "  --allowed-chars=SET   drop source characters outside SET (e.g. 'a-zA-Z0-9 ,.');\n"
    "                        SET may not be empty\n"
    "  --temp-dir=DIR        folder for the temporary file (default: beside OUTPUT)\n"
    "  --max-line-size=SIZE  fail on a source line longer than SIZE bytes (suffixes\n"
    "                        K, M, G; default 512M)\n"
    "  --input=FORMAT        read SOURCE as 'ndjson' (one object per line), 'json' (an\n"
    "                        array of records, or documents one after another,\n"
    "                        pretty-printed or RS-separated) or 'auto' (default:\n"
    "                        decided from the first bytes)\n"
    "  --records=PATH        the records are the array in member PATH of a top-level\n"
    "                        object ('statuses', 'data.items'); implies JSON\n"
    "  --columns=LIST        write only these columns, in this order: discovered names\n"
    "                        (letter case ignored) or #N (see 'dunmarrow columns'),\n"
    "                        each optionally =HEADER; '\\' escapes ',' '=' '#'\n"
    "  --columns-from=FILE   take the columns from FILE, one name a line as\n"
    "                        'dunmarrow columns SOURCE > FILE' writes them, instead\n"
    "                        of discovering them (--discover-lines is then not\n"
    "                        used); a name no record has gives an empty column, and\n"
    "                        names the records have that FILE lacks are reported\n"
    "  --part=K/N            convert only the lines that start in the K-th of N equal\n"
    "                        byte ranges of SOURCE (a plain NDJSON file); only part 1\n"
    "                        writes the header and the byte-order mark, so the parts'\n"
    "                        outputs, with the same columns (--columns-from), joined\n"
    "                        in order are the whole file's; the line numbers of a\n"
    "                        later part's messages count from its first line. CSV\n"
    "                        only: parts of a workbook cannot be joined\n"
    "  --arrays=text|columns an array member is one column holding its JSON text\n"
    "                        (default), or one column per element: tags_1, tags_2,\n"
    "                        items_1_sku (objects and arrays inside flatten further)\n"
    "  --unwind=NAME         one row per element of the array NAME (its flattened\n"
    "                        name: items, order_items), the other columns repeated;\n"
    "                        its elements' fields are items_sku, items_qty (a plain\n"
    "                        element: items); an empty, null or missing array gives\n"
    "                        one row\n"
    "  --no-unwind           unwind no array (over a stored choice, with --settings)\n"
    "  --recursive           a folder's folders too, each in its place by name\n"
    "  --source-column=NAME  a first column NAME holding each row's source file, as\n"
    "                        named here (a file of a folder: FOLDER/NAME; stdin: -)\n"
    "  --settings            take SOURCE, OUTPUT and every option not given here from\n"
    "                        the settings file the window uses (its column page and\n"
    "                        selection included); -config FILE and -appsettingsdir\n"
    "                        choose the file as they do for the window\n"
    "  --no-header, --no-quote, --no-quote-empty, --no-upper, --no-lower, --no-bom,\n"
    "  --no-filter, --no-safe-formulas\n"
    "                        turn the switch off (over a stored choice, with --settings)\n"
    "  --strict              fail (exit 1, OUTPUT left as it was) when any value could\n"
    "                        not be written; without it such values are reported as\n"
    "                        warnings after the summary\n"
    "  --progress            show progress even when standard error is not a terminal\n"
    "  --quiet               show no progress and no summary (warnings still show)\n"
    "  --help                show this help\n"
    "\n"
    "Examples, one for each shape of SOURCE:\n"
    "  dunmarrow convert events.ndjson events.csv --header   (one object per line)\n"
    "  dunmarrow convert export.json export.csv --header     (a JSON array)\n"
    "  jq . events.ndjson | dunmarrow convert - out.csv      (documents one after another)\n"
    "  dunmarrow convert feed.json feed.csv --records=data.items  (an array in a member)\n"
    "  dunmarrow convert events.ndjson events.xlsx --header  (an Excel workbook)\n"
    "  dunmarrow convert logs/ extra.json.gz all.csv --source-column=file  (several)\n"
    "\n"
    "Exit status: 0 done (also with warnings), 1 failed, 2 usage error (an OUTPUT\n"
    "that is SOURCE itself included, and OUTPUT '-' with standard output redirected\n"
    "into SOURCE), 128+N stopped by signal N (SIGINT 130, SIGTERM 143, SIGHUP 129,\n"
    "SIGQUIT 131).\n";

// The signals that act as the Stop button; the exit status is 128 + the signal.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The job polls this state after every line; the signal handlers set its stop flag.
std::atomic<TProgressState*> gProgress{nullptr};
volatile sig_atomic_t gSignal = 0;
static_assert(std::atomic<TProgressState*>::is_always_lock_free);

extern "C" void OnStopSignal(int sig) {
  gSignal = sig;
  if (TProgressState* progress = gProgress.load()) progress->SetTerminated(true);
}

std::string HumanBytes(std::int64_t bytes) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes);
  int u = 0;
  while (v >= 1000.0 && u < 4) {
    v /= 1000.0;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", v, units[u]);
  return buf;
}

// Redraws one status line on standard error about ten times a second while a run lasts.
class TProgressLine {
 public:
  TProgressLine(const TProgressState& progress, bool terminal) : FProgress(progress), FTerminal(terminal) {
    FStart = std::chrono::steady_clock::now();
    FThread = std::thread([this] { Run(); });
  }
  ~TProgressLine() { Stop(); }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (FDone) return;
      FDone = true;
    }
    FWake.notify_all();
    FThread.join();
    Draw();
    std::fputs(FTerminal ? "\r\x1b[K" : "\n", stderr);
  }

 private:
  void Run() {
    // Stop signals go to the thread that runs the job, where they also end a wait for a
    // FIFO's other end.
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : kStopSignals) sigaddset(&stops, sig);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::unique_lock<std::mutex> lock(FMutex);
    while (!FWake.wait_for(lock, std::chrono::milliseconds(100), [this] { return FDone; })) Draw();
  }

  void Draw() {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
    const std::int64_t position = FProgress.Position();
    const double rate = seconds > 0 ? static_cast<double>(position) / seconds : 0;
    const int total = static_cast<int>(seconds);
    // An unwound array makes more rows than lines: both are shown then.
    const std::int64_t lines = FProgress.Processed();
    const std::int64_t rows = FProgress.Rows();
    const std::string rowsText = rows > lines ? ", " + std::to_string(rows) + " rows" : std::string();
    char line[256];
    std::snprintf(line, sizeof line, "%s%3d%%  %s / %s  %lld lines%s  %s/s  %02d:%02d:%02d%s", FTerminal ? "\r" : "",
                  FProgress.PercentDone(), HumanBytes(position).c_str(), HumanBytes(FProgress.Max()).c_str(),
                  static_cast<long long>(lines), rowsText.c_str(), HumanBytes(static_cast<std::int64_t>(rate)).c_str(),
                  total / 3600, total / 60 % 60, total % 60, FTerminal ? "\x1b[K" : "\n");
    std::fputs(line, stderr);
    std::fflush(stderr);
  }

  const TProgressState& FProgress;
  bool FTerminal;
  std::chrono::steady_clock::time_point FStart;
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FDone = false;  // guarded by FMutex
  std::thread FThread;
};

// One "warning:" line per finding of the run, then a "note:" line per change asked for.
void PrintWarnings(const TConversionReport& report) {
  for (const std::string& text : report.Warnings()) std::fprintf(stderr, "warning: %s\n", text.c_str());
  for (const std::string& text : report.Notes()) std::fprintf(stderr, "note: %s\n", text.c_str());
}

std::string NoColumnError(const std::string& settingsPath) {
  return "the settings file \"" + settingsPath + "\" selects no column";
}

// A clear message before any work when OUTPUT cannot be written at all, instead of a
// failed rename after converting the whole source. A device, FIFO or socket is written
// directly: its folder need not be writable.
bool CheckOutputPath(const std::string& output, std::string& error) {
  if (IsDirectOutput(output)) return true;
  struct stat st {};
  const auto slash = output.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : output.substr(0, slash));
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "Cannot create file \"" + output + "\". " + std::strerror(::stat(dir.c_str(), &st) != 0 ? errno : ENOTDIR);
    return false;
  }
  if (::access(dir.c_str(), W_OK) != 0) {
    error = "Cannot create file \"" + output + "\". " + std::strerror(errno);
    return false;
  }
  return true;
}

// Reads the settings file the window uses, for `--settings`: SOURCE and OUTPUT come from
// it unless given here, and the filter options not given here too (the filter belongs to
// the reader, not to the job). The stored selection is mapped onto the preview columns
// the file names, as the window's column panel does when it loads the file. False, with
// `error`, when there is no such file or it cannot drive a run the window would start.
bool LoadSettings(TConvertOptions& options, TAppSettings& settings, std::string& path, std::string& error) {
  ParseSettingsSwitches(options.settingsSwitches);
  path = GetSettingsFileName(true);
  if (!settings.LoadSettingsFile(path)) {
    error = "no settings file \"" + path + "\"";
    return false;
  }
  if (options.source.empty()) {
    options.source = settings.SourceFile;
    options.sources = settings.SourceFiles;  // several, or none for one
    options.output = settings.OutputFile;
  }
  if (options.source.empty() || options.output.empty()) {
    error = "the settings file \"" + path + "\" names no source or output file";
    return false;
  }
  // --filter alone filters with the stored pattern, as the window would.
  if (!options.filter) options.filter = settings.SkipBadChars;
  if (!options.allowedChars) {
    options.allowedChars = settings.AllowedChars;
    std::string fault;
    if (*options.filter && !CheckAllowedChars(*options.allowedChars, fault)) {
      error = "the settings file \"" + path + "\" filters with the allowed characters '" + *options.allowedChars +
              "': " + fault;
      return false;
    }
  }
  if (!options.columns && settings.SelectCustomColumns == 1) {
    FitSelectionToColumns(settings.SelectColumns, static_cast<int>(settings.PreviewColumns.size()));
    if (settings.SelectColumns.CheckedCount() == 0) {
      error = NoColumnError(path);
      return false;
    }
  }
  return true;
}

}  // namespace

int RunConvertCommand(const std::vector<std::string>& args) {
  TConvertOptions options;
  std::string error;
  const TParseResult parsed = ParseConvertOptions(args, options, error);
  if (parsed == TParseResult::prHelp) {
    std::fputs(kConvertUsage, stdout);
    return kExitOk;
  }
  if (parsed == TParseResult::prError) {
    std::fprintf(stderr, "dunmarrow convert: %s\nTry 'dunmarrow convert --help'.\n", error.c_str());
    return kExitUsage;
  }

  TAppSettings settings;
  std::string settingsPath;
  if (options.useSettings) {
    try {
      if (!LoadSettings(options, settings, settingsPath, error)) {
        std::fprintf(stderr, "dunmarrow convert: %s\n", error.c_str());
        return kExitFailure;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "dunmarrow convert: %s\n", e.what());
      return kExitFailure;
    }
  }

  // The options that only shape CSV text are told to be ignored, not dropped silently.
  if (OutputTypeOf(options) == TOutputType::otWorkbook) {
    // Parts are joined byte for byte afterwards, which a workbook (a zip) cannot be.
    if (options.parts > 0) {
      std::fprintf(stderr,
                   "dunmarrow convert: --part writes CSV only: the parts are joined byte for byte, which a "
                   "workbook cannot be\nTry 'dunmarrow convert --help'.\n");
      return kExitUsage;
    }
    if (!options.csvOnly.empty()) {
      std::string names;
      for (std::size_t i = 0; i < options.csvOnly.size(); ++i)
        names += (i == 0 ? "" : i + 1 == options.csvOnly.size() ? " and " : ", ") + options.csvOnly[i];
      std::fprintf(stderr, "note: %s only %s CSV text and %s ignored for the workbook \"%s\"\n", names.c_str(),
                   options.csvOnly.size() == 1 ? "shapes" : "shape", options.csvOnly.size() == 1 ? "was" : "were",
                   options.output.c_str());
    }
  }

  // Folders stand for their JSON files; an empty one is a usage error naming it.
  if (!ExpandConvertSources(options, error)) {
    std::fprintf(stderr, "dunmarrow convert: %s\n", error.c_str());
    return kExitUsage;
  }
  // Parts are found in one file.
  if (options.parts > 0 && options.sources.size() > 1) {
    std::fprintf(stderr, "dunmarrow convert: --part reads one SOURCE file\nTry 'dunmarrow convert --help'.\n");
    return kExitUsage;
  }
  // Before anything is read: an output that is a source would destroy it (every source
  // is checked). Standard output redirected into the source counts too: `>> source`
  // would read its own rows without end, and `> source` has emptied it already (the
  // user is told, rather than shown "0 rows converted.").
  for (const std::string& source : options.sources) {
    const int sourceFd = source == "-" ? STDIN_FILENO : -1;
    if (options.output == "-") {
      if (CheckOutputDescriptor(source, STDOUT_FILENO, error, sourceFd) != TOutputProblem::opNone) {
        std::fprintf(stderr, "dunmarrow convert: %s\n", error.c_str());
        return kExitUsage;
      }
      continue;
    }
    const TOutputProblem problem = CheckOutputFile(source, options.output, error, sourceFd);
    if (problem != TOutputProblem::opNone) {
      std::fprintf(stderr, "dunmarrow convert: %s\n", error.c_str());
      return problem == TOutputProblem::opIsFolder ? kExitFailure : kExitUsage;
    }
  }
  if (options.output != "-") {
    if (!CheckOutputPath(options.output, error)) {
      std::fprintf(stderr, "dunmarrow convert: %s\n", error.c_str());
      return kExitFailure;
    }
  }

  TProgressState progress;
  TNDJUtils job(progress);
  // The job the window would run on this settings file, then what was given here.
  if (options.useSettings) ApplySettingsToJob(settings, job);
  ApplyConvertOptions(options, job);
  // The columns kept in a file are read before anything else, so the list is checked
  // once, whatever source follows.
  if (options.columnsFrom) {
    if (!ReadColumnList(*options.columnsFrom, job.ReadOptions().givenColumns, error)) {
      std::fprintf(stderr, "dunmarrow convert: %s\n", error.c_str());
      return kExitUsage;
    }
    job.ReadOptions().givenColumnsFrom = *options.columnsFrom;
  }
  // A part starts in the middle of its file: only a plain NDJSON file can be entered so,
  // and only the first part starts the output.
  if (options.parts > 0) {
    try {
      error = PartSourceError(options.source, job.ReadOptions());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "dunmarrow convert: %s\n", e.what());
      return kExitFailure;
    }
    if (!error.empty()) {
      std::fprintf(stderr, "dunmarrow convert: %s\nTry 'dunmarrow convert --help'.\n", error.c_str());
      return kExitUsage;
    }
    if (options.part > 1) {
      job.WriteOptions().header = false;
      job.WriteOptions().fileFormat = TOutFileFormat::offUTF8;
    }
  }
  const std::string partNote = PartLinesNote(options.source, options.part, options.parts);
  auto notePart = [&] {
    if (!partNote.empty()) std::fprintf(stderr, "note: %s\n", partNote.c_str());
  };
  // Every line for the columns means reading the source twice, which a pipe cannot do.
  if (job.ReadOptions().discoverAll) {
    for (const std::string& source : options.sources) {
      if (const std::string sourceError = DiscoverAllSourceError(source); !sourceError.empty()) {
        std::fprintf(stderr, "dunmarrow convert: %s\nTry 'dunmarrow convert --help'.\n", sourceError.c_str());
        return kExitUsage;
      }
    }
  }
  // --columns is matched against the columns the job itself discovers, so names and
  // "#N" mean exactly what 'dunmarrow columns' lists.
  bool columnsError = false;
  bool noStoredColumn = false;
  if (options.columns) {
    job.SetSelectColumnsHook([&](const TColumnDiscovery& columns, TNDJColumnList& selection, std::string& text) {
      columnsError = !BuildColumnSelection(*options.columns, columns, selection, text);
      return !columnsError;
    });
  } else if (options.useSettings && !job.SourceSelectAllColumns()) {
    // The window rebuilds its column panel from the columns its preview discovers in the
    // same leading lines, dropping the stored items that name a column beyond them, and
    // refuses to start when no checked column is left.
    job.SetSelectColumnsHook([&](const TColumnDiscovery& columns, TNDJColumnList& selection, std::string& text) {
      selection.AssignItems(job.SourceSelectColumns());
      FitSelectionToColumns(selection, columns.Count());
      noStoredColumn = selection.CheckedCount() == 0;
      if (noStoredColumn) text = NoColumnError(settingsPath);
      return !noStoredColumn;
    });
  }

  TNDJAction action;
  action.SetChecked(true);
  action.ActionTypes().CheckActionType(TNDJActionType::atConvertToCSV, true);

  progress.SetTerminated(false);
  gProgress.store(&progress);
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kStopSignals) ::sigaction(sig, &sa, nullptr);
  // A file-size limit fails the write with EFBIG, reported like a full disk, instead of
  // killing the program and leaving its temporary file.
  ::signal(SIGXFSZ, SIG_IGN);
  // A reader of standard output that goes away (`| head`) ends the program quietly, as
  // for any filter, even when the caller left SIGPIPE ignored.
  ::signal(SIGPIPE, SIG_DFL);

  const bool terminal = ::isatty(STDERR_FILENO) != 0;
  const bool showProgress = !options.quiet && (options.progress || terminal);
  std::string resultText;
  bool ok = false;
  std::string failure;
  {
    std::unique_ptr<TProgressLine> line;
    if (showProgress) line = std::make_unique<TProgressLine>(progress, terminal);
    try {
      job.BeginActions();
      ok = job.PerformAction(action, resultText);
      job.EndActions();
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  gProgress.store(nullptr);

  // A stop makes the job fail with an empty text, or with the error of a wait the
  // signal broke off (opening a FIFO with no other end); a signal that came after the
  // last line changes nothing, the output is complete.
  if (!ok && ((failure.empty() && resultText.empty()) || gSignal != 0)) {
    std::fputs("Terminated.\n", stderr);
    return 128 + (gSignal != 0 ? static_cast<int>(gSignal) : SIGINT);
  }
  if (noStoredColumn) {
    std::fprintf(stderr, "dunmarrow convert: %s\n", resultText.c_str());
    return kExitFailure;
  }
  if (columnsError) {
    std::fprintf(stderr, "dunmarrow convert: %s\n", resultText.c_str());
    return kExitUsage;
  }
  if (!failure.empty() || !ok) {
    // A strict run that found something: what it found, then why it failed.
    if (failure.empty() && options.strict) PrintWarnings(job.Report());
    std::fprintf(stderr, "dunmarrow convert: %s\n", failure.empty() ? resultText.c_str() : failure.c_str());
    notePart();
    return kExitFailure;
  }
  if (!options.quiet) std::fprintf(stderr, "%s\n", resultText.c_str());
  // Values the output could not take are told even with --quiet: nothing goes silently.
  PrintWarnings(job.Report());
  if (!job.Report().Warnings().empty()) notePart();
  return kExitOk;
}

}  // namespace dunmarrow
