#include "toolkit/Progress.h"

#include <algorithm>
#include <limits>

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "toolkit/Accessible.h"

namespace dunmarrow {

namespace {

constexpr int kDisplayTickMs = 100;
constexpr std::string_view kWaitingForRestart = "Waiting for restart...";
constexpr std::string_view kStopped = "Stopped.";

QString PercentText(std::int64_t percent) { return QString::number(percent) + QStringLiteral(" %"); }

std::chrono::steady_clock::time_point SteadyNow() { return std::chrono::steady_clock::now(); }

}  // namespace

QString FormatElapsed(std::int64_t seconds) {
  seconds = std::max<std::int64_t>(seconds, 0);
  return QStringLiteral("%1:%2:%3")
      .arg(seconds / 3600)
      .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

TProgress::TProgress(QObject* parent)
    : QObject(parent),
      FTimer(std::make_unique<QTimer>()),
      FRestartTimer(std::make_unique<QTimer>()),
      FClock(SteadyNow) {
  FTimer->setInterval(kDisplayTickMs);
  connect(FTimer.get(), &QTimer::timeout, this, [this] { DoTimer(); });
  FTimer->start();
  connect(FRestartTimer.get(), &QTimer::timeout, this, [this] { DoRestartTimer(); });
}

TProgress::~TProgress() {
  FRestartTimer.reset();
  FTimer.reset();
}

void TProgress::StartProgress() { BeginRun(); }

bool TProgress::BeginRun() {
  bool allow = true;
  DoBeforeStart(allow);
  if (!allow) return false;
  ShowControls(true);
  MarkStart();
  ClearEnd();
  FState.SetPosition(FState.Min());
  FState.SetStatus({});
  FState.SetProcessed(0);
  SetTerminated(false);
  Display();
  DoStart();
  return true;
}

void TProgress::EndProgress() {
  DoStop();
  if (FRestartSeconds < 1) MarkEnd();
  SetTerminated(true);
  Display();
  ShowControls(false);
  if (FRestartSeconds < 1) {
    // The display above dispatches events, so a Stop click may have cancelled the
    // restart after the end time was skipped for it; end the run fully then.
    if (!FEnded)
      FinishPause();
    else
      DoAfterStop();
    return;
  }
  MarkStart();
  FState.SetStatus(kWaitingForRestart);
  // QTimer takes an int of milliseconds; a longer pause waits as long as it can.
  const std::int64_t ms = std::int64_t{FRestartSeconds} * 1000;
  FRestartTimer->start(static_cast<int>(std::min<std::int64_t>(ms, std::numeric_limits<int>::max())));
}

void TProgress::IncProgress(std::int64_t inc) { FState.SetPosition(FState.Position() + inc); }

void TProgress::IncProcessed(std::int64_t inc) { FState.SetProcessed(FState.Processed() + inc); }

std::int64_t TProgress::Elapsed() const {
  if (!FStarted) return 0;
  const TTick end = FEnded ? FEndTick : FClock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(end - FStartTick).count() / 1000;
}

void TProgress::SetMin(std::int64_t v) {
  if (FState.Position() < v) FState.SetPosition(v);
  FState.SetMin(v);
}

void TProgress::SetMax(std::int64_t v) {
  if (FState.Position() > v) FState.SetPosition(v);
  FState.SetMax(v);
}

void TProgress::SetTerminated(bool v) {
  // A restart pause keeps Stop enabled and Start disabled; any value below 1 means
  // no restart, the same test EndProgress makes.
  const bool restartPending = FRestartSeconds >= 1;
  if (v != FState.Terminated()) {
    FState.SetTerminated(v);
    if (FBreakButton) {
      if (!v)
        FBreakButton->setEnabled(true);
      else if (!restartPending)
        FBreakButton->setEnabled(false);
    }
    // A stop requested while the run is still going: Start stays disabled until the
    // owner ends the run.
    if (v && !FEnded) {
      DoTerminate();
      return;
    }
  }
  if (FStartButton) {
    if (!v)
      FStartButton->setEnabled(false);
    else if (!restartPending)
      FStartButton->setEnabled(true);
  }
}

std::int64_t TProgress::GetPercent() const {
  // 128-bit intermediates: the difference of two 64-bit values times 100 does not fit
  // in 64 bits. Integer division truncates toward zero.
  const __int128 lo = FState.Min();
  const __int128 hi = FState.Max();
  if (hi - lo <= 0) return 0;
  const __int128 percent = (__int128{FState.Position()} - lo) * 100 / (hi - lo);
  return static_cast<std::int64_t>(std::clamp<__int128>(percent, std::numeric_limits<std::int64_t>::min(),
                                                        std::numeric_limits<std::int64_t>::max()));
}

void TProgress::SetProgressBar(QProgressBar* v) {
  FProgressBar = v;
  if (v) {
    v->setRange(0, 100);
    v->setValue(0);
  }
  ShowControls(false);
}

void TProgress::SetProgressLabel(QLabel* v) {
  FProgressLabel = v;
  if (v) v->setText(PercentText(GetPercent()));
  ExposeLabelText(v);
  ShowControls(false);
}

void TProgress::SetElapsedLabel(QLabel* v) {
  FElapsedLabel = v;
  ExposeLabelText(v);
  ShowControls(false);
}

void TProgress::SetElapsedTitleLabel(QLabel* v) {
  FElapsedTitleLabel = v;
  ShowControls(false);
}

void TProgress::SetProcessedLabel(QLabel* v) {
  FProcessedLabel = v;
  ExposeLabelText(v);
  ShowControls(false);
}

void TProgress::SetProcessedTitleLabel(QLabel* v) {
  FProcessedTitleLabel = v;
  ShowControls(false);
}

void TProgress::SetStatusLabel(QLabel* v) {
  FStatusLabel = v;
  if (v) v->setText(QString::fromStdString(FState.Status()));
  ExposeLabelText(v);
  ShowControls(false);
}

void TProgress::SetBreakButton(QPushButton* v) {
  BindButton(FBreakButton, FBreakWiring, v, &TProgress::BreakButtonClick);
  if (v) v->setEnabled(false);
  ShowControls(false);
}

void TProgress::SetStartButton(QPushButton* v) {
  BindButton(FStartButton, FStartWiring, v, &TProgress::StartButtonClick);
  ShowControls(false);
}

void TProgress::SetFlags(TProgressFlags v) {
  FFlags = v;
  FPBHidden = v.Contains(TProgressFlag::pfPBHidden);
  FBBHidden = v.Contains(TProgressFlag::pfBBHidden);
  FSBHide = v.Contains(TProgressFlag::pfSBHide);
  ShowControls(false);
}

void TProgress::SetClock(TProgressClock clock) { FClock = clock ? std::move(clock) : TProgressClock(SteadyNow); }

void TProgress::Display() {
  const std::int64_t percent = GetPercent();
  if (FProgressBar) {
    // A bar ignores a value outside its range, so a percent past either end shows as
    // a full or an empty bar (the label still shows the number).
    FProgressBar->setValue(
        static_cast<int>(std::clamp<std::int64_t>(percent, FProgressBar->minimum(), FProgressBar->maximum())));
  }
  SetLabelText(FStatusLabel, QString::fromStdString(FState.Status()));
  SetLabelText(FProgressLabel, PercentText(percent));
  SetLabelText(FProcessedLabel, QString::number(FState.Processed()));
  if (FStarted && !FEnded) SetLabelText(FElapsedLabel, FormatElapsed(MillisecondsSince(FStartTick) / 1000));
  if (FOnDisplay) FOnDisplay(*this);
  QCoreApplication::processEvents();
}

void TProgress::ShowControls(bool running) {
  QWidget* const panel[] = {FProgressBar,    FProgressLabel,       FElapsedLabel, FElapsedTitleLabel,
                            FProcessedLabel, FProcessedTitleLabel, FStatusLabel};
  if (running) {
    if (FPBHidden)
      for (QWidget* w : panel) SetShown(w, true);
    if (FBBHidden) SetShown(FBreakButton, true);
    if (FSBHide) SetShown(FStartButton, false);
  } else {
    if (FSBHide) SetShown(FStartButton, true);
    if (FPBHidden)
      for (QWidget* w : panel) SetShown(w, false);
    if (FBBHidden) SetShown(FBreakButton, false);
  }
}

void TProgress::DoTimer() {
  if (FUpdatePeriod != 0 && FDisplayed && MillisecondsSince(FUpTime) < FUpdatePeriod) return;
  Display();
  FUpTime = FClock();
  FDisplayed = true;
}

void TProgress::DoRestartTimer() {
  FRestartTimer->stop();
  if (FRestartSeconds > 0 && !BeginRun()) {
    // Refused: no run follows, so leave the pause instead of keeping Start disabled
    // and Stop enabled with nothing left to stop.
    FinishPause();
  }
}

void TProgress::BreakButtonClick() {
  FRestartSeconds = 0;  // a stop cancels automatic restarts for good
  DoBreakClicked();
  bool pauseStopped = false;
  if (FRestartTimer->isActive()) {
    FRestartTimer->stop();
    ClearEnd();
    FState.SetStatus(kStopped);
    pauseStopped = true;
  } else if (FState.Terminated()) {
    return;  // nothing runs
  }
  // Written directly: the setter would raise OnTerminate with its own button rules.
  FState.SetTerminated(true);
  if (FBreakButton) FBreakButton->setEnabled(false);
  if (!FEnded) DoTerminate();
  // Nobody will call EndProgress for a pause, so end it here.
  if (pauseStopped) FinishPause();
}

void TProgress::StartButtonClick() { StartProgress(); }

void TProgress::DoBeforeStart(bool& allow) {
  if (FBeforeStart) FBeforeStart(*this, allow);
}

void TProgress::DoStart() {
  if (FOnStart) FOnStart(*this);
}

void TProgress::DoStop() {
  if (FOnStop) FOnStop(*this);
}

void TProgress::DoAfterStop() {
  if (FAfterStop) FAfterStop(*this);
}

void TProgress::DoTerminate() {
  if (FOnTerminate) FOnTerminate(*this);
}

void TProgress::DoBreakClicked() {
  if (FOnBreakClicked) FOnBreakClicked(*this);
}

std::int64_t TProgress::MillisecondsSince(TTick since) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(FClock() - since).count();
}

void TProgress::MarkStart() {
  FStartTime = QDateTime::currentDateTime();
  FStartTick = FClock();
  FStarted = true;
}

void TProgress::MarkEnd() {
  FEndTime = QDateTime::currentDateTime();
  FEndTick = FClock();
  FEnded = true;
}

void TProgress::ClearEnd() {
  FEndTime = QDateTime();
  FEnded = false;
}

void TProgress::FinishPause() {
  MarkEnd();
  if (FBreakButton) FBreakButton->setEnabled(false);
  if (FStartButton) FStartButton->setEnabled(true);
  Display();
  ShowControls(false);
  DoAfterStop();
}

void TProgress::BindButton(QPointer<QPushButton>& field, QMetaObject::Connection& wiring, QPushButton* button,
                           void (TProgress::*click)()) {
  if (wiring) disconnect(wiring);
  wiring = {};
  field = button;
  if (button) wiring = connect(button, &QAbstractButton::clicked, this, [this, click] { (this->*click)(); });
}

void TProgress::SetShown(QWidget* widget, bool shown) {
  // isHidden, not isVisible: the controls are bound before their window is shown.
  if (widget && widget->isHidden() == shown) widget->setVisible(shown);
}

}  // namespace dunmarrow
