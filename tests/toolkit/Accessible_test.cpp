/*
 * Checks what a screen reader gets from the toolkit's widgets, and that the actions it triggers
 * have the effect of the user's own. A test builds its widgets, fetches their interfaces through
 * QAccessible, reads names, roles, states and cells or triggers an action, and then compares the
 * outcome with the widget itself. The large table is backed by a callback that records the rows it
 * is asked for, so the tests can also tell how much work a question costs. Presses and menu
 * openings are expected only after the event loop has run, so those checks look once right after
 * the call and again later.
 */
#include "toolkit/Accessible.h"

#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/LinkLabel.h"
#include "toolkit/ListViewEx.h"
#include "toolkit/Progress.h"

using namespace dunmarrow;

namespace {

// A shown owner-data view that records the rows it asks its owner for.
struct TTableFixture {
  // Owns the widgets below it: adding the view to the layout makes it a child of the window, which
  // deletes it.
  QWidget window;
  TListViewEx* view;
  // Row numbers in the order they were asked for, repeats included. Showing the window may add to
  // it, so tests that count requests clear it once the window is exposed.
  std::vector<int> asked;

  TTableFixture(int rows, int columns) {
    auto* layout = new QVBoxLayout(&window);
    view = new TListViewEx;
    view->setAccessibleName("Rows");
    layout->addWidget(view);
    // The callback keeps a pointer to this fixture, so the fixture must stay where it was built
    // and not be copied or moved.
    view->SetOnData([this](TListViewEx*, TListItem& item) {
      asked.push_back(item.Index);
      item.Caption = "r" + std::to_string(item.Index);
      // Fills one sub-item only, so column 0 reads "r" and column 1 "s" plus the row number, while
      // a third column has no text.
      item.SubItems.push_back("s" + std::to_string(item.Index));
    });
    std::vector<std::string> names;
    for (int i = 0; i < columns; ++i) names.push_back("C" + std::to_string(i));
    view->AddColumns(names, nullptr);
    // Sets only the number of rows; their text comes from the callback when it is needed.
    view->InvalidateListView(rows);
    // The fixed size keeps the rows on screen few, which the child counts below rely on.
    window.resize(420, 320);
    window.show();
  }
};

// QAccessible keeps the interface it returns, so callers must not delete it. The result is null
// when the object has no interface.
QAccessibleInterface* Accessible(QObject* object) { return QAccessible::queryAccessibleInterface(object); }

}  // namespace

// Qt Test runs the private slots as separate tests, in the order they are declared; each one
// builds its own widgets, so none depends on an earlier one.
class TAccessibleTest : public QObject {
  Q_OBJECT

 private slots:
  void ownerDataTableCountsWithoutAskingTheOwner();
  void ownerDataTableGivesCellsOfAnyRowOnRequest();
  void ownerDataTableFollowsTheRowCount();
  void progressLabelsAreReadByTheirText();
  void linkPressActsLikeAClick();
  void checkListToggleActsLikeAClickOnTheCheckMark();
  void checkListToggleLeavesWhatCannotBeChecked();
  void menuButtonOpensItsMenuAfterTheReadersCall();
};

