#include "engine/ColumnDiscovery.h"

#include "containers/StringList.h"
#include "textio/LineReaderWriter.h"

namespace dunmarrow {

void TColumnDiscovery::Clear() {
  FNames.clear();
  FExact.clear();
  FLower.clear();
}

void TColumnDiscovery::AddName(std::string_view name) {
  if (FExact.find(name) != FExact.end()) return;
  std::string lower = LowerCaseText(name);
  if (FLower.find(lower) != FLower.end()) return;
  const int index = Count();
  FNames.emplace_back(name);
  FExact.emplace(std::string(name), index);
  FLower.emplace(std::move(lower), index);
}

void TColumnDiscovery::AddNames(const TNDJParser& parser) {
  for (int i = 0; i < parser.ColumnCount(); ++i) AddName(parser.GetColumName(i));
}

int TColumnDiscovery::IndexOfExact(std::string_view name) const {
  const auto it = FExact.find(name);
  return it == FExact.end() ? -1 : it->second;
}

int TColumnDiscovery::IndexOfText(std::string_view name) const {
  const int exact = IndexOfExact(name);
  if (exact >= 0) return exact;
  LowerCaseTextInto(name, FLowerScratch);
  const auto it = FLower.find(FLowerScratch);
  return it == FLower.end() ? -1 : it->second;
}

bool DiscoverColumns(TLineReader& reader, int maxLines, TNDJParser& parser, TColumnDiscovery& columns,
                     std::vector<std::string>* lines, const std::function<bool()>& afterLine) {
  std::int64_t read = 0;
  std::string_view line;
  // The count is tested after the read, so a file with lines gives at least one.
  while (reader.ReadLine(line)) {
    parser.ParseLineInPlace(line);  // no copy of a long line
    if (lines != nullptr) lines->emplace_back(line);
    ++read;
    columns.AddNames(parser);
    if (afterLine && !afterLine()) return false;
    if (read >= maxLines) break;
  }
  return true;
}

}  // namespace dunmarrow
