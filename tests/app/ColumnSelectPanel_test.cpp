/*
 * Drives a real, shown column panel with synthesized mouse, keyboard, drag and accessibility
 * events, and checks both what its box draws and what the item list holds. Tests fill the box
 * through Load, or through FillItems and UpdateSelectListBox, act on the controls, then compare
 * compact strings from Looks and DescribeItems. Changed marks and order are read back from FItems
 * after UpdateSelectColumnItems has captured them, while renames are read at once. Box entries
 * point at the items in FItems, so the list has to outlive the panel in each test.
 */
#include "app/ColumnSelectPanel.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "containers/StringList.h"
#include "engine/NDJSONAction.h"

using dunmarrow::TColumnListBox;
using dunmarrow::TColumnNameDelegate;
using dunmarrow::TColumnSelectPanel;
using dunmarrow::TDragColumnItem;
using dunmarrow::TNDJColumnItem;
using dunmarrow::TNDJColumnList;
using dunmarrow::TStringList;

namespace {

TStringList Names(const QStringList& names) {
  TStringList list;
  for (const QString& name : names) list.Add(name.toStdString());
  return list;
}

// Stored items are written "index|x|name" ("x" when checked, a blank when not).
void FillItems(TNDJColumnList& items, const QStringList& stored) {
  items.Clear();
  for (const QString& text : stored) {
    const QStringList parts = text.split(QLatin1Char('|'));
    // split keeps empty parts, so "0| |" still gives three and parts[2] is the empty name, meaning
    // no custom name.
    TNDJColumnItem& item = items.Items(items.AddColumn(parts[0].toInt(), parts[1] == "x"));
    item.SetColumnName(parts[2].toStdString());
  }
}

// Writes the notation FillItems reads, so stored and expected lists look alike: column 1,
// unchecked and named Total, gives "1| |Total".
QStringList DescribeItems(const TNDJColumnList& items) {
  QStringList result;
  for (int i = 0; i < items.Count(); ++i) {
    const TNDJColumnItem& item = items.Items(i);
    result << QStringLiteral("%1|%2|%3")
                  .arg(item.ColumnIndex())
                  .arg(item.Checked() ? "x" : " ")
                  .arg(QString::fromStdString(item.ColumnName()));
  }
  return result;
}

// An entry as the box draws it: "[x] **B**" is a checked entry showing B in bold.
QString Look(TColumnListBox* box, int row) {
  // Text and font come from the option the delegate prepares for drawing, so a custom name shows
  // up here although the list item's own text stays the discovered name. The mark is read from the
  // list item.
  auto* delegate = qobject_cast<TColumnNameDelegate*>(box->itemDelegate());
  QStyleOptionViewItem option;
  option.initFrom(box->viewport());
  delegate->initStyleOption(&option, box->model()->index(row, 0));
  const QString mark = box->item(row)->checkState() == Qt::Checked ? "[x] " : "[ ] ";
  return mark + (option.font.bold() ? "**" + option.text + "**" : option.text);
}

QStringList Looks(TColumnListBox* box) {
  QStringList result;
  for (int row = 0; row < box->count(); ++row) result << Look(box, row);
  return result;
}

// The entries' own texts, which are the discovered names; use Looks to see custom ones.
QStringList Texts(TColumnListBox* box) {
  QStringList result;
  for (int row = 0; row < box->count(); ++row) result << box->item(row)->text();
  return result;
}

// Asks for the selection and not the current row, because a row can stay current after
// clearSelection. Gives -1 when nothing is selected.
int SelectedRow(TColumnListBox* box) {
  const QList<QListWidgetItem*> selected = box->selectedItems();
  return selected.isEmpty() ? -1 : box->row(selected.first());
}

void ClickEntry(TColumnListBox* box, int row) {
  // visualItemRect is in viewport coordinates, so the click goes to the viewport, and the entry
  // must be scrolled into view.
  QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, box->visualItemRect(box->item(row)).center());
}

// Clicks the check mark of an entry where the box's style draws it.
void ClickCheckMark(TColumnListBox* box, int row) {
  QStyleOptionViewItem option;
  option.initFrom(box->viewport());
  // initFrom sets rect to the whole viewport, so the entry's rectangle has to be assigned after
  // it; the style places the check mark relative to that rectangle.
  option.rect = box->visualItemRect(box->item(row));
  option.widget = box;
  auto* delegate = qobject_cast<TColumnNameDelegate*>(box->itemDelegate());
  // Tells the style that the entry has a check mark; without that it would have no indicator to
  // place.
  delegate->initStyleOption(&option, box->model()->index(row, 0));
  const QRect check = box->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, box);
  QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, check.center());
}

