// Progress tracker: keeps the state of one long-running operation and mirrors it into
// the controls of a window (a progress bar, six labels, a Start and a Stop button).
//
// The operation runs elsewhere, usually on a worker thread, and touches only State():
// it writes the status and the numbers and polls the Terminated flag. Everything else
// (construction, the setters, StartProgress, EndProgress, the button clicks, Display)
// belongs to the window thread the tracker was created on; the tracker redraws the
// bound controls from a 100 ms timer of its own, at most once per UpdatePeriod.
//
//   TProgress progress;
//   progress.SetStartButton(startButton);   // a click runs StartProgress
//   progress.SetBreakButton(stopButton);    // a click requests a stop
//   progress.SetOnStart([&](TProgress& p) { LaunchWorker(p.State()); });
//   // ...and when the worker has finished, on the window thread:
//   progress.EndProgress();
//
// The owner must call EndProgress exactly once for every started run, also after a
// stop. State() belongs to the tracker: a worker given it must have finished before
// the tracker is destroyed.
#ifndef DUNMARROW_TOOLKIT_PROGRESS_H_
#define DUNMARROW_TOOLKIT_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include <QDateTime>
#include <QLabel>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QString>

#include "engine/ProgressState.h"

class QTimer;
class QWidget;

namespace dunmarrow {

enum class TProgressFlag { pfPBHidden, pfBBHidden, pfSBHide };

// A set of TProgressFlag values.
class TProgressFlags {
 public:
  constexpr TProgressFlags() = default;
  constexpr TProgressFlags(std::initializer_list<TProgressFlag> flags) {
    for (TProgressFlag f : flags) Include(f);
  }
  constexpr bool Contains(TProgressFlag f) const { return (FBits & Bit(f)) != 0; }
  constexpr TProgressFlags& Include(TProgressFlag f) {
    FBits |= Bit(f);
    return *this;
  }
  constexpr TProgressFlags& Exclude(TProgressFlag f) {
    FBits &= ~Bit(f);
    return *this;
  }
  constexpr bool operator==(const TProgressFlags&) const = default;

 private:
  static constexpr unsigned Bit(TProgressFlag f) { return 1u << static_cast<unsigned>(f); }
  unsigned FBits = 0;
};

class TProgress;
// Events get the tracker as sender; a before-start handler may set `allow` to false.
using TNotifyEvent = std::function<void(TProgress& sender)>;
using TBeforeStartEvent = std::function<void(TProgress& sender, bool& allow)>;
// Monotonic time source for the elapsed time and the display period.
using TProgressClock = std::function<std::chrono::steady_clock::time_point()>;

// "H:MM:SS" for a count of whole seconds; hours are not padded and do not wrap.
QString FormatElapsed(std::int64_t seconds);

class TProgress : public QObject {
 public:
  // Creates the display timer (100 ms, running from now until destruction) and the
  // restart timer (stopped). Must be created on the window thread.
  explicit TProgress(QObject* parent = nullptr);
  ~TProgress() override;
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  // The shared state a worker writes (Status, Position, Max, Processed) and polls
  // (Terminated). Valid as long as the tracker.
  TProgressState& State() { return FState; }
  const TProgressState& State() const { return FState; }

  // Begins a run unless BeforeStart refuses: resets Position to Min, the status and
  // the processed count, enables Stop, disables Start, displays and raises OnStart.
  // A refused start changes nothing.
  void StartProgress();
  // Ends the run the owner started: raises OnStop, enables Start, displays, and then
  // raises AfterStop, or begins the restart pause when RestartSeconds is 1 or more.
  void EndProgress();
  // Adds to Position or Processed without displaying. Only one thread may write them.
  void IncProgress(std::int64_t inc);
  void IncProcessed(std::int64_t inc);

  // Wall-clock times of the start of the current run (or restart pause) and of the end
  // of the last run; null when not set.
  QDateTime StartTime() const { return FStartTime; }
  QDateTime EndTime() const { return FEndTime; }
  // Whole seconds from the start to the end, or to now while not ended; 0 before the
  // first start.
  std::int64_t Elapsed() const;

