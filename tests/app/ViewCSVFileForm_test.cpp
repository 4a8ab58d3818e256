// The file viewer driven through its real controls: files written to a fresh folder per
// test, the table read back through its model (which asks the window's OnData for every
// cell), the modal window, the row-limit box and the file dialog answered from timers.
#include "app/ViewCSVFileForm.h"
#include "support/ChildWidget.h"
#include "support/Compressed.h"
#include "support/ModalAnswer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "textio/FileError.h"
#include "toolkit/FileDialogs.h"
#include "toolkit/ListViewEx.h"
#include "toolkit/MultiInputBox.h"

using dunmarrow::TFileDialogKind;
using dunmarrow::TFileDialogOptions;
using dunmarrow::TListViewEx;
using dunmarrow::TMultiInputDialog;
using dunmarrow::TViewCSVFileForm;

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The captions of the table's columns.
QStringList Header(const TViewCSVFileForm& form) {
  const QAbstractItemModel* model = Child<TListViewEx>(form, "SourceView")->model();
  QStringList captions;
  // After a successful load column 0 is the "#" column, so the file's own columns start at index
  // 1. After a failed one the table has the single column "Status".
  for (int c = 0; c < model->columnCount(); ++c)
    captions << model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
  return captions;
}

// The texts of one row, one per column, as the table shows them.
QStringList Row(const TViewCSVFileForm& form, int row) {
  // Reads the model instead of the painted table, so rows scrolled out of view can be checked as
  // well. The first entry is the row's number, not a cell of the file.
  const QAbstractItemModel* model = Child<TListViewEx>(form, "SourceView")->model();
  QStringList cells;
  for (int c = 0; c < model->columnCount(); ++c) cells << model->data(model->index(row, c), Qt::DisplayRole).toString();
  return cells;
}

// Counts table rows, not lines of the file: the "..." row after a cut-off load and the single
// status row are included.
int Rows(const TViewCSVFileForm& form) { return Child<TListViewEx>(form, "SourceView")->ItemsCount(); }

}  // namespace

// Tests of the window's behaviour go through ExecuteWith, which runs the modal loop. Tests that
// only look at the result of a load use ShowModeless and then call ShowPreview themselves.
class TViewCSVFileFormTest : public QObject {
  Q_OBJECT

 private:
  // The folder for one test run, set by init() and deleted with its contents by cleanup(). PathOf
  // and WriteFile dereference it, so they work only between the two.
  std::unique_ptr<QTemporaryDir> FDir;

  // Builds the name without creating anything, which is how a test gets the path of a file that
  // does not exist.
  std::string PathOf(const std::string& name) const { return FDir->filePath(Q(name)).toStdString(); }

  std::string WriteFile(const std::string& name, const std::string& content) {
    const std::string path = PathOf(name);
    // Binary mode writes line ends and compressed bytes exactly as given. An existing file is
    // truncated, so a second call with the same name replaces the content; the Refresh check
    // relies on that.
    std::ofstream out(path, std::ios::binary);
    out << content;
    out.close();
    // Checked after close(), because buffered data may fail to reach the disk only then. The
    // lambda gives QVERIFY2 the void scope it needs in a function that returns a string.
    [&] { QVERIFY2(out.good(), path.c_str()); }();
    return path;
  }

  // A header line "h1,h2" (unless `header` is false) and `count` lines "r<i>,<i>".
  std::string WriteNumberedFile(const std::string& name, int count, bool header) {
    // With a header and a count of 2 the content is "h1,h2", "r1,1", "r2,2", one per line. The
    // running number in the text lets a test tell which line ended up in which table row.
    std::string content = header ? "h1,h2\n" : "";
    for (int i = 1; i <= count; ++i) content += "r" + std::to_string(i) + "," + std::to_string(i) + "\n";
    return WriteFile(name, content);
  }

