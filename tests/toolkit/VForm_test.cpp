/*
 * Runs the form class against real Qt events and checks what it tells the user and how it changes
 * its controls. An answerer installed before each test stands in for the modal message box and
 * records owner, kind, title and text, so calls that would block return at once and can be
 * compared with expected values. Table-driven tests keep each call as a function in a data row and
 * run it on a fresh form. Event hooks and file drops are tested by sending synthetic events
 * straight to widgets, and the free text helpers are compared with literal strings.
 */
#include "toolkit/VForm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDate>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/AboutTexts.h"
#include "toolkit/ListViewHelpers.h"

using dunmarrow::TMessageKind;
using dunmarrow::TVForm;
using dunmarrow::TWinProcHandler;

using TFormCall = std::function<bool(TVForm&)>;
// QTest stores column values in a QVariant, so addColumn and QFETCH need both types declared as
// metatypes. The macro has to stand at global scope, before the tests that use it.
Q_DECLARE_METATYPE(TFormCall)
Q_DECLARE_METATYPE(TMessageKind)

namespace {

// One message box as the answerer saw it. The strings are copies, so they remain readable after
// the call that opened the box has returned.
struct TShownBox {
  // Kept only to compare addresses. It dangles once the form is destroyed, so it must not be
  // dereferenced later.
  const TVForm* Owner;
  TMessageKind Kind;
  std::string Title;
  std::string Text;
};

// Builds the data a file manager would offer: one file URL for each path, in the given order. The
// caller owns the result and must keep it alive for the whole drag, because the drag events hold
// only a pointer to it.
std::unique_ptr<QMimeData> FileMime(const QStringList& paths) {
  auto mime = std::make_unique<QMimeData>();
  QList<QUrl> urls;
  for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
  mime->setUrls(urls);
  return mime;
}

// Drags `mime` over `target` as the file manager would and drops it; returns whether
// the drag was accepted.
bool DragAndDrop(QWidget* target, const QMimeData* mime) {
  // The position is in the target's own coordinates, just inside its top left corner.
  const QPoint pos(5, 5);
  QDragEnterEvent enter(pos, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  // A target that refuses the enter gets neither move nor drop, as in a real drag, so false here
  // means that nothing was dropped.
  if (!enter.isAccepted()) return false;
  QDragMoveEvent move(pos, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  QDropEvent drop(QPointF(pos), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

// Reads the first column of the top-level rows in view order; child items are not visited.
QStringList Captions(const QTreeWidget& view) {
  QStringList captions;
  for (int i = 0; i < view.topLevelItemCount(); ++i) captions << view.topLevelItem(i)->text(0);
  return captions;
}

// The parent owns the view and the view owns its items, so callers must not delete the returned
// pointer. Only the first column gets text, whatever the column count.
QTreeWidget* MakeView(QWidget* parent, int columns, const QStringList& captions) {
  auto* view = new QTreeWidget(parent);
  view->setColumnCount(columns);
  // Several rows can be selected at once. In single selection mode, selecting a second row would
  // clear the first, and the row-selection test needs both to stay selected.
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  for (const QString& caption : captions) new QTreeWidgetItem(view, QStringList{caption});
  return view;
}

}  // namespace

// QtTest runs init and cleanup around each test function and again around each data row, so no row
// sees boxes or form state left by another. A slot whose name ends in _data supplies the rows for
// the slot named without that ending.
class TVFormTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    FBoxes.clear();
    FForm = std::make_unique<TVForm>();
    // The checks and messages called without a title are expected to use this caption, so the data
    // rows repeat the same text.
    FForm->setWindowTitle("Main Window");
    // The answerer is set on the class and not on one form, and it captures this test object. It
    // therefore has to be taken out again in cleanup.
    TVForm::SetMessageBoxAnswerer(
        [this](const TVForm& owner, TMessageKind kind, const std::string& title, const std::string& text) {
          FBoxes.push_back({&owner, kind, title, text});
          return QMessageBox::Ok;
        });
  }

  void cleanup() {
    TVForm::SetMessageBoxAnswerer(nullptr);
    // The hook test may already have destroyed the form; resetting an empty pointer does nothing.
    FForm.reset();
  }

  // Each row pairs a check with its result and the one warning it may show. A title is compared
  // only when a warning is expected, so silent rows leave it empty.
  void inputChecks_data() {
    QTest::addColumn<TFormCall>("call");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("warning");  // empty: no box at all
    QTest::addColumn<QString>("title");

    const QString caption = "Main Window";
    QTest::newRow("WarnPleaseEnter always warns and fails")
        << TFormCall([](TVForm& f) { return f.WarnPleaseEnter("a file name"); }) << false << "Please, enter a file name"
        << caption;
    QTest::newRow("WarnPleaseEnter with a title uses that title")
        << TFormCall([](TVForm& f) { return f.WarnPleaseEnter("Options", "a file name"); }) << false
        << "Please, enter a file name"
        << "Options";
    QTest::newRow("CheckIf passes a true expression silently")
        << TFormCall([](TVForm& f) { return f.CheckIf(true, "x"); }) << true << ""
        << "";
    QTest::newRow("CheckIf warns on a false expression")
        << TFormCall([](TVForm& f) { return f.CheckIf(false, "Output File"); }) << false << "Please, enter Output File"
        << caption;
    QTest::newRow("CheckNotEmpty warns on an empty value")
        << TFormCall([](TVForm& f) { return f.CheckNotEmpty("", "Source File"); }) << false
        << "Please, enter Source File" << caption;
    QTest::newRow("CheckNotEmpty passes a blank, which is a character")
        << TFormCall([](TVForm& f) { return f.CheckNotEmpty(" ", "Source File"); }) << true << ""
        << "";
    // -2147483648 is the smallest value of a 32-bit signed integer, so it has to pass. The next
    // row takes 2147483648, one more than the largest value 2147483647, and has to fail.
    QTest::newRow("CheckStrToInt passes the lowest 32-bit integer")
        << TFormCall([](TVForm& f) { return f.CheckStrToInt("-2147483648", "Rows"); }) << true << ""
        << "";
    QTest::newRow("CheckStrToInt warns past the 32-bit range")
        << TFormCall([](TVForm& f) { return f.CheckStrToInt("2147483648", "Rows"); }) << false << "Please, enter Rows"
        << caption;
    QTest::newRow("CheckStrToInt warns on text that is no number")
        << TFormCall([](TVForm& f) { return f.CheckStrToInt("12a", "Rows"); }) << false << "Please, enter Rows"
        << caption;
    QTest::newRow("CheckStrToInt warns on an empty value")
        << TFormCall([](TVForm& f) { return f.CheckStrToInt("", "Rows"); }) << false << "Please, enter Rows" << caption;
    QTest::newRow("CheckStrToInt with a minimum passes the minimum")
        << TFormCall([](TVForm& f) { return f.CheckStrToInt("1", "Rows", 1); }) << true << ""
        << "";
    // 0 is a valid integer but lies below the minimum 1, so the warning adds the limit: "Rows"
    // becomes "Rows (>= 1)".
    QTest::newRow("CheckStrToInt with a minimum names it when below")
        << TFormCall([](TVForm& f) { return f.CheckStrToInt("0", "Rows", 1); }) << false << "Please, enter Rows (>= 1)"
        << caption;
    // The text fails as a number before any bound could matter, yet the warning still names both
    // bounds, so the user learns the full rule at once.
    QTest::newRow("CheckStrToInt with bounds names both for text")
        << TFormCall([](TVForm& f) { return f.CheckStrToInt("abc", "Max. View Rows", 1, 2147483647); }) << false
        << "Please, enter Max. View Rows (>= 1, <= 2147483647)" << caption;
    QTest::newRow("CheckStrToInt with bounds gives the same warning out of range")
        << TFormCall([](TVForm& f) { return f.CheckStrToInt("11", "Lines", -5, 10); }) << false
        << "Please, enter Lines (>= -5, <= 10)" << caption;
    // Two calls share one row: -5 and 10 are the bounds themselves and both must pass. The &&
    // gives true only if both do, and the empty warning demands that neither opened a box.
    QTest::newRow("CheckStrToInt with bounds passes both bounds") << TFormCall([](TVForm& f) {
      return f.CheckStrToInt("-5", "Lines", -5, 10) && f.CheckStrToInt("10", "Lines", -5, 10);
    }) << true << ""
                                                                  << "";
  }

  void inputChecks() {
    QFETCH(TFormCall, call);
    QFETCH(bool, expected);
    QFETCH(QString, warning);
    QFETCH(QString, title);

    // The call has to come first, since it is what fills the list of boxes checked below.
    QCOMPARE(call(*FForm), expected);
    if (warning.isEmpty()) {
      QCOMPARE(FBoxes.size(), std::size_t{0});
      return;
    }
    // A failed QCOMPARE leaves the function, so the element at index 0 is read only when it
    // exists. The exact count also catches a check that warns twice.
    QCOMPARE(FBoxes.size(), std::size_t{1});
    QCOMPARE(FBoxes[0].Owner, FForm.get());
    QCOMPARE(FBoxes[0].Kind, TMessageKind::mkWarning);
    QCOMPARE(QString::fromStdString(FBoxes[0].Title), title);
    QCOMPARE(QString::fromStdString(FBoxes[0].Text), warning);
  }

  // The calls here are made for their message and not for a result, so each lambda uses the comma
  // operator to drop whatever the call gives and return true, which fits the common function type.
  void messageBoxes_data() {
    QTest::addColumn<TFormCall>("call");
    QTest::addColumn<TMessageKind>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");

    const QString caption = "Main Window";
    QTest::newRow("an error is titled with the caption")
        << TFormCall([](TVForm& f) { return f.ErrorMessage("Disk full"), true; }) << TMessageKind::mkError << caption
        << "Disk full" << true;
    // The arguments fill the specifiers in order: "a.json" replaces %s and 5 replaces %d, giving
    // "Cannot open a.json (5)."
    QTest::newRow("an error builds its text from a format") << TFormCall([](TVForm& f) {
      return f.ErrorMessage("Cannot open %s (%d).", {std::string("a.json"), 5}), true;
    }) << TMessageKind::mkError << caption << "Cannot open a.json (5)."
                                                            << true;
    QTest::newRow("an error with a title")
        << TFormCall([](TVForm& f) { return f.ErrorMessage("Convert", "Failed."), true; }) << TMessageKind::mkError
        << "Convert"
        << "Failed." << true;
    QTest::newRow("an error with a title and a format") << TFormCall([](TVForm& f) {
      return f.ErrorMessage("Convert", "%s of %d", {"3", 4}), true;
    }) << TMessageKind::mkError << "Convert"
                                                        << "3 of 4" << true;
    // Two specifiers meet one argument: the first %s becomes "one" and the second stays in the
    // text as written.
    QTest::newRow("a warning whose format lacks arguments keeps the specifier")
        << TFormCall([](TVForm& f) { return f.Warning("%s and %s", {"one"}), true; }) << TMessageKind::mkWarning
        << caption << "one and %s" << true;
    QTest::newRow("a warning with a title")
        << TFormCall([](TVForm& f) { return f.Warning(std::string("Check"), "Careful"), true; })
        << TMessageKind::mkWarning << "Check"
        << "Careful" << true;
  }

  void messageBoxes() {
    QFETCH(TFormCall, call);
    QFETCH(TMessageKind, kind);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(bool, expected);

    QCOMPARE(call(*FForm), expected);
    QCOMPARE(FBoxes.size(), std::size_t{1});
    QCOMPARE(FBoxes[0].Owner, FForm.get());
    QCOMPARE(FBoxes[0].Kind, kind);
    QCOMPARE(QString::fromStdString(FBoxes[0].Title), title);
    QCOMPARE(QString::fromStdString(FBoxes[0].Text), text);
  }

  // Without an answerer the real box opens: owned by the form, with the question icon,
  // Yes and No for a confirmation, and the text shown as plain text. The test presses No
  // itself.
  void confirmationShowsAPlainTextQuestionBox() {
    // Undoes what init installed; otherwise the recorder would answer and no window would open.
    TVForm::SetMessageBoxAnswerer(nullptr);
    QMessageBox* seen = nullptr;
    bool plainText = false;
    QTimer timer;
    timer.setInterval(10);
    // ShowMessageBox does not return while its modal box is open, so the checks and the click must
    // run from inside the box's event loop. The timer is started before the call for that reason.
    connect(&timer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // The timer can fire before the box is up; it then keeps running and tries again 10 ms
      // later.
      if (box == nullptr) return;
      // Stopped before the click, so the checks run once only.
      timer.stop();
      seen = box;
      plainText = box->textFormat() == Qt::PlainText;
      QCOMPARE(box->parentWidget(), FForm.get());
      QCOMPARE(box->icon(), QMessageBox::Question);
      QCOMPARE(box->windowTitle(), QString("Main Window"));
      // The tags must come back as literal characters. File names and other data may contain such
      // text, and rich text would turn it into formatting.
      QCOMPARE(box->text(), QString("<b>Delete</b> a.csv?"));
      QVERIFY(box->button(QMessageBox::Yes) != nullptr);
      // The click closes the box and makes the waiting ShowMessageBox call return No.
      box->button(QMessageBox::No)->click();
    });
    timer.start();
    FForm->show();
    QCOMPARE(FForm->ShowMessageBox(TMessageKind::mkConfirm, "Main Window", "<b>Delete</b> a.csv?"), QMessageBox::No);
    // Shows that the lambda really met a box. The pointer is only tested for null, because the box
    // may be gone by now.
    QVERIFY(seen != nullptr);
    QVERIFY(plainText);
  }

  // The current year is a column of its own, so the results do not depend on the clock. With an
  // empty company the blank after the years remains.
  void formatCopyright_data() {
    QTest::addColumn<int>("startYear");
    QTest::addColumn<QString>("company");
    QTest::addColumn<int>("currentYear");
    QTest::addColumn<QString>("expected");

    QTest::newRow("in the start year the year stands alone")
        << 2016 << "" << 2016 << QString::fromUtf8("Copyright \u00A9 2016 ");
    // The end of the range is the year modulo 100: 2017 gives 17, hence "2016-17".
    QTest::newRow("a year later the range ends in the last two digits")
        << 2016 << "" << 2017 << QString::fromUtf8("Copyright \u00A9 2016-17 ");
    QTest::newRow("the company follows the years after a blank")
        << 2016 << "Brackwater Works" << 2026 << QString::fromUtf8("Copyright \u00A9 2016-26 Brackwater Works");
    // 2005 modulo 100 is 5, which must be padded to "05" and not printed as "1999-5".
    QTest::newRow("a single-digit year keeps its leading zero")
        << 1999 << "X" << 2005 << QString::fromUtf8("Copyright \u00A9 1999-05 X");
  }

  void formatCopyright() {
    QFETCH(int, startYear);
    QFETCH(QString, company);
    QFETCH(int, currentYear);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(dunmarrow::FormatCopyright(startYear, company.toStdString(), currentYear)),
             expected);
  }

