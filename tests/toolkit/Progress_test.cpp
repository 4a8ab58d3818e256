/*
 * Runs a TProgress against real Qt widgets and checks the events it raises, the state of its
 * controls, its texts and its times. A run begins with StartProgress or a click on Start and is
 * closed by EndProgress; in between, a Stop click or SetTerminated only asks for the end. Event
 * names are appended to a string list, so one comparison checks both which events came and their
 * order. Exact seconds come from a clock moved by hand, while the restart pause and the display
 * timer need the real event loop and are awaited with the QTRY macros. One case also writes the
 * shared state from a worker thread while the window thread draws it.
 */
#include "toolkit/Progress.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <stop_token>
#include <thread>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QWidget>

using namespace dunmarrow;
using namespace std::chrono_literals;

namespace {

// A clock the test moves by hand.
struct TFakeClock {
  // Starts well past the clock's epoch, so a zero time_point reads as long ago and not as now.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  // The returned function holds a pointer to this object, so a change to now is seen at the
  // tracker's next reading. The clock must therefore stay in place and outlive the tracker, which
  // is why tests declare it first.
  TProgressClock Fn() {
    return [this] { return now; };
  }
};

// A window with every control the tracker can drive; not shown, as when the owner
// binds them while building itself.
struct TPanel {
  // Declared first because the initialisers below pass its address as parent. As the parent it
  // also deletes the controls, so they need no delete of their own.
  QWidget window;
  QProgressBar* bar = new QProgressBar(&window);
  QLabel* progressLabel = new QLabel(&window);
  QLabel* elapsedLabel = new QLabel(&window);
  QLabel* elapsedTitleLabel = new QLabel(QStringLiteral("Elapsed:"), &window);
  QLabel* processedLabel = new QLabel(&window);
  QLabel* processedTitleLabel = new QLabel(QStringLiteral("Processed:"), &window);
  QLabel* statusLabel = new QLabel(&window);
  QPushButton* stop = new QPushButton(QStringLiteral("Stop"), &window);
  QPushButton* start = new QPushButton(QStringLiteral("Start"), &window);

  // The tracker gets plain pointers to controls the window owns. Tests that declare the panel
  // after the tracker destroy the controls first; TRig destroys the tracker first.
  void BindAll(TProgress& p) {
    p.SetProgressBar(bar);
    p.SetProgressLabel(progressLabel);
    p.SetElapsedLabel(elapsedLabel);
    p.SetElapsedTitleLabel(elapsedTitleLabel);
    p.SetProcessedLabel(processedLabel);
    p.SetProcessedTitleLabel(processedTitleLabel);
    p.SetStatusLabel(statusLabel);
    p.SetBreakButton(stop);
    p.SetStartButton(start);
  }
  // Holds just the controls that pfPBHidden governs. Stop and Start are left out because
  // pfBBHidden and pfSBHide steer them separately.
  QList<QWidget*> PanelControls() const {
    return {bar, progressLabel, elapsedLabel, elapsedTitleLabel, processedLabel, processedTitleLabel, statusLabel};
  }
  // Asks whether the control would be visible if the window were. Plain isVisible would be false
  // for every control here, since the window is never shown.
  bool Shown(QWidget* w) { return w->isVisibleTo(&window); }
};

// Records every event the tracker raises, in order.
void RecordEvents(TProgress& p, QStringList& events) {
  // The handler leaves the allow argument untouched, so recording does not refuse a start. Setting
  // a handler again replaces the recorder, so a test that does so must append the name itself.
  p.SetBeforeStart([&events](TProgress&, bool&) { events << QStringLiteral("BeforeStart"); });
  p.SetOnStart([&events](TProgress&) { events << QStringLiteral("OnStart"); });
  p.SetOnStop([&events](TProgress&) { events << QStringLiteral("OnStop"); });
  p.SetAfterStop([&events](TProgress&) { events << QStringLiteral("AfterStop"); });
  p.SetOnTerminate([&events](TProgress&) { events << QStringLiteral("OnTerminate"); });
  p.SetOnBreakClicked([&events](TProgress&) { events << QStringLiteral("OnBreakClicked"); });
}

// A tracker with every control bound and every event recorded.
struct TRig {
  // The order of members matters: the panel is built before the tracker that binds it and
  // destroyed after it. Handlers and bindings keep addresses of these members, so a rig must stay
  // where it was built.
  TPanel panel;
  TProgress p;
  QStringList events;
  TRig() {
    panel.BindAll(p);
    RecordEvents(p, events);
  }
};

// Exposes the display timer's tick so a test can drive it against a fake clock.
class TTickableProgress : public TProgress {
 public:
  using TProgress::DoTimer;
};

}  // namespace

