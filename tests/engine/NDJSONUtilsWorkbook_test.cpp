// Workbook outputs of the conversion job, read back with a spreadsheet reader (Python's
// openpyxl, from Debian's python3-openpyxl, run with /usr/bin/python3) and compared cell
// by cell with the CSV output of the same source and options: each cell's type follows
// the JSON value, its value is the CSV field's.
#include "engine/NDJSONUtils.h"
#include "engine/OutputFile.h"
#include "support/FailingSource.h"
#include "support/Files.h"
#include "support/Records.h"
#include "textio/ByteSource.h"
#include "textio/FileError.h"
#include "textio/WorkbookWriter.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace dunmarrow {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

constexpr const char* kPython = "/usr/bin/python3";

// Prints each sheet of a workbook: "sheet<TAB>title<TAB>frozen cell<TAB>autofilter", then
// one line per row, its cells tab-separated as a type letter (s text, n number, b boolean,
// e empty; upper case when bold) and the value, with \ tab, newline and CR escaped. The
// text is read as a spreadsheet reads it: "_xHHHH_" is the character HHHH.
constexpr const char* kReadWorkbook = R"PY(
import re, sys
try:
    import openpyxl
except ImportError:
    sys.exit(77)
def esc(s):
    return s.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")
def text(s):
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), s)
book = openpyxl.load_workbook(sys.argv[1])
out = []
for sheet in book.worksheets:
    out.append("sheet\t%s\t%s\t%s" % (sheet.title, sheet.freeze_panes or "", sheet.auto_filter.ref or ""))
    for row in sheet.iter_rows():
        cells = []
        for c in row:
            v = c.value
            if v is None: t, s = "e", ""
            elif isinstance(v, bool): t, s = "b", "true" if v else "false"
            elif isinstance(v, (int, float)): t, s = "n", repr(float(v))
            else: t, s = "s", esc(text(v))
            cells.append((t.upper() if c.font is not None and c.font.b else t) + s)
        out.append("\t".join(cells))
sys.stdout.write("\n".join(out) + "\n")
)PY";

std::vector<std::string> Split(std::string_view text, char by) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(by, from)) != std::string_view::npos; from = at + 1)
    parts.emplace_back(text.substr(from, at - from));
  parts.emplace_back(text.substr(from));
  return parts;
}

std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    const char c = s[++i];
    out.push_back(c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c);
  }
  return out;
}

// The records of a CSV file written with every field quoted, LF line ends.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field.push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
    } else if (c == '\n') {
      row.push_back(std::move(field));
      field.clear();
      rows.push_back(std::move(row));
      row.clear();
    } else {
      field.push_back(c);
    }
  }
  return rows;
}

struct TCell {
  char type = 'e';  // s n b e; upper case: bold
  std::string value;
};
struct TSheet {
  std::string title, frozen, filter;
  std::vector<std::vector<TCell>> rows;
};

class TWorkbookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "dunmarrow_book_XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    FDir = dir;
    fs::create_directory(FDir / "tmp");
    FProgress.SetTerminated(false);
    FJob.WriteOptions().tempDirectory = (FDir / "tmp").string();
    FAction.SetChecked(true);
    FAction.ActionTypes().CheckActionType(TNDJActionType::atConvertToCSV, true);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(FDir, ec);
  }

  // Converts `source` (written as `name`) into `output`; a workbook for a name ending in
  // ".xlsx", else CSV with every field quoted and LF line ends.
  bool Convert(const std::string& name, const std::string& source, const fs::path& output, std::string& text) {
    WriteFile(FDir / name, source);
    FJob.SetSourceFileName((FDir / name).string());
    FJob.SetOutputFileName(output.string());
    TWriteOptions& write = FJob.WriteOptions();
    write.outputType = OutputTypeOfName(output.string());
    write.quote = true;
    write.endings = TOutFileEndings::ofeUnix;
    FJob.BeginActions();
    const bool ok = FJob.PerformAction(FAction, text);
    FJob.EndActions();
    return ok;
  }

  // The workbook as the reader sees it; false when the reader is missing.
  bool ReadBook(const fs::path& book, std::vector<TSheet>& sheets) {
    const fs::path script = FDir / "read_workbook.py";
    WriteFile(script, kReadWorkbook);
    const fs::path dump = FDir / "dump.txt";
    const std::string command =
        std::string(kPython) + " '" + script.string() + "' '" + book.string() + "' > '" + dump.string() + "'";
    const int status = std::system(command.c_str());
    // 77: no openpyxl; 127: no /usr/bin/python3.
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 77 || WEXITSTATUS(status) == 127)) return false;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    for (const std::string& line : Split(ReadFile(dump), '\n')) {
      if (line.empty()) continue;
      const std::vector<std::string> parts = Split(line, '\t');
      if (parts[0] == "sheet") {
        sheets.push_back({parts[1], parts[2], parts[3], {}});
        continue;
      }
      std::vector<TCell> row;
      for (const std::string& part : parts) row.push_back({part[0], Unescape(std::string_view(part).substr(1))});
      sheets.back().rows.push_back(std::move(row));
    }
    return true;
  }

  // The workbook's data rows, sheet after sheet, each compared with the CSV row of the
  // same place: a text cell holds the field, a number cell the field's number, a boolean
  // cell "true" or "false", an empty cell an empty field. Returns the types of the rows.
  std::vector<std::string> CompareWithCsv(const std::vector<TSheet>& sheets, const std::string& csv, bool header) {
    const std::vector<std::vector<std::string>> expected = ParseCsv(csv);
    std::vector<std::string> types;
    std::size_t at = header ? 1 : 0;
    for (const TSheet& sheet : sheets) {
      for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
        const bool headerRow = header && r == 0;
        const std::vector<std::string>& fields = expected.at(headerRow ? 0 : at);
        if (!headerRow) ++at;
        std::string rowTypes;
        for (std::size_t c = 0; c < fields.size(); ++c) {
          const TCell cell = c < sheet.rows[r].size() ? sheet.rows[r][c] : TCell{};
          const std::string& field = fields[c];
          rowTypes.push_back(cell.type);
          SCOPED_TRACE("sheet " + sheet.title + " row " + std::to_string(r + 1) + " column " + std::to_string(c + 1));
          switch (cell.type) {
            case 'n': {
              double v = 0, w = 0;
              std::from_chars(cell.value.data(), cell.value.data() + cell.value.size(), v);
              const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), w);
              EXPECT_TRUE(error == std::errc() && end == field.data() + field.size()) << field;
              EXPECT_EQ(v, w) << field;
              break;
            }
            case 'e':
              EXPECT_EQ(field, "");
              break;
            default:
              EXPECT_EQ(cell.value, field);
          }
        }
        types.push_back(rowTypes);
        if (headerRow) {
          EXPECT_EQ(std::string(fields.size(), 'S'), rowTypes) << "a bold header row";
        }
      }
    }
    EXPECT_EQ(at, expected.size()) << "every CSV row is a workbook row";
    return types;
  }

  fs::path FDir;
  TProgressState FProgress;
  TNDJUtils FJob{FProgress};
  TNDJAction FAction;
};

TEST_F(TWorkbookTest, CellsKeepTheJsonTypesAndTheCsvValues) {
  const std::string source =
      R"J({"code":"00123","id":1234567890123456789,"n":1.5,"ok":true,"no":false,"nul":null,"f":"=SUM(A1)",)J"
      R"J("d":"2024-01-02","arr":[1,"x"],"ctl":"a\u0001b\tc","lit":"_x0041_","big":1e400,"n15":123456789012345,)J"
      R"J("n16":1234567890123456,"exp":-2.5E-3,"u":"\u00e9\ud83d\ude00"})J"
      "\n"
      R"J({"code":"007","id":42,"n":-0,"ok":false,"more":"late"})J"
      "\n"
      "not json\n";
  FJob.WriteOptions().header = true;
  std::string text;
  ASSERT_TRUE(Convert("events.ndjson", source, FDir / "out.csv", text)) << text;
  ASSERT_TRUE(Convert("events.ndjson", source, FDir / "out.xlsx", text)) << text;
  // Long numbers keep their digits as text, and are told: two in record 1.
  const auto& numbers = FJob.Report().NumbersAsText();
  EXPECT_EQ(numbers.count, 3);  // 19 digits, beyond a double, 16 digits
  EXPECT_EQ(numbers.records, 1);
  EXPECT_EQ(numbers.firstLine, 1);
  EXPECT_TRUE(FJob.Report().Notes().at(0).find("3 numbers in 1 record") != std::string::npos)
      << FJob.Report().Notes().at(0);

  std::vector<TSheet> sheets;
  if (!ReadBook(FDir / "out.xlsx", sheets)) GTEST_SKIP() << "python3-openpyxl is not installed for /usr/bin/python3";
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].title, "events");
  EXPECT_EQ(sheets[0].frozen, "A2");
  EXPECT_EQ(sheets[0].filter, "A1:R4");
  const std::vector<std::string> types = CompareWithCsv(sheets, ReadFile(FDir / "out.csv"), true);
  ASSERT_EQ(types.size(), 4u);
  //         code id n ok no nul f d arr ctl lit big n15 n16 exp u more Column 1
  EXPECT_EQ(types[1], "ssnbbessssssnsnsee");
  EXPECT_EQ(types[2], "snnbeeeeeeeeeeeese");
  EXPECT_EQ(types[3], "eeeeeeeeeeeeeeeees");

  // Through a named temporary file (a file system without unnamed ones) the workbook is
  // the same.
  TOutputFile::SetUnnamedTempFiles(false);
  const bool named = Convert("events.ndjson", source, FDir / "named.xlsx", text);
  TOutputFile::SetUnnamedTempFiles(true);
  ASSERT_TRUE(named) << text;
  std::vector<TSheet> again;
  ASSERT_TRUE(ReadBook(FDir / "named.xlsx", again));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(CompareWithCsv(again, ReadFile(FDir / "out.csv"), true), types);
}