void TAccessibleTest::ownerDataTableCountsWithoutAskingTheOwner() {
  TTableFixture f(1'000'000, 3);
  QVERIFY(QTest::qWaitForWindowExposed(&f.window));
  // Drops the requests made while the window was shown, so that what is recorded from here on
  // comes from the accessibility calls.
  f.asked.clear();
  QAccessibleInterface* table = Accessible(f.view);
  QVERIFY(table != nullptr);
  QCOMPARE(table->role(), QAccessible::Table);
  QCOMPARE(table->text(QAccessible::Name), QString("Rows"));
  QAccessibleTableInterface* grid = table->tableInterface();
  QVERIFY(grid != nullptr);
  QCOMPARE(grid->rowCount(), 1'000'000);
  QCOMPARE(grid->columnCount(), 3);
  QCOMPARE(grid->columnDescription(2), QString("C2"));
  // Children: the three column headers, then the cells of the rows on screen only.
  const int shown = f.view->VisibleRowCount();
  QVERIFY(shown > 0 && shown < 100);
  // With ten rows on screen, for example, this is 3 + 10 * 3 = 33 children, however many rows the
  // table has.
  QCOMPARE(table->childCount(), 3 + shown * 3);
  for (int c = 0; c < 3; ++c) {
    QCOMPARE(table->child(c)->role(), QAccessible::ColumnHeader);
    QCOMPARE(table->child(c)->text(QAccessible::Name), QString("C%1").arg(c));
  }
  QCOMPARE(table->child(3)->role(), QAccessible::Cell);
  // Cells follow the headers row by row: 4 is 1 * 3 + 1, the second column of the second visible
  // row. Looking up the child's index must lead back to the same number.
  QCOMPARE(table->indexOfChild(table->child(3 + 4)), 3 + 4);
  // The first index past the last visible cell; valid ones end one below it.
  QVERIFY(table->child(3 + shown * 3) == nullptr);
  // Every row selected: counted from the selection's ranges, cells handed out for the
  // rows on screen only.
  f.view->selectAll();
  QCOMPARE(grid->selectedRowCount(), 1'000'000);
  QCOMPARE(grid->selectedCellCount(), 3'000'000);
  QCOMPARE(grid->selectedCells().size(), shown * 3);
  QVERIFY(grid->isRowSelected(999'999));
  QVERIFY2(f.asked.empty(), "counting, naming and selecting asked the owner for rows");
}

void TAccessibleTest::ownerDataTableGivesCellsOfAnyRowOnRequest() {
  TTableFixture f(1'000'000, 3);
  QVERIFY(QTest::qWaitForWindowExposed(&f.window));
  f.asked.clear();
  QAccessibleTableInterface* grid = Accessible(f.view)->tableInterface();
  struct TCase {
    int row, column;
    QString text;
  };
  // The rows are the first two, one deep in the table and the very last. The last case asks for
  // column 2, for which the owner gives no text, so its name is empty although the row is still
  // requested.
  for (const TCase& c : {TCase{0, 0, "r0"}, TCase{1, 1, "s1"}, TCase{765'432, 1, "s765432"}, TCase{999'999, 2, ""}}) {
    f.asked.clear();
    QAccessibleInterface* cell = grid->cellAt(c.row, c.column);
    QVERIFY(cell != nullptr);
    QVERIFY(f.asked.empty());  // making the cell asks nothing
    QCOMPARE(cell->text(QAccessible::Name), c.text);
    // Comparing the whole list also catches a second request for the same row.
    QCOMPARE(f.asked, std::vector<int>{c.row});  // reading it asks for its row only
    QAccessibleTableCellInterface* place = cell->tableCellInterface();
    QCOMPARE(place->rowIndex(), c.row);
    QCOMPARE(place->columnIndex(), c.column);
    const QList<QAccessibleInterface*> headers = place->columnHeaderCells();
    QCOMPARE(headers.size(), 1);
    QCOMPARE(headers[0]->text(QAccessible::Name), QString("C%1").arg(c.column));
    QCOMPARE(cell->state().offscreen, c.row > f.view->VisibleRowCount());
  }
  // Valid rows are 0 to 999,999 and valid columns 0 to 2; one step outside gives no cell.
  QVERIFY(grid->cellAt(1'000'000, 0) == nullptr);
  QVERIFY(grid->cellAt(0, 3) == nullptr);
  QVERIFY(grid->cellAt(-1, 0) == nullptr);
}

void TAccessibleTest::ownerDataTableFollowsTheRowCount() {
  TTableFixture f(50, 2);
  QVERIFY(QTest::qWaitForWindowExposed(&f.window));
  QAccessibleTableInterface* grid = Accessible(f.view)->tableInterface();
  // Row 40 exists while there are 50 rows. The pointer is not used again after the count drops,
  // since its cell may no longer be there.
  QAccessibleInterface* cell = grid->cellAt(40, 1);
  QVERIFY(cell != nullptr && cell->isValid());
  f.view->InvalidateListView(3);
  QCOMPARE(grid->rowCount(), 3);
  QVERIFY(grid->cellAt(40, 1) == nullptr);
  // Two headers and three rows of two cells make 8 children; with so few rows, all of them are on
  // screen.
  QCOMPARE(Accessible(f.view)->childCount(), 2 + 3 * 2);
  QCOMPARE(grid->cellAt(2, 1)->text(QAccessible::Name), QString("s2"));
  // Selecting a row through the table selects it in the view.
  QVERIFY(grid->selectRow(1));
  QVERIFY(f.view->IsItemSelected(1));
  QCOMPARE(grid->selectedRows(), QList<int>{1});
  QVERIFY(grid->unselectRow(1));
  QVERIFY(!f.view->IsItemSelected(1));
}

void TAccessibleTest::progressLabelsAreReadByTheirText() {
  TProgress progress;
  QWidget panel;
  auto* status = new QLabel("Status", &panel);
  status->setAccessibleDescription("Status");
  auto* percent = new QLabel(&panel);
  percent->setAccessibleDescription("Percent Done");
  auto* processed = new QLabel(&panel);
  processed->setAccessibleDescription("Processed");
  auto* elapsed = new QLabel(&panel);
  elapsed->setAccessibleDescription("Elapsed");
  progress.SetStatusLabel(status);
  progress.SetProgressLabel(percent);
  progress.SetProcessedLabel(processed);
  progress.SetElapsedLabel(elapsed);
  progress.SetMax(200);

  // Before a run the status is empty: the label is still named, by its description.
  QCOMPARE(Accessible(status)->text(QAccessible::Name), QString("Status"));
  // The description stands in for the name only; the text interface still reports the label's
  // real, empty text.
  QCOMPARE(Accessible(status)->textInterface()->characterCount(), 0);

  progress.StartProgress();
  // 200 of a maximum of 200 gives the "100 %" expected below.
  progress.SetPosition(200);
  progress.SetProcessed(1234);
  progress.SetStatus("Completed.");
  progress.EndProgress();
  struct TCase {
    QLabel* label;
    QString text, description;
  };
  // The elapsed time reads 0:00:00 because the run starts and ends well within a second.
  for (const TCase& c : {TCase{status, "Completed.", "Status"}, TCase{percent, "100 %", "Percent Done"},
                         TCase{processed, "1234", "Processed"}, TCase{elapsed, "0:00:00", "Elapsed"}}) {
    QAccessibleInterface* iface = Accessible(c.label);
    QCOMPARE(iface->role(), QAccessible::StaticText);  // still a label
    QCOMPARE(iface->text(QAccessible::Name), c.text);
    QCOMPARE(iface->text(QAccessible::Value), c.text);
    QCOMPARE(iface->text(QAccessible::Description), c.description);
    QVERIFY(iface->textInterface() != nullptr);
    // Reads from 0 to the reported character count, so the count and the text must agree.
    QCOMPARE(iface->textInterface()->text(0, iface->textInterface()->characterCount()), c.text);
  }
}

void TAccessibleTest::linkPressActsLikeAClick() {
  TLinkLabel link("1000");
  link.setAccessibleDescription("Max. View Rows");
  QSignalSpy clicks(&link, &TLinkLabel::Clicked);
  QAccessibleInterface* iface = Accessible(&link);
  QCOMPARE(iface->role(), QAccessible::Link);
  QCOMPARE(iface->text(QAccessible::Name), QString("1000"));
  QCOMPARE(iface->textInterface()->text(0, 4), QString("1000"));
  QAccessibleActionInterface* actions = iface->actionInterface();
  QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
  QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::setFocusAction()));
  // The link is never shown here; the action has to work without a visible window.
  actions->doAction(QAccessibleActionInterface::pressAction());
  // Raised from the event loop, as a button's press is, so a box it opens does not hold
  // up the reader's call.
  QCOMPARE(clicks.count(), 0);
  QTRY_COMPARE(clicks.count(), 1);
  // A fixed name the owner set is kept; a disabled link does nothing.
  link.setAccessibleName("Quorvane Software web page");
  QCOMPARE(iface->text(QAccessible::Name), QString("Quorvane Software web page"));
  link.setEnabled(false);
  actions->doAction(QAccessibleActionInterface::pressAction());
  // Gives a wrongly queued click time to arrive. A count taken straight after the call would be
  // unchanged even if one were pending.
  QTest::qWait(50);
  QCOMPARE(clicks.count(), 1);
}