  // Runs Execute; `interact` gets the window once it is the active modal window, and
  // whatever it leaves open is closed, so no test can hang on the window.
  void ExecuteWith(TViewCSVFileForm& form, const std::string& title, const std::string& fileName, bool noHeader,
                   std::function<void(TViewCSVFileForm&)> interact) {
    bool reached = false;
    // Both flags are checked after Execute() has returned. A failing check inside the callback
    // would return from it before the reject() and leave the modal loop running.
    bool active = false;
    auto* timer = new QTimer(&form);
    timer->setInterval(5);
    connect(timer, &QTimer::timeout, timer, [&form, timer, interact, &reached, &active] {
      if (QApplication::activeModalWidget() != &form || !form.isVisible()) return;
      // qWaitForWindowActive below processes events. A timer still running would fire during that
      // wait, find the same window active and call `interact` again.
      timer->stop();
      timer->deleteLater();
      reached = true;
      // Activation arrives after the modal loop starts; keyboard focus needs it.
      active = QTest::qWaitForWindowActive(&form);
      interact(form);
      // Also reached when a check in `interact` failed, since that returns only from `interact`
      // itself.
      if (form.isVisible()) form.reject();
    });
    timer->start();
    // Blocks until the window closes, so all of `interact` takes place during this call.
    form.Execute(title, fileName, noHeader);
    QVERIFY2(reached, "the window never became the active modal window");
    QVERIFY2(active, "the window never became active");
  }

  // A window shown without a modal loop, for the cases that only look at a load.
  static void ShowModeless(TViewCSVFileForm& form) {
    // Once exposed, the window has been laid out. The test that compares a column's width with the
    // table's inner width depends on that.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
  }

 private slots:
  void init() {
    FDir = std::make_unique<QTemporaryDir>();
    // When a check in init() fails, QTest does not run the test function, so no test works with an
    // unusable folder.
    QVERIFY(FDir->isValid());
  }

  void cleanup() {
    // The answerer set by the file dialog test captures that test's local variables by reference,
    // so it must not outlive the test.
    dunmarrow::SetFileDialogAnswerer({});
    // Comes before the check below, which returns on failure and would otherwise leave the folder
    // in place until the next init().
    FDir.reset();
    QVERIFY(QApplication::activeModalWidget() == nullptr);
  }

  void executeShowsTheFileUnderItsHeader() {
    const std::string file = WriteFile("prices.csv", "name,qty,price\nalpha,1,2.5\nbeta,2,3\ngamma,3,4\n");
    TViewCSVFileForm form;
    QCOMPARE(form.windowTitle(), QStringLiteral("View File"));
    ExecuteWith(form, "Output File", file, false, [&](TViewCSVFileForm& f) {
      // The caption starts with the full path as passed in, followed by the title given to
      // Execute().
      QCOMPARE(f.windowTitle(), Q(file) + QStringLiteral(" - Output File"));
      QCOMPARE(Header(f), QStringList({"#", "name", "qty", "price"}));
      QCOMPARE(Rows(f), 3);
      QCOMPARE(Row(f, 0), QStringList({"1", "alpha", "1", "2.5"}));
      QCOMPARE(Row(f, 2), QStringList({"3", "gamma", "3", "4"}));
      QCOMPARE(Child<QLabel>(f, "RowsLabel")->text(), QStringLiteral("3"));
      QCOMPARE(Child<QLabel>(f, "MaxRowsLabel")->text(), QStringLiteral("1000"));
      // Three lines are far below the limit of 1000, so the load met the end of the file. That is
      // also why the label shows a plain 3 without a plus sign.
      QVERIFY(f.PreviewEof());
      QVERIFY(f.PreviewStatus().empty());
    });
  }

  void compressedFileShowsItsText() {
    // The text is the same kind as in the uncompressed test, so the delimiter and the header have
    // to be found in the unpacked text and not in the bytes on disk.
    const std::string file = WriteFile("prices.csv.gz", dunmarrow::GzipBytes("name,qty\nalpha,1\nbeta,2\n"));
    TViewCSVFileForm form;
    ExecuteWith(form, "Output File", file, false, [&](TViewCSVFileForm& f) {
      QCOMPARE(Header(f), QStringList({"#", "name", "qty"}));
      QCOMPARE(Rows(f), 2);
      QCOMPARE(Row(f, 1), QStringList({"2", "beta", "2"}));
      QVERIFY(f.PreviewStatus().empty());
    });
  }

