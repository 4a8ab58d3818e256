// The loader both previews share, with a preview kind of its own whose lines are
// "name=value" pairs separated by blanks and which fails on a line "FAIL": what a failed
// load leaves to show, and how the row limit and the header line count.
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QFontMetrics>
#include <QTemporaryDir>
#include <QtTest>

#include "app/FilePreview.h"
#include "app/SourcePreview.h"
#include "support/Compressed.h"
#include "toolkit/ListViewEx.h"

using dunmarrow::TFilePreview;
using dunmarrow::TListItem;
using dunmarrow::TSourcePreview;

namespace {

class TPairPreview : public TFilePreview {
 protected:
  void ResetParser() override { FValues.clear(); }
  void ParseLine(std::string_view line, bool header) override {
    if (line == "FAIL") throw std::runtime_error("Cannot read file: broken");
    Split(line);
    while (ColumnNames().Count() < static_cast<int>(FValues.size()))
      AddColumn(header ? "H" + std::to_string(ColumnNames().Count() + 1) : FNames[ColumnNames().Count()]);
  }
  std::string_view ColumnText(int column) const override {
    return column < static_cast<int>(FValues.size()) ? std::string_view(FValues[column]) : std::string_view();
  }
  void AddCells(std::string_view line, std::vector<std::string>& cells) override {
    Split(line);
    cells = FValues;
  }

 private:
  void Split(std::string_view line) {
    FNames.clear();
    FValues.clear();
    while (!line.empty()) {
      const std::size_t end = std::min(line.find(' '), line.size());
      const std::string_view pair = line.substr(0, end);
      const std::size_t eq = pair.find('=');
      FNames.emplace_back(pair.substr(0, eq));
      FValues.emplace_back(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
      line.remove_prefix(std::min(end + 1, line.size()));
    }
  }
  std::vector<std::string> FNames;
  std::vector<std::string> FValues;
};

QStringList RowOf(TFilePreview& preview, int index) {
  TListItem item;
  item.Index = index;
  preview.RowData(item);
  QStringList texts{QString::fromStdString(item.Caption)};
  for (const std::string& s : item.SubItems) texts << QString::fromStdString(s);
  return texts;
}

}  // namespace

class TFilePreviewTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> FDir;

