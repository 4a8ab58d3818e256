// The main window's source preview: the first lines of the source as a table, one row
// per line and one column per discovered name. Only the raw lines are kept; a row is
// parsed again when the table paints it.
#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>

#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>

#include "app/ColumnSelectPanel.h"
#include "app/DunmarrowMainForm.h"
#include "textio/LineReaderWriter.h"
#include "toolkit/ListViewEx.h"
#include "toolkit/MultiInputBox.h"

namespace dunmarrow {

namespace {

constexpr int kMinColumnWidth = 50;
constexpr int kMaxColumnWidth = 300;
constexpr int kColumnPadding = 16;

}  // namespace

void TDunmarrowMainForm::SetPreviewMaxLines(int value) {
  FPreviewMaxLines = value;
  FMaxRowsLabel->setText(QString::number(value));
}

bool TDunmarrowMainForm::LoadPreview(const std::string& fileName) {
  FPreviewLines.Clear();
  FPreviewColumnNames.Clear();
  FPreviewColumnWidths.Clear();
  FPreviewDiscovery.Clear();
  FNDJParser->Clear();

  std::error_code ec;
  if (!std::filesystem::exists(fileName, ec)) {
    FPreviewStatus = "File \"" + fileName + "\" does not exist.";
    FRowsLabel->setText(QStringLiteral("0"));
    return false;
  }
  // A pipe or a device could keep the window waiting for lines forever; the preview
  // reads files only (the conversion itself still takes them).
  if (IsStreamFile(fileName)) {
    FPreviewStatus = "File \"" + fileName + "\" is not a regular file.";
    FRowsLabel->setText(QStringLiteral("0"));
    return false;
  }
  FPreviewStatus.clear();
  FPreviewEof = false;

  bool ok = true;
  try {
    TLineReader reader(fileName);
    const QFontMetrics metrics(font());
    std::string line;
    for (int i = 0; i < FPreviewMaxLines; ++i) {
      if (reader.EndOfLines()) {
        FPreviewEof = true;
        break;
      }
      reader.ReadLine(line);
      FNDJParser->ParseLine(line);
      const int before = FPreviewDiscovery.Count();
      FPreviewDiscovery.AddNames(*FNDJParser);
      for (int c = before; c < FPreviewDiscovery.Count(); ++c) {
        FPreviewColumnNames.Add(FPreviewDiscovery.Names()[static_cast<std::size_t>(c)]);
        FPreviewColumnWidths.Add(kMinColumnWidth);
      }
      FPreviewMapper.Map(*FNDJParser);
      for (int c = 0; c < FPreviewDiscovery.Count(); ++c) {
        const int pair = FPreviewMapper.PairOf(c);
        // Measuring is the costly part: skip what can no longer widen the column.
        if (pair < 0 || FPreviewColumnWidths.GetValue(c) >= kMaxColumnWidth) continue;
        const std::string_view value = FNDJParser->GetColumnValue(pair);
        if (value.empty()) continue;
        const int width = std::min(
            metrics.horizontalAdvance(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()))) +
                kColumnPadding,
            kMaxColumnWidth);
        if (FPreviewColumnWidths.GetValue(c) < width) FPreviewColumnWidths.SetValue(c, width);
      }
      FPreviewLines.Add(line);
    }
  } catch (const std::exception& error) {
    FPreviewStatus = error.what();
    ok = false;
  }
  FRowsLabel->setText(QString::number(FPreviewLines.Count()) + (FPreviewEof ? QString() : QStringLiteral("+")));
  return ok;
}

void TDunmarrowMainForm::RefreshSourceView(const std::string& fileName) {
  UpdateSelectColumnItems();
  FSourceView->setUpdatesEnabled(false);
  const auto endUpdate = qScopeGuard([this] { FSourceView->setUpdatesEnabled(true); });

  FSourceView->InvalidateListView(0);
  FSourceView->ClearColumns();
  FPreviewLines.Clear();
  FPreviewColumnNames.Clear();
  FPreviewColumnWidths.Clear();
  FPreviewDiscovery.Clear();
  if (fileName.empty()) return;

  const int clientWidth = FSourceView->viewport()->width();
  if (!LoadPreview(fileName)) {
    TIntList statusWidth;
    statusWidth.Add(std::max(clientWidth - 21, kMinColumnWidth));
    FSourceView->AddColumns(std::vector<std::string>{"Status"}, &statusWidth);
    FSourceView->InvalidateListView(1);
    return;
  }
  UpdateSelectListBox();

  std::vector<std::string> names{"#"};
  TIntList widths;
  widths.Add(kMinColumnWidth);
  for (int i = 0; i < FPreviewColumnNames.Count(); ++i) {
    names.push_back(FPreviewColumnNames.Strings(i));
    widths.Add(FPreviewColumnWidths.GetValue(i));
  }
  FSourceView->AddColumns(names, &widths);
  FSourceView->InvalidateListView(FPreviewLines.Count() + (FPreviewEof ? 0 : 1));
}

void TDunmarrowMainForm::SourceViewData(TListViewEx*, TListItem& item) {
  if (FPreviewColumnNames.Count() == 0) {
    item.Caption = FPreviewStatus;
    return;
  }
  if (item.Index >= FPreviewLines.Count()) {
    item.Caption = "...";
    return;
  }
  item.Caption = std::to_string(item.Index + 1);
  FNDJParser->ParseLine(FPreviewLines.Strings(item.Index));
  FPreviewMapper.Map(*FNDJParser);
  item.SubItems.reserve(static_cast<std::size_t>(FPreviewColumnNames.Count()));
  for (int c = 0; c < FPreviewColumnNames.Count(); ++c) {
    const int pair = FPreviewMapper.PairOf(c);
    item.SubItems.emplace_back(pair < 0 ? std::string_view() : FNDJParser->GetColumnValue(pair));
  }
}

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
