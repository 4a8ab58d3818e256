/*
 * Streams rows of encoded cells into an xlsx workbook through libxlsxwriter, going on to a further
 * sheet when one is full. Begin stores the column names and opens the first sheet, WriteRows
 * decodes batches of cells into the current sheet, and Close sets the column widths and packs the
 * file. Widths are gathered over all sheets along the way and applied to every sheet at the end.
 * Library errors pass through Check, which turns them into EFileError.
 */
#include "textio/WorkbookWriter.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "textio/FileError.h"
#include "textio/Utf8.h"

namespace dunmarrow {

struct TWorkbookWriter::TBook {
  lxw_workbook* workbook = nullptr;
  lxw_worksheet* sheet = nullptr;
  lxw_format* bold = nullptr;
  // Every sheet is kept because the column widths are set only in Close. The library owns the
  // sheets and frees them with the workbook.
  std::vector<lxw_worksheet*> sheets;
};

namespace {

// The length of the UTF-8 sequence that starts with `lead`.
std::size_t SequenceLength(unsigned char lead) {
  // A stray continuation byte counts as one, so a loop that steps by this length always moves on.
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Whether a sheet's temporary file took every write.
bool FileFailed(FILE* file) { return file != nullptr && (std::fflush(file) != 0 || std::ferror(file) != 0); }

bool IsHex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// A spreadsheet reads "_xHHHH_" in a cell's text as the character HHHH (that is how the
// control characters are stored): text that holds it as it stands gets its "_" written
// as "_x005F_", so it reads back unchanged.
void EscapeLiteralEscapes(std::string& text) {
  std::size_t at = text.find("_x");
  if (at == std::string::npos) return;
  std::string out;
  std::size_t from = 0;
  for (; at != std::string::npos; at = text.find("_x", at + 1)) {
    // The length test comes first and keeps the indexing inside the text.
    if (at + 7 > text.size() || text[at + 6] != '_' || !IsHex(text[at + 2]) || !IsHex(text[at + 3]) ||
        !IsHex(text[at + 4]) || !IsHex(text[at + 5]))
      continue;
    // The closing "_" of the escape is the "_" already in the text, copied with the next piece:
    // "_x0041_" becomes "_x005F_x0041_". The search resumes one byte on, so in "_x0041_x0042_" the
    // shared "_" is found and escaped too.
    out.append(text, from, at - from).append("_x005F");
    from = at;
  }
  if (from == 0 && out.empty()) return;
  out.append(text, from, std::string::npos);
  text.swap(out);
}

}  // namespace

// Stops as soon as the count passes the limit, so a long text is not read to its end; a result
// above the limit means only "more than that". A 4-byte sequence is a surrogate pair and counts 2.
std::size_t TWorkbookWriter::Utf16Units(std::string_view text, std::size_t limit) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < text.size() && units <= limit;) {
    const std::size_t n = SequenceLength(static_cast<unsigned char>(text[at]));
    units += n == 4 ? 2 : 1;
    at += n;
  }
  return units;
}

std::string_view TWorkbookWriter::CutToUnits(std::string_view text, std::size_t maxUnits) {
  if (text.size() <= maxUnits) return text;  // never more units than bytes
  std::size_t units = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t n = SequenceLength(static_cast<unsigned char>(text[at]));
    const std::size_t u = n == 4 ? 2 : 1;
    // A character that does not fit is left out whole: "ab" followed by a 4-byte character, cut to
    // 3 units, gives "ab", since 2 + 2 exceeds 3.
    if (units + u > maxUnits || at + n > text.size()) break;
    units += u;
    at += n;
  }
  return text.substr(0, at);
}

// The name is repaired before the cut, because the cut trusts lead bytes. Each later replacement
// swaps one byte for one byte, so the length limit still holds, and the last character tested for
// an apostrophe is the one that stays last.
std::string TWorkbookWriter::SheetName(std::string_view name, std::size_t maxUnits) {
  std::string repaired;
  std::string out(CutToUnits(WellFormedUtf8(name, repaired), maxUnits));
  for (char& c : out) {
    if (c == '[' || c == ']' || c == ':' || c == '*' || c == '?' || c == '/' || c == '\\') c = '_';
  }
  if (!out.empty() && out.front() == '\'') out.front() = '_';
  if (!out.empty() && out.back() == '\'') out.back() = '_';
  return out.empty() ? "Sheet1" : out;
}