  // Least milliseconds between two timer-driven displays; 0 displays on every tick.
  std::int64_t UpdatePeriod() const { return FUpdatePeriod; }
  void SetUpdatePeriod(std::int64_t v) { FUpdatePeriod = v; }
  // Setting Min above Position pulls Position up to it; setting Max below Position
  // pulls it down. Position itself is never clamped.
  std::int64_t Min() const { return FState.Min(); }
  void SetMin(std::int64_t v);
  std::int64_t Max() const { return FState.Max(); }
  void SetMax(std::int64_t v);
  std::int64_t Position() const { return FState.Position(); }
  void SetPosition(std::int64_t v) { FState.SetPosition(v); }
  std::string Status() const { return FState.Status(); }
  void SetStatus(std::string_view v) { FState.SetStatus(v); }
  std::int64_t Processed() const { return FState.Processed(); }
  void SetProcessed(std::int64_t v) { FState.SetProcessed(v); }
  // True while nothing runs and once a stop was requested. Writing it enables and
  // disables the Stop and Start buttons; true during a run raises OnTerminate.
  bool Terminated() const { return FState.Terminated(); }
  void SetTerminated(bool v);
  // Seconds to wait after EndProgress before starting again; below 1 = no restart.
  // A Stop click cancels restarts for good. A pause that is stopped, or whose restart
  // BeforeStart refuses, ends like a run: Start enabled, Stop disabled, AfterStop.
  int RestartSeconds() const { return FRestartSeconds; }
  void SetRestartSeconds(int v) { FRestartSeconds = v; }
  // (Position - Min) * 100 / (Max - Min), truncated toward zero, not clamped; 0 when
  // Max <= Min.
  std::int64_t GetPercent() const;

  // Events, raised on the window thread only when set.
  const TBeforeStartEvent& BeforeStart() const { return FBeforeStart; }
  void SetBeforeStart(TBeforeStartEvent v) { FBeforeStart = std::move(v); }
  const TNotifyEvent& AfterStop() const { return FAfterStop; }
  void SetAfterStop(TNotifyEvent v) { FAfterStop = std::move(v); }
  const TNotifyEvent& OnStart() const { return FOnStart; }
  void SetOnStart(TNotifyEvent v) { FOnStart = std::move(v); }
  const TNotifyEvent& OnStop() const { return FOnStop; }
  void SetOnStop(TNotifyEvent v) { FOnStop = std::move(v); }
  const TNotifyEvent& OnTerminate() const { return FOnTerminate; }
  void SetOnTerminate(TNotifyEvent v) { FOnTerminate = std::move(v); }
  const TNotifyEvent& OnBreakClicked() const { return FOnBreakClicked; }
  void SetOnBreakClicked(TNotifyEvent v) { FOnBreakClicked = std::move(v); }
  const TNotifyEvent& OnDisplay() const { return FOnDisplay; }
  void SetOnDisplay(TNotifyEvent v) { FOnDisplay = std::move(v); }

  // Bound controls, not owned; a destroyed control is forgotten. Binding one
  // initialises it (a bar to 0..100 at 0, a label to the current text) and puts the
  // visibility into the idle layout; null forgets the previous one. A bound status,
  // percent, elapsed or processed label is read by screen readers by the text it shows
  // (its accessible description tells what it is) and announces each change of it; see
  // toolkit/Accessible.h. The Stop button
  // is disabled when bound; the Start button's enabled state is left alone. A
  // button's click is wired to the tracker, and the wiring the tracker made on the
  // button bound before is removed; the owner's own connections are untouched.
  QProgressBar* ProgressBar() const { return FProgressBar; }
  void SetProgressBar(QProgressBar* v);
  QLabel* ProgressLabel() const { return FProgressLabel; }
  void SetProgressLabel(QLabel* v);
  QLabel* ElapsedLabel() const { return FElapsedLabel; }
  void SetElapsedLabel(QLabel* v);
  QLabel* ElapsedTitleLabel() const { return FElapsedTitleLabel; }
  void SetElapsedTitleLabel(QLabel* v);
  QLabel* ProcessedLabel() const { return FProcessedLabel; }
  void SetProcessedLabel(QLabel* v);
  QLabel* ProcessedTitleLabel() const { return FProcessedTitleLabel; }
  void SetProcessedTitleLabel(QLabel* v);
  QLabel* StatusLabel() const { return FStatusLabel; }
  void SetStatusLabel(QLabel* v);
  QPushButton* BreakButton() const { return FBreakButton; }
  void SetBreakButton(QPushButton* v);
  QPushButton* StartButton() const { return FStartButton; }
  void SetStartButton(QPushButton* v);

