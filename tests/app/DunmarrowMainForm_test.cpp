// The main window as a user drives it: the preview, the start checks, whole runs with
// their end states, the column panel against changing sources, dropped files and the
// settings file.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDropEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include "app/ColumnSelectPanel.h"
#include "app/DunmarrowMainForm.h"
#include "app/NDJSettingsForm.h"
#include "app/ViewCSVFileForm.h"
#include "settings/AppFolder.h"
#include "settings/AppSettings.h"
#include "support/ChildWidget.h"
#include "support/Compressed.h"
#include "support/ModalAnswer.h"
#include "textio/CharFilter.h"
#include "toolkit/FileDialogs.h"
#include "toolkit/ListViewEx.h"
#include "toolkit/MultiInputBox.h"
#include "toolkit/Progress.h"

using namespace dunmarrow;

namespace {

// The bytes come back unchanged, so a comparison also sees carriage returns and a byte order mark.
// A file that cannot be opened gives an empty string, not an error: a check that some text is
// absent from the settings file says something only after a start or a close has written that
// file.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces what the file held. The folder must exist already, and a failed open or write goes
// unreported here. The stream closes when the function returns, so a window opened or refreshed
// afterwards finds the whole text on disk.
void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The texts of one preview row, caption first, as the table asks for them.
QStringList Row(TListViewEx* view, int index) {
  // Index counts from 0, while the first preview row carries the caption "1".
  TListItem item;
  item.Index = index;
  // Calls the data handler of the view directly, which fills the caption and the sub items of the
  // one row asked for. No painting or scrolling is involved, so a row out of sight can be read as
  // well. A row that has a caption and no sub items, such as the closing "..." row, gives a list
  // of one text.
  view->OnData()(view, item);
  QStringList texts{QString::fromStdString(item.Caption)};
  for (const std::string& s : item.SubItems) texts << QString::fromStdString(s);
  return texts;
}

// Gives the entries in the order the list shows them, which is the column order a user sees after
// moves. The check marks are not part of the result; tests read those from the items.
QStringList Entries(QListWidget* box) {
  QStringList texts;
  for (int i = 0; i < box->count(); ++i) texts << box->item(i)->text();
  return texts;
}

// Clicks the check mark of entry `row` of the column list, where the style draws it.
void ToggleEntry(QListWidget* box, int row) {
  // The option has to describe the entry as the view would draw it: without the check indicator
  // feature the style is not told that the entry has a mark to place. The item rectangle is in
  // viewport coordinates, which is why the click goes to the viewport and not to the list itself.
  // Callers bring the column page to the front with ShowPage first.
  QStyleOptionViewItem option;
  option.initFrom(box->viewport());
  option.rect = box->visualItemRect(box->item(row));
  option.widget = box;
  option.features |= QStyleOptionViewItem::HasCheckIndicator;
  const QRect check = box->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, box);
  const Qt::CheckState before = box->item(row)->checkState();
  QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, check.center());
  // Makes a click that missed the mark show up here instead of as a puzzling output later. In a
  // helper, a failing QVERIFY marks the test as failed but returns from the helper alone, so the
  // calling test carries on with its next line.
  QVERIFY(box->item(row)->checkState() != before);
}

// Clicks the tab of a column page.
void ShowPage(TDunmarrowMainForm& form, int page) {
  // Page 0 is the first page and page 1 the one with the column list. The click goes to the middle
  // of the tab, and the comparison at the end confirms that the page really changed before a test
  // uses what is on it.
  QTabBar* tabs = Child<QTabWidget>(form, "SelectPageControl")->tabBar();
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(page).center());
  QCOMPARE(Child<QTabWidget>(form, "SelectPageControl")->currentIndex(), page);
}

void SelectEntry(QListWidget* box, int row) {
  // Clicks right of the middle, by a quarter of the width, so the entry is selected without
  // touching the mark that ToggleEntry clicks. For an entry 200 pixels wide starting at x = 0 the
  // middle is 99 and the click lands at x = 149.
  const QRect r = box->visualItemRect(box->item(row));
  QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, r.center() + QPoint(r.width() / 4, 0));
}

