// Control state in a settings list: what each kind of control writes, what it makes of
// stored values (missing, malformed, other letter case), and round trips.
#include "toolkit/ControlSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "containers/StringList.h"

using dunmarrow::ControlItem;
using dunmarrow::LoadControl;
using dunmarrow::LoadControls;
using dunmarrow::SaveControl;
using dunmarrow::SaveControls;
using dunmarrow::TControlItem;
using dunmarrow::TStringList;

namespace {

// Each kind of control is made in a known shape and its state is read and written as a
// short text, so one table can cover every kind:
//   edit, editcombo   the text
//   checkbox          "checked" / "unchecked"
//   fixedcombo        the selected index of "UTF-8", "UTF-8 BOM", "Unix" (-1: none)
//   checklist         the checked rows of six, as "0,2,5" ("" none)
//   memo              the plain text, lines ending in "\n" where the widget has them
//   pages             the current index of three pages
//   spinbox           its value (a control the helpers do not store)
//   plainlist         the current row of three rows that cannot be checked
std::unique_ptr<QWidget> MakeControl(const QString& kind) {
  // SetState and State compare against the same kind strings, so a new kind needs a branch in all
  // three functions. The names must match exactly, since they also decide which static_cast is
  // applied to the widget.
  if (kind == "edit") return std::make_unique<QLineEdit>();
  if (kind == "checkbox") return std::make_unique<QCheckBox>("Out Header");
  if (kind == "fixedcombo" || kind == "editcombo") {
    auto combo = std::make_unique<QComboBox>();
    // Adding entries to an empty combo box selects the first, so a fixed list starts at index 0.
    // The tables therefore ask for -1 explicitly when nothing is to be selected.
    combo->addItems({"UTF-8", "UTF-8 BOM", "Unix"});
    combo->setEditable(kind == "editcombo");
    return combo;
  }
  if (kind == "checklist" || kind == "plainlist") {
    auto list = std::make_unique<QListWidget>();
    for (int i = 0; i < (kind == "checklist" ? 6 : 3); ++i) {
      // Passing the list as parent both appends the item and hands it over to the list, which
      // deletes it.
      auto* item = new QListWidgetItem(QStringLiteral("column %1").arg(i), list.get());
      if (kind == "checklist") {
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // A list item carries no check state until one is set, and that is what makes its row show
        // a box. The plainlist rows skip this step, so they stand for a list that cannot be
        // checked.
        item->setCheckState(Qt::Unchecked);
      }
    }
    return list;
  }
  if (kind == "memo") return std::make_unique<QPlainTextEdit>();
  if (kind == "pages") {
    auto pages = std::make_unique<QTabWidget>();
    // The first page added becomes the current one, so a new control starts at index 0. addTab
    // also gives the page to the tab widget, which deletes it.
    for (const char* caption : {"All", "Custom", "More"}) pages->addTab(new QWidget, caption);
    return pages;
  }
  if (kind == "spinbox") {
    auto spin = std::make_unique<QSpinBox>();
    // A spin box clamps what it is given, so states used in the tables have to lie within 0 to
    // 100, as 5 and 42 do.
    spin->setRange(0, 100);
    return spin;
  }
  // A kind that matches no branch ends here with a null pointer, which the tests do not look for,
  // so a table row must use one of the names above.
  return nullptr;
}

// Puts a control into the state described by the text. The casts are unchecked, so the kind has to
// be the one the control was made with; the state replaces what was there before rather than
// adding to it.
void SetState(QWidget* control, const QString& kind, const QString& state) {
  if (kind == "edit") {
    static_cast<QLineEdit*>(control)->setText(state);
  } else if (kind == "checkbox") {
    static_cast<QCheckBox*>(control)->setChecked(state == "checked");
  } else if (kind == "fixedcombo") {
    // An index of -1 clears the selection, which is how a row gets a fixed list with nothing
    // selected.
    static_cast<QComboBox*>(control)->setCurrentIndex(state.toInt());
  } else if (kind == "editcombo") {
    // This changes the text in the edit line without looking for a matching entry, so "Mac" is
    // possible although the list does not contain it.
    static_cast<QComboBox*>(control)->setEditText(state);
  } else if (kind == "checklist") {
    auto* list = static_cast<QListWidget*>(control);
    // Skipping empty parts turns "" into an empty list, so the loop below then unchecks all rows.
    // Without it "" would give one empty piece.
    const QStringList checked = state.split(',', Qt::SkipEmptyParts);
    // The loop runs over the rows, not over the numbers given, so rows not named lose their mark
    // and the order of the numbers does not matter: "5,0,2" and "0,2,5" set the same state.
    for (int i = 0; i < list->count(); ++i)
      list->item(i)->setCheckState(checked.contains(QString::number(i)) ? Qt::Checked : Qt::Unchecked);
  } else if (kind == "memo") {
    static_cast<QPlainTextEdit*>(control)->setPlainText(state);
  } else if (kind == "pages") {
    static_cast<QTabWidget*>(control)->setCurrentIndex(state.toInt());
  } else if (kind == "spinbox") {
    static_cast<QSpinBox*>(control)->setValue(state.toInt());
  } else if (kind == "plainlist") {
    static_cast<QListWidget*>(control)->setCurrentRow(state.toInt());
  }
}

// Reads a control back in the text form that SetState takes. The two are not exact mirrors: a
// check list comes back in ascending order whatever order was set.
QString State(QWidget* control, const QString& kind) {
  if (kind == "edit") return static_cast<QLineEdit*>(control)->text();
  if (kind == "checkbox") return static_cast<QCheckBox*>(control)->isChecked() ? "checked" : "unchecked";
  if (kind == "fixedcombo") return QString::number(static_cast<QComboBox*>(control)->currentIndex());
  if (kind == "editcombo") return static_cast<QComboBox*>(control)->currentText();
  if (kind == "checklist") {
    auto* list = static_cast<QListWidget*>(control);
    QStringList checked;
    // Walking the rows from the top gives ascending numbers, so a check list state that is
    // compared with this result must be written as "0,2,5" and not "5,0,2".
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->checkState() == Qt::Checked) checked << QString::number(i);
    return checked.join(',');
  }
  if (kind == "memo") return static_cast<QPlainTextEdit*>(control)->toPlainText();
  if (kind == "pages") return QString::number(static_cast<QTabWidget*>(control)->currentIndex());
  if (kind == "spinbox") return QString::number(static_cast<QSpinBox*>(control)->value());
  if (kind == "plainlist") return QString::number(static_cast<QListWidget*>(control)->currentRow());
  return {};
}

