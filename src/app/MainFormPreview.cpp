// The main window's side of the source preview: the row limit, the table's rebuild and
// its handlers. Reading the lines, the names and the widths is TSourcePreview's.
#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>

#include "app/ColumnSelectPanel.h"
#include "app/DunmarrowMainForm.h"
#include "engine/SourceRecords.h"
#include "settings/AppSettings.h"
#include "settings/JobSettings.h"
#include "toolkit/ListViewEx.h"
#include "toolkit/MultiInputBox.h"
#include "toolkit/Progress.h"
#include "toolkit/QtText.h"

namespace dunmarrow {

void TDunmarrowMainForm::SetPreviewMaxLines(int value) {
  FPreviewMaxLines = value;
  FMaxRowsLabel->setText(QString::number(value));
}

bool TDunmarrowMainForm::LoadPreview(const std::string& fileName) {
  // The preview reads the source as the run will: the same shape, arrays, filter, and
  // no longer a line (a file without line breaks fails with the run's message instead
  // of filling the memory).
  FPreview.SetReadOptions(SourceReadOptions());
  const bool ok = FPreview.Load(fileName, FPreviewMaxLines, false, font());
  FRowsLabel->setText(ToQ(FPreview.RowsText()));
  if (ok) UpdateUnwindChoices();
  return ok;
}

void TDunmarrowMainForm::UpdateUnwindChoices() {
  const QString chosen = FUnwindComboBox->currentText();
  QStringList names;
  for (const std::string& name : FPreview.ArrayNames()) names.append(ToQ(name));
  // A stored choice stays offered while the lines shown hold no such array.
  if (!chosen.isEmpty() && !names.contains(chosen)) names.prepend(chosen);
  FUnwindComboBox->clear();
  FUnwindComboBox->addItems(names);
  FUnwindComboBox->setCurrentIndex(static_cast<int>(names.indexOf(chosen)));
  if (FUnwindComboBox->currentIndex() < 0 && !names.isEmpty()) FUnwindComboBox->setCurrentIndex(0);
}

void TDunmarrowMainForm::ArraysChanged() {
  const bool rows = FArraysComboBox->currentIndex() == static_cast<int>(TStoredArrays::saRows);
  FUnwindComboBox->setEnabled(rows);
  RefreshSourceView(PreviewSourceName());
}

void TDunmarrowMainForm::RefreshSourceView(const std::string& fileName) {
  UpdateSelectColumnItems();
  const bool wholeFile = FDiscoverAllCheckBox->isChecked();
  // What a stopped discovery falls back to: the columns known before the first of a
  // row of loads.
  if (wholeFile && !DiscoveryActive()) {
    FNamesBeforeDiscovery.clear();
    for (int i = 0; i < FPreviewColumnNames.Count(); ++i)
      FNamesBeforeDiscovery.push_back(FPreviewColumnNames.Strings(i));
  }
  FSourceView->setUpdatesEnabled(false);
  const auto endUpdate = qScopeGuard([this] { FSourceView->setUpdatesEnabled(true); });

  FSourceView->InvalidateListView(0);
  FSourceView->ClearColumns();
  FPreview.Clear();
  FPreviewShown = false;
  // A discovery for an earlier load ends here; one for this load starts below.
  FDiscoveryPending = false;
  if (FDiscoveryRun->Active()) FProgress->SetTerminated(true);
  if (fileName.empty()) return;

  const int clientWidth = FSourceView->viewport()->width();
  if (!LoadPreview(fileName)) {
    TSourcePreview::ShowStatus(*FSourceView, clientWidth);
    return;
  }
  FPreviewShown = true;
  AddColumnsOfOtherSources();
  if (wholeFile) {
    // The lines now, every column of the file once it is read; the column panel waits
    // for those, so that no stored choice is dropped for a column found later.
    FPreview.ShowColumns(*FSourceView);
    ShowColumnStats(FPreview.Stats());
    StartColumnDiscovery(FSourceFiles.size() > 1 ? FSourceFiles : std::vector<std::string>{fileName});
    return;
  }
  KeepPreviewColumns();
  UpdateSelectListBox();
  FPreview.ShowColumns(*FSourceView);
  ShowColumnStats(FPreview.Stats());
}

void TDunmarrowMainForm::AddColumnsOfOtherSources() {
  if (FSourceFiles.size() < 2) return;
  TColumnDiscovery columns;
  for (int i = 0; i < FPreview.ColumnNames().Count(); ++i) columns.AddName(FPreview.ColumnNames().Strings(i));
  TReadOptions read = SourceReadOptions();
  read.discoverLines = FPreviewMaxLines;
  try {
    DiscoverSourceColumns(std::vector<std::string>(FSourceFiles.begin() + 1, FSourceFiles.end()), read, columns);
  } catch (const std::exception& e) {
    // The run names it too; the preview says why the columns may be fewer.
    FRowsLabel->setText(FRowsLabel->text() + QStringLiteral(" (") + ToQ(e.what()) + QStringLiteral(")"));
  }
  FPreview.SetColumnNames(columns.Names());
}

void TDunmarrowMainForm::ShowColumnStats(const TColumnStats& stats) {
  FColumnTips.clear();
  for (int i = 0; i < FPreviewColumnNames.Count(); ++i) FColumnTips.push_back("Values in " + stats.Describe(i));
  // The table's first column is the row number.
  std::vector<std::string> headerTips{std::string()};
  headerTips.insert(headerTips.end(), FColumnTips.begin(), FColumnTips.end());
  FSourceView->SetColumnToolTips(headerTips);
  FColumnPanel->SetColumnToolTips(FColumnTips);
}

TReadOptions TDunmarrowMainForm::SourceReadOptions() const {
  TAppSettings settings;
  SaveArrays(settings);
  SaveProgramSettings(settings);
  const TRecordFormat format = SourceRecordFormat();
  settings.SourceFormat = format.input;
  settings.RecordPath = format.recordPath;
  TReadOptions read = ReadOptionsOf(settings);
  read.charFilter = FUtils->ReadOptions().charFilter;  // the window's one filter
  return read;
}

TRecordFormat TDunmarrowMainForm::SourceRecordFormat() const {
  TRecordFormat format;
  const int index = FSourceFormatComboBox->currentIndex();
  format.input = index == 1 ? TInputFormat::ifNDJSON : index == 2 ? TInputFormat::ifJSON : TInputFormat::ifAuto;
  format.recordPath = FromQ(FRecordPathEdit->text().trimmed());
  return format;
}

void TDunmarrowMainForm::KeepPreviewColumns() {
  FPreviewColumnNames.Clear();
  for (int c = 0; c < FPreview.ColumnNames().Count(); ++c) FPreviewColumnNames.Add(FPreview.ColumnNames().Strings(c));
  FPreviewColumnWidths.Assign(FPreview.ColumnWidths());
}

void TDunmarrowMainForm::StartColumnDiscovery(const std::vector<std::string>& fileNames) {
  FDiscoveryFiles = fileNames;
  FDiscoveryPending = true;
  // After the discovery under way (stopped by the load) or the conversion run.
  if (FDiscoveryRun->Active() || FRun->Active() || !FProgress->Terminated()) return;
  FDiscoveryPending = false;
  FStartingDiscovery = true;
  const auto done = qScopeGuard([this] { FStartingDiscovery = false; });
  FProgress->StartProgress();
}

void TDunmarrowMainForm::ColumnDiscoveryEnded() {
  using TOutcome = TColumnDiscoveryRun::TOutcome;
  const TOutcome outcome = FDiscoveryRun->Outcome();
  if (outcome == TOutcome::doCompleted) {
    FProgress->SetStatus(std::to_string(FDiscoveryRun->Names().size()) + " columns discovered.");
  } else if (outcome == TOutcome::doFailed) {
    FProgress->SetStatus(FDiscoveryRun->Error());
  } else {
    FProgress->SetStatus("Terminated.");
  }
  FProgress->EndProgress();
  if (FDiscoveryPending) {
    // A later load asked for another discovery, which replaces this one.
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (FDiscoveryPending) StartColumnDiscovery(FDiscoveryFiles);
        },
        Qt::QueuedConnection);
    return;
  }
  // The preview this discovery was for has gone (another file, a failed load).
  if (!FPreviewShown || !FDiscoverAllCheckBox->isChecked()) return;
  UpdateSelectColumnItems();
  if (outcome == TOutcome::doCompleted) {
    ShowColumnNames(FDiscoveryRun->Names());
    ShowColumnStats(FDiscoveryRun->Stats());
    return;
  }
  // Stopped or failed: the columns known before, when the preview's lines agree with
  // them (they begin with the lines' columns), else the lines' own columns.
  std::vector<std::string> names;
  for (int i = 0; i < FPreview.ColumnNames().Count(); ++i) names.push_back(FPreview.ColumnNames().Strings(i));
  if (FNamesBeforeDiscovery.size() > names.size() &&
      std::equal(names.begin(), names.end(), FNamesBeforeDiscovery.begin()))
    names = FNamesBeforeDiscovery;
  ShowColumnNames(names);
  ShowColumnStats(FPreview.Stats());
}

