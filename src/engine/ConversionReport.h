// TConversionReport: what one conversion could not place in its output, counted while
// it runs and told to the user when it ends. Five findings:
//   - values under names first met after the discovery lines, which have no column;
//   - values beyond the most a record may hold (kMaxColumns), left out by the parser;
//   - lines that could not be read as an object and were written whole as "Column 1"
//     (or not at all, when no output column takes "Column 1");
//   - values that lost their column to another value of the same record (names that
//     differ only in letter case, a repeated name, a nested name that flattens onto a
//     flat one);
//   - records cut short: objects whose reading stopped at a value or separator that is
//     not JSON, keeping the pairs before it and losing the rest;
//   - records holding an array kept as text that is not JSON, written as it stands;
//   - an array to unwind that no discovery record holds, so that no column was made
//     for its elements.
// And the characters it changed on their way to the output, by kind: ill-formed UTF-8
// written as U+FFFD, lone surrogate escapes written as U+FFFD, code-0 escapes that gave
// nothing, escapes that JSON does not define read leniently, characters the filter
// removed. Header names and values guarded against spreadsheet formulas are counted too,
// as a note: nothing of them is lost.
// The conversion calls the Add operations only off its hot path (a name it cannot map,
// a line the parser could not read), so counting costs nothing for well-placed data;
// a name already met is found without allocating. Not thread-safe.
//
//   report.AddLateValue("extra", 1002);
//   for (const std::string& text : report.Warnings()) std::fprintf(stderr, "warning: %s\n", text.c_str());
#ifndef DUNMARROW_ENGINE_CONVERSIONREPORT_H_
#define DUNMARROW_ENGINE_CONVERSIONREPORT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dunmarrow {

// 1200 as "1,200".
std::string GroupedNumber(std::int64_t n);

class TConversionReport {
 public:
  // Distinct names counted one by one per finding; values of further names are only
  // added up.
  static constexpr std::size_t kKeptNames = 1000;
  // Line numbers kept for the unreadable lines.
  static constexpr std::size_t kKeptLines = 5;
  // Names and line numbers a warning shows before "and N more".
  static constexpr std::size_t kShownItems = 5;

  struct TNameCount {
    std::string name;
    std::int64_t values = 0;
    std::int64_t firstLine = 0;
  };

  // The values of one kind left out, by name.
  class TNameFinding {
   public:
    void Clear();
    // True when `line` was kept (as the first line of the finding or of its name).
    bool Add(std::string_view name, std::int64_t line);
    // The first kKeptNames distinct names, in order of first appearance.
    const std::vector<TNameCount>& Names() const { return FNames; }
    // Every value, of the kept names and of any others.
    std::int64_t Values() const { return FValues; }
    // Names beyond the kept ones were met too.
    bool MoreNames() const { return FMoreNames; }
    std::int64_t FirstLine() const { return FFirstLine; }

   private:
    struct THash {
      using is_transparent = void;
      std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::vector<TNameCount> FNames;
    std::unordered_map<std::string, std::size_t, THash, std::equal_to<>> FIndex;
    std::int64_t FValues = 0;
    std::int64_t FFirstLine = 0;
    bool FMoreNames = false;
  };

  // The kinds of changed characters, in the order the report tells them.
  enum class TCharChange : unsigned char {
    ccMalformedUtf8,
    ccLoneSurrogate,
    ccNulEscape,
    ccUndefinedEscape,
    ccFiltered
  };
  static constexpr std::size_t kCharChangeKinds = 5;
  // How many characters (or values) changed, in how many records, the first on which line.
  struct TChangeCount {
    std::int64_t count = 0;
    std::int64_t records = 0;
    std::int64_t firstLine = 0;
    bool operator==(const TChangeCount&) const = default;
  };

  void Clear();
  // Nothing was left out or changed (guarded values aside: they lose nothing).
  bool Empty() const;

  // The source is JSON: the numbers are those of records, and each kept one is told with
  // the line where its record starts (given to Replay). Clear resets it.
  void SetRecordSource(bool v) { FRecordSource = v; }
  bool RecordSource() const { return FRecordSource; }
  // Several sources converted as one: each finding's place is the source's position in
  // `sources` and its line (or record) there, one number (PlaceOf) that orders as the
  // sources do, and the findings name the source ("b.json line 12"). With one source (or
  // none given) a place is the line alone and the wording names no file. Clear forgets
  // them.
  struct TSourceName {
    std::string name;
    bool records = false;  // JSON: its places are records, told with their start lines
  };
  static constexpr int kSourceShift = 40;
  static constexpr std::int64_t PlaceOf(std::size_t source, std::int64_t line) {
    return (static_cast<std::int64_t>(source) << kSourceShift) + line;
  }
  void SetSources(std::vector<TSourceName> sources) { FSources = std::move(sources); }
  bool SeveralSources() const { return FSources.size() > 1; }

  // The line where record `record` starts, when it was kept; 0 otherwise.
  std::int64_t StartLine(std::int64_t record) const {
    const auto it = FStartLines.find(record);
    return it == FStartLines.end() ? 0 : it->second;
  }

