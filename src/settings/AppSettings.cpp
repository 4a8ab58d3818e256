#include "settings/AppSettings.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "containers/HashedStringList.h"
#include "containers/StringList.h"
#include "settings/AppFolder.h"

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

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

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

void SaveLines(TStringList& list, std::string_view prefix, std::string_view text, bool skipEmpty) {
  const std::string name(prefix);
  int k = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
    const std::string_view line = text.substr(pos, end - pos);
    pos = end;
    if (pos < text.size()) pos += text.compare(pos, 2, "\r\n") == 0 ? 2 : 1;
    if (skipEmpty && line.empty()) continue;
    list.SetValues(name + std::to_string(++k), line);
  }
  list.SetValues(name + "N", std::to_string(k));
}

std::string LoadLines(const TStringList& list, std::string_view prefix, bool skipEmpty) {
  const std::string name(prefix);
  const int count = StrToIntDef(list.Values(name + "N"), -1);
  std::string text;
  for (int k = 1; k <= count; ++k) {
    const std::string line = list.Values(name + std::to_string(k));
    if (skipEmpty && line.empty()) continue;
    text += line;
    text += "\r\n";
  }
  return text;
}

int IndexOfText(std::string_view s, std::span<const std::string_view> values) {
  int index = 0;
  for (const std::string_view value : values) {
    if (std::equal(s.begin(), s.end(), value.begin(), value.end(),
                   [](char a, char b) { return LowerAscii(a) == LowerAscii(b); }))
      return index;
    ++index;
  }
  return -1;
}

}  // namespace dunmarrow
