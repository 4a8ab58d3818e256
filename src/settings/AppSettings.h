// The settings file "dunmarrow.ini" and everything it stores.
//
// TAppSettings is the whole file as plain values: the main window's options, the
// columns the preview last discovered, the custom column selection and the program
// settings. The window maps its controls onto it; the command line reads it. The file
// is lines of key=value (keys ignore letter case; values are raw, never quoted), every
// line ending in CR LF, UTF-8 without a byte-order mark, rebuilt from the values on
// every save; unknown keys are dropped. Yes/no values are "1" and "0"; an empty value
// is never written and a missing key leaves the value as it was, unless the member's
// comment gives another rule.
//
//   TAppSettings settings;
//   settings.LoadSettingsFile(GetSettingsFileName(true));   // false: no file, defaults
//   settings.OutHeader = true;
//   settings.SaveSettingsFile(GetSettingsFileName(false));
//
// Nothing here is thread-safe; the file is read and written on one thread.
#ifndef DUNMARROW_SETTINGS_APPSETTINGS_H_
#define DUNMARROW_SETTINGS_APPSETTINGS_H_

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Limits.h"
#include "engine/NDJSONAction.h"
#include "textio/JsonSplitter.h"

namespace dunmarrow {

// The window's choice for array members (see TAppSettings::Arrays).
enum class TStoredArrays { saText, saColumns, saRows };

// The allowed-characters pattern used until the user sets another (51 characters, in
// the line reader's character-set notation).
inline constexpr std::string_view kDefaultAllowedChars = R"(a-zA-Z0-9 `!@#$%^&*()_+|\-=\\{}\[\]:";'<>?,./\t\n\r)";

inline constexpr std::string_view kSettingsFileName = "dunmarrow.ini";
inline constexpr std::string_view kSettingsSubFolder = "Dunmarrow";
// Buckets of the hashed list that holds the file in memory.
inline constexpr unsigned kSettingsListBuckets = 256;

// The width of a preview column the file names without a valid width.
inline constexpr int kDefaultColumnWidth = 40;

// The output delimiters offered, in the order the window lists them: comma (the
// default), semicolon, vertical bar and tab. The settings file and `convert
// --delimiter` name them ",", ";", "|" and "tab".
inline constexpr char kOutputDelimiters[] = {',', ';', '|', '\t'};
// The delimiter `name` stands for: one of ",", ";", "|", "tab" (any letter case) or a
// tab character. False, with `delimiter` unchanged, for anything else.
bool ParseDelimiterName(std::string_view name, char& delimiter);
// The name of one of kOutputDelimiters ("tab" for the tab).
std::string DelimiterName(char delimiter);

// The output options a use calls for, which `convert --preset=NAME` and the window's
// preset menu set: "spreadsheet" (byte-order mark, CR LF, every field quoted, formulas
// guarded) and "unix" (no mark, LF, quotes only where needed, no formula guard: a leading
// "'" would reach the tools as part of the value). A preset sets every option it names.
struct TOutputPreset {
  std::string_view name;
  bool bom;
  bool unixEol;
  bool quote;
  bool safeFormulas;  // the formula guard, on or off
};
inline constexpr TOutputPreset kOutputPresets[] = {
    {"spreadsheet", true, false, true, true},
    {"unix", false, true, false, false},
};
// The preset named `name` (exactly), or null.
const TOutputPreset* FindOutputPreset(std::string_view name);

// A column the preview discovered, with its width in pixels.
struct TPreviewColumn {
  std::string Name;
  int Width = kDefaultColumnWidth;
  bool operator==(const TPreviewColumn&) const = default;
};

struct TAppSettings {
  TAppSettings() = default;
  TAppSettings(TAppSettings&&) = default;
  TAppSettings& operator=(TAppSettings&&) = default;