  // Leaving out the third argument must equal passing today's year. The first comparison covers a
  // single year, the second a start year of 2016.
  void formatCopyrightUsesTheCurrentYear() {
    const int year = QDate::currentDate().year();
    QCOMPARE(dunmarrow::FormatCopyright(year, "Co"), dunmarrow::FormatCopyright(year, "Co", year));
    QCOMPARE(dunmarrow::FormatCopyright(2016, ""), dunmarrow::FormatCopyright(2016, "", year));
  }

  void formatEdition() {
    QCOMPARE(QString::fromStdString(dunmarrow::FormatEdition(64)), QString("64-Bit Edition"));
    QCOMPARE(QString::fromStdString(dunmarrow::FormatEdition(32)), QString("32-Bit Edition"));
  }

  // The remembered row follows the selection; a row whose selection changed is
  // repainted (the repaint itself is Qt's).
  void listViewSelectItemRemembersTheSelectedRow() {
    QTreeWidget* view = MakeView(FForm.get(), 2, {"a", "b", "c"});
    int remembered = 0;
    // Making the item current also selects it. The helper is then called by hand with the row and
    // its new state, as a selection handler would call it.
    view->setCurrentItem(view->topLevelItem(2));
    dunmarrow::ListViewSelectItem(view, remembered, 2, true);
    QCOMPARE(remembered, 2);
    view->clearSelection();
    dunmarrow::ListViewSelectItem(view, remembered, 2, false);
    // -1 stands for no selected row.
    QCOMPARE(remembered, -1);
    // Rows 1 and 0 are now selected together, and the report for row 0 makes 0 the remembered row.
    view->topLevelItem(1)->setSelected(true);
    view->topLevelItem(0)->setSelected(true);
    dunmarrow::ListViewSelectItem(view, remembered, 0, true);
    QCOMPARE(remembered, 0);
    // Rows out of range are ignored.
    remembered = 7;
    view->clearSelection();
    // Neither the remembered 7 nor the reported -1 is a row of this three-row view, so no item
    // exists for either, and the result must still be -1.
    dunmarrow::ListViewSelectItem(view, remembered, -1, false);
    QCOMPARE(remembered, -1);
  }