  void noHeaderClickReloadsAtOnce() {
    const std::string file = WriteFile("prices.csv", "name,qty\nalpha,1\nbeta,2\ngamma,3\n");
    TViewCSVFileForm form;
    ExecuteWith(form, "Output File", file, false, [&](TViewCSVFileForm& f) {
      QVERIFY(!Child<QCheckBox>(f, "NoHeaderCheckBox")->isChecked());
      QTest::mouseClick(Child<QCheckBox>(f, "NoHeaderCheckBox"), Qt::LeftButton);
      QVERIFY(Child<QCheckBox>(f, "NoHeaderCheckBox")->isChecked());
      QCOMPARE(Header(f), QStringList({"#", "Column 1", "Column 2"}));
      // Without a header the first line counts as data: three rows become four, "name" and "qty"
      // move into row 1, and the columns get numbers for names.
      QCOMPARE(Rows(f), 4);
      QCOMPARE(Row(f, 0), QStringList({"1", "name", "qty"}));
      QCOMPARE(Row(f, 3), QStringList({"4", "gamma", "3"}));
      QCOMPARE(Child<QLabel>(f, "RowsLabel")->text(), QStringLiteral("4"));

      QTest::mouseClick(Child<QCheckBox>(f, "NoHeaderCheckBox"), Qt::LeftButton);
      QCOMPARE(Header(f), QStringList({"#", "name", "qty"}));
      QCOMPARE(Rows(f), 3);

      // Refresh reads the file again.
      WriteFile("prices.csv", "name,qty\nalpha,1\n");
      // The file now has one data line where the table shows three, so the count falls to 1 only
      // if the button really reads the file again.
      QTest::mouseClick(Child<QPushButton>(f, "RefreshSourceViewButton"), Qt::LeftButton);
      QCOMPARE(Rows(f), 1);
      QCOMPARE(Child<QLabel>(f, "RowsLabel")->text(), QStringLiteral("1"));
    });
  }

  // Execute sets the box quietly: the window loads once as it shows, with the box's state.
  void executeSetsNoHeaderWithoutLoading() {
    const std::string file = WriteFile("a.csv", "x,y\n1,2\n");
    TViewCSVFileForm form;
    // A first run with the box off, so that the second one has to switch it on. That change of
    // state is where an extra load could slip in.
    ExecuteWith(form, "Output File", file, false, [](TViewCSVFileForm&) {});
    int invalidations = 0;
    // Installed between the two runs so that the updates of the first load are not counted. A
    // second load caused by setting the box would bring the count to 4.
    Child<TListViewEx>(form, "SourceView")->SetOnInvalidated([&](TListViewEx*) { ++invalidations; });
    ExecuteWith(form, "Output File", file, true, [&](TViewCSVFileForm& f) {
      QCOMPARE(invalidations, 2);  // one load empties the table and fills it: two updates
      QCOMPARE(Header(f), QStringList({"#", "Column 1", "Column 2"}));
      QCOMPARE(Rows(f), 2);
    });
  }

  void rowLimit_data() {
    QTest::addColumn<bool>("header");
    QTest::addColumn<int>("dataLines");
    QTest::addColumn<int>("limit");
    // The expected rows include the "..." row, so a limit of 1000 that cuts the load off gives
    // 1001.
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("rowsLabel");
    QTest::addColumn<bool>("moreRow");

    // Nothing follows the 1000th data line, yet the row is marked: the load stops at the limit
    // without having met the end of the file. The plus sign means "end not seen", not "more lines
    // exist".
    QTest::newRow("exactly the limit of data lines under a header ends with the more row")
        << true << 1000 << 1000 << 1001 << "1000+" << true;
    QTest::newRow("one line over the limit without a header ends with the more row")
        << false << 1001 << 1000 << 1001 << "1000+" << true;
    // With 999 lines the end of the file comes before the limit, so there is neither a "..." row
    // nor a plus sign.
    QTest::newRow("one line under the limit meets the end of the file") << true << 999 << 1000 << 999 << "999" << false;
    QTest::newRow("exactly the limit without a header ends with the more row") << false << 5 << 5 << 6 << "5+" << true;
    QTest::newRow("a limit of one shows one row") << true << 3 << 1 << 2 << "1+" << true;
  }

