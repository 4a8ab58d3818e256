/*
 * Drives a table view that gets its row texts from a callback, and checks that it stays fast and
 * correct with millions of rows. TFixture builds a shown window with the view, optional buttons
 * and a count label, and records the rows the callback is asked for. The tests then act through
 * real key presses, clicks and repaints and compare those records, the selection and the state of
 * the buttons. A test that paints or clicks first waits for Exposed(), since a window not yet on
 * screen does not paint.
 */
#include "toolkit/ListViewEx.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "containers/IntList.h"

using namespace dunmarrow;

namespace {

// The resident memory of this process in bytes, from /proc.
long long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long long pages = 0, resident = 0;
  // The second number in the file is the resident size in pages, taken as 4096 bytes each. If the
  // file cannot be read, both numbers stay 0 and so does the result.
  statm >> pages >> resident;
  return resident * 4096;
}

// Counts the key presses that get past the view to its parent.
class TKeyCounter : public QObject {
 public:
  // Grows by one per key press that the window sees. A key the view accepts stops there and is not
  // counted, so 0 means swallowed and 1 means passed on.
  int Presses = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) ++Presses;
    // Returning false lets the event continue as usual, so counting does not change what the
    // window does with it.
    return false;
  }
};

// A window holding a view and, on request, its Add, Edit and Delete buttons and count
// label; it records what the view asks and raises.
struct TFixture {
  QWidget window;
  // Belongs to the window through the layout, as the buttons and the label do, so the fixture does
  // not delete it.
  TListViewEx* view;
  QPushButton* add = nullptr;
  QPushButton* edit = nullptr;
  QPushButton* del = nullptr;
  QLabel* label = nullptr;
  std::vector<int> asked;  // rows passed to OnData, in order
  int addClicks = 0, editClicks = 0, deleteClicks = 0;
  TKeyCounter parentKeys;

  // The callbacks capture this, so a fixture has to stay where it was built. The data callback is
  // set before the rows are added, so it is in place for the first paint.
  explicit TFixture(int rows, int columns, bool buttons) {
    auto* layout = new QVBoxLayout(&window);
    view = new TListViewEx;
    layout->addWidget(view);
    if (buttons) {
      add = new QPushButton("Add");
      edit = new QPushButton("Edit");
      del = new QPushButton("Delete");
      label = new QLabel;
      for (QWidget* w : {static_cast<QWidget*>(add), static_cast<QWidget*>(edit), static_cast<QWidget*>(del),
                         static_cast<QWidget*>(label)})
        layout->addWidget(w);
      QObject::connect(add, &QPushButton::clicked, [this] { ++addClicks; });
      QObject::connect(edit, &QPushButton::clicked, [this] { ++editClicks; });
      QObject::connect(del, &QPushButton::clicked, [this] { ++deleteClicks; });
      view->SetAddButton(add);
      view->SetEditButton(edit);
      view->SetDeleteButton(del);
      view->SetCountLabel(label);
    }
    window.installEventFilter(&parentKeys);
    // Gives a caption and one sub-item, enough for two columns. In wider tables the cells from
    // column 2 on have no text, which the tests use to check that such cells stay empty.
    view->SetOnData([this](TListViewEx*, TListItem& item) {
      asked.push_back(item.Index);
      item.Caption = "r" + std::to_string(item.Index);
      item.SubItems.push_back("s" + std::to_string(item.Index));
    });
    std::vector<std::string> names;
    for (int i = 0; i < columns; ++i) names.push_back("C" + std::to_string(i));
    view->AddColumns(names, nullptr);
    view->InvalidateListView(rows);
    // The small fixed size limits how many rows fit, and with that how many the view may ask for
    // in one paint.
    window.resize(420, 320);
    window.show();
  }

  // QVERIFY leaves just the function it stands in, so the result is handed back for the test slot
  // to check.
  bool Exposed() { return QTest::qWaitForWindowExposed(&window); }

  // Paints the view now and returns the rows it asked for while painting.
  std::vector<int> Paint() {
    asked.clear();
    // repaint() paints before it returns, while update() would only schedule it, so the list is
    // complete on the next line.
    view->viewport()->repaint();
    return asked;
  }

  // Gives a point in viewport coordinates, halfway down the row. The row has to be scrolled into
  // view for a click there to reach it.
  QPoint RowPoint(int row, int x) const { return QPoint(x, view->ItemRect(row).center().y()); }
};

}  // namespace

