/*
 * Performs the checked actions one after another on a worker thread, while their status texts are
 * set on the window thread. FCurAction, FCurActionIndex and FActionResult are used by both threads
 * without a lock: DoProcess hands them over through Synchronize, which blocks the worker until the
 * window thread is done with them. This needs a window thread that keeps serving its events, also
 * during StopAndWait. An action that fails ends the batch, and the ones after it are not started.
 */
#include "app/ConversionRun.h"

#include <QCoreApplication>
#include <exception>

#include "engine/NDJSONAction.h"
#include "engine/NDJSONUtils.h"
#include "toolkit/Progress.h"

namespace dunmarrow {

void TNDJThread::run() {
  try {
    FRun.DoProcess(*this);
  } catch (...) {
    // Nothing may escape a thread body; the run simply ends without a final status.
  }
}

TConversionRun::TConversionRun(TProgress& progress, TNDJUtils& job, TNDJActionList& actions)
    : FProgress(progress), FUtils(job), FActions(actions) {}

TConversionRun::~TConversionRun() { StopAndWait(); }

void TConversionRun::Start() {
  FFailureText.clear();
  FFindings.clear();
  FNotes.clear();
  auto* thread = new TNDJThread(*this);
  // `finished` is emitted on the worker as its body returns; queued, it reaches this
  // object on the window thread, where the thread is waited for and freed.
  connect(
      thread, &QThread::finished, this,
      [this, thread] {
        // The signal is emitted just before the thread has fully ended, and deleting a QThread
        // that still runs aborts the program.
        thread->wait();
        OnEndThread(*thread);
        delete thread;
      },
      Qt::QueuedConnection);
  OnStartThread(*thread);
  thread->start();
}

void TConversionRun::StopAndWait() {
  if (!Active()) return;
  // The worker may be blocked in Synchronize, so a wait without event handling would deadlock; the
  // loop also runs the queued end handler that lowers the count.
  FProgress.State().SetTerminated(true);
  while (Active()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void TConversionRun::OnStartThread(TNDJThread&) { ++FActiveThreads; }

void TConversionRun::OnEndThread(TNDJThread&) {
  if (FActiveThreads-- == 1) emit Ended();
}

template <typename F>
void TConversionRun::Synchronize(F call) {
  // A blocking queued call to the thread's own event loop would wait for itself forever.
  if (QThread::currentThread() == thread()) {
    call();
    return;
  }
  QMetaObject::invokeMethod(
      this, [&call] { call(); }, Qt::BlockingQueuedConnection);
}

void TConversionRun::DoProcess(TNDJThread&) {
  FCurActionIndex = 0;
  FCurAction = nullptr;
  FUtils.BeginActions();
  while (!FProgress.State().Terminated()) {
    Synchronize([this] { SelectNextAction(); });
    if (FCurAction == nullptr) break;
    FActionResult.clear();
    bool ok = false;
    try {
      ok = FUtils.PerformAction(*FCurAction, FActionResult);
    } catch (const std::exception& error) {
      FActionResult = error.what();
      Synchronize([this] { ActionFailed(); });
      break;
    }
    if (ok) {
      // Taken over before the check for a stop below, so an action that succeeded just as the stop
      // came keeps its findings.
      const std::vector<std::string> findings = FUtils.Report().Warnings();
      FFindings.insert(FFindings.end(), findings.begin(), findings.end());
      const std::vector<std::string> notes = FUtils.Report().Notes();
      FNotes.insert(FNotes.end(), notes.begin(), notes.end());
    }
    if (!ok) {
      // A job stopped on request reports failure with no text; nothing failed.
      if (FProgress.State().Terminated() && FActionResult.empty())
        Synchronize([this] { ActionTerminated(); });
      else
        Synchronize([this] { ActionFailed(); });
      break;
    }
    if (FProgress.State().Terminated())
      Synchronize([this] { ActionTerminated(); });
    else
      Synchronize([this] { ActionCompleted(); });
    // SelectNextAction searches from this index on; without the step it would pick the same action
    // again.
    ++FCurActionIndex;
  }
  FUtils.EndActions();
}

void TConversionRun::SelectNextAction() {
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

void TConversionRun::ActionDone(const char* status) {
  FProgress.SetStatus(status);
  if (FCurAction == nullptr) return;
  FCurAction->SetStatus(status);
  FCurAction->SetResult(FActionResult);
  FCurAction = nullptr;
}

void TConversionRun::ActionCompleted() { ActionDone("Completed."); }
void TConversionRun::ActionFailed() {
  FFailureText = FActionResult;
  ActionDone("Failed.");
}
void TConversionRun::ActionTerminated() { ActionDone("Terminated."); }

}  // namespace dunmarrow