  // pfPBHidden: the bar and the labels are shown only during a run; pfBBHidden: the
  // Stop button is shown only during a run; pfSBHide: the Start button is hidden
  // during a run.
  TProgressFlags Flags() const { return FFlags; }
  void SetFlags(TProgressFlags v);

  // Replaces the time source of the elapsed time and the display period (tests use
  // a clock they advance by hand). Not for use while a run is active.
  void SetClock(TProgressClock clock);

  // Writes the state into the bound controls, raises OnDisplay, then lets the event
  // loop dispatch what is pending (so it may run nested inside a click or a tick).
  virtual void Display();
  // Shows or hides the bound controls for a run (true) or for idle (false), as the
  // flags say; without flags it changes nothing.
  virtual void ShowControls(bool running);

 protected:
  virtual void DoTimer();
  virtual void DoRestartTimer();
  virtual void BreakButtonClick();
  virtual void StartButtonClick();
  virtual void DoBeforeStart(bool& allow);
  virtual void DoStart();
  virtual void DoStop();
  virtual void DoAfterStop();
  virtual void DoTerminate();
  virtual void DoBreakClicked();

 private:
  using TTick = std::chrono::steady_clock::time_point;

  // StartProgress; false when BeforeStart refused.
  bool BeginRun();
  std::int64_t MillisecondsSince(TTick since) const;
  void MarkStart();
  void MarkEnd();
  void ClearEnd();
  // Ends a restart pause that will not lead to a run: the controls go back to the
  // idle layout as after an ended run, and AfterStop is raised.
  void FinishPause();
  void BindButton(QPointer<QPushButton>& field, QMetaObject::Connection& wiring, QPushButton* button,
                  void (TProgress::*click)());
  static void SetShown(QWidget* widget, bool shown);

  // Declared in this order so the restart timer is destroyed before the display timer.
  std::unique_ptr<QTimer> FTimer;
  std::unique_ptr<QTimer> FRestartTimer;
  QPointer<QProgressBar> FProgressBar;
  QPointer<QLabel> FProgressLabel;
  QPointer<QLabel> FElapsedLabel;
  QPointer<QLabel> FElapsedTitleLabel;
  QPointer<QLabel> FProcessedLabel;
  QPointer<QLabel> FProcessedTitleLabel;
  QPointer<QLabel> FStatusLabel;
  QPointer<QPushButton> FBreakButton;
  QPointer<QPushButton> FStartButton;
  QMetaObject::Connection FBreakWiring;
  QMetaObject::Connection FStartWiring;
  TProgressFlags FFlags;
  bool FPBHidden = false;
  bool FBBHidden = false;
  bool FSBHide = false;
  // Wall-clock stamps for callers; the elapsed time is measured on the monotonic
  // ticks beside them, so a change of the system clock does not distort it.
  QDateTime FStartTime;
  QDateTime FEndTime;
  bool FStarted = false;
  bool FEnded = false;
  TTick FStartTick;
  TTick FEndTick;
  std::int64_t FUpdatePeriod = 500;
  bool FDisplayed = false;  // FUpTime is set
  TTick FUpTime;
  // Position, Min, Max, Status, Processed and Terminated.
  TProgressState FState;
  int FRestartSeconds = 0;
  TProgressClock FClock;
  TBeforeStartEvent FBeforeStart;
  TNotifyEvent FAfterStop;
  TNotifyEvent FOnStart;
  TNotifyEvent FOnStop;
  TNotifyEvent FOnTerminate;
  TNotifyEvent FOnBreakClicked;
  TNotifyEvent FOnDisplay;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_TOOLKIT_PROGRESS_H_
