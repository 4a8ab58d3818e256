#include "settings/AppSettings.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "containers/HashedStringList.h"
#include "containers/StringList.h"
#include "settings/AppFolder.h"
#include "textio/ByteSize.h"
#include "textio/StrUtils.h"

namespace dunmarrow {

namespace {

// The file's keys, in the file's order.
constexpr std::string_view kSourceFileKey = "SourceFile";
constexpr std::string_view kSourceFilesKey = "SourceFiles";  // followed by 1 .. N, and N
constexpr std::string_view kOutputFileKey = "OutputFile";
constexpr std::string_view kQuoteColumnsKey = "QuoteColumns";
constexpr std::string_view kOutHeaderKey = "OutHeader";
constexpr std::string_view kOutUpperCaseKey = "OutUpperCase";
constexpr std::string_view kOutLowerCaseKey = "OutLowerCase";
constexpr std::string_view kSelectCustomColumnsKey = " SelectCustomColumns";  // the blank belongs to it
constexpr std::string_view kOutFileFormatKey = "OutFileFormat";
constexpr std::string_view kOutFileEndingsKey = "OutFileEndings";
constexpr std::string_view kColumnDelimiterKey = "ColumnDelimiter";
constexpr std::string_view kSourceFormatKey = "SourceFormat";
constexpr std::string_view kRecordPathKey = "RecordPath";
constexpr std::string_view kSafeFormulasKey = "SafeFormulas";
constexpr std::string_view kPreviewColumnKey = "PreviewColumns";  // followed by 1 .. N
constexpr std::string_view kPreviewWidthKey = "PreviewWidths";    // followed by 1 .. N
constexpr std::string_view kPreviewColumnCountKey = "PreviewColumnsN";
constexpr std::string_view kSelectColumnsPrefix = "SelectColumns";
constexpr std::string_view kPreviewMaxLinesKey = "PreviewMaxLines";
constexpr std::string_view kDiscoverAllLinesKey = "DiscoverAllLines";
constexpr std::string_view kArraysKey = "Arrays";
constexpr std::string_view kUnwindArrayKey = "UnwindArray";
constexpr std::string_view kCustomTempDirKey = "CustomTempDir";
constexpr std::string_view kTempDirectoryKey = "TempDirectory";
constexpr std::string_view kSkipBadCharsKey = "SkipBadChars";
constexpr std::string_view kAllowedCharsKey = "AllowedChars";
constexpr std::string_view kMaxOpenFilesKey = "MaxOpenFiles";
constexpr std::string_view kMaxLineSizeKey = "MaxLineSize";
constexpr int kPageCount = 2;  // "Select All Columns", "Select Custom Columns"

const char* FlagText(bool flag) { return flag ? "1" : "0"; }

// A present key always wins; a missing one leaves `value` as it is.
void LoadText(const TStringList& list, std::string_view name, std::string& value) {
  const int index = list.IndexOfName(name);
  if (index >= 0) value = list.ValueFromIndex(index);
}

void LoadCheck(const TStringList& list, std::string_view name, bool& value) {
  const int index = list.IndexOfName(name);
  if (index >= 0) value = list.ValueFromIndex(index) == "1";
}

// `value` becomes the index of the stored token when it is one of `tokens`.
void LoadToken(const TStringList& list, std::string_view name, std::span<const std::string_view> tokens, int& value) {
  const int index = IndexOfText(list.Values(name), tokens);
  if (index >= 0) value = index;
}

void SaveToken(TStringList& list, std::string_view name, std::span<const std::string_view> tokens, int value) {
  if (value >= 0 && static_cast<std::size_t>(value) < tokens.size())
    list.SetValues(name, tokens[static_cast<std::size_t>(value)]);
}

constexpr std::string_view kFileFormatTokens[] = {"UTF8", "UTF8BOM"};
constexpr std::string_view kFileEndingTokens[] = {"Windows", "Unix"};
// In the order of TStoredArrays.
constexpr std::string_view kArraysTokens[] = {"text", "columns", "rows"};

// Several sources: "SourceFiles1" .. "SourceFilesN" and the count "SourceFilesN",
// written only for two or more; the first is SourceFile too, so a file read by a program
// that knows one source still names one. A list whose first name is not SourceFile (the
// file was edited since), or that lacks a name, is ignored.
void LoadSourceFiles(const TStringList& list, const std::string& first, std::vector<std::string>& files) {
  files.clear();
  const std::string prefix(kSourceFilesKey);
  const int count = std::min(StrToIntDef(list.Values(prefix + "N"), 0), list.Count());
  if (count < 2) return;
  for (int k = 1; k <= count; ++k) {
    const int index = list.IndexOfName(prefix + std::to_string(k));
    if (index < 0) {  // a damaged list names no sources
      files.clear();
      return;
    }
    files.push_back(list.ValueFromIndex(index));
  }
  if (files.front() != first) files.clear();
}

void SaveSourceFiles(TStringList& list, const std::vector<std::string>& files) {
  if (files.size() < 2) return;
  const std::string prefix(kSourceFilesKey);
  for (std::size_t i = 0; i < files.size(); ++i) list.SetValues(prefix + std::to_string(i + 1), files[i]);
  list.SetValues(prefix + "N", std::to_string(files.size()));
}

void LoadPreviewColumns(const TStringList& list, std::vector<TPreviewColumn>& columns) {
  int count = StrToIntDef(list.Values(kPreviewColumnCountKey), -1);
  if (count < 0) return;
  // Every stored column has at least its width line, so a file cannot describe more
  // columns than it has lines; a damaged count must not make us build millions.
  count = std::min(count, list.Count());
  columns.clear();
  for (int k = 1; k <= count; ++k) {
    const std::string number = std::to_string(k);
    TPreviewColumn column;
    column.Name = list.Values(std::string(kPreviewColumnKey) + number);
    column.Width = StrToIntDef(list.Values(std::string(kPreviewWidthKey) + number), kDefaultColumnWidth);
    columns.push_back(std::move(column));
  }
}

void SavePreviewColumns(TStringList& list, const std::vector<TPreviewColumn>& columns) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    list.SetValues(std::string(kPreviewColumnKey) + number, columns[i].Name);
    list.SetValues(std::string(kPreviewWidthKey) + number, std::to_string(columns[i].Width));
  }
  list.SetValues(kPreviewColumnCountKey, std::to_string(columns.size()));
}

