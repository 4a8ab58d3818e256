// TSourcePreview: the main window's preview of the source, the first lines of an NDJSON
// file as a table, one row per line and one column per discovered name. It discovers the
// names exactly as the conversion job does (the union of the lines' names in order of
// first appearance, names that differ only in letter case being one column), so that a
// column's position means the same column to the column panel and to the job; and it
// shows under each column the value the job would write there. Only the raw lines are
// kept; a row is parsed again when the table paints it. Window thread only; it has its
// own parser, so it may load while a conversion runs.
#ifndef DUNMARROW_APP_SOURCEPREVIEW_H_
#define DUNMARROW_APP_SOURCEPREVIEW_H_

#include <string>
#include <vector>

#include "app/FilePreview.h"
#include "engine/ColumnDiscovery.h"
#include "engine/Limits.h"
#include "engine/NDJParser.h"

namespace dunmarrow {

class TSourcePreview : public TFilePreview {
 public:
  TSourcePreview() = default;

  // Makes `names` the preview's columns: the columns of the whole file, of which those
  // its lines brought are the first. A column keeps its width where its name stays in
  // its place; a new one starts at the minimum width (the lines hold no value for it).
  void SetColumnNames(const std::vector<std::string>& names);
  // How the source is read, as the conversion reads it (engine/JobOptions.h): its
  // format, line size limit, character filter and what arrays give; takes effect at the
  // next load. An unwound record shows as one row, with its first element's values.
  void SetReadOptions(TReadOptions options);
  // The members of the loaded lines that hold an array (by flattened name, as their
  // text would be a column), in order of first appearance: what may be unwound.
  const std::vector<std::string>& ArrayNames() const { return FArrayNames; }
  // What each column holds in the lines shown (engine/ColumnDiscovery.h), by column.
  const TColumnStats& Stats() const { return FStats; }

 protected:
  const TReadOptions* SourceOptions() const override { return &FReadOptions; }
  void SetJsonRecords(bool json) override;
  void ResetParser() override;
  void ParseLine(std::string_view line, bool header) override;
  std::string_view ColumnText(int column) const override;
  void AddCells(std::string_view line, std::vector<std::string>& cells) override;

 private:
  TReadOptions FReadOptions;
  TNDJParser FNDJParser{kMaxColumns};
  // Reads arrays as text, to list them, when FNDJParser reads them element by element.
  TNDJParser FArrayParser{kMaxColumns};
  std::vector<std::string> FArrayNames;
  // The names as the job discovers them, for mapping each line onto the columns.
  TColumnDiscovery FDiscovery;
  TRecordMapper FMapper{FDiscovery};
  TColumnStats FStats;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_APP_SOURCEPREVIEW_H_
