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
//     not JSON, keeping the pairs before it and losing the rest.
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
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dunmarrow {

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
    void Add(std::string_view name, std::int64_t line);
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

  void Clear();
  // Nothing was left out.
  bool Empty() const;

  // The number of discovery lines the columns came from (for the wording).
  void SetDiscoveryLines(std::int64_t lines) { FDiscoveryLines = lines; }
  std::int64_t DiscoveryLines() const { return FDiscoveryLines; }

  // A value under a name that has no column, on source line `line` (from 1).
  void AddLateValue(std::string_view name, std::int64_t line) {
    if (FDeferred) return Defer(TEvent::ekLate, line, false, name);
    FLate.Add(name, line);
  }
  // A value the parser left out because its record had more than kMaxColumns.
  void AddOverLimitValue(std::string_view name, std::int64_t line) {
    if (FDeferred) return Defer(TEvent::ekOverLimit, line, false, name);
    FOverLimit.Add(name, line);
  }
  // A line written whole as "Column 1"; `written` is false when no output column took it.
  void AddWholeLine(std::int64_t line, bool written);
  // A value under `name` that lost its column to another value of the same record.
  void AddFoldedValue(std::string_view name, std::int64_t line) {
    if (FDeferred) return Defer(TEvent::ekFolded, line, false, name);
    FFolded.Add(name, line);
  }
  // A record whose reading stopped before its end, at member `name` (may be empty).
  void AddCutShort(std::int64_t line, std::string_view name);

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

  // One sentence per finding, in the order above; empty when nothing was left out.
  std::vector<std::string> Warnings() const;

  // Deferred: the Add operations only note each finding, in the order they come, and
  // Replay adds them to another report later. A part of the source converted on a thread
  // of its own keeps its findings so; replaying the parts in line order counts exactly
  // what one report over the whole source would (first lines, name order, kept names).
  void SetDeferred(bool v) { FDeferred = v; }
  // `lineOffset` is added to every line number: a part that counted its lines from 1.
  void Replay(TConversionReport& into, std::int64_t lineOffset = 0) const;
  // Forgets the noted findings (keeping their memory).
  void ClearDeferred() {
    FEvents.clear();
    FEventNames.clear();
  }

 private:
  struct TEvent {
    enum TKind : unsigned char { ekLate, ekOverLimit, ekWholeLine, ekFolded, ekCutShort };
    TKind kind;
    bool written;
    std::int64_t line;
    std::size_t nameBegin, nameSize;  // in FEventNames
  };
  void Defer(TEvent::TKind kind, std::int64_t line, bool written, std::string_view name) {
    FEvents.push_back(TEvent{kind, written, line, FEventNames.size(), name.size()});
    FEventNames.append(name);
  }

  std::int64_t FDiscoveryLines = 0;
  TNameFinding FLate;
  TNameFinding FOverLimit;
  std::int64_t FWholeLines = 0;
  std::int64_t FWholeLinesNotWritten = 0;
  std::vector<std::int64_t> FWholeLineNumbers;
  TNameFinding FFolded;
  std::int64_t FCutShort = 0;
  std::vector<TCutShort> FCutShortLines;
  bool FDeferred = false;
  std::vector<TEvent> FEvents;
  std::string FEventNames;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_ENGINE_CONVERSIONREPORT_H_
