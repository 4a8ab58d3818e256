// TConversionRun: one run of the conversion job on a worker thread, and the steps through
// the actions. Start creates the worker (TNDJThread), whose body DoProcess opens the job's
// batch and, for every checked action in turn, asks the window thread by a blocking call
// to select the action and mark it "Processing...", performs it, and asks the window
// thread again to show "Completed.", "Failed." or "Terminated.". When the body has
// returned, the thread's end reaches the window thread as a queued signal; the run then
// frees the thread and, once no worker is left, emits Ended, on which the owner ends its
// tracker.
//
// The job's options are written before Start and must not change while Active(); the
// tracker's state is shared with the worker as TProgress describes. The run lives on the
// window thread and must outlive its worker: StopAndWait ends a run that is still active.
//
//   TConversionRun run(progress, job, actions);
//   QObject::connect(&run, &TConversionRun::Ended, [&] { progress.EndProgress(); });
//   run.Start();
#ifndef DUNMARROW_APP_CONVERSIONRUN_H_
#define DUNMARROW_APP_CONVERSIONRUN_H_

#include <string>
#include <vector>

#include <QObject>
#include <QThread>

namespace dunmarrow {

class TConversionRun;
class TNDJAction;
class TNDJActionList;
class TNDJUtils;
class TProgress;

// The worker thread of one run: its body is the run's DoProcess.
class TNDJThread : public QThread {
 public:
  explicit TNDJThread(TConversionRun& run) : FRun(run) {}

 protected:
  void run() override;

 private:
  TConversionRun& FRun;
};

class TConversionRun : public QObject {
  Q_OBJECT

 public:
  TConversionRun(TProgress& progress, TNDJUtils& job, TNDJActionList& actions);
  // Stops and waits for a run still active.
  ~TConversionRun() override;

  // Creates and starts one worker thread (the tracker has just started).
  void Start();
  // A worker is alive: the job's options must not change and the window must stay.
  bool Active() const { return FActiveThreads > 0; }
  int ActiveThreads() const { return FActiveThreads; }
  // The result text of the action being run, or of the last one run.
  const std::string& ActionResult() const { return FActionResult; }
  // Why the last run failed: the failed action's result text (the file and the cause);
  // empty when it completed, was stopped, or failed without a text.
  const std::string& FailureText() const { return FFailureText; }
  // What the actions of the last run that wrote their output could not place in it, one
  // sentence each (engine/ConversionReport.h); read once the run has ended.
  const std::vector<std::string>& Findings() const { return FFindings; }
  // What they changed on request and lost nothing by (guarded values), one sentence each.
  const std::vector<std::string>& Notes() const { return FNotes; }
  // Asks an active run to stop and serves its calls into this thread until it ended.
  void StopAndWait();

  // The worker's count, raised as a worker starts and lowered as it ends.
  void OnStartThread(TNDJThread& thread);
  void OnEndThread(TNDJThread& thread);
  // The body of the worker thread.
  void DoProcess(TNDJThread& thread);

 signals:
  // The last worker has ended (emitted on the window thread).
  void Ended();

 private:
  void SelectNextAction();
  void ActionCompleted();
  void ActionFailed();
  void ActionTerminated();
  void ActionDone(const char* status);
  // Runs `call` on this object's thread and waits for it (from the worker thread).
  template <typename F>
  void Synchronize(F call);

  TProgress& FProgress;
  TNDJUtils& FUtils;
  TNDJActionList& FActions;
  int FActiveThreads = 0;
  int FCurActionIndex = 0;
  TNDJAction* FCurAction = nullptr;
  std::string FActionResult;
  std::string FFailureText;
  std::vector<std::string> FFindings;  // written by the worker, read after it ended
  std::vector<std::string> FNotes;     // the same
};

}  // namespace dunmarrow

#endif  // DUNMARROW_APP_CONVERSIONRUN_H_