  void rowLimit() {
    QFETCH(bool, header);
    QFETCH(int, dataLines);
    QFETCH(int, limit);
    QFETCH(int, rows);
    QFETCH(QString, rowsLabel);
    QFETCH(bool, moreRow);

    const std::string file = WriteNumberedFile("rows.csv", dataLines, header);
    TViewCSVFileForm form;
    form.SetPreviewMaxLines(limit);
    ShowModeless(form);
    // The column says whether there is a header, while ShowPreview asks whether there is none,
    // hence the negation.
    form.ShowPreview(file, !header);
    QCOMPARE(Rows(form), rows);
    QCOMPARE(Child<QLabel>(form, "RowsLabel")->text(), rowsLabel);
    QCOMPARE(form.PreviewEof(), !moreRow);
    // Leaves out the "..." row to find the last real one. For 1001 rows this is 1000, so table row
    // 999 must show number 1000 and the text "r1000".
    const int dataRows = moreRow ? rows - 1 : rows;
    QCOMPARE(Row(form, dataRows - 1).first(), QString::number(dataRows));
    QCOMPARE(Row(form, dataRows - 1).at(1), QStringLiteral("r%1").arg(dataRows));
    // The marker stands in the number column, and both columns of the file stay empty beside it.
    if (moreRow) QCOMPARE(Row(form, rows - 1), QStringList({"...", "", ""}));
  }

  void columnsAndDelimiters_data() {
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("noHeader");
    QTest::addColumn<QStringList>("header");
    QTest::addColumn<QList<QStringList>>("rows");

    QTest::newRow("commas split the columns")
        << "a,b,c\n1,2,3\n"
        << false << QStringList({"#", "a", "b", "c"}) << QList<QStringList>({{"1", "1", "2", "3"}});
    // The comma in "2,5" stays part of the text because the semicolon is the delimiter found for
    // this file.
    QTest::newRow("semicolons split the columns")
        << "a;b;c\n1;2,5;3\n"
        << false << QStringList({"#", "a", "b", "c"}) << QList<QStringList>({{"1", "1", "2,5", "3"}});
    QTest::newRow("vertical bars split the columns")
        << "a|b|c\n1|2|3\n"
        << false << QStringList({"#", "a", "b", "c"}) << QList<QStringList>({{"1", "1", "2", "3"}});
    // What `convert --delimiter=tab` writes; before, the tab was no candidate and the
    // comma in the text split the rows.
    QTest::newRow("tabs split the columns, a comma is text")
        << "a\tb\tc\n1\tLee, Ann\t\"x\ty\"\n"
        << false << QStringList({"#", "a", "b", "c"}) << QList<QStringList>({{"1", "1", "Lee, Ann", "x\ty"}});
    // The comma in the first line stands inside quotes, so the semicolon wins. The enclosing
    // quotes are dropped and a doubled quote inside them becomes a single one.
    QTest::newRow("a delimiter inside quotes does not count")
        << "\"x,y\";b\n\"1,5\";\"say \"\"hi\"\"\"\n"
        << false << QStringList({"#", "x,y", "b"}) << QList<QStringList>({{"1", "1,5", "say \"hi\""}});
    // "title" offers no delimiter, so it comes from the line after it. Columns 2 and 3 have no
    // caption in the header and are named by their position, and "5,5" remains one cell.
    QTest::newRow("a first line without delimiter names column 1 and the rest are numbered")
        << "title\n1;2;3\n4;5,5;6\n"
        << false << QStringList({"#", "title", "Column 2", "Column 3"})
        << QList<QStringList>({{"1", "1", "2", "3"}, {"2", "4", "5,5", "6"}});
    // The same situation with the first line as data: "title" fills the first cell and the other
    // two are empty, since later lines decide how many columns the table has.
    QTest::newRow("without a header a first line without delimiter is one cell")
        << "title\n1;2;3\n"
        << true << QStringList({"#", "Column 1", "Column 2", "Column 3"})
        << QList<QStringList>({{"1", "title", "", ""}, {"2", "1", "2", "3"}});
    QTest::newRow("a short row leaves its remaining cells empty")
        << "a,b,c\n1\n1,2,3\n"
        << false << QStringList({"#", "a", "b", "c"}) << QList<QStringList>({{"1", "1", "", ""}, {"2", "1", "2", "3"}});
    // The numbers follow the position in the file, so the first unnamed column after "a" and "b"
    // is "Column 3" and not "Column 1".
    QTest::newRow("columns first met in a later line are numbered under a header")
        << "a,b\n1,2,3,4\n"
        << false << QStringList({"#", "a", "b", "Column 3", "Column 4"})
        << QList<QStringList>({{"1", "1", "2", "3", "4"}});
    // An empty file is not an error: the number column appears instead of a status message, and
    // there are no rows.
    QTest::newRow("an empty file shows the number column only")
        << "" << false << QStringList({"#"}) << QList<QStringList>();
  }