  // "12" or, for a JSON source, "12 (line 40)".
  std::string Place(std::int64_t record) const;
  // The place with its unit: "line 12", "record 12 (line 40)"; with several sources
  // after the source's name: "b.json line 12".
  std::string Where(std::int64_t place) const;

  // The number of discovery lines the columns came from (for the wording).
  void SetDiscoveryLines(std::int64_t lines) { FDiscoveryLines = lines; }
  std::int64_t DiscoveryLines() const { return FDiscoveryLines; }
  // The columns were given by the column list `name` (a file) rather than discovered:
  // names without a column are told as missing from it. Clear resets it.
  void SetColumnList(std::string_view name) { FColumnList = name; }

  // A value under a name that has no column, on source line `line` (from 1).
  void AddLateValue(std::string_view name, std::int64_t line) {
    if (FDeferred) return Defer(TEvent::ekLate, line, false, name);
    if (FLate.Add(name, line)) Kept(line);
  }
  // A value the parser left out because its record had more than kMaxColumns.
  void AddOverLimitValue(std::string_view name, std::int64_t line) {
    if (FDeferred) return Defer(TEvent::ekOverLimit, line, false, name);
    if (FOverLimit.Add(name, line)) Kept(line);
  }
  // A line written whole as "Column 1"; `written` is false when no output column took it.
  void AddWholeLine(std::int64_t line, bool written);
  // A value under `name` that lost its column to another value of the same record.
  void AddFoldedValue(std::string_view name, std::int64_t line) {
    if (FDeferred) return Defer(TEvent::ekFolded, line, false, name);
    if (FFolded.Add(name, line)) Kept(line);
  }
  // A record whose reading stopped before its end, at member `name` (may be empty).
  void AddCutShort(std::int64_t line, std::string_view name);
  // A record holding an array kept as text that is not JSON, the first such at member
  // `name`; the text was written as it stands.
  void AddBrokenArray(std::int64_t line, std::string_view name);
  // The array to unwind, `name`, is the array of no discovery record: no column was made
  // for its elements. Told with the discovery lines (SetDiscoveryLines).
  void SetUnmatchedUnwind(std::string_view name) { FUnmatchedUnwind = name; }
  const std::string& UnmatchedUnwind() const { return FUnmatchedUnwind; }

  // `count` (> 0) characters of kind `kind` changed in record `line`.
  void AddChangedChars(TCharChange kind, std::int64_t count, std::int64_t line) {
    if (FDeferred)
      return DeferCount(static_cast<TEvent::TKind>(TEvent::ekMalformedUtf8 + static_cast<int>(kind)), count, line);
    Tally(FChanged[static_cast<std::size_t>(kind)], count, line);
  }
  // `count` (> 0) values of record `line` written with a leading "'" so that a
  // spreadsheet takes them as text.
  void AddGuardedValues(std::int64_t count, std::int64_t line) {
    if (FDeferred) return DeferCount(TEvent::ekGuarded, count, line);
    Tally(FGuarded, count, line);
  }

  // `count` (> 0) text cells of a workbook's record `line` cut to the most a cell holds
  // (32,767 UTF-16 units): the rest of their text was lost.
  void AddCutTexts(std::int64_t count, std::int64_t line) {
    if (FDeferred) return DeferCount(TEvent::ekCutText, count, line);
    Tally(FCutText, count, line);
  }
  // `count` (> 0) numbers of record `line` written to a workbook as text cells of their
  // digits, as a number cell cannot hold them exactly (more than 15 significant digits,
  // or beyond a double's range): nothing is lost.
  void AddNumbersAsText(std::int64_t count, std::int64_t line) {
    if (FDeferred) return DeferCount(TEvent::ekNumberText, count, line);
    Tally(FNumbersAsText, count, line);
  }
  // The workbook's rows were written in `sheets` sheets of at most `sheetRows` rows each,
  // the second one named `secondSheet` (told once per run, never deferred).
  void SetWorkbookSheets(int sheets, std::string_view secondSheet, std::int64_t sheetRows) {
    FSheets = sheets;
    FSecondSheet = secondSheet;
    FSheetRows = sheetRows;
  }
  int WorkbookSheets() const { return FSheets; }
  const TChangeCount& CutTexts() const { return FCutText; }
  const TChangeCount& NumbersAsText() const { return FNumbersAsText; }

  // `count` (> 0) header names written with a leading "'" likewise (counted once per
  // run, never deferred: the header is written before any record).
  void AddGuardedNames(std::int64_t count) { FGuardedNames += count; }

