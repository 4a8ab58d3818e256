// The main window's side of a run: the start checks, the controls during the run, and
// the hand-over to the TConversionRun, which runs the worker thread and its actions.
#include <exception>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>

#include "app/ColumnSelectPanel.h"
#include "app/DunmarrowMainForm.h"
#include "toolkit/Progress.h"

namespace dunmarrow {

void TDunmarrowMainForm::OnBeforeStartProcess(bool& allow) {
  allow = PrepareOptions();
  if (!allow) return;
  try {
    SaveSettings();
  } catch (const std::exception& error) {
    ReportError(error);
    allow = false;
    return;
  }
  UpdateControls(true);
}

void TDunmarrowMainForm::OnStartProcess() { FRun->Start(); }

void TDunmarrowMainForm::OnStartThread(TNDJThread& thread) { FRun->OnStartThread(thread); }

void TDunmarrowMainForm::OnEndThread() { FProgress->EndProgress(); }

void TDunmarrowMainForm::DoProcess(TNDJThread& thread) { FRun->DoProcess(thread); }

void TDunmarrowMainForm::OnStopProcess() {
  // The tracker lets pending events run while it shows the end, and Start is enabled by
  // then: a click that began the next run already must not unlock its controls.
  UpdateControls(FRun->Active());
}

bool TDunmarrowMainForm::PrepareOptions() {
  TNDJUtils& job = *FUtils;
  job.SetTempDirectory(FCustomTempDir ? FTempDirectory : std::string());

  const std::string source = FSourceEdit->text().toStdString();
  job.SetSourceFileName(source);
  if (!CheckNotEmpty(source, "Source File")) return false;

  const bool allColumns = FSelectPageControl->currentWidget() == FSelectAllTabSheet;
  job.SetSourceSelectAllColumns(allColumns);
  if (FSelectPageControl->currentWidget() == FSelectColumnsTabSheet) {
    if (!CheckIf(FColumnPanel->CheckedCount() > 0, "Select Columns")) return false;
    UpdateSelectColumnItems();
    job.SourceSelectColumns().AssignItems(FSelectColumnItems);
  }

  const std::string output = FOutputEdit->text().toStdString();
  job.SetOutputFileName(output);
  if (!CheckNotEmpty(output, "Output File")) return false;

  job.SetQuoteColumns(FQuoteColumnsCheckBox->isChecked());
  job.SetOutHeader(FOutHeaderCheckBox->isChecked());
  job.SetOutUpperCase(FOutUpperCaseCheckBox->isChecked());
  job.SetOutLowerCase(FOutLowerCaseCheckBox->isChecked());
  switch (FOutFileFormatComboBox->currentIndex()) {
    case 0: job.SetOutFileFormat(TOutFileFormat::offUTF8); break;
    case 1: job.SetOutFileFormat(TOutFileFormat::offUTF8BOM); break;
    default: break;
  }
  switch (FOutFileEndingsComboBox->currentIndex()) {
    case 0: job.SetOutFileEndings(TOutFileEndings::ofeWindows); break;
    case 1: job.SetOutFileEndings(TOutFileEndings::ofeUnix); break;
    default: break;
  }

  for (int i = 0; i < FActions.Count(); ++i) {
    TNDJAction& action = FActions.GetAction(i);
    if (!action.Checked()) continue;
    action.SetStatus("");
    action.SetResult("");
  }
  if (FActions.CheckedCount() > 0) return true;
  Warning("Please, select one or more Actions.");
  return false;
}

}  // namespace dunmarrow