// EnterAccepted needs both the enter and the move event to be accepted. The drop is reported apart
// because it can still be refused after that, as with a column dragged below the last entry.
struct TDropResult {
  bool EnterAccepted;
  bool DropAccepted;
};

// Drags `mime` over the box to `pos` (viewport coordinates) and drops it there.
TDropResult DropOnBox(TColumnListBox* box, const QMimeData* mime, QPoint pos) {
  // The three events follow the order of a real drag. sendEvent returns only after delivery, so
  // they can live on the stack and be asked for acceptance afterwards.
  QDragEnterEvent enter(pos, Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(box->viewport(), &enter);
  QDragMoveEvent move(pos, Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(box->viewport(), &move);
  QDropEvent drop(QPointF(pos), Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(box->viewport(), &drop);
  return {enter.isAccepted() && move.isAccepted(), drop.isAccepted()};
}

}  // namespace

// Qt Test runs each private slot as a test, taking its rows from the slot of the same name ending
// in _data. init and cleanup run around every row, so no row sees the panel or items of another.
class TColumnSelectPanelTest : public QObject {
  Q_OBJECT

 private:
  TColumnListBox* Box() const { return FPanel->SelectListBox(); }

  // What the main window does on each preview load: capture the box, then rebuild it.
  void Load(const QStringList& names) {
    // Without the capture, marks and order changed in the box since the last load would be lost.
    // Capture also deletes items the box does not show, so tests that seed FItems with FillItems
    // call UpdateSelectListBox directly.
    FPanel->UpdateSelectColumnItems(FItems);
    FPanel->UpdateSelectListBox(FItems, Names(names));
  }

  void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

  // The move and rename controls are off and the edit is out of sight.
  void VerifyMoveAndRenameOff() {
    // A failing QVERIFY returns from this helper only: the test is marked as failed, but its
    // caller carries on.
    QVERIFY(!FPanel->SelectMoveUpButton()->isEnabled());
    QVERIFY(!FPanel->SelectMoveDownButton()->isEnabled());
    QVERIFY(!FPanel->SelectRenameCheckBox()->isEnabled());
    QVERIFY(!FPanel->SelectRenameCheckBox()->isChecked());
    // isHidden asks about the edit's own state, so the check does not depend on whether the panel
    // is on screen.
    QVERIFY(FPanel->SelectRenameEdit()->isHidden());
  }

  // Members are destroyed in reverse order, which would release FItems first, so cleanup has to
  // reset the panel explicitly.
  std::unique_ptr<TColumnSelectPanel> FPanel;
  TNDJColumnList FItems;

 private slots:
  void init() {
    FItems.Clear();
    FPanel = std::make_unique<TColumnSelectPanel>();
    FPanel->resize(300, 300);
    FPanel->show();
    // Clicks are aimed at item rectangles, so the window must be laid out and on screen before a
    // test starts.
    QVERIFY(QTest::qWaitForWindowExposed(FPanel.get()));
  }

  // The box entries point into FItems, so the panel goes first.
  void cleanup() {
    FPanel.reset();
    FItems.Clear();
  }

  void controlsCarryTheirNames() {
    // The order of this list matters: it is also the expected tab order, so a new control belongs
    // at its layout position.
    const std::vector<std::pair<QWidget*, QString>> controls = {
        {Box(), "Columns"},
        {FPanel->SelectRenameCheckBox(), "Custom Column Name:"},
        {FPanel->SelectRenameEdit(), "Custom Column Name"},
        {FPanel->SelectResetNamesButton(), "Reset Column Names"},
        {FPanel->SelectCheckAllButton(), "Check All Columns"},
        {FPanel->SelectUnCheckAllButton(), "Uncheck All Columns"},
        {FPanel->SelectMoveUpButton(), "Move Column Up"},
        {FPanel->SelectMoveDownButton(), "Move Column Down"},
        {FPanel->SelectReArrangeButton(), "Re-arrange Columns"}};
    QList<QWidget*> layoutOrder;
    for (const auto& [control, caption] : controls) {
      QCOMPARE(control->accessibleName(), caption);
      // The list box and the edit have no caption of their own, so only the buttons are compared.
      if (auto* button = qobject_cast<QAbstractButton*>(control)) QCOMPARE(button->text(), caption);
      layoutOrder << control;
    }
    // Tab runs down the panel in layout order.
    QList<QWidget*> tabOrder;
    // The focus chain is a ring, so the walk starts at the first control and stops on returning to
    // it. Widgets outside the list, such as inner parts of the box, are passed over.
    QWidget* widget = Box();
    do {
      if (layoutOrder.contains(widget)) tabOrder << widget;
      widget = widget->nextInFocusChain();
    } while (widget != Box());
    QCOMPARE(tabOrder, layoutOrder);
    // The object names matter to other tests: moveButtons and checkAllButtons look their buttons
    // up by them.
    QCOMPARE(FPanel->findChild<QPushButton*>("SelectReArrangeButton"), FPanel->SelectReArrangeButton());
    QCOMPARE(FPanel->findChild<QListWidget*>("SelectListBox"), Box());
  }

  void rebuild_data() {
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("looks");
    QTest::addColumn<QStringList>("items");

    QTest::newRow("a source with no stored selection lists every column unchecked in order")
        << QStringList{} << QStringList{"a", "b", "c"} << QStringList{"[ ] a", "[ ] b", "[ ] c"}
        << QStringList{"0| |", "1| |", "2| |"};
    QTest::newRow("stored columns keep order, marks and names; new ones follow unchecked")
        << QStringList{"1|x|B", "0| |"} << QStringList{"a", "b", "c"} << QStringList{"[x] **B**", "[ ] a", "[ ] c"}
        << QStringList{"1|x|B", "0| |", "2| |"};
    // Two columns make 0 and 1 the valid indexes, so 5, -1 and 2 go, the last being just one past
    // the end. Column 1 stays, and column 0, which no item names, is appended unchecked.
    QTest::newRow("items naming columns the source lacks are deleted")
        << QStringList{"5|x|Gone", "-1|x|", "1|x|", "2| |"} << QStringList{"a", "b"} << QStringList{"[x] b", "[ ] a"}
        << QStringList{"1|x|", "0| |"};
    // Column 0 is already named by an item, so nothing is appended; duplicates are not merged, and
    // each keeps its own mark and name.
    QTest::newRow("two items naming the same column both stay")
        << QStringList{"0|x|", "0| |A2"} << QStringList{"a"} << QStringList{"[x] a", "[ ] **A2**"}
        << QStringList{"0|x|", "0| |A2"};
    QTest::newRow("a source without columns empties box and selection")
        << QStringList{"0|x|"} << QStringList{} << QStringList{} << QStringList{};
  }

  void rebuild() {
    QFETCH(QStringList, stored);
    QFETCH(QStringList, names);
    QFETCH(QStringList, looks);
    QFETCH(QStringList, items);

    FillItems(FItems, stored);
    FPanel->UpdateSelectListBox(FItems, Names(names));

    QCOMPARE(Looks(Box()), looks);
    QCOMPARE(DescribeItems(FItems), items);
    // After a rebuild, rows and items correspond one to one, so a row number can index FItems.
    for (int row = 0; row < Box()->count(); ++row)  // entries show the discovered names
      QCOMPARE(Box()->item(row)->text(), names[FItems.Items(row).ColumnIndex()]);
    QCOMPARE(SelectedRow(Box()), -1);
    VerifyMoveAndRenameOff();
  }

  void choicesFollowTheColumnsAcrossLoads() {
    Load({"a", "b", "c"});
    // Marking and moving b gives the order b, a, c. Ticking the rename box puts "b" into the edit,
    // Backspace removes it and "B" becomes the custom name.
    ClickCheckMark(Box(), 1);
    ClickEntry(Box(), 1);
    Click(FPanel->SelectMoveUpButton());
    QCOMPARE(SelectedRow(Box()), 0);
    Click(FPanel->SelectRenameCheckBox());
    QTest::keyClick(FPanel->SelectRenameEdit(), Qt::Key_Backspace);
    QTest::keyClicks(FPanel->SelectRenameEdit(), "B");
    QCOMPARE(Looks(Box()), (QStringList{"[x] **B**", "[ ] a", "[ ] c"}));

    // Load captures before rebuilding, so b keeps its place, mark and name, and the new column d,
    // index 3, goes to the end.
    Load({"a", "b", "c", "d"});
    QCOMPARE(Looks(Box()), (QStringList{"[x] **B**", "[ ] a", "[ ] c", "[ ] d"}));
    QCOMPARE(DescribeItems(FItems), (QStringList{"1|x|B", "0| |", "2| |", "3| |"}));

    // A source with fewer columns forgets the others for good.
    Load({"a"});
    QCOMPARE(Looks(Box()), QStringList{"[ ] a"});
    QCOMPARE(FItems.Count(), 1);
    // Columns b and c come back as fresh items: the load of "a" alone deleted the old ones, and
    // with them the mark and the name B.
    Load({"a", "b", "c"});
    QCOMPARE(Looks(Box()), (QStringList{"[ ] a", "[ ] b", "[ ] c"}));
    QCOMPARE(DescribeItems(FItems), (QStringList{"0| |", "1| |", "2| |"}));
  }

  void reArrangeRestoresDiscoveryOrder() {
    Load({"a", "b", "c", "d"});
    ClickCheckMark(Box(), 0);
    ClickCheckMark(Box(), 2);
    // Three moves take a to the bottom: b, c, d, a. That puts c in row 1, where typing "2" after
    // the offered "c" makes c2, and one move up gives c2, b, d, a.
    ClickEntry(Box(), 0);
    Click(FPanel->SelectMoveDownButton());
    Click(FPanel->SelectMoveDownButton());
    Click(FPanel->SelectMoveDownButton());
    ClickEntry(Box(), 1);  // c
    Click(FPanel->SelectRenameCheckBox());
    QTest::keyClicks(FPanel->SelectRenameEdit(), "2");
    Click(FPanel->SelectMoveUpButton());
    QCOMPARE(Looks(Box()), (QStringList{"[x] **c2**", "[ ] b", "[ ] d", "[x] a"}));

    // Entries go back to the order of their column indexes, each taking its mark and custom name
    // along, so c2 returns to row 2.
    Click(FPanel->SelectReArrangeButton());
    QCOMPARE(Looks(Box()), (QStringList{"[x] a", "[ ] b", "[x] **c2**", "[ ] d"}));
    // The selected column stays selected and its name stays in the edit.
    QCOMPARE(SelectedRow(Box()), 2);
    QCOMPARE(FPanel->SelectRenameEdit()->text(), QString("c2"));
    QVERIFY(FPanel->SelectMoveUpButton()->isEnabled());
  }

  void resetNamesClearsEveryCustomName() {
    FillItems(FItems, {"0|x|A", "1| |", "2| |C"});
    FPanel->UpdateSelectListBox(FItems, Names({"a", "b", "c"}));
    ClickEntry(Box(), 2);
    QVERIFY(FPanel->SelectRenameCheckBox()->isChecked());
    QCOMPARE(FPanel->SelectRenameEdit()->text(), QString("C"));

    // Only names are cleared, and in the items at once, with no capture needed: "0|x|A" becomes
    // "0|x|", its mark intact.
    Click(FPanel->SelectResetNamesButton());
    QCOMPARE(Looks(Box()), (QStringList{"[x] a", "[ ] b", "[ ] c"}));
    QCOMPARE(DescribeItems(FItems), (QStringList{"0|x|", "1| |", "2| |"}));
    QVERIFY(!FPanel->SelectRenameCheckBox()->isChecked());
    QVERIFY(FPanel->SelectRenameEdit()->isHidden());
    QVERIFY(FPanel->SelectRenameCheckBox()->isEnabled());  // the entry is still selected
  }

  void renameCheckBoxGivesAndTakesTheName() {
    // A widget has focus only in the active window, so the hasFocus check below depends on this.
    // Key events sent straight to a widget do not.
    QApplication::setActiveWindow(FPanel.get());
    QVERIFY(QTest::qWaitForWindowActive(FPanel.get()));
    Load({"a", "b"});
    ClickEntry(Box(), 1);
    QVERIFY(FPanel->SelectRenameEdit()->isHidden());

    Click(FPanel->SelectRenameCheckBox());
    QVERIFY(FPanel->SelectRenameEdit()->isVisible());
    QCOMPARE(FPanel->SelectRenameEdit()->text(), QString("b"));
    // Ticking alone already stores the discovered name as the custom one, before anything is
    // typed.
    QCOMPARE(FItems.Items(1).ColumnName(), std::string("b"));
    // Focus may arrive with a later event, so the check is repeated while events are processed.
    QTRY_VERIFY(FPanel->SelectRenameEdit()->hasFocus());

    // Every keystroke renames; an emptied edit leaves no custom name.
    QTest::sendKeyEvent(QTest::Click, FPanel->SelectRenameEdit(), Qt::Key_Adiaeresis, QStringLiteral("ä"),
                        Qt::NoModifier);
    QCOMPARE(FItems.Items(1).ColumnName(), std::string("bä"));
    QCOMPARE(Look(Box(), 1), QString("[ ] **bä**"));
    // The first Backspace removes ä, the second b. With the name empty, the entry goes back to its
    // discovered name in plain type.
    QTest::keyClick(FPanel->SelectRenameEdit(), Qt::Key_Backspace);
    QTest::keyClick(FPanel->SelectRenameEdit(), Qt::Key_Backspace);
    QCOMPARE(FItems.Items(1).ColumnName(), std::string());
    QCOMPARE(Look(Box(), 1), QString("[ ] b"));
    QTest::keyClicks(FPanel->SelectRenameEdit(), "Total");

    // Moving the selection by keyboard shows each entry's own name.
    QTest::keyClick(Box(), Qt::Key_Up);
    QCOMPARE(SelectedRow(Box()), 0);
    QVERIFY(!FPanel->SelectRenameCheckBox()->isChecked());
    QVERIFY(FPanel->SelectRenameEdit()->isHidden());
    QTest::keyClick(Box(), Qt::Key_Down);
    QVERIFY(FPanel->SelectRenameCheckBox()->isChecked());
    QCOMPARE(FPanel->SelectRenameEdit()->text(), QString("Total"));
    QCOMPARE(DescribeItems(FItems), (QStringList{"0| |", "1| |Total"}));

    // Unticking erases the stored name "Total". Losing the selection also hides the edit but keeps
    // the name, as noSelectionTurnsMoveAndRenameOff checks.
    Click(FPanel->SelectRenameCheckBox());
    QVERIFY(FPanel->SelectRenameEdit()->isHidden());
    QCOMPARE(FItems.Items(1).ColumnName(), std::string());
    QCOMPARE(Look(Box(), 1), QString("[ ] b"));
    // Ticking again starts over from the discovered name.
    Click(FPanel->SelectRenameCheckBox());
    QCOMPARE(FPanel->SelectRenameEdit()->text(), QString("b"));
  }

  void longCustomNameGetsItsScrollRange() {
    Load({"a", "b"});
    // The one-letter names fit the 300-pixel panel, so there is nothing to scroll yet.
    QCOMPARE(Box()->horizontalScrollBar()->maximum(), 0);
    ClickEntry(Box(), 0);
    Click(FPanel->SelectRenameCheckBox());
    QTest::keyClicks(FPanel->SelectRenameEdit(), QString(80, QLatin1Char('W')));
    // The entry's own text is still "a", so the range grows only if the box measures the custom
    // name. Layout may happen later, hence the retry.
    QTRY_VERIFY(Box()->horizontalScrollBar()->maximum() > 0);
  }

  void moveButtons_data() {
    QTest::addColumn<int>("selectRow");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("looks");
    QTest::addColumn<int>("selectedAfter");

    const QStringList unmoved{"[ ] a", "[x] b", "[ ] c"};
    QTest::newRow("Move Column Up on the first entry does nothing") << 0 << "SelectMoveUpButton" << unmoved << 0;
    QTest::newRow("Move Column Down on the last entry does nothing") << 2 << "SelectMoveDownButton" << unmoved << 2;
    QTest::newRow("Move Column Up takes the entry and its mark one up")
        << 1 << "SelectMoveUpButton" << QStringList{"[x] b", "[ ] a", "[ ] c"} << 0;
    QTest::newRow("Move Column Down takes the entry and its mark one down")
        << 1 << "SelectMoveDownButton" << QStringList{"[ ] a", "[ ] c", "[x] b"} << 2;
  }

  void moveButtons() {
    QFETCH(int, selectRow);
    QFETCH(QString, button);
    QFETCH(QStringList, looks);
    QFETCH(int, selectedAfter);

    Load({"a", "b", "c"});
    // The mark on b shows whether marks travel with their entries. The click on selectRow comes
    // second so that it decides the selection.
    ClickCheckMark(Box(), 1);
    ClickEntry(Box(), selectRow);
    Click(FPanel->findChild<QPushButton*>(button));
    QCOMPARE(Looks(Box()), looks);
    QCOMPARE(SelectedRow(Box()), selectedAfter);
  }

  void drop_data() {
    QTest::addColumn<int>("selectRow");
    QTest::addColumn<bool>("columnPayload");
    QTest::addColumn<int>("dragIndex");
    QTest::addColumn<int>("dropRow");  // -1: below the last entry
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("selectedAfter");
    QTest::addColumn<bool>("dropTaken");

    const QStringList unmoved{"a", "b", "c"};
    // The dragged entry is taken out and put in at the target row: c from row 2 to row 0 gives c,
    // a, b. In the next case a from row 0 to row 2 gives b, c, a. The selection follows the moved
    // entry.
    QTest::newRow("a drop on the first entry moves the dragged entry to the top")
        << 2 << true << 2 << 0 << QStringList{"c", "a", "b"} << 0 << true;
    QTest::newRow("a drop on a later entry moves the dragged entry there")
        << 0 << true << 0 << 2 << QStringList{"b", "c", "a"} << 2 << true;
    QTest::newRow("a drop below the last entry does nothing") << 2 << true << 2 << -1 << unmoved << 2 << false;
    QTest::newRow("a drop of anything else does nothing") << 2 << false << 2 << 0 << unmoved << 2 << false;
    QTest::newRow("a drop while no entry is selected does nothing") << -1 << true << 2 << 0 << unmoved << -1 << false;
    // Three entries make 0 to 2 the valid positions, so 7 must be refused although an entry is
    // selected and the target row exists.
    QTest::newRow("a payload naming no entry does nothing") << 0 << true << 7 << 1 << unmoved << 0 << false;
  }

  void drop() {
    QFETCH(int, selectRow);
    QFETCH(bool, columnPayload);
    QFETCH(int, dragIndex);
    QFETCH(int, dropRow);
    QFETCH(QStringList, texts);
    QFETCH(int, selectedAfter);
    QFETCH(bool, dropTaken);

    FPanel->resize(300, 400);  // room below the last entry
    Load({"a", "b", "c"});
    if (selectRow >= 0) ClickEntry(Box(), selectRow);

    std::unique_ptr<QMimeData> payload;
    if (columnPayload) {
      payload = std::make_unique<TDragColumnItem>(dragIndex);
    } else {
      payload = std::make_unique<QMimeData>();
      // The text matches the digit a column payload for row 2 would carry, so only the kind of
      // data can tell the two apart.
      payload->setText("2");
    }
    const QRect last = Box()->visualItemRect(Box()->item(Box()->count() - 1));
    const QPoint pos = dropRow >= 0 ? Box()->visualItemRect(Box()->item(dropRow)).center()
                                    : QPoint(last.center().x(), last.bottom() + 20);
    // Guards the case below the last entry: a point outside the viewport would no longer test the
    // box's empty area.
    QVERIFY(Box()->viewport()->rect().contains(pos));

    const TDropResult result = DropOnBox(Box(), payload.get(), pos);
    // Entering depends on the kind of payload alone. A missing selection, a bad index or a spot
    // below the entries is refused only at the drop.
    QCOMPARE(result.EnterAccepted, columnPayload);
    QCOMPARE(result.DropAccepted, dropTaken);
    QCOMPARE(Texts(Box()), texts);
    QCOMPARE(SelectedRow(Box()), selectedAfter);
  }

  void dragPayload_data() {
    QTest::addColumn<int>("selectRow");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("index");  // -1: no drag starts

    QTest::newRow("the selected position is carried") << 1 << false << 1;
    QTest::newRow("no drag starts without a selected entry") << -1 << false << -1;
    QTest::newRow("no drag starts during a run") << 1 << true << -1;
  }

  void dragPayload() {
    QFETCH(int, selectRow);
    QFETCH(bool, running);
    QFETCH(int, index);

    Load({"a", "b", "c"});
    // The entry must be selected before the run starts, because the box ignores clicks during a
    // run.
    if (selectRow >= 0) ClickEntry(Box(), selectRow);
    FPanel->SetRunning(running);
    const std::unique_ptr<TDragColumnItem> payload = Box()->NewDragObject();
    // NewDragObject returns null when no drag may start, which the data rows write as -1.
    QCOMPARE(payload ? payload->Index : -1, index);
    // The MIME data carries the same position as decimal digits, so row 1 travels as "1".
    if (payload) QCOMPARE(payload->data(TDragColumnItem::kMimeType), QByteArray::number(index));
  }

  void noSelectionTurnsMoveAndRenameOff() {
    FillItems(FItems, {"0| |A", "1| |"});
    FPanel->UpdateSelectListBox(FItems, Names({"a", "b"}));
    VerifyMoveAndRenameOff();

    ClickEntry(Box(), 0);
    QVERIFY(FPanel->SelectMoveUpButton()->isEnabled());
    QVERIFY(FPanel->SelectRenameEdit()->isVisible());
    QVERIFY(FPanel->SelectRenameEdit()->isEnabled());

    Box()->clearSelection();
    VerifyMoveAndRenameOff();
    // Emptying the edit here must not count as typing, since an edit emptied by the user removes
    // the custom name.
    QVERIFY(FPanel->SelectRenameEdit()->text().isEmpty());
    QCOMPARE(FItems.Items(0).ColumnName(), std::string("A"));  // hiding keeps the name
  }

  void runDisablesTheWholePanel() {
    FillItems(FItems, {"0| |A", "1| |"});
    FPanel->UpdateSelectListBox(FItems, Names({"a", "b"}));
    // With an entry selected, the move buttons and the rename box would normally be on, so the run
    // alone accounts for their being off.
    ClickEntry(Box(), 1);

    FPanel->SetRunning(true);
    for (QWidget* control : std::vector<QWidget*>{Box(), FPanel->SelectRenameCheckBox(), FPanel->SelectRenameEdit(),
                                                  FPanel->SelectResetNamesButton(), FPanel->SelectCheckAllButton(),
                                                  FPanel->SelectUnCheckAllButton(), FPanel->SelectMoveUpButton(),
                                                  FPanel->SelectMoveDownButton(), FPanel->SelectReArrangeButton()})
      QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    // A preview load during the run rebuilds the box and keeps moving off.
    Load({"a", "b"});
    // The rebuild left nothing selected, and the click on the disabled box must not change that.
    ClickEntry(Box(), 0);
    QCOMPARE(SelectedRow(Box()), -1);
    VerifyMoveAndRenameOff();

    FPanel->SetRunning(false);
    QVERIFY(Box()->isEnabled());
    QVERIFY(FPanel->SelectReArrangeButton()->isEnabled());
    // The name A is still there after the load made during the run, so that load captured the
    // items as usual.
    ClickEntry(Box(), 0);
    QVERIFY(FPanel->SelectMoveDownButton()->isEnabled());
    QVERIFY(FPanel->SelectRenameCheckBox()->isChecked());
    QCOMPARE(FPanel->SelectRenameEdit()->text(), QString("A"));
  }

  void checkAllButtons_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("checked");
    QTest::newRow("Check All Columns checks every entry") << "SelectCheckAllButton" << 3;
    QTest::newRow("Uncheck All Columns clears every mark") << "SelectUnCheckAllButton" << 0;
  }

  void checkAllButtons() {
    QFETCH(QString, button);
    QFETCH(int, checked);
    // Starting with two of three checked makes each button change something: 2 to 3, or 2 to 0.
    FillItems(FItems, {"0|x|", "1| |", "2|x|"});
    FPanel->UpdateSelectListBox(FItems, Names({"a", "b", "c"}));
    QCOMPARE(FPanel->CheckedCount(), 2);
    Click(FPanel->findChild<QPushButton*>(button));
    QCOMPARE(FPanel->CheckedCount(), checked);
  }

  // A screen reader's Toggle on an entry does what a click on its check mark does; the
  // entry is read by the name the column will have.
  void entryToggleActionWorksLikeAClickOnTheMark() {
    FillItems(FItems, {"0|x|", "1| |Total"});
    FPanel->UpdateSelectListBox(FItems, Names({"a", "b"}));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(Box());
    QVERIFY(list != nullptr);
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->childCount(), 2);
    // The list's accessible children follow its rows, so child 1 is row 1, read by its custom name
    // and not as "b".
    QAccessibleInterface* entry = list->child(1);
    QCOMPARE(entry->text(QAccessible::Name), QString("Total"));
    QVERIFY(entry->state().checkable && !entry->state().checked);
    const QString toggle = QAccessibleActionInterface::toggleAction();
    entry->actionInterface()->doAction(toggle);
    // Row 0 was checked from the start, so adding row 1 makes two. Toggling child 0 next clears
    // the first mark again.
    QCOMPARE(FPanel->CheckedCount(), 2);
    QVERIFY(entry->state().checked);
    list->child(0)->actionInterface()->doAction(toggle);
    FPanel->UpdateSelectColumnItems(FItems);
    QCOMPARE(DescribeItems(FItems), (QStringList{"0| |", "1|x|Total"}));
    // During a run the box takes no clicks, and no toggles either.
    FPanel->SetRunning(true);
    // The action is called directly and not through a mouse event, so the disabled state has to be
    // respected here too. Only Total was checked before, and the count stays 1.
    entry->actionInterface()->doAction(toggle);
    QCOMPARE(FPanel->CheckedCount(), 1);
  }

  void captureTakesBoxOrderAndMarks() {
    Load({"a", "b", "c"});
    std::vector<const TNDJColumnItem*> before;
    // Addresses are kept in the order a, b, c, to tell later whether capture moves the items or
    // replaces them.
    for (int i = 0; i < FItems.Count(); ++i) before.push_back(&FItems.Items(i));

    // Two moves up bring the checked c to the top: c, a, b. Row 1 is then a, whose mark is set
    // next, so capture must give columns 2, 0, 1 with the first two checked.
    ClickCheckMark(Box(), 2);
    ClickEntry(Box(), 2);
    Click(FPanel->SelectMoveUpButton());
    Click(FPanel->SelectMoveUpButton());
    ClickCheckMark(Box(), 1);
    QCOMPARE(FPanel->CheckedCount(), 2);

    FPanel->UpdateSelectColumnItems(FItems);
    QCOMPARE(DescribeItems(FItems), (QStringList{"2|x|", "0|x|", "1| |"}));
    // The same items, re-ordered: the box entries still point at live objects.
    QCOMPARE(&FItems.Items(0), before[2]);
    QCOMPARE(&FItems.Items(1), before[0]);
    QCOMPARE(&FItems.Items(2), before[1]);
    // Unticks c through the box after a capture, which shows that entries and items still match
    // for the next one.
    ClickCheckMark(Box(), 0);
    FPanel->UpdateSelectColumnItems(FItems);
    QCOMPARE(DescribeItems(FItems), (QStringList{"2| |", "0|x|", "1| |"}));
  }

  void captureDropsItemsTheBoxDoesNotShow() {
    Load({"a", "b"});
    // Column 1 now has two items, and capture removes only the one the box lacks. Items are
    // therefore matched by identity, not by column index.
    FItems.AddColumn(1, true);  // added behind the box's back
    FPanel->UpdateSelectColumnItems(FItems);
    QCOMPARE(DescribeItems(FItems), (QStringList{"0| |", "1| |"}));

    // Entries whose items have left the list are passed over, never handed back to it.
    TNDJColumnList other;
    // The box's items belong to FItems, so capturing into an unrelated list must leave that list
    // empty.
    FPanel->UpdateSelectColumnItems(other);
    QCOMPARE(other.Count(), 0);
  }

  void paintsNamedAndPlainEntries() {
    FillItems(FItems, {"1|x|Total", "0| |"});
    FPanel->UpdateSelectListBox(FItems, Names({"amount", "sum"}));
    ClickEntry(Box(), 0);
    // grab renders the panel and so runs the delegate's painting for a selected named entry and a
    // plain one. Only the existence of an image is checked, not its pixels.
    const QImage image = FPanel->grab().toImage();
    QVERIFY(!image.isNull());
    // Row 0 holds column 1, "sum", under its custom name; row 1 holds column 0 and falls back to
    // its discovered name.
    QCOMPARE(Box()->model()->index(0, 0).data(Qt::AccessibleTextRole).toString(), QString("Total"));
    QCOMPARE(Box()->model()->index(1, 0).data(Qt::AccessibleTextRole).toString(), QString("amount"));
  }
};

// QTEST_MAIN supplies the QApplication that widgets need. The .moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TColumnSelectPanelTest)
#include "ColumnSelectPanel_test.moc"
