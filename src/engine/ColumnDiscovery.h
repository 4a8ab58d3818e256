// The output columns of a source: the union of the names of its first lines, in order
// of first appearance, where names that differ only in letter case are one column,
// spelled as first met. The conversion job, the source preview and the command line
// all discover columns through this class, so a column's position means the same
// everywhere.
#ifndef DUNMARROW_ENGINE_COLUMNDISCOVERY_H_
#define DUNMARROW_ENGINE_COLUMNDISCOVERY_H_

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/ConversionReport.h"
#include "engine/NDJParser.h"

namespace dunmarrow {

class TLineReader;
class TRecordReader;

class TColumnDiscovery {
 public:
  void Clear();
  // Appends each name of the parsed record not yet known (ignoring letter case).
  void AddNames(const TNDJParser& parser);
  // A record whose names were added held the parser's array to unwind.
  bool HasUnwindArray() const { return FUnwindArray; }
  void AddName(std::string_view name);
  // Adds the names [from, to) of `other` in their order, as if records holding them came
  // after these, and takes its array to unwind.
  void Unite(const TColumnDiscovery& other, int from, int to);

  const std::vector<std::string>& Names() const { return FNames; }
  int Count() const { return static_cast<int>(FNames.size()); }
  // Changes whenever the columns change (a name added, Clear) to a value no set of columns
  // had before (a copy keeps its set's): what was looked up under one version holds while
  // it stays.
  std::uint64_t Version() const { return FVersion; }
  // The look-ups may run on several threads at once while the columns do not change.
  // Position of the column spelled exactly `name`, or -1.
  int IndexOfExact(std::string_view name) const;
  // Position of the column whose name equals `name` ignoring letter case, or -1.
  int IndexOfText(std::string_view name) const;

 private:
  struct TStringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using TIndex = std::unordered_map<std::string, int, TStringHash, std::equal_to<>>;

  static std::uint64_t NewColumnsVersion();

  std::vector<std::string> FNames;
  TIndex FExact;  // each discovered spelling
  TIndex FLower;  // lower-case form of each name
  bool FUnwindArray = false;
  std::uint64_t FVersion = NewColumnsVersion();
};

// Maps the pairs of each record onto the discovered columns. A record's value for a
// column is its first pair spelled exactly like the column's name, else its first pair
// whose name equals it ignoring letter case. The job maps every record it converts and
// the preview every row it shows, so both show the same value under a column. The
// columns must outlive the mapper.
//
// Given a report, Map also counts there what it cannot place: a pair whose name has no
// column, and a pair that finds its column already taken by another pair of the record.
// Both are off the usual path (a name not found by the guesses), so counting adds
// nothing to records whose names all have a column of their own.
class TRecordMapper {
 public:
  explicit TRecordMapper(const TColumnDiscovery& columns) : FColumns(columns) {}

  // `line` is the record's source line, for the report.
  void Map(const TNDJParser& parser, TConversionReport* report = nullptr, std::int64_t line = 0) {
    const std::size_t n = static_cast<std::size_t>(FColumns.Count());
    // A slot holds this record's pairs only when stamped with its number, so nothing is
    // cleared per record.
    if (++FStamp == 0) {
      for (TSlot& slot : FSlots) slot.stamp = 0;
      FStamp = 1;
    }
    if (FSlots.size() != n) FSlots.resize(n);
    if (FShapeVersion != FColumns.Version()) {
      // Other columns (one more can give a column to a name that had none): what the
      // previous records' names found no longer holds.
      FShape.clear();
      FShapeVersion = FColumns.Version();
    }
    const int pairs = parser.ColumnCount();
    if (FShape.size() < static_cast<std::size_t>(pairs)) FShape.resize(static_cast<std::size_t>(pairs));
    const auto& names = FColumns.Names();
    bool anyCaseless = false;
    int previous = -1;
    for (int i = 0; i < pairs; ++i) {
      const std::string_view name = parser.GetColumName(i);
      // Records of one source mostly repeat the keys in discovery order, some left out:
      // try the column after the previous pair's, then where the name at position i of an
      // earlier record went when the name is spelled the same, before hashing.
      int slot = previous + 1;
      bool exact = static_cast<std::size_t>(slot) < n && Same(names[static_cast<std::size_t>(slot)], name);
      if (!exact) {
        TShapeEntry& known = FShape[static_cast<std::size_t>(i)];
        if (!known.valid || !Same(known.name, name)) Learn(known, name);
        slot = known.slot;
        exact = known.exact;
      }
      if (exact) {
        previous = slot;
        TSlot& s = Stamped(slot);
        if (s.exact < 0) {
          s.exact = i;
        } else if (report != nullptr) {
          report->AddFoldedValue(name, line);  // the same name again
        }
        continue;
      }
      previous = -1;
      if (slot < 0) {
        if (report != nullptr) report->AddLateValue(name, line);
        continue;
      }
      TSlot& s = Stamped(slot);
      if (s.caseless < 0) {
        s.caseless = i;
        anyCaseless = true;
      } else if (report != nullptr) {
        report->AddFoldedValue(name, line);  // another spelling again
      }
    }
    // A column with an exact and a caseless pair writes the exact one.
    if (anyCaseless && report != nullptr) {
      for (const TSlot& s : FSlots)
        if (s.stamp == FStamp && s.caseless >= 0 && s.exact >= 0)
          report->AddFoldedValue(parser.GetColumName(s.caseless), line);
    }
  }