// A text over the cell limit is cut to an exact prefix, never inside a character, and
// counted: a strict run fails and keeps the old output.
TEST_F(TWorkbookTest, TextOverTheCellLimitIsCutAndCounted) {
  // 32,766 units, then a character of two units that would pass the limit, then more.
  const std::string longText = std::string(32766, 'a') + "\xF0\x9F\x98\x80" + "tail";
  const std::string source = R"({"t":")" + longText + R"(","u":"\u00e9"})" + "\n" + R"({"t":"short"})" + "\n";
  std::string text;
  ASSERT_TRUE(Convert("long.ndjson", source, FDir / "out.xlsx", text)) << text;
  const auto& cut = FJob.Report().CutTexts();
  EXPECT_EQ(cut.count, 1);
  EXPECT_EQ(cut.firstLine, 1);
  ASSERT_FALSE(FJob.Report().Warnings().empty());
  std::vector<TSheet> sheets;
  if (!ReadBook(FDir / "out.xlsx", sheets)) GTEST_SKIP() << "python3-openpyxl is not installed for /usr/bin/python3";
  ASSERT_EQ(sheets.at(0).rows.size(), 2u);
  EXPECT_EQ(sheets[0].rows[0][0].value, std::string(32766, 'a'));
  EXPECT_EQ(sheets[0].rows[0][1].value, "\u00e9");
  EXPECT_EQ(sheets[0].rows[1][0].value, "short");

  // Strict: the finding fails the run, and the workbook written before stays.
  const std::string before = ReadFile(FDir / "out.xlsx");
  FJob.WriteOptions().strict = true;
  EXPECT_FALSE(Convert("long.ndjson", source + R"({"t":"new"})" + "\n", FDir / "out.xlsx", text));
  EXPECT_EQ(ReadFile(FDir / "out.xlsx"), before);
}

