#include "app/FilePreview.h"

#include <QFont>
#include <QFontMetrics>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#include "engine/SourceRecords.h"
#include "textio/FileAccess.h"
#include "textio/LineReader.h"
#include "textio/SourceDecoder.h"
#include "toolkit/FormatText.h"
#include "toolkit/ListViewEx.h"
#include "toolkit/QtText.h"

namespace dunmarrow {

namespace {

constexpr const char* kFileNotExists = "File \"%s\" does not exist.";
constexpr const char* kNotRegularFile = "File \"%s\" is not a regular file.";
static_assert(TFilePreview::kColumnPadding < TFilePreview::kMinColumnWidth, "an empty text never widens a column");

}  // namespace

void TFilePreview::Clear() {
  FLines.clear();
  FColumnNames.Clear();
  FColumnWidths.Clear();
}

void TFilePreview::AddColumn(std::string_view name) {
  FColumnNames.Add(name);
  FColumnWidths.Add(kMinColumnWidth);
}

bool TFilePreview::Load(const std::string& fileName, int maxLines, bool header, const QFont& font) {
  Clear();
  ResetParser();

  std::error_code existsError;
  if (fileName.empty() || !std::filesystem::exists(fileName, existsError)) {
    FStatus = FormatText(kFileNotExists, {fileName});
    FRowsText = "0";
    return false;
  }
  // A pipe or a device could keep the window waiting for lines forever; the previews read
  // files only (the conversion itself still takes them).
  if (IsStreamFile(fileName)) {
    FStatus = FormatText(kNotRegularFile, {fileName});
    FRowsText = "0";
    return false;
  }
  FStatus.clear();
  FEof = false;

  bool result = true;
  try {
    // A source preview shows records, read as the conversion reads them: the first
    // records of a JSON array fill the rows as NDJSON lines do. The viewer reads a
    // compressed or UTF-16/32 file through its decoder too.
    std::unique_ptr<TSourceRecords> records;
    std::unique_ptr<TSourceReader> decoded;
    std::unique_ptr<TLineReader> plain;
    if (const TReadOptions* options = SourceOptions()) {
      records = TSourceRecords::Open(fileName, *options);
      SetJsonRecords(records->IsJson());
    } else if (DecodesSource()) {
      decoded = TSourceReader::Open(fileName);
    } else {
      plain = std::make_unique<TLineReader>(fileName);
    }
    TLineReader& reader = records ? records->Reader() : decoded ? decoded->Reader() : *plain;
    if (!records) {
      reader.SetMaxLineSize(FMaxLineSize);
      reader.SetCharFilter(FCharFilter);
    }
    const QFontMetrics metrics(font);
    // 64 bits: the limit may be the largest 32-bit number, and the count must still stop.
    const std::int64_t last = maxLines;
    std::string_view line;
    for (std::int64_t i = header ? 0 : 1; i <= last; ++i) {
      if (records ? !records->Records().Next(line) : reader.EndOfLines() || !reader.ReadLine(line)) {
        FEof = true;
        break;
      }
      const int known = FColumnNames.Count();
      ParseLine(line, i == 0);
      // A new column is as wide as its name too (within the maximum), so that short
      // values do not cut the name in the table's header.
      for (int c = known; c < FColumnNames.Count(); ++c) {
        const int width =
            std::min(metrics.horizontalAdvance(ToQ(FColumnNames.Strings(c))) + kColumnPadding, kMaxColumnWidth);
        if (width > FColumnWidths.GetValue(c)) FColumnWidths.SetValue(c, width);
      }
      for (int c = 0; c < FColumnNames.Count(); ++c) {
        // Measuring is the costly part of a load: skip it where the width cannot change,
        // for a column already at the maximum and for an empty text (padding alone).
        const int stored = FColumnWidths.GetValue(c);
        const std::string_view text = ColumnText(c);
        if (stored >= kMaxColumnWidth || text.empty()) continue;
        const int width = std::min(metrics.horizontalAdvance(ToQ(text)) + kColumnPadding, kMaxColumnWidth);
        if (width > stored) FColumnWidths.SetValue(c, width);
      }
      if (i > 0) FLines.emplace_back(line);
    }
    // A cut-off archive is an error, not its end.
    if (FEof && records) records->Decoder().Finish();
    if (FEof && decoded) decoded->Finish();
    reader.Close();
  } catch (const std::exception& error) {
    FStatus = error.what();
    result = false;
  }
  FRowsText = std::to_string(FLines.size()) + (FEof ? "" : "+");
  if (!result) {
    // A read error can strike after some lines were split into columns; without their
    // names the one row shows the reason instead of the first line read.
    FColumnNames.Clear();
    FColumnWidths.Clear();
  }
  return result;
}

void TFilePreview::ShowColumns(TListViewEx& view) const {
  TIntList widths;
  widths.Add(kMinColumnWidth);
  std::vector<std::string> names{"#"};
  names.reserve(static_cast<std::size_t>(FColumnNames.Count()) + 1);
  for (int c = 0; c < FColumnNames.Count(); ++c) {
    names.push_back(FColumnNames.Strings(c));
    widths.Add(FColumnWidths.GetValue(c));
  }
  view.AddColumns(names, &widths);
  // One more row than the lines read says that the file goes on.
  const std::size_t rows =
      std::min<std::size_t>(FLines.size() + (FEof ? 0 : 1), static_cast<std::size_t>(std::numeric_limits<int>::max()));
  view.InvalidateListView(static_cast<int>(rows));
}

void TFilePreview::ShowStatus(TListViewEx& view, int clientWidth) {
  TIntList widths;
  widths.Add(std::max(clientWidth - kStatusColumnMargin, kMinColumnWidth));
  view.AddColumns(std::vector<std::string>{"Status"}, &widths);
  view.InvalidateListView(1);
}

void TFilePreview::RowData(TListItem& item) {
  if (FColumnNames.Count() == 0) {
    item.Caption = FStatus;
    return;
  }
  if (item.Index < 0 || static_cast<std::size_t>(item.Index) >= FLines.size()) {
    item.Caption = "...";
    return;
  }
  item.Caption = std::to_string(item.Index + 1);
  AddCells(FLines[static_cast<std::size_t>(item.Index)], item.SubItems);
}

}  // namespace dunmarrow