  // The pair index holding the record's value for column `slot`, or -1.
  int PairOf(int slot) const {
    if (slot < 0 || static_cast<std::size_t>(slot) >= FSlots.size()) return -1;
    const TSlot& s = FSlots[static_cast<std::size_t>(slot)];
    if (s.stamp != FStamp) return -1;
    return s.exact >= 0 ? s.exact : s.caseless;
  }

 private:
  // The pairs of the current record for one column: the first spelled exactly like it
  // and the first equal to it ignoring letter case (-1: none), valid when stamp is the
  // record's.
  struct TSlot {
    std::uint32_t stamp = 0;
    int exact = -1;
    int caseless = -1;
  };

  // Where pair i of the previous record went: its name as spelled there, its column (-1:
  // none) and whether the name is the column's exact spelling.
  struct TShapeEntry {
    std::string name;
    int slot = -1;
    bool exact = false;
    bool valid = false;  // set once a name was read at this position
  };

  // Looks `name` up by hashing and keeps it and what it found in `entry`.
  void Learn(TShapeEntry& entry, std::string_view name);

  static bool Same(std::string_view a, std::string_view b) {
    return a.size() == b.size() && SameBytes(a.data(), b.data(), a.size());
  }

  TSlot& Stamped(int slot) {
    TSlot& s = FSlots[static_cast<std::size_t>(slot)];
    if (s.stamp != FStamp) s = TSlot{FStamp, -1, -1};
    return s;
  }

  // Whether a[0, n) equals b[0, n). Names are short: compared in words that overlap at
  // the end, without a call, and never read past either.
  static bool SameBytes(const char* a, const char* b, std::size_t n) {
    auto word8 = [](const char* p) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      return w;
    };
    auto word4 = [](const char* p) {
      std::uint32_t w;
      std::memcpy(&w, p, 4);
      return w;
    };
    if (n >= 8) {
      for (std::size_t k = 0; k + 8 < n; k += 8)
        if (word8(a + k) != word8(b + k)) return false;
      return word8(a + n - 8) == word8(b + n - 8);
    }
    if (n >= 4) return word4(a) == word4(b) && word4(a + n - 4) == word4(b + n - 4);
    for (std::size_t k = 0; k < n; ++k)
      if (a[k] != b[k]) return false;
    return true;
  }

  const TColumnDiscovery& FColumns;
  std::vector<TSlot> FSlots;
  std::uint32_t FStamp = 0;
  std::vector<TShapeEntry> FShape;  // the previous records' pairs, by position
  std::uint64_t FShapeVersion = 0;  // the columns' Version() that FShape was found with
};

// What a column holds, before converting: in how many discovery records it has a value,
// and the kinds of those values. Fed record by record after the columns took the record's
// names (DiscoverColumns' afterLine), so each pair finds its column.
enum class TValueKind : std::uint8_t { vkText, vkNumber, vkBoolean, vkNull, vkArray, vkObject };
inline constexpr int kValueKinds = 6;
// The kind of pair `index` of the record in `parser`. A line written whole as "Column 1"
// is an object or an array by its first character, else text.
TValueKind ValueKindOf(const TNDJParser& parser, int index);
// The kinds in `kinds` (one bit per TValueKind) in that order, as "text, number"; the
// words are text, number, true/false, null, array and object.
std::string ValueKindsText(unsigned kinds);

