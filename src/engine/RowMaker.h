// The CSV rows of a conversion. TRowWriter holds the columns discovered for it, chooses
// the output columns (all, or a selection), writes the header line, and turns each parsed
// record into its row, counting in a report what the row cannot take (late names,
// values over the column limit, lines written whole, records cut short, broken arrays,
// changed characters) and guarding text against spreadsheet formulas on request.
// TRowMaker is one thread's converter of the pipeline (engine/ConversionPipeline.h): a
// parser of its own and a copy of the main writer, sharing its columns.
//
//   TRowWriter rows(read, source.IsJson(), write, report);
//   source.Discover(rows.Columns(), &held);            // engine/SourceRecords.h
//   rows.ChooseColumns(selection);
//   writer.WriteLine(rows.HeaderLine(guardedNames));
//   auto maker = std::make_unique<TRowMaker>(rows, stop);  // per pipeline worker
#ifndef DUNMARROW_ENGINE_ROWMAKER_H_
#define DUNMARROW_ENGINE_ROWMAKER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ColumnDiscovery.h"
#include "engine/ConversionPipeline.h"
#include "engine/ConversionReport.h"
#include "engine/JobOptions.h"
#include "engine/Limits.h"
#include "engine/NDJParser.h"
#include "engine/NDJSONAction.h"
#include "textio/CSVFieldWriter.h"

namespace dunmarrow {

class TRowWriter {
 public:
  // Rows of records read with `read` (JSON text when `jsonRecords`), written as `write`
  // says; findings counted in `report`, which must outlive the writer.
  TRowWriter(const TReadOptions& read, bool jsonRecords, const TWriteOptions& write, TConversionReport& report);
  // A writer for another thread: the columns and output columns of `main` (which must
  // outlive it and no longer change), its findings counted in `report`.
  TRowWriter(const TRowWriter& main, TConversionReport& report);

  // The columns, filled by discovery before ChooseColumns.
  TColumnDiscovery& Columns() { return FColumns; }
  // Output columns: every discovered one (`selection` null), or the checked items of
  // `selection` in its order (an item beyond the discovered columns is an empty one);
  // `selection` must outlive the writer.
  void ChooseColumns(const TNDJColumnList* selection);
  // The header line; `guarded` counts the names written with a leading "'" against
  // formulas (discovered and custom names alike). A column without a name is headed by
  // its output position ("Column 3").
  std::string_view HeaderLine(std::int64_t& guarded);
  // Appends the CSV row of the record in the parser, from source line `line`, and the
  // line break to `out`; false, with nothing appended, when there is no output column.
  // What the record holds that the row cannot take is counted in the report.
  // `wholeRecord`: the findings of the record itself (not of its names) are counted
  // with this row; off for the further rows of an unwound array. The values guarded
  // against formulas are added to `guarded`, for the caller to count once per record.
  bool AppendRow(const TNDJParser& parser, std::int64_t line, TLineBuffer& out, std::int64_t& guarded,
                 bool wholeRecord = true);
  // The column names as header cells of a workbook, each as HeaderLine names it (case
  // mapped, never guarded: a workbook's text cells are never formulas).
  std::vector<std::string> HeaderNames() const;
  // Counts the workbook cells of the rows appended since the last call (texts cut to a
  // cell's limit, numbers kept as text) as findings of record `line`.
  void CountCells(std::int64_t line);
  // Several sources (or a source column): the records of each, JSON text or not, and,
  // when `columnName` is not empty, a first output column headed `columnName` that holds
  // the name of each row's source, written as a text value (guarded against formulas as
  // one, but for "-", which names standard input). Set before ChooseColumns; SetSource picks the source of the records
  // that follow (the first one until then).
  struct TRowSource {
    std::string name;
    bool jsonRecords = false;
  };
  void SetSources(std::vector<TRowSource> sources, std::string_view columnName);
  void SetSource(std::size_t index);
  // Where the findings go from now on.
  void SetReport(TConversionReport& report) { FReport = &report; }
  // Gives `parser` the reading's array options, for the records these rows come from.
  void ApplyReadOptions(TNDJParser& parser) const { FRead.ApplyTo(parser, FJsonRecords); }

  // Whether a text value would start a formula in a spreadsheet.
  static bool StartsFormula(std::string_view value) {
    if (value.empty()) return false;
    const char c = value.front();
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
  }
  // Whether a line written whole as "Column 1" would start a formula: as a text value
  // would, unless the line is one JSON number (numbers are never changed).
  static bool LineStartsFormula(std::string_view line);

 private:
  template <bool kGuard>
  std::int64_t AppendFields(const TNDJParser& parser, TLineBuffer& out);
  // A workbook's row: each value a packed cell of its JSON type (textio/WorkbookWriter.h).
  void AppendCells(const TNDJParser& parser, TLineBuffer& out);
  void AppendText(std::string_view value, TLineBuffer& out);
  template <typename TAdd>
  void ForEachHeaderName(TAdd add) const;
  void CountFindings(const TNDJParser& parser, std::int64_t line);
  void CountWholeLine(std::int64_t line);
  void CountDropped(const TNDJParser& parser, std::int64_t line);
  void MapCase(char* text, std::size_t size) const;

  TReadOptions FRead;
  bool FJsonRecords = false;
  TWriteOptions FWrite;
  TConversionReport* FReport;
  TColumnDiscovery FColumns;
  TFieldWriter FFields;
  TRecordMapper FMapper;
  const TNDJColumnList* FSelection = nullptr;
  std::vector<int> FSlots;
  TLineBuffer FLine;  // the header
  std::string FLineBreak;
  std::vector<TRowSource> FSources;
  std::string FSourceColumn;               // the source column's header; empty: no such column
  std::string FLeading;                    // the current source's field in that column, as written
  std::size_t FSourceIndex = 0;            // the source of the records that follow
  bool FLeadingGuarded = false;            // FLeading starts with "'" against a formula
  std::unique_ptr<TNDJParser> FUnlimited;  // made for the first record over the limit
  std::string FGuardScratch;               // a guarded value, "'" first
  std::int64_t FCutTexts = 0;              // workbook cells of the record so far
  std::int64_t FNumberTexts = 0;
};

class TRowMaker final : public TRecordConverter {
 public:
  // `main` must outlive the maker; `stop` stops its parser within a record.
  TRowMaker(const TRowWriter& main, const std::atomic<bool>& stop);
  int Convert(std::string_view record, std::int64_t line, TLineBuffer& out, TConversionReport& report) override;
  void SetSource(std::size_t index) override;

 private:
  TConversionReport FNoReport;  // until the first record says where its findings go
  TNDJParser FParser{kMaxColumns};
  TRowWriter FRows;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_ENGINE_ROWMAKER_H_
