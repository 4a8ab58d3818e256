#include "engine/NDJSONUtils.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ColumnDiscovery.h"
#include "engine/OutputFile.h"
#include "textio/CSVFieldWriter.h"
#include "textio/LineReaderWriter.h"
#include "textio/SourceDecoder.h"
#include "textio/StrUtils.h"
#include "textio/Utf8.h"

namespace dunmarrow {
namespace {

constexpr std::string_view kConvertingStatus = "Convering Newline Delimited JSON to CSV...";

}  // namespace

// The working data of one conversion.
class TNDJUtils::TConversion {
 public:
  explicit TConversion(TNDJUtils& job)
      : FJob(job),
        FFields(job.FQuoteChar, job.FQuoteColumns, job.FQuoteEmptyColumn,
                job.FColumnDelimiter),
        FMapper(FColumns) {}

  // Output columns: a discovered column's position, or -1 for one that has none.
  void ChooseColumns() {
    FSlots.clear();
    const TNDJColumnList* selection = FJob.FSrcSelectColumns;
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

  std::string_view HeaderLine() {
    FLine.Clear();
    const TNDJColumnList* selection = FJob.FSrcSelectColumns;
    int n = 0;
    // `name` is none for a selected column beyond the discovered ones. A column without
    // a name is headed by its output position; a quoted empty name counts as a name.
    auto add = [&](std::optional<std::string_view> name) {
      ++n;
      if (n > 1) FLine.Push(FJob.FColumnDelimiter);
      const std::size_t start = FLine.Size();
      if (name) FFields.Append(FLine, *name);
      if (FLine.Size() == start) FFields.Append(FLine, "Column " + std::to_string(n));
    };
    if (selection == nullptr) {
      for (const std::string& name : FColumns.Names()) add(name);
    } else {
      for (int i = 0; i < selection->Count(); ++i) {
        const TNDJColumnItem& item = selection->Items(i);
        if (!item.Checked()) continue;
        if (!item.ColumnName().empty()) {
          add(item.ColumnName());
        } else if (item.ColumnIndex() >= 0 && item.ColumnIndex() < FColumns.Count()) {
          add(FColumns.Names()[static_cast<std::size_t>(item.ColumnIndex())]);
        } else {
          add(std::nullopt);
        }
      }
    }
    MapCase();
    return FLine.View();
  }

  // The CSV line of the record in the parser, valid until the next call. Empty only
  // when it has one empty field (or none), in which case nothing is written.
  std::string_view DataLine(const TNDJParser& parser) {
    FMapper.Map(parser);
    FLine.Clear();
    bool first = true;
    for (int slot : FSlots) {
      if (!first) FLine.Push(FJob.FColumnDelimiter);
      first = false;
      const int pair = FMapper.PairOf(slot);
      if (pair >= 0) FFields.Append(FLine, parser.GetColumnValue(pair));
      else FFields.Append(FLine, {});
    }
    MapCase();
    return FLine.View();
  }

  TColumnDiscovery& Columns() { return FColumns; }

 private:
  void MapCase() {
    if (FJob.FOutUpperCase) {
      UpperCaseAscii(FLine.Data(), FLine.Size());
    } else if (FJob.FOutLowerCase) {
      LowerCaseAscii(FLine.Data(), FLine.Size());
    }
  }

  TNDJUtils& FJob;
  TColumnDiscovery FColumns;
  TFieldWriter FFields;
  TRecordMapper FMapper;
  std::vector<int> FSlots;
  TLineBuffer FLine;
};

TNDJUtils::TNDJUtils(TProgressState& progress) : FProgress(progress) {}

void TNDJUtils::BeginActions() {
  FSrcFileName = FSourceFileName;
  FSrcSelectColumns = FSourceSelectAllColumns ? nullptr : &FSourceSelectColumns;
}

void TNDJUtils::EndActions() {
  FSrcFileName.clear();
  FSrcSelectColumns = nullptr;
}

bool TNDJUtils::PerformAction(const TNDJAction& action, std::string& resultText) {
  resultText.clear();
  const TNDJActionTypeList& types = action.ActionTypes();
  for (int i = 0; i < types.Count(); ++i) {
    const TNDJActionTypeItem& item = types.Items(i);
    if (!item.Checked()) continue;
    std::string text;
    const bool ok = item.ActionType() == TNDJActionType::atConvertToCSV ? ConvertToCSV(action, text)
                                                                          : ActionNotImplemented(action, text);
    if (!ok) {
      resultText = text;
      return false;
    }
    if (!text.empty()) resultText = resultText.empty() ? text : resultText + ", " + text;
  }
  if (!resultText.empty() && LastChar(resultText) != U'.') resultText.push_back('.');
  return true;
}

bool TNDJUtils::ActionNotImplemented(const TNDJAction&, std::string& resultText) {
  resultText = "Action is not implemented";
  return false;
}

bool TNDJUtils::ConvertToCSV(const TNDJAction& action, std::string& resultText) {
  resultText.clear();
  FProgress.SetStatus("Action: " + action.ActionName());
  FProgress.SetPosition(0);
  FProgress.SetMax(100);
  FProgress.SetProcessed(0);
  if (FProgress.Terminated()) {
    FProgress.SetPosition(FProgress.Max());
    return false;
  }

  FSourceNDJParser.Clear();
  TNDJParser& parser = FSourceNDJParser;
  // Abandoned (closed and deleted) however the conversion ends, unless committed.
  std::optional<TOutputFile> output;
  std::unique_ptr<TLineWriter> writer;
  if (FOutputFd >= 0) {
    writer = std::make_unique<TLineWriter>(FOutputFd, false, true, "standard output");
  } else {
    output.emplace(FOutputFileName, FTempDirectory);
    writer = std::make_unique<TLineWriter>(output->Descriptor(), false, false, output->TempFileName());
  }
  writer->SetWriteBOM(FOutFileFormat == TOutFileFormat::offUTF8BOM);
  if (FOutFileEndings == TOutFileEndings::ofeUnix) writer->SetLineBreak("\n");

  // A compressed or UTF-16/32 source is decoded on a thread of its own; the progress
  // follows the bytes taken from the source file itself.
  std::unique_ptr<TSourceReader> source =
      FSourceFd >= 0 ? TSourceReader::Open(FSourceFd, "standard input", &FProgress.TerminatedFlag())
                     : TSourceReader::Open(FSrcFileName, &FProgress.TerminatedFlag());
  TLineReader* reader = &source->Reader();

  FProgress.SetStatus(kConvertingStatus);
  FProgress.SetMax(source->Size());
  auto updateProgress = [&] {
    FProgress.SetPosition(source->Position());
    FProgress.SetProcessed(reader->LineIndex());
    return !FProgress.Terminated();
  };
  updateProgress();

  TConversion conversion(*this);
  std::vector<std::string> buffered;
  std::int64_t rows = 0;
  bool stopped = !DiscoverColumns(*reader, FPreviewLines, parser, conversion.Columns(), &buffered, updateProgress);
  // A stop while the reader waited for input ends the input early: still a stop during
  // discovery, so no header and no row.
  stopped = stopped || FProgress.Terminated();
  TNDJColumnList chosen;
  // The hook's selection serves this conversion only: never leave the job pointing at it.
  struct TForgetChosen {
    const TNDJColumnList*& working;
    const TNDJColumnList* before;
    const TNDJColumnList* chosen;
    ~TForgetChosen() {
      if (working == chosen) working = before;
    }
  } forgetChosen{FSrcSelectColumns, FSrcSelectColumns, &chosen};
  if (!stopped && FSelectColumnsHook) {
    if (!FSelectColumnsHook(conversion.Columns(), chosen, resultText)) {
      FProgress.SetPosition(FProgress.Max());
      return false;
    }
    FSrcSelectColumns = &chosen;
  }
  if (!stopped) {
    conversion.ChooseColumns();
    if (FOutHeader) {
      const std::string_view header = conversion.HeaderLine();
      if (!header.empty()) writer->WriteLine(header);
    }
    for (const std::string& line : buffered) {
      parser.ParseLine(line);
      const std::string_view out = conversion.DataLine(parser);
      if (out.empty()) continue;
      ++rows;
      writer->WriteLine(out);
    }
    buffered.clear();
    buffered.shrink_to_fit();
    std::string_view line;
    while (reader->ReadLine(line)) {
      parser.ParseLine(line);
      const std::string_view out = conversion.DataLine(parser);
      if (!out.empty()) {
        ++rows;
        writer->WriteLine(out);
      }
      if (!updateProgress()) {
        stopped = true;
        break;
      }
    }
  }

  // A decoder that failed (a truncated or corrupt archive) only ended the data early.
  if (!stopped) source->Finish();
  source.reset();
  if (stopped) {
    writer.reset();  // the temporary file goes with `output`
    FProgress.SetPosition(FProgress.Max());
    return false;
  }
  writer->Flush();
  writer->Close();
  writer.reset();
  if (output) output->Close();  // on disk before the last look at the stop flag
  // A stop that came after the last line was read still keeps the old output.
  if (FProgress.Terminated()) {
    FProgress.SetPosition(FProgress.Max());
    return false;
  }
  if (output) {
    if (!ReplaceOutputFile(*output)) {
      resultText = FOutputTempFileError;
      FProgress.SetPosition(FProgress.Max());
      return false;
    }
  }
  resultText = std::to_string(rows) + " rows converted";
  FProgress.SetPosition(FProgress.Max());
  return true;
}

bool TNDJUtils::ReplaceOutputFile(TOutputFile& output) {
  if (!output.Commit(FOutputTempFileError)) return false;
  // The rest of the batch reads the file just written, with all its columns.
  FSrcFileName = FOutputFileName;
  FSrcSelectColumns = nullptr;
  return true;
}

std::string TNDJUtils::GetSafeFileName(std::string_view name, const std::bitset<128>& unsafeChars) {
  std::string repaired;
  const std::string_view fileName = WellFormedUtf8(name, repaired);
  std::string out;
  out.reserve(fileName.size());
  std::size_t pos = 0;
  while (pos < fileName.size()) {
    const char32_t cp = DecodeUtf8At(fileName, pos);
    if (cp < 33 || cp > 127 || unsafeChars.test(cp)) {
      out.append(cp >= 0x10000 ? 2 : 1, '_');  // a supplementary character is two UTF-16 units
    } else {
      out.push_back(static_cast<char>(cp));
    }
  }
  return out;
}

}  // namespace dunmarrow