// Converts to UTF-8 on the way in, and LinesOf converts from UTF-8 on the way out, so a character
// such as "ü" compares equal after passing through the list.
TStringList ListOf(const QStringList& lines) {
  TStringList list;
  for (const QString& line : lines) list.Add(line.toStdString());
  return list;
}

// Keeps the order of the lines, so comparing two results checks the position of a line as well as
// its text.
QStringList LinesOf(const TStringList& list) {
  QStringList lines;
  for (int i = 0; i < list.Count(); ++i) lines << QString::fromStdString(list.Strings(i));
  return lines;
}

}  // namespace

// Qt Test runs the private slots as tests. A slot with a partner named with "_data" runs once per
// row of that partner's table, and its QFETCH names and types must match the columns declared
// there.
class TControlSettingsTest : public QObject {
  Q_OBJECT

 private slots:
  // The list starts with a line of another key and a stale line of the control's key
  // ("Key=stale"); `expected` is the whole list afterwards.
  void save_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("expected");

    const QString other = "Other=x";
    // The value has its own "=", so the written line has two. The first one ends the key and the
    // rest belongs to the value, which the load table relies on with "Key=a=b".
    QTest::newRow("an edit writes its text, '=' and all")
        << "edit"
        << "C:=\\data ü.json" << QStringList{other, "Key=C:=\\data ü.json"};
    // The stale line has to disappear altogether. A line "Key=" would be something else, because
    // loading treats a present key with an empty value differently from a missing key.
    QTest::newRow("an empty edit removes the key") << "edit"
                                                   << "" << QStringList{other};
    QTest::newRow("a checked box writes 1") << "checkbox"
                                            << "checked" << QStringList{other, "Key=1"};
    QTest::newRow("an unchecked box writes 0") << "checkbox"
                                               << "unchecked" << QStringList{other, "Key=0"};
    QTest::newRow("a fixed list writes the selected entry's text") << "fixedcombo"
                                                                   << "1" << QStringList{other, "Key=UTF-8 BOM"};
    // No selection leaves nothing to write, yet the stale line must still go, or the next load
    // would bring back an old choice.
    QTest::newRow("a fixed list with nothing selected writes no key") << "fixedcombo"
                                                                      << "-1" << QStringList{other};
    QTest::newRow("an editable combo writes its text, even one not in the list")
        << "editcombo"
        << "Mac" << QStringList{other, "Key=Mac"};
    QTest::newRow("a check list writes the checked rows ascending") << "checklist"
                                                                    << "5,0,2" << QStringList{other, "Key=0,2,5"};
    QTest::newRow("a check list with nothing checked writes no key") << "checklist"
                                                                     << "" << QStringList{other};
    QTest::newRow("a memo writes numbered lines and a count, leaving out empty values")
        << "memo"
        << "first\n\nthird" << QStringList{other, "Key=stale", "Key1=first", "Key3=third", "KeyN=3"};
    // The zero count is written rather than left out, because loading without a count keeps the
    // old text, while a count of 0 empties the memo.
    QTest::newRow("an empty memo writes a zero count") << "memo"
                                                       << "" << QStringList{other, "Key=stale", "KeyN=0"};
    QTest::newRow("a page control writes the current index") << "pages"
                                                             << "2" << QStringList{other, "Key=2"};
    // For a kind that is not stored, the stale line must survive: saving may neither write the key
    // nor remove it.
    QTest::newRow("a spin box is not stored") << "spinbox"
                                              << "42" << QStringList{other, "Key=stale"};
    QTest::newRow("a list that cannot be checked is not stored") << "plainlist"
                                                                 << "1" << QStringList{other, "Key=stale"};
  }

  void save() {
    QFETCH(QString, kind);
    QFETCH(QString, state);
    QFETCH(QStringList, expected);

    std::unique_ptr<QWidget> control = MakeControl(kind);
    SetState(control.get(), kind, state);
    // The stale line makes a difference between writing, removing and ignoring the key: the result
    // has a new value, no line or the old value.
    TStringList list = ListOf({"Other=x", "Key=stale"});
    SaveControl(list, "Key", control.get());
    // Comparing the whole list also catches damage to the neighbour line and left-over or doubled
    // lines of the key.
    QCOMPARE(LinesOf(list), expected);
  }

  // Loading `lines` into a control in state `initial` leaves it in state `expected`.
  void load_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("expected");

    QTest::newRow("an edit takes the value") << "edit"
                                             << "old" << QStringList{"Key=a=b"} << "a=b";
    // A present key with nothing after the "=" empties the edit. The next row is the counterpart:
    // with no such key the old text stays.
    QTest::newRow("an edit takes an empty value of a present key") << "edit"
                                                                   << "old" << QStringList{"Key="} << "";
    QTest::newRow("an edit keeps its text when the key is missing") << "edit"
                                                                    << "old" << QStringList{"Other=x"} << "old";
    QTest::newRow("keys match in any letter case") << "edit"
                                                   << "old" << QStringList{"KEY=new"} << "new";
    QTest::newRow("a box is checked by 1") << "checkbox"
                                           << "unchecked" << QStringList{"Key=1"} << "checked";
    QTest::newRow("a box is unchecked by 0") << "checkbox"
                                             << "checked" << QStringList{"Key=0"} << "unchecked";
    QTest::newRow("a box is unchecked by anything but 1") << "checkbox"
                                                          << "checked" << QStringList{"Key=true"} << "unchecked";
    // The value is compared as it stands, without trimming, unlike the pieces of a check list
    // below.
    QTest::newRow("a box is unchecked by 1 with blanks") << "checkbox"
                                                         << "checked" << QStringList{"Key= 1"} << "unchecked";
    QTest::newRow("a box keeps its mark when the key is missing") << "checkbox"
                                                                  << "checked" << QStringList{} << "checked";
    QTest::newRow("a fixed list selects the entry ignoring letter case") << "fixedcombo"
                                                                         << "0" << QStringList{"Key=utf-8 bom"} << "1";
    // The initial index is 2 and not 0, so a control that fell back to its first entry would fail
    // the row. The other rows that expect an unchanged control also start away from the default
    // where they can.
    QTest::newRow("a fixed list keeps its selection for an unknown entry") << "fixedcombo"
                                                                           << "2" << QStringList{"Key=UTF-16"} << "2";
    QTest::newRow("a fixed list keeps its selection when the key is missing") << "fixedcombo"
                                                                              << "2" << QStringList{} << "2";
    QTest::newRow("an editable combo takes any text") << "editcombo"
                                                      << "Unix" << QStringList{"Key=Mac"} << "Mac";
    // Rows 1 and 3 start checked and are not in the value, so they must lose their marks: loading
    // replaces the set of checked rows and does not add to it.
    QTest::newRow("a check list checks exactly the rows listed") << "checklist"
                                                                 << "1,3" << QStringList{"Key=0,2,5"} << "0,2,5";
    // Of the pieces, " 4 " gives 4, "2 " gives 2 and "+1" gives 1. Skipped are "x", the empty
    // piece, -1, 6 (the last of six rows is 5) and 9999999999, which does not fit a 32-bit int.
    // Row 0 was checked before and is not listed, so "1,2,4" is left.
    QTest::newRow("a check list trims pieces and skips bad and out-of-range ones")
        << "checklist"
        << "0" << QStringList{"Key= 4 ,x,6,-1,,2 ,+1, 9999999999"} << "1,2,4";
    QTest::newRow("a check list with an empty value unchecks all") << "checklist"
                                                                   << "0,1" << QStringList{"Key="} << "";
    QTest::newRow("a check list keeps its marks when the key is missing") << "checklist"
                                                                          << "0,1" << QStringList{"Other=3"} << "0,1";
    // The count of 3 drives the reading, not the keys that exist: "Key2" is missing and becomes an
    // empty line. Each line gets a break, the last one too, hence the "\n" at the end.
    QTest::newRow("a memo reads its numbered lines, empty ones included")
        << "memo"
        << "old" << QStringList{"Key1=first", "Key3=third", "KeyN=3"} << "first\n\nthird\n";
    // Without "KeyN" the memo counts as not stored, so neither the bare key nor "Key1" may change
    // its text.
    QTest::newRow("a memo needs its count, not the bare key") << "memo"
                                                              << "old" << QStringList{"Key=x", "Key1=first"} << "old";
    // The count key is present, so the memo is loaded, but "two" is taken as zero lines. The old
    // text is therefore cleared instead of kept as in the row before.
    QTest::newRow("a memo with an invalid count reads no lines")
        << "memo"
        << "old" << QStringList{"Key1=first", "KeyN=two"} << "";
    QTest::newRow("a page control shows the stored page") << "pages"
                                                          << "0" << QStringList{"Key=2"} << "2";
    // Three pages have the indexes 0 to 2, so 3 is the first one out of range.
    QTest::newRow("a page control ignores an index past the last page") << "pages"
                                                                        << "1" << QStringList{"Key=3"} << "1";
    QTest::newRow("a page control ignores a negative index") << "pages"
                                                             << "1" << QStringList{"Key=-1"} << "1";
    // "0x" begins with a digit, so reading just the leading number would switch to page 0.
    // Starting from page 1 makes such a change visible.
    QTest::newRow("a page control ignores a value that is no number") << "pages"
                                                                      << "1" << QStringList{"Key=0x"} << "1";
    QTest::newRow("a spin box is left alone") << "spinbox"
                                              << "5" << QStringList{"Key=42"} << "5";
    QTest::newRow("a list that cannot be checked is left alone") << "plainlist"
                                                                 << "1" << QStringList{"Key=0,2"} << "1";
  }

  void load() {
    QFETCH(QString, kind);
    QFETCH(QString, initial);
    QFETCH(QStringList, lines);
    QFETCH(QString, expected);

    std::unique_ptr<QWidget> control = MakeControl(kind);
    SetState(control.get(), kind, initial);
    // Confirms that the initial state was really taken. Otherwise a row that expects the control
    // to stay unchanged could pass or fail for the wrong reason.
    QCOMPARE(State(control.get(), kind), initial);
    LoadControl(ListOf(lines), "Key", control.get());
    QCOMPARE(State(control.get(), kind), expected);
  }

  // What one control saves, a fresh control of its kind loads back; saving that again
  // gives the same lines.
  void roundTrip_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("state");
    // The state of the second control before loading. It differs from the saved state in each row,
    // so a load that did nothing would be noticed.
    QTest::addColumn<QString>("fresh");
    QTest::addColumn<QString>("loaded");

    QTest::newRow("edit") << "edit"
                          << "C:\\data\\events.json"
                          << "x"
                          << "C:\\data\\events.json";
    QTest::newRow("check box, checked") << "checkbox"
                                        << "checked"
                                        << "unchecked"
                                        << "checked";
    QTest::newRow("check box, unchecked") << "checkbox"
                                          << "unchecked"
                                          << "checked"
                                          << "unchecked";
    QTest::newRow("fixed list") << "fixedcombo"
                                << "2"
                                << "0"
                                << "2";
    QTest::newRow("editable combo") << "editcombo"
                                    << "Mac"
                                    << "Unix"
                                    << "Mac";
    QTest::newRow("check list") << "checklist"
                                << "0,2,5"
                                << "1"
                                << "0,2,5";
    // The loaded text ends every line with a break, so the widget shows a last empty
    // line; the stored lines are unchanged by that.
    QTest::newRow("memo with an empty line inside") << "memo"
                                                    << "a\n\nc"
                                                    << "x"
                                                    << "a\n\nc\n";
    // A final break ends a line and does not begin another, so "a\n\n" is the two lines "a" and
    // "". It is stored as "Key1=a" and "KeyN=2", and loading ends both lines with a break, which
    // gives the same text again.
    QTest::newRow("memo ending in empty lines") << "memo"
                                                << "a\n\n"
                                                << "x"
                                                << "a\n\n";
    QTest::newRow("page control") << "pages"
                                  << "1"
                                  << "2"
                                  << "1";
  }

  void roundTrip() {
    QFETCH(QString, kind);
    QFETCH(QString, state);
    QFETCH(QString, fresh);
    QFETCH(QString, loaded);

    std::unique_ptr<QWidget> original = MakeControl(kind);
    SetState(original.get(), kind, state);
    TStringList saved;
    // The list starts empty here, so it holds nothing but the lines of this control and can be
    // compared as a whole further down.
    SaveControl(saved, "Key", original.get());

    std::unique_ptr<QWidget> copy = MakeControl(kind);
    SetState(copy.get(), kind, fresh);
    LoadControl(saved, "Key", copy.get());
    QCOMPARE(State(copy.get(), kind), loaded);

    TStringList again;
    SaveControl(again, "Key", copy.get());
    // Compares what is stored and not what is shown. A memo may come back with one more break at
    // its end, as "a\n\nc" does, but it must still save the same lines.
    QCOMPARE(LinesOf(again), LinesOf(saved));
  }

  void tablesRunInOrderAndSkipNullControls() {
    QLineEdit source;
    source.setText("in.ndjson");
    QCheckBox header;
    header.setChecked(true);
    QTabWidget pages;
    pages.addTab(new QWidget, "All");
    pages.addTab(new QWidget, "Custom");
    // Page 1 is chosen because a new tab widget already stands on page 0, and loading that would
    // prove nothing.
    pages.setCurrentIndex(1);

    TStringList list;
    list.Add("NotMine=1");
    // The null item must leave no "Missing" line and must not stop the items after it. The blank
    // at the start of " SelectCustomColumns" is part of the key and has to be written and found
    // again unchanged.
    SaveControls(list, {ControlItem(&source, "SourceFile"), ControlItem(nullptr, "Missing"),
                        ControlItem(&header, "OutHeader"), ControlItem(&pages, " SelectCustomColumns")});
    QCOMPARE(LinesOf(list),
             (QStringList{"NotMine=1", "SourceFile=in.ndjson", "OutHeader=1", " SelectCustomColumns=1"}));

    QLineEdit source2;
    QCheckBox header2;
    QTabWidget pages2;
    pages2.addTab(new QWidget, "All");
    pages2.addTab(new QWidget, "Custom");
    // The null item comes first and has the same key as the item after it, so skipping it must not
    // use up the value meant for source2.
    const std::vector<TControlItem> items = {ControlItem(nullptr, "SourceFile"), ControlItem(&source2, "SourceFile"),
                                             ControlItem(&header2, "OutHeader"),
                                             ControlItem(&pages2, " SelectCustomColumns")};
    LoadControls(list, items);
    QCOMPARE(source2.text(), QStringLiteral("in.ndjson"));
    QVERIFY(header2.isChecked());
    QCOMPARE(pages2.currentIndex(), 1);

    // A later item with the same key wins on save; on load each gets the value.
    QLineEdit first;
    QLineEdit second;
    first.setText("first");
    second.setText("second");
    TStringList shared;
    // The span only refers to the temporary vector. That vector lives until the end of the full
    // statement, so it is still there while SaveControls runs, but a span kept in a variable would
    // be left pointing at nothing.
    SaveControls(shared, std::span<const TControlItem>(
                             std::vector<TControlItem>{ControlItem(&first, "Name"), ControlItem(&second, "NAME")}));
    // "Name" and "NAME" are one key because letter case is ignored, so the second item replaces
    // the line of the first instead of adding another, and the line takes the later spelling.
    QCOMPARE(LinesOf(shared), QStringList{"NAME=second"});
  }
};

// Widgets need a QApplication before they are constructed, and this main creates it. The moc file
// has to be included below because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_MAIN(TControlSettingsTest)
#include "ControlSettings_test.moc"
