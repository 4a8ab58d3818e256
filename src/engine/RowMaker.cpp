#include "engine/RowMaker.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "textio/StrUtils.h"
#include "textio/TextBlock.h"
#include "textio/WorkbookWriter.h"

namespace dunmarrow {
namespace {

// Whether `text`, without the blanks that may end it, is one JSON number: -?int frac? exp?
bool IsJsonNumber(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  std::size_t at = 0;
  auto digits = [&] {
    const std::size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at > from;
  };
  if (at < text.size() && text[at] == '-') ++at;
  if (at < text.size() && text[at] == '0') {
    ++at;
  } else if (!digits()) {
    return false;
  }
  if (at < text.size() && text[at] == '.' && (++at, !digits())) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (!digits()) return false;
  }
  return at == text.size();
}

// The significant digits of a JSON number's digits before its exponent: from the first
// digit that is not 0 to the last one.
int SignificantDigits(std::string_view number) {
  int first = -1;
  int last = -1;
  int n = 0;
  for (const char c : number) {
    if (c == 'e' || c == 'E') break;
    if (c < '0' || c > '9') continue;
    if (c != '0') {
      if (first < 0) first = n;
      last = n;
    }
    ++n;
  }
  return first < 0 ? 0 : last - first + 1;
}

// The most significant digits a number cell keeps exactly, as spreadsheets show them.
constexpr int kNumberCellDigits = 15;

}  // namespace

TRowWriter::TRowWriter(const TReadOptions& read, bool jsonRecords, const TWriteOptions& write,
                       TConversionReport& report)
    : FRead(read),
      FJsonRecords(jsonRecords),
      FWrite(write),
      FReport(&report),
      FFields(write.quoteChar, write.quote, write.quoteEmpty, write.delimiter),
      FMapper(FColumns),
      FLineBreak(write.endings == TOutFileEndings::ofeUnix ? "\n" : "\r\n") {}

TRowWriter::TRowWriter(const TRowWriter& main, TConversionReport& report)
    : FRead(main.FRead),
      FJsonRecords(main.FJsonRecords),
      FWrite(main.FWrite),
      FReport(&report),
      FFields(main.FFields),
      FMapper(main.FColumns),
      FSelection(main.FSelection),
      FSlots(main.FSlots),
      FLineBreak(main.FLineBreak),
      FSources(main.FSources),
      FSourceColumn(main.FSourceColumn),
      FLeading(main.FLeading) {}

void TRowWriter::SetSources(std::vector<TRowSource> sources, std::string_view columnName) {
  FSources = std::move(sources);
  FSourceColumn = columnName;
  SetSource(0);
}

void TRowWriter::SetSource(std::size_t index) {
  if (index >= FSources.size()) return;
  const TRowSource& source = FSources[index];
  FSourceIndex = index;
  FJsonRecords = source.jsonRecords;
  if (FUnlimited) FRead.ApplyTo(*FUnlimited, FJsonRecords);
  FLeading.clear();
  FLeadingGuarded = false;
  if (FSourceColumn.empty()) return;
  // The field as any text value is written, guarded against formulas as any text value
  // is (a file found in a folder may be named "=cmd.json"; "-" names standard input and
  // is no formula); the field writer may read past its end.
  FLeadingGuarded = FWrite.safeFormulas && source.name != "-" && StartsFormula(source.name);
  std::string padded = FLeadingGuarded ? "'" + source.name : source.name;
  const std::size_t size = padded.size();
  PadText(padded);
  TLineBuffer field;
  FFields.Append(field, std::string_view(padded.data(), size));
  FLeading.assign(field.View());
}

bool TRowWriter::LineStartsFormula(std::string_view line) { return StartsFormula(line) && !IsJsonNumber(line); }

void TRowWriter::ChooseColumns(const TNDJColumnList* selection) {
  FSelection = selection;
  FSlots.clear();
  if (selection == nullptr) {
    for (int i = 0; i < FColumns.Count(); ++i) FSlots.push_back(i);
    return;
  }
  for (int i = 0; i < selection->Count(); ++i) {
    const TNDJColumnItem& item = selection->Items(i);
    if (!item.Checked()) continue;
    FSlots.push_back(item.ColumnIndex() >= 0 && item.ColumnIndex() < FColumns.Count() ? item.ColumnIndex() : -1);
  }
}