  void columnsAndDelimiters() {
    QFETCH(QString, content);
    QFETCH(bool, noHeader);
    QFETCH(QStringList, header);
    QFETCH(QList<QStringList>, rows);

    const std::string file = WriteFile("data.csv", content.toStdString());
    TViewCSVFileForm form;
    ShowModeless(form);
    form.ShowPreview(file, noHeader);
    QCOMPARE(Header(form), header);
    QCOMPARE(Rows(form), static_cast<int>(rows.size()));
    // The samples are all far shorter than the default limit of 1000, so a plain number without a
    // plus sign is expected.
    QCOMPARE(Child<QLabel>(form, "RowsLabel")->text(), QString::number(rows.size()));
    for (int r = 0; r < rows.size(); ++r) QCOMPARE(Row(form, r), rows[r]);
  }

  void fiveHundredColumnsAreShownAtMost() {
    std::string header, line;
    for (int c = 1; c <= 600; ++c) {
      // The inner parentheses matter: they make a std::string of the name first. Two character
      // pointers cannot be added, so without them the line would not compile.
      header += (c > 1 ? "," : "") + ("h" + std::to_string(c));
      line += (c > 1 ? "," : "") + ("v" + std::to_string(c));
    }
    const std::string file = WriteFile("wide.csv", header + "\n" + line + "\n");
    TViewCSVFileForm form;
    ShowModeless(form);
    form.ShowPreview(file, false);
    // PreviewColumns() holds only the file's columns, cut from 600 to 500. The table has the
    // number column in front of them and therefore 501.
    QCOMPARE(form.PreviewColumns().size(), std::size_t{500});
    QCOMPARE(Child<TListViewEx>(form, "SourceView")->ColumnCount(), 501);
    const QStringList captions = Header(form);
    QCOMPARE(captions.at(1), QStringLiteral("h1"));
    QCOMPARE(captions.last(), QStringLiteral("h500"));
    const QStringList cells = Row(form, 0);
    QCOMPARE(cells.size(), 501);
    // Because index 0 is the row number, the cell at index 250 is the 250th value of the line.
    QCOMPARE(cells.at(250), QStringLiteral("v250"));
    QCOMPARE(cells.last(), QStringLiteral("v500"));
  }

  void columnWidthsFollowTheWidestText() {
    const std::string longText(400, 'W');
    const std::string mid = "a middling text";
    // The columns are one short text, one that is empty in all rows, one far too wide, and one
    // whose widest text stands in the second of three rows, so neither the first nor the last row
    // gives the right width.
    const std::string file =
        WriteFile("widths.csv", "#n,e,long,mid\n1,," + longText + ",x\n2,,y," + mid + "\n3,,z,q\n");
    TViewCSVFileForm form;
    ShowModeless(form);
    form.ShowPreview(file, false);
    const QFontMetrics metrics(form.font());
    // The width is the text's width in the window's font plus 16 pixels, but at least 50.
    const int midWidth = std::max(50, metrics.horizontalAdvance(Q(mid)) + 16);
    // Fonts differ between machines. If this text were to hit the lower or upper bound, the check
    // of the measured width would prove nothing, so the test fails here with a clear reason.
    QVERIFY2(midWidth > 50 && midWidth < 300, "the middling text should fall between the bounds");

    QCOMPARE(form.PreviewColumnWidths().Count(), 4);
    QCOMPARE(form.PreviewColumnWidths().GetValue(1), 50);        // every text empty
    QCOMPARE(form.PreviewColumnWidths().GetValue(2), 300);       // capped
    QCOMPARE(form.PreviewColumnWidths().GetValue(3), midWidth);  // the widest, not the last
    // Header sections are shifted by one against PreviewColumnWidths(), because section 0 is the
    // number column: width 2 of the list belongs to section 3.
    const QHeaderView* header = Child<TListViewEx>(form, "SourceView")->Header();
    QCOMPARE(header->sectionSize(0), 50);  // "#"
    QCOMPARE(header->sectionSize(2), 50);
    QCOMPARE(header->sectionSize(3), 300);
    QCOMPARE(header->sectionSize(4), midWidth);
  }

