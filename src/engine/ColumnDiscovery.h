// The output columns of a source: the union of the names of its first lines, in order
// of first appearance, where names that differ only in letter case are one column,
// spelled as first met. The conversion job, the source preview and the command line
// all discover columns through this class, so a column's position means the same
// everywhere.
#ifndef DUNMARROW_ENGINE_COLUMNDISCOVERY_H_
#define DUNMARROW_ENGINE_COLUMNDISCOVERY_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/NDJParser.h"

namespace dunmarrow {

class TLineReader;

class TColumnDiscovery {
 public:
  void Clear();
  // Appends each name of the parsed record not yet known (ignoring letter case).
  void AddNames(const TNDJParser& parser);
  void AddName(std::string_view name);

  const std::vector<std::string>& Names() const { return FNames; }
  int Count() const { return static_cast<int>(FNames.size()); }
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

  std::vector<std::string> FNames;
  TIndex FExact;  // each discovered spelling
  TIndex FLower;  // lower-case form of each name
  mutable std::string FLowerScratch;
};

// Reads lines from `reader` until `maxLines` were read (at least one, when there is
// one), parsing each and adding its names to `columns`. Each raw line is appended to
// `lines` when that is given. `afterLine` runs after every line; when it returns false
// the reading stops and so does this function, returning false.
bool DiscoverColumns(TLineReader& reader, int maxLines, TNDJParser& parser, TColumnDiscovery& columns,
                     std::vector<std::string>* lines, const std::function<bool()>& afterLine = {});

}  // namespace dunmarrow

#endif  // DUNMARROW_ENGINE_COLUMNDISCOVERY_H_