class TListViewExTest : public QObject {
  Q_OBJECT

 private slots:
  void ownerDataAsksOnlyShownRows();
  void modelKeepsTheContract();
  void failingOwnerLeavesTheRowEmpty();
  void invalidateListView_data();
  void invalidateListView();
  void buttonsFollowSelection_data();
  void buttonsFollowSelection();
  void keys_data();
  void keys();
  void ctrlAOnHugeTableSelectsEveryRow();
  void doubleClickPressesEdit();
  void checkBoxHitTest_data();
  void checkBoxHitTest();
  void selectionTracksRowAndRepaints();
  void shiftClickReachesAScrolledAwayAnchor();
  void addColumnsInOneBatch();
  void addColumnsWithShortWidthList();
  void clearColumns();
  void openAndScrollBenchmark();
};

void TListViewExTest::ownerDataAsksOnlyShownRows() {
  const int rows = 10'000'000;
  {
    TFixture warmUp(1, 1, false);  // the first window loads fonts and the platform
    QVERIFY(warmUp.Exposed());
  }
  // Measured after the warm-up window is gone, so the shared cost of a first window is not charged
  // to the large table.
  const long long before = ResidentBytes();
  TFixture f(rows, 500, false);
  QVERIFY(f.Exposed());
  // Eight bytes per row would already be 80 MB: nothing may be kept per row.
  QVERIFY2(ResidentBytes() - before < 40LL * 1024 * 1024,
           qPrintable(QString::number((ResidentBytes() - before) / 1024) + " KiB"));
  QCOMPARE(f.view->ItemsCount(), rows);
  QCOMPARE(f.view->ColumnCount(), 500);

  // An upper limit for the rows in view, taking 18 pixels per row: the height is rounded up and
  // one row added for a part shown at the edge. A height of 300 gives (300 + 17) / 18 = 17, plus
  // 1, so 18. Taller rows would only mean fewer of them.
  const int shown = (f.view->viewport()->height() + 17) / 18 + 1;
  std::vector<int> asked = f.Paint();
  QVERIFY(!asked.empty());
  QVERIFY(static_cast<int>(asked.size()) <= shown);
  // Each painted row is asked once, however many cells it has, and only the top rows.
  QCOMPARE(std::set<int>(asked.begin(), asked.end()).size(), asked.size());
  for (int row : asked) QVERIFY(row < shown);

  f.view->setFocus();
  // Jumping to the last row must not make the view ask for the rows it passes over. The limits
  // below are the same as at the top, now counted from the end.
  QTest::keyClick(f.view, Qt::Key_End);
  asked = f.Paint();
  QVERIFY(!asked.empty());
  QVERIFY(static_cast<int>(asked.size()) <= shown);
  QCOMPARE(std::set<int>(asked.begin(), asked.end()).size(), asked.size());
  for (int row : asked) QVERIFY2(row >= rows - shown, qPrintable(QString::number(row)));
  QVERIFY(std::count(asked.begin(), asked.end(), rows - 1) == 1);
  QCOMPARE(f.view->currentIndex().row(), rows - 1);

  // The texts reach the cells: caption in the first column, sub-items after it, and
  // nothing for columns the owner gave no text.
  QAbstractItemModel* model = f.view->model();
  QCOMPARE(model->index(rows - 1, 0).data().toString(), QString("r9999999"));
  QCOMPARE(model->index(rows - 1, 1).data().toString(), QString("s9999999"));
  QCOMPARE(model->index(rows - 1, 499).data().toString(), QString());
}