  void unshowableFiles_data() {
    QTest::addColumn<QString>("name");    // relative to the test folder; "" for no name
    QTest::addColumn<QString>("status");  // with %1 for the full name
    QTest::addColumn<QString>("rowsLabel");

    QTest::newRow("an empty name is a missing file") << ""
                                                     << "File \"\" does not exist."
                                                     << "0";
    QTest::newRow("a missing file is named in the message") << "missing.csv"
                                                            << "File \"%1\" does not exist."
                                                            << "0";
    // "%1" is passed as the file name so that the test can put in the real path later. The folder
    // shows "0+" like the file without read permission, while a missing file and a pipe show a
    // plain 0.
    QTest::newRow("a folder cannot be opened")
        << "folder" << Q(dunmarrow::FileErrorText("Cannot open file", "%1", EISDIR)) << "0+";
    QTest::newRow("a pipe is not read: nothing would end the wait for its lines")
        << "pipe"
        << "File \"%1\" is not a regular file."
        << "0";
  }

  void unshowableFiles() {
    QFETCH(QString, name);
    QFETCH(QString, status);
    QFETCH(QString, rowsLabel);

    QVERIFY(QDir(FDir->path()).mkdir(QStringLiteral("folder")));
    // The pipe has no writer. Opening it for reading in the ordinary way would wait for one, and
    // the test would hang instead of failing.
    QCOMPARE(::mkfifo(PathOf("pipe").c_str(), 0600), 0);
    // PathOf with an empty name would give the path of the test folder itself, so the empty name
    // is passed on as it is.
    const std::string path = name.isEmpty() ? std::string() : PathOf(name.toStdString());
    // QString::arg prints a warning when the text has no placeholder left to replace, as in the
    // row with the empty name.
    if (status.contains(QStringLiteral("%1"))) status = status.arg(Q(path));
    const std::string good = WriteFile("good.csv", "a,b\n1,2\n");
    TViewCSVFileForm form;
    ShowModeless(form);
    form.ShowPreview(good, false);  // the names of a file shown before must not linger
    form.ShowPreview(path, false);
    // The "Status" column replaces all others, including "#", so the message is the whole row and
    // no name from good.csv is left.
    QCOMPARE(Header(form), QStringList({"Status"}));
    QCOMPARE(Rows(form), 1);
    QCOMPARE(Row(form, 0), QStringList({status}));
    QCOMPARE(Q(form.PreviewStatus()), status);
    QCOMPARE(Child<QLabel>(form, "RowsLabel")->text(), rowsLabel);
    // The message column takes the table's inner width less 21 pixels, but never less than 50.
    QCOMPARE(Child<TListViewEx>(form, "SourceView")->Header()->sectionSize(0),
             std::max(50, Child<TListViewEx>(form, "SourceView")->contentsRect().width() - 21));
  }

  void unreadableFileShowsTheError() {
    if (::geteuid() == 0) QSKIP("root reads a file whatever its permissions");
    const std::string file = WriteFile("locked.csv", "a,b\n1,2\n");
    QVERIFY(::chmod(file.c_str(), 0) == 0);
    TViewCSVFileForm form;
    ShowModeless(form);
    // The load has to happen while the file is locked. Its permissions come back right afterwards
    // and before the checks, because a failing check returns at once.
    form.ShowPreview(file, false);
    ::chmod(file.c_str(), S_IRUSR | S_IWUSR);
    QCOMPARE(Header(form), QStringList({"Status"}));
    QCOMPARE(Rows(form), 1);
    const QString expected = Q(dunmarrow::FileErrorText("Cannot open file", file, EACCES));
    QCOMPARE(Row(form, 0), QStringList({expected}));
    QCOMPARE(Child<QLabel>(form, "RowsLabel")->text(), QStringLiteral("0+"));
  }