// QTest runs each private slot as a case, except that a slot ending in _data fills a table first,
// and the slot without that suffix then runs once per row.
class TProgressTest : public QObject {
  Q_OBJECT

 private slots:
  void newTrackerIsIdleAndDisablesABoundStop();
  void elapsedText_data();
  void elapsedText();
  void elapsedLabelFreezesWhenTheRunEnds();
  void percentText_data();
  void percentText();
  void rangeSettersPullThePositionButPositionIsNeverClamped();
  void startAndStopClicksRaiseEventsInOrder();
  void runEndingByItselfRaisesNoTerminate();
  void refusedStartChangesNothing();
  void stopPressedWhileIdleOnlyReportsTheClick();
  void terminatedSetByOwnerDuringRunRaisesTerminate();
  void restartPauseStartsTheRunAgain();
  void stopDuringRestartPauseReturnsToIdle();
  void refusedRestartReturnsToIdle();
  void stopDispatchedWhileEndingARestartingRunEndsIt();
  void negativeRestartSecondsStillEnablesStart();
  void showControls_data();
  void showControls();
  void updatePeriodThrottlesTimerDisplays();
  void timerRedrawsStateWrittenByWorkerThread();
  void rebindingAButtonMovesTheClickWiring();
  void destroyedControlIsForgotten();
  void displayDispatchesPendingEventsAfterOnDisplay();
};

void TProgressTest::newTrackerIsIdleAndDisablesABoundStop() {
  TProgress p;
  // The flag is true before any run too, so it means "no work should go on" and does not tell an
  // idle tracker from one that is stopping.
  QVERIFY(p.Terminated());
  QVERIFY(p.State().Terminated());
  QCOMPARE(p.GetPercent(), std::int64_t{0});
  QCOMPARE(p.Elapsed(), 0);
  QVERIFY(p.StartTime().isNull());

  TPanel panel;
  panel.start->setEnabled(false);
  p.SetBreakButton(panel.stop);
  p.SetStartButton(panel.start);
  QVERIFY(!panel.stop->isEnabled());
  QVERIFY(!panel.start->isEnabled());  // the owner's choice is kept
  // Binding is repeated with the opposite setting, because a tracker that disabled Start on
  // binding would pass the check above as well.
  panel.start->setEnabled(true);
  p.SetStartButton(panel.start);
  QVERIFY(panel.start->isEnabled());

  // Binding alone fills the label; no Display is needed for the first text.
  p.SetProgressLabel(panel.progressLabel);
  QCOMPARE(panel.progressLabel->text(), QStringLiteral("0 %"));
}