// Drops `fileNames` on `target` as a file manager would.
void DropFiles(QWidget* target, const QStringList& fileNames) {
  // The data object lives on the stack for the length of this call. That is enough because
  // sendEvent delivers at once, but a target that handles the files later must have copied their
  // names before the drop event returns.
  QMimeData mime;
  QList<QUrl> urls;
  for (const QString& name : fileNames) urls.append(QUrl::fromLocalFile(name));
  mime.setUrls(urls);
  const QPoint pos(5, 5);
  // A drop is preceded by an enter and a move, so a target that decides there whether to accept
  // the files gets its chance. The answers to these two are not looked at here: the drop is sent
  // either way, and tests judge by what the window shows afterwards.
  QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  QDragMoveEvent move(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
}

void DropFile(QWidget* target, const QString& fileName) { DropFiles(target, {fileName}); }

// Lists the names directly inside the folder, subfolders included but not entered, without their
// path. The sort is needed because a directory iterator promises no order.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// The fixture of the window tests. QtTest calls init before and cleanup after each test function
// and each data row, so every one of them gets an empty folder, its own settings file path and an
// empty message list. A test writes its input files, opens a window with NewForm, drives it
// through the helpers below and then compares labels, lists and written files. A function ending
// in _data supplies the rows for the function of the same name without that ending.
class TDunmarrowMainFormTest : public QObject {
  Q_OBJECT

 public slots:
  // Stands in for the browser.
  void OpenUrl(const QUrl& url) { FOpenedUrls << url; }

 private:
  // Filled by OpenUrl, which QDesktopServices finds by its name through the meta object; that is
  // why the function is a slot. Unlike FMessages this list is not emptied by init, so a test that
  // counts its entries clears it first.
  QList<QUrl> FOpenedUrls;
  std::unique_ptr<QTemporaryDir> FDir;
  std::string FSettingsFile;
  QStringList FMessages;

  // Gives the full path of a name inside the folder of the running test and creates nothing. The
  // name may contain a subfolder, as in logs/1.ndjson; that folder has to be created separately.
  std::string Path(const std::string& name) const { return FDir->filePath(QString::fromStdString(name)).toStdString(); }

  // Gives back null when the window does not get on screen in time, so callers check the pointer
  // before they use it. What the window should find at its start, above all the settings file,
  // must be written before this call.
  std::unique_ptr<TDunmarrowMainForm> NewForm() {
    auto form = std::make_unique<TDunmarrowMainForm>();
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get())) return nullptr;
    QCoreApplication::processEvents();  // the first preview is queued by the first show
    return form;
  }

  // Clears first, because typed keys are inserted into the text that is there. Typing alone loads
  // nothing; the click on Refresh does. The preview is loaded by the time the click returns, and
  // callers read the table without waiting. A discovery of the whole file, when that option is on,
  // still goes on after the return and needs a wait of its own.
  void TypeSource(TDunmarrowMainForm& form, const std::string& path) {
    Child<QLineEdit>(form, "SourceEdit")->clear();
    QTest::keyClicks(Child<QLineEdit>(form, "SourceEdit"), QString::fromStdString(path));
    QTest::mouseClick(Child<QPushButton>(form, "RefreshSourceViewButton"), Qt::LeftButton);
  }

  // Enters the name key by key, so whatever reacts to a change of the output name reacts as it
  // would for a user. No button is clicked afterwards: the test of the workbook output depends on
  // the controls following the text alone.
  void TypeOutput(TDunmarrowMainForm& form, const std::string& path) {
    Child<QLineEdit>(form, "OutputEdit")->clear();
    QTest::keyClicks(Child<QLineEdit>(form, "OutputEdit"), QString::fromStdString(path));
  }

  // Waits for both the worker count and the Start button, since the window has finished with a run
  // only when it offers the next one. The wait keeps the event loop going, which the end of the
  // run needs to reach the window. True does not mean success: a failed or refused start also ends
  // with the button enabled, so callers check the status, the messages or the output. False means
  // 20 seconds went by.
  bool RunToEnd(TDunmarrowMainForm& form) {
    QTest::mouseClick(Child<QPushButton>(form, "StartButton"), Qt::LeftButton);
    return QTest::qWaitFor(
        [&] { return form.ActiveThreads() == 0 && Child<QPushButton>(form, "StartButton")->isEnabled(); }, 20000);
  }

 private slots:
  // The folder of the previous test is deleted when the new one replaces it in FDir.
  void init() {
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    FSettingsFile = Path("dunmarrow.ini");
    // Cleared before the new switch is parsed, so that nothing from an earlier test remains. The
    // -config switch then points the window at a file inside the test folder, away from the
    // settings of the person running the tests. The file does not exist yet, so a test that writes
    // none starts from the defaults.
    ResetSettingsSwitches();
    ParseSettingsSwitches({"-config", FSettingsFile});
    FMessages.clear();
    // Replaces the message boxes by a function that notes the text and answers OK. A real box
    // would wait for a click and hold the test up. An empty FMessages at the end of a test
    // therefore means that the window raised no box through this path.
    TVForm::SetMessageBoxAnswerer([this](const TVForm&, TMessageKind, const std::string&, const std::string& text) {
      FMessages << QString::fromStdString(text);
      return QMessageBox::Ok;
    });
  }

  // Runs after a failed test as well. Dropping the answerer matters because the one from init
  // refers to this object, and some tests install their own that refer to their local variables,
  // which are gone by now.
  void cleanup() {
    TVForm::SetMessageBoxAnswerer({});
    ResetSettingsSwitches();
  }

  // No settings file exists here, so what the window shows are its built-in defaults: the switches
  // off, UTF-8, Windows line ends, the first page and a row limit of 1000. With no source named,
  // the preview has no rows and raises no message.
  void firstStartShowsTheDefaults() {
    auto form = NewForm();
    QVERIFY(form);
    QCOMPARE(form->windowTitle(), QStringLiteral("Dunmarrow 1.7"));
    for (QCheckBox* box :
         {Child<QCheckBox>(*form, "QuoteColumnsCheckBox"), Child<QCheckBox>(*form, "OutHeaderCheckBox"),
          Child<QCheckBox>(*form, "OutUpperCaseCheckBox"), Child<QCheckBox>(*form, "OutLowerCaseCheckBox")})
      QVERIFY(!box->isChecked());
    QCOMPARE(Child<QComboBox>(*form, "OutFileFormatComboBox")->currentText(), QStringLiteral("UTF-8"));
    QCOMPARE(Child<QComboBox>(*form, "OutFileEndingsComboBox")->currentText(), QStringLiteral("Windows"));
    QCOMPARE(Child<QTabWidget>(*form, "SelectPageControl")->currentIndex(), 0);
    QCOMPARE(Child<QLabel>(*form, "MaxRowsLabel")->text(), QStringLiteral("1000"));
    QCOMPARE(Child<TListViewEx>(*form, "SourceView")->ItemsCount(), 0);
    // The label follows the pointer size of the build: 8 bytes give "64-Bit Edition", 4 bytes
    // "32-Bit Edition".
    QCOMPARE(Child<QLabel>(*form, "EditionLabel")->text(), QStringLiteral("%1-Bit Edition").arg(sizeof(void*) * 8));
    // Compared up to the dash alone, which leaves the closing year free to change.
    QVERIFY(Child<QLabel>(*form, "CopyrightLabel")->text().startsWith(QStringLiteral("Copyright © 2016-")));
    QVERIFY(Child<QPushButton>(*form, "StartButton")->isEnabled());
    QVERIFY(!Child<QPushButton>(*form, "BreakButton")->isEnabled());
    QVERIFY(FMessages.isEmpty());
  }

  void theMakersLabelOpensItsPage() {
    // Sends https addresses to the OpenUrl slot of this object, so the click is recorded and no
    // browser starts.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "OpenUrl");
    auto form = NewForm();
    QVERIFY(form);
    QTest::mouseClick(Child<TLinkLabel>(*form, "Label15"), Qt::LeftButton);
    // Taken back before the comparison, because a failing QCOMPARE leaves the function at once and
    // the handler would then stay in force for the tests that follow.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QCOMPARE(FOpenedUrls,
             QList<QUrl>{QUrl(QStringLiteral("https://quorvane.example/dunmarrow.php?referer=dunmarrow"))});
  }

  // Walks through all child widgets of the window and asks Qt's accessibility layer for the name
  // of those that can take the focus. A control added without a caption, a label or an accessible
  // name fails here, with its object name and class in the output.
  void everyControlHasAnAccessibleName() {
    auto form = NewForm();
    QVERIFY(form);
    for (QWidget* w : form->findChildren<QWidget*>()) {
      // isVisibleTo asks whether the widget would show with the window, so widgets on a tab page
      // that is not in front are passed over, as are those the keyboard cannot reach.
      if (!w->isVisibleTo(form.get()) || w->focusPolicy() == Qt::NoFocus) continue;
      if (qobject_cast<QAbstractButton*>(w) != nullptr && !static_cast<QAbstractButton*>(w)->text().isEmpty())
        continue;  // a button's caption is its name
      // Names beginning with qt_ belong to widgets that Qt creates inside its own controls. The
      // next line passes over the inner parts of a combo box for a like reason: the combo box
      // itself is what has to carry the name.
      if (w->objectName().startsWith(QStringLiteral("qt_"))) continue;
      if (w->parentWidget() != nullptr && qobject_cast<QComboBox*>(w->parentWidget()) != nullptr) continue;
      // A label showing a value is named by its text, or by its description while empty.
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
      QVERIFY2(accessible != nullptr && !accessible->text(QAccessible::Name).isEmpty(),
               qPrintable(w->objectName() + " " + w->metaObject()->className()));
    }
  }

  // Starts in the source edit and presses Tab once for each expected name, then compares the whole
  // list, so one misplaced control shows with the complete order that was found.
  void tabOrderFollowsTheLayout() {
    auto form = NewForm();
    QVERIFY(form);
    // Keyboard focus exists only in the active window. Without this wait focusWidget could still
    // be null when the loop asks it for a name.
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    // The column page is brought forward so that its list and buttons take part in the order.
    ShowPage(*form, 1);
    Child<QLineEdit>(*form, "SourceEdit")->setFocus();
    // The names in the order the focus should visit them. The list changes with the layout: a new
    // control that can take the focus has to be entered at its place. UnwindArrayComboBox is
    // missing because it is disabled while arrays are written as JSON text, and Tab passes over
    // disabled controls. The name qt_tabwidget_tabbar is the one Qt gives the tab bar.
    const QStringList expected{"SourceEdit",
                               "SourceButton",
                               "SourceFormatComboBox",
                               "RecordPathEdit",
                               "OutputEdit",
                               "OutputButton",
                               "QuoteColumnsCheckBox",
                               "OutHeaderCheckBox",
                               "OutFileFormatComboBox",
                               "ColumnDelimiterComboBox",
                               "ViewOutputFileButton",
                               "OutUpperCaseCheckBox",
                               "OutLowerCaseCheckBox",
                               "OutFileEndingsComboBox",
                               "RefreshSourceViewButton",
                               "ArraysComboBox",
                               "SafeFormulasCheckBox",
                               "PresetButton",
                               "SourceView",
                               "MaxRowsLabel",
                               "DiscoverAllCheckBox",
                               "qt_tabwidget_tabbar",
                               "SelectListBox",
                               "SelectResetNamesButton",
                               "SelectCheckAllButton",
                               "SelectUnCheckAllButton",
                               "SelectReArrangeButton",
                               "StartButton",
                               "EditSettingsButton",
                               "Label15",
                               "CloseButton"};
    QStringList order;
    for (qsizetype i = 0; i < expected.size(); ++i) {
      // The name is noted before the key is pressed, so the first entry is the edit that was given
      // the focus above.
      order << QApplication::focusWidget()->objectName();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(order, expected);  // Stop, the move buttons and the rename box are disabled while idle
  }

  // The first two rows leave several things missing at once to fix the order of the checks: the
  // source, then the columns, then the output. In the second row both the ticked columns and the
  // output are missing and the columns are named. The third row uses the first page, where no
  // ticks are asked for, so the output is the next thing to be missed.
  void startChecksWarnInOrder_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("customPage");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("warning");
    QTest::newRow("no source: only the source is named") << "" << true << ""
                                                         << "Please, enter Source File";
    QTest::newRow("custom page with nothing checked comes before the output") << "in.ndjson" << true << ""
                                                                              << "Please, enter Select Columns";
    QTest::newRow("no output") << "in.ndjson" << false << ""
                               << "Please, enter Output File";
  }
  // An empty source or output in the row means that the edit is left alone. The file in.ndjson
  // exists in each case, so a warning cannot come from an unreadable source.
  void startChecksWarnInOrder() {
    QFETCH(QString, source);
    QFETCH(bool, customPage);
    QFETCH(QString, output);
    QFETCH(QString, warning);
    WriteAll(Path("in.ndjson"), "{\"a\":1}\n");
    auto form = NewForm();
    QVERIFY(form);
    if (!source.isEmpty()) TypeSource(*form, Path(source.toStdString()));
    if (!output.isEmpty()) TypeOutput(*form, Path(output.toStdString()));
    ShowPage(*form, customPage ? 1 : 0);
    QTest::mouseClick(Child<QPushButton>(*form, "StartButton"), Qt::LeftButton);
    // The whole list is compared, so a second warning after the expected one would fail the test
    // too.
    QCOMPARE(FMessages, QStringList{warning});
    QCOMPARE(form->ActiveThreads(), 0);
    QVERIFY(Child<QPushButton>(*form, "StartButton")->isEnabled());
    QVERIFY(Child<QLineEdit>(*form, "SourceEdit")->isEnabled());
    QVERIFY(!std::filesystem::exists(FSettingsFile));  // a refused start saves nothing
  }

  // The output that is the source itself, through a link, is refused at Start after the
  // other checks: a warning, no run, no settings saved, the source kept.
  void startRefusesAnOutputThatIsTheSource() {
    WriteAll(Path("in.ndjson"), "{\"a\":1}\n");
    // The two names differ as texts and in their folder entries, so the check has to find out that
    // both lead to the same file. A comparison of the typed paths would let this start through.
    std::filesystem::create_symlink(Path("in.ndjson"), Path("link.csv"));
    auto form = NewForm();
    QVERIFY(form);
    TypeSource(*form, Path("in.ndjson"));
    TypeOutput(*form, Path("link.csv"));
    QTest::mouseClick(Child<QPushButton>(*form, "StartButton"), Qt::LeftButton);
    // The message quotes both paths as the user typed them, the link and not the file it leads to.
    QCOMPARE(FMessages,
             QStringList{QString::fromStdString("The output file \"" + Path("link.csv") + "\" is the source file \"" +
                                                Path("in.ndjson") + "\"; writing it would destroy the source")});
    QCOMPARE(form->ActiveThreads(), 0);
    QVERIFY(Child<QPushButton>(*form, "StartButton")->isEnabled());
    QVERIFY(!std::filesystem::exists(FSettingsFile));
    QCOMPARE(QString::fromStdString(ReadAll(Path("in.ndjson"))), QStringLiteral("{\"a\":1}\n"));
  }

  // The column rows counts the items of the table, including the closing "..." item. With 20 lines
  // and a limit of 5 the table holds 5 records and that item, so 6, and the label reads "5+". A
  // file of exactly 5 lines gives the same, since reaching the limit is enough; whether another
  // line follows does not matter.
  void previewShowsRowsAndTheRowLimit_data() {
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("rowsLabel");
    QTest::addColumn<bool>("moreRow");
    QTest::newRow("fewer lines than the limit") << 3 << 1000 << 3 << "3" << false;
    QTest::newRow("more lines than the limit") << 20 << 5 << 6 << "5+" << true;
    QTest::newRow("exactly the limit still shows that more may follow") << 5 << 5 << 6 << "5+" << true;
    QTest::newRow("an empty file") << 0 << 1000 << 0 << "0" << false;
  }
  void previewShowsRowsAndTheRowLimit() {
    QFETCH(int, lines);
    QFETCH(int, limit);
    QFETCH(int, rows);
    QFETCH(QString, rowsLabel);
    QFETCH(bool, moreRow);
    std::string text;
    // Two keys in each line, so that a loaded preview has two columns besides the row number. The
    // first line is {"n":0,"s":"x"}.
    for (int i = 0; i < lines; ++i) text += "{\"n\":" + std::to_string(i) + ",\"s\":\"x\"}\n";
    WriteAll(Path("in.ndjson"), text);
    auto form = NewForm();
    QVERIFY(form);
    // Set directly, which loads nothing. The preview is then loaded once, either by the change of
    // the limit or by the click on Refresh in the other branch.
    Child<QLineEdit>(*form, "SourceEdit")->setText(QString::fromStdString(Path("in.ndjson")));
    if (limit != 1000) {
      // Through the link, as a user changes it; the table reloads at once.
      AnswerNextModal<TMultiInputDialog>([limit](TMultiInputDialog* box) {
        box->Edit()->setText(QString::number(limit));
        QTest::mouseClick(box->OkButton(), Qt::LeftButton);
      });
      // The dialog runs its own event loop inside this click, which returns only after the dialog
      // has closed. That is why the answer had to be arranged before; set up after the click, it
      // would come too late.
      QTest::mouseClick(Child<QLabel>(*form, "MaxRowsLabel"), Qt::LeftButton);
      QCOMPARE(Child<QLabel>(*form, "MaxRowsLabel")->text(), QString::number(limit));
    } else {
      QTest::mouseClick(Child<QPushButton>(*form, "RefreshSourceViewButton"), Qt::LeftButton);
    }
    QCOMPARE(Child<TListViewEx>(*form, "SourceView")->ItemsCount(), rows);
    QCOMPARE(Child<QLabel>(*form, "RowsLabel")->text(), rowsLabel);
    // An empty file leaves the row number column alone. Otherwise there are three columns: the row
    // number, n and s.
    QCOMPARE(Child<TListViewEx>(*form, "SourceView")->ColumnCount(), lines == 0 ? 1 : 3);
    // The row number comes first and counts from 1, then the values of the first line, n = 0 and s
    // = x.
    if (lines > 0) QCOMPARE(Row(Child<TListViewEx>(*form, "SourceView"), 0), (QStringList{"1", "0", "x"}));
    // The last item sits at index rows - 1, here 5, and has a caption but no values behind it.
    if (moreRow) QCOMPARE(Row(Child<TListViewEx>(*form, "SourceView"), rows - 1), QStringList{"..."});
  }

  // The time to show the first 1000 lines of a large source: only those lines are read,
  // whatever the file's size.
  void previewLoadBenchmark() {
    // Skipped in normal test runs, since building the input and measuring take time and the result
    // depends on the machine.
    if (qEnvironmentVariableIsEmpty("DUNMARROW_BENCH")) QSKIP("set DUNMARROW_BENCH to measure the preview load");
    std::string text;
    // Writes 200,000 lines with a nested object, a decimal number and an array, while the preview
    // needs a thousand. For i = 150 the name is N53, as 150 % 97 is 53, and the amount is 50.25,
    // as 1050 % 1000 is 50.
    for (int i = 0; i < 200'000; ++i)
      text += "{\"id\":" + std::to_string(i) + ",\"user\":{\"name\":\"N" + std::to_string(i % 97) +
              "\",\"city\":\"Lima\"},\"amount\":" + std::to_string(i * 7 % 1000) + ".25,\"tags\":[1,2]}\n";
    WriteAll(Path("large.ndjson"), text);
    auto form = NewForm();
    QVERIFY(form);
    // Calls the load directly, so the typing and the click are not part of the time. QBENCHMARK
    // may run the statement several times to get a stable figure, which is fine because each load
    // starts again from the same file.
    QBENCHMARK { form->RefreshSourceView(Path("large.ndjson")); }
    QCOMPARE(Child<QLabel>(*form, "RowsLabel")->text(), QStringLiteral("1000+"));
  }

  // Loads a good file first so that the column list has something to lose, then names two sources
  // that cannot be shown. Each time the reason appears as the one row of the table, and the column
  // list keeps a and b.
  void previewOfAMissingFileShowsTheStatusAndKeepsThePanel() {
    WriteAll(Path("in.ndjson"), "{\"a\":1,\"b\":2}\n");
    auto form = NewForm();
    QVERIFY(form);
    TypeSource(*form, Path("in.ndjson"));
    QListWidget* box = Child<TColumnSelectPanel>(*form, "ColumnPanel")->SelectListBox();
    QCOMPARE(Entries(box), (QStringList{"a", "b"}));
    TypeSource(*form, Path("gone.ndjson"));
    // A single column and a single row: the table is used to show the status text. The row label
    // below still reads 0, because this row is not a record.
    QCOMPARE(Child<TListViewEx>(*form, "SourceView")->ColumnCount(), 1);
    QCOMPARE(Child<TListViewEx>(*form, "SourceView")->ItemsCount(), 1);
    QCOMPARE(
        Row(Child<TListViewEx>(*form, "SourceView"), 0),
        QStringList{QStringLiteral("File \"%1\" does not exist.").arg(QString::fromStdString(Path("gone.ndjson")))});
    QCOMPARE(Child<QLabel>(*form, "RowsLabel")->text(), QStringLiteral("0"));
    QCOMPARE(Entries(box), (QStringList{"a", "b"}));

    // A pipe is not read: nothing would ever end the wait for its lines.
    const std::string fifo = Path("source.fifo");
    // Nobody opens the other end of this pipe, so an attempt to open it for reading in the
    // ordinary way would block the window and with it the test.
    QCOMPARE(mkfifo(fifo.c_str(), 0600), 0);
    TypeSource(*form, fifo);
    QCOMPARE(Row(Child<TListViewEx>(*form, "SourceView"), 0),
             QStringList{QStringLiteral("File \"%1\" is not a regular file.").arg(QString::fromStdString(fifo))});
    QCOMPARE(Entries(box), (QStringList{"a", "b"}));
    QVERIFY(FMessages.isEmpty());
  }

  void previewTakesTheUnionOfKeysAndShowsWhatTheCsvWillHold() {
    // Names differing only in letter case are one column, spelled as first met; a row
    // without the exact spelling shows its caseless match, as the conversion writes it.
    const std::string wide(400, 'w');
    WriteAll(Path("in.ndjson"),
             "{\"id\":1,\"Name\":\"Ann\"}\n{\"name\":\"Bob\",\"extra\":\"" + wide + "\"}\n{\"ID\":3}\n");
    // The three lines spell their keys id and Name, then name and extra, then ID. The result is
    // three columns, id, Name and extra, each spelled as it was first met.
    auto form = NewForm();
    QVERIFY(form);
    TypeSource(*form, Path("in.ndjson"));
    QCOMPARE(Child<TListViewEx>(*form, "SourceView")->ItemsCount(), 3);
    QCOMPARE(Row(Child<TListViewEx>(*form, "SourceView"), 0), (QStringList{"1", "1", "Ann", ""}));
    // The second line has no id, so that cell is empty, and its lower-case name fills the column
    // headed Name. The long value is given in full; the cap applies to the width of the column and
    // not to the text.
    QCOMPARE(Row(Child<TListViewEx>(*form, "SourceView"), 1), (QStringList{"2", "", "Bob", wide.c_str()}));
    QCOMPARE(Row(Child<TListViewEx>(*form, "SourceView"), 2), (QStringList{"3", "3", "", ""}));
    const TStringList& names = form->PreviewColumnNames();
    QCOMPARE(names.Count(), 3);
    QCOMPARE(QString::fromStdString(names.Strings(1)), QStringLiteral("Name"));
    QCOMPARE(form->PreviewColumnWidths().GetValue(0), 50);   // short values
    QCOMPARE(form->PreviewColumnWidths().GetValue(2), 300);  // capped

    TypeOutput(*form, Path("out.csv"));
    QTest::mouseClick(Child<QCheckBox>(*form, "OutHeaderCheckBox"), Qt::LeftButton);
    QVERIFY(RunToEnd(*form));
    // The file agrees with the preview rows cell by cell: Bob stands under Name and the 3 of the
    // last line under id, although both were spelled differently in the source.
    QCOMPARE(ReadAll(Path("out.csv")), "id,Name,extra\r\n1,Ann,\r\n,Bob," + wide + "\r\n3,,\r\n");
  }

  // Each preview column's header and its entry on the column page tell, as a tool tip,
  // in how many of the lines shown it has a value and the kinds seen.
  void columnToolTipsTellWhatEachColumnHolds() {
    WriteAll(Path("in.ndjson"), "{\"id\":1,\"Name\":\"Ann\"}\n{\"name\":null,\"id\":\"2\"}\n{\"tags\":[1]}\n");
    auto form = NewForm();
    QVERIFY(form);
    TypeSource(*form, Path("in.ndjson"));
    // A null counts as a value: Name is Ann in the first line and null in the second, which makes
    // 2 of 3. The kinds are not listed in the order met, since id is a number first and a text
    // second, yet the tip names text before number.
    const QStringList expected{"Values in 2 of 3 records; text, number", "Values in 2 of 3 records; text, null",
                               "Values in 1 of 3 records; array"};
    QAbstractItemModel* model = Child<TListViewEx>(*form, "SourceView")->model();
    QStringList headers;
    // Starts at 1 because column 0 holds the row number and stands for no source column.
    for (int c = 1; c < model->columnCount(); ++c)
      headers << model->headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString();
    QCOMPARE(headers, expected);
    ShowPage(*form, 1);
    QListWidget* box = Child<TColumnSelectPanel>(*form, "ColumnPanel")->SelectListBox();
    QStringList entries;
    // The column list has no row number entry, so its first entry corresponds to the second column
    // of the table. With that shift both lists of tips must be equal.
    for (int row = 0; row < box->count(); ++row) entries << box->item(row)->toolTip();
    QCOMPARE(entries, expected);
  }

  // The "Delimiter:" drop-down joins the fields with the chosen character, quotes the
  // fields that hold it, and is kept in the settings file (only when it is not the comma).
  void theDelimiterDropDownChoosesTheOutputDelimiter() {
    // Each value holds one of the possible delimiters, so the quotes show which one is in force:
    // with the comma p,q is quoted, with the semicolon x;y is, and with the tab neither needs it.
    WriteAll(Path("in.ndjson"), "{\"a\":\"x;y\",\"b\":\"p,q\"}\n");
    {
      // The inner block ends the first window before the second is created, so the second one can
      // know the choice only from the settings file.
      auto form = NewForm();
      QVERIFY(form);
      QComboBox* combo = Child<QComboBox>(*form, "ColumnDelimiterComboBox");
      QCOMPARE(combo->currentIndex(), 0);
      QCOMPARE(combo->count(), 4);
      TypeSource(*form, Path("in.ndjson"));
      TypeOutput(*form, Path("out.csv"));
      QVERIFY(RunToEnd(*form));
      QCOMPARE(ReadAll(Path("out.csv")), std::string("x;y,\"p,q\"\r\n"));
      // The run just before has written the settings, so the file exists and the missing key means
      // that the comma is stored by leaving the key out.
      QVERIFY(ReadAll(FSettingsFile).find("ColumnDelimiter") == std::string::npos);

      // On a closed combo box the Down key chooses the next entry, as a keyboard user would do it.
      QTest::keyClick(combo, Qt::Key_Down);
      QCOMPARE(combo->currentText(), QStringLiteral("Semicolon  ;"));
      QVERIFY(RunToEnd(*form));
      QCOMPARE(Child<QLabel>(*form, "StatusLabel")->text(), QStringLiteral("Completed."));
      QCOMPARE(ReadAll(Path("out.csv")), std::string("\"x;y\";p,q\r\n"));
      QVERIFY(form->close());
    }
    // The line breaks on both sides make sure that a whole line matches and not the end of some
    // longer key.
    QVERIFY(ReadAll(FSettingsFile).find("\r\nColumnDelimiter=;\r\n") != std::string::npos);
    auto form = NewForm();
    QVERIFY(form);
    QComboBox* combo = Child<QComboBox>(*form, "ColumnDelimiterComboBox");
    QCOMPARE(combo->currentIndex(), 1);
    // From the semicolon at index 1 two steps lead to the tab at index 3, the last of the four
    // entries.
    QTest::keyClick(combo, Qt::Key_Down);
    QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(combo->currentText(), QStringLiteral("Tab"));
    // Nothing was typed into this window: the source and the output come from the settings file as
    // well. The tab is stored as the word tab, as the check below shows.
    QVERIFY(RunToEnd(*form));
    QCOMPARE(ReadAll(Path("out.csv")), std::string("x;y\tp,q\r\n"));
    QVERIFY(ReadAll(FSettingsFile).find("\r\nColumnDelimiter=tab\r\n") != std::string::npos);
    QVERIFY(FMessages.isEmpty());
  }

  // The "Arrays:" drop-down: each element a column, or the elements of the array picked
  // from those of the preview as rows; the preview shows the columns the run writes, and
  // the choice is kept in the settings file (nothing written for the JSON text).
  void theArraysDropDownWritesColumnsOrRows() {
    // The first line holds an array of texts, a text that merely looks like an array, and an array
    // of objects inside an object. The second line has an empty array and lacks the other keys,
    // which shows what each way of writing does with missing elements.
    WriteAll(Path("in.ndjson"),
             "{\"id\":1,\"tags\":[\"a\",\"b\"],\"s\":\"[x]\",\"o\":{\"items\":[{\"k\":1},{\"k\":2}]}}\n"
             "{\"id\":2,\"tags\":[]}\n");
    // Collects the names of the preview columns in their order; the row number column is not among
    // them.
    auto columnNames = [](TDunmarrowMainForm& form) {
      QStringList names;
      for (int i = 0; i < form.PreviewColumnNames().Count(); ++i)
        names.append(QString::fromStdString(form.PreviewColumnNames().Strings(i)));
      return names;
    };
    {
      auto form = NewForm();
      QVERIFY(form);
      QComboBox* arrays = Child<QComboBox>(*form, "ArraysComboBox");
      QComboBox* unwind = Child<QComboBox>(*form, "UnwindArrayComboBox");
      QCOMPARE(arrays->currentText(), QStringLiteral("As JSON text"));
      QVERIFY(!unwind->isEnabled());
      // The preview is loaded here once. The changes of the drop-downs below rebuild its columns
      // at once, since the names are compared after the key press with no further click on
      // Refresh.
      TypeSource(*form, Path("in.ndjson"));
      TypeOutput(*form, Path("out.csv"));
      QTest::mouseClick(Child<QCheckBox>(*form, "OutHeaderCheckBox"), Qt::LeftButton);
      QCOMPARE(columnNames(*form), (QStringList{"id", "tags", "s", "o_items"}));
      // Only the values that are arrays are offered, not a string that looks like one.
      QCOMPARE(unwind->count(), 2);
      QCOMPARE(unwind->itemText(0), QStringLiteral("tags"));
      QCOMPARE(unwind->itemText(1), QStringLiteral("o_items"));

      QTest::keyClick(arrays, Qt::Key_Down);
      QCOMPARE(arrays->currentText(), QStringLiteral("One column per element"));
      // The longest tags array in the preview has two elements, which gives tags_1 and tags_2. The
      // objects in o_items are taken apart further, so the element number stands in the middle of
      // the name: o_items_1_k and o_items_2_k.
      QCOMPARE(columnNames(*form), (QStringList{"id", "tags_1", "tags_2", "s", "o_items_1_k", "o_items_2_k"}));
      QVERIFY(RunToEnd(*form));
      // The second record has the id and nothing for the other five columns, hence 2 followed by
      // five commas. The text [x] is written as it is.
      QCOMPARE(ReadAll(Path("out.csv")),
               std::string("id,tags_1,tags_2,s,o_items_1_k,o_items_2_k\r\n1,a,b,[x],1,2\r\n2,,,,,\r\n"));

      QTest::keyClick(arrays, Qt::Key_Down);
      QVERIFY(unwind->isEnabled());
      // The list stands on tags, its first entry, and one step down picks o_items. The table then
      // has one column for the key inside the elements, o_items_k.
      QTest::keyClick(unwind, Qt::Key_Down);
      QCOMPARE(unwind->currentText(), QStringLiteral("o_items"));
      QCOMPARE(columnNames(*form), (QStringList{"id", "tags", "s", "o_items_k"}));
      QVERIFY(RunToEnd(*form));
      // The first record becomes two rows, one for each element, with id, tags and s repeated and
      // o_items_k being 1 and then 2. The second record has no such array and still keeps one row
      // with an empty cell. The array not picked stays JSON text, its inner quotes doubled as CSV
      // requires.
      QCOMPARE(ReadAll(Path("out.csv")), std::string("id,tags,s,o_items_k\r\n1,\"[\"\"a\"\",\"\"b\"\"]\",[x],1\r\n"
                                                     "1,\"[\"\"a\"\",\"\"b\"\"]\",[x],2\r\n2,[],,\r\n"));
      QCOMPARE(Child<QLabel>(*form, "StatusLabel")->text(), QStringLiteral("Completed."));
      QVERIFY(form->close());
    }
    const std::string stored = ReadAll(FSettingsFile);
    // Both keys are looked for as two neighbouring lines, so their order in the file is part of
    // the check.
    QVERIFY(stored.find("\r\nArrays=rows\r\nUnwindArray=o_items\r\n") != std::string::npos);
    auto form = NewForm();
    QVERIFY(form);
    QCOMPARE(Child<QComboBox>(*form, "ArraysComboBox")->currentIndex(), 2);
    // The name of the chosen array has to survive the loading of the source at the start, which
    // fills this list anew. The stored choice is the second entry, so falling back to the first
    // one would be noticed.
    QCOMPARE(Child<QComboBox>(*form, "UnwindArrayComboBox")->currentText(), QStringLiteral("o_items"));
    QVERIFY(Child<QComboBox>(*form, "UnwindArrayComboBox")->isEnabled());
    QVERIFY(FMessages.isEmpty());
  }

  // "Protect against spreadsheet formulas" guards text values only, is kept in the
  // settings file, and the run tells how many it guarded. The presets set every option
  // they stand for (the Unix one turns the guard off), which stay the user's to change.
  void theFormulaGuardAndThePresetsSetTheOutput() {
    // Three values that could be taken for a formula: a text starting with an equals sign, the
    // text -3 and the number -3. The guard puts an apostrophe before the two texts and leaves the
    // number alone, which is why the message speaks of 2 text values.
    WriteAll(Path("in.ndjson"), "{\"f\":\"=1+1\",\"m\":\"-3\",\"n\":-3}\n");
    {
      auto form = NewForm();
      QVERIFY(form);
      QCheckBox* guard = Child<QCheckBox>(*form, "SafeFormulasCheckBox");
      QVERIFY(!guard->isChecked());
      TypeSource(*form, Path("in.ndjson"));
      TypeOutput(*form, Path("out.csv"));
      QTest::mouseClick(guard, Qt::LeftButton);
      QVERIFY(RunToEnd(*form));
      QCOMPARE(ReadAll(Path("out.csv")), std::string("'=1+1,'-3,-3\r\n"));
      // The guarded values are reported in a single box after the run, although the run itself
      // completed.
      QCOMPARE(FMessages.size(), 1);
      QVERIFY2(FMessages[0].contains(QStringLiteral("2 text values in 1 record")), qPrintable(FMessages[0]));
      QVERIFY(form->close());
    }
    QVERIFY(ReadAll(FSettingsFile).find("\r\nSafeFormulas=1\r\n") != std::string::npos);

    auto form = NewForm();
    QVERIFY(form);
    QCheckBox* guard = Child<QCheckBox>(*form, "SafeFormulasCheckBox");
    QVERIFY(guard->isChecked());
    QPushButton* presets = Child<QPushButton>(*form, "PresetButton");
    QVERIFY(presets->menu() != nullptr);
    // Triggers the menu entry by its object name without opening the menu; how the menu opens is
    // tested separately. The QVERIFY inside leaves the lambda and not the test, so after a missing
    // entry the checks that follow run as well.
    auto choose = [&](const char* name) {
      QAction* action = presets->menu()->findChild<QAction*>(QStringLiteral("PresetAction_") + QLatin1String(name));
      QVERIFY(action != nullptr);
      action->trigger();
    };
    choose("unix");
    QCOMPARE(Child<QComboBox>(*form, "OutFileFormatComboBox")->currentText(), QStringLiteral("UTF-8"));
    QCOMPARE(Child<QComboBox>(*form, "OutFileEndingsComboBox")->currentText(), QStringLiteral("Unix"));
    QVERIFY(!Child<QCheckBox>(*form, "QuoteColumnsCheckBox")->isChecked());
    QVERIFY(!guard->isChecked());  // apostrophes would reach the tools
    choose("spreadsheet");
    QCOMPARE(Child<QComboBox>(*form, "OutFileFormatComboBox")->currentText(), QStringLiteral("UTF-8 BOM"));
    QCOMPARE(Child<QComboBox>(*form, "OutFileEndingsComboBox")->currentText(), QStringLiteral("Windows"));
    QVERIFY(Child<QCheckBox>(*form, "QuoteColumnsCheckBox")->isChecked());
    QVERIFY(guard->isChecked());
    // Still the user's to change after a preset.
    QTest::mouseClick(Child<QCheckBox>(*form, "QuoteColumnsCheckBox"), Qt::LeftButton);
    QVERIFY(RunToEnd(*form));
    // The text starts with the three bytes of the UTF-8 byte order mark. The apostrophe after them
    // belongs to the guarded value.
    QCOMPARE(ReadAll(Path("out.csv")), std::string("\xEF\xBB\xBF'=1+1,'-3,-3\r\n"));
    // Spreadsheets, then Unix tools: the guard is off, in the window and in the settings
    // file the next run and `convert --settings` read.
    choose("spreadsheet");
    choose("unix");
    QVERIFY(!guard->isChecked());
    // The Unix preset shows in two places: the lines end in a bare line feed and the two texts
    // have lost their apostrophes.
    QVERIFY(RunToEnd(*form));
    QCOMPARE(ReadAll(Path("out.csv")), std::string("=1+1,-3,-3\n"));
    QVERIFY(form->close());
    // Switched off, the guard is stored by leaving its key out. The file certainly exists at this
    // point, since both the run and the close have written it.
    QCOMPARE(ReadAll(FSettingsFile).find("SafeFormulas"), std::string::npos);
  }

  // A header name given on the column page is guarded as a discovered one is, and the
  // message after the run counts it.
  void aCustomColumnNameIsGuardedAgainstFormulas() {
    // One name to be replaced by a risky one and one risky value, so that the message has to count
    // a header name and a text value separately.
    WriteAll(Path("in.ndjson"), "{\"a\":1,\"b\":\"=x\"}\n");
    auto form = NewForm();
    QVERIFY(form);
    TypeSource(*form, Path("in.ndjson"));
    TypeOutput(*form, Path("out.csv"));
    QTest::mouseClick(Child<QCheckBox>(*form, "OutHeaderCheckBox"), Qt::LeftButton);
    QTest::mouseClick(Child<QCheckBox>(*form, "SafeFormulasCheckBox"), Qt::LeftButton);
    ShowPage(*form, 1);
    TColumnSelectPanel* panel = Child<TColumnSelectPanel>(*form, "ColumnPanel");
    ToggleEntry(panel->SelectListBox(), 0);
    ToggleEntry(panel->SelectListBox(), 1);
    // The rename applies to the selected entry, so the first entry is selected again after the
    // clicks on the two check marks.
    SelectEntry(panel->SelectListBox(), 0);
    QTest::mouseClick(panel->SelectRenameCheckBox(), Qt::LeftButton);
    // Selecting the whole text makes the typed name replace whatever the box holds instead of
    // being added to it.
    panel->SelectRenameEdit()->selectAll();
    QTest::keyClicks(panel->SelectRenameEdit(), QStringLiteral("@cmd"));
    QVERIFY(RunToEnd(*form));
    // The guard also applies to the name typed on the column page: @cmd is written with an
    // apostrophe before it. The name b and the number 1 need none.
    QCOMPARE(QString::fromStdString(ReadAll(Path("out.csv"))), QStringLiteral("'@cmd,b\r\n1,'=x\r\n"));
    QCOMPARE(FMessages.size(), 1);
    QVERIFY2(FMessages[0].contains(QStringLiteral("1 header name and 1 text value in 1 record")),
             qPrintable(FMessages[0]));
  }

  // The run panel's bar keeps its width while the percent text grows to "100 %" and the
  // processed count to ten digits, and the percent text is shown whole; before, the
  // percent label took its width from its text and the bar shared a column with the count.
  void theProgressBarKeepsItsWidthAsTheNumbersGrow() {
    auto form = NewForm();
    QVERIFY(form);
    QProgressBar* bar = Child<QProgressBar>(*form, "TotalProgressBar");
    QLabel* percent = Child<QLabel>(*form, "ProgressLabel");
    TProgress& progress = form->Progress();
    // Puts a state into the progress object and has it displayed without a run. The layout
    // requests are delivered explicitly before the remaining events, so the widths read afterwards
    // belong to the new texts and not to the old ones.
    auto show = [&](std::int64_t position, std::int64_t processed) {
      progress.SetMax(100);
      progress.SetPosition(position);
      progress.SetProcessed(processed);
      progress.Display();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      QCoreApplication::processEvents();
    };
    show(0, 0);
    QCOMPARE(percent->text(), QStringLiteral("0 %"));
    // Measured after a first display, so that the baseline is a window already laid out with short
    // numbers. The second call then shows the longest percent text and a count of ten digits.
    const int width = bar->width();
    show(100, 1234567890);
    QCOMPARE(percent->text(), QStringLiteral("100 %"));
    QCOMPARE(bar->width(), width);
    // The label must be at least as wide as its text in its own font, otherwise "100 %" would be
    // cut off.
    QVERIFY(percent->width() >= percent->fontMetrics().horizontalAdvance(percent->text()));
  }

  // The presets menu opens from the mouse, the keyboard and a screen reader, and its
  // entries are chosen with the keys. The reader's ShowMenu returns before the menu opens:
  // before, the menu's own event loop ran inside the call, and the reader waited for it.
  void thePresetsMenuOpensForMouseKeyboardAndReader() {
    auto form = NewForm();
    QVERIFY(form);
    QPushButton* presets = Child<QPushButton>(*form, "PresetButton");
    QCheckBox* guard = Child<QCheckBox>(*form, "SafeFormulasCheckBox");
    QMenu* menu = presets->menu();
    QVERIFY(menu != nullptr);
    // Each time the menu shows, the next entry to choose: 1 For Spreadsheets, 2 For Unix
    // Tools, reached with Down and taken with Return.
    int opened = 0;
    int entry = 0;
    // The keys cannot be sent before the menu is open: aboutToShow comes before the menu is on
    // screen. The timer of zero milliseconds puts them off until the event loop runs again, which
    // also works while the menu keeps the click that opened it waiting. The variable entry is
    // captured by reference, so each step below sets it before it opens the menu.
    connect(menu, &QMenu::aboutToShow, this, [&] {
      ++opened;
      QTimer::singleShot(0, menu, [&] {
        for (int i = 0; i < entry; ++i) QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
      });
    });

    // The three ways in choose spreadsheets, Unix and spreadsheets again. The guard starts
    // switched off, so each choice turns it over, and a menu that opened but took no choice would
    // leave it as it was and be noticed.
    entry = 1;
    QTest::mouseClick(presets, Qt::LeftButton);
    QTRY_VERIFY(!menu->isVisible());
    QCOMPARE(opened, 1);
    QVERIFY(guard->isChecked());

    entry = 2;
    // The space bar works on the button with the focus, so the button has to receive it first.
    presets->setFocus();
    QTest::keyClick(presets, Qt::Key_Space);
    QTRY_VERIFY(!menu->isVisible());
    QCOMPARE(opened, 2);
    QVERIFY(!guard->isChecked());

    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(presets);
    QVERIFY(button != nullptr);
    // Tells a screen reader that the button opens a menu. The checks that follow cover the name,
    // the popup state and the offered action, which a reader relies on before it calls that
    // action.
    QCOMPARE(button->role(), QAccessible::ButtonMenu);
    QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Output Presets"));
    QVERIFY(button->state().hasPopup);
    QAccessibleActionInterface* actions = button->actionInterface();
    QVERIFY(actions != nullptr);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
    entry = 1;
    actions->doAction(QAccessibleActionInterface::showMenuAction());
    QCOMPARE(opened, 2);  // not yet: the call returned first
    // The count goes up only once the event loop runs, which this waiting comparison does. The
    // next line then waits until the keys have closed the menu again.
    QTRY_COMPARE(opened, 3);
    QTRY_VERIFY(!menu->isVisible());
    QVERIFY(guard->isChecked());
    // The window still closes afterwards.
    QVERIFY(form->close());
  }

  // The array to unwind has a label of its own, which a reader names it by (on Linux a
  // list's name is the entry it shows).
  void theArrayToUnwindIsLabelled() {
    auto form = NewForm();
    QVERIFY(form);
    QComboBox* unwind = Child<QComboBox>(*form, "UnwindArrayComboBox");
    QLabel* label = Child<QLabel>(*form, "UnwindArrayLabel");
    // The buddy link is what ties the label to the list, both for the accessibility layer and for
    // a shortcut key in the label.
    QCOMPARE(label->buddy(), unwind);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(unwind);
    QVERIFY(list != nullptr);
    QStringList labels;
    // Asks the list for the objects that label it and collects their names. Exactly one is
    // expected, so a second label tied to the same list would fail as well.
    for (const auto& [other, relation] : list->relations(QAccessible::Label)) labels << other->text(QAccessible::Name);
    QCOMPARE(labels, QStringList{QStringLiteral("Array:")});
  }

  // Goes through the column page the way a user would: tick, move, rename, run. The output file
  // exists already with other content, and the run has to replace that content.
  void aRunOnTheCustomPageWritesTheChosenColumns() {
    WriteAll(Path("in.ndjson"), "{\"a\":1,\"b\":{\"x\":\"bx\"},\"c\":\"C1\"}\n{\"a\":2,\"c\":\"C2\"}\n");
    WriteAll(Path("out.csv"), "old");
    auto form = NewForm();
    QVERIFY(form);
    TypeSource(*form, Path("in.ndjson"));
    TypeOutput(*form, Path("out.csv"));
    QTest::mouseClick(Child<QCheckBox>(*form, "OutHeaderCheckBox"), Qt::LeftButton);
    QTest::keyClick(Child<QComboBox>(*form, "OutFileEndingsComboBox"), Qt::Key_Down);
    QCOMPARE(Child<QComboBox>(*form, "OutFileEndingsComboBox")->currentText(), QStringLiteral("Unix"));
    ShowPage(*form, 1);
    TColumnSelectPanel* panel = Child<TColumnSelectPanel>(*form, "ColumnPanel");
    QListWidget* box = panel->SelectListBox();
    QCOMPARE(Entries(box), (QStringList{"a", "b_x", "c"}));
    ToggleEntry(box, 0);  // a
    ToggleEntry(box, 2);  // c
    SelectEntry(box, 2);
    // Two moves take c from the end to the front: a, b_x, c becomes a, c, b_x and then c, a, b_x.
    // The selection has to travel with the entry, or the second click would move something else.
    QTest::mouseClick(panel->SelectMoveUpButton(), Qt::LeftButton);
    QTest::mouseClick(panel->SelectMoveUpButton(), Qt::LeftButton);
    QCOMPARE(Entries(box), (QStringList{"c", "a", "b_x"}));
    // After the moves entry 1 is a, which gets the new name Key.
    SelectEntry(box, 1);
    QTest::mouseClick(panel->SelectRenameCheckBox(), Qt::LeftButton);
    panel->SelectRenameEdit()->selectAll();
    QTest::keyClicks(panel->SelectRenameEdit(), QStringLiteral("Key"));

    QVERIFY(RunToEnd(*form));
    QCOMPARE(Child<QLabel>(*form, "StatusLabel")->text(), QStringLiteral("Completed."));
    // The order and the names come from the page. The column b_x was not ticked and is missing,
    // although the source has a value for it.
    QCOMPARE(ReadAll(Path("out.csv")), std::string("c,Key\nC1,1\nC2,2\n"));
    QCOMPARE(QString::fromStdString(form->Actions().GetAction(0).Status()), QStringLiteral("Completed."));
    QCOMPARE(QString::fromStdString(form->ActionResult()).isEmpty(), false);
    QVERIFY(Child<QLineEdit>(*form, "SourceEdit")->isEnabled());
    QVERIFY(Child<QPushButton>(*form, "CloseButton")->isEnabled());
    // The accepted start wrote the settings before the run.
    QVERIFY(std::filesystem::exists(FSettingsFile));
    QVERIFY(FMessages.isEmpty());
  }

  // Start and `convert --settings` on one settings file write the same bytes, also when
  // the discovery lines hold fewer columns than the stored selection names: the panel
  // drops those items, and so does the command line.
  void startAndTheCommandLineWriteTheSameFile_data() {
    QTest::addColumn<int>("previewMaxLines");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("finding");
    QTest::newRow("all lines") << 1000 << QStringLiteral("late,Key\r\n,1\r\n,2\r\nZ,3\r\n") << QString();
    QTest::newRow("late beyond the first two lines")
        << 2 << QStringLiteral("Key\r\n1\r\n2\r\n3\r\n")
        << QStringLiteral(
               "1 value under 1 name first met after the discovery lines (lines 1 to 2) had no column "
               "and was not written: late (1 value, first on line 3)");
  }

  void startAndTheCommandLineWriteTheSameFile() {
    QFETCH(int, previewMaxLines);
    QFETCH(QString, expected);
    QFETCH(QString, finding);
    const QString exe = qEnvironmentVariable("DUNMARROW_EXE");
    // The path of the program comes from the environment; without it there is nothing to compare
    // the window with.
    if (exe.isEmpty()) QSKIP("DUNMARROW_EXE names no program");
    WriteAll(Path("in.ndjson"), "{\"id\":1,\"Name\":\"Ann\"}\n{\"id\":2,\"note\":\"x\"}\n{\"id\":3,\"late\":\"Z\"}\n");
    WriteAll(Path("out.csv"), "old");
    QVERIFY(std::filesystem::create_directory(Path("tmp")));
    // The keys of the preview columns count from 1, whereas ColumnIndex counts from 0: index 3 is
    // PreviewColumns4, late, and index 0 is id, which is renamed Key. The columns Name and note
    // are known but not selected. The leading blank of the page key belongs to the key.
    const std::vector<std::string> lines = {"SourceFile=" + Path("in.ndjson"),
                                            "OutputFile=" + Path("out.csv"),
                                            "OutHeader=1",
                                            " SelectCustomColumns=1",
                                            "PreviewColumns1=id",
                                            "PreviewColumns2=Name",
                                            "PreviewColumns3=note",
                                            "PreviewColumns4=late",
                                            "PreviewColumnsN=4",
                                            "SelectColumns[1].ColumnIndex=3",
                                            "SelectColumns[1].Checked=1",
                                            "SelectColumns[2].ColumnIndex=0",
                                            "SelectColumns[2].ColumnName=Key",
                                            "SelectColumns[2].Checked=1",
                                            "SelectColumnsCount=2",
                                            "PreviewMaxLines=" + std::to_string(previewMaxLines),
                                            "CustomTempDir=1",
                                            "TempDirectory=" + Path("tmp")};
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    WriteAll(FSettingsFile, text);

    {
      // The window takes source, output and selection from the settings file, so Start is clicked
      // without typing anything. It also saves that file at Start, so the program below reads it
      // as the window left it.
      auto form = NewForm();
      QVERIFY(form);
      QVERIFY(RunToEnd(*form));
      QCOMPARE(Child<QLabel>(*form, "StatusLabel")->text(), QStringLiteral("Completed."));
      QVERIFY(form->close());
    }
    const std::string byStart = ReadAll(Path("out.csv"));
    QCOMPARE(QString::fromStdString(byStart), expected);

    // Put back to the old text, so that the output of the first run cannot pass for that of the
    // second.
    WriteAll(Path("out.csv"), "old");
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points the home, configuration and temporary folders of the child process at the test
    // folder, so it neither picks up the files of the person running the tests nor leaves its own
    // among them.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "TMPDIR"}) env.insert(name, FDir->path());
    cli.setProcessEnvironment(env);
    cli.setWorkingDirectory(FDir->path());
    cli.start(exe, {"convert", "--settings", "--quiet", "-config", QString::fromStdString(FSettingsFile)});
    QVERIFY(cli.waitForFinished(20000));
    QCOMPARE(cli.exitCode(), 0);
    // Both tell what they could not write, the one in a box, the other as a warning.
    QCOMPARE(QString::fromUtf8(cli.readAllStandardError()),
             finding.isEmpty() ? QString() : "warning: " + finding + "\n");
    // The comparison that matters here: the bytes written by the program against those written by
    // the window.
    QCOMPARE(QString::fromStdString(ReadAll(Path("out.csv"))), QString::fromStdString(byStart));
    QCOMPARE(FMessages, finding.isEmpty() ? QStringList()
                                          : QStringList{"The conversion wrote its output, but not everything could be "
                                                        "written:\n\n" +
                                                        finding});
  }

  // The source dialog offers NDJSON files, compressed ones included, first; a gzip source
  // is previewed and converted as its NDJSON.
  void aCompressedSourceIsChosenPreviewedAndConverted() {
    const std::string gz = Path("events.ndjson.gz");
    // The name ends in .gz and the bytes are real gzip data, so the preview has to decode the file
    // before it finds two records.
    WriteAll(gz, GzipBytes("{\"a\":1,\"b\":\"x\"}\n{\"a\":2}\n"));
    QVERIFY(std::filesystem::create_directory(Path("tmp")));
    WriteAll(FSettingsFile,
             "OutputFile=" + Path("out.csv") + "\r\nCustomTempDir=1\r\nTempDirectory=" + Path("tmp") + "\r\n");
    std::vector<TFileDialogOptions> asked;
    // Stands in for the file dialog: it keeps the options for the checks below and answers with
    // the compressed file.
    SetFileDialogAnswerer([&](const TFileDialogOptions& options) {
      asked.push_back(options);
      return QString::fromStdString(gz);
    });
    // Takes the answerer away on any way out of the function, also when a check fails, because it
    // refers to local variables and would otherwise reach later tests.
    const auto forgetAnswerer = qScopeGuard([] { SetFileDialogAnswerer({}); });
    auto form = NewForm();
    QVERIFY(form);
    QTest::mouseClick(Child<QPushButton>(*form, "SourceButton"), Qt::LeftButton);
    QCOMPARE(asked.size(), std::size_t{1});
    // The filter is one text in which labels and pattern lists alternate, separated by bars, with
    // semicolons between patterns. Its beginning, its end and some parts in between are checked,
    // so patterns may be added in the middle without a change here.
    QVERIFY(asked[0].Filter.startsWith(QStringLiteral("NDJSON files|*.ndjson;*.jsonl;*.ndj;*.json;")));
    QVERIFY(asked[0].Filter.contains(QStringLiteral(";*.ndjson.gz;")) &&
            asked[0].Filter.contains(QStringLiteral(";*.json.zst|")));
    QVERIFY(asked[0].Filter.endsWith(QStringLiteral("|Text files (*.txt)|*.txt|All files (*.*)|*.*")));
    QVERIFY(asked[0].Filter.contains(QStringLiteral("|JSON files (*.json)|*.json;*.json.gz;*.json.zst|")));
    // The index counts from 1, so this preselects the NDJSON entry at the front of the filter.
    QCOMPARE(asked[0].FilterIndex, 1);
    QCOMPARE(Child<TListViewEx>(*form, "SourceView")->ItemsCount(), 2);
    QVERIFY(RunToEnd(*form));
    QCOMPARE(Child<QLabel>(*form, "StatusLabel")->text(), QStringLiteral("Completed."));
    QCOMPARE(ReadAll(Path("out.csv")), std::string("1,x\r\n2,\r\n"));
    QVERIFY(FMessages.isEmpty());
  }

  // A JSON source fills the preview with records, as NDJSON lines do: the record path
  // and the source format change what the preview, and the run, read, and both are kept.
  void aJsonSourceFillsThePreviewWithRecordsAndKeepsItsFormat() {
    // One object whose records sit in an array two levels down, spread over 7 lines. The three
    // ways of reading it give three different row counts: 1 for the whole object, 2 for the
    // records at data.items and 7 for the plain lines.
    WriteAll(Path("wrapped.json"),
             "{\"meta\": {\"n\": 2},\n \"data\": {\"items\": [\n  {\"id\": 1,\n   \"name\": \"Ann\"},\n"
             "  {\"id\": 2,\n   \"name\": \"Bo\"}\n]}}\n");
    QVERIFY(std::filesystem::create_directory(Path("tmp")));
    WriteAll(FSettingsFile,
             "OutputFile=" + Path("out.csv") + "\r\nCustomTempDir=1\r\nTempDirectory=" + Path("tmp") + "\r\n");
    {
      auto form = NewForm();
      QVERIFY(form);
      TypeSource(*form, Path("wrapped.json"));
      QCOMPARE(Child<TListViewEx>(*form, "SourceView")->ItemsCount(), 1);  // the object is one record
      QLineEdit* path = Child<QLineEdit>(*form, "RecordPathEdit");
      QTest::keyClicks(path, QStringLiteral("data.items"));
      // Return in the path box loads the preview again; no click on Refresh is needed. The same
      // holds for the change of the format below.
      QTest::keyClick(path, Qt::Key_Return);
      QCOMPARE(Child<TListViewEx>(*form, "SourceView")->ItemsCount(), 2);
      QVERIFY(RunToEnd(*form));
      QCOMPARE(Child<QLabel>(*form, "StatusLabel")->text(), QStringLiteral("Completed."));
      QCOMPARE(ReadAll(Path("out.csv")), std::string("1,Ann\r\n2,Bo\r\n"));
      // Read as NDJSON, each of its 7 lines is a row.
      QComboBox* format = Child<QComboBox>(*form, "SourceFormatComboBox");
      QCOMPARE(format->currentText(), QStringLiteral("Auto"));
      QTest::keyClick(format, Qt::Key_Down);
      QCOMPARE(format->currentText(), QStringLiteral("NDJSON"));
      QCOMPARE(Child<TListViewEx>(*form, "SourceView")->ItemsCount(), 7);
      QVERIFY(form->close());
    }
    const std::string file = ReadAll(FSettingsFile);
    // The run and the close have both saved the file, and the two keys are expected as
    // neighbouring lines.
    QVERIFY2(file.find("\r\nSourceFormat=ndjson\r\nRecordPath=data.items\r\n") != std::string::npos, file.c_str());
    auto form = NewForm();
    QVERIFY(form);
    QCOMPARE(Child<QComboBox>(*form, "SourceFormatComboBox")->currentText(), QStringLiteral("NDJSON"));
    QCOMPARE(Child<QLineEdit>(*form, "RecordPathEdit")->text(), QStringLiteral("data.items"));
    QVERIFY(FMessages.isEmpty());
  }

  // The row limit set with the link reaches the job at Start. It once reached it only
  // when the settings were next loaded or confirmed, so the column ticked here, which the
  // longer preview found on line 3, was written empty and headed "Column 2".
  void startDiscoversFromTheRowLimitJustSet() {
    WriteAll(Path("in.ndjson"), "{\"id\":1}\n{\"id\":2}\n{\"id\":3,\"late\":\"Z\"}\n");
    WriteAll(FSettingsFile, "PreviewMaxLines=2\r\n");
    auto form = NewForm();
    QVERIFY(form);
    // Reads the limit the conversion itself would use, as opposed to the one shown in the window.
    // It is checked again at the end, when it has to be 1000.
    QCOMPARE(form->Utils().ReadOptions().discoverLines, 2);
    TypeSource(*form, Path("in.ndjson"));
    TypeOutput(*form, Path("out.csv"));
    AnswerNextModal<TMultiInputDialog>([](TMultiInputDialog* box) {
      box->Edit()->setText(QStringLiteral("1000"));
      QTest::mouseClick(box->OkButton(), Qt::LeftButton);
    });
    QTest::mouseClick(Child<QLabel>(*form, "MaxRowsLabel"), Qt::LeftButton);
    QTest::mouseClick(Child<QCheckBox>(*form, "OutHeaderCheckBox"), Qt::LeftButton);
    ShowPage(*form, 1);
    QListWidget* box = Child<TColumnSelectPanel>(*form, "ColumnPanel")->SelectListBox();
    // The longer preview offers late. Both entries are then ticked, so a run that still looked at
    // two lines would have no column for the second one.
    QCOMPARE(Entries(box), (QStringList{"id", "late"}));
    ToggleEntry(box, 0);
    ToggleEntry(box, 1);
    QVERIFY(RunToEnd(*form));
    QCOMPARE(ReadAll(Path("out.csv")), std::string("id,late\r\n1,\r\n2,\r\n3,Z\r\n"));
    QCOMPARE(form->Utils().ReadOptions().discoverLines, 1000);
  }

  // "Discover columns from the whole file": the preview still shows its rows, while the
  // run panel follows a discovery of every line; then the table, the column panel and
  // the run have the column met only past the row limit, and the choice is stored.
  void discoveringTheWholeFileOffersEveryColumn() {
    // 3000 lines with an id alone and a last one that also has Late, which makes 3001 records. The
    // limit of 10 keeps the preview far away from the last line.
    std::string text = "{\"id\":0}\n";
    for (int i = 1; i < 3000; ++i) text += "{\"id\":" + std::to_string(i) + "}\n";
    text += "{\"id\":3000,\"Late\":\"Z\"}\n";
    WriteAll(Path("in.ndjson"), text);
    WriteAll(FSettingsFile, "PreviewMaxLines=10\r\n");
    auto form = NewForm();
    QVERIFY(form);
    TypeSource(*form, Path("in.ndjson"));
    TypeOutput(*form, Path("out.csv"));
    QCOMPARE(form->PreviewColumnNames().Count(), 1);
    QCheckBox* wholeFile = Child<QCheckBox>(*form, "DiscoverAllCheckBox");
    QCOMPARE(wholeFile->text(), QStringLiteral("Discover columns from the whole file"));
    QTest::mouseClick(wholeFile, Qt::LeftButton);
    // The discovery runs on after the click, so the test waits until it is over and Start is
    // offered again, for at most 20 seconds.
    QVERIFY(QTest::qWaitFor(
        [&] { return !form->DiscoveryActive() && Child<QPushButton>(*form, "StartButton")->isEnabled(); }, 20000));
    QCOMPARE(Child<QLabel>(*form, "StatusLabel")->text(), QStringLiteral("2 columns discovered."));
    QCOMPARE(Child<QLabel>(*form, "ProcessedLabel")->text(), QStringLiteral("3001"));
    QCOMPARE(Child<TListViewEx>(*form, "SourceView")->ColumnCount(), 3);  // #, id, Late
    // The 10 rows of the limit and the closing "..." row. The new column appears in the table
    // although none of the rows shown has a value for it.
    QCOMPARE(Child<TListViewEx>(*form, "SourceView")->ItemsCount(), 11);  // the row limit stays
    QCOMPARE(Row(Child<TListViewEx>(*form, "SourceView"), 0), (QStringList{"1", "0", ""}));
    ShowPage(*form, 1);
    QListWidget* box = Child<TColumnSelectPanel>(*form, "ColumnPanel")->SelectListBox();
    QCOMPARE(Entries(box), (QStringList{"id", "Late"}));
    ToggleEntry(box, 1);
    ToggleEntry(box, 0);
    QVERIFY(Child<QLineEdit>(*form, "SourceEdit")->isEnabled());
    QVERIFY(RunToEnd(*form));
    QCOMPARE(Child<QLabel>(*form, "StatusLabel")->text(), QStringLiteral("Completed."));
    std::string expected;
    // The ids 0 to 2999 have no Late, so each gives the number and a comma. The last record alone
    // fills both columns.
    for (int i = 0; i < 3000; ++i) expected += std::to_string(i) + ",\r\n";
    QCOMPARE(ReadAll(Path("out.csv")), expected + "3000,Z\r\n");
    QVERIFY(form->close());
    QVERIFY(ReadAll(FSettingsFile).find("DiscoverAllLines=1\r\n") != std::string::npos);
    QVERIFY(ReadAll(FSettingsFile).find("PreviewColumns2=Late\r\n") != std::string::npos);
  }

  // The preview and the whole-file discovery take no longer a line than a run would (the
  // stored MaxLineSize): such a line fails them with the run's message instead of being
  // held whole, which a file without line breaks once did until the memory ran out.
  void theLineSizeLimitHoldsForThePreviewAndTheWholeFileDiscovery() {
    // The line has 2008 characters before its line break: 6 before the letters, 2000 letters and 2
    // after them. That is well above the limit of 1K, which is 1024 bytes.
    const std::string longLine = "{\"b\":\"" + std::string(2000, 'x') + "\"}\n";
    WriteAll(Path("early.ndjson"), "{\"a\":1}\n" + longLine);
    std::string late;
    for (int i = 0; i < 15; ++i) late += "{\"a\":" + std::to_string(i) + "}\n";
    WriteAll(Path("late.ndjson"), late + longLine);
    WriteAll(FSettingsFile, "PreviewMaxLines=10\r\nMaxLineSize=1K\r\n");
    const auto tooLong = [](const std::string& path, int line) {
      return QStringLiteral("Line %1 of \"%2\" is longer than the line size limit of 1 KiB.")
          .arg(line)
          .arg(QString::fromStdString(path));
    };
    auto form = NewForm();
    QVERIFY(form);
    TypeSource(*form, Path("early.ndjson"));
    // The table shows the message in place of rows, as it does for a missing file.
    QCOMPARE(Row(Child<TListViewEx>(*form, "SourceView"), 0), QStringList{tooLong(Path("early.ndjson"), 2)});

    TypeSource(*form, Path("late.ndjson"));
    QCOMPARE(Child<TListViewEx>(*form, "SourceView")->ColumnCount(), 2);  // #, a
    QTest::mouseClick(Child<QCheckBox>(*form, "DiscoverAllCheckBox"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor(
        [&] { return !form->DiscoveryActive() && Child<QPushButton>(*form, "StartButton")->isEnabled(); }, 20000));
    QCOMPARE(Child<QLabel>(*form, "StatusLabel")->text(), tooLong(Path("late.ndjson"), 16));
    // The failed discovery leaves the table as the preview had filled it: the row number and the
    // column a.
    QCOMPARE(Child<TListViewEx>(*form, "SourceView")->ColumnCount(), 2);
  }

  // The whole-file discovery reads a compressed or UTF-16 source as its text, as the
  // preview and the run do, JSON records included: it once read the bytes as they are
  // and offered the columns of compressed garbage.
  void discoveringTheWholeFileReadsThroughTheSourceDecoder_data() {
    // The same 31 records in two forms: one object to a line, and an indented JSON array. In both
    // the column Late appears in the last record alone, far beyond the 10 lines of the preview.
    std::string lines, records;
    for (int i = 0; i < 30; ++i) {
      lines += "{\"id\":" + std::to_string(i) + "}\n";
      records += std::string(i == 0 ? "[\n" : ",\n") + "  {\"id\": " + std::to_string(i) + "}";
    }
    lines += "{\"id\":30,\"Late\":\"Z\"}\n";
    records += ",\n  {\"id\": 30,\n   \"Late\": \"Z\"}\n]\n";
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("bytes");
    // The length is passed along because the encoded data may contain zero bytes, at which a plain
    // C string would end.
    const auto bytes = [](const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); };
    QTest::newRow("gzip") << "in.ndjson.gz" << bytes(GzipBytes(lines));
    QTest::newRow("zstd") << "in.ndjson.zst" << bytes(ZstdBytes(lines));
    // This file keeps the ordinary .ndjson name, so its name gives no hint of the encoding.
    QTest::newRow("UTF-16") << "in.ndjson" << bytes(Utf16Bytes(lines, false));
    QTest::newRow("gzip JSON array") << "in.json.gz" << bytes(GzipBytes(records));
  }

  void discoveringTheWholeFileReadsThroughTheSourceDecoder() {
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    const std::string source = Path(fileName.toStdString());
    WriteAll(source, bytes.toStdString());
    WriteAll(FSettingsFile, "PreviewMaxLines=10\r\n");
    auto form = NewForm();
    QVERIFY(form);
    TypeSource(*form, source);
    QCOMPARE(form->PreviewColumnNames().Count(), 1);
    QTest::mouseClick(Child<QCheckBox>(*form, "DiscoverAllCheckBox"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor(
        [&] { return !form->DiscoveryActive() && Child<QPushButton>(*form, "StartButton")->isEnabled(); }, 20000));
    QCOMPARE(Child<QLabel>(*form, "StatusLabel")->text(), QStringLiteral("2 columns discovered."));
    // Counts records and not lines: the JSON array takes up 34 lines for its 31 records, and the
    // result is the same for each of the four sources.
    QCOMPARE(Child<QLabel>(*form, "ProcessedLabel")->text(), QStringLiteral("31"));
    ShowPage(*form, 1);
    QCOMPARE(Entries(Child<TColumnSelectPanel>(*form, "ColumnPanel")->SelectListBox()), (QStringList{"id", "Late"}));
    QVERIFY(FMessages.isEmpty());
  }

  // A gzip source cut off inside its data fails the whole-file discovery with the
  // decoder's cause instead of offering the columns of the part that was read.
  void discoveringTheWholeFileOfACutArchiveFails() {
    std::string lines;
    // The changing numbers keep the compressed data from shrinking to a few bytes, so that a cut
    // in the middle falls inside the data and not into the header or the trailer.
    for (int i = 0; i < 2000; ++i)
      lines += "{\"id\":" + std::to_string(i) + ",\"n\":\"" + std::to_string(i * 7919) + "\"}\n";
    const std::string gz = GzipBytes(lines);
    WriteAll(Path("cut.ndjson.gz"), gz.substr(0, gz.size() / 2));
    WriteAll(FSettingsFile, "PreviewMaxLines=10\r\n");
    auto form = NewForm();
    QVERIFY(form);
    TypeSource(*form, Path("cut.ndjson.gz"));
    QTest::mouseClick(Child<QCheckBox>(*form, "DiscoverAllCheckBox"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor(
        [&] { return !form->DiscoveryActive() && Child<QPushButton>(*form, "StartButton")->isEnabled(); }, 20000));
    const QString status = Child<QLabel>(*form, "StatusLabel")->text();
    // The exact wording is left open. The status must name the file and must not report discovered
    // columns, which would pass the readable half off as the whole source.
    QVERIFY2(status.contains(QStringLiteral("cut.ndjson.gz")) && !status.contains(QStringLiteral("discovered")),
             qPrintable(status));
  }

  // With the character filter on, what the window reads goes through it as the run's
  // records do: the preview's rows and names, and the whole-file discovery's names.
  void theCharacterFilterHoldsForThePreviewAndTheWholeFileDiscovery() {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "{\"i~d\":\"" + std::to_string(i) + "~\"}\n";
    text += "{\"L~ate\":\"Z\"}\n";
    WriteAll(Path("in.ndjson"), text);
    WriteAll(FSettingsFile, "PreviewMaxLines=10\r\nSkipBadChars=1\r\n");
    auto form = NewForm();
    QVERIFY(form);
    TypeSource(*form, Path("in.ndjson"));
    TypeOutput(*form, Path("out.csv"));
    QCOMPARE(form->PreviewColumnNames().Count(), 1);
    // The name is compared without the tilde, which shows that the filter acts before the columns
    // are collected.
    QCOMPARE(form->PreviewColumnNames().Strings(0), std::string("id"));
    QCOMPARE(Row(Child<TListViewEx>(*form, "SourceView"), 0), (QStringList{"1", "0"}));
    QTest::mouseClick(Child<QCheckBox>(*form, "DiscoverAllCheckBox"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor(
        [&] { return !form->DiscoveryActive() && Child<QPushButton>(*form, "StartButton")->isEnabled(); }, 20000));
    QCOMPARE(Child<QLabel>(*form, "StatusLabel")->text(), QStringLiteral("2 columns discovered."));
    ShowPage(*form, 1);
    QCOMPARE(Entries(Child<TColumnSelectPanel>(*form, "ColumnPanel")->SelectListBox()), (QStringList{"id", "Late"}));
  }

  // At the next start the stored choice (a column beyond the row limit) survives the
  // discovery, which runs again; a Stop keeps the columns known before.
  void theWholeFileChoiceSurvivesARestartAndAStop() {
    std::string text;
    // Enough lines for the discovery to be still under way when the checks right after the start
    // are made and Stop is clicked.
    for (int i = 0; i < 200000; ++i) text += "{\"id\":" + std::to_string(i) + "}\n";
    text += "{\"Late\":\"Z\"}\n";
    WriteAll(Path("in.ndjson"), text);
    // The stored selection has Late first and ticked, then id without a tick. That is neither the
    // order of the file nor what the first 10 lines could give, so any loss would show in the
    // list.
    const std::vector<std::string> lines = {"SourceFile=" + Path("in.ndjson"),
                                            " SelectCustomColumns=1",
                                            "PreviewColumns1=id",
                                            "PreviewColumns2=Late",
                                            "PreviewColumnsN=2",
                                            "SelectColumns[1].ColumnIndex=1",
                                            "SelectColumns[1].Checked=1",
                                            "SelectColumns[2].ColumnIndex=0",
                                            "SelectColumnsCount=2",
                                            "PreviewMaxLines=10",
                                            "DiscoverAllLines=1"};
    std::string settings;
    for (const std::string& line : lines) settings += line + "\r\n";
    WriteAll(FSettingsFile, settings);
    auto form = NewForm();
    QVERIFY(form);
    QVERIFY(Child<QCheckBox>(*form, "DiscoverAllCheckBox")->isChecked());
    QListWidget* box = Child<TColumnSelectPanel>(*form, "ColumnPanel")->SelectListBox();
    // The stored switch starts the discovery together with the window. Until it ends the options
    // are locked and close is refused.
    QVERIFY(form->DiscoveryActive());
    QVERIFY(!Child<QLineEdit>(*form, "SourceEdit")->isEnabled());
    QVERIFY(!form->close());  // not while the columns are being discovered
    QTest::mouseClick(Child<QPushButton>(*form, "BreakButton"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor(
        [&] { return !form->DiscoveryActive() && Child<QPushButton>(*form, "StartButton")->isEnabled(); }, 20000));
    QCOMPARE(Child<QLabel>(*form, "StatusLabel")->text(), QStringLiteral("Terminated."));
    QCOMPARE(Entries(box), (QStringList{"Late", "id"}));
    QCOMPARE(box->item(0)->checkState(), Qt::Checked);
    QVERIFY(Child<QLineEdit>(*form, "SourceEdit")->isEnabled());

    // Refresh begins the interrupted discovery again. This one reads the whole file, hence the
    // longer wait.
    QTest::mouseClick(Child<QPushButton>(*form, "RefreshSourceViewButton"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor(
        [&] { return !form->DiscoveryActive() && Child<QPushButton>(*form, "StartButton")->isEnabled(); }, 30000));
    QCOMPARE(Child<QLabel>(*form, "StatusLabel")->text(), QStringLiteral("2 columns discovered."));
    // The file gives id before Late, so this order can come only from the stored choice.
    QCOMPARE(Entries(box), (QStringList{"Late", "id"}));
    QCOMPARE(box->item(0)->checkState(), Qt::Checked);
  }

  // Before, a run that lost values ended "Completed." without a word.
  void aRunThatCouldNotWriteEverythingSaysSoInABox() {
    // In the first record id and ID compete for one column, so one value is lost. The second line
    // is valid JSON but no object, so it is written whole into a column of its own. The third is
    // an ordinary record.
    WriteAll(Path("in.ndjson"), "{\"id\":1,\"ID\":2}\n[1,2]\n{\"id\":3}\n");
    auto form = NewForm();
    QVERIFY(form);
    TypeSource(*form, Path("in.ndjson"));
    TypeOutput(*form, Path("out.csv"));
    // The real box, answered as a user would.
    TVForm::SetMessageBoxAnswerer({});
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Arranged before the run, because the box opens while RunToEnd is waiting and would otherwise
    // stay open. Title, text and icon are copied while the box exists and compared after it has
    // gone.
    AnswerNextModal<QMessageBox>([&](QMessageBox* box) {
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      box->accept();
    });
    QVERIFY(RunToEnd(*form));
    QCOMPARE(title, form->windowTitle());
    QCOMPARE(icon, QMessageBox::Warning);
    QCOMPARE(text,
             QStringLiteral("The conversion wrote its output, but not everything could be written:\n\n"
                            "1 line could not be read as a JSON object (not an object, malformed or nested too deeply) "
                            "and was written whole as \"Column 1\": line 2\n\n"
                            "1 value was not written because another value of the same record went to the same column "
                            "(names that differ only in letter case, a repeated name, or a nested name that flattens "
                            "onto another): ID (1 value, first on line 1)"));
    QCOMPARE(Child<QLabel>(*form, "StatusLabel")->text(), QStringLiteral("Completed."));
    // Two columns, id and the one for the unread line, which is quoted because of its comma. The
    // value 2 of ID is missing, just as the box says.
    QCOMPARE(ReadAll(Path("out.csv")), std::string("1,\r\n,\"[1,2]\"\r\n3,\r\n"));

    // A run with nothing left out shows no box.
    WriteAll(Path("in.ndjson"), "{\"id\":1}\n");
    // Entered again, so that the preview is loaded from the new content of the file.
    TypeSource(*form, Path("in.ndjson"));
    bool shown = false;
    TVForm::SetMessageBoxAnswerer([&](const TVForm&, TMessageKind, const std::string&, const std::string&) {
      shown = true;
      return QMessageBox::Ok;
    });
    QVERIFY(RunToEnd(*form));
    QVERIFY(!shown);
    QCOMPARE(Child<QLabel>(*form, "StatusLabel")->text(), QStringLiteral("Completed."));
  }

  // A failed run keeps the status "Failed." and says why in one error box titled with
  // the caption, naming the file; before, the window ended on a bare "Failed.".
  void aJobErrorEndsFailedAndSaysWhy_data() {
    // The last two rows depend on permission bits and carry the flag that skips them for root. The
    // column named holds the file whose path has to appear in the message: the source when reading
    // fails, the output when writing does.
    QTest::addColumn<QString>("source");  // relative to the test folder
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("named");  // the file the message names
    QTest::addColumn<bool>("needsNonRoot");
    QTest::newRow("a missing source") << "missing.ndjson"
                                      << "out.csv"
                                      << "missing.ndjson" << false;
    QTest::newRow("a missing output folder") << "in.ndjson"
                                             << "no/such/out.csv"
                                             << "no/such/out.csv" << false;
    QTest::newRow("a file where the output folder should be") << "in.ndjson"
                                                              << "plain/out.csv"
                                                              << "plain/out.csv" << false;
    QTest::newRow("a read-only output folder") << "in.ndjson"
                                               << "locked/out.csv"
                                               << "locked/out.csv" << true;
    QTest::newRow("an unreadable source") << "secret.ndjson"
                                          << "out.csv"
                                          << "secret.ndjson" << true;
  }
  void aJobErrorEndsFailedAndSaysWhy() {
    QFETCH(QString, source);
    QFETCH(QString, output);
    QFETCH(QString, named);
    QFETCH(bool, needsNonRoot);
    if (needsNonRoot && ::geteuid() == 0) QSKIP("root reads and writes past the permission bits");
    // The same files are laid out for every row, and the row picks the two it needs. The file
    // plain stands where a folder is expected, the folder locked admits no new files and
    // secret.ndjson cannot be read.
    WriteAll(Path("in.ndjson"), "{\"a\":1}\n");
    WriteAll(Path("plain"), "a file");
    WriteAll(Path("secret.ndjson"), "{\"a\":1}\n");
    QVERIFY(std::filesystem::create_directory(Path("locked")));
    ::chmod(Path("locked").c_str(), 0555);
    ::chmod(Path("secret.ndjson").c_str(), 0);
    // Gives the folder its write permission back on any way out of the function, before the test
    // folder is removed.
    const auto restore = qScopeGuard([this] { ::chmod(Path("locked").c_str(), 0755); });
    QList<TMessageKind> kinds;
    QStringList titles;
    // Takes the place of the answerer from init, because the kind and the title of the box matter
    // here as well as its text.
    TVForm::SetMessageBoxAnswerer(
        [&](const TVForm&, TMessageKind kind, const std::string& title, const std::string& text) {
          kinds << kind;
          titles << QString::fromStdString(title);
          FMessages << QString::fromStdString(text);
          return QMessageBox::Ok;
        });

    auto form = NewForm();
    QVERIFY(form);
    // Set without a refresh, so the error has to come from the run and not from the preview.
    Child<QLineEdit>(*form, "SourceEdit")->setText(QString::fromStdString(Path(source.toStdString())));
    TypeOutput(*form, Path(output.toStdString()));
    QVERIFY(RunToEnd(*form));
    QCOMPARE(Child<QLabel>(*form, "StatusLabel")->text(), QStringLiteral("Failed."));
    QCOMPARE(FMessages.size(), 1);
    QVERIFY(kinds.size() == 1 && kinds[0] == TMessageKind::mkError);
    QCOMPARE(titles, QStringList{form->windowTitle()});
    // The box shows the same text that the window keeps as the result of the run.
    QCOMPARE(FMessages[0], QString::fromStdString(form->ActionResult()));
    QVERIFY2(FMessages[0].contains(QString::fromStdString(Path(named.toStdString()))), qPrintable(FMessages[0]));
    // A failed run leaves no output file behind. For plain/out.csv the question is harmless: a
    // path that leads through a file simply counts as not existing.
    QVERIFY(!std::filesystem::exists(Path(output.toStdString())));
  }

  void stopDuringARunEndsTerminatedAndKeepsTheOldOutput() {
    // A pipe as the source holds the job mid-conversion for as long as the test needs.
    const std::string fifo = Path("source.fifo");
    QCOMPARE(mkfifo(fifo.c_str(), 0600), 0);
    WriteAll(Path("out.csv"), "old output");
    // The writer keeps the pipe open, silent, until the run has ended: the stop must not
    // need another line to be seen.
    std::atomic<bool> ended{false};
    // Opening a pipe for writing waits until someone opens it for reading, so this has to happen
    // in a thread of its own. It gets past the open once the job reads the source.
    std::thread writer([&] {
      std::ofstream out(fifo, std::ios::binary);
      for (int i = 0; i < 1500; ++i) out << "{\"n\":" << i << "}\n";
      out.flush();
      while (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    // The writer must be told to end and be joined before its thread object goes, because
    // destroying a thread that has not been joined ends the whole program.
    const auto endWriter = qScopeGuard([&] {  // also when a check below fails
      ended = true;
      writer.join();
    });
    auto form = NewForm();
    QVERIFY(form);
    Child<QLineEdit>(*form, "SourceEdit")->setText(QString::fromStdString(fifo));  // typed: no preview of the pipe
    TypeOutput(*form, Path("out.csv"));
    QTest::mouseClick(Child<QPushButton>(*form, "StartButton"), Qt::LeftButton);
    // Waits for 1400 of the 1500 lines, so the job is known to be in the middle of the conversion,
    // while the count need not reach the last line for the test to go on.
    const bool reached = QTest::qWaitFor([&] { return form->Progress().State().Processed() >= 1400; }, 20000);
    QVERIFY(reached);

    // Running: options, Settings and Close are disabled, the window stays open; the
    // preview stays usable.
    QVERIFY(!Child<QLineEdit>(*form, "SourceEdit")->isEnabled());
    QVERIFY(!Child<QCheckBox>(*form, "OutHeaderCheckBox")->isEnabled());
    QVERIFY(!Child<QPushButton>(*form, "EditSettingsButton")->isEnabled());
    QVERIFY(!Child<QPushButton>(*form, "StartButton")->isEnabled());
    QVERIFY(Child<QPushButton>(*form, "RefreshSourceViewButton")->isEnabled());
    QVERIFY(!form->close());
    QVERIFY(form->isVisible());
    // It is the run that keeps the window, not the state of the Close button.
    Child<QPushButton>(*form, "CloseButton")->setEnabled(true);
    QVERIFY(!form->close());
    QVERIFY(form->isVisible());

    QTest::mouseClick(Child<QPushButton>(*form, "BreakButton"), Qt::LeftButton);
    // The pipe is still open and silent during this wait, so the run has to end through the stop
    // alone.
    QVERIFY(QTest::qWaitFor(
        [&] { return form->ActiveThreads() == 0 && Child<QPushButton>(*form, "StartButton")->isEnabled(); }, 20000));
    QCOMPARE(Child<QLabel>(*form, "StatusLabel")->text(), QStringLiteral("Terminated."));
    QCOMPARE(ReadAll(Path("out.csv")), std::string("old output"));
    // Any other name in the folder would be a temporary file or a partial output left by the
    // stopped run. The settings file is expected, since the start saved it.
    for (const std::string& name : FilesIn(FDir->path().toStdString()))
      QVERIFY2(name == "out.csv" || name == "source.fifo" || name == "dunmarrow.ini", name.c_str());
    QVERIFY(Child<QLineEdit>(*form, "SourceEdit")->isEnabled());
    QVERIFY(Child<QPushButton>(*form, "CloseButton")->isEnabled());
    // The same call that was refused during the run succeeds now.
    QVERIFY(form->close());
  }

  // On the source edit a single dropped file sets the name and loads the preview within the drop
  // itself, so the checks need neither Refresh nor a wait. On the output edit the preview still
  // shows the column of the first file afterwards.
  void droppedFilesFillTheEdits() {
    WriteAll(Path("in.ndjson"), "{\"a\":1}\n");
    WriteAll(Path("other.ndjson"), "{\"z\":1}\n");
    auto form = NewForm();
    QVERIFY(form);
    DropFile(Child<QLineEdit>(*form, "SourceEdit"), QString::fromStdString(Path("in.ndjson")));
    QCOMPARE(Child<QLineEdit>(*form, "SourceEdit")->text(), QString::fromStdString(Path("in.ndjson")));
    QCOMPARE(Child<TListViewEx>(*form, "SourceView")->ItemsCount(), 1);
    QCOMPARE(QString::fromStdString(form->PreviewColumnNames().Strings(0)), QStringLiteral("a"));
    // On the output edit a drop only changes the text.
    DropFile(Child<QLineEdit>(*form, "OutputEdit"), QString::fromStdString(Path("other.ndjson")));
    QCOMPARE(Child<QLineEdit>(*form, "OutputEdit")->text(), QString::fromStdString(Path("other.ndjson")));
    QCOMPARE(QString::fromStdString(form->PreviewColumnNames().Strings(0)), QStringLiteral("a"));
  }

  // Several sources chosen in the dialog: the source box lists them, the preview shows
  // the first with the columns of all, a run converts them all, and the settings file
  // keeps the list for the next start; a name typed in replaces them.
  void severalSourcesAreChosenShownConvertedAndKept() {
    // Each file brings a key of its own and one of them is a JSON array, so the union has four
    // columns: id, x, y and z.
    WriteAll(Path("a.ndjson"), "{\"id\":1,\"x\":\"a\"}\n{\"id\":2}\n");
    WriteAll(Path("b.json"), "[{\"id\":3,\"y\":true}]");
    WriteAll(Path("c.ndjson"), "{\"z\":5}\n");
    WriteAll(FSettingsFile, "OutputFile=" + Path("out.csv") + "\r\nOutFileEndings=Unix\r\n");
    // Answers with three names, one to a line, if the dialog allows several files. Otherwise the
    // answer is empty, so a dialog for a single file would fail the checks that follow.
    SetFileDialogAnswerer([&](const TFileDialogOptions& options) {
      return options.MultiSelect
                 ? QString::fromStdString(Path("a.ndjson") + "\n" + Path("b.json") + "\n" + Path("c.ndjson"))
                 : QString();
    });
    const auto forgetAnswerer = qScopeGuard([] { SetFileDialogAnswerer({}); });
    {
      auto form = NewForm();
      QVERIFY(form);
      QTest::mouseClick(Child<QPushButton>(*form, "SourceButton"), Qt::LeftButton);
      QCOMPARE(Child<QLineEdit>(*form, "SourceEdit")->text(), QStringLiteral("3 files: a.ndjson; b.json; c.ndjson"));
      // The rows come from the first file, which has two records, whereas the four columns counted
      // next come from all three.
      QCOMPARE(Child<TListViewEx>(*form, "SourceView")->ItemsCount(), 2);
      QCOMPARE(form->PreviewColumnNames().Count(), 4);
      QCOMPARE(QString::fromStdString(form->PreviewColumnNames().Strings(3)), QStringLiteral("z"));
      QVERIFY(RunToEnd(*form));
      QCOMPARE(Child<QLabel>(*form, "StatusLabel")->text(), QStringLiteral("Completed."));
      // One row for each record in the order of the files. The record of b.json has an id and y,
      // which gives 3,,true, and the record of c.ndjson has z alone, so three commas precede its
      // 5.
      QCOMPARE(ReadAll(Path("out.csv")), std::string("1,a,,\n2,,,\n3,,true,\n,,,5\n"));
      QVERIFY(form->close());
    }
    QVERIFY(ReadAll(FSettingsFile).find("SourceFilesN=3\r\n") != std::string::npos);
    auto form = NewForm();
    QVERIFY(form);
    QCOMPARE(Child<QLineEdit>(*form, "SourceEdit")->text(), QStringLiteral("3 files: a.ndjson; b.json; c.ndjson"));
    // The edit shows the bare file names, while the list behind it keeps the full paths.
    QCOMPARE(form->SourceFileNames(), (std::vector<std::string>{Path("a.ndjson"), Path("b.json"), Path("c.ndjson")}));
    TypeSource(*form, Path("c.ndjson"));
    QCOMPARE(form->SourceFileNames(), std::vector<std::string>{Path("c.ndjson")});
    QCOMPARE(form->PreviewColumnNames().Count(), 1);
  }

  // With the whole file ticked, the columns of every record of every source.
  void theWholeFilesOfSeveralSourcesGiveTheColumns() {
    // With a limit of 1 a preview would find just id and b. The keys late and last stand on the
    // third line of their files, so they can come only from reading both files to the end.
    WriteAll(Path("a.ndjson"), "{\"id\":1}\n{\"id\":2}\n{\"id\":3,\"late\":4}\n");
    WriteAll(Path("b.ndjson"), "{\"b\":1}\n{\"b\":2}\n{\"last\":3}\n");
    // The names of the sources count from 1 and SourceFilesN gives their number. SourceFile
    // repeats the first of them.
    WriteAll(FSettingsFile, "PreviewMaxLines=1\r\nDiscoverAllLines=1\r\nSourceFile=" + Path("a.ndjson") +
                                "\r\nSourceFiles1=" + Path("a.ndjson") + "\r\nSourceFiles2=" + Path("b.ndjson") +
                                "\r\nSourceFilesN=2\r\n");
    auto form = NewForm();
    QVERIFY(form);
    QVERIFY(QTest::qWaitFor(
        [&] { return !form->DiscoveryActive() && Child<QPushButton>(*form, "StartButton")->isEnabled(); }, 20000));
    QCOMPARE(Child<QLabel>(*form, "StatusLabel")->text(), QStringLiteral("4 columns discovered."));
    QCOMPARE(form->PreviewColumnNames().Count(), 4);
    // The columns follow the files: id and late from the first, then b and last from the second.
    QCOMPARE(QString::fromStdString(form->PreviewColumnNames().Strings(1)), QStringLiteral("late"));
    QCOMPARE(QString::fromStdString(form->PreviewColumnNames().Strings(3)), QStringLiteral("last"));
  }

  // Files dropped together, or a folder, become the sources once the drop is over.
  void aFolderDroppedOnTheSourceBecomesItsFiles() {
    QVERIFY(std::filesystem::create_directory(Path("logs")));
    // Created in the opposite order of their names, so the sorted result below cannot come from
    // the order of creation. The text file would add a third column if the folder took it in.
    WriteAll(Path("logs/2.json"), "{\"b\":2}\n");
    WriteAll(Path("logs/1.ndjson"), "{\"a\":1}\n");
    WriteAll(Path("logs/notes.txt"), "{\"c\":3}\n");
    auto form = NewForm();
    QVERIFY(form);
    DropFile(Child<QLineEdit>(*form, "SourceEdit"), QString::fromStdString(Path("logs")));
    // The sources are set after the drop has returned, so the comparison keeps trying while events
    // are handled.
    QTRY_COMPARE(Child<QLineEdit>(*form, "SourceEdit")->text(), QStringLiteral("2 files: 1.ndjson; 2.json"));
    QCOMPARE(form->SourceFileNames(), (std::vector<std::string>{Path("logs/1.ndjson"), Path("logs/2.json")}));
    QCOMPARE(form->PreviewColumnNames().Count(), 2);
    // Dropped by name, notes.txt is accepted, although the folder left it out.
    DropFiles(Child<QLineEdit>(*form, "SourceEdit"),
              {QString::fromStdString(Path("logs/2.json")), QString::fromStdString(Path("logs/notes.txt"))});
    QTRY_COMPARE(Child<QLineEdit>(*form, "SourceEdit")->text(), QStringLiteral("2 files: 2.json; notes.txt"));
  }

  // Gives the column b a tick, a new place and a new name, and then changes the source three times
  // to see what is kept: everything while b is present, nothing once a source without b has been
  // loaded.
  void thePanelFollowsANewSource() {
    WriteAll(Path("abc.ndjson"), "{\"a\":1,\"b\":2,\"c\":3}\n");
    WriteAll(Path("abcd.ndjson"), "{\"a\":1,\"b\":2,\"c\":3,\"d\":4}\n");
    WriteAll(Path("a.ndjson"), "{\"a\":1}\n");
    auto form = NewForm();
    QVERIFY(form);
    ShowPage(*form, 1);
    TypeSource(*form, Path("abc.ndjson"));
    TColumnSelectPanel* panel = Child<TColumnSelectPanel>(*form, "ColumnPanel");
    QListWidget* box = panel->SelectListBox();
    ToggleEntry(box, 1);
    SelectEntry(box, 1);
    QTest::mouseClick(panel->SelectMoveUpButton(), Qt::LeftButton);
    QTest::mouseClick(panel->SelectRenameCheckBox(), Qt::LeftButton);
    panel->SelectRenameEdit()->selectAll();
    QTest::keyClicks(panel->SelectRenameEdit(), QStringLiteral("B"));

    TypeSource(*form, Path("abcd.ndjson"));
    // The moved b stays in front, and the new column d is added at the end without a tick.
    QCOMPARE(Entries(box), (QStringList{"b", "a", "c", "d"}));
    QCOMPARE(box->item(0)->checkState(), Qt::Checked);
    QCOMPARE(box->item(3)->checkState(), Qt::Unchecked);
    const TNDJColumnList& items = form->SelectColumnItems();
    QCOMPARE(QString::fromStdString(items.Items(0).ColumnName()), QStringLiteral("B"));

    TypeSource(*form, Path("a.ndjson"));
    // Columns that the source does not have leave the list together with the choices made for
    // them.
    QCOMPARE(Entries(box), QStringList{"a"});
    TypeSource(*form, Path("abc.ndjson"));
    QCOMPARE(Entries(box), (QStringList{"a", "b", "c"}));
    QCOMPARE(box->item(1)->checkState(), Qt::Unchecked);
    form->UpdateSelectColumnItems();
    // The entry at index 1 is b again, and its empty name shows that the rename to B went when the
    // column did.
    QVERIFY(form->SelectColumnItems().Items(1).ColumnName().empty());
  }

  // The column choice waits for a source that cannot be read: the panel keeps the last
  // good names and the stored selection, across starts and a failed Refresh, and the
  // next good load maps it back by the panel's rule. Before, the names were emptied and
  // the next start dropped every item of the selection.
  void theColumnChoiceSurvivesAMissingSource_data() {
    // The two rows lose the file at different moments: while no window is open, or under an open
    // window that is then refreshed and closed.
    QTest::addColumn<bool>("byRefresh");
    QTest::newRow("absent at two starts") << false;
    QTest::newRow("a failed Refresh, then close") << true;
  }
  void theColumnChoiceSurvivesAMissingSource() {
    QFETCH(bool, byRefresh);
    const std::string source = Path("in.ndjson");
    const std::string away = Path("away.ndjson");
    WriteAll(source, "{\"a\":1,\"b\":2,\"c\":3}\n");
    // The state expected at each stage while the file is away as well as before: b first and
    // ticked, and three known names even when the table holds nothing but the status row. A
    // failure inside returns from this lambda and not from the test.
    auto checkChoice = [](TDunmarrowMainForm& form) {
      QListWidget* box = Child<TColumnSelectPanel>(form, "ColumnPanel")->SelectListBox();
      QCOMPARE(Entries(box), (QStringList{"b", "a", "c"}));
      QCOMPARE(box->item(0)->checkState(), Qt::Checked);
      QCOMPARE(box->item(1)->checkState(), Qt::Unchecked);
      QCOMPARE(form.PreviewColumnNames().Count(), 3);
    };
    {
      auto form = NewForm();
      QVERIFY(form);
      TypeSource(*form, source);
      ShowPage(*form, 1);
      QListWidget* box = Child<TColumnSelectPanel>(*form, "ColumnPanel")->SelectListBox();
      ToggleEntry(box, 1);
      SelectEntry(box, 1);
      QTest::mouseClick(Child<TColumnSelectPanel>(*form, "ColumnPanel")->SelectMoveUpButton(), Qt::LeftButton);
      checkChoice(*form);
      if (byRefresh) {
        std::filesystem::rename(source, away);
        QTest::mouseClick(Child<QPushButton>(*form, "RefreshSourceViewButton"), Qt::LeftButton);
        QCOMPARE(Child<TListViewEx>(*form, "SourceView")->ColumnCount(), 1);  // the status row
        checkChoice(*form);
      }
      QVERIFY(form->close());
    }
    if (!byRefresh) {
      std::filesystem::rename(source, away);
      // Two starts are needed: the close of the first one saves the settings while the source is
      // missing, and the second shows whether that save kept the choice.
      for (int start = 0; start < 2; ++start) {
        auto form = NewForm();
        QVERIFY(form);
        QCOMPARE(Child<TListViewEx>(*form, "SourceView")->ColumnCount(), 1);
        checkChoice(*form);
        QVERIFY(form->close());
      }
    }
    // The file is back with one more column: the choice holds, the new column comes last.
    std::filesystem::remove(away);
    // The additional column d tells a fresh load from names that were merely kept.
    WriteAll(source, "{\"a\":1,\"b\":2,\"c\":3,\"d\":4}\n");
    auto form = NewForm();
    QVERIFY(form);
    QListWidget* box = Child<TColumnSelectPanel>(*form, "ColumnPanel")->SelectListBox();
    QCOMPARE(Entries(box), (QStringList{"b", "a", "c", "d"}));
    QCOMPARE(box->item(0)->checkState(), Qt::Checked);
    QCOMPARE(box->item(3)->checkState(), Qt::Unchecked);
    QVERIFY(FMessages.isEmpty());
  }

  void everySettingSurvivesARestart() {
    // The nested key becomes the column user_name, so the test also covers a name that is not
    // spelled this way in the source.
    WriteAll(Path("in.ndjson"), "{\"id\":1,\"user\":{\"name\":\"x\"}}\n");
    {
      auto form = NewForm();
      QVERIFY(form);
      TypeSource(*form, Path("in.ndjson"));
      TypeOutput(*form, Path("out.csv"));
      QTest::mouseClick(Child<QCheckBox>(*form, "QuoteColumnsCheckBox"), Qt::LeftButton);
      QTest::mouseClick(Child<QCheckBox>(*form, "OutHeaderCheckBox"), Qt::LeftButton);
      ShowPage(*form, 1);
      QListWidget* box = Child<TColumnSelectPanel>(*form, "ColumnPanel")->SelectListBox();
      ToggleEntry(box, 1);
      SelectEntry(box, 1);
      QTest::mouseClick(Child<TColumnSelectPanel>(*form, "ColumnPanel")->SelectMoveUpButton(), Qt::LeftButton);
      // After the move entry 1 is id. It gets the name Key although it is not ticked, since names
      // of unticked columns have to be kept as well.
      SelectEntry(box, 1);
      QTest::mouseClick(Child<TColumnSelectPanel>(*form, "ColumnPanel")->SelectRenameCheckBox(), Qt::LeftButton);
      Child<TColumnSelectPanel>(*form, "ColumnPanel")->SelectRenameEdit()->selectAll();
      QTest::keyClicks(Child<TColumnSelectPanel>(*form, "ColumnPanel")->SelectRenameEdit(), QStringLiteral("Key"));
      QVERIFY(form->close());
    }
    // The file holds the keys in their order; the second column's width depends on
    // the font and is read back from the window's own list.
    const std::string file = ReadAll(FSettingsFile);
    std::vector<std::string> lines;
    std::istringstream in(file);
    // Splits at the line feed, so the carriage return is still at the end of each line. It is
    // required there and then cut off.
    for (std::string line; std::getline(in, line);) {
      QVERIFY2(!line.empty() && line.back() == '\r', line.c_str());
      line.pop_back();
      lines.push_back(line);
    }
    // The complete list of keys, in order, that this state writes. Options still at their default,
    // such as the delimiter, the arrays and the formula guard, have no key here, and the first
    // selected column has no ColumnName because it was not renamed.
    const std::vector<std::string> expectedKeys = {"SourceFile",
                                                   "OutputFile",
                                                   "QuoteColumns",
                                                   "OutHeader",
                                                   "OutUpperCase",
                                                   "OutLowerCase",
                                                   " SelectCustomColumns",
                                                   "OutFileFormat",
                                                   "OutFileEndings",
                                                   "PreviewColumns1",
                                                   "PreviewWidths1",
                                                   "PreviewColumns2",
                                                   "PreviewWidths2",
                                                   "PreviewColumnsN",
                                                   "SelectColumns[1].ColumnIndex",
                                                   "SelectColumns[1].Checked",
                                                   "SelectColumns[2].ColumnIndex",
                                                   "SelectColumns[2].ColumnName",
                                                   "SelectColumns[2].Checked",
                                                   "SelectColumnsCount",
                                                   "PreviewMaxLines",
                                                   "CustomTempDir",
                                                   "SkipBadChars",
                                                   "AllowedChars",
                                                   "MaxOpenFiles"};
    // The counts are compared first, so the loop can use one index for both lists.
    QCOMPARE(lines.size(), expectedKeys.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
      QCOMPARE(QString::fromStdString(lines[i].substr(0, lines[i].find('='))), QString::fromStdString(expectedKeys[i]));
    // The positions follow expectedKeys, counted from 0. A key inserted in the middle moves those
    // after it, and the numbers here have to move along.
    QCOMPARE(QString::fromStdString(lines[0]), QString::fromStdString("SourceFile=" + Path("in.ndjson")));
    QCOMPARE(QString::fromStdString(lines[6]), QStringLiteral(" SelectCustomColumns=1"));
    QCOMPARE(QString::fromStdString(lines[7]), QStringLiteral("OutFileFormat=UTF8"));
    QCOMPARE(QString::fromStdString(lines[11]), QStringLiteral("PreviewColumns2=user_name"));
    // ColumnIndex counts from 0, so 1 means the second preview column, user_name, which was moved
    // to the front.
    QCOMPARE(QString::fromStdString(lines[14]), QStringLiteral("SelectColumns[1].ColumnIndex=1"));
    QCOMPARE(QString::fromStdString(lines[17]), QStringLiteral("SelectColumns[2].ColumnName=Key"));
    QCOMPARE(QString::fromStdString(lines[23]),
             QStringLiteral("AllowedChars=") +
                 QString::fromLatin1(kDefaultAllowedChars.data(), kDefaultAllowedChars.size()));

    // The settings model the command line reads writes the same file back.
    TAppSettings model;
    QVERIFY(model.LoadSettingsFile(FSettingsFile));
    const std::string copy = Path("copy.ini");
    QVERIFY(model.SaveSettingsFile(copy));
    // The whole file is compared, so the widths, which are not checked above because they depend
    // on the font, have to survive the round trip as well.
    QCOMPARE(QString::fromStdString(ReadAll(copy)), QString::fromStdString(file));

    auto form = NewForm();
    QVERIFY(form);
    QCOMPARE(Child<QLineEdit>(*form, "SourceEdit")->text(), QString::fromStdString(Path("in.ndjson")));
    QCOMPARE(Child<QLineEdit>(*form, "OutputEdit")->text(), QString::fromStdString(Path("out.csv")));
    QVERIFY(Child<QCheckBox>(*form, "QuoteColumnsCheckBox")->isChecked());
    QVERIFY(Child<QCheckBox>(*form, "OutHeaderCheckBox")->isChecked());
    QVERIFY(!Child<QCheckBox>(*form, "OutUpperCaseCheckBox")->isChecked());
    QCOMPARE(Child<QTabWidget>(*form, "SelectPageControl")->currentIndex(), 1);
    QListWidget* box = Child<TColumnSelectPanel>(*form, "ColumnPanel")->SelectListBox();
    QCOMPARE(Entries(box), (QStringList{"user_name", "id"}));
    QCOMPARE(box->item(0)->checkState(), Qt::Checked);
    QCOMPARE(box->item(1)->checkState(), Qt::Unchecked);
    // The list shows the source names, so the new name has to be read from the items.
    form->UpdateSelectColumnItems();
    QCOMPARE(QString::fromStdString(form->SelectColumnItems().Items(1).ColumnName()), QStringLiteral("Key"));
  }

  // The column check is a tag that picks the group of comparisons in the test, so several rows can
  // share one. The texts use bare line feeds, unlike the files the window writes, and have to be
  // read all the same.
  void storedValuesAreReadByTheirRules_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("check");
    QTest::newRow("format token in small letters") << "OutFileFormat=utf8bom\nOutFileEndings=UNIX\n"
                                                   << "bom-unix";
    QTest::newRow("unknown tokens leave the lists") << "OutFileFormat=UTF16\nOutFileEndings=Mac\n"
                                                    << "utf8-windows";
    QTest::newRow("the page key needs its leading blank") << "SelectCustomColumns=1\n"
                                                          << "page0";
    QTest::newRow("the page key with its blank") << " SelectCustomColumns=1\n"
                                                 << "page1";
    QTest::newRow("a page out of range is ignored") << " SelectCustomColumns=7\n"
                                                    << "page0";
    QTest::newRow("numbers that are not numbers read as defaults") << "PreviewMaxLines=abc\nMaxOpenFiles=1e3\n"
                                                                   << "defaults";
    QTest::newRow("zero and negative limits are taken as they are") << "PreviewMaxLines=0\nMaxOpenFiles=-4\n"
                                                                    << "zero";
    QTest::newRow("switches are on only for 1") << "CustomTempDir=yes\nSkipBadChars=true\nTempDirectory=/t\n"
                                                << "switches-off";
    QTest::newRow("a missing allowed-characters key keeps the default") << "SkipBadChars=1\n"
                                                                        << "default-chars";
    QTest::newRow("no stored columns drop the stored selection")
        << "PreviewColumnsN=0\nSelectColumns[1].ColumnIndex=0\nSelectColumns[1].Checked=1\nSelectColumnsCount=1\n"
        << "empty-panel";
    QTest::newRow("a stored selection maps onto stored columns")
        << "PreviewColumns1=a\nPreviewColumns2=b\nPreviewColumnsN=2\nSelectColumns[1].ColumnIndex=1\n"
           "SelectColumns[1].Checked=1\nSelectColumns[2].ColumnIndex=5\nSelectColumnsCount=2\n"
        << "panel-b-a";
  }
  void storedValuesAreReadByTheirRules() {
    QFETCH(QString, file);
    QFETCH(QString, check);
    WriteAll(FSettingsFile, file.toStdString());
    auto form = NewForm();
    QVERIFY(form);
    // Values outside their rules are replaced or ignored without a message at the start.
    QVERIFY(FMessages.isEmpty());
    QListWidget* box = Child<TColumnSelectPanel>(*form, "ColumnPanel")->SelectListBox();
    if (check == "bom-unix") {
      // Both lists stand on their second entry, UTF-8 BOM and Unix, although the tokens were
      // spelled in another letter case.
      QCOMPARE(Child<QComboBox>(*form, "OutFileFormatComboBox")->currentIndex(), 1);
      QCOMPARE(Child<QComboBox>(*form, "OutFileEndingsComboBox")->currentIndex(), 1);
    } else if (check == "utf8-windows") {
      // An unknown token is not an error: the lists stay on their first entries, UTF-8 and
      // Windows.
      QCOMPARE(Child<QComboBox>(*form, "OutFileFormatComboBox")->currentIndex(), 0);
      QCOMPARE(Child<QComboBox>(*form, "OutFileEndingsComboBox")->currentIndex(), 0);
    } else if (check == "page0" || check == "page1") {
      QCOMPARE(Child<QTabWidget>(*form, "SelectPageControl")->currentIndex(), check == "page1" ? 1 : 0);
    } else if (check == "defaults") {
      QCOMPARE(form->PreviewMaxLines(), 1000);
      // The stored 1e3 is taken neither as 1000 nor as the 1 at its beginning; the default of 100
      // applies.
      QCOMPARE(form->Utils().MaxOpenFiles(), 100);
      QCOMPARE(form->Utils().ReadOptions().discoverLines, 1000);
    } else if (check == "zero") {
      QCOMPARE(form->PreviewMaxLines(), 0);
      QCOMPARE(Child<QLabel>(*form, "MaxRowsLabel")->text(), QStringLiteral("0"));
      QCOMPARE(form->Utils().MaxOpenFiles(), -4);
    } else if (check == "switches-off") {
      QVERIFY(!form->CustomTempDir());
      QVERIFY(!form->SkipBadChars());
      // The folder is kept even though the switch that would use it is off.
      QCOMPARE(QString::fromStdString(form->TempDirectory()), QStringLiteral("/t"));
      QVERIFY(!form->Utils().ReadOptions().charFilter);
    } else if (check == "default-chars") {
      QVERIFY(form->SkipBadChars());
      QCOMPARE(form->AllowedChars(), std::string(kDefaultAllowedChars));
      QVERIFY(form->Utils().ReadOptions().charFilter);
      std::string text = "a~b";
      // The default set rejects the tilde alone in this text, so one character is removed.
      QCOMPARE(form->Utils().ReadOptions().charFilter->RemoveRejectedChars(text), 1);
    } else if (check == "empty-panel") {
      QCOMPARE(box->count(), 0);
      QCOMPARE(form->SelectColumnItems().Count(), 0);
    } else if (check == "panel-b-a") {
      // The first stored item points at index 1, which is b with its tick. The second points at
      // index 5, which two columns do not have, and is dropped. The column a, which no item names,
      // is added at the end.
      QCOMPARE(Entries(box), (QStringList{"b", "a"}));
      QCOMPARE(box->item(0)->checkState(), Qt::Checked);
    } else {
      // Catches a row whose tag has no branch, which would otherwise pass without a single check.
      QFAIL("unknown check");
    }
  }

  void anUnreadableSettingsFileIsReportedAndTheWindowOpens() {
    // A folder in the file's place cannot be read, not even by root; nor written.
    QVERIFY(std::filesystem::create_directory(FSettingsFile));
    {
      // The window is not closed by a call in this block but goes at its end, and the save that
      // happens then raises the third message counted below.
      auto form = NewForm();
      QVERIFY(form);
      QCOMPARE(FMessages.size(), 1);
      QVERIFY2(FMessages[0].contains(QString::fromStdString(FSettingsFile)), qPrintable(FMessages[0]));
      QVERIFY(!Child<QCheckBox>(*form, "OutHeaderCheckBox")->isChecked());
      QCOMPARE(Child<QLabel>(*form, "MaxRowsLabel")->text(), QStringLiteral("1000"));

      // A start whose settings save fails is reported and does not run.
      WriteAll(Path("in.ndjson"), "{\"a\":1}\n");
      TypeSource(*form, Path("in.ndjson"));
      TypeOutput(*form, Path("out.csv"));
      // Start saves the settings before it runs, so the save that fails stops the run and no
      // output file appears.
      QTest::mouseClick(Child<QPushButton>(*form, "StartButton"), Qt::LeftButton);
      QCOMPARE(FMessages.size(), 2);
      QVERIFY2(FMessages[1].contains(QString::fromStdString(FSettingsFile)), qPrintable(FMessages[1]));
      QCOMPARE(form->ActiveThreads(), 0);
      QVERIFY(Child<QLineEdit>(*form, "SourceEdit")->isEnabled());
      QVERIFY(Child<QPushButton>(*form, "StartButton")->isEnabled());
      QVERIFY(!std::filesystem::exists(Path("out.csv")));
    }
    // Closing reports the failed save too, and the window goes all the same.
    QCOMPARE(FMessages.size(), 3);
  }

  void theSettingsDialogAppliesAtOnce() {
    auto form = NewForm();
    QVERIFY(form);
    // Three fields are enough to follow the way from the dialog to the window and to the job:
    // Edit4 ends up as the row limit, CheckBox2 as the character filter and Edit8 as the limit of
    // open files.
    AnswerNextModal<TNDJSettingsForm>([](TNDJSettingsForm* dialog) {
      dialog->Edit4()->setText(QStringLiteral("5000"));
      dialog->CheckBox2()->setChecked(true);
      dialog->Edit8()->setText(QStringLiteral("7"));
      QTest::mouseClick(dialog->OKButton(), Qt::LeftButton);
    });
    QTest::mouseClick(Child<QPushButton>(*form, "EditSettingsButton"), Qt::LeftButton);
    QCOMPARE(Child<QLabel>(*form, "MaxRowsLabel")->text(), QStringLiteral("5000"));
    QCOMPARE(form->Utils().ReadOptions().discoverLines, 5000);
    QCOMPARE(form->Utils().MaxOpenFiles(), 7);
    QVERIFY(form->SkipBadChars());
    QVERIFY(form->Utils().ReadOptions().charFilter);
    QVERIFY(!std::filesystem::exists(FSettingsFile));  // written at the next start or close
  }

  void viewOutputFileOpensTheViewerWithoutHeaderWhenNoneIsWritten() {
    // A file without a header line. The header option of a new window is off, and the viewer has
    // to open with that same assumption.
    WriteAll(Path("out.csv"), "1;2\n3;4\n");
    auto form = NewForm();
    QVERIFY(form);
    TypeOutput(*form, Path("out.csv"));
    QString caption;
    bool noHeader = false;
    // The viewer is modal, so its state is read here while it is open, and closing it lets the
    // click below return. The variable starts as false, so the last check can pass only if this
    // function ran.
    AnswerNextModal<TViewCSVFileForm>([&](TViewCSVFileForm* viewer) {
      caption = viewer->windowTitle();
      noHeader = Child<QCheckBox>(*viewer, "NoHeaderCheckBox")->isChecked();
      viewer->close();
    });
    QTest::mouseClick(Child<QPushButton>(*form, "ViewOutputFileButton"), Qt::LeftButton);
    QCOMPARE(caption, QString::fromStdString(Path("out.csv")) + QStringLiteral(" - Output File"));
    QVERIFY(noHeader);
  }

  // An .xlsx output greys out the controls that shape CSV text, saying why, and keeps
  // their values; another name gives them back, with their own tool tips.
  void workbookOutputGreysOutTheCsvOnlyControls() {
    auto form = NewForm();
    QVERIFY(form);
    const char* const csvOnly[] = {"QuoteColumnsCheckBox",    "OutFileFormatComboBox", "OutFileEndingsComboBox",
                                   "ColumnDelimiterComboBox", "SafeFormulasCheckBox",  "PresetButton"};
    // Two values other than the defaults, so that a control which was reset on being disabled
    // would be noticed.
    Child<QCheckBox>(*form, "QuoteColumnsCheckBox")->setChecked(true);
    Child<QComboBox>(*form, "ColumnDelimiterComboBox")->setCurrentIndex(1);
    const QString presetTip = Child<QWidget>(*form, "PresetButton")->toolTip();
    struct TCase {
      const char* name;
      bool workbook;
    };
    // The order matters: into the workbook state, out of it and into it again. The first name is
    // in capitals, so the ending has to be recognised in either letter case.
    for (const TCase c : {TCase{"out.XLSX", true}, TCase{"out.csv", false}, TCase{"out.xlsx", true}}) {
      TypeOutput(*form, Path(c.name));
      for (const char* name : csvOnly) {
        QWidget* control = Child<QWidget>(*form, name);
        QVERIFY2(control->isEnabled() != c.workbook, name);
        // Both directions are checked: the explanation is present for a workbook and gone for a
        // CSV file.
        QVERIFY2(control->toolTip().contains(QStringLiteral("CSV text only")) == c.workbook, name);
      }
      // A header makes sense in both kinds of output, so this option stays available throughout.
      QVERIFY(Child<QCheckBox>(*form, "OutHeaderCheckBox")->isEnabled());
      QVERIFY(Child<QCheckBox>(*form, "QuoteColumnsCheckBox")->isChecked());
      QCOMPARE(Child<QComboBox>(*form, "ColumnDelimiterComboBox")->currentIndex(), 1);
      if (!c.workbook) QCOMPARE(Child<QWidget>(*form, "PresetButton")->toolTip(), presetTip);
    }
  }

  // A workbook output is a conversion like any other, and opens in the desktop's
  // application for it rather than in the CSV viewer.
  void workbookOutputIsWrittenAndOpensOnTheDesktop() {
    WriteAll(Path("in.ndjson"), "{\"id\":\"007\",\"n\":1}\n");
    auto form = NewForm();
    QVERIFY(form);
    TypeSource(*form, Path("in.ndjson"));
    TypeOutput(*form, Path("out.xlsx"));
    QVERIFY(RunToEnd(*form));
    std::ifstream book(Path("out.xlsx"), std::ios::binary);
    // Starts as two zero characters, so a missing or empty file fails the comparison with PK, the
    // two letters a zip file begins with.
    std::string magic(2, '\0');
    book.read(magic.data(), 2);
    QCOMPARE(QString::fromStdString(magic), QStringLiteral("PK"));  // a zip file
    // Catches addresses of local files, so no application starts on the desktop of the person
    // running the tests; the guard after it takes the handler back even when a check fails.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "OpenUrl");
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
    FOpenedUrls.clear();
    QTest::mouseClick(Child<QPushButton>(*form, "ViewOutputFileButton"), Qt::LeftButton);
    QCOMPARE(FOpenedUrls.size(), 1);
    QCOMPARE(FOpenedUrls.front(), QUrl::fromLocalFile(QString::fromStdString(Path("out.xlsx"))));
  }
};

// Creates the application object that the widgets need and runs the private slots as tests. The
// generated file is included after it because the class with Q_OBJECT is defined in this source
// and not in a header.
QTEST_MAIN(TDunmarrowMainFormTest)
#include "DunmarrowMainForm_test.moc"
