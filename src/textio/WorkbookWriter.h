// An Excel workbook (.xlsx) written row by row in flat memory, each value a cell of its
// own type: text, number or boolean.
//
// The rows come as typed cells packed into a byte buffer (TCellWriter), so the threads
// that make them hand over one buffer per block, as the CSV rows are; TWorkbookWriter
// unpacks them on one thread, in row order, and writes each cell. The sheet data goes to
// temporary files as it comes (nothing of it is held in memory); Close packs the
// workbook into the output, a zip file.
//
//   TWorkbookWriter book(fd, "out.xlsx", "events", tempFolder);    // throws EFileError
//   book.Begin({"id", "name"}, true);                               // the header row
//   TLineBuffer cells;
//   TCellWriter::Text(cells, "00123"); TCellWriter::Number(cells, 4.5); TCellWriter::EndRow(cells);
//   book.WriteRows(cells.View());
//   book.Close();                                                    // throws EFileError
//
// A sheet holds at most kSheetRows rows, its header row included: the rows go on in a
// further sheet "NAME (2)", "NAME (3)"..., each with the header row again. The header row is
// bold, frozen above the rows and has an autofilter over its columns; the columns are as
// wide as the header and the first rows need (at most kMaxColumnWidth characters).
#ifndef DUNMARROW_TEXTIO_WORKBOOKWRITER_H_
#define DUNMARROW_TEXTIO_WORKBOOKWRITER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "textio/CSVFieldWriter.h"

namespace dunmarrow {

// The kind byte of a packed cell. A text cell is followed by its length (4 bytes) and
// its bytes, a number by its value (a double, 8 bytes); the others by nothing.
enum class TCellKind : unsigned char { ckEmpty, ckText, ckNumber, ckTrue, ckFalse, ckRowEnd };

// Packs cells into a buffer, one row after another, each row ended by EndRow.
struct TCellWriter {
  static void Empty(TLineBuffer& out) { out.Push(static_cast<char>(TCellKind::ckEmpty)); }
  static void Bool(TLineBuffer& out, bool v) {
    out.Push(static_cast<char>(v ? TCellKind::ckTrue : TCellKind::ckFalse));
  }
  static void EndRow(TLineBuffer& out) { out.Push(static_cast<char>(TCellKind::ckRowEnd)); }
  static void Number(TLineBuffer& out, double v) {
    char* at = out.Reserve(1 + sizeof v);
    *at = static_cast<char>(TCellKind::ckNumber);
    std::memcpy(at + 1, &v, sizeof v);
    out.Commit(at + 1 + sizeof v);
  }
  // Returns where the text's bytes start in `out`, for changes made in place.
  static std::size_t Text(TLineBuffer& out, std::string_view text) {
    const auto size = static_cast<std::uint32_t>(text.size());
    char* at = out.Reserve(1 + sizeof size + text.size());
    *at = static_cast<char>(TCellKind::ckText);
    std::memcpy(at + 1, &size, sizeof size);
    if (!text.empty()) std::memcpy(at + 1 + sizeof size, text.data(), text.size());
    out.Commit(at + 1 + sizeof size + text.size());
    return out.Size() - text.size();
  }
};

class TWorkbookWriter {
 public:
  // The rows a sheet holds, its header row included.
  static constexpr std::int64_t kSheetRows = 1048576;
  // The most characters a cell holds, counted in UTF-16 units.
  static constexpr std::size_t kMaxCellText = 32767;
  // The longest sheet name.
  static constexpr std::size_t kMaxSheetName = 31;
  static constexpr double kMaxColumnWidth = 60;

  // A workbook written into the open descriptor `fd` (not owned, empty, kept open)
  // when closed; `displayName` names it in messages; its first sheet is named after
  // `sheetName` (SheetName). `tempFolder`, when not empty, holds the temporary files of
  // the sheet data. Throws EFileError when the workbook cannot be made.
  TWorkbookWriter(int fd, std::string displayName, std::string_view sheetName, const std::string& tempFolder);
  // Without a successful Close nothing is written to the descriptor.
  ~TWorkbookWriter();
  TWorkbookWriter(const TWorkbookWriter&) = delete;
  TWorkbookWriter& operator=(const TWorkbookWriter&) = delete;

  // For tests: the rows a sheet holds, header included (at least 2).
  void SetSheetRows(std::int64_t rows) { FSheetRows = rows; }
  // The columns: their names, written as a header row first of each sheet when
  // `header`; the widths follow the names and the first `measuredRows` rows.
  void Begin(std::vector<std::string> names, bool header, std::int64_t measuredRows = 1000);
  // Writes packed rows (TCellWriter), each a row of its own. Throws EFileError.
  void WriteRows(std::string_view cells);
  // Writes the workbook into the descriptor. Throws EFileError naming the output.
  void Close();
  // The sheets written so far, and their names.
  const std::vector<std::string>& Sheets() const { return FSheetNames; }

  // `name` as Excel takes a sheet name: [ ] : * ? / \ as "_", an apostrophe that
  // starts or ends it too, cut to `maxUnits` UTF-16 units (never inside a character);
  // "Sheet1" when nothing is left.
  static std::string SheetName(std::string_view name, std::size_t maxUnits = kMaxSheetName);
  // The longest prefix of `text` (well-formed UTF-8) of at most `maxUnits` UTF-16 units.
  static std::string_view CutToUnits(std::string_view text, std::size_t maxUnits);
  // UTF-16 units of `text`, counted up to `limit` + 1 at most.
  static std::size_t Utf16Units(std::string_view text, std::size_t limit);

 private:
  void AddSheet();
  void EndSheet();
  void WriteHeader();
  void Check(int error, const char* what);
  void Measure(std::size_t column, double width);

  struct TBook;
  TBook* FBook;
  std::string FDisplayName;
  std::string FFileName;  // the descriptor as a path the library opens at the end
  std::string FBaseName;
  std::vector<std::string> FNames;
  std::vector<double> FWidths;
  std::vector<std::string> FSheetNames;
  bool FHeader = false;
  std::int64_t FMeasuredRows = 0;
  std::int64_t FSheetRows = kSheetRows;
  std::int64_t FRow = 0;        // the next row of the sheet
  std::int64_t FRowsInAll = 0;  // data rows written
  std::string FScratch;         // a text cell, terminated
  bool FClosed = false;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_TEXTIO_WORKBOOKWRITER_H_
