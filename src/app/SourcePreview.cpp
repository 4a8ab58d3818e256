#include "app/SourcePreview.h"

namespace dunmarrow {

void TSourcePreview::ResetParser() {
  FNDJParser.Clear();
  FDiscovery.Clear();
}

void TSourcePreview::ParseLine(std::string_view line, bool) {
  FNDJParser.ParseLine(line);
  const int before = FDiscovery.Count();
  FDiscovery.AddNames(FNDJParser);
  for (int c = before; c < FDiscovery.Count(); ++c) AddColumn(FDiscovery.Names()[static_cast<std::size_t>(c)]);
  FMapper.Map(FNDJParser);
}

std::string_view TSourcePreview::ColumnText(int column) const {
  const int pair = FMapper.PairOf(column);
  return pair < 0 ? std::string_view() : FNDJParser.GetColumnValue(pair);
}

void TSourcePreview::AddCells(std::string_view line, std::vector<std::string>& cells) {
  FNDJParser.ParseLine(line);
  FMapper.Map(FNDJParser);
  const int count = ColumnNames().Count();
  cells.reserve(static_cast<std::size_t>(count));
  for (int c = 0; c < count; ++c) cells.emplace_back(ColumnText(c));
}

}  // namespace dunmarrow