// Calls `add` with each output column's name, none for a selected column beyond the
// discovered ones.
template <typename TAdd>
void TRowWriter::ForEachHeaderName(TAdd add) const {
  if (!FSourceColumn.empty()) add(std::optional<std::string_view>(FSourceColumn));
  const TNDJColumnList* selection = FSelection;
  if (selection == nullptr) {
    for (const std::string& name : FColumns.Names()) add(std::optional<std::string_view>(name));
    return;
  }
  for (int i = 0; i < selection->Count(); ++i) {
    const TNDJColumnItem& item = selection->Items(i);
    if (!item.Checked()) continue;
    if (!item.ColumnName().empty()) {
      add(std::optional<std::string_view>(item.ColumnName()));
    } else if (item.ColumnIndex() >= 0 && item.ColumnIndex() < FColumns.Count()) {
      add(std::optional<std::string_view>(FColumns.Names()[static_cast<std::size_t>(item.ColumnIndex())]));
    } else {
      add(std::optional<std::string_view>());
    }
  }
}

std::vector<std::string> TRowWriter::HeaderNames() const {
  std::vector<std::string> names;
  ForEachHeaderName([&](std::optional<std::string_view> name) {
    std::string text = name ? std::string(*name) : std::string();
    if (text.empty()) text = "Column " + std::to_string(names.size() + 1);
    MapCase(text.data(), text.size());
    names.push_back(std::move(text));
  });
  return names;
}

std::string_view TRowWriter::HeaderLine(std::int64_t& guarded) {
  FLine.Clear();
  guarded = 0;
  int n = 0;
  // `name` is none for a selected column beyond the discovered ones. A column without
  // a name is headed by its output position; a quoted empty name counts as a name.
  // Each name is copied into a padded buffer first: the field writer's wide loads may
  // reach past a field's end.
  std::string padded;
  auto append = [&](std::string_view text) {
    const bool guard = FWrite.safeFormulas && StartsFormula(text);
    padded.assign(guard ? "'" : "");
    padded.append(text);
    PadText(padded);
    FFields.Append(FLine, padded);
    if (guard) ++guarded;
  };
  auto add = [&](std::optional<std::string_view> name) {
    ++n;
    if (n > 1) FLine.Push(FWrite.delimiter);
    const std::size_t start = FLine.Size();
    if (name) append(*name);
    if (FLine.Size() == start) append("Column " + std::to_string(n));
  };
  ForEachHeaderName(add);
  MapCase(FLine.Data(), FLine.Size());
  return FLine.View();
}

// The fields of the row, one per output column; returns the values guarded with a
// leading "'" (only when kGuard, so the usual run tests nothing more per field).
template <bool kGuard>
std::int64_t TRowWriter::AppendFields(const TNDJParser& parser, TLineBuffer& out) {
  std::int64_t guarded = 0;
  bool first = true;
  for (int slot : FSlots) {
    if (!first) out.Push(FWrite.delimiter);
    first = false;
    const int pair = FMapper.PairOf(slot);
    if (pair < 0) {
      FFields.Append(out, {});
      continue;
    }
    const std::string_view value = parser.GetColumnValue(pair);
    if constexpr (kGuard) {
      // A line that is no object is written whole: guarded by its text too.
      if (parser.IsStringValue(pair) ? StartsFormula(value) : parser.IsWholeLine() && LineStartsFormula(value)) {
        // The field writer may read past a field's end: the guarded copy is padded.
        FGuardScratch.assign(1, '\'');
        FGuardScratch.append(value);
        PadText(FGuardScratch);
        FFields.Append(out, FGuardScratch);
        ++guarded;
        continue;
      }
    }
    FFields.Append(out, value);
  }
  return guarded;
}

