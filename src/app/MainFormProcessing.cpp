// The main window's runs: the start checks, the worker thread, and the four calls
// through which the worker reports to the window thread.
#include <exception>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>

#include "app/ColumnSelectPanel.h"
#include "app/DunmarrowMainForm.h"
#include "settings/AppSettings.h"
#include "settings/JobSettings.h"
#include "toolkit/Progress.h"
#include "toolkit/QtText.h"

namespace dunmarrow {

TNDJThread::TNDJThread(TDunmarrowMainForm& form) : FForm(form) {
  // The thread object lives on the window thread: once the body has returned, the
  // window thread destroys it, and the destructor reports the end there.
  connect(this, &QThread::finished, this, &QObject::deleteLater);
  FForm.OnStartThread(*this);
  start();
}

TNDJThread::~TNDJThread() {
  wait();
  FForm.OnEndThread(*this);
}

void TNDJThread::run() {
  try {
    FForm.DoProcess(*this);
  } catch (...) {
    // Nothing may escape a thread body; the run simply ends without a final status.
  }
}

template <typename F>
void TDunmarrowMainForm::Synchronize(F call) {
  if (QThread::currentThread() == thread()) {
    call();
    return;
  }
  QMetaObject::invokeMethod(this, [&call] { call(); }, Qt::BlockingQueuedConnection);
}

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

void TDunmarrowMainForm::OnStartProcess() { new TNDJThread(*this); }

void TDunmarrowMainForm::OnStartThread(TNDJThread&) { ++FActiveThreads; }

void TDunmarrowMainForm::OnEndThread(TNDJThread&) {
  if (FActiveThreads-- == 1) FProgress->EndProgress();
}

void TDunmarrowMainForm::OnStopProcess() {
  // The tracker lets pending events run while it shows the end, and Start is enabled by
  // then: a click that began the next run already must not unlock its controls.
  UpdateControls(FActiveThreads > 0);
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
  if (FActions.CheckedCount() > 0) return true;
  Warning("Please, select one or more Actions.");
  return false;
}

void TDunmarrowMainForm::DoProcess(TNDJThread&) {
  FCurActionIndex = 0;
  FCurAction = nullptr;
  FUtils->BeginActions();
  while (!FProgress->State().Terminated()) {
    Synchronize([this] { SelectNextAction(); });
    if (FCurAction == nullptr) break;
    FActionResult.clear();
    bool ok = false;
    try {
      ok = FUtils->PerformAction(*FCurAction, FActionResult);
    } catch (const std::exception& error) {
      FActionResult = error.what();
      Synchronize([this] { ActionFailed(); });
      break;
    }
    if (!ok) {
      // A job stopped on request reports failure with no text; nothing failed.
      if (FProgress->State().Terminated() && FActionResult.empty())
        Synchronize([this] { ActionTerminated(); });
      else
        Synchronize([this] { ActionFailed(); });
      break;
    }
    if (FProgress->State().Terminated())
      Synchronize([this] { ActionTerminated(); });
    else
      Synchronize([this] { ActionCompleted(); });
    ++FCurActionIndex;
  }
  FUtils->EndActions();
}

void TDunmarrowMainForm::SelectNextAction() {
  while (FCurActionIndex < FActions.Count() && !FActions.GetAction(FCurActionIndex).Checked()) ++FCurActionIndex;
  if (FCurActionIndex >= FActions.Count()) {
    FCurAction = nullptr;
    return;
  }
  FCurAction = &FActions.GetAction(FCurActionIndex);
  FActionResult.clear();
  FCurAction->SetStatus("Processing...");
  FCurAction->SetResult("");
}

void TDunmarrowMainForm::ActionDone(const char* status) {
  FProgress->SetStatus(status);
  if (FCurAction == nullptr) return;
  FCurAction->SetStatus(status);
  FCurAction->SetResult(FActionResult);
  FCurAction = nullptr;
}

void TDunmarrowMainForm::ActionCompleted() { ActionDone("Completed."); }
void TDunmarrowMainForm::ActionFailed() { ActionDone("Failed."); }
void TDunmarrowMainForm::ActionTerminated() { ActionDone("Terminated."); }

}  // namespace dunmarrow
