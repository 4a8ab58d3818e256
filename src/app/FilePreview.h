// TFilePreview: the first lines of a text file as a table, the part that the main
// window's source preview and the CSV viewer share. It checks that the name is a regular
// file, reads at most a given number of lines (plus a header line in front when asked),
// lets the kind of preview split each line and name its columns, measures the column
// widths (50 to 300 pixels: the widest of the column's name and texts + 16), and keeps
// only the raw lines: a row is split again when the table paints it.
//
// A file that cannot be shown (missing, a pipe or device, unreadable) leaves no names and
// a status text saying why; the table then shows one "Status" column with that one row.
// Window thread only (widths are measured with a font).
//
//   class TMyPreview : public TFilePreview { ...ParseLine, ColumnText, AddCells... };
//   if (preview.Load(name, 1000, /*header=*/false, font())) preview.ShowColumns(*view);
//   else TFilePreview::ShowStatus(*view, view->viewport()->width());
//   rowsLabel->setText(ToQ(preview.RowsText()));
#ifndef DUNMARROW_APP_FILEPREVIEW_H_
#define DUNMARROW_APP_FILEPREVIEW_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "containers/IntList.h"
#include "containers/StringList.h"
#include "engine/JobOptions.h"

class QFont;

namespace dunmarrow {

class TCharFilter;
class TListViewEx;
struct TListItem;

class TFilePreview {
 public:
  // Column widths in pixels: every column starts at the minimum, grows to its widest
  // text, its name included, plus the padding, and never beyond the maximum.
  static constexpr int kMinColumnWidth = 50;
  static constexpr int kMaxColumnWidth = 300;
  static constexpr int kColumnPadding = 16;
  // Room the "Status" column leaves for a vertical scroll bar.
  static constexpr int kStatusColumnMargin = 21;

  TFilePreview() = default;
  virtual ~TFilePreview() = default;
  TFilePreview(const TFilePreview&) = delete;
  TFilePreview& operator=(const TFilePreview&) = delete;

  // Empties the lines, the names and the widths.
  void Clear();
  // Reads `fileName`: when `header`, its first line names the columns and is not kept;
  // then at most `maxLines` lines are kept. True when the table can be shown; false, with
  // Status() saying why and no names, when the file is missing, not a regular file or
  // cannot be read.
  bool Load(const std::string& fileName, int maxLines, bool header, const QFont& font);
  // The longest line Load accepts, in bytes (0, the default: no limit), when it reads
  // plain lines. A longer line
  // fails the load with the message the conversion gives (it names the line, the file
  // and the limit) before the line is held whole.
  void SetMaxLineSize(std::int64_t bytes) { FMaxLineSize = bytes; }
  // The character filter the lines Load reads go through, as the conversion's do; null
  // (the default) removes nothing.
  void SetCharFilter(std::shared_ptr<const TCharFilter> filter) { FCharFilter = std::move(filter); }

  // Adds "#" and one column per name to `view`, with their widths, and sets its rows: one
  // per line kept, and one more when the file may go on.
  void ShowColumns(TListViewEx& view) const;
  // Adds one "Status" column to `view`, as wide as `clientWidth` leaves beside a scroll
  // bar, and sets one row, which shows Status().
  static void ShowStatus(TListViewEx& view, int clientWidth);
  // The texts of one row: the status, the line number and the line's cells, or "..."
  // for the row that stands for the lines not read.
  void RowData(TListItem& item);

  const TStringList& ColumnNames() const { return FColumnNames; }
  TStringList& ColumnNames() { return FColumnNames; }
  const TIntList& ColumnWidths() const { return FColumnWidths; }
  TIntList& ColumnWidths() { return FColumnWidths; }
  int LineCount() const { return static_cast<int>(FLines.size()); }
  const std::string& Status() const { return FStatus; }
  // The end of the file was met before the limit was used up.
  bool Eof() const { return FEof; }
  // What the rows label shows after the last load: the lines kept, followed by "+"
  // unless the end was met; "0" when the file could not be opened at all.
  const std::string& RowsText() const { return FRowsText; }

 protected:
  // True when a compressed or UTF-16/32 file is read as its decoded text
  // (textio/SourceDecoder.h); false reads every file as UTF-8.
  virtual bool DecodesSource() const { return false; }
  // A source of records: a row stands for a record, NDJSON line or JSON record, read
  // as the conversion reads it (engine/SourceRecords.h) with these options, which also
  // give the line size limit and the character filter. None (the default) reads plain
  // lines.
  virtual const TReadOptions* SourceOptions() const { return nullptr; }
  // Told, before the first ParseLine, whether the records read are JSON (with
  // SourceOptions) rather than NDJSON lines.
  virtual void SetJsonRecords(bool) {}
  // Forgets what the parser learnt from the previous file.
  virtual void ResetParser() = 0;
  // Splits `line`, adding the names it brings with AddColumn (`header`: the line names
  // the columns).
  virtual void ParseLine(std::string_view line, bool header) = 0;
  // The text of the column at name position `column` in the line parsed last; empty
  // when the line has none.
  virtual std::string_view ColumnText(int column) const = 0;
  // Splits `line` again and appends its cells for the table.
  virtual void AddCells(std::string_view line, std::vector<std::string>& cells) = 0;

  void AddColumn(std::string_view name);

 private:
  std::vector<std::string> FLines;  // the raw lines kept, in file order
  TStringList FColumnNames;
  TIntList FColumnWidths;  // pixels, one per name
  std::string FStatus;     // why nothing can be shown; empty otherwise
  bool FEof = false;
  std::string FRowsText = "0";
  std::int64_t FMaxLineSize = 0;
  std::shared_ptr<const TCharFilter> FCharFilter;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_APP_FILEPREVIEW_H_