class TColumnStats {
 public:
  struct TColumn {
    std::int64_t records = 0;  // discovery records with a value in the column
    unsigned kinds = 0;        // one bit per TValueKind
  };
  void Clear();
  // Counts the record in `parser` against `columns`; a record counts once per column,
  // whichever of its pairs went there.
  void Add(const TNDJParser& parser, const TColumnDiscovery& columns);
  // One entry per column of `columns` seen so far (a column no record filled is absent
  // from the end).
  const std::vector<TColumn>& Columns() const { return FColumns; }
  std::int64_t Records() const { return FRecords; }
  // "12 of 20 records; text, number" for column `index` (none filled: "0 of 20 records").
  std::string Describe(int index) const;

 private:
  std::vector<TColumn> FColumns;
  std::vector<std::int64_t> FLastRecord;  // the record that last counted in each column
  std::int64_t FRecords = 0;
};

// Stands for "every line of the source" where a number of discovery lines is asked for.
inline constexpr std::int64_t kDiscoverAllLines = std::numeric_limits<std::int64_t>::max();

// The raw lines of a discovery pass, kept so that the conversion can write them once the
// columns are known. They are kept only while they fit a fixed budget of memory: past it
// they are all dropped, when the source can be read a second time from its start (a
// regular file), and the conversion reads them again instead. A source that cannot be
// read again (a pipe, standard input) keeps its lines whatever they cost.
class TDiscoveryLines {
 public:
  // 16 MiB of line bytes and their bookkeeping.
  static constexpr std::size_t kDefaultBudget = std::size_t{16} << 20;

  explicit TDiscoveryLines(bool canReadAgain, std::size_t budget = kDefaultBudget)
      : FCanReadAgain(canReadAgain), FBudget(budget) {}

  // `startLine`, the source line where a JSON record starts, is kept when it is given.
  void Add(std::string_view line, std::int64_t startLine = 0);
  // The lines went over the budget and were dropped: read them from the source again.
  bool Dropped() const { return FDropped; }
  std::size_t Count() const { return FLines.size(); }
  std::string_view Line(std::size_t i) const {
    const TLine& line = FLines[i];
    return std::string_view(FChunks[line.chunk]).substr(line.begin, line.size);
  }
  // The start line given with line `i`, or 0.
  std::int64_t StartLine(std::size_t i) const { return i < FStarts.size() ? FStarts[i] : 0; }
  // What the lines cost so far.
  std::size_t Bytes() const { return FBytes; }
  // Frees the lines.
  void Release();

 private:
  // Lines are stored one after another in chunks of this size (a longer line gets a
  // chunk of its own), so holding them never copies what is already held.
  static constexpr std::size_t kChunkSize = std::size_t{1} << 20;
  static constexpr std::size_t kFirstChunkSize = std::size_t{64} << 10;
  struct TLine {
    std::size_t chunk, begin, size;
  };

  bool FCanReadAgain;
  std::size_t FBudget;
  bool FDropped = false;
  std::size_t FBytes = 0;  // what the lines cost: their bytes and their entries
  std::vector<std::string> FChunks;
  std::vector<TLine> FLines;
  std::vector<std::int64_t> FStarts;  // empty for NDJSON lines; 0 for a line without one
};

// Reads lines from `reader` until `maxLines` were read (at least one, when there is
// one; kDiscoverAllLines reads to the end), parsing each and adding its names to
// `columns`. Each raw line is added to `lines` when that is given. `afterLine` runs after
// every line; when it returns false the reading stops and so does this function,
// returning false.
bool DiscoverColumns(TLineReader& reader, std::int64_t maxLines, TNDJParser& parser, TColumnDiscovery& columns,
                     TDiscoveryLines* lines, const std::function<bool()>& afterLine = {});
// The same over records, NDJSON lines or JSON records: `maxLines` counts records; the
// parser is told which they are (TNDJParser::SetJsonRecords). For JSON, the records read
// from the source beyond them in the same block are added to `lines` too, unparsed, so
// that the source goes on where the held records end.
bool DiscoverColumns(TRecordReader& records, std::int64_t maxLines, TNDJParser& parser, TColumnDiscovery& columns,
                     TDiscoveryLines* lines, const std::function<bool()>& afterLine = {});

}  // namespace dunmarrow

#endif  // DUNMARROW_ENGINE_COLUMNDISCOVERY_H_