  void rowLimitLinkAsksAndReloads() {
    const std::string file = WriteNumberedFile("rows.csv", 10, true);
    TViewCSVFileForm form;
    ExecuteWith(form, "Output File", file, false, [&](TViewCSVFileForm& f) {
      QCOMPARE(Rows(f), 10);

      // Cancelled: nothing changes.
      QString title, prompt, initial;
      // The answer is set up before the click, since the click does not return until the box has
      // been closed. That is also why the captured texts can be compared directly after it.
      AnswerNextModal<TMultiInputDialog>([&](TMultiInputDialog* box) {
        title = box->windowTitle();
        prompt = box->PromptLabel()->text();
        initial = box->Edit()->text();
        QTest::mouseClick(box->CancelButton(), Qt::LeftButton);
      });
      QTest::mouseClick(Child<QLabel>(f, "MaxRowsLabel"), Qt::LeftButton);
      QCOMPARE(title, QStringLiteral("Max. View Rows"));
      QCOMPARE(prompt, QStringLiteral("Please, enter Max. View Rows"));
      QCOMPARE(initial, QStringLiteral("1000"));
      QCOMPARE(f.PreviewMaxLines(), 1000);
      QCOMPARE(Child<QLabel>(f, "MaxRowsLabel")->text(), QStringLiteral("1000"));
      QCOMPARE(Rows(f), 10);

      // From the keyboard: 5 rows and the more row.
      AnswerNextModal<TMultiInputDialog>([](TMultiInputDialog* box) {
        box->Edit()->selectAll();
        QTest::keyClicks(box->Edit(), QStringLiteral("5"));
        QTest::mouseClick(box->OkButton(), Qt::LeftButton);
      });
      // The label has to take the keyboard focus and react to Space like a button, because it is
      // the way to the limit without a mouse.
      Child<QLabel>(f, "MaxRowsLabel")->setFocus();
      QTest::keyClick(Child<QLabel>(f, "MaxRowsLabel"), Qt::Key_Space);
      QCOMPARE(f.PreviewMaxLines(), 5);
      QCOMPARE(Child<QLabel>(f, "MaxRowsLabel")->text(), QStringLiteral("5"));
      // The new limit takes effect at once, without Refresh: five of the ten data lines and the
      // "..." row make six, with the marker at index 5.
      QCOMPARE(Rows(f), 6);
      QCOMPARE(Row(f, 5).first(), QStringLiteral("..."));
      QCOMPARE(Child<QLabel>(f, "RowsLabel")->text(), QStringLiteral("5+"));

      // Enter opens it too; 0 is below the minimum, so OK stays disabled.
      bool okEnabledForZero = true;
      AnswerNextModal<TMultiInputDialog>([&](TMultiInputDialog* box) {
        initial = box->Edit()->text();
        box->Edit()->selectAll();
        QTest::keyClicks(box->Edit(), QStringLiteral("0"));
        okEnabledForZero = box->OkButton()->isEnabled();
      });
      // In a dialog Enter normally presses the default button, so the link has to handle the key
      // itself. The check of the window's visibility below covers this.
      QTest::keyClick(Child<QLabel>(f, "MaxRowsLabel"), Qt::Key_Return);
      QCOMPARE(initial, QStringLiteral("5"));
      QVERIFY(!okEnabledForZero);
      QCOMPARE(f.PreviewMaxLines(), 5);
      QVERIFY(f.isVisible());  // Enter on the link did not close the window
    });
  }

  void openFileShowsItAndKeepsTheCaption() {
    const std::string first = WriteFile("first.csv", "a,b\n1,2\n");
    const std::string second = WriteFile("second.txt", "p;q;r\n7;8;9\n10;11;12\n");
    std::vector<TFileDialogOptions> asked;
    // The answerer refers to this variable, so a new value changes what the next dialog returns.
    // An empty string stands for a cancelled dialog.
    QString answer = Q(second);
    dunmarrow::SetFileDialogAnswerer([&](const TFileDialogOptions& options) {
      asked.push_back(options);
      return answer;
    });
    TViewCSVFileForm form;
    ExecuteWith(form, "Output File", first, false, [&](TViewCSVFileForm& f) {
      QTest::mouseClick(Child<QPushButton>(f, "OpenFileButton"), Qt::LeftButton);
      QCOMPARE(asked.size(), std::size_t{1});
      QCOMPARE(asked[0].Kind, TFileDialogKind::fdOpen);
      QCOMPARE(asked[0].Filter, QStringLiteral("CSV files (*.csv)|*.csv|Text files (*.txt)|*.txt|All files (*.*)|*.*"));
      QVERIFY(asked[0].MustExist);
      // The dialog starts at the file being shown, at first the one given to Execute().
      QCOMPARE(asked[0].FileName, Q(first));
      QCOMPARE(f.PreviewFileName(), second);
      QCOMPARE(Header(f), QStringList({"#", "p", "q", "r"}));
      QCOMPARE(Rows(f), 2);
      // The caption still names the first file although the second one is shown now; only
      // Execute() sets it in this test.
      QCOMPARE(f.windowTitle(), Q(first) + QStringLiteral(" - Output File"));

      // Cancelled: the second file stays, and the next dialog starts at it.
      answer.clear();
      QTest::mouseClick(Child<QPushButton>(f, "OpenFileButton"), Qt::LeftButton);
      QCOMPARE(asked.size(), std::size_t{2});
      QCOMPARE(asked[1].FileName, Q(second));
      QCOMPARE(f.PreviewFileName(), second);
      QCOMPARE(Rows(f), 2);
    });
  }

