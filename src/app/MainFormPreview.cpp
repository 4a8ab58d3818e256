// The main window's side of the source preview: the row limit, the table's rebuild and
// its handlers. Reading the lines, the names and the widths is TSourcePreview's.
#include <string>

#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>

#include "app/ColumnSelectPanel.h"
#include "app/DunmarrowMainForm.h"
#include "toolkit/ListViewEx.h"
#include "toolkit/MultiInputBox.h"
#include "toolkit/QtText.h"

namespace dunmarrow {

void TDunmarrowMainForm::SetPreviewMaxLines(int value) {
  FPreviewMaxLines = value;
  FMaxRowsLabel->setText(QString::number(value));
}

bool TDunmarrowMainForm::LoadPreview(const std::string& fileName) {
  const bool ok = FPreview.Load(fileName, FPreviewMaxLines, false, font());
  FRowsLabel->setText(ToQ(FPreview.RowsText()));
  return ok;
}

void TDunmarrowMainForm::RefreshSourceView(const std::string& fileName) {
  UpdateSelectColumnItems();
  FSourceView->setUpdatesEnabled(false);
  const auto endUpdate = qScopeGuard([this] { FSourceView->setUpdatesEnabled(true); });

  FSourceView->InvalidateListView(0);
  FSourceView->ClearColumns();
  FPreview.Clear();
  if (fileName.empty()) return;

  const int clientWidth = FSourceView->viewport()->width();
  if (!LoadPreview(fileName)) {
    TSourcePreview::ShowStatus(*FSourceView, clientWidth);
    return;
  }
  KeepPreviewColumns();
  UpdateSelectListBox();
  FPreview.ShowColumns(*FSourceView);
}

void TDunmarrowMainForm::KeepPreviewColumns() {
  FPreviewColumnNames.Clear();
  for (int c = 0; c < FPreview.ColumnNames().Count(); ++c)
    FPreviewColumnNames.Add(FPreview.ColumnNames().Strings(c));
  FPreviewColumnWidths.Assign(FPreview.ColumnWidths());
}

void TDunmarrowMainForm::SourceViewData(TListViewEx*, TListItem& item) { FPreview.RowData(item); }

void TDunmarrowMainForm::RefreshSourceViewButtonClick() {
  FRefreshSourceViewButton->setEnabled(false);
  const auto enable = qScopeGuard([this] { FRefreshSourceViewButton->setEnabled(true); });
  RefreshSourceView(FSourceEdit->text().toStdString());
}

void TDunmarrowMainForm::MaxRowsLabelClick() {
  int value = FPreviewMaxLines;
  if (!TMultiInputBox::NumInputBox(this, tr("Max. View Rows"), tr("Please, enter %1").arg(tr("Max. View Rows")),
                                   value, 1, 2147483647))
    return;
  SetPreviewMaxLines(value);
  RefreshSourceView(FSourceEdit->text().toStdString());
}

}  // namespace dunmarrow
