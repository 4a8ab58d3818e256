// A small program that shows each window piece on its own, to look at by eye:
//
//   toolkit_gallery progress|input|table [--grab FILE] [--after MS]
//
// "progress" runs the tracker over a worker thread that writes the shared state;
// "input" shows a number box; "table" shows a virtual table of 10 million rows and
// 500 columns. With --grab the window is saved as a PNG after MS milliseconds
// (default 1500) and the program ends.
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "containers/IntList.h"
#include "toolkit/ListViewEx.h"
#include "toolkit/MultiInputBox.h"
#include "toolkit/Progress.h"

namespace {

using namespace dunmarrow;

// Builds the window, but leaves tracker, thread and quit flag with the caller. The start callback
// keeps references to the last two, so both must outlive the event loop.
std::unique_ptr<QWidget> MakeProgress(std::unique_ptr<TProgress>& tracker, std::thread& worker,
                                      std::atomic<bool>& quit) {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle("Progress tracker");
  auto* grid = new QGridLayout(window.get());
  // These widgets start without a parent; adding them to the window's grid makes the window their
  // owner.
  auto* bar = new QProgressBar;
  auto* percent = new QLabel;
  auto* elapsedTitle = new QLabel("Elapsed Time:");
  auto* elapsed = new QLabel;
  auto* processedTitle = new QLabel("Processed:");
  auto* processed = new QLabel;
  auto* status = new QLabel;
  auto* start = new QPushButton("Start");
  auto* stop = new QPushButton("Stop");
  grid->addWidget(bar, 0, 0, 1, 3);
  grid->addWidget(percent, 0, 3);
  grid->addWidget(elapsedTitle, 1, 0);
  grid->addWidget(elapsed, 1, 1);
  grid->addWidget(processedTitle, 2, 0);
  grid->addWidget(processed, 2, 1);
  grid->addWidget(status, 3, 0, 1, 4);
  grid->addWidget(start, 4, 2);
  grid->addWidget(stop, 4, 3);
  tracker = std::make_unique<TProgress>();
  tracker->SetProgressBar(bar);
  tracker->SetProgressLabel(percent);
  tracker->SetElapsedTitleLabel(elapsedTitle);
  tracker->SetElapsedLabel(elapsed);
  tracker->SetProcessedTitleLabel(processedTitle);
  tracker->SetProcessedLabel(processed);
  tracker->SetStatusLabel(status);
  tracker->SetStartButton(start);
  tracker->SetBreakButton(stop);
  TProgress* t = tracker.get();
  // A stand-in for the conversion: it writes the shared state as a job does.
  tracker->SetOnStart([&worker, &quit](TProgress& sender) {
    TProgressState& state = sender.State();
    state.SetMax(1'000'000);
    state.SetStatus("Convering Newline Delimited JSON to CSV...");
    // The thread touches only the shared state and the quit flag, never a widget, because Qt
    // widgets belong to the GUI thread.
    worker = std::thread([&state, &quit] {
      // Steps of 1000 from 0 to 1,000,000 inclusive make 1001 passes of at least 5 ms each, so a
      // full run takes about five seconds. The <= lets the last position reach the maximum. Either
      // flag ends the loop at its next pass.
      for (std::int64_t i = 0; i <= 1'000'000 && !state.Terminated() && !quit; i += 1000) {
        state.SetPosition(i);
        state.SetProcessed(i / 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  });
  // Fires only once the event loop runs, after main has shown the window. With the window as
  // context, the call is dropped if the window is destroyed first.
  QTimer::singleShot(100, window.get(), [t] { t->StartProgress(); });
  return window;
}

std::unique_ptr<QWidget> MakeTable() {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle("Virtual table: 10,000,000 rows x 500 columns");
  window->resize(900, 500);
  auto* layout = new QVBoxLayout(window.get());
  auto* count = new QLabel;
  auto* view = new TListViewEx;
  layout->addWidget(view);
  layout->addWidget(count);
  view->SetCountLabel(count);
  std::vector<std::string> names;
  TIntList widths;
  for (int c = 0; c < 500; ++c) {
    names.push_back(c == 0 ? "#" : "Column " + std::to_string(c));
    widths.Add(c == 0 ? 90 : 80);
  }
  view->AddColumns(names, &widths);
  // Cell text is made when the view asks for a row, so ten million rows need no stored text. The
  // first column goes into Caption and the other 499 into SubItems. Index counts from zero: index
  // 0 gives "1", then "r1c1" to "r1c499".
  view->SetOnData([](TListViewEx*, TListItem& item) {
    item.Caption = std::to_string(item.Index + 1);
    for (int c = 1; c < 500; ++c)
      item.SubItems.push_back("r" + std::to_string(item.Index + 1) + "c" + std::to_string(c));
  });
  // Sets the row count last, when the columns and the data callback are in place.
  view->InvalidateListView(10'000'000);
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  std::string grab;
  int after = 1500;
  // Options are read as name and value pairs after the mode. A last name without a value is
  // ignored, and so is a pair with an unknown name.
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--grab") == 0) grab = argv[i + 1];
    if (std::strcmp(argv[i], "--after") == 0) after = std::atoi(argv[i + 1]);
  }

  // Locals are destroyed in reverse order, so the window or dialog goes first and the tracker
  // last.
  std::unique_ptr<TProgress> tracker;
  std::thread worker;
  std::atomic<bool> quit{false};
  std::unique_ptr<QWidget> window;
  std::unique_ptr<TMultiInputDialog> box;
  if (mode == "progress") {
    window = MakeProgress(tracker, worker, quit);
  } else if (mode == "table") {
    window = MakeTable();
  } else if (mode == "input") {
    box = TMultiInputBox::CreateNumInputDialog(nullptr, "Max. View Rows",
                                               "Enter the number of rows to show in the preview:", 1000, 1, 2147483647);
  } else {
    std::fputs("usage: toolkit_gallery progress|input|table [--grab FILE] [--after MS]\n", stderr);
    return 2;
  }
  // Each accepted mode fills exactly one of the two pointers, so the result is not null here.
  QWidget* shown = window ? window.get() : static_cast<QWidget*>(box.get());
  shown->show();
  if (!grab.empty()) {
    // The delay counts from here, before the event loop starts, and gives the window time to
    // paint. The file name is captured by value.
    QTimer::singleShot(after, shown, [shown, grab, &app] {
      shown->grab().save(QString::fromStdString(grab));
      app.quit();
    });
  }
  const int rc = app.exec();
  // Set before the join, so a worker still in its loop stops at the next pass instead of running
  // to the end. The join must finish before main returns, because the thread uses the quit flag
  // and the state. In the other modes no thread was started and joinable is false.
  quit = true;
  if (worker.joinable()) worker.join();
  return rc;
}