  void enableControls() {
    QPushButton a, b;
    // A null entry in the list is skipped, and the button after it is still disabled.
    TVForm::EnableControls(false, {&a, nullptr, &b});
    QVERIFY(!a.isEnabled() && !b.isEnabled());
    TVForm::EnableControls(true, {&a, &b});
    QVERIFY(a.isEnabled() && b.isEnabled());
  }

  // The newest hook sees an event first; one that consumes it stops the older hooks and
  // the control; destroying the form gives the control its own handling back.
  void hookChainRunsNewestFirstAndRestores() {
    QLineEdit outside;  // outlives the form, so the restore can be seen
    std::vector<std::string> log;
    bool consume = false;
    // Makes a hook that logs its name. It holds the log and the consume flag by reference, so
    // changing the flag later affects hooks already installed; name and mayConsume are copied.
    auto hook = [&](const char* name, bool mayConsume) {
      return [&log, &consume, name, mayConsume](QWidget* control, TWinProcHandler* handler, QEvent& msg) {
        // The line edit also receives events of Qt's own; those pass through unlogged, so the log
        // holds only what the test sends.
        if (msg.type() != QEvent::User) return false;
        // A "?" would mark a handler whose control is not the widget passed to the hook, so
        // comparing with the plain names checks that too.
        log.push_back(std::string(name) + (control == handler->Control() ? "" : "?"));
        return mayConsume && consume;
      };
    };
    TWinProcHandler* first = FForm->SubClass(&outside, hook("first", false));
    TWinProcHandler* second = FForm->SubClass(&outside, hook("second", true));
    TWinProcHandler* third = FForm->SubClass(&outside, hook("third", false));
    // The newest handler points to the next older one, and the oldest points to nothing.
    QCOMPARE(third->NextHandler(), second);
    QCOMPARE(second->NextHandler(), first);
    QVERIFY(first->NextHandler() == nullptr);

    QEvent event(QEvent::User);
    QApplication::sendEvent(&outside, &event);
    QCOMPARE(log, std::vector<std::string>({"third", "second", "first"}));

    log.clear();
    consume = true;
    QApplication::sendEvent(&outside, &event);
    // "second" now returns true, so "first" is missing from the log. "third" is newer and has
    // already run.
    QCOMPARE(log, std::vector<std::string>({"third", "second"}));

    // A hook may pass the event on itself before it decides.
    log.clear();
    FForm->SubClass(&outside, [&log](QWidget*, TWinProcHandler* handler, QEvent& msg) {
      if (msg.type() != QEvent::User) return false;
      // Runs the older hooks from inside this one. Consume is still true, so "third" and "second"
      // log first, the result is true, and this hook's own entry comes last.
      const bool consumed = handler->InheritedWndProc(msg);
      log.push_back(consumed ? "fourth after consumed" : "fourth after passed");
      return true;
    });
    QApplication::sendEvent(&outside, &event);
    QCOMPARE(log, std::vector<std::string>({"third", "second", "fourth after consumed"}));

    log.clear();
    // Destroys the form while the widget, the log and the flag still exist. The hooks refer to all
    // of them.
    FForm.reset();
    QApplication::sendEvent(&outside, &event);
    QVERIFY(log.empty());
    // Typed keys must reach the line edit as if it had never been hooked.
    QTest::keyClicks(&outside, "ok");
    QCOMPARE(outside.text(), QString("ok"));
  }