// The custom selection under kSelectColumnsPrefix. Every stored item has at least its
// ColumnIndex line, so a file cannot describe more items than it has lines; a damaged
// count (SelectColumnsCount=2000000000) is cut to that number before the items are
// looked up, instead of looking up billions of keys.
void LoadSelectColumns(const TStringList& list, TNDJColumnList& items) {
  const std::string countKey = std::string(kSelectColumnsPrefix) + "Count";
  if (StrToIntDef(list.Values(countKey), -1) <= list.Count()) {
    items.LoadFromList(list, kSelectColumnsPrefix);
    return;
  }
  TVHashedStringList capped(kSettingsListBuckets);
  capped.SetText(list.Text());
  capped.SetValues(countKey, std::to_string(list.Count()));
  items.LoadFromList(capped, kSelectColumnsPrefix);
}

}  // namespace

const TOutputPreset* FindOutputPreset(std::string_view name) {
  for (const TOutputPreset& preset : kOutputPresets)
    if (preset.name == name) return &preset;
  return nullptr;
}

bool ParseDelimiterName(std::string_view name, char& delimiter) {
  if (name == "," || name == ";" || name == "|" || name == "\t") {
    delimiter = name.front();
    return true;
  }
  if (IndexOfText(name, {"tab"}) != 0) return false;
  delimiter = '\t';
  return true;
}

std::string DelimiterName(char delimiter) { return delimiter == '\t' ? std::string("tab") : std::string(1, delimiter); }

void TAppSettings::LoadFromList(const TStringList& list) {
  LoadText(list, kSourceFileKey, SourceFile);
  LoadSourceFiles(list, SourceFile, SourceFiles);
  LoadText(list, kOutputFileKey, OutputFile);
  LoadCheck(list, kQuoteColumnsKey, QuoteColumns);
  LoadCheck(list, kOutHeaderKey, OutHeader);
  LoadCheck(list, kOutUpperCaseKey, OutUpperCase);
  LoadCheck(list, kOutLowerCaseKey, OutLowerCase);
  if (const int index = list.IndexOfName(kSelectCustomColumnsKey); index >= 0) {
    const int page = StrToIntDef(list.ValueFromIndex(index), -1);
    if (page >= 0 && page < kPageCount) SelectCustomColumns = page;
  }
  LoadToken(list, kOutFileFormatKey, kFileFormatTokens, OutFileFormat);
  LoadToken(list, kOutFileEndingsKey, kFileEndingTokens, OutFileEndings);
  ColumnDelimiter = ',';  // absent or unknown: the comma, as every file before the key
  ParseDelimiterName(list.Values(kColumnDelimiterKey), ColumnDelimiter);
  if (!ParseInputFormat(list.Values(kSourceFormatKey), SourceFormat)) SourceFormat = TInputFormat::ifAuto;
  RecordPath = list.Values(kRecordPathKey);
  SafeFormulas = list.Values(kSafeFormulasKey) == "1";
  LoadPreviewColumns(list, PreviewColumns);
  LoadSelectColumns(list, SelectColumns);

  PreviewMaxLines = StrToIntDef(list.Values(kPreviewMaxLinesKey), kDefaultPreviewLines);
  DiscoverAllLines = list.Values(kDiscoverAllLinesKey) == "1";
  int arrays = 0;
  LoadToken(list, kArraysKey, kArraysTokens, arrays);
  Arrays = static_cast<TStoredArrays>(arrays);
  UnwindArray = list.Values(kUnwindArrayKey);
  CustomTempDir = list.Values(kCustomTempDirKey) == "1";
  TempDirectory = list.Values(kTempDirectoryKey);
  SkipBadChars = list.Values(kSkipBadCharsKey) == "1";
  LoadText(list, kAllowedCharsKey, AllowedChars);
  MaxOpenFiles = StrToIntDef(list.Values(kMaxOpenFilesKey), kDefaultMaxOpenFiles);
  if (!ParseByteSize(list.Values(kMaxLineSizeKey), MaxLineSize)) MaxLineSize = kDefaultMaxLineSize;
}