  const TNameFinding& LateNames() const { return FLate; }
  const TNameFinding& OverLimitNames() const { return FOverLimit; }
  std::int64_t WholeLines() const { return FWholeLines; }
  // Of those, the lines no output column took.
  std::int64_t WholeLinesNotWritten() const { return FWholeLinesNotWritten; }
  // The first kKeptLines of them.
  const std::vector<std::int64_t>& WholeLineNumbers() const { return FWholeLineNumbers; }
  const TNameFinding& FoldedNames() const { return FFolded; }
  std::int64_t FoldedValues() const { return FFolded.Values(); }
  std::int64_t FirstFoldedLine() const { return FFolded.FirstLine(); }
  struct TCutShort {
    std::int64_t line = 0;
    std::string name;
    bool operator==(const TCutShort&) const = default;
  };
  std::int64_t CutShortRecords() const { return FCutShort; }
  // The first kKeptLines of them.
  const std::vector<TCutShort>& CutShortLines() const { return FCutShortLines; }
  // Records with an array that is not JSON, and the first kKeptLines of them with the
  // array's name.
  std::int64_t BrokenArrayRecords() const { return FBrokenArrays; }
  const std::vector<TCutShort>& BrokenArrayLines() const { return FBrokenArrayLines; }

  const TChangeCount& ChangedChars(TCharChange kind) const { return FChanged[static_cast<std::size_t>(kind)]; }
  const TChangeCount& GuardedValues() const { return FGuarded; }
  std::int64_t GuardedNames() const { return FGuardedNames; }

  // One sentence per finding, in the order above; empty when nothing was left out.
  std::vector<std::string> Warnings() const;
  // One sentence per change the user asked for that loses nothing (guarded header names
  // and values, a line written whole counting as a value).
  std::vector<std::string> Notes() const;

  // Deferred: the Add operations only note each finding, in the order they come, and
  // Replay adds them to another report later. A part of the source converted on a thread
  // of its own keeps its findings so; replaying the parts in line order counts exactly
  // what one report over the whole source would (first lines, name order, kept names).
  void SetDeferred(bool v) { FDeferred = v; }
  // `lineOffset` is added to every line number: a part that counted its lines from 1.
  // `startLine`, when given, tells the source line where the part's record n starts.
  void Replay(TConversionReport& into, std::int64_t lineOffset = 0,
              const std::function<std::int64_t(std::int64_t)>& startLine = {}) const;
  // Forgets the noted findings (keeping their memory).
  void ClearDeferred() {
    FEvents.clear();
    FEventNames.clear();
  }

 private:
  struct TEvent {
    // The changed-character kinds follow ekMalformedUtf8 in TCharChange's order.
    enum TKind : unsigned char {
      ekLate,
      ekOverLimit,
      ekWholeLine,
      ekFolded,
      ekCutShort,
      ekBrokenArray,
      ekMalformedUtf8,
      ekLoneSurrogate,
      ekNulEscape,
      ekUndefinedEscape,
      ekFiltered,
      ekGuarded,
      ekCutText,
      ekNumberText
    };
    TKind kind;
    bool written;
    std::int64_t line;
    std::size_t nameBegin, nameSize;  // in FEventNames; for counted kinds, the count
  };
  // Notes the start line of the record being replayed once `record` is kept.
  void Kept(std::int64_t record) {
    if (FPendingStart > 0 && record == FPendingRecord) FStartLines.emplace(record, FPendingStart);
  }
  void Defer(TEvent::TKind kind, std::int64_t line, bool written, std::string_view name) {
    FEvents.push_back(TEvent{kind, written, line, FEventNames.size(), name.size()});
    FEventNames.append(name);
  }
  // Counts a record of a finding told by its line and member, keeping the first ones.
  void AddPlace(std::int64_t& records, std::vector<TCutShort>& kept, std::int64_t line, std::string_view name);
  void DeferCount(TEvent::TKind kind, std::int64_t count, std::int64_t line) {
    FEvents.push_back(TEvent{kind, false, line, 0, static_cast<std::size_t>(count)});
  }
  void Tally(TChangeCount& change, std::int64_t count, std::int64_t line) {
    if (change.records++ == 0) {
      change.firstLine = line;
      Kept(line);
    }
    change.count += count;
  }

  std::int64_t FDiscoveryLines = 0;
  std::string FColumnList;
  bool FRecordSource = false;
  std::vector<TSourceName> FSources;
  // Start lines of the kept records, and those of the record being replayed.
  std::map<std::int64_t, std::int64_t> FStartLines;
  std::int64_t FPendingRecord = 0;
  std::int64_t FPendingStart = 0;
  TNameFinding FLate;
  TNameFinding FOverLimit;
  std::int64_t FWholeLines = 0;
  std::int64_t FWholeLinesNotWritten = 0;
  std::vector<std::int64_t> FWholeLineNumbers;
  TNameFinding FFolded;
  std::int64_t FCutShort = 0;
  std::vector<TCutShort> FCutShortLines;
  std::int64_t FBrokenArrays = 0;
  std::vector<TCutShort> FBrokenArrayLines;
  std::string FUnmatchedUnwind;
  TChangeCount FChanged[kCharChangeKinds];
  TChangeCount FGuarded;
  std::int64_t FGuardedNames = 0;
  TChangeCount FCutText;
  TChangeCount FNumbersAsText;
  int FSheets = 0;
  std::string FSecondSheet;
  std::int64_t FSheetRows = 0;
  bool FDeferred = false;
  std::vector<TEvent> FEvents;
  std::string FEventNames;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_ENGINE_CONVERSIONREPORT_H_