void TProgressTest::elapsedText_data() {
  QTest::addColumn<qint64>("ms");
  QTest::addColumn<QString>("text");
  QTest::newRow("Just under a second shows no second yet") << qint64{999} << "0:00:00";
  QTest::newRow("Seven seconds in shows 0:00:07") << qint64{7'000} << "0:00:07";
  QTest::newRow("Seconds are truncated, not rounded") << qint64{59'999} << "0:00:59";
  QTest::newRow("A full minute carries into the minutes") << qint64{60'000} << "0:01:00";
  // 3,725,000 ms is 3725 s, which is 1 * 3600 + 2 * 60 + 5; minutes and seconds are padded to two
  // digits, hours are not.
  QTest::newRow("An hour, two minutes and five seconds") << qint64{3'725'000} << "1:02:05";
  QTest::newRow("Half a day shows 12:05:59") << qint64{(12 * 3600 + 5 * 60 + 59) * 1000LL} << "12:05:59";
  QTest::newRow("Hours do not wrap at a day") << qint64{27 * 3600 * 1000LL} << "27:00:00";
  QTest::newRow("A hundred hours take three digits") << qint64{100 * 3600 * 1000LL} << "100:00:00";
}

void TProgressTest::elapsedText() {
  QFETCH(qint64, ms);
  QFETCH(QString, text);
  TFakeClock clock;
  TProgress p;
  // Must come before StartProgress, so that the start time and the later readings are taken from
  // the same clock.
  p.SetClock(clock.Fn());
  TPanel panel;
  p.SetElapsedLabel(panel.elapsedLabel);

  p.StartProgress();
  QCOMPARE(panel.elapsedLabel->text(), QStringLiteral("0:00:00"));
  clock.now += std::chrono::milliseconds(ms);
  // Moving the clock does not touch the label; the text changes when a display reads the clock
  // again.
  p.Display();
  QCOMPARE(panel.elapsedLabel->text(), text);
  // Integer division gives the same truncation as the text: 59,999 ms counts as 59 s.
  QCOMPARE(p.Elapsed(), ms / 1000);
}

void TProgressTest::elapsedLabelFreezesWhenTheRunEnds() {
  TFakeClock clock;
  TProgress p;
  p.SetClock(clock.Fn());
  TPanel panel;
  p.SetElapsedLabel(panel.elapsedLabel);

  p.StartProgress();
  clock.now += 5s;
  p.Display();
  clock.now += 2s;
  p.EndProgress();
  QVERIFY(p.EndTime().isValid());
  // The label keeps the last display before the end; Elapsed counts to the end.
  QCOMPARE(panel.elapsedLabel->text(), QStringLiteral("0:00:05"));
  QCOMPARE(p.Elapsed(), 7);
  // An hour after the end nothing may move: Elapsed measures up to the stored end time, and a
  // Display outside a run leaves the label as it was.
  clock.now += 1h;
  p.Display();
  QCOMPARE(panel.elapsedLabel->text(), QStringLiteral("0:00:05"));
  QCOMPARE(p.Elapsed(), 7);
}

void TProgressTest::percentText_data() {
  QTest::addColumn<qint64>("min");
  QTest::addColumn<qint64>("max");
  QTest::addColumn<qint64>("position");
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("bar");
  constexpr qint64 kBig = std::numeric_limits<qint64>::max();
  constexpr qint64 kSmall = std::numeric_limits<qint64>::min();
  QTest::newRow("A third of the way shows 37 %") << qint64{0} << qint64{100} << qint64{37} << "37 %" << 37;
  QTest::newRow("999 of 1000 is truncated to 99") << qint64{0} << qint64{1000} << qint64{999} << "99 %" << 99;
  // The percent is the distance from min over the width of the range: (150 - 100) * 100 / (300 -
  // 100) = 25.
  QTest::newRow("The range need not start at 0") << qint64{100} << qint64{300} << qint64{150} << "25 %" << 25;
  QTest::newRow("An empty range shows 0") << qint64{50} << qint64{50} << qint64{50} << "0 %" << 0;
  QTest::newRow("A reversed range shows 0") << qint64{100} << qint64{50} << qint64{100} << "0 %" << 0;
  QTest::newRow("Past the end shows more than 100, the bar full")
      << qint64{0} << qint64{100} << qint64{150} << "150 %" << 100;
  QTest::newRow("Below the start shows a negative percent, the bar empty")
      << qint64{100} << qint64{200} << qint64{90} << "-10 %" << 0;
  // -5 of 1000 is -0.5 %, which truncates to 0; rounding down would give -1.
  QTest::newRow("Negative percents truncate toward zero") << qint64{0} << qint64{1000} << qint64{-5} << "0 %" << 0;
  // kBig / 2 drops the half, so the exact share is just under 50 % and truncates to 49.
  // Multiplying the position by 100 first would not fit in 64 bits.
  QTest::newRow("A file of exabytes does not overflow the product") << qint64{0} << kBig << kBig / 2 << "49 %" << 49;
  // Here max - min is 2^64 - 1 and position - min is 2^63; neither fits in a signed 64-bit
  // integer, yet their ratio is just over one half.
  QTest::newRow("The widest range does not overflow the difference") << kSmall << kBig << qint64{0} << "50 %" << 50;
}

void TProgressTest::percentText() {
  QFETCH(qint64, min);
  QFETCH(qint64, max);
  QFETCH(qint64, position);
  QFETCH(QString, text);
  QFETCH(int, bar);
  TProgress p;
  TPanel panel;
  p.SetProgressBar(panel.bar);
  p.SetProgressLabel(panel.progressLabel);
  panel.bar->setValue(42);  // a stale value must be replaced, whatever the percent

  // The position goes in last because the range setters pull it. Set first, the 150 of the row
  // with range 0 to 100 would be cut to 100 and the text could not pass 100 %.
  p.SetMax(max);
  p.SetMin(min);
  p.SetPosition(position);
  p.Display();
  QCOMPARE(panel.progressLabel->text(), text);
  // QProgressBar ignores a setValue outside its range, so an unclamped 150 or -10 would leave the
  // stale 42 standing. The label shows the true percent while the bar gets it limited to 0..100.
  QCOMPARE(panel.bar->value(), bar);
}

void TProgressTest::rangeSettersPullThePositionButPositionIsNeverClamped() {
  TProgress p;
  p.SetMax(1000);
  p.SetPosition(500);
  p.SetMax(300);
  QCOMPARE(p.Position(), 300);
  // The maximum is still 300 here, so the range is reversed for a moment; the position follows the
  // setter called last.
  p.SetMin(400);
  QCOMPARE(p.Position(), 400);
  p.SetMax(1000);
  p.SetMin(0);
  QCOMPARE(p.Position(), 400);  // widening the range leaves it alone
  p.SetPosition(5000);
  QCOMPARE(p.Position(), 5000);
  // A negative step is allowed: 5000 - 4999 = 1. Reading through State() shows that the tracker
  // and its state object hold one position.
  p.IncProgress(-4999);
  QCOMPARE(p.State().Position(), 1);
  p.IncProcessed(3);
  p.IncProcessed(4);
  QCOMPARE(p.State().Processed(), 7);
}

void TProgressTest::startAndStopClicksRaiseEventsInOrder() {
  TRig rig;
  auto& [panel, p, events] = rig;
  // These leftovers of an earlier run make the resets visible. The start position has to be the
  // minimum, 10, and not 0.
  p.SetMin(10);
  p.SetPosition(70);
  p.SetStatus("left over");
  p.SetProcessed(99);

  QTest::mouseClick(panel.start, Qt::LeftButton);
  QCOMPARE(events, (QStringList{"BeforeStart", "OnStart"}));
  QVERIFY(!p.State().Terminated());
  QVERIFY(panel.stop->isEnabled());
  QVERIFY(!panel.start->isEnabled());
  QCOMPARE(p.Position(), 10);
  QCOMPARE(p.Processed(), 0);
  QCOMPARE(p.Status(), std::string());
  QCOMPARE(panel.progressLabel->text(), QStringLiteral("0 %"));
  QVERIFY(p.StartTime().isValid());
  QVERIFY(p.EndTime().isNull());

  // The click only raises the flag that asks the work to end. OnStop and AfterStop wait for
  // EndProgress, since just the owner knows when the work has really finished.
  QTest::mouseClick(panel.stop, Qt::LeftButton);
  QCOMPARE(events, (QStringList{"BeforeStart", "OnStart", "OnBreakClicked", "OnTerminate"}));
  QVERIFY(p.State().Terminated());  // what the worker polls
  QVERIFY(!panel.stop->isEnabled());
  QVERIFY(!panel.start->isEnabled());  // still stopping until the owner ends the run
  // A disabled button swallows the click, so a second run cannot begin while the first is still
  // winding down.
  QTest::mouseClick(panel.start, Qt::LeftButton);
  QCOMPARE(events.size(), 4);

  p.EndProgress();
  QCOMPARE(events, (QStringList{"BeforeStart", "OnStart", "OnBreakClicked", "OnTerminate", "OnStop", "AfterStop"}));
  QVERIFY(panel.start->isEnabled());
  QVERIFY(!panel.stop->isEnabled());
  QVERIFY(p.EndTime().isValid());
}

void TProgressTest::runEndingByItselfRaisesNoTerminate() {
  TRig rig;
  auto& [panel, p, events] = rig;
  // Replaces the recorded handler. A failing check returns from this lambda alone, but it still
  // marks the test as failed and leaves OnStop out of the list.
  p.SetOnStop([&](TProgress& sender) {
    QCOMPARE(&sender, &p);
    QVERIFY(!sender.Terminated());  // raised before anything of the run is undone
    events << QStringLiteral("OnStop");
  });

  p.StartProgress();
  p.EndProgress();
  QCOMPARE(events, (QStringList{"BeforeStart", "OnStart", "OnStop", "AfterStop"}));
  QVERIFY(p.Terminated());
  QVERIFY(panel.start->isEnabled());
  QVERIFY(!panel.stop->isEnabled());
}

void TProgressTest::refusedStartChangesNothing() {
  TRig rig;
  auto& [panel, p, events] = rig;
  // With this flag the bar appears only during a run, so a bar that is still hidden at the end
  // shows that the refused start did not switch the layout.
  p.SetFlags({TProgressFlag::pfPBHidden});
  p.SetBeforeStart([&](TProgress&, bool& allow) {
    events << QStringLiteral("BeforeStart");
    allow = false;
  });
  // A start that is allowed would reset all three values, so BeforeStart has to be asked before
  // any reset.
  p.SetStatus("kept");
  p.SetPosition(7);
  p.SetProcessed(3);

  QTest::mouseClick(panel.start, Qt::LeftButton);
  QCOMPARE(events, QStringList{"BeforeStart"});
  QVERIFY(p.Terminated());
  QVERIFY(p.StartTime().isNull());
  QCOMPARE(p.Status(), std::string("kept"));
  QCOMPARE(p.Position(), 7);
  QCOMPARE(p.Processed(), 3);
  QVERIFY(panel.start->isEnabled());
  QVERIFY(!panel.stop->isEnabled());
  QVERIFY(!panel.Shown(panel.bar));
}

void TProgressTest::stopPressedWhileIdleOnlyReportsTheClick() {
  TRig rig;
  auto& [panel, p, events] = rig;
  p.SetRestartSeconds(5);
  panel.stop->setEnabled(true);  // an owner may enable it; nothing runs

  // The click also cancels a planned restart, taking the seconds from 5 to 0. No OnTerminate
  // follows, because the tracker was already terminated.
  QTest::mouseClick(panel.stop, Qt::LeftButton);
  QCOMPARE(events, QStringList{"OnBreakClicked"});
  QCOMPARE(p.RestartSeconds(), 0);
  QVERIFY(p.Terminated());
}

void TProgressTest::terminatedSetByOwnerDuringRunRaisesTerminate() {
  TRig rig;
  auto& [panel, p, events] = rig;

  p.StartProgress();
  // Takes the same path as a Stop click, without OnBreakClicked: the worker's flag is set, both
  // buttons are off, and the run still waits for EndProgress.
  p.SetTerminated(true);
  QCOMPARE(events, (QStringList{"BeforeStart", "OnStart", "OnTerminate"}));
  QVERIFY(!panel.stop->isEnabled());
  QVERIFY(!panel.start->isEnabled());
  p.SetTerminated(true);  // no change: no second event
  QCOMPARE(events.size(), 3);
  p.EndProgress();
  QCOMPARE(events.mid(3), (QStringList{"OnStop", "AfterStop"}));
  QVERIFY(panel.start->isEnabled());
}

void TProgressTest::restartPauseStartsTheRunAgain() {
  TFakeClock clock;
  TRig rig;
  auto& [panel, p, events] = rig;
  p.SetClock(clock.Fn());
  // The pause runs in real time: the fake clock stands still after the end of the run, and the
  // restart comes all the same. One second keeps the test short.
  p.SetRestartSeconds(1);

  p.StartProgress();
  clock.now += 10s;
  p.SetStatus("Reading");
  p.EndProgress();
  // When a restart is due, EndProgress raises OnTerminate after OnStop and holds AfterStop back,
  // since the series of runs is not over.
  QCOMPARE(events, (QStringList{"BeforeStart", "OnStart", "OnStop", "OnTerminate"}));
  QCOMPARE(p.Status(), std::string("Waiting for restart..."));
  QVERIFY(p.Terminated());
  QVERIFY(p.EndTime().isNull());
  // Stop stays usable in the pause, although the tracker counts as terminated, because it is the
  // way to cancel the restart.
  QVERIFY(panel.stop->isEnabled());
  QVERIFY(!panel.start->isEnabled());
  p.Display();
  QCOMPARE(panel.statusLabel->text(), QStringLiteral("Waiting for restart..."));
  QCOMPARE(panel.elapsedLabel->text(), QStringLiteral("0:00:00"));  // the pause counts from zero

  // Waits in the event loop for two more events on top of the four above, with a limit of 5 s for
  // a pause of 1 s.
  QTRY_COMPARE_WITH_TIMEOUT(events.size(), 6, 5000);
  QCOMPARE(events.mid(4), (QStringList{"BeforeStart", "OnStart"}));
  QVERIFY(!p.Terminated());
  QCOMPARE(p.Status(), std::string());
  QVERIFY(panel.stop->isEnabled());
  QVERIFY(!panel.start->isEnabled());
}

void TProgressTest::stopDuringRestartPauseReturnsToIdle() {
  TFakeClock clock;
  TRig rig;
  auto& [panel, p, events] = rig;
  p.SetClock(clock.Fn());
  p.SetFlags({TProgressFlag::pfPBHidden, TProgressFlag::pfSBHide});
  // Long enough that the restart cannot fire before the click below.
  p.SetRestartSeconds(60);

  p.StartProgress();
  p.EndProgress();
  events.clear();
  clock.now += 3s;
  QTest::mouseClick(panel.stop, Qt::LeftButton);
  // OnTerminate was already raised when the run ended and comes again for the cancelled pause.
  // AfterStop, held back until now, closes the series.
  QCOMPARE(events, (QStringList{"OnBreakClicked", "OnTerminate", "AfterStop"}));
  QCOMPARE(p.RestartSeconds(), 0);
  QCOMPARE(p.Status(), std::string("Stopped."));
  QCOMPARE(panel.statusLabel->text(), QStringLiteral("Stopped."));
  QVERIFY(p.Terminated());
  // Nothing will end the pause for the owner, so the tracker lands in the ended
  // layout: Start usable again, Stop not, the clock stopped.
  QVERIFY(panel.start->isEnabled());
  QVERIFY(!panel.stop->isEnabled());
  QVERIFY(panel.Shown(panel.start));
  QVERIFY(!panel.Shown(panel.bar));
  QVERIFY(p.EndTime().isValid());
  // Only the 3 s of the pause moved the clock, and cancelling stores an end time, so the hour
  // added next does not count.
  QCOMPARE(p.Elapsed(), 3);
  clock.now += 1h;
  QCOMPARE(p.Elapsed(), 3);

  events.clear();
  QTest::mouseClick(panel.start, Qt::LeftButton);
  QCOMPARE(events, (QStringList{"BeforeStart", "OnStart"}));
}

void TProgressTest::refusedRestartReturnsToIdle() {
  TRig rig;
  auto& [panel, p, events] = rig;
  bool allowNext = true;
  p.SetBeforeStart([&](TProgress&, bool& allow) {
    events << QStringLiteral("BeforeStart");
    allow = allowNext;
  });
  p.SetRestartSeconds(1);

  p.StartProgress();
  // The handler reads this variable by reference, so the first start is allowed and the one after
  // the pause is refused.
  allowNext = false;
  p.EndProgress();
  QTRY_COMPARE_WITH_TIMEOUT(events.size(), 6, 5000);
  // The refusal ends the series, so the AfterStop that the pause held back is raised now; without
  // it the owner would not learn that no further run follows.
  QCOMPARE(events, (QStringList{"BeforeStart", "OnStart", "OnStop", "OnTerminate", "BeforeStart", "AfterStop"}));
  // A refused start changes no state, so the text of the pause stays.
  QCOMPARE(p.Status(), std::string("Waiting for restart..."));
  QVERIFY(p.Terminated());
  QVERIFY(panel.start->isEnabled());
  QVERIFY(!panel.stop->isEnabled());
}

void TProgressTest::stopDispatchedWhileEndingARestartingRunEndsIt() {
  TRig rig;
  auto& [panel, p, events] = rig;
  p.SetRestartSeconds(5);
  p.StartProgress();
  // EndProgress displays, and a display dispatches pending events: a Stop click
  // waiting in the queue lands after the end time was skipped for the restart.
  bool clicked = false;
  // Displays during the run are passed over, since Terminated is false then; the click lands in
  // the first display after EndProgress has set it. The clicked flag is set before the click,
  // because the click may display again and would otherwise recurse into this handler.
  p.SetOnDisplay([&](TProgress&) {
    if (!p.Terminated() || clicked) return;
    clicked = true;
    QTest::mouseClick(panel.stop, Qt::LeftButton);
  });
  events.clear();
  p.EndProgress();
  QVERIFY(clicked);
  // Just one OnTerminate, from the end of the run itself. The click adds OnBreakClicked and turns
  // the planned pause into a final stop, so AfterStop follows at once.
  QCOMPARE(events, (QStringList{"OnStop", "OnTerminate", "OnBreakClicked", "AfterStop"}));
  QCOMPARE(p.RestartSeconds(), 0);
  QVERIFY(p.EndTime().isValid());
  QVERIFY(panel.start->isEnabled());
  QVERIFY(!panel.stop->isEnabled());
}

void TProgressTest::negativeRestartSecondsStillEnablesStart() {
  TRig rig;
  auto& [panel, p, events] = rig;
  // Counts as no restart: the events are those of an ordinary end, with no OnTerminate and no
  // pause.
  p.SetRestartSeconds(-1);

  p.StartProgress();
  p.EndProgress();
  QCOMPARE(events, (QStringList{"BeforeStart", "OnStart", "OnStop", "AfterStop"}));
  QVERIFY(panel.start->isEnabled());
  QVERIFY(!panel.stop->isEnabled());
  QVERIFY(p.EndTime().isValid());
}

void TProgressTest::showControls_data() {
  QTest::addColumn<bool>("pbHidden");
  QTest::addColumn<bool>("bbHidden");
  QTest::addColumn<bool>("sbHide");
  QTest::newRow("No flags never change visibility") << false << false << false;
  QTest::newRow("pfPBHidden shows the bar and labels only during a run") << true << false << false;
  QTest::newRow("pfBBHidden shows Stop only during a run") << false << true << false;
  QTest::newRow("pfSBHide hides Start during a run") << false << false << true;
  QTest::newRow("All three flags together") << true << true << true;
}

void TProgressTest::showControls() {
  QFETCH(bool, pbHidden);
  QFETCH(bool, bbHidden);
  QFETCH(bool, sbHide);
  TProgress p;
  TPanel panel;
  panel.BindAll(p);
  TProgressFlags flags;
  if (pbHidden) flags.Include(TProgressFlag::pfPBHidden);
  if (bbHidden) flags.Include(TProgressFlag::pfBBHidden);
  if (sbHide) flags.Include(TProgressFlag::pfSBHide);

  // States the rule for each flag: unset, the control is shown in both layouts; set, the panel and
  // Stop are shown only while running, and Start only while idle. A failed check leaves just this
  // lambda, so later checks still run.
  const auto check = [&](bool running) {
    for (QWidget* w : panel.PanelControls()) QCOMPARE(panel.Shown(w), running || !pbHidden);
    QCOMPARE(panel.Shown(panel.stop), running || !bbHidden);
    QCOMPARE(panel.Shown(panel.start), !running || !sbHide);
  };
  p.SetFlags(flags);  // setting the flags puts the controls into the idle layout
  QCOMPARE(p.Flags(), flags);
  check(false);
  p.StartProgress();
  check(true);
  p.EndProgress();
  check(false);

  // Binding a control while idle hides it at once.
  auto* lateLabel = new QLabel(&panel.window);
  // No display or start follows, so the binding itself has to apply the idle layout to the new
  // label.
  p.SetStatusLabel(lateLabel);
  QCOMPARE(panel.Shown(lateLabel), !pbHidden);
}

void TProgressTest::updatePeriodThrottlesTimerDisplays() {
  TFakeClock clock;
  TTickableProgress p;
  p.SetClock(clock.Fn());
  p.SetUpdatePeriod(1000);
  int displays = 0;
  p.SetOnDisplay([&](TProgress&) { ++displays; });

  // The first tick always displays; then at most one per period.
  p.DoTimer();
  QCOMPARE(displays, 1);
  // Counted from the first tick, the steps fall at 500, 999, 1000, 1999, 2999 and 7999 ms. A
  // display is due once a full period has passed, so 999 is too early and 1000 is enough; the gap
  // of 5000 ms brings one display and not five.
  const struct {
    std::chrono::milliseconds advance;
    int displays;
  } steps[] = {{500ms, 1}, {499ms, 1}, {1ms, 2}, {999ms, 2}, {1000ms, 3}, {5000ms, 4}};
  for (const auto& step : steps) {
    clock.now += step.advance;
    p.DoTimer();
    QCOMPARE(displays, step.displays);
  }

  // With no period every tick of the running timer displays.
  p.SetUpdatePeriod(0);
  const int before = displays;
  // The fake clock no longer moves, so these displays show that a period of 0 does not wait for
  // time to pass. The ticks come from the real timer while the macro runs the event loop.
  QTRY_VERIFY(displays >= before + 3);
}

void TProgressTest::timerRedrawsStateWrittenByWorkerThread() {
  TProgress p;
  p.SetUpdatePeriod(0);
  TPanel panel;
  panel.BindAll(p);
  p.SetMax(200);
  // The worker touches this object alone. Qt widgets may be used only on the window thread, so the
  // timer there reads the state and draws it.
  TProgressState& state = p.State();
  // Declared after the tracker and the panel, so it is destroyed first. If a check fails and
  // returns early, the destructor requests a stop and joins before the state goes away; the loop
  // tests the stop token for that reason.
  std::jthread worker;
  p.SetOnStart([&](TProgress&) {
    worker = std::jthread([&state](std::stop_token stop) {
      state.SetStatus("Reading the source");
      std::int64_t line = 0;
      while (!state.Terminated() && !stop.stop_requested()) {
        // Counts to 50 and then idles until told to stop, so the labels settle on fixed values: 50
        // of 200 is 25 %, and 50 * 10 is 500 processed.
        if (line < 50) {
          ++line;
          state.SetPosition(line);
          state.SetProcessed(line * 10);
        }
        std::this_thread::yield();
      }
      state.SetStatus("Stopped by the user");
    });
  });

  QTest::mouseClick(panel.start, Qt::LeftButton);
  QTRY_COMPARE(panel.progressLabel->text(), QStringLiteral("25 %"));
  QTRY_COMPARE(panel.processedLabel->text(), QStringLiteral("500"));
  QTRY_COMPARE(panel.statusLabel->text(), QStringLiteral("Reading the source"));
  QCOMPARE(panel.bar->value(), 25);

  // The Stop click reaches the worker through the shared flag.
  QTest::mouseClick(panel.stop, Qt::LeftButton);
  // This text is written after the loop ends and appears before EndProgress, so the timer has to
  // go on drawing while a run is stopping.
  QTRY_COMPARE(panel.statusLabel->text(), QStringLiteral("Stopped by the user"));
  // Joined before EndProgress, so the worker can no longer write to the state once the run is
  // closed.
  worker.join();
  p.EndProgress();
  QVERIFY(panel.start->isEnabled());
}

void TProgressTest::rebindingAButtonMovesTheClickWiring() {
  TProgress p;
  TPanel panel;
  QStringList events;
  RecordEvents(p, events);
  auto* otherStart = new QPushButton(&panel.window);
  QSignalSpy ownerClicks(panel.start, &QPushButton::clicked);
  connect(panel.start, &QPushButton::clicked, this, [] {});  // the owner's own wiring stays

  p.SetStartButton(panel.start);
  p.SetStartButton(panel.start);  // bound twice, wired once
  QTest::mouseClick(panel.start, Qt::LeftButton);
  QCOMPARE(events.count(QStringLiteral("BeforeStart")), 1);
  // Ending the run enables the button again. Otherwise the next click on it would be swallowed by
  // a disabled button and prove nothing about the wiring.
  p.EndProgress();

  p.SetStartButton(otherStart);
  events.clear();
  QTest::mouseClick(panel.start, Qt::LeftButton);
  QVERIFY(events.isEmpty());
  // Both clicks on the first button reached the spy, so rebinding removed the tracker's own
  // connection and left the others alone.
  QCOMPARE(ownerClicks.count(), 2);
  QTest::mouseClick(otherStart, Qt::LeftButton);
  QCOMPARE(events, (QStringList{"BeforeStart", "OnStart"}));

  p.SetStartButton(nullptr);
  QVERIFY(!p.StartButton());
  p.EndProgress();
  // The run had disabled this button, and once unbound it is no longer enabled by EndProgress, so
  // the test does it to make the click count.
  otherStart->setEnabled(true);
  events.clear();
  QTest::mouseClick(otherStart, Qt::LeftButton);
  QVERIFY(events.isEmpty());
}

void TProgressTest::destroyedControlIsForgotten() {
  TProgress p;
  TPanel panel;
  panel.BindAll(p);
  // Deleting a child takes it off the window's list, so it is not deleted twice. The panel's own
  // pointers to it now dangle, so PanelControls must not be used after this.
  delete panel.statusLabel;
  delete panel.stop;
  QVERIFY(!p.StatusLabel());
  QVERIFY(!p.BreakButton());
  // These flags make each change of layout reach for the status label and Stop, which is where a
  // pointer kept to a destroyed control would be used.
  p.SetFlags({TProgressFlag::pfPBHidden, TProgressFlag::pfBBHidden});
  p.StartProgress();
  p.SetStatus("no label left to show this");
  p.Display();
  p.EndProgress();
  QVERIFY(panel.start->isEnabled());
}

void TProgressTest::displayDispatchesPendingEventsAfterOnDisplay() {
  TProgress p;
  TPanel panel;
  panel.BindAll(p);
  QStringList order;
  p.SetOnDisplay([&](TProgress&) {
    order << QStringLiteral("OnDisplay");
    // The queued connection keeps the call from running on the spot, although it is the same
    // thread. The test runs no event loop of its own, so "queued" can enter the list only if
    // Display dispatches events after the handler returns.
    QMetaObject::invokeMethod(
        &panel.window, [&] { order << QStringLiteral("queued"); }, Qt::QueuedConnection);
  });
  // A long job on the window thread stays responsive through Display alone: the
  // call queued during the display has run by the time Display returns.
  p.SetStatus("busy");
  p.Display();
  QCOMPARE(order, (QStringList{"OnDisplay", "queued"}));
  QCOMPARE(panel.statusLabel->text(), QStringLiteral("busy"));
}

// Supplies main with the application object that widgets need. The moc include must follow the
// class, because a Q_OBJECT class defined in a source file needs its generated code compiled in
// that same file.
QTEST_MAIN(TProgressTest)
#include "Progress_test.moc"