void TAccessibleTest::checkListToggleActsLikeAClickOnTheCheckMark() {
  // Two equal lists: one gets a click on the check mark of "b", the other the Toggle
  // action on "b"; both must end the same, and report the same item changes.
  auto makeList = [](QWidget& window) {
    auto* list = new QListWidget(&window);
    list->setAccessibleName("Columns");
    for (const char* name : {"a", "b", "c"}) {
      auto* item = new QListWidgetItem(name, list);
      item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
      // An item shows a check mark only once it has a check state, so the unchecked ones need it
      // set too.
      item->setCheckState(Qt::Unchecked);
    }
    // The first row starts out checked, so a toggle that lands on the wrong row shows up in the
    // comparison of states.
    list->item(0)->setCheckState(Qt::Checked);
    (new QVBoxLayout(&window))->addWidget(list);
    window.resize(200, 200);
    window.show();
    return list;
  };
  QWidget clickedWindow, toggledWindow;
  QListWidget* clicked = makeList(clickedWindow);
  QListWidget* toggled = makeList(toggledWindow);
  // Only this list is exposed; the other stays a plain QListWidget and serves as the reference.
  ExposeCheckList(toggled);
  QVERIFY(QTest::qWaitForWindowExposed(&clickedWindow));
  QVERIFY(QTest::qWaitForWindowExposed(&toggledWindow));
  // The spies are attached after the lists are filled, so the changes made while building them are
  // not counted.
  QSignalSpy clickedChanges(clicked, &QListWidget::itemChanged);
  QSignalSpy toggledChanges(toggled, &QListWidget::itemChanged);

  // The check mark's place, as the style draws it.
  QStyleOptionViewItem option;
  option.initFrom(clicked);
  option.rect = clicked->visualItemRect(clicked->item(1));
  // The style lays out the check mark only for an item said to have one, and the text flag makes
  // the layout match a real row.
  option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
  const QRect mark = clicked->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, clicked);
  // visualItemRect works in viewport coordinates, so the click goes to the viewport and not to the
  // list itself.
  QTest::mouseClick(clicked->viewport(), Qt::LeftButton, {}, mark.center());
  // Confirms that the click really hit the mark before the other list is measured against it.
  QCOMPARE(clicked->item(1)->checkState(), Qt::Checked);

  QAccessibleInterface* list = Accessible(toggled);
  QCOMPARE(list->role(), QAccessible::List);
  QCOMPARE(list->childCount(), 3);
  QAccessibleInterface* entry = list->child(1);
  QCOMPARE(entry->role(), QAccessible::ListItem);
  QCOMPARE(entry->text(QAccessible::Name), QString("b"));
  QVERIFY(entry->state().checkable && !entry->state().checked);
  QVERIFY(entry->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
  entry->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());

  for (int row = 0; row < 3; ++row) QCOMPARE(toggled->item(row)->checkState(), clicked->item(row)->checkState());
  // A mouse click can also move the current row and the selection, so the action must leave both
  // as the click did.
  QCOMPARE(toggled->currentRow(), clicked->currentRow());
  QCOMPARE(toggled->selectedItems().size(), clicked->selectedItems().size());
  QCOMPARE(toggledChanges.count(), clickedChanges.count());
  QCOMPARE(toggledChanges.count(), 1);
  // The same interface object is asked again, so it has to report the item's present state and not
  // the one it was fetched with.
  QVERIFY(entry->state().checked);
  // And back.
  entry->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  QCOMPARE(toggled->item(1)->checkState(), Qt::Unchecked);
  QVERIFY(!entry->state().checked);
}

