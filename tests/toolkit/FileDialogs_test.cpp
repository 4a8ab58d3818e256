// The filter translation and the remembered folder of the file dialogs.
#include <QTemporaryDir>
#include <QtTest>

#include "toolkit/FileDialogs.h"

using namespace dunmarrow;

class TFileDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void QtFilterFromPairs_data() {
    QTest::addColumn<QString>("pairs");
    QTest::addColumn<QString>("expected");
    // In a Qt filter "*.*" matches only names that contain a dot, so it has to become "*", in the
    // caption as well as in the mask.
    QTest::newRow("text and any file; any file matches names without a dot")
        << "Text files (*.txt)|*.txt|All files (*.*)|*.*"
        << "Text files (*.txt);;All files (*)";
    QTest::newRow("three pairs keep their order")
        << "Text files (*.txt)|*.txt|CSV files (*.csv)|*.csv|All files (*.*)|*.*"
        << "Text files (*.txt);;CSV files (*.csv);;All files (*)";
    // The caption's own "(*.json)" is replaced by the real masks, and the ";" between them becomes
    // the blank that Qt expects.
    QTest::newRow("the masks, not the caption, decide what is listed") << "Data (*.json)|*.ndjson;*.jsonl"
                                                                       << "Data (*.ndjson *.jsonl)";
    QTest::newRow("a caption without masks gets them") << "Logs|*.log"
                                                       << "Logs (*.log)";
    QTest::newRow("a caption without a mask is dropped") << "Lonely"
                                                         << "";
  }
  void QtFilterFromPairs() {
    QFETCH(QString, pairs);
    QFETCH(QString, expected);
    QCOMPARE(QtFileDialogFilter(pairs), expected);
  }

  void AnswerIsAbsoluteAndItsFolderIsRemembered() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TFileDialogOptions seen;
    // The answerer takes the place of the user. It copies the options, so the test can check
    // afterwards what the dialog was asked to show.
    SetFileDialogAnswerer([&](const TFileDialogOptions& options) {
      seen = options;
      return dir.filePath(QStringLiteral("out.csv"));
    });
    TFileDialogOptions options;
    options.Kind = TFileDialogKind::fdSave;
    options.Filter = QStringLiteral("CSV files (*.csv)|*.csv");
    options.FileName = QStringLiteral("old.csv");
    QCOMPARE(ExecuteFileDialog(nullptr, options), dir.filePath(QStringLiteral("out.csv")));
    QCOMPARE(seen.Kind, TFileDialogKind::fdSave);
    QCOMPARE(seen.FileName, QStringLiteral("old.csv"));
    QCOMPARE(LastFileDialogFolder(), QDir(dir.path()).absolutePath());

    // An empty answer stands for a cancelled dialog.
    SetFileDialogAnswerer([](const TFileDialogOptions&) { return QString(); });
    QVERIFY(ExecuteFileDialog(nullptr, options).isEmpty());
    QCOMPARE(LastFileDialogFolder(), QDir(dir.path()).absolutePath());  // a cancel keeps it
    // The answerer is set through a free function and would outlast this slot, so it is removed
    // before later dialogs can get its answer.
    SetFileDialogAnswerer({});
  }
};

QTEST_MAIN(TFileDialogsTest)
#include "FileDialogs_test.moc"
