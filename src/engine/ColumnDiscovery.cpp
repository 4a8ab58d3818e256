/*
 * Gathers the column names of a source's first records, notes what kinds of value each column
 * holds, and keeps the raw lines so they can be converted once the columns are known. Both
 * discovery loops add a parsed record's names before they call afterLine, so statistics fed from
 * there find a column for each pair. A column keeps its position until Clear. Adding a name or
 * clearing draws a new version, which tells a record mapper that its remembered look-ups are
 * stale.
 */
#include "engine/ColumnDiscovery.h"

#include <algorithm>
#include <atomic>

#include "containers/StringList.h"
#include "textio/LineReader.h"
#include "textio/RecordReader.h"
#include "textio/TextBlock.h"

namespace dunmarrow {

std::uint64_t TColumnDiscovery::NewColumnsVersion() {
  // Unique over every set of columns of the process, so a copy carries its set's version.
  static std::atomic<std::uint64_t> last{0};
  // Relaxed order is enough: the number has to be unique, not ordered with other memory. The first
  // one is 1, so a mapper's initial 0 matches no set.
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void TColumnDiscovery::Clear() {
  FNames.clear();
  FExact.clear();
  FLower.clear();
  FUnwindArray = false;
  FVersion = NewColumnsVersion();
}

// The first spelling wins: after "Id", a later "ID" misses FExact, is found in FLower as "id" and
// adds nothing. Both maps store positions in FNames, so the three must grow together.
void TColumnDiscovery::AddName(std::string_view name) {
  if (FExact.find(name) != FExact.end()) return;
  std::string lower = LowerCaseText(name);
  if (FLower.find(lower) != FLower.end()) return;
  const int index = Count();
  FNames.emplace_back(name);
  FExact.emplace(std::string(name), index);
  FLower.emplace(std::move(lower), index);
  FVersion = NewColumnsVersion();
}

// The range is not checked against `other`. Positions do not carry over: uniting {a, b} with {B,
// c} folds B into column 1 and puts c at 2, though it was 1 in `other`.
void TColumnDiscovery::Unite(const TColumnDiscovery& other, int from, int to) {
  FUnwindArray = FUnwindArray || other.FUnwindArray;
  for (int i = from; i < to; ++i) AddName(other.FNames[static_cast<std::size_t>(i)]);
}

void TColumnDiscovery::AddNames(const TNDJParser& parser) {
  FUnwindArray = FUnwindArray || parser.HasUnwindArray();
  // Records mostly repeat the names of those before in the same order: the column after
  // the previous name's is tried before hashing.
  std::size_t guess = 0;
  for (int i = 0; i < parser.ColumnCount(); ++i) {
    const std::string_view name = parser.GetColumName(i);
    if (guess < FNames.size() && FNames[guess] == name) {
      ++guess;
      continue;
    }
    // With columns a, b, c and a record {a, c}, the guess finds a but then meets b; c is found
    // here and the guess moves on to 3.
    if (const auto it = FExact.find(name); it != FExact.end()) {
      guess = static_cast<std::size_t>(it->second) + 1;
      continue;
    }
    AddName(name);
    guess = FNames.size();
  }
}

int TColumnDiscovery::IndexOfExact(std::string_view name) const {
  const auto it = FExact.find(name);
  return it == FExact.end() ? -1 : it->second;
}

int TColumnDiscovery::IndexOfText(std::string_view name) const {
  // The lower-case look-up would give the same column; this spares building the lower-cased text
  // for a name spelled as discovered.
  const int exact = IndexOfExact(name);
  if (exact >= 0) return exact;
  // One scratch string per thread: the conversion's threads look names up together.
  thread_local std::string lower;
  LowerCaseTextInto(name, lower);
  const auto it = FLower.find(lower);
  return it == FLower.end() ? -1 : it->second;
}

// A name without a column is remembered too, as slot -1, so its repeat at this position needs no
// new look-up while the columns' version stays.
void TRecordMapper::Learn(TShapeEntry& entry, std::string_view name) {
  entry.slot = FColumns.IndexOfExact(name);
  entry.exact = entry.slot >= 0;
  if (!entry.exact) entry.slot = FColumns.IndexOfText(name);
  entry.name.assign(name);
  entry.valid = true;
}

TValueKind ValueKindOf(const TNDJParser& parser, int index) {
  const std::string_view value = parser.GetColumnValue(index);
  if (parser.IsWholeLine()) {
    std::size_t pos = 0;
    SkipSpaces(value, pos);
    const char first = pos < value.size() ? value[pos] : '\0';
    return first == '{' ? TValueKind::vkObject : first == '[' ? TValueKind::vkArray : TValueKind::vkText;
  }
  // Tested before the value's characters, so the strings "true", "[x]" and "" all count as text.
  // Further down, an empty value can only be a non-string one.
  if (parser.IsStringValue(index)) return TValueKind::vkText;
  if (value.empty()) return TValueKind::vkNull;
  if (value.front() == '[') return TValueKind::vkArray;
  if (value.front() == '{') return TValueKind::vkObject;
  if (value == "true" || value == "false") return TValueKind::vkBoolean;
  return TValueKind::vkNumber;
}

std::string ValueKindsText(unsigned kinds) {
  // Indexed by bit number, so the words must follow the order of TValueKind. Kinds 9 (bits 0 and
  // 3) gives "text, null".
  static constexpr std::string_view kWords[kValueKinds] = {"text", "number", "true/false", "null", "array", "object"};
  std::string text;
  for (int k = 0; k < kValueKinds; ++k) {
    if ((kinds & (1u << k)) == 0) continue;
    if (!text.empty()) text += ", ";
    text += kWords[k];
  }
  return text;
}

void TColumnStats::Clear() {
  FColumns.clear();
  FLastRecord.clear();
  FRecords = 0;
}

void TColumnStats::Add(const TNDJParser& parser, const TColumnDiscovery& columns) {
  ++FRecords;
  for (int i = 0; i < parser.ColumnCount(); ++i) {
    const int column = columns.IndexOfText(parser.GetColumName(i));
    if (column < 0) continue;
    const auto at = static_cast<std::size_t>(column);
    if (at >= FColumns.size()) {
      FColumns.resize(at + 1);
      FLastRecord.resize(at + 1, 0);
    }
    // Record numbers start at 1, so 0 means not counted yet. A record with both "id" and "ID"
    // counts once, but the kinds of both values are noted.
    if (FLastRecord[at] != FRecords) {
      FLastRecord[at] = FRecords;
      ++FColumns[at].records;
    }
    FColumns[at].kinds |= 1u << static_cast<unsigned>(ValueKindOf(parser, i));
  }
}

std::string TColumnStats::Describe(int index) const {
  const TColumn column = index >= 0 && static_cast<std::size_t>(index) < FColumns.size()
                             ? FColumns[static_cast<std::size_t>(index)]
                             : TColumn{};
  std::string text =
      std::to_string(column.records) + " of " + std::to_string(FRecords) + (FRecords == 1 ? " record" : " records");
  if (column.kinds != 0) text += "; " + ValueKindsText(column.kinds);
  return text;
}

void TDiscoveryLines::Add(std::string_view line, std::int64_t startLine) {
  if (FDropped) return;
  const std::size_t cost = line.size() + sizeof(TLine) + (startLine > 0 ? sizeof(startLine) : 0);
  // Tested before storing. After a drop later lines are ignored, so a reader finds all the lines
  // or none, never a part of them.
  if (FCanReadAgain && FBytes + cost > FBudget) {
    Release();
    FDropped = true;
    return;
  }
  FBytes += cost;
  // A line joins the last chunk only if it fits with its padding in the room left, so appending it
  // does not move text already held.
  if (FChunks.empty() || FChunks.back().capacity() - FChunks.back().size() < line.size() + TTextBlock::kPadding) {
    FChunks.emplace_back();
    // The first chunk is small: many small sources each hold their lines.
    FChunks.back().reserve(
        std::max(FChunks.size() == 1 ? kFirstChunkSize : kChunkSize, line.size() + TTextBlock::kPadding));
  }
  std::string& chunk = FChunks.back();
  // Recorded before the append, while chunk.size() is still the offset where the line begins.
  FLines.push_back({FChunks.size() - 1, chunk.size(), line.size()});
  // Lines without a start (NDJSON) may come before those with one (JSON) from another source.
  if (startLine > 0) {
    FStarts.resize(FLines.size() - 1, 0);
    FStarts.push_back(startLine);
  }
  chunk.append(line);
  PadText(chunk);  // the lines are converted in place later
}

// Swapping with empty vectors gives their memory back, where clear() would keep the capacity.
// FDropped is left alone, so Dropped() still answers afterwards.
void TDiscoveryLines::Release() {
  std::vector<std::string>().swap(FChunks);
  std::vector<TLine>().swap(FLines);
  std::vector<std::int64_t>().swap(FStarts);
  FBytes = 0;
}

bool DiscoverColumns(TLineReader& reader, std::int64_t maxLines, TNDJParser& parser, TColumnDiscovery& columns,
                     TDiscoveryLines* lines, const std::function<bool()>& afterLine) {
  std::int64_t read = 0;
  std::string_view line;
  // The count is tested after the read, so a file with lines gives at least one.
  while (reader.ReadLine(line)) {
    parser.ParseLineInPlace(line);  // no copy of a long line
    if (lines != nullptr) lines->Add(line);
    ++read;
    columns.AddNames(parser);
    // Runs before the limit is tested, so it sees the last line too and can still turn the result
    // into false.
    if (afterLine && !afterLine()) return false;
    if (read >= maxLines) break;
  }
  return true;
}

}  // namespace dunmarrow

namespace dunmarrow {

bool DiscoverColumns(TRecordReader& records, std::int64_t maxLines, TNDJParser& parser, TColumnDiscovery& columns,
                     TDiscoveryLines* lines, const std::function<bool()>& afterLine) {
  parser.SetJsonRecords(records.IsJson());
  if (!records.IsJson()) return DiscoverColumns(records.LineReader(), maxLines, parser, columns, lines, afterLine);
  // At least one record, as at least one line.
  const std::int64_t most = std::max<std::int64_t>(maxLines, 1);
  std::int64_t read = 0;
  std::string_view record;
  // With maxLines 2 and five records in the block, two give their names and all five are kept.
  // Without `lines`, Next is not called past the limit, so no further record is taken from the
  // source.
  while ((read < most || (lines != nullptr && !records.Drained())) && records.Next(record)) {
    if (read++ < most) {
      parser.ParseLineInPlace(record);
      columns.AddNames(parser);
    }
    if (lines != nullptr) lines->Add(record, records.StartLine());
    if (afterLine && !afterLine()) return false;
  }
  return true;
}

}  // namespace dunmarrow
