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
  if (FStartingDiscovery) {
    UpdateControls(true);
    return;
  }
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

void TDunmarrowMainForm::OnStartProcess() {
  if (FStartingDiscovery) {
    FDiscoveryRun->SetReadOptions(SourceReadOptions());  // as the preview and the run
    FDiscoveryRun->Start(FDiscoveryFiles);
  } else {
    FRun->Start();
  }
}

void TDunmarrowMainForm::OnStartThread(TNDJThread& thread) { FRun->OnStartThread(thread); }

void TDunmarrowMainForm::OnEndThread() {
  FProgress->EndProgress();
  ShowRunFailure();
  // A run that wrote its output but could not place everything in it says what, once
  // the window shows the run's end; the status stays as the run left it.
  if (FRun->Active() || (FRun->Findings().empty() && FRun->Notes().empty())) return;
  if (FRun->Findings().empty()) {
    std::string text = "The conversion wrote its output:";
    for (const std::string& note : FRun->Notes()) text += "\n\n" + note;
    Information(text);
    return;
  }
  std::string text = "The conversion wrote its output, but not everything could be written:";
  for (const std::string& finding : FRun->Findings()) text += "\n\n" + finding;
  for (const std::string& note : FRun->Notes()) text += "\n\n" + note;
  Warning(text);
}

void TDunmarrowMainForm::ShowRunFailure() {
  // "Failed." stays the status; the box says which file and why.
  if (!FRun->FailureText().empty()) ErrorMessage(std::string_view(FRun->FailureText()));
}

void TDunmarrowMainForm::DoProcess(TNDJThread& thread) { FRun->DoProcess(thread); }

void TDunmarrowMainForm::OnStopProcess() {
  // The tracker lets pending events run while it shows the end, and Start is enabled by
  // then: a click that began the next run already must not unlock its controls.
  UpdateControls(FRun->Active() || FDiscoveryRun->Active());
  // A discovery asked for while the run lasted starts now that the tracker is free.
  if (FDiscoveryPending && !FRun->Active() && !FDiscoveryRun->Active())
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (FDiscoveryPending) StartColumnDiscovery(FDiscoveryFiles);
        },
        Qt::QueuedConnection);
}

bool TDunmarrowMainForm::PrepareOptions() {
  // The checks first, in their fixed order; then the window's options reach the job the
  // way a settings file's options do (`convert --settings` runs the same job).
  if (!CheckNotEmpty(PreviewSourceName(), "Source File")) return false;
  const bool customColumns = FSelectPageControl->currentWidget() == FSelectColumnsTabSheet;
  if (customColumns && !CheckIf(FColumnPanel->CheckedCount() > 0, "Select Columns")) return false;
  if (!CheckNotEmpty(FromQ(FOutputEdit->text()), "Output File")) return false;

  // The job discovers its columns from the lines the preview uses now (the row limit,
  // or every line), so a column the preview shows is one the job writes.
  TAppSettings settings;
  SaveOptions(settings);
  SaveProgramSettings(settings);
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
  for (const std::string& source : SourceFileNames()) {
    if (CheckOutputFile(source, FUtils->OutputFileName(), problem) != TOutputProblem::opNone) {
      Warning(problem);
      return false;
    }
  }
  return true;
}

}  // namespace dunmarrow
