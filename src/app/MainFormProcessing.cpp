// The main window's side of a run: the start checks, the controls during the run, and
// the hand-over to the TConversionRun, which runs the worker thread and its actions.
#include <exception>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>

#include "app/ColumnSelectPanel.h"
#include "app/DunmarrowMainForm.h"
#include "engine/OutputFile.h"
#include "settings/AppSettings.h"
#include "settings/JobSettings.h"
#include "toolkit/Progress.h"
#include "toolkit/QtText.h"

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
  // The checks first, in their fixed order; then the window's options reach the job the
  // way a settings file's options do (`convert --settings` runs the same job).
  if (!CheckNotEmpty(FromQ(FSourceEdit->text()), "Source File")) return false;
  const bool customColumns = FSelectPageControl->currentWidget() == FSelectColumnsTabSheet;
  if (customColumns && !CheckIf(FColumnPanel->CheckedCount() > 0, "Select Columns")) return false;
  if (!CheckNotEmpty(FromQ(FOutputEdit->text()), "Output File")) return false;

  TAppSettings settings;
  SaveOptions(settings);
  ApplyRunSettings(settings, *FUtils);

  for (int i = 0; i < FActions.Count(); ++i) {
    TNDJAction& action = FActions.GetAction(i);
    if (!action.Checked()) continue;
    action.SetStatus("");
    action.SetResult("");
  }
  if (FActions.CheckedCount() == 0) {
    Warning("Please, select one or more Actions.");
    return false;
  }
  // Last, before the settings are saved: an output that would destroy the source.
  std::string problem;
  if (CheckOutputFile(FUtils->SourceFileName(), FUtils->OutputFileName(), problem) != TOutputProblem::opNone) {
    Warning(problem);
    return false;
  }
  return true;
}

}  // namespace dunmarrow