void TAccessibleTest::checkListToggleLeavesWhatCannotBeChecked() {
  QListWidget list;
  // A new item is user-checkable by default, but this one has no check state, so there is nothing
  // to toggle.
  new QListWidgetItem("plain", &list);
  auto* checkable = new QListWidgetItem("checkable", &list);
  checkable->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
  checkable->setCheckState(Qt::Unchecked);
  ExposeCheckList(&list);
  QAccessibleInterface* iface = Accessible(&list);
  QSignalSpy changes(&list, &QListWidget::itemChanged);

  QAccessibleInterface* plain = iface->child(0);
  QVERIFY(!plain->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
  // Runs the action although it is not offered, since a reader may call it regardless.
  plain->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  QCOMPARE(changes.count(), 0);
  // A disabled list ignores the action, as it ignores a click.
  list.setEnabled(false);
  // The item's own flags still allow checking; only the list around it is disabled.
  iface->child(1)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  QCOMPARE(checkable->checkState(), Qt::Unchecked);
  QCOMPARE(changes.count(), 0);
}

void TAccessibleTest::menuButtonOpensItsMenuAfterTheReadersCall() {
  QWidget window;
  auto* button = new QPushButton("&Presets", &window);
  auto* menu = new QMenu(button);
  menu->addAction("One");
  button->setMenu(menu);
  ExposeMenuButton(button);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  int shown = 0;
  // The menu closes again as soon as it is up.
  QObject::connect(menu, &QMenu::aboutToShow, menu, [&] {
    ++shown;
    // aboutToShow comes before the menu is visible, so closing it here would be too early; the
    // zero timer waits for the event loop.
    QTimer::singleShot(0, menu, [menu] { menu->close(); });
  });
  QAccessibleInterface* iface = Accessible(button);
  QCOMPARE(iface->role(), QAccessible::ButtonMenu);
  QCOMPARE(iface->text(QAccessible::Name), QString("Presets"));  // the caption without its mark
  QVERIFY(iface->state().hasPopup);
  QAccessibleActionInterface* actions = iface->actionInterface();
  for (const QString& action :
       {QAccessibleActionInterface::showMenuAction(), QAccessibleActionInterface::pressAction()}) {
    QVERIFY(actions->actionNames().contains(action));
    const int before = shown;
    actions->doAction(action);
    QCOMPARE(shown, before);  // the call returns before the menu opens
    QTRY_COMPARE(shown, before + 1);
    // The menu must be closed again before the next action, or the second round would start with
    // it still open.
    QTRY_VERIFY(!menu->isVisible());
  }
  // A disabled button offers no way to open it, and opens nothing when asked.
  button->setEnabled(false);
  QVERIFY(!actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
  actions->doAction(QAccessibleActionInterface::showMenuAction());
  QTest::qWait(50);
  // The two actions above opened the menu once each, and the disabled button adds nothing.
  QCOMPARE(shown, 2);
}

// Creates the QApplication the widgets need and runs the slots. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TAccessibleTest)
#include "Accessible_test.moc"