void TAppSettings::SaveToList(TStringList& list) const {
  list.SetValues(kSourceFileKey, SourceFiles.size() > 1 ? SourceFiles.front() : SourceFile);
  SaveSourceFiles(list, SourceFiles);
  list.SetValues(kOutputFileKey, OutputFile);
  list.SetValues(kQuoteColumnsKey, FlagText(QuoteColumns));
  list.SetValues(kOutHeaderKey, FlagText(OutHeader));
  list.SetValues(kOutUpperCaseKey, FlagText(OutUpperCase));
  list.SetValues(kOutLowerCaseKey, FlagText(OutLowerCase));
  list.SetValues(kSelectCustomColumnsKey, std::to_string(SelectCustomColumns));
  SaveToken(list, kOutFileFormatKey, kFileFormatTokens, OutFileFormat);
  SaveToken(list, kOutFileEndingsKey, kFileEndingTokens, OutFileEndings);
  // Written only for another delimiter than the comma, so files that keep the comma
  // stay as they always were.
  if (ColumnDelimiter != ',') list.SetValues(kColumnDelimiterKey, DelimiterName(ColumnDelimiter));
  if (SourceFormat != TInputFormat::ifAuto)
    list.SetValues(kSourceFormatKey, std::string(InputFormatName(SourceFormat)));
  if (!RecordPath.empty()) list.SetValues(kRecordPathKey, RecordPath);
  if (SafeFormulas) list.SetValues(kSafeFormulasKey, "1");
  SavePreviewColumns(list, PreviewColumns);
  SelectColumns.SaveToList(list, kSelectColumnsPrefix);

  list.SetValues(kPreviewMaxLinesKey, std::to_string(PreviewMaxLines));
  if (DiscoverAllLines) list.SetValues(kDiscoverAllLinesKey, "1");
  if (Arrays != TStoredArrays::saText) {
    SaveToken(list, kArraysKey, kArraysTokens, static_cast<int>(Arrays));
    list.SetValues(kUnwindArrayKey, UnwindArray);
  }
  list.SetValues(kCustomTempDirKey, FlagText(CustomTempDir));
  list.SetValues(kTempDirectoryKey, TempDirectory);
  list.SetValues(kSkipBadCharsKey, FlagText(SkipBadChars));
  list.SetValues(kAllowedCharsKey, AllowedChars);
  list.SetValues(kMaxOpenFilesKey, std::to_string(MaxOpenFiles));
  list.SetValues(kMaxLineSizeKey, MaxLineSize == kDefaultMaxLineSize ? std::string() : std::to_string(MaxLineSize));
}

bool TAppSettings::LoadSettingsFile(const std::string& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) return false;
  TVHashedStringList list(kSettingsListBuckets);
  list.LoadFromFile(path);
  LoadFromList(list);
  return true;
}

bool TAppSettings::SaveSettingsFile(const std::string& path) const {
  if (path.empty()) return false;
  TVHashedStringList list(kSettingsListBuckets);
  SaveToList(list);
  list.SaveToFile(path);
  return true;
}

std::string GetSettingsFileName(bool forLoad) {
  const std::string dir = GetAppSettingsDir(kSettingsSubFolder, forLoad ? kSettingsFileName : std::string_view());
  return GetSettingsFilePath(kSettingsFileName, dir);
}

}  // namespace dunmarrow