void TListViewExTest::modelKeepsTheContract() {
  TFixture f(0, 2, true);
  // The tester listens to the model's signals and checks their order and counts after each change,
  // so the calls below need few checks of their own. It has to be attached before the first
  // change.
  QAbstractItemModelTester tester(f.view->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
  f.view->InvalidateListView(5);
  f.view->InvalidateListView(1000);
  f.view->InvalidateListView(3);
  TIntList widths;
  widths.Add(40);
  widths.Add(60);
  f.view->AddColumns({"x", "y"}, &widths);
  f.view->ClearColumns();
  f.view->AddColumns({"z"}, nullptr);
  f.view->InvalidateListView(0);
  // ClearColumns drops the columns of both earlier batches, so only "z" is left.
  QCOMPARE(f.view->model()->columnCount(), 1);
}

void TListViewExTest::failingOwnerLeavesTheRowEmpty() {
  TFixture f(4, 2, false);
  QVERIFY(f.Exposed());
  f.view->SetOnData([](TListViewEx*, TListItem& item) {
    // The caption is set before the throw, so row 2 is half filled when it fails. The checks below
    // want that text discarded, not shown as a row with a missing part.
    item.Caption = "partly filled";
    if (item.Index == 2) throw std::runtime_error("row gone");
    item.SubItems.push_back("sub");
  });
  // Keeps the four rows but has their texts asked again, now from the new callback.
  f.view->InvalidateListView(-1);
  f.view->viewport()->repaint();  // must not throw out of the paint
  QAbstractItemModel* model = f.view->model();
  QCOMPARE(model->index(2, 0).data().toString(), QString());
  QCOMPARE(model->index(2, 1).data().toString(), QString());
  // Row 3 comes after the failing one and must have its texts: a failure is limited to its own
  // row.
  QCOMPARE(model->index(3, 0).data().toString(), QString("partly filled"));
  QCOMPARE(model->index(3, 1).data().toString(), QString("sub"));
}

void TListViewExTest::invalidateListView_data() {
  QTest::addColumn<int>("initial");
  QTest::addColumn<int>("passed");
  QTest::addColumn<int>("expected");
  // Tells whether the model should report rows inserted or removed. A call that keeps the count
  // refreshes the texts without such a signal.
  QTest::addColumn<bool>("countSignals");
  QTest::newRow("minus one keeps the count") << 7 << -1 << 7 << false;
  QTest::newRow("the current count keeps the rows") << 7 << 7 << 7 << false;
  QTest::newRow("a larger count adds rows") << 7 << 12 << 12 << true;
  QTest::newRow("a smaller count removes rows") << 7 << 2 << 2 << true;
  QTest::newRow("zero empties the list") << 7 << 0 << 0 << true;
}

void TListViewExTest::invalidateListView() {
  QFETCH(int, initial);
  QFETCH(int, passed);
  QFETCH(int, expected);
  QFETCH(bool, countSignals);
  TFixture f(initial, 2, true);
  QVERIFY(f.Exposed());
  const int rowHeight = f.view->ItemRect(0).height();
  QVERIFY(rowHeight > 0);
  // Row 1 is selected so that the enabled state of Edit shows whether the selection survived: it
  // does while at least two rows remain.
  f.view->selectionModel()->select(f.view->model()->index(1, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QVERIFY(f.edit->isEnabled());
  f.Paint();
  f.edit->setEnabled(false);  // InvalidateListView must put the buttons right again
  int invalidated = 0;
  // The label is checked inside the callback, because it must already show the new count when the
  // event is raised. A failed comparison leaves the callback before the counter grows, so the
  // check of the counter fails as well.
  f.view->SetOnInvalidated([&](TListViewEx* sender) {
    QCOMPARE(sender, f.view);
    QCOMPARE(f.label->text(), QString::number(expected));
    ++invalidated;
  });
  // The spies are attached after the fixture has added its rows, so they see just the call under
  // test.
  QSignalSpy inserted(f.view->model(), &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(f.view->model(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy reset(f.view->model(), &QAbstractItemModel::modelReset);

  f.view->InvalidateListView(passed);

  QCOMPARE(f.view->ItemsCount(), expected);
  QCOMPARE(f.label->text(), QString::number(expected));
  QCOMPARE(invalidated, 1);
  // A model reset would throw away the selection and the current row, so changes of the count have
  // to go through row inserts and removals.
  QCOMPARE(reset.count(), 0);
  QCOMPARE(inserted.count() + removed.count() > 0, countSignals);
  // With 2 or more rows the selected row 1 still exists. With 0 rows it is gone and Edit must be
  // disabled.
  QCOMPARE(f.edit->isEnabled(), expected > 1);
  // The shown rows are asked again: their texts may have changed.
  const int fit = (f.view->viewport()->height() + rowHeight - 1) / rowHeight;
  const std::vector<int> asked = f.Paint();
  // All rows are asked when they fit, otherwise as many as the viewport shows, with a part of a
  // row at the bottom counted as one.
  QCOMPARE(static_cast<int>(asked.size()), std::min(expected, fit));
}

void TListViewExTest::buttonsFollowSelection_data() {
  QTest::addColumn<bool>("withAdd");
  QTest::addColumn<bool>("addEnabled");
  QTest::addColumn<bool>("select");
  QTest::addColumn<bool>("expected");
  QTest::newRow("nothing selected disables edit and delete") << true << true << false << false;
  QTest::newRow("a selected row with no add button enables them") << false << false << true << true;
  QTest::newRow("a selected row follows an enabled add button") << true << true << true << true;
  QTest::newRow("a selected row follows a disabled add button") << true << false << true << false;
}

void TListViewExTest::buttonsFollowSelection() {
  QFETCH(bool, withAdd);
  QFETCH(bool, addEnabled);
  QFETCH(bool, select);
  QFETCH(bool, expected);
  TFixture f(10, 2, true);
  QVERIFY(f.Exposed());
  if (!withAdd) f.view->SetAddButton(nullptr);
  f.add->setEnabled(addEnabled);
  // Edit and Delete start in the opposite of the expected state, so the test passes only if the
  // view really sets them.
  f.edit->setEnabled(!expected);
  f.del->setEnabled(!expected);
  int selectedEvents = 0;
  f.view->SetOnSelected([&](TListViewEx*) { ++selectedEvents; });
  // Two ways lead to an update of the buttons: a click that selects a row, and a refresh with
  // nothing selected. Both must also raise the selected event.
  if (select)
    QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {}, f.RowPoint(3, 60));
  else
    f.view->InvalidateListView(-1);
  QCOMPARE(f.edit->isEnabled(), expected);
  QCOMPARE(f.del->isEnabled(), expected);
  QCOMPARE(f.add->isEnabled(), addEnabled);  // never touched
  QVERIFY(selectedEvents >= 1);
}

void TListViewExTest::keys_data() {
  QTest::addColumn<bool>("buttons");
  QTest::addColumn<bool>("buttonsEnabled");
  QTest::addColumn<QTestEventList>("events");
  QTest::addColumn<int>("adds");
  QTest::addColumn<int>("edits");
  QTest::addColumn<int>("deletes");
  // Key presses that reach the window. The rows for a missing or disabled button expect 0: the key
  // does nothing, but it is still used up by the view.
  QTest::addColumn<int>("keysPassed");

  QTestEventList enter;
  enter.addKeyClick(Qt::Key_Return);
  QTestEventList keypadEnter;
  keypadEnter.addKeyClick(Qt::Key_Enter, Qt::KeypadModifier);
  QTestEventList del;
  del.addKeyClick(Qt::Key_Delete);
  QTestEventList plus;
  plus.addKeyClick('+');
  QTestEventList letter;
  // Escape stands for a key the view has no use for, so it must arrive at the window once.
  letter.addKeyClick(Qt::Key_Escape);

  QTest::newRow("enter presses edit") << true << true << enter << 0 << 1 << 0 << 0;
  QTest::newRow("keypad enter presses edit") << true << true << keypadEnter << 0 << 1 << 0 << 0;
  QTest::newRow("enter without an edit button is swallowed") << false << true << enter << 0 << 0 << 0 << 0;
  QTest::newRow("enter with a disabled edit button is swallowed") << true << false << enter << 0 << 0 << 0 << 0;
  QTest::newRow("delete presses delete") << true << true << del << 0 << 0 << 1 << 0;
  QTest::newRow("delete with a disabled button is swallowed") << true << false << del << 0 << 0 << 0 << 0;
  QTest::newRow("plus presses add") << true << true << plus << 1 << 0 << 0 << 0;
  QTest::newRow("plus with a disabled add button is swallowed") << true << false << plus << 0 << 0 << 0 << 0;
  QTest::newRow("other keys pass untouched") << true << true << letter << 0 << 0 << 0 << 1;
}

void TListViewExTest::keys() {
  QFETCH(bool, buttons);
  QFETCH(bool, buttonsEnabled);
  QFETCH(QTestEventList, events);
  QFETCH(int, adds);
  QFETCH(int, edits);
  QFETCH(int, deletes);
  QFETCH(int, keysPassed);
  TFixture f(10, 2, true);
  QVERIFY(f.Exposed());
  // Row 2 is made current and selected, so Enter and Delete have a row to act on.
  f.view->selectionModel()->setCurrentIndex(f.view->model()->index(2, 0),
                                            QItemSelectionModel::SelectCurrent | QItemSelectionModel::Rows);
  if (!buttons) {
    f.view->SetAddButton(nullptr);
    f.view->SetEditButton(nullptr);
    f.view->SetDeleteButton(nullptr);
  }
  // Selection changes no longer touch the buttons, so their state stays as set here.
  f.view->SetOnSelectItem(nullptr);
  f.view->SetAddButton(buttons ? f.add : nullptr);
  // Set after the selection and the handlers are in place, so nothing later in the setup changes
  // the state the row asks for.
  for (QPushButton* b : {f.add, f.edit, f.del}) b->setEnabled(buttonsEnabled);
  f.view->setFocus();
  events.simulate(f.view);
  QCOMPARE(f.addClicks, adds);
  QCOMPARE(f.editClicks, edits);
  QCOMPARE(f.deleteClicks, deletes);
  QCOMPARE(f.parentKeys.Presses, keysPassed);
}

void TListViewExTest::ctrlAOnHugeTableSelectsEveryRow() {
  const int rows = 10'000'000;
  TFixture f(rows, 500, true);
  QVERIFY(f.Exposed());
  f.view->setFocus();
  // With Shift held as well the shortcut must not select anything; plain Ctrl+A follows below.
  QTest::keyClick(f.view, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
  QVERIFY(!f.view->selectionModel()->hasSelection());

  f.asked.clear();
  QTest::keyClick(f.view, Qt::Key_A, Qt::ControlModifier);
  // Samples the first, a middle and the last row. Going through all ten million would only make
  // the test slow.
  QVERIFY(f.view->IsItemSelected(0));
  QVERIFY(f.view->IsItemSelected(rows / 2));
  QVERIFY(f.view->IsItemSelected(rows - 1));
  // With many rows selected, the result is the first of them.
  QCOMPARE(f.view->SelectedIndex(), 0);
  QVERIFY(f.edit->isEnabled());
  QVERIFY(f.asked.size() < 100);  // selecting asks no row's texts beyond a repaint

  f.view->UnSelectAll();
  QVERIFY(!f.view->IsItemSelected(rows - 1));
  QCOMPARE(f.view->SelectedIndex(), -1);
  QVERIFY(!f.edit->isEnabled());

  // Dropping every row while all are selected leaves an empty, unselected list.
  QTest::keyClick(f.view, Qt::Key_A, Qt::ControlModifier);
  // The selection covers all the rows being removed, so it has to shrink with them and leave no
  // index behind, and the buttons and the label have to follow.
  f.view->InvalidateListView(0);
  QCOMPARE(f.view->ItemsCount(), 0);
  QCOMPARE(f.view->SelectedIndex(), -1);
  QVERIFY(!f.edit->isEnabled());
  QCOMPARE(f.label->text(), QString("0"));
}

void TListViewExTest::doubleClickPressesEdit() {
  TFixture f(10, 2, true);
  QVERIFY(f.Exposed());
  // The first click selects the row, which enables Edit. The count of 1 after the double click
  // also shows that a single click does not press the button.
  QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {}, f.RowPoint(1, 60));
  QTest::mouseDClick(f.view->viewport(), Qt::LeftButton, {}, f.RowPoint(1, 60));
  QCOMPARE(f.editClicks, 1);
  f.edit->setEnabled(false);
  // Without this the clicks inside the next double click could enable Edit again through the
  // selection, and the test would no longer see a disabled button.
  f.view->SetOnSelectItem(nullptr);
  QTest::mouseDClick(f.view->viewport(), Qt::LeftButton, {}, f.RowPoint(1, 60));
  QCOMPARE(f.editClicks, 1);
}

void TListViewExTest::checkBoxHitTest_data() {
  // The area is 16 pixels wide, so 15 is the last offset that hits and 16 the first that misses.
  QTest::addColumn<int>("offset");  // from the left edge B of the check-box area
  QTest::addColumn<int>("row");
  QTest::addColumn<bool>("hit");
  QTest::newRow("a click on the left edge hits") << 0 << 2 << true;
  QTest::newRow("a click on the right-most pixel hits") << 15 << 4 << true;
  QTest::newRow("a click just right of the area misses") << 16 << 2 << false;
  QTest::newRow("a click far right on the row misses") << 100 << 2 << false;
}

void TListViewExTest::checkBoxHitTest() {
  QFETCH(int, offset);
  QFETCH(int, row);
  QFETCH(bool, hit);
  TFixture f(6, 3, false);
  QVERIFY(f.Exposed());
  std::vector<int> checked;
  f.view->SetOnItemChecked([&](TListViewEx* sender, int item) {
    QCOMPARE(sender, f.view);
    checked.push_back(item);
  });
  const int labelLeft = f.view->LabelRect(row).left();
  // Places the area in the middle of the space left of the label. A label at 21 gives (21 - 15) /
  // 2 = 3, so x from 3 to 18 would hit.
  const int boxLeft = (labelLeft - 15) / 2;
  const int x = boxLeft + offset;
  QVERIFY(x >= 0);
  f.asked.clear();
  QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {}, f.RowPoint(row, x));
  QCOMPARE(checked, hit ? std::vector<int>{row} : std::vector<int>{});
  // A hit repaints the clicked row, which asks its texts again.
  if (hit) QTRY_VERIFY(std::count(f.asked.begin(), f.asked.end(), row) >= 1);

  // Below the last row there is no item: nothing happens.
  checked.clear();
  // Row 5 is the last of six, and the point lies 30 pixels below it. The x would hit the box area
  // if there were a row.
  QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {}, QPoint(boxLeft + 1, f.view->ItemRect(5).bottom() + 30));
  QVERIFY(checked.empty());
}

void TListViewExTest::selectionTracksRowAndRepaints() {
  TFixture f(20, 2, false);
  QVERIFY(f.Exposed());
  std::vector<int> changes;
  QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {}, f.RowPoint(4, 60));
  QCOMPARE(f.view->SelectedItemIndex(), 4);
  QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {}, f.RowPoint(7, 60));
  QCOMPARE(f.view->SelectedItemIndex(), 7);
  // Rows cut off by a smaller count leave the selection: the stored row follows.
  f.view->InvalidateListView(5);
  QCOMPARE(f.view->SelectedItemIndex(), -1);
  QCOMPARE(f.view->SelectedIndex(), -1);
  QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {}, f.RowPoint(1, 60));
  QCOMPARE(f.view->SelectedItemIndex(), 1);

  // An own OnChange handler replaces the built-in one and gets the single changed rows.
  f.view->SetOnChange([&](TListViewEx*, int item) { changes.push_back(item); });
  QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {}, f.RowPoint(3, 60));
  // Moving the selection from row 1 to row 3 reports the row that lost it first and then the row
  // that gained it.
  QCOMPARE(changes, (std::vector<int>{1, 3}));
  // The selected row is still tracked although the built-in handler has been replaced.
  QCOMPARE(f.view->SelectedItemIndex(), 3);
}

