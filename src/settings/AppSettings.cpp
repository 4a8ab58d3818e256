#include "settings/AppSettings.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "containers/HashedStringList.h"
#include "containers/StringList.h"
#include "settings/AppFolder.h"
#include "textio/StrUtils.h"

namespace dunmarrow {

namespace {

constexpr std::string_view kSelectColumnsPrefix = "SelectColumns";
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
void LoadToken(const TStringList& list, std::string_view name,
               std::span<const std::string_view> tokens, int& value) {
  const int index = IndexOfText(list.Values(name), tokens);
  if (index >= 0) value = index;
}

void SaveToken(TStringList& list, std::string_view name,
               std::span<const std::string_view> tokens, int value) {
  if (value >= 0 && static_cast<std::size_t>(value) < tokens.size())
    list.SetValues(name, tokens[static_cast<std::size_t>(value)]);
}

constexpr std::string_view kFileFormatTokens[] = {"UTF8", "UTF8BOM"};
constexpr std::string_view kFileEndingTokens[] = {"Windows", "Unix"};

void LoadPreviewColumns(const TStringList& list, std::vector<TPreviewColumn>& columns) {
  int count = StrToIntDef(list.Values("PreviewColumnsN"), -1);
  if (count < 0) return;
  // Every stored column has at least its width line, so a file cannot describe more
  // columns than it has lines; a damaged count must not make us build millions.
  count = std::min(count, list.Count());
  columns.clear();
  for (int k = 1; k <= count; ++k) {
    const std::string number = std::to_string(k);
    TPreviewColumn column;
    column.Name = list.Values("PreviewColumns" + number);
    column.Width = StrToIntDef(list.Values("PreviewWidths" + number), 40);
    columns.push_back(std::move(column));
  }
}

void SavePreviewColumns(TStringList& list, const std::vector<TPreviewColumn>& columns) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    list.SetValues("PreviewColumns" + number, columns[i].Name);
    list.SetValues("PreviewWidths" + number, std::to_string(columns[i].Width));
  }
  list.SetValues("PreviewColumnsN", std::to_string(columns.size()));
}

}  // namespace

void TAppSettings::LoadFromList(const TStringList& list) {
  LoadText(list, "SourceFile", SourceFile);
  LoadText(list, "OutputFile", OutputFile);
  LoadCheck(list, "QuoteColumns", QuoteColumns);
  LoadCheck(list, "OutHeader", OutHeader);
  LoadCheck(list, "OutUpperCase", OutUpperCase);
  LoadCheck(list, "OutLowerCase", OutLowerCase);
  if (const int index = list.IndexOfName(" SelectCustomColumns"); index >= 0) {
    const int page = StrToIntDef(list.ValueFromIndex(index), -1);
    if (page >= 0 && page < kPageCount) SelectCustomColumns = page;
  }
  LoadToken(list, "OutFileFormat", kFileFormatTokens, OutFileFormat);
  LoadToken(list, "OutFileEndings", kFileEndingTokens, OutFileEndings);
  LoadPreviewColumns(list, PreviewColumns);
  SelectColumns.LoadFromList(list, kSelectColumnsPrefix);

  PreviewMaxLines = StrToIntDef(list.Values("PreviewMaxLines"), 1000);
  CustomTempDir = list.Values("CustomTempDir") == "1";
  TempDirectory = list.Values("TempDirectory");
  SkipBadChars = list.Values("SkipBadChars") == "1";
  LoadText(list, "AllowedChars", AllowedChars);
  MaxOpenFiles = StrToIntDef(list.Values("MaxOpenFiles"), 100);
}

void TAppSettings::SaveToList(TStringList& list) const {
  list.SetValues("SourceFile", SourceFile);
  list.SetValues("OutputFile", OutputFile);
  list.SetValues("QuoteColumns", FlagText(QuoteColumns));
  list.SetValues("OutHeader", FlagText(OutHeader));
  list.SetValues("OutUpperCase", FlagText(OutUpperCase));
  list.SetValues("OutLowerCase", FlagText(OutLowerCase));
  list.SetValues(" SelectCustomColumns", std::to_string(SelectCustomColumns));
  SaveToken(list, "OutFileFormat", kFileFormatTokens, OutFileFormat);
  SaveToken(list, "OutFileEndings", kFileEndingTokens, OutFileEndings);
  SavePreviewColumns(list, PreviewColumns);
  SelectColumns.SaveToList(list, kSelectColumnsPrefix);

  list.SetValues("PreviewMaxLines", std::to_string(PreviewMaxLines));
  list.SetValues("CustomTempDir", FlagText(CustomTempDir));
  list.SetValues("TempDirectory", TempDirectory);
  list.SetValues("SkipBadChars", FlagText(SkipBadChars));
  list.SetValues("AllowedChars", AllowedChars);
  list.SetValues("MaxOpenFiles", std::to_string(MaxOpenFiles));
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
  const std::string dir =
      GetAppSettingsDir(kSettingsSubFolder, forLoad ? kSettingsFileName : std::string_view());
  return GetSettingsFilePath(kSettingsFileName, dir);
}

}  // namespace dunmarrow