  void closing_data() {
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("Esc closes the window") << true;
    QTest::newRow("the Close button closes the window") << false;
  }

  void closing() {
    QFETCH(bool, byEscape);
    const std::string file = WriteFile("a.csv", "a\n1\n");
    TViewCSVFileForm form;
    bool closedByUser = false;
    ExecuteWith(form, "Output File", file, false, [&](TViewCSVFileForm& f) {
      if (byEscape) {
        // The focus is put into the table so that Esc has to get past it to the window, as it
        // would for a user who is scrolling through the rows.
        Child<TListViewEx>(f, "SourceView")->setFocus();
        QTest::keyClick(Child<TListViewEx>(f, "SourceView"), Qt::Key_Escape);
      } else {
        QTest::mouseClick(Child<QPushButton>(f, "CloseButton"), Qt::LeftButton);
      }
      // Read before ExecuteWith closes whatever is still open; afterwards the window would be
      // hidden no matter what the key or button did.
      closedByUser = !f.isVisible();
    });
    QVERIFY(closedByUser);
  }

  // Every control a keyboard user reaches has a name to announce, in the layout's order.
  void keyboardAndAccessibility() {
    const std::string file = WriteFile("a.csv", "a\n1\n");
    TViewCSVFileForm form;
    ExecuteWith(form, "Output File", file, false, [&](TViewCSVFileForm& f) {
      // The widgets are listed in the expected Tab order, and `names` runs parallel to them, so a
      // new control needs an entry at the same place in both lists.
      const std::vector<QWidget*> order = {
          Child<TListViewEx>(f, "SourceView"),     Child<QPushButton>(f, "RefreshSourceViewButton"),
          Child<QCheckBox>(f, "NoHeaderCheckBox"), Child<QPushButton>(f, "OpenFileButton"),
          Child<QLabel>(f, "MaxRowsLabel"),        Child<QPushButton>(f, "CloseButton")};
      const QStringList names = {"File contents", "Refresh", "No Header", "Open File...", "Max. View Rows", "Close"};
      QImage linkWithFocus;
      order.front()->setFocus();
      for (std::size_t i = 0; i < order.size(); ++i) {
        QCOMPARE(QApplication::focusWidget(), order[i]);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(order[i]);
        QVERIFY(accessible != nullptr);
        QCOMPARE(accessible->text(QAccessible::Name), names[static_cast<int>(i)]);
        // Takes a picture of the link while it has the focus. The Tab at the end of this pass
        // moves the focus on, so the picture taken after the loop shows it without.
        if (order[i] == Child<QLabel>(f, "MaxRowsLabel"))
          linkWithFocus = Child<QLabel>(f, "MaxRowsLabel")->grab().toImage();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      }
      // The link shows where the keyboard focus is.
      QVERIFY(!linkWithFocus.isNull());
      // The two pictures differ only if the label draws something for the focus, which a plain
      // QLabel user could otherwise not see.
      QVERIFY(linkWithFocus != Child<QLabel>(f, "MaxRowsLabel")->grab().toImage());
      // The count is announced with its caption.
      QCOMPARE(f.findChild<QLabel*>("Label1")->buddy(), static_cast<QWidget*>(Child<QLabel>(f, "RowsLabel")));
    });
  }
};

// The generated main() runs the private slots in the order they are declared, with init() and
// cleanup() around each test or data row.
QTEST_MAIN(TViewCSVFileFormTest)
#include "ViewCSVFileForm_test.moc"