// The descriptor must stay open until Close has packed the workbook, as the file name is resolved
// through it.
TWorkbookWriter::TWorkbookWriter(int fd, std::string displayName, std::string_view sheetName,
                                 const std::string& tempFolder)
    : FBook(new TBook), FDisplayName(std::move(displayName)), FBaseName(SheetName(sheetName)) {
  // The library opens the output by name when it packs the workbook: the descriptor's
  // own name reaches the same file, named or not.
  FFileName = "/proc/self/fd/" + std::to_string(fd);
  lxw_workbook_options options{};
  // Rows go to a temporary file as they are completed, so memory use stays low, but cells must be
  // written in row order; a finished row cannot be changed.
  options.constant_memory = LXW_TRUE;
  options.use_zip64 = LXW_TRUE;
  options.tmpdir = tempFolder.empty() ? nullptr : const_cast<char*>(tempFolder.c_str());
  FBook->workbook = workbook_new_opt(FFileName.c_str(), &options);
  if (FBook->workbook == nullptr) {
    // The destructor does not run when the constructor throws, so the book is freed here.
    delete FBook;
    throw EFileError(FileErrorText("Cannot create file", FDisplayName, errno != 0 ? errno : ENOMEM));
  }
  FBook->bold = workbook_add_format(FBook->workbook);
  if (FBook->bold != nullptr) format_set_bold(FBook->bold);
}

TWorkbookWriter::~TWorkbookWriter() {
  // After Close has reached the packing step the library has already freed the workbook; freeing
  // it again would be a double free.
  if (!FClosed) lxw_workbook_free(FBook->workbook);
  delete FBook;
}

void TWorkbookWriter::Check(int error, const char* what) {
  if (error == LXW_NO_ERROR) return;
  // Saved at once, since building the message may change errno.
  const int err = errno;
  std::string text =
      "Cannot write file \"" + FDisplayName + "\": " + what + " (" + lxw_strerror(static_cast<lxw_error>(error)) + ")";
  if (error == LXW_ERROR_CREATING_TMPFILE || error == LXW_ERROR_CREATING_XLSX_FILE ||
      error == LXW_ERROR_ZIP_FILE_OPERATION || error == LXW_ERROR_ZIP_CLOSE || error == LXW_ERROR_ZIP_FILE_ADD ||
      error == LXW_ERROR_READING_TMPFILE) {
    // For file and zip errors the system's reason says more than the library's. When errno is 0
    // the library's text is kept.
    if (err != 0) text = FileErrorText("Cannot write file", FDisplayName, err) + " (" + what + ")";
  }
  throw EFileError(text);
}

// Keeps the widest value seen for the column, capped at kMaxColumnWidth. A width of 0 means
// nothing was measured, and Close leaves that column alone.
void TWorkbookWriter::Measure(std::size_t column, double width) {
  if (column >= FWidths.size()) FWidths.resize(column + 1, 0);
  FWidths[column] = std::max(FWidths[column], std::min(width, kMaxColumnWidth));
}

// The names and the header flag must be stored before AddSheet, which writes the header from them.
// Header widths are measured once here, as all sheets share FWidths.
void TWorkbookWriter::Begin(std::vector<std::string> names, bool header, std::int64_t measuredRows) {
  FNames = std::move(names);
  FHeader = header;
  FMeasuredRows = measuredRows;
  if (FHeader) {
    for (std::size_t c = 0; c < FNames.size(); ++c)
      Measure(c, static_cast<double>(Utf16Units(FNames[c], static_cast<std::size_t>(kMaxColumnWidth))));
  }
  AddSheet();
}

void TWorkbookWriter::AddSheet() {
  if (FBook->sheet != nullptr) EndSheet();
  std::string name = FBaseName;
  if (!FSheetNames.empty()) {
    const std::string suffix = " (" + std::to_string(FSheetNames.size() + 1) + ")";
    // The base name is shortened to make room for the suffix, which is ASCII and so has as many
    // units as bytes. The second sheet gets " (2)", which takes 4.
    name = std::string(CutToUnits(FBaseName, kMaxSheetName - suffix.size())) + suffix;
  }
  // Cleared so that Check does not report a reason left by an earlier call.
  errno = 0;
  FBook->sheet = workbook_add_worksheet(FBook->workbook, name.c_str());
  if (FBook->sheet == nullptr) Check(LXW_ERROR_CREATING_TMPFILE, "a sheet could not be added");
  FBook->sheets.push_back(FBook->sheet);
  FSheetNames.push_back(name);
  // FRow is the next row on this sheet, counted from 0. A header takes row 0, so it counts towards
  // FSheetRows.
  FRow = 0;
  if (FHeader) WriteHeader();
}

