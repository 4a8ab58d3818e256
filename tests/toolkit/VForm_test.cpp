#include "toolkit/VForm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDesktopServices>
#include <QDropEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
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

#include "containers/StringList.h"

using dunmarrow::TMessageKind;
using dunmarrow::TStringList;
using dunmarrow::TVForm;
using dunmarrow::TWinProcHandler;

using TFormCall = std::function<bool(TVForm&)>;
Q_DECLARE_METATYPE(TFormCall)
Q_DECLARE_METATYPE(TMessageKind)

namespace {

struct TShownBox {
  const TVForm* Owner;
  TMessageKind Kind;
  std::string Title;
  std::string Text;
};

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
  const QPoint pos(5, 5);
  QDragEnterEvent enter(pos, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDragMoveEvent move(pos, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  QDropEvent drop(QPointF(pos), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

QStringList Captions(const QTreeWidget& view) {
  QStringList captions;
  for (int i = 0; i < view.topLevelItemCount(); ++i) captions << view.topLevelItem(i)->text(0);
  return captions;
}

QTreeWidget* MakeView(QWidget* parent, int columns, const QStringList& captions) {
  auto* view = new QTreeWidget(parent);
  view->setColumnCount(columns);
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  for (const QString& caption : captions) TVForm::AddListItem(view, {caption.toStdString()});
  return view;
}

}  // namespace

class TVFormTest : public QObject {
  Q_OBJECT

 public slots:
  // Receives the URLs ExploreToFile opens instead of a real file manager.
  void openFileUrl(const QUrl& url) { FOpenedUrls << url; }

 private slots:
  void init() {
    FBoxes.clear();
    FAnswer = QMessageBox::Yes;
    FForm = std::make_unique<TVForm>();
    FForm->setWindowTitle("Main Window");
    TVForm::SetMessageBoxAnswerer([this](const TVForm& owner, TMessageKind kind,
                                         const std::string& title, const std::string& text) {
      FBoxes.push_back({&owner, kind, title, text});
      return kind == TMessageKind::mkConfirm ? FAnswer : QMessageBox::Ok;
    });
  }

  void cleanup() {
    TVForm::SetMessageBoxAnswerer(nullptr);
    FForm.reset();
  }

  void inputChecks_data() {
    QTest::addColumn<TFormCall>("call");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("warning");  // empty: no box at all
    QTest::addColumn<QString>("title");

    const QString caption = "Main Window";
    QTest::newRow("WarnPleaseEnter always warns and fails")
        << TFormCall([](TVForm& f) { return f.WarnPleaseEnter("a file name"); }) << false
        << "Please, enter a file name" << caption;
    QTest::newRow("WarnPleaseEnter with a title uses that title")
        << TFormCall([](TVForm& f) { return f.WarnPleaseEnter("Options", "a file name"); }) << false
        << "Please, enter a file name" << "Options";
    QTest::newRow("CheckIf passes a true expression silently")
        << TFormCall([](TVForm& f) { return f.CheckIf(true, "x"); }) << true << "" << "";
    QTest::newRow("CheckIf warns on a false expression")
        << TFormCall([](TVForm& f) { return f.CheckIf(false, "Output File"); }) << false
        << "Please, enter Output File" << caption;
    QTest::newRow("CheckNotEmpty warns on an empty value")
        << TFormCall([](TVForm& f) { return f.CheckNotEmpty("", "Source File"); }) << false
        << "Please, enter Source File" << caption;
    QTest::newRow("CheckNotEmpty passes a blank, which is a character")
        << TFormCall([](TVForm& f) { return f.CheckNotEmpty(" ", "Source File"); }) << true << ""
        << "";
    QTest::newRow("CheckStrToInt passes the lowest 32-bit integer")
        << TFormCall([](TVForm& f) { return f.CheckStrToInt("-2147483648", "Rows"); }) << true << ""
        << "";
    QTest::newRow("CheckStrToInt warns past the 32-bit range")
        << TFormCall([](TVForm& f) { return f.CheckStrToInt("2147483648", "Rows"); }) << false
        << "Please, enter Rows" << caption;
    QTest::newRow("CheckStrToInt warns on text that is no number")
        << TFormCall([](TVForm& f) { return f.CheckStrToInt("12a", "Rows"); }) << false
        << "Please, enter Rows" << caption;
    QTest::newRow("CheckStrToInt warns on an empty value")
        << TFormCall([](TVForm& f) { return f.CheckStrToInt("", "Rows"); }) << false
        << "Please, enter Rows" << caption;
    QTest::newRow("CheckStrToInt with a minimum passes the minimum")
        << TFormCall([](TVForm& f) { return f.CheckStrToInt("1", "Rows", 1); }) << true << "" << "";
    QTest::newRow("CheckStrToInt with a minimum names it when below")
        << TFormCall([](TVForm& f) { return f.CheckStrToInt("0", "Rows", 1); }) << false
        << "Please, enter Rows (>= 1)" << caption;
    QTest::newRow("CheckStrToInt with bounds names both for text")
        << TFormCall([](TVForm& f) {
             return f.CheckStrToInt("abc", "Max. View Rows", 1, 2147483647);
           })
        << false << "Please, enter Max. View Rows (>= 1, <= 2147483647)" << caption;
    QTest::newRow("CheckStrToInt with bounds gives the same warning out of range")
        << TFormCall([](TVForm& f) { return f.CheckStrToInt("11", "Lines", -5, 10); }) << false
        << "Please, enter Lines (>= -5, <= 10)" << caption;
    QTest::newRow("CheckStrToInt with bounds passes both bounds")
        << TFormCall([](TVForm& f) {
             return f.CheckStrToInt("-5", "Lines", -5, 10) && f.CheckStrToInt("10", "Lines", -5, 10);
           })
        << true << "" << "";
    QTest::newRow("CheckListNotEmpty warns on an empty list")
        << TFormCall([](TVForm& f) { return f.CheckListNotEmpty(TStringList(), "Columns", false); })
        << false << "Please, enter Columns" << caption;
    QTest::newRow("CheckListNotEmpty passes one empty line when empty lines count")
        << TFormCall([](TVForm& f) {
             TStringList list;
             list.Add("");
             return f.CheckListNotEmpty(list, "Columns", false);
           })
        << true << "" << "";
    QTest::newRow("CheckListNotEmpty warns on only empty lines when they do not count")
        << TFormCall([](TVForm& f) {
             TStringList list;
             list.Add("");
             list.Add("");
             return f.CheckListNotEmpty(list, "Columns", true);
           })
        << false << "Please, enter Columns" << caption;
    QTest::newRow("CheckListNotEmpty passes a later non-empty line")
        << TFormCall([](TVForm& f) {
             TStringList list;
             list.Add("");
             list.Add("id");
             return f.CheckListNotEmpty(list, "Columns", true);
           })
        << true << "" << "";
    QTest::newRow("CheckListItemNotExists warns on a caption another row has")
        << TFormCall([](TVForm& f) {
             QTreeWidget* view = MakeView(&f, 1, {"id", "abc"});
             return f.CheckListItemNotExists(view, -1, "ABC", true, "Column");
           })
        << false << "Column \"ABC\" already exists." << caption;
    QTest::newRow("CheckListItemNotExists passes the row being edited")
        << TFormCall([](TVForm& f) {
             QTreeWidget* view = MakeView(&f, 1, {"id", "abc"});
             return f.CheckListItemNotExists(view, 1, "ABC", true, "Column");
           })
        << true << "" << "";
    QTest::newRow("CheckListItemNotExists compares exactly unless insensitive")
        << TFormCall([](TVForm& f) {
             QTreeWidget* view = MakeView(&f, 1, {"id", "abc"});
             return f.CheckListItemNotExists(view, -1, "ABC", false, "Column");
           })
        << true << "" << "";
    QTest::newRow("CheckListItemsChecked warns its own text when nothing is checked")
        << TFormCall([](TVForm& f) {
             QTreeWidget* view = MakeView(&f, 1, {});
             TVForm::SetListViewCheckBoxes(view, true);
             TVForm::AddListItem(view, {"a"});
             return f.CheckListItemsChecked(view, "Check at least one column.");
           })
        << false << "Check at least one column." << caption;
    QTest::newRow("CheckListItemsChecked fails silently without a warning text")
        << TFormCall([](TVForm& f) {
             QTreeWidget* view = MakeView(&f, 1, {"a"});
             return f.CheckListItemsChecked(view, "");
           })
        << false << "" << "";
    QTest::newRow("CheckListItemsChecked passes one checked row")
        << TFormCall([](TVForm& f) {
             QTreeWidget* view = MakeView(&f, 1, {});
             TVForm::SetListViewCheckBoxes(view, true);
             TVForm::AddListItem(view, {"a"});
             TVForm::AddListItem(view, {"b"})->setCheckState(0, Qt::Checked);
             return f.CheckListItemsChecked(view, "Check at least one column.");
           })
        << true << "" << "";
  }

  void inputChecks() {
    QFETCH(TFormCall, call);
    QFETCH(bool, expected);
    QFETCH(QString, warning);
    QFETCH(QString, title);

    QCOMPARE(call(*FForm), expected);
    if (warning.isEmpty()) {
      QCOMPARE(FBoxes.size(), std::size_t{0});
      return;
    }
    QCOMPARE(FBoxes.size(), std::size_t{1});
    QCOMPARE(FBoxes[0].Owner, FForm.get());
    QCOMPARE(FBoxes[0].Kind, TMessageKind::mkWarning);
    QCOMPARE(QString::fromStdString(FBoxes[0].Title), title);
    QCOMPARE(QString::fromStdString(FBoxes[0].Text), warning);
  }

  void messageBoxes_data() {
    QTest::addColumn<TFormCall>("call");
    QTest::addColumn<TMessageKind>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");

    const QString caption = "Main Window";
    QTest::newRow("an error is titled with the caption")
        << TFormCall([](TVForm& f) { return f.ErrorMessage("Disk full"), true; })
        << TMessageKind::mkError << caption << "Disk full" << true;
    QTest::newRow("an error builds its text from a format")
        << TFormCall([](TVForm& f) {
             return f.ErrorMessage("Cannot open %s (%d).", {std::string("a.json"), 5}), true;
           })
        << TMessageKind::mkError << caption << "Cannot open a.json (5)." << true;
    QTest::newRow("an error with a title")
        << TFormCall([](TVForm& f) { return f.ErrorMessage("Convert", "Failed."), true; })
        << TMessageKind::mkError << "Convert" << "Failed." << true;
    QTest::newRow("an error with a title and a format")
        << TFormCall([](TVForm& f) { return f.ErrorMessage("Convert", "%s of %d", {"3", 4}), true; })
        << TMessageKind::mkError << "Convert" << "3 of 4" << true;
    QTest::newRow("an information")
        << TFormCall([](TVForm& f) { return f.Information("Done."), true; })
        << TMessageKind::mkInformation << caption << "Done." << true;
    QTest::newRow("an information with a title and a percent sign")
        << TFormCall([](TVForm& f) { return f.Information("Run", "%d%% done", {50}), true; })
        << TMessageKind::mkInformation << "Run" << "50% done" << true;
    QTest::newRow("a warning whose format lacks arguments keeps the specifier")
        << TFormCall([](TVForm& f) { return f.Warning("%s and %s", {"one"}), true; })
        << TMessageKind::mkWarning << caption << "one and %s" << true;
    QTest::newRow("a warning with a title")
        << TFormCall([](TVForm& f) { return f.Warning(std::string("Check"), "Careful"), true; })
        << TMessageKind::mkWarning << "Check" << "Careful" << true;
    QTest::newRow("a confirmation answered Yes is true")
        << TFormCall([](TVForm& f) { return f.Confirm("Overwrite?"); }) << TMessageKind::mkConfirm
        << caption << "Overwrite?" << true;
    QTest::newRow("a confirmation answered No is false")
        << TFormCall([this](TVForm& f) {
             FAnswer = QMessageBox::No;
             return f.Confirm("Save", "Overwrite %s?", {"out.csv"});
           })
        << TMessageKind::mkConfirm << "Save" << "Overwrite out.csv?" << false;
    QTest::newRow("a confirmation closed without Yes is false")
        << TFormCall([this](TVForm& f) {
             FAnswer = QMessageBox::Cancel;
             return f.Confirm("Save", "Sure?");
           })
        << TMessageKind::mkConfirm << "Save" << "Sure?" << false;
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
  // Yes and No, and the text shown as plain text. The test presses No itself.
  void confirmShowsAPlainTextQuestionBox() {
    TVForm::SetMessageBoxAnswerer(nullptr);
    QMessageBox* seen = nullptr;
    bool plainText = false;
    QTimer timer;
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      timer.stop();
      seen = box;
      plainText = box->textFormat() == Qt::PlainText;
      QCOMPARE(box->parentWidget(), FForm.get());
      QCOMPARE(box->icon(), QMessageBox::Question);
      QCOMPARE(box->windowTitle(), QString("Main Window"));
      QCOMPARE(box->text(), QString("<b>Delete</b> a.csv?"));
      QVERIFY(box->button(QMessageBox::Yes) != nullptr);
      box->button(QMessageBox::No)->click();
    });
    timer.start();
    FForm->show();
    QCOMPARE(FForm->Confirm("<b>Delete</b> %s?", {"a.csv"}), false);
    QVERIFY(seen != nullptr);
    QVERIFY(plainText);
  }

  void formatCopyright_data() {
    QTest::addColumn<int>("startYear");
    QTest::addColumn<QString>("company");
    QTest::addColumn<int>("currentYear");
    QTest::addColumn<QString>("expected");

    QTest::newRow("in the start year the year stands alone")
        << 2016 << "" << 2016 << QString::fromUtf8("Copyright \u00A9 2016 ");
    QTest::newRow("a year later the range ends in the last two digits")
        << 2016 << "" << 2017 << QString::fromUtf8("Copyright \u00A9 2016-17 ");
    QTest::newRow("the company follows the years after a blank")
        << 2016 << "Brackwater Works" << 2026
        << QString::fromUtf8("Copyright \u00A9 2016-26 Brackwater Works");
    QTest::newRow("a single-digit year keeps its leading zero")
        << 1999 << "X" << 2005 << QString::fromUtf8("Copyright \u00A9 1999-05 X");
  }

  void formatCopyright() {
    QFETCH(int, startYear);
    QFETCH(QString, company);
    QFETCH(int, currentYear);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(
                 TVForm::FormatCopyright(startYear, company.toStdString(), currentYear)),
             expected);
  }

  void formatCopyrightUsesTheCurrentYear() {
    const int year = QDate::currentDate().year();
    QCOMPARE(TVForm::FormatCopyright(year, "Co"), TVForm::FormatCopyright(year, "Co", year));
    QCOMPARE(TVForm::FormatCopyright(2016, ""), TVForm::FormatCopyright(2016, "", year));
  }

  void formatEdition() {
    QCOMPARE(QString::fromStdString(TVForm::FormatEdition(64)), QString("64-Bit Edition"));
    QCOMPARE(QString::fromStdString(TVForm::FormatEdition(32)), QString("32-Bit Edition"));
  }

  void buildFilePath_data() {
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("expected");
    QTest::newRow("a folder and a name join with one slash") << "/tmp/out" << "a.csv" << "/tmp/out/a.csv";
    QTest::newRow("no folder gives the name alone") << "" << "a.csv" << "a.csv";
    QTest::newRow("a trailing slash is not removed") << "/tmp/" << "a.csv" << "/tmp//a.csv";
    QTest::newRow("an empty name keeps the separator") << "/tmp" << "" << "/tmp/";
  }

  void buildFilePath() {
    QFETCH(QString, dir);
    QFETCH(QString, file);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(TVForm::BuildFilePath(dir.toStdString(), file.toStdString())),
             expected);
  }

