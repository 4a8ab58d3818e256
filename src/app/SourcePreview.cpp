/*
 * Feeds each loaded line through the NDJSON parser, grows the table's columns as new names are
 * discovered, and maps the line's values onto those columns. The parser and mapper hold just the
 * line handled last, so ColumnText answers for that line. AddCells therefore parses and maps a
 * kept line again before it reads the cells.
 */
#include "app/SourcePreview.h"

#include <algorithm>

namespace dunmarrow {

void TSourcePreview::ResetParser() {
  FNDJParser.Clear();
  FDiscovery.Clear();
  FArrayNames.clear();
  FStats.Clear();
}

void TSourcePreview::SetReadOptions(TReadOptions options) {
  FReadOptions = std::move(options);
  FNDJParser.SetArrayMode(FReadOptions.arrays);
  FNDJParser.SetUnwindPath(FReadOptions.unwind);
}

void TSourcePreview::SetJsonRecords(bool json) {
  FNDJParser.SetJsonRecords(json);
  FArrayParser.SetJsonRecords(json);
}

void TSourcePreview::SetColumnNames(const std::vector<std::string>& names) {
  TStringList& own = ColumnNames();
  TIntList& widths = ColumnWidths();
  TIntList kept;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const int at = static_cast<int>(i);
    // Widths are gathered first because own and widths are the live lists cleared below. With
    // columns a, b at widths 80, 90 and names a, c, kept becomes 80, kMinColumnWidth.
    kept.Add(at < own.Count() && own.Strings(at) == names[i] ? widths.GetValue(at) : kMinColumnWidth);
  }
  own.Clear();
  widths.Clear();
  FDiscovery.Clear();
  for (std::size_t i = 0; i < names.size(); ++i) {
    FDiscovery.AddName(names[i]);
    own.Add(names[i]);
    widths.Add(kept.GetValue(static_cast<int>(i)));
  }
}

void TSourcePreview::ParseLine(std::string_view line, bool) {
  const bool asText = FNDJParser.ArrayMode() == TArrayMode::amText && FNDJParser.UnwindPath().empty();
  const TNDJParser& arrays = asText ? FNDJParser : FArrayParser;
  if (asText) {
    FNDJParser.ParseLine(line);
  } else {
    FArrayParser.ParseLine(line);
  }
  for (int i = 0; i < arrays.ColumnCount(); ++i) {
    if (!arrays.IsArrayText(i)) continue;
    const std::string_view name = arrays.GetColumName(i);
    if (std::find(FArrayNames.begin(), FArrayNames.end(), name) == FArrayNames.end()) FArrayNames.emplace_back(name);
  }
  if (!asText) FNDJParser.ParseLine(line);
  // Only names past the old count become table columns, which keeps both lists in one order.
  // Statistics and mapping follow, so they already know this line's new names.
  const int before = FDiscovery.Count();
  FDiscovery.AddNames(FNDJParser);
  for (int c = before; c < FDiscovery.Count(); ++c) AddColumn(FDiscovery.Names()[static_cast<std::size_t>(c)]);
  FStats.Add(FNDJParser, FDiscovery);
  FMapper.Map(FNDJParser);
}

std::string_view TSourcePreview::ColumnText(int column) const {
  const int pair = FMapper.PairOf(column);
  // A negative pair means the current line has no value for this column.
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