void TListViewExTest::shiftClickReachesAScrolledAwayAnchor() {
  TFixture f(1'000'000, 3, true);
  QVERIFY(f.Exposed());
  QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {}, f.RowPoint(2, 60));
  // Moves the anchor, row 2, far out of view. The Shift click must still build its range from that
  // row and not from the rows on screen.
  f.view->verticalScrollBar()->setValue(500'000);
  QTest::mouseClick(f.view->viewport(), Qt::LeftButton, Qt::ShiftModifier, f.RowPoint(500'003, 60));
  QCOMPARE(f.view->SelectedIndex(), 2);
  for (int row : {2, 250'000, 500'003}) QVERIFY2(f.view->IsItemSelected(row), qPrintable(QString::number(row)));
  // The rows just outside both ends must stay unselected, which catches a range that is one too
  // long.
  for (int row : {1, 500'004}) QVERIFY(!f.view->IsItemSelected(row));
  QVERIFY(f.edit->isEnabled());
}

void TListViewExTest::addColumnsInOneBatch() {
  TListViewEx view;
  view.resize(400, 300);
  QHeaderView* header = view.Header();
  QSignalSpy inserted(view.model(), &QAbstractItemModel::columnsInserted);
  QSignalSpy counted(header, &QHeaderView::sectionCountChanged);

  // An empty batch must not report an insert, since no column is added.
  view.AddColumns(std::vector<std::string>{}, nullptr);
  QCOMPARE(inserted.count(), 0);
  QCOMPARE(view.ColumnCount(), 0);

  view.AddColumns({"#"}, nullptr);
  QCOMPARE(inserted.count(), 1);
  QCOMPARE(header->count(), 1);
  QCOMPARE(header->sectionSize(0), header->defaultSectionSize());

  TIntList widths;
  std::vector<std::string> names;
  for (int i = 0; i < 500; ++i) {
    names.push_back("Name " + std::to_string(i));
    // Widths run from 30 to 99 and then repeat, for example 35 for i = 75, so a width given to a
    // neighbouring column would be noticed.
    widths.Add(30 + i % 70);
  }
  inserted.clear();
  counted.clear();
  view.AddColumns(names, &widths);
  // All 500 columns must arrive in one insert with one change of the section count. One signal per
  // column would make the header lay itself out again each time.
  QCOMPARE(inserted.count(), 1);
  QCOMPARE(counted.count(), 1);
  QCOMPARE(header->count(), 501);
  for (int i = 0; i < 500; ++i) {
    // Section 0 is the "#" column added earlier, so the new columns start at 1.
    QCOMPARE(header->sectionSize(i + 1), 30 + i % 70);
    QCOMPARE(view.model()->headerData(i + 1, Qt::Horizontal).toString(),
             QString::fromStdString(names[static_cast<std::size_t>(i)]));
  }
  QCOMPARE(view.model()->headerData(0, Qt::Horizontal).toString(), QString("#"));
  // No events are processed before this line, so the scroll range must already be right when
  // AddColumns returns.
  QCOMPARE(view.horizontalScrollBar()->maximum(), header->length() - view.viewport()->width());
}

void TListViewExTest::addColumnsWithShortWidthList() {
  TListViewEx view;
  TIntList widths;
  widths.Add(11);
  widths.Add(22);
  widths.Add(33);
  QSignalSpy inserted(view.model(), &QAbstractItemModel::columnsInserted);
  try {
    // Five columns but three widths: looking up index 3 throws. The three columns that have a
    // width are still added, in one insert, and the last two are not.
    view.AddColumns({"a", "b", "c", "d", "e"}, &widths);
    QFAIL("a short width list must throw");
  } catch (const EIntListError& e) {
    QCOMPARE(QString(e.what()), QString("List index out of bounds (3)"));
  }
  QCOMPARE(inserted.count(), 1);
  QCOMPARE(view.ColumnCount(), 3);
  QCOMPARE(view.Header()->sectionSize(2), 33);
  QCOMPARE(view.model()->headerData(2, Qt::Horizontal).toString(), QString("c"));
  // The view stays usable for the next batch.
  view.AddColumns({"f"}, nullptr);
  QCOMPARE(view.ColumnCount(), 4);
}

void TListViewExTest::clearColumns() {
  TFixture f(10, 0, false);
  QVERIFY(f.Exposed());
  QSignalSpy removed(f.view->model(), &QAbstractItemModel::columnsRemoved);
  // There are no columns yet, so clearing must not report a removal.
  f.view->ClearColumns();
  QCOMPARE(removed.count(), 0);

  std::vector<std::string> names(300, "n");
  f.view->AddColumns(names, nullptr);
  QVERIFY(!f.Paint().empty());
  f.view->ClearColumns();
  // All 300 columns must go in one removal, not one by one.
  QCOMPARE(removed.count(), 1);
  QCOMPARE(f.view->Header()->count(), 0);
  // Clearing the columns does not touch the rows; their count stays for the next set of columns.
  QCOMPARE(f.view->ItemsCount(), 10);
  // With no columns nothing is painted and no row is asked for.
  QVERIFY(f.Paint().empty());
}

void TListViewExTest::openAndScrollBenchmark() {
  // The measurement runs only on request, when the variable is set to something other than an
  // empty text, so normal runs stay short.
  if (qEnvironmentVariableIsEmpty("DUNMARROW_BENCH"))
    QSKIP("set DUNMARROW_BENCH to measure opening and scrolling a huge table");
  // The body may be run several times, and the fixture is built inside it, so the result covers
  // opening the table as well as scrolling.
  QBENCHMARK {
    TFixture f(10'000'000, 500, false);
    QVERIFY(f.Exposed());
    f.view->setFocus();
    for (int i = 0; i < 20; ++i) {
      // Painting after each key press keeps the twenty steps from being merged into one paint.
      QTest::keyClick(f.view, Qt::Key_PageDown);
      f.view->viewport()->repaint();
    }
    QTest::keyClick(f.view, Qt::Key_End);
    f.view->viewport()->repaint();
  }
}

// Creates the QApplication that the widgets need and runs the slots in the order they are
// declared.
QTEST_MAIN(TListViewExTest)
#include "ListViewEx_test.moc"
