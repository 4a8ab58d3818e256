// TViewCSVFileForm: the modal "View File" window, a table of the first rows of any
// delimiter-separated text file. It reads at most PreviewMaxLines lines, detects the
// delimiter among comma, semicolon, vertical bar and tab from the first line that has one,
// takes the column names from the first line (or numbers them when there is no header),
// sizes the columns to their texts (50 to 300 pixels) and parses each row again only
// when the table paints it. Refresh, No Header, Open File and the row-limit link reload.
//
// A file that cannot be shown (missing, unreadable) gives one "Status" column whose only
// row says why; no message box is shown. Window thread only.
//
//   viewer.SetPreviewMaxLines(1000);
//   viewer.Execute("Output File", outputName, /*noHeader=*/false);   // returns on close
#ifndef DUNMARROW_APP_VIEWCSVFILEFORM_H_
#define DUNMARROW_APP_VIEWCSVFILEFORM_H_

#include <QMetaObject>
#include <string>
#include <vector>

#include "app/FilePreview.h"
#include "containers/IntList.h"
#include "engine/Limits.h"
#include "textio/CSVParser.h"
#include "toolkit/VForm.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QShowEvent;
class QWidget;

namespace dunmarrow {

class TListViewEx;
struct TListItem;

// The viewer's lines: split by a CSV parser that detects the delimiter from the first line
// that has one; the names come from the header line, or are "Column " and the column's
// number.
class TCSVFilePreview : public TFilePreview {
 public:
  explicit TCSVFilePreview(int maxColumns) : FCSVParser(maxColumns) {
    FCSVParser.SetDelimiters(TCSVParser::kViewerDelimiters);
  }

 protected:
  // A compressed (gzip, zstd, xz, bzip2) or UTF-16/32 file shows its decoded text.
  bool DecodesSource() const override { return true; }
  void ResetParser() override;
  void ParseLine(std::string_view line, bool header) override;
  std::string_view ColumnText(int column) const override;
  void AddCells(std::string_view line, std::vector<std::string>& cells) override;

 private:
  TCSVParser FCSVParser;
};

class TViewCSVFileForm : public TVForm {
  Q_OBJECT

 public:
  // Builds the controls; the row limit starts at 1000 and nothing is loaded.
  explicit TViewCSVFileForm(QWidget* parent = nullptr);

  int PreviewMaxLines() const { return FPreviewMaxLines; }
  void SetPreviewMaxLines(int value) { FPreviewMaxLines = value; }
  // The character filter the file's lines are read through (null: none).
  void SetCharFilter(std::shared_ptr<const TCharFilter> filter) { FPreview.SetCharFilter(std::move(filter)); }

  // Stores the title and the file, sets No Header without reloading, captions the window
  // "<fileName> - <title>", shows "0" rows and the row limit, then shows the window
  // modally; the file is loaded as it appears. Returns when the window closes.
  void Execute(const std::string& title, const std::string& fileName, bool noHeader);

  // Empties the table, loads the file and shows its rows, or the "Status" column with the
  // reason when nothing can be shown.
  void ShowPreview(const std::string& fileName, bool noHeader);
  // Reads up to PreviewMaxLines data lines of the file (plus the header line unless
  // `noHeader`) into the preview lists and sets RowsLabel. False, with PreviewStatus()
  // saying why, when the file is missing or cannot be read.
  bool LoadPreview(const std::string& fileName, bool noHeader);

  // What the last load found; valid until the next load.
  std::vector<std::string> PreviewColumns() const;
  const TIntList& PreviewColumnWidths() const { return FPreview.ColumnWidths(); }
  const std::string& PreviewStatus() const { return FPreview.Status(); }
  bool PreviewEof() const { return FPreview.Eof(); }
  // Whether the last load took the first line as the header.
  bool PreviewHeader() const { return FPreviewHeader; }
  const std::string& PreviewFileName() const { return FPreviewFileName; }

 protected:
  // The first load of a showing, after which a change of No Header reloads at once.
  void showEvent(QShowEvent* event) override;

 private:
  void FormCreate();
  void RefreshSourceViewButtonClick();
  void NoHeaderCheckBoxClick();
  void OpenFileButtonClick();
  void MaxRowsLabelClick();
  void CloseButtonClick();
  void SourceViewData(TListViewEx* sender, TListItem& item);
  void AttachNoHeaderHandler();
  void DetachNoHeaderHandler();

  QWidget* FSourceViewPanel = nullptr;
  TListViewEx* FSourceView = nullptr;
  QWidget* FPanel2 = nullptr;
  QPushButton* FRefreshSourceViewButton = nullptr;
  QCheckBox* FNoHeaderCheckBox = nullptr;
  QPushButton* FOpenFileButton = nullptr;
  QLabel* FLabel1 = nullptr;
  QLabel* FRowsLabel = nullptr;
  QLabel* FMaxRowsTitleLabel = nullptr;
  QLabel* FMaxRowsLabel = nullptr;
  QPushButton* FCloseButton = nullptr;
  QMetaObject::Connection FNoHeaderConnection;

  std::string FTitle;
  std::string FPreviewFileName;
  int FPreviewMaxLines = kDefaultPreviewLines;
  bool FPreviewHeader = false;
  // The lines read, the column names and widths, the status and the end-of-file flag.
  TCSVFilePreview FPreview{kMaxColumns};
};

}  // namespace dunmarrow

#endif  // DUNMARROW_APP_VIEWCSVFILEFORM_H_