  std::string Write(const std::string& text) {
    const std::string path = FDir->filePath(QStringLiteral("lines.txt")).toStdString();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

 private slots:
  void init() {
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
  }

  // An error after some lines were split leaves no names, so the one row shows the error
  // and not the first line read; the count says how far the reading came.
  void anErrorAfterTheFirstLinesShowsItsMessage() {
    TPairPreview preview;
    QVERIFY(!preview.Load(Write("a=1 b=2\nFAIL\nc=3\n"), 1000, false, QApplication::font()));
    QCOMPARE(preview.Status(), std::string("Cannot read file: broken"));
    QCOMPARE(preview.ColumnNames().Count(), 0);
    QCOMPARE(preview.ColumnWidths().Count(), 0);
    QCOMPARE(preview.RowsText(), std::string("1+"));
    QCOMPARE(RowOf(preview, 0), QStringList{"Cannot read file: broken"});

    // The next load starts afresh.
    QVERIFY(preview.Load(Write("a=1\n"), 1000, false, QApplication::font()));
    QVERIFY(preview.Status().empty());
    QCOMPARE(RowOf(preview, 0), (QStringList{"1", "1"}));
  }

  // A column is as wide as its name as well as its values (within the same bounds);
  // before, short values left "user_zip" cut to "user_zi" in the header.
  void aColumnIsAsWideAsItsName() {
    const std::string longName(400, 'n');
    TPairPreview preview;
    QVERIFY(preview.Load(Write("user_zip_code=1 i=2 " + longName + "=3\n"), 1000, false, QApplication::font()));
    const QFontMetrics metrics(QApplication::font());
    const int nameWidth = metrics.horizontalAdvance(QStringLiteral("user_zip_code")) + TFilePreview::kColumnPadding;
    QVERIFY2(nameWidth > TFilePreview::kMinColumnWidth, "the name should be wider than the minimum");
    QCOMPARE(preview.ColumnWidths().GetValue(0), std::min(nameWidth, TFilePreview::kMaxColumnWidth));
    QCOMPARE(preview.ColumnWidths().GetValue(1), TFilePreview::kMinColumnWidth);  // a short name
    QCOMPARE(preview.ColumnWidths().GetValue(2), TFilePreview::kMaxColumnWidth);  // capped
  }

  void theLimitCountsTheLinesKept_data() {
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("header");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("rowsText");
    QTest::newRow("no header: the limit's lines") << 2 << false << QStringList{"a", "b"} << 2 << "2+";
    QTest::newRow("a header line comes on top of the limit; later names come from the lines")
        << 2 << true << QStringList{"H1", "b"} << 2 << "2+";
    QTest::newRow("the end met within the limit") << 5 << false << QStringList{"a", "b"} << 3 << "3";
    QTest::newRow("a limit of 0 keeps nothing and cannot meet the end") << 0 << false << QStringList{} << 0 << "0+";
  }
  void theLimitCountsTheLinesKept() {
    QFETCH(int, limit);
    QFETCH(bool, header);
    QFETCH(QStringList, names);
    QFETCH(int, lines);
    QFETCH(QString, rowsText);
    TPairPreview preview;
    QVERIFY(preview.Load(Write("a=1\na=2 b=3\na=4\n"), limit, header, QApplication::font()));
    QStringList got;
    for (int c = 0; c < preview.ColumnNames().Count(); ++c)
      got << QString::fromStdString(preview.ColumnNames().Strings(c));
    QCOMPARE(got, names);
    QCOMPARE(preview.LineCount(), lines);
    QCOMPARE(QString::fromStdString(preview.RowsText()), rowsText);
    for (int c = 0; c < preview.ColumnWidths().Count(); ++c)
      QCOMPARE(preview.ColumnWidths().GetValue(c), TFilePreview::kMinColumnWidth);  // short values
    if (rowsText.endsWith('+') && lines > 0) QCOMPARE(RowOf(preview, lines), QStringList{"..."});
  }

  // The source preview reads a compressed or UTF-16 file as its NDJSON; a gzip file whose
  // end is met cut off shows why instead of the lines that came before.
  void theSourcePreviewDecodesCompressedFiles() {
    const std::string text = "{\"a\":1}\n{\"a\":2,\"b\":\"x\"}\n";
    for (const std::string& bytes :
         {dunmarrow::GzipBytes(text), dunmarrow::ZstdBytes(text), dunmarrow::Utf16Bytes(text, false)}) {
      TSourcePreview preview;
      QVERIFY(preview.Load(Write(bytes), 1000, false, QApplication::font()));
      QCOMPARE(preview.ColumnNames().Count(), 2);
      QCOMPARE(preview.ColumnNames().Strings(1), std::string("b"));
      QCOMPARE(preview.RowsText(), std::string("2"));
      QCOMPARE(RowOf(preview, 1), (QStringList{"2", "2", "x"}));
    }
    const std::string gz = dunmarrow::GzipBytes(text);
    TSourcePreview preview;
    QVERIFY(!preview.Load(Write(gz.substr(0, gz.size() - 10)), 1000, false, QApplication::font()));
    QVERIFY(preview.Status().find("Unexpected end of compressed data") != std::string::npos);
    // The CSV viewer's kind of preview reads files as they are.
    TPairPreview plain;
    QVERIFY(plain.Load(Write(gz), 1000, false, QApplication::font()));
    QVERIFY(plain.ColumnNames().Count() >= 1);
    QVERIFY(RowOf(plain, 0) != (QStringList{"1", "1"}));
  }
  // A pretty JSON source shows an array kept as text and a record that is an array as the
  // conversion writes them: without the blanks between their tokens.
  void theSourcePreviewShowsJsonArraysCompact() {
    const std::string text =
        "[\n  {\n    \"id\": 1,\n    \"tags\": [\n      \"a b\",\n      2\n    ]\n  },\n  [ 3, 4 ]\n]\n";
    TSourcePreview preview;
    QVERIFY(preview.Load(Write(text), 1000, false, QApplication::font()));
    QCOMPARE(preview.RowsText(), std::string("2"));
    QCOMPARE(RowOf(preview, 0), (QStringList{"1", "1", "[\"a b\",2]", ""}));
    QCOMPARE(RowOf(preview, 1), (QStringList{"2", "", "", "[3,4]"}));
  }
};

QTEST_MAIN(TFilePreviewTest)
#include "FilePreview_test.moc"