// Rows beyond a sheet go on in further sheets, each with the header again, in source
// order, also when blocks of records convert on two threads. The sheets are named after
// the source, without the characters a sheet name cannot hold, cut to 31 characters.
TEST_F(TWorkbookTest, RowsGoOnInFurtherSheets) {
  struct TCase {
    int threads;
    bool header;
    std::vector<std::string> titles;
  };
  const std::string base = "_big__data_file_name_that_is_ve";  // 31 characters
  const std::string cut = base.substr(0, 27);
  const TCase cases[] = {
      {1, true, {base, cut + " (2)", cut + " (3)", cut + " (4)"}},
      {2, true, {base, cut + " (2)", cut + " (3)", cut + " (4)"}},
      {2, false, {base, cut + " (2)", cut + " (3)"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("threads " + std::to_string(c.threads) + (c.header ? ", header" : ""));
    FJob.SetThreads(c.threads);
    FJob.SetBlockBytes(64);  // many blocks
    FJob.SetSheetRows(4);    // header included
    FJob.WriteOptions().header = c.header;
    const std::string name = "[big]:data*file?name_that_is_very_long_indeed.ndjson";
    std::string text;
    ASSERT_TRUE(Convert(name, test::GenerateRecords(10), FDir / "out.csv", text)) << text;
    ASSERT_TRUE(Convert(name, test::GenerateRecords(10), FDir / "out.xlsx", text)) << text;
    EXPECT_EQ(FJob.Report().WorkbookSheets(), static_cast<int>(c.titles.size()));
    ASSERT_FALSE(FJob.Report().Notes().empty());
    EXPECT_NE(FJob.Report().Notes().back().find("\"" + cut + " (2)\""), std::string::npos)
        << FJob.Report().Notes().back();
    EXPECT_TRUE(FJob.Report().Empty());
    std::vector<TSheet> sheets;
    if (!ReadBook(FDir / "out.xlsx", sheets)) GTEST_SKIP() << "python3-openpyxl is not installed for /usr/bin/python3";
    std::vector<std::string> titles;
    for (const TSheet& sheet : sheets) {
      titles.push_back(sheet.title);
      EXPECT_EQ(sheet.frozen, c.header ? "A2" : "");
    }
    EXPECT_EQ(titles, c.titles);
    // Each sheet's rows, the header row first when there is one, then the CSV's rows.
    for (const TSheet& sheet : sheets) EXPECT_LE(sheet.rows.size(), 4u);
    const std::vector<std::string> types = CompareWithCsv(sheets, ReadFile(FDir / "out.csv"), c.header);
    for (std::size_t r = 0; r < types.size(); ++r) {
      if (c.header && r % 4 == 0) continue;
      EXPECT_EQ(types[r], "nssns") << r;  // id, name, tags, nested_x, nested_y
    }
  }
}

// The columns chosen and named as for CSV: the header row holds the custom names and
// "Column N" for a column without one, the rows the chosen values in that order; the
// letter case maps the text cells and names, as it maps the CSV text.
TEST_F(TWorkbookTest, ChosenColumnsAndLetterCaseAreAsForCsv) {
  const std::string source = "{\"a\":\"x\",\"b\":2,\"c\":true}\n{\"a\":\"Yz\",\"c\":false}\n";
  FJob.WriteOptions().header = true;
  FJob.WriteOptions().upperCase = true;
  FJob.SetSourceSelectAllColumns(false);
  struct TColumn {
    int index;
    const char* name;
  };
  for (const TColumn column : {TColumn{1, "Bee"}, TColumn{0, ""}, TColumn{7, ""}}) {
    const int i = FJob.SourceSelectColumns().AddColumn(column.index, true);
    FJob.SourceSelectColumns().Items(i).SetColumnName(column.name);
  }
  std::string text;
  ASSERT_TRUE(Convert("abc.ndjson", source, FDir / "out.csv", text)) << text;
  ASSERT_TRUE(Convert("abc.ndjson", source, FDir / "out.xlsx", text)) << text;
  std::vector<TSheet> sheets;
  if (!ReadBook(FDir / "out.xlsx", sheets)) GTEST_SKIP() << "python3-openpyxl is not installed for /usr/bin/python3";
  const std::vector<std::string> types = CompareWithCsv(sheets, ReadFile(FDir / "out.csv"), true);
  EXPECT_EQ(types, (std::vector<std::string>{"SSS", "nse", "ese"}));
  EXPECT_EQ(sheets.at(0).rows.at(0).at(2).value, "COLUMN 3");
}

// A run that fails half-way (a read error) or is stopped keeps the old output, and leaves
// no temporary file beside it.
TEST_F(TWorkbookTest, AFailedOrStoppedRunKeepsTheOldOutput) {
  const std::string records = test::GenerateRecords(3000);
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "read error");
    WriteFile(FDir / "out.xlsx", "old\n");
    FJob.SetThreads(2);
    FJob.SetBlockBytes(4096);
    FJob.SetSourceOpener([&](int fd, const std::string& name) -> std::unique_ptr<TByteSource> {
      auto inner = std::make_unique<TDescriptorSource>(fd, false, name);
      if (stop) {
        // Stops once half the source was handed out.
        struct TStopping : TByteSource {
          std::unique_ptr<TByteSource> inner;
          TProgressState* progress;
          std::size_t left;
          std::ptrdiff_t Read(char* data, std::size_t size) override {
            if (left == 0) progress->SetTerminated(true);
            const std::ptrdiff_t n = inner->Read(data, std::min(size, left == 0 ? size : left));
            if (n > 0 && left > 0) left -= static_cast<std::size_t>(n);
            return n;
          }
          std::int64_t Size() const override { return inner->Size(); }
          int Descriptor() const override { return inner->Descriptor(); }
        };
        auto s = std::make_unique<TStopping>();
        s->inner = std::move(inner);
        s->progress = &FProgress;
        s->left = records.size() / 2;
        return s;
      }
      return std::make_unique<test::TFailingSource>(std::move(inner), records.size() / 2, name);
    });
    std::string text;
    if (stop) {
      EXPECT_FALSE(Convert("events.ndjson", records, FDir / "out.xlsx", text));
      EXPECT_EQ(text, "");
    } else {
      EXPECT_THROW(Convert("events.ndjson", records, FDir / "out.xlsx", text), EFileError);
    }
    EXPECT_EQ(ReadFile(FDir / "out.xlsx"), "old\n");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(FDir))
      if (entry.path().filename().string().find("out.xlsx") != std::string::npos)
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"out.xlsx"});
    FProgress.SetTerminated(false);
  }
}

}  // namespace
}  // namespace dunmarrow