  void hooksOnAScrollAreaSeeItsViewport() {
    auto* view = MakeView(FForm.get(), 1, {});
    int seen = 0;
    // The hook must get the view as its control even when the event went to the inner viewport.
    // One event to each of the two widgets gives the count of 2.
    FForm->SubClass(view, [&seen, view](QWidget* control, TWinProcHandler*, QEvent& msg) {
      if (msg.type() == QEvent::User && control == view) ++seen;
      return false;
    });
    QEvent event(QEvent::User);
    QApplication::sendEvent(view->viewport(), &event);
    QApplication::sendEvent(view, &event);
    QCOMPARE(seen, 2);
  }

  void fileDrops() {
    auto* layout = new QVBoxLayout(FForm.get());
    auto* edit = new QLineEdit(FForm.get());
    auto* list = MakeView(FForm.get(), 2, {"present"});
    auto* button = new QPushButton("Other", FForm.get());
    // The three pointers have different types, so the list type is spelled out to convert them to
    // QWidget*.
    for (QWidget* w : std::initializer_list<QWidget*>{edit, list, button}) layout->addWidget(w);

    std::vector<std::string> events;
    // Logs the edit's text along with the name, which shows that the text is already set when the
    // callback runs.
    FForm->SetOnFileDropped([&](QLineEdit* e, const std::string& name) {
      QCOMPARE(e, edit);
      events.push_back("FileDropped " + name + " -> " + edit->text().toStdString());
    });

    // Registered before showing: hooked by the show step. The button is registered after.
    FForm->EnableDroppingFile(edit);
    FForm->EnableDroppingFile(list);
    FForm->EnableDroppingFile(edit);  // a second registration changes nothing
    FForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
    FForm->EnableDroppingFile(button);

    // The names cover a blank, a non-ASCII letter and a plain case, since both blanks and such
    // letters are escaped in a URL and have to come back unchanged.
    const auto three = FileMime({"/d/a b.json", "/d/ß.csv", "/d/c.txt"});
    QVERIFY(DragAndDrop(edit, three.get()));
    // Each file replaces the text before it, so the last of the three stays, while the callback
    // ran once per file in drop order.
    QCOMPARE(edit->text(), QString("/d/c.txt"));
    QCOMPARE(events,
             std::vector<std::string>({"FileDropped /d/a b.json -> /d/a b.json", "FileDropped /d/ß.csv -> /d/ß.csv",
                                       "FileDropped /d/c.txt -> /d/c.txt"}));

    // Other kinds of control take the drop and ignore it.
    events.clear();
    // The mouse is over the viewport of a scroll area and not over its frame, so the drop is sent
    // there although the list itself was registered.
    QVERIFY(DragAndDrop(list->viewport(), three.get()));
    QCOMPARE(Captions(*list), QStringList({"present"}));
    QVERIFY(DragAndDrop(button, three.get()));
    QVERIFY(events.empty());

    // A drag without local files is left to the control.
    QMimeData web;
    web.setUrls({QUrl("https://example.org/a.json")});
    QVERIFY(!DragAndDrop(button, &web));
    QVERIFY(events.empty());
  }