// A text cell, cut to what a cell holds.
void TRowWriter::AppendText(std::string_view value, TLineBuffer& out) {
  if (value.size() > TWorkbookWriter::kMaxCellText &&
      TWorkbookWriter::Utf16Units(value, TWorkbookWriter::kMaxCellText) > TWorkbookWriter::kMaxCellText) {
    value = TWorkbookWriter::CutToUnits(value, TWorkbookWriter::kMaxCellText);
    ++FCutTexts;
  }
  const std::size_t at = TCellWriter::Text(out, value);
  MapCase(out.Data() + at, value.size());
}

void TRowWriter::AppendCells(const TNDJParser& parser, TLineBuffer& out) {
  if (!FSourceColumn.empty()) TCellWriter::Text(out, FSources[FSourceIndex].name);
  for (int slot : FSlots) {
    const int pair = FMapper.PairOf(slot);
    if (pair < 0) {
      TCellWriter::Empty(out);
      continue;
    }
    const std::string_view value = parser.GetColumnValue(pair);
    if (parser.IsStringValue(pair) || parser.IsWholeLine() || parser.IsArrayText(pair)) {
      AppendText(value, out);
    } else if (value.empty()) {  // null
      TCellWriter::Empty(out);
    } else if (value == "true" || value == "false") {
      TCellWriter::Bool(out, value.front() == 't');
    } else if (IsJsonNumber(value)) {
      // A number that a cell cannot hold exactly keeps its digits as text.
      double number = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
      if (error == std::errc() && end == value.data() + value.size() && std::isfinite(number) &&
          SignificantDigits(value) <= kNumberCellDigits) {
        TCellWriter::Number(out, number);
      } else {
        TCellWriter::Text(out, value);
        ++FNumberTexts;
      }
    } else {  // NaN, Infinity: no JSON number, kept as written
      AppendText(value, out);
    }
  }
  TCellWriter::EndRow(out);
}

bool TRowWriter::AppendRow(const TNDJParser& parser, std::int64_t line, TLineBuffer& out, std::int64_t& guarded,
                           bool wholeRecord) {
  // The "Column 1" of an unreadable line is no name of the record: counted below.
  FMapper.Map(parser, parser.IsWholeLine() ? nullptr : FReport, line);
  if (FSlots.empty() && FSourceColumn.empty()) {
    if (wholeRecord) CountFindings(parser, line);
    return false;
  }
  if (FWrite.outputType == TOutputType::otWorkbook) {
    AppendCells(parser, out);
    if (wholeRecord) CountFindings(parser, line);
    return true;
  }
  const std::size_t start = out.Size();
  if (!FSourceColumn.empty()) {
    if (FLeadingGuarded) ++guarded;
    char* at = out.Reserve(FLeading.size() + 1);
    std::memcpy(at, FLeading.data(), FLeading.size());
    at += FLeading.size();
    if (!FSlots.empty()) *at++ = FWrite.delimiter;
    out.Commit(at);
  }
  if (FWrite.safeFormulas) {
    guarded += AppendFields<true>(parser, out);
  } else {
    AppendFields<false>(parser, out);
  }
  if (wholeRecord) CountFindings(parser, line);
  // One empty field would make an empty line, which CSV readers skip: the record's row
  // is written as a quoted empty field instead.
  if (out.Size() == start) {
    FFields.AppendQuotedEmpty(out);
  } else {
    MapCase(out.Data() + start, out.Size() - start);
  }
  char* end = out.Reserve(FLineBreak.size());
  std::memcpy(end, FLineBreak.data(), FLineBreak.size());
  out.Commit(end + FLineBreak.size());
  return true;
}