void TWorkbookWriter::WriteHeader() {
  for (std::size_t c = 0; c < FNames.size(); ++c) {
    FScratch = FNames[c];
    EscapeLiteralEscapes(FScratch);
    Check(worksheet_write_string(FBook->sheet, 0, static_cast<lxw_col_t>(c), FScratch.c_str(), FBook->bold),
          "a header name could not be written");
  }
  worksheet_freeze_panes(FBook->sheet, 1, 0);
  FRow = 1;
}

void TWorkbookWriter::EndSheet() {
  lxw_worksheet* sheet = FBook->sheet;
  if (FHeader && !FNames.empty()) {
    // FRow - 1 is the last row written, and a sheet with only a header gives row 0. The test for
    // names above keeps size() - 1 from wrapping.
    Check(worksheet_autofilter(sheet, 0, 0, static_cast<lxw_row_t>(std::max<std::int64_t>(FRow - 1, 0)),
                               static_cast<lxw_col_t>(FNames.size() - 1)),
          "the autofilter could not be set");
  }
  if (FileFailed(sheet->optimize_tmpfile)) Check(LXW_ERROR_CREATING_TMPFILE, "the sheet data could not be written");
}

// Each cell is a kind byte, followed for text by a 4-byte size and that many bytes, and for a
// number by a double, both in native byte order. A batch must hold whole rows, since the column
// restarts at 0 with each call.
void TWorkbookWriter::WriteRows(std::string_view cells) {
  lxw_worksheet* sheet = FBook->sheet;
  std::size_t at = 0;
  lxw_col_t column = 0;
  // Decided once per call, so a batch that starts below the limit is measured whole: with a limit
  // of 100 and batches of 60 rows, 120 rows are measured.
  const bool measure = FRowsInAll < FMeasuredRows;
  while (at < cells.size()) {
    const auto kind = static_cast<TCellKind>(cells[at++]);
    if (kind == TCellKind::ckRowEnd) {
      ++FRow;
      ++FRowsInAll;
      column = 0;
      continue;
    }
    // The new sheet waits for the first cell of a further row, so data that ends exactly at the
    // limit leaves no empty sheet behind.
    if (column == 0 && FRow >= FSheetRows) {
      AddSheet();
      sheet = FBook->sheet;
    }
    const auto row = static_cast<lxw_row_t>(FRow);
    switch (kind) {
      case TCellKind::ckText: {
        std::uint32_t size = 0;
        // Copied with memcpy because the size may lie at any alignment.
        std::memcpy(&size, cells.data() + at, sizeof size);
        at += sizeof size;
        FScratch.assign(cells.data() + at, size);
        at += size;
        // An empty text writes no cell, but its column is still counted below.
        if (size > 0) {
          EscapeLiteralEscapes(FScratch);
          Check(worksheet_write_string(sheet, row, column, FScratch.c_str(), nullptr), "a text cell");
          if (measure) Measure(column, static_cast<double>(Utf16Units(FScratch, kMaxColumnWidth)));
        }
        break;
      }
      case TCellKind::ckNumber: {
        double v = 0;
        std::memcpy(&v, cells.data() + at, sizeof v);
        at += sizeof v;
        Check(worksheet_write_number(sheet, row, column, v, nullptr), "a number cell");
        if (measure) Measure(column, 12);
        break;
      }
      case TCellKind::ckTrue:
      case TCellKind::ckFalse:
        Check(worksheet_write_boolean(sheet, row, column, kind == TCellKind::ckTrue, nullptr), "a boolean cell");
        if (measure) Measure(column, 6);
        break;
      default:  // ckEmpty: nothing is written
        break;
    }
    ++column;
  }
  // Flushing after each batch makes a full disk show here and not only when the workbook is
  // packed.
  if (FileFailed(sheet->optimize_tmpfile)) Check(LXW_ERROR_CREATING_TMPFILE, "the sheet data could not be written");
}

void TWorkbookWriter::Close() {
  // EndSheet needs a current sheet, so a writer that was never begun gets one without a header.
  if (FBook->sheet == nullptr) Begin({}, false);
  EndSheet();
  for (lxw_worksheet* sheet : FBook->sheets) {
    for (std::size_t c = 0; c < FWidths.size(); ++c) {
      if (FWidths[c] <= 0) continue;
      // Two are added to the measured width and 8.43 is the least used: 5 gives 8.43, 20 gives 22.
      Check(worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                 std::max(FWidths[c] + 2, 8.43), nullptr),
            "a column width could not be set");
    }
  }
  errno = 0;
  // Set before Check can throw, so the destructor does not free the workbook a second time.
  FClosed = true;  // the library frees the workbook whatever the result
  Check(workbook_close(FBook->workbook), "the workbook could not be packed");
}

}  // namespace dunmarrow