void TDunmarrowMainForm::ShowColumnNames(const std::vector<std::string>& names) {
  FPreview.SetColumnNames(names);
  FSourceView->setUpdatesEnabled(false);
  const auto endUpdate = qScopeGuard([this] { FSourceView->setUpdatesEnabled(true); });
  FSourceView->InvalidateListView(0);
  FSourceView->ClearColumns();
  FPreview.ShowColumns(*FSourceView);
  KeepPreviewColumns();
  UpdateSelectListBox();
}

void TDunmarrowMainForm::DiscoverAllCheckBoxClick() { RefreshSourceView(PreviewSourceName()); }

void TDunmarrowMainForm::SourceViewData(TListViewEx*, TListItem& item) { FPreview.RowData(item); }

void TDunmarrowMainForm::RefreshSourceViewButtonClick() {
  FRefreshSourceViewButton->setEnabled(false);
  const auto enable = qScopeGuard([this] { FRefreshSourceViewButton->setEnabled(true); });
  RefreshSourceView(PreviewSourceName());
}

void TDunmarrowMainForm::MaxRowsLabelClick() {
  int value = FPreviewMaxLines;
  if (!TMultiInputBox::NumInputBox(this, tr("Max. View Rows"), tr("Please, enter %1").arg(tr("Max. View Rows")), value,
                                   1, 2147483647))
    return;
  SetPreviewMaxLines(value);
  RefreshSourceView(PreviewSourceName());
}

}  // namespace dunmarrow
