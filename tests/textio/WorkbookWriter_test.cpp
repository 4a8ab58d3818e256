// The workbook writer's names and cuts, and its failures told as file errors naming the
// output. (The cells themselves are read back in tests/engine/NDJSONUtilsWorkbook_test.)
#include "textio/WorkbookWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "textio/FileError.h"

namespace dunmarrow {
namespace {

TEST(WorkbookWriter, SheetNamesAreAsASpreadsheetTakesThem) {
  struct TCase {
    std::string name, expected;
    std::size_t units;
  };
  const TCase cases[] = {
      {"events", "events", 31},
      {"a[b]c:d*e?f/g\\h", "a_b_c_d_e_f_g_h", 31},
      {"'quoted'", "_quoted_", 31},
      {"", "Sheet1", 31},
      {std::string(40, 'x'), std::string(31, 'x'), 31},
      // A character of two UTF-16 units is never cut in half.
      {std::string(30, 'x') + "\xF0\x9F\x98\x80", std::string(30, 'x'), 31},
      {std::string(29, 'x') + "\xF0\x9F\x98\x80", std::string(29, 'x') + "\xF0\x9F\x98\x80", 31},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t", 2},
  };
  for (const TCase& c : cases) EXPECT_EQ(TWorkbookWriter::SheetName(c.name, c.units), c.expected) << c.name;
}

TEST(WorkbookWriter, TextIsCutToUtf16UnitsOnACharacterBoundary) {
  struct TCase {
    std::string text;
    std::size_t units;
    std::string expected;
  };
  const TCase cases[] = {
      {"abc", 2, "ab"},
      {"a\xC3\xA9z", 2, "a\xC3\xA9"},  // two bytes, one unit
      {"a\xF0\x9F\x98\x80z", 2, "a"},  // four bytes, two units: not split
      {"a\xF0\x9F\x98\x80z", 3, "a\xF0\x9F\x98\x80"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 1, "\xE2\x82\xAC"},  // three bytes, one unit
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TWorkbookWriter::CutToUnits(c.text, c.units), c.expected) << c.text;
    EXPECT_LE(TWorkbookWriter::Utf16Units(TWorkbookWriter::CutToUnits(c.text, c.units), 100), c.units);
  }
  EXPECT_EQ(TWorkbookWriter::Utf16Units("a\xF0\x9F\x98\x80\xC3\xA9", 100), 4u);
}

// A workbook that cannot be written (a full device) fails with a file error that names
// the output, never silently.
TEST(WorkbookWriter, AFailedWriteIsAFileErrorNamingTheOutput) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  {
    TWorkbookWriter book(fd, "out.xlsx", "events", {});
    book.Begin({"a"}, true);
    TLineBuffer cells;
    TCellWriter::Text(cells, "x");
    TCellWriter::EndRow(cells);
    book.WriteRows(cells.View());
    try {
      book.Close();
      ADD_FAILURE() << "no error";
    } catch (const EFileError& e) {
      EXPECT_NE(std::string(e.what()).find("Cannot write file \"out.xlsx\""), std::string::npos) << e.what();
    }
  }
  ::close(fd);
}

}  // namespace
}  // namespace dunmarrow