  void encodeValue_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("encoded");
    QTest::newRow("plain text is unchanged") << "a=b \"c\"" << "a=b \"c\"";
    QTest::newRow("each control character becomes two characters")
        << "\t\n\r\\" << "\\t\\n\\r\\\\";
    QTest::newRow("escapes inside text") << "C:\\dir\tx\r\ny" << "C:\\\\dir\\tx\\r\\ny";
    QTest::newRow("an escape-looking text survives") << "\\n" << "\\\\n";
    QTest::newRow("empty stays empty") << "" << "";
    QTest::newRow("non-ASCII text is copied") << QString::fromUtf8("Grüße\t€") << QString::fromUtf8("Grüße\\t€");
  }

  void encodeValue() {
    QFETCH(QString, value);
    QFETCH(QString, encoded);
    const std::string result = TVForm::EncodeValue(value.toStdString());
    QCOMPARE(QString::fromStdString(result), encoded);
    QCOMPARE(QString::fromStdString(TVForm::DecodeValue(result)), value);
  }

  void decodeValue_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("decoded");
    QTest::newRow("a last lone backslash stays") << "abc\\" << "abc\\";
    QTest::newRow("a backslash before another character drops") << "\\x" << "x";
    QTest::newRow("two backslashes give one") << "a\\\\b" << "a\\b";
    QTest::newRow("three backslashes at the end give two") << "\\\\\\" << "\\\\";
    QTest::newRow("escapes decode") << "\\t\\n\\r" << "\t\n\r";
  }

  void decodeValue() {
    QFETCH(QString, value);
    QFETCH(QString, decoded);
    QCOMPARE(QString::fromStdString(TVForm::DecodeValue(value.toStdString())), decoded);
  }

  void saveListViewWritesEveryRow() {
    QTreeWidget* view = MakeView(FForm.get(), 3, {});
    TVForm::SetListViewCheckBoxes(view, true);
    TVForm::AddListItem(view, {"a\tb", "x=1", "z"})->setCheckState(0, Qt::Checked);
    QTreeWidgetItem* shortRow = TVForm::AddListItem(view, {"b"});
    // A row with fewer texts than the view has columns stops at its first missing one.
    delete view->takeTopLevelItem(1);
    shortRow = new QTreeWidgetItem(view);
    shortRow->setText(0, "b");
    shortRow->setText(1, "only");
    shortRow->setCheckState(0, Qt::Unchecked);

    TStringList list;
    list.Add("Files[9][0]=stale");
    TVForm::SaveListView(view, list, "Files");
    QCOMPARE(QString::fromStdString(list.Text()),
             QString("Files[9][0]=stale\r\n"
                     "Files[1][0]=a\\tb\r\nFiles[1][1]=x=1\r\nFiles[1][2]=z\r\nFilesChecked[1]=1\r\n"
                     "Files[2][0]=b\r\nFiles[2][1]=only\r\nFilesChecked[2]=0\r\n"
                     "FilesN=2\r\n"));

    QTreeWidget* loaded = MakeView(FForm.get(), 3, {"kept"});
    TVForm::SetListViewCheckBoxes(loaded, true);
    TVForm::LoadListView(loaded, list, "Files");
    QCOMPARE(Captions(*loaded), QStringList({"kept", "a\tb", "b"}));
    QCOMPARE(loaded->topLevelItem(1)->text(1), QString("x=1"));
    QCOMPARE(loaded->topLevelItem(1)->checkState(0), Qt::Checked);
    QCOMPARE(loaded->topLevelItem(2)->text(1), QString("only"));
    QCOMPARE(loaded->topLevelItem(2)->text(2), QString(""));
    QCOMPARE(loaded->topLevelItem(2)->checkState(0), Qt::Unchecked);
  }

  void saveListViewOfTheDocumentedExample() {
    QTreeWidget* view = MakeView(FForm.get(), 2, {});
    TVForm::SetListViewCheckBoxes(view, true);
    TVForm::AddListItem(view, {"a", "b"})->setCheckState(0, Qt::Checked);
    TStringList list;
    TVForm::SaveListView(view, list, "Files");
    QCOMPARE(QString::fromStdString(list.Text()),
             QString("Files[1][0]=a\r\nFiles[1][1]=b\r\nFilesChecked[1]=1\r\nFilesN=1\r\n"));
  }

  void saveListViewOfAnEmptyViewWritesOnlyTheCount() {
    QTreeWidget* view = MakeView(FForm.get(), 2, {});
    TStringList list;
    TVForm::SaveListView(view, list, "Cols");
    QCOMPARE(QString::fromStdString(list.Text()), QString("ColsN=0\r\n"));
    TVForm::LoadListView(view, list, "Cols");
    QCOMPARE(view->topLevelItemCount(), 0);
  }

  void loadListViewSkipsRowsWithoutACaption() {
    QTreeWidget* view = MakeView(FForm.get(), 2, {"keep", "", "last"});
    view->topLevelItem(1)->setText(1, "orphan");
    TStringList list;
    list.Add("Rows[2][0]=old");
    TVForm::SaveListView(view, list, "Rows");
    // The empty caption removed the stale line of row 2.
    QCOMPARE(list.IndexOfName("Rows[2][0]"), -1);
    QCOMPARE(QString::fromStdString(list.Values("RowsN")), QString("3"));

    QTreeWidget* loaded = MakeView(FForm.get(), 2, {});
    TVForm::LoadListView(loaded, list, "Rows");
    QCOMPARE(Captions(*loaded), QStringList({"keep", "last"}));
  }

  void loadListViewTreatsABadCountAsZero() {
    QTreeWidget* view = MakeView(FForm.get(), 1, {});
    TStringList list;
    list.Add("RowsN=x");
    list.Add("Rows[1][0]=a");
    TVForm::LoadListView(view, list, "Rows");
    QCOMPARE(view->topLevelItemCount(), 0);
  }

  void addAndUpdateListItems() {
    QTreeWidget* view = MakeView(FForm.get(), 3, {});
    QVERIFY(TVForm::AddListItem(view, {}) == nullptr);
    QCOMPARE(view->topLevelItemCount(), 0);

    TVForm::AddListItem(view, {"first", "1", "one"});
    QTreeWidgetItem* row = TVForm::AddListItem(view, {"second", "2", "two", "ignored"});
    QCOMPARE(view->selectedItems(), QList<QTreeWidgetItem*>({row}));
    QCOMPARE(row->columnCount(), 3);
    QTreeWidgetItem* padded = TVForm::AddListItem(view, {"third"});
    QCOMPARE(padded->text(1), QString(""));
    QCOMPARE(padded->columnCount(), 3);

    view->setCurrentItem(row);
    TVForm::UpdateSelected(view, {"SECOND", "22"});
    QCOMPARE(row->text(0), QString("SECOND"));
    QCOMPARE(row->text(1), QString("22"));
    QCOMPARE(row->text(2), QString("two"));  // no text given: the sub-item stays

    TVForm::UnSelectAllListItems(view);
    TVForm::UpdateSelected(view, {"nothing selected"});
    QCOMPARE(Captions(*view), QStringList({"first", "SECOND", "third"}));

    QCOMPARE(TVForm::FindListItem(view, "second", true), 1);
    QCOMPARE(TVForm::FindListItem(view, "second", false), -1);
    QCOMPARE(TVForm::FindListItem(view, "missing", true), -1);
  }

  void deleteSelected_data() {
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QString>("nowSelected");

    QTest::newRow("deleting a middle row selects the row now at its place")
        << QStringList({"a", "b", "c"}) << 1 << true << true << QStringList({"a", "c"}) << "c";
    QTest::newRow("deleting the last row selects the new last row")
        << QStringList({"a", "b", "c"}) << 2 << true << true << QStringList({"a", "b"}) << "b";
    QTest::newRow("deleting the only row selects nothing")
        << QStringList({"a"}) << 0 << true << true << QStringList() << "";
    QTest::newRow("answering No keeps the rows")
        << QStringList({"a", "b"}) << 0 << false << false << QStringList({"a", "b"}) << "a";
    QTest::newRow("with nothing selected nothing is asked")
        << QStringList({"a", "b"}) << -1 << true << false << QStringList({"a", "b"}) << "";
  }

  void deleteSelected() {
    QFETCH(QStringList, rows);
    QFETCH(int, selected);
    QFETCH(bool, answerYes);
    QFETCH(bool, expected);
    QFETCH(QStringList, left);
    QFETCH(QString, nowSelected);

    QTreeWidget* view = MakeView(FForm.get(), 1, rows);
    TVForm::UnSelectAllListItems(view);
    if (selected >= 0) view->setCurrentItem(view->topLevelItem(selected));
    FAnswer = answerYes ? QMessageBox::Yes : QMessageBox::No;

    QCOMPARE(FForm->DeleteSelected(view, "Columns"), expected);
    QCOMPARE(Captions(*view), left);
    QStringList selectedCaptions;
    for (QTreeWidgetItem* item : view->selectedItems()) selectedCaptions << item->text(0);
    QCOMPARE(selectedCaptions.join(","), nowSelected);
    if (selected < 0) {
      QCOMPARE(FBoxes.size(), std::size_t{0});
      return;
    }
    QCOMPARE(FBoxes.size(), std::size_t{1});
    QCOMPARE(FBoxes[0].Kind, TMessageKind::mkConfirm);
    QCOMPARE(FBoxes[0].Title, std::string("Columns"));
    QCOMPARE(QString::fromStdString(FBoxes[0].Text),
             QString("Delete \"%1\".\n\nAre you sure?").arg(rows[selected]));
  }

  void deleteSelectedRemovesEverySelectedRow() {
    QTreeWidget* view = MakeView(FForm.get(), 1, {"a", "b", "c", "d"});
    TVForm::UnSelectAllListItems(view);
    view->topLevelItem(1)->setSelected(true);
    view->topLevelItem(3)->setSelected(true);
    QVERIFY(FForm->DeleteSelected(view, "Rows"));
    QCOMPARE(Captions(*view), QStringList({"a", "c"}));
    QCOMPARE(QString::fromStdString(FBoxes.at(0).Text), QString("Delete \"b\".\n\nAre you sure?"));
    QCOMPARE(view->currentItem()->text(0), QString("c"));
  }

  void checkedListHelpers() {
    QTreeWidget* view = MakeView(FForm.get(), 1, {"stale"});
    TVForm::SetListViewCheckBoxes(view, true);
    TStringList all;
    for (const char* name : {"id", "Name", "city", "zip"}) all.Add(name);
    TStringList checked;
    checked.Add("NAME");  // the list's own look-up ignores case
    checked.Add("zip");
    TVForm::FillCheckedListView(view, checked, all);
    QCOMPARE(Captions(*view), QStringList({"id", "Name", "city", "zip"}));
    QCOMPARE(TVForm::CheckedCount(view), 2);
    QVERIFY(view->topLevelItem(0)->flags() & Qt::ItemIsUserCheckable);

    TStringList got;
    got.Add("old");
    TVForm::GetCheckedListItems(view, got);
    QCOMPARE(QString::fromStdString(got.Text()), QString("Name\r\nzip\r\n"));
    TVForm::GetAllListItems(view, got);
    QCOMPARE(got.Count(), 4);

    TVForm::DeleteCheckedListItems(view);
    QCOMPARE(Captions(*view), QStringList({"id", "city"}));
    TVForm::CheckAllListItems(view);
    QCOMPARE(TVForm::CheckedCount(view), 2);
    TVForm::UnCheckAllListItems(view);
    QCOMPARE(TVForm::CheckedCount(view), 0);
    TVForm::SelectAllListItems(view);
    QCOMPARE(view->selectedItems().size(), 2);
    TVForm::DeleteAllListItems(view);
    QCOMPARE(view->topLevelItemCount(), 0);

    QListWidget box;
    for (int i = 0; i < 3; ++i) {
      auto* item = new QListWidgetItem(QString::number(i), &box);
      item->setCheckState(i == 1 ? Qt::Unchecked : Qt::Checked);
    }
    QCOMPARE(TVForm::CheckedCount(&box), 2);
  }

  // The remembered row follows the selection; a row whose selection changed is
  // repainted (the repaint itself is Qt's).
  void listViewSelectItemRemembersTheSelectedRow() {
    QTreeWidget* view = MakeView(FForm.get(), 2, {"a", "b", "c"});
    int remembered = 0;
    view->setCurrentItem(view->topLevelItem(2));
    FForm->ListViewSelectItem(view, remembered, 2, true);
    QCOMPARE(remembered, 2);
    TVForm::UnSelectAllListItems(view);
    FForm->ListViewSelectItem(view, remembered, 2, false);
    QCOMPARE(remembered, -1);
    view->topLevelItem(1)->setSelected(true);
    view->topLevelItem(0)->setSelected(true);
    FForm->ListViewSelectItem(view, remembered, 0, true);
    QCOMPARE(remembered, 0);
    // Rows out of range are ignored.
    remembered = 7;
    TVForm::UnSelectAllListItems(view);
    FForm->ListViewSelectItem(view, remembered, -1, false);
    QCOMPARE(remembered, -1);
    FForm->ListViewChange(view, 99, 0);
    FForm->ListViewChange(view, -1, 0);
  }

  void comboHelpers() {
    QComboBox combo;
    combo.addItems({"Windows (CR LF)", "Unix (LF)"});
    QVERIFY(TVForm::SetComboText(&combo, "UNIX (lf)"));
    QCOMPARE(combo.currentIndex(), 1);
    QVERIFY(!TVForm::SetComboText(&combo, "Mac"));
    QCOMPARE(combo.currentIndex(), -1);
    QVERIFY(TVForm::SetComboIndex(&combo, 0));
    QCOMPARE(combo.currentIndex(), 0);
    QVERIFY(!TVForm::SetComboIndex(&combo, 2));
    QCOMPARE(combo.currentIndex(), -1);
    QVERIFY(!TVForm::SetComboIndex(&combo, -1));
  }

  void enableControls() {
    QPushButton a, b;
    TVForm::EnableControls(false, {&a, nullptr, &b});
    QVERIFY(!a.isEnabled() && !b.isEnabled());
    TVForm::EnableControls(true, {&a, &b});
    QVERIFY(a.isEnabled() && b.isEnabled());
  }

  void exploreToFileOpensTheFolder() {
    FOpenedUrls.clear();
    QDesktopServices::setUrlHandler("file", this, "openFileUrl");
    TVForm::ExploreToFile("");
    TVForm::ExploreToFile("/tmp/some dir/out; rm -rf x.csv");
    QDesktopServices::unsetUrlHandler("file");
    QCOMPARE(FOpenedUrls, QList<QUrl>({QUrl::fromLocalFile("/tmp/some dir")}));
  }

  // The newest hook sees an event first; one that consumes it stops the older hooks and
  // the control; destroying the form gives the control its own handling back.
  void hookChainRunsNewestFirstAndRestores() {
    QLineEdit outside;  // outlives the form, so the restore can be seen
    std::vector<std::string> log;
    bool consume = false;
    auto hook = [&](const char* name, bool mayConsume) {
      return [&log, &consume, name, mayConsume](QWidget* control, TWinProcHandler* handler,
                                                QEvent& msg) {
        if (msg.type() != QEvent::User) return false;
        log.push_back(std::string(name) + (control == handler->Control() ? "" : "?"));
        return mayConsume && consume;
      };
    };
    TWinProcHandler* first = FForm->SubClass(&outside, hook("first", false));
    TWinProcHandler* second = FForm->SubClass(&outside, hook("second", true));
    TWinProcHandler* third = FForm->SubClass(&outside, hook("third", false));
    QCOMPARE(third->NextHandler(), second);
    QCOMPARE(second->NextHandler(), first);
    QVERIFY(first->NextHandler() == nullptr);

    QEvent event(QEvent::User);
    QApplication::sendEvent(&outside, &event);
    QCOMPARE(log, std::vector<std::string>({"third", "second", "first"}));

    log.clear();
    consume = true;
    QApplication::sendEvent(&outside, &event);
    QCOMPARE(log, std::vector<std::string>({"third", "second"}));

    // A hook may pass the event on itself before it decides.
    log.clear();
    FForm->SubClass(&outside, [&log](QWidget*, TWinProcHandler* handler, QEvent& msg) {
      if (msg.type() != QEvent::User) return false;
      const bool consumed = handler->InheritedWndProc(msg);
      log.push_back(consumed ? "fourth after consumed" : "fourth after passed");
      return true;
    });
    QApplication::sendEvent(&outside, &event);
    QCOMPARE(log, std::vector<std::string>({"third", "second", "fourth after consumed"}));

    log.clear();
    FForm.reset();
    QApplication::sendEvent(&outside, &event);
    QVERIFY(log.empty());
    QTest::keyClicks(&outside, "ok");
    QCOMPARE(outside.text(), QString("ok"));
  }

  void hooksOnAScrollAreaSeeItsViewport() {
    auto* view = MakeView(FForm.get(), 1, {});
    int seen = 0;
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
    auto* memo = new QPlainTextEdit(FForm.get());
    auto* button = new QPushButton("Other", FForm.get());
    for (QWidget* w : std::initializer_list<QWidget*>{edit, list, memo, button}) layout->addWidget(w);

    std::vector<std::string> events;
    FForm->SetOnDropFile([&](QLineEdit* e, const std::string& name, bool& handled) {
      QCOMPARE(e, edit);
      QVERIFY(!handled);
      events.push_back("DropFile " + name);
    });
    FForm->SetOnFileDropped([&](QLineEdit*, const std::string& name) {
      events.push_back("FileDropped " + name + " -> " + edit->text().toStdString());
    });
    FForm->SetOnDropFileItem([&](QTreeWidget* v, const std::string& name, bool& handled) {
      QCOMPARE(v, list);
      events.push_back("DropFileItem " + name);
      handled = name == "/d/skip.txt";
    });
    FForm->SetOnFileItemDropped([&](QTreeWidget*, const std::string& name, QTreeWidgetItem* item) {
      events.push_back("FileItemDropped " + name + " -> " + item->text(0).toStdString());
    });
    std::vector<std::string> memoFiles;
    FForm->SetOnDropFiles([&](QPlainTextEdit* m, const std::vector<std::string>& files, bool&) {
      QCOMPARE(m, memo);
      events.push_back("DropFiles " + std::to_string(files.size()));
      memoFiles = files;
    });
    FForm->SetOnFilesDropped([&](QPlainTextEdit*, const std::vector<std::string>& files) {
      events.push_back("FilesDropped " + std::to_string(files.size()));
    });

    // Registered before showing: hooked by the show step. The button is registered after.
    FForm->EnableDroppingFile(edit);
    FForm->EnableDroppingFile(list);
    FForm->EnableDroppingFile(memo);
    FForm->EnableDroppingFile(edit);  // a second registration changes nothing
    FForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
    FForm->EnableDroppingFile(button);

    const auto three = FileMime({"/d/a b.json", "/d/ß.csv", "/d/c.txt"});
    QVERIFY(DragAndDrop(edit, three.get()));
    QCOMPARE(edit->text(), QString("/d/c.txt"));
    QCOMPARE(events, std::vector<std::string>({
                         "DropFile /d/a b.json", "FileDropped /d/a b.json -> /d/a b.json",
                         "DropFile /d/ß.csv", "FileDropped /d/ß.csv -> /d/ß.csv",
                         "DropFile /d/c.txt", "FileDropped /d/c.txt -> /d/c.txt"}));

    events.clear();
    const auto withSkip = FileMime({"/d/x.json", "/d/skip.txt", "/d/y.json"});
    QVERIFY(DragAndDrop(list->viewport(), withSkip.get()));
    QCOMPARE(Captions(*list), QStringList({"present", "/d/x.json", "/d/y.json"}));
    QCOMPARE(events, std::vector<std::string>({"DropFileItem /d/x.json",
                                               "FileItemDropped /d/x.json -> /d/x.json",
                                               "DropFileItem /d/skip.txt", "DropFileItem /d/y.json",
                                               "FileItemDropped /d/y.json -> /d/y.json"}));

    events.clear();
    memo->setPlainText("first line");
    QVERIFY(DragAndDrop(memo->viewport(), three.get()));
    QCOMPARE(events, std::vector<std::string>({"DropFiles 3", "FilesDropped 3"}));
    QCOMPARE(memoFiles, std::vector<std::string>({"/d/a b.json", "/d/ß.csv", "/d/c.txt"}));
    QCOMPARE(memo->toPlainText(), QString("first line\n/d/a b.json\n/d/ß.csv\n/d/c.txt"));

    // Another kind of control takes the drop and ignores it.
    events.clear();
    QVERIFY(DragAndDrop(button, three.get()));
    QVERIFY(events.empty());

    // A drag without local files is left to the control.
    QMimeData web;
    web.setUrls({QUrl("https://example.org/a.json")});
    QVERIFY(!DragAndDrop(button, &web));
    QVERIFY(events.empty());
  }

  void handledDropsChangeNothing() {
    auto* edit = new QLineEdit("kept", FForm.get());
    auto* memo = new QPlainTextEdit(FForm.get());
    int after = 0;
    FForm->SetOnDropFile([](QLineEdit*, const std::string&, bool& handled) { handled = true; });
    FForm->SetOnDropFiles([](QPlainTextEdit*, const std::vector<std::string>&, bool& handled) {
      handled = true;
    });
    FForm->SetOnFileDropped([&](QLineEdit*, const std::string&) { ++after; });
    FForm->SetOnFilesDropped([&](QPlainTextEdit*, const std::vector<std::string>&) { ++after; });
    FForm->show();
    FForm->EnableDroppingFile(edit);  // showing already: hooked at once
    FForm->EnableDroppingFile(memo);
    const auto mime = FileMime({"/d/a.json"});
    QVERIFY(DragAndDrop(edit, mime.get()));
    QVERIFY(DragAndDrop(memo->viewport(), mime.get()));
    QCOMPARE(edit->text(), QString("kept"));
    QCOMPARE(memo->toPlainText(), QString(""));
    QCOMPARE(after, 0);
  }

  // File names are taken whole, however long: a name cut at some length would name
  // another file, or none.
  void longDroppedFileNamesAreNotCut() {
    auto* edit = new QLineEdit(FForm.get());
    FForm->show();
    FForm->EnableDroppingFile(edit);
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
    QApplication::sendEvent(edit, &drop);
    QCOMPARE(dropped, 0);
    FForm->show();
    QVERIFY(DragAndDrop(edit, mime.get()));
    QCOMPARE(dropped, 1);
    // Showing again adds no second drop hook.
    FForm->hide();
    FForm->show();
    QVERIFY(DragAndDrop(edit, mime.get()));
    QCOMPARE(dropped, 2);
  }

 private:
  std::unique_ptr<TVForm> FForm;
  std::vector<TShownBox> FBoxes;
  QMessageBox::StandardButton FAnswer = QMessageBox::Yes;
  QList<QUrl> FOpenedUrls;
};

QTEST_MAIN(TVFormTest)
#include "VForm_test.moc"