  // Main window options. Keys "SourceFile" .. "OutLowerCase": a present key always
  // wins (so "0" unchecks and an empty value empties the text).
  std::string SourceFile;
  // Several sources, in order (the first is SourceFile): keys "SourceFiles1" ..
  // "SourceFiles<N>" and "SourceFilesN", written only for two or more. Empty for one.
  std::vector<std::string> SourceFiles;
  std::string OutputFile;
  bool QuoteColumns = false;
  bool OutHeader = false;
  bool OutUpperCase = false;
  bool OutLowerCase = false;
  // Active column page: 0 all columns, 1 the custom selection. Key " SelectCustomColumns"
  // (with a leading blank); a value other than 0 or 1 is ignored.
  int SelectCustomColumns = 0;
  // 0 UTF-8, 1 UTF-8 with byte-order mark, -1 none (not written). Key "OutFileFormat",
  // tokens "UTF8" / "UTF8BOM" in any letter case; another value is ignored.
  int OutFileFormat = 0;
  // 0 Windows (CR LF), 1 Unix (LF), -1 none (not written). Key "OutFileEndings", tokens
  // "Windows" / "Unix" in any letter case; another value is ignored.
  int OutFileEndings = 0;
  // One of kOutputDelimiters. Key "ColumnDelimiter", by its name ("," ";" "|" "tab"),
  // written only when it is not the comma; a missing key or another value reads ","
  // (the delimiter of every file written before the key).
  char ColumnDelimiter = ',';
  // Key "SourceFormat": how the source is read, "ndjson" or "json"; missing or anything
  // else is "auto" (decided from its first bytes), which is not written.
  TInputFormat SourceFormat = TInputFormat::ifAuto;
  // Key "RecordPath": the member of a JSON source's top-level object that holds the
  // records ("data.items"); missing reads none, which is not written.
  std::string RecordPath;
  // Key "SafeFormulas": guard text values against spreadsheet formulas. True only for
  // "1"; written only when true, so files that never had it stay as they were.
  bool SafeFormulas = false;
  // Keys "PreviewColumns<k>", "PreviewWidths<k>", "PreviewColumnsN". A missing or
  // invalid count keeps the columns; otherwise a missing name reads empty and a missing
  // or invalid width reads 40.
  std::vector<TPreviewColumn> PreviewColumns;
  // The custom selection in panel order, stored under the prefix "SelectColumns". A
  // missing count keeps it. Items naming columns beyond PreviewColumns are kept here;
  // dropping them is the column panel's business.
  TNDJColumnList SelectColumns;

  // Program settings. "PreviewMaxLines" and "MaxOpenFiles" read their default when
  // missing or invalid, and are not range-checked; "CustomTempDir" and "SkipBadChars"
  // are true only for "1"; "TempDirectory" reads empty when missing; "AllowedChars" is
  // kept when its key is missing.
  int PreviewMaxLines = kDefaultPreviewLines;
  // Key "DiscoverAllLines": discover the columns from every line of the source rather
  // than PreviewMaxLines. True only for "1"; written only when true, so a file without
  // the key keeps meaning the first lines.
  bool DiscoverAllLines = false;
  // Key "Arrays": what an array member gives, "columns" (one column per element) or
  // "rows" (one row per element of the array in key "UnwindArray", its flattened name),
  // in any letter case; anything else, or no key, is its JSON text. Both keys are
  // written only when it is not the text, so other files stay as they were.
  TStoredArrays Arrays = TStoredArrays::saText;
  std::string UnwindArray;
  bool CustomTempDir = false;
  std::string TempDirectory;
  bool SkipBadChars = false;
  std::string AllowedChars = std::string(kDefaultAllowedChars);
  int MaxOpenFiles = kDefaultMaxOpenFiles;
  // "MaxLineSize": the longest source line a run accepts, in bytes (K, M or G may
  // follow the number). Reads its default when missing or invalid; written only when it
  // differs from the default.
  std::int64_t MaxLineSize = kDefaultMaxLineSize;

  // Reads every value from `list` by the rules above.
  void LoadFromList(const TStringList& list);
  // Writes every key in the file's order: the options (SourceFile, SourceFiles when
  // there are several, OutputFile,
  // QuoteColumns, OutHeader, OutUpperCase, OutLowerCase, " SelectCustomColumns",
  // OutFileFormat, OutFileEndings, ColumnDelimiter unless ",", SourceFormat unless auto,
  // RecordPath unless empty, SafeFormulas when true), the preview columns, the
  // selection, then PreviewMaxLines, DiscoverAllLines (when true), Arrays and
  // UnwindArray (when not the text), CustomTempDir,
  // TempDirectory, SkipBadChars, AllowedChars, MaxOpenFiles,
  // MaxLineSize.
  void SaveToList(TStringList& list) const;

  // Reads the file at `path` into these values. False, with nothing changed, when
  // `path` is empty or names no file; throws std::runtime_error when the file exists
  // but cannot be read.
  bool LoadSettingsFile(const std::string& path);
  // Replaces the file at `path` by one built from these values (through a temporary
  // file, so a failed save leaves the old file). False when `path` is empty; throws
  // std::runtime_error when the file cannot be written.
  bool SaveSettingsFile(const std::string& path) const;

  bool operator==(const TAppSettings&) const = default;
};

// The settings file the program uses: GetAppSettingsDir("Dunmarrow", forLoad ?
// "dunmarrow.ini" : "") and then GetSettingsFilePath("dunmarrow.ini", dir). Only the
// call for loading copies a "dunmarrow.ini" found beside the program into a per-user
// folder it creates. May create that folder.
std::string GetSettingsFileName(bool forLoad);

}  // namespace dunmarrow

#endif  // DUNMARROW_SETTINGS_APPSETTINGS_H_