  // File names are taken whole, however long: a name cut at some length would name
  // another file, or none.
  void longDroppedFileNamesAreNotCut() {
    auto* edit = new QLineEdit(FForm.get());
    FForm->show();
    FForm->EnableDroppingFile(edit);
    // The path has 3 + 150 + 1 + 150 + 5 = 309 characters. No such file has to exist, because only
    // the name is passed on.
    const QString longName = "/d/" + QString(150, 'a') + "/" + QString(150, 'b') + ".json";
    const auto mime = FileMime({longName});
    QVERIFY(DragAndDrop(edit, mime.get()));
    QCOMPARE(edit->text(), longName);
  }

  void dropTargetsWaitForTheShow() {
    auto* edit = new QLineEdit(FForm.get());
    FForm->EnableDroppingFile(edit);
    const auto mime = FileMime({"/d/a.json"});
    QDropEvent drop(QPointF(1, 1), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    int dropped = 0;
    FForm->SetOnFileDropped([&](QLineEdit*, const std::string&) { ++dropped; });
    // The edit is registered but the form has not been shown, so the callback count must stay 0.
    QApplication::sendEvent(edit, &drop);
    QCOMPARE(dropped, 0);
    FForm->show();
    QVERIFY(DragAndDrop(edit, mime.get()));
    QCOMPARE(dropped, 1);
    // Showing again adds no second drop hook.
    FForm->hide();
    FForm->show();
    QVERIFY(DragAndDrop(edit, mime.get()));
    // One more drop raises the count from 1 to 2; a second hook installed by the second show would
    // have made it 3.
    QCOMPARE(dropped, 2);
  }

 private:
  // Rebuilt by init for each run; a test may empty it early to watch what destruction does.
  std::unique_ptr<TVForm> FForm;
  std::vector<TShownBox> FBoxes;
};

// Supplies main with a QApplication, which widgets need. The class is declared in a .cpp file, so
// its moc output has to be included after it.
QTEST_MAIN(TVFormTest)
#include "VForm_test.moc"