void TRowWriter::CountFindings(const TNDJParser& parser, std::int64_t line) {
  // An empty object loses nothing: written whole, but no finding.
  if (parser.IsWholeLine() && !parser.IsEmptyObject()) CountWholeLine(line);
  if (parser.IsCutShort()) FReport->AddCutShort(line, parser.CutName());
  if (parser.HasBrokenArray()) FReport->AddBrokenArray(line, parser.BrokenArrayName());
  if (parser.DroppedCount() > 0) CountDropped(parser, line);
  const TUnescapeCounts& unescaped = parser.UnescapeChanges();
  if ((unescaped.surrogates | unescaped.nulls | unescaped.undefined) != 0) {
    using TChange = TConversionReport::TCharChange;
    if (unescaped.surrogates > 0) FReport->AddChangedChars(TChange::ccLoneSurrogate, unescaped.surrogates, line);
    if (unescaped.nulls > 0) FReport->AddChangedChars(TChange::ccNulEscape, unescaped.nulls, line);
    if (unescaped.undefined > 0) FReport->AddChangedChars(TChange::ccUndefinedEscape, unescaped.undefined, line);
  }
}

// A line written whole as "Column 1", or not at all when no output column takes it.
void TRowWriter::CountWholeLine(std::int64_t line) {
  bool written = false;
  if (!FSlots.empty()) {
    for (int slot : FSlots) written = written || FMapper.PairOf(slot) >= 0;
  }
  FReport->AddWholeLine(line, written);
}

// The parser kept the first pairs of a record that has more than it may hold: read the
// line again without the limit to name the rest.
void TRowWriter::CountDropped(const TNDJParser& parser, std::int64_t line) {
  if (!FUnlimited) {
    FUnlimited = std::make_unique<TNDJParser>(std::numeric_limits<int>::max());
    FRead.ApplyTo(*FUnlimited, FJsonRecords);
  }
  // The record stays as it is while its names are counted: no copy of a long one.
  FUnlimited->ParseLineInPlace(parser.DataString());
  // An unwound record's pairs are those of every element: rows that lost none are
  // told apart by the counts per element.
  if (parser.ElementCount() == 0) {
    for (int i = parser.ColumnCount(); i < FUnlimited->ColumnCount(); ++i)
      FReport->AddOverLimitValue(FUnlimited->GetColumName(i), line);
    return;
  }
  for (int e = 0; e < FUnlimited->ElementCount(); ++e) {
    FUnlimited->SelectElement(e);
    for (int i = kMaxColumns; i < FUnlimited->ColumnCount(); ++i)
      FReport->AddOverLimitValue(FUnlimited->GetColumName(i), line);
  }
}

void TRowWriter::MapCase(char* text, std::size_t size) const {
  if (FWrite.upperCase) {
    UpperCaseAscii(text, size);
  } else if (FWrite.lowerCase) {
    LowerCaseAscii(text, size);
  }
}

void TRowWriter::CountCells(std::int64_t line) {
  if (FCutTexts > 0) FReport->AddCutTexts(FCutTexts, line);
  if (FNumberTexts > 0) FReport->AddNumbersAsText(FNumberTexts, line);
  FCutTexts = FNumberTexts = 0;
}

TRowMaker::TRowMaker(const TRowWriter& main, const std::atomic<bool>& stop) : FRows(main, FNoReport) {
  FParser.SetStopFlag(&stop);
  main.ApplyReadOptions(FParser);
}

void TRowMaker::SetSource(std::size_t index) {
  FRows.SetSource(index);
  FRows.ApplyReadOptions(FParser);
}

int TRowMaker::Convert(std::string_view record, std::int64_t line, TLineBuffer& out, TConversionReport& report) {
  FParser.ParseLineInPlace(record);  // names and values point into the block
  FRows.SetReport(report);
  std::int64_t guarded = 0;
  int rows = 0;
  const int elements = FParser.ElementCount();
  if (elements == 0) {
    rows = FRows.AppendRow(FParser, line, out, guarded) ? 1 : 0;
  } else {
    // An unwound array: a row per element, with the record's other values on each.
    for (int e = 0; e < elements; ++e) {
      FParser.SelectElement(e);
      if (FRows.AppendRow(FParser, line, out, guarded, e == 0)) ++rows;
    }
  }
  // The rows of one record are one record of guarded values.
  if (guarded > 0) report.AddGuardedValues(guarded, line);
  FRows.CountCells(line);
  return rows;
}

}  // namespace dunmarrow
