/*
 * Checks what TAppSettings writes, what it reads back, and how it treats missing, malformed or
 * damaged input. Some tests go through SaveToList and LoadFromList on an in-memory list of
 * Name=Value lines, others through SaveSettingsFile and LoadSettingsFile on real files in a
 * temporary folder. Many reading tests first fill the object with values unlike the expected ones,
 * which shows whether a key was read, reset or left alone. That matters because some settings are
 * not written at their default, and a missing line resets certain members while others keep what
 * they held.
 */
#include "settings/AppSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "containers/HashedStringList.h"
#include "settings/AppFolder.h"

namespace dunmarrow {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps carriage returns and a leading byte order mark visible to the comparisons.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The last line gets its line end too, as the saved file is expected to have.
std::string JoinCrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// Lines go in whole, so a test can supply malformed or oddly spaced entries that the saving code
// would not produce. A temporary result passed as *ListOf(...) lives until the end of the full
// call, long enough for LoadFromList to read it.
std::unique_ptr<TVHashedStringList> ListOf(const std::vector<std::string>& lines) {
  auto list = std::make_unique<TVHashedStringList>(kSettingsListBuckets);
  for (const auto& line : lines) list->Add(line);
  return list;
}

// Gives each test its own random folder, so tests running side by side do not share files. Tests
// that work purely in memory use plain TEST and skip this cost.
class AppSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    FRoot = fs::temp_directory_path() / ("dunmarrow-appsettings-" + std::to_string(rd()));
    fs::create_directories(FRoot);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(FRoot, ec);
  }
  std::string PathOf(std::string_view name) const { return (FRoot / name).string(); }

  fs::path FRoot;
};

// Every value away from its default.
TAppSettings Changed() {
  TAppSettings s;
  s.SourceFile = "/data/in put.json";
  // The "=" inside the path proves that a line is split at its first "=" and the rest belongs to
  // the value.
  s.OutputFile = "/data/out=1.csv";
  s.QuoteColumns = true;
  s.OutHeader = true;
  s.OutUpperCase = true;
  s.OutLowerCase = true;
  s.SelectCustomColumns = 1;
  s.OutFileFormat = 1;
  s.OutFileEndings = 1;
  s.ColumnDelimiter = '\t';
  // The empty name in the middle must keep its position, and the third name is not pure ASCII, so
  // the file has to preserve its bytes.
  s.PreviewColumns = {{"id", 50}, {"", 70}, {"user.näme", 112}};
  s.SelectColumns.AddColumn(2, true);
  s.SelectColumns.AddColumn(0, false);
  // Items counts from 0, while the keys in the file count from 1: this name is stored under
  // SelectColumns[2].
  s.SelectColumns.Items(1).SetColumnName("Key");
  // Zero here and the negative MaxOpenFiles below must survive unchanged, because reading does not
  // limit these numbers to a range.
  s.PreviewMaxLines = 0;
  s.DiscoverAllLines = true;
  s.Arrays = TStoredArrays::saRows;
  s.UnwindArray = "order_items";
  s.CustomTempDir = true;
  s.TempDirectory = "/var/tmp/dm";
  s.SkipBadChars = true;
  s.AllowedChars = "a-z";
  s.MaxOpenFiles = -3;
  // This is 3 * 1048576 = 3145728, unlike the default, so the line is written and has to be read
  // back exactly.
  s.MaxLineSize = 3 << 20;
  return s;
}

TEST_F(AppSettingsTest, WrittenFileReadsBackEqual) {
  const TAppSettings saved = Changed();
  ASSERT_TRUE(saved.SaveSettingsFile(PathOf("dunmarrow.ini")));
  TAppSettings loaded;
  ASSERT_TRUE(loaded.LoadSettingsFile(PathOf("dunmarrow.ini")));
  EXPECT_TRUE(loaded == saved);

  // And the defaults survive a round trip over changed values where the file says so.
  const TAppSettings defaults;
  ASSERT_TRUE(defaults.SaveSettingsFile(PathOf("defaults.ini")));
  // Loading the defaults over changed values separates three outcomes: a written key overwrites, a
  // missing key with a fallback returns to its default, and a missing key without one leaves the
  // old value.
  TAppSettings overwritten = Changed();
  ASSERT_TRUE(overwritten.LoadSettingsFile(PathOf("defaults.ini")));
  EXPECT_FALSE(overwritten.QuoteColumns);
  EXPECT_EQ(overwritten.SelectCustomColumns, 0);
  EXPECT_EQ(overwritten.OutFileFormat, 0);
  EXPECT_EQ(overwritten.OutFileEndings, 0);
  EXPECT_EQ(overwritten.ColumnDelimiter, ',');
  // The saved count of zero is what empties this list; without a count line the old columns would
  // stay.
  EXPECT_TRUE(overwritten.PreviewColumns.empty());
  EXPECT_EQ(overwritten.SelectColumns.Count(), 0);
  EXPECT_EQ(overwritten.MaxOpenFiles, 100);
  EXPECT_FALSE(overwritten.DiscoverAllLines);               // absent from the file: the first lines
  EXPECT_EQ(overwritten.Arrays, TStoredArrays::saText);     // absent: the JSON text
  EXPECT_EQ(overwritten.MaxLineSize, kDefaultMaxLineSize);  // not written when default
  EXPECT_EQ(overwritten.AllowedChars, kDefaultAllowedChars);
  // An empty text is not written, so the edits keep what they held.
  EXPECT_EQ(overwritten.SourceFile, "/data/in put.json");
}

// Pins the exact names, order and line ends of the file. A change to any of them shows up here
// even if the program could still read its own output.
TEST_F(AppSettingsTest, ExampleFileLineForLine) {
  TAppSettings s;
  s.SourceFile = "/data/events.json";
  s.OutputFile = "/data/events.csv";
  s.QuoteColumns = true;
  s.OutHeader = true;
  s.SelectCustomColumns = 1;
  s.PreviewColumns = {{"id", 50}, {"user.name", 112}};
  s.SelectColumns.AddColumn(1, true);
  // This second column is unchecked and renamed while the first is checked and unnamed. A
  // ColumnName line is therefore expected for the second alone.
  s.SelectColumns.AddColumn(0, false);
  s.SelectColumns.Items(1).SetColumnName("Key");
  ASSERT_TRUE(s.SaveSettingsFile(PathOf("dunmarrow.ini")));

  // Settings that stand at their default or are empty have no line here: the comma delimiter, the
  // line size limit, the whole-file discovery and the temporary folder. The blank before
  // SelectCustomColumns is part of the key.
  const std::vector<std::string> expected = {
      "SourceFile=/data/events.json",
      "OutputFile=/data/events.csv",
      "QuoteColumns=1",
      "OutHeader=1",
      "OutUpperCase=0",
      "OutLowerCase=0",
      " SelectCustomColumns=1",
      "OutFileFormat=UTF8",
      "OutFileEndings=Windows",
      "PreviewColumns1=id",
      "PreviewWidths1=50",
      "PreviewColumns2=user.name",
      "PreviewWidths2=112",
      "PreviewColumnsN=2",
      "SelectColumns[1].ColumnIndex=1",
      "SelectColumns[1].Checked=1",
      "SelectColumns[2].ColumnIndex=0",
      "SelectColumns[2].ColumnName=Key",
      "SelectColumns[2].Checked=0",
      "SelectColumnsCount=2",
      "PreviewMaxLines=1000",
      "CustomTempDir=0",
      "SkipBadChars=0",
      R"(AllowedChars=a-zA-Z0-9 `!@#$%^&*()_+|\-=\\{}\[\]:";'<>?,./\t\n\r)",
      "MaxOpenFiles=100",
  };
  ASSERT_EQ(expected.size(), 25u);
  // The escapes are kept as typed, so a pair such as \t counts as two characters. The plain
  // characters and the eight such pairs together give 51.
  EXPECT_EQ(kDefaultAllowedChars.size(), 51u);
  EXPECT_EQ(ReadFile(PathOf("dunmarrow.ini")), JoinCrLf(expected));
}

// The whole-file discovery is one line after the row limit, and only when it is on, so
// the files of those who never use it stay as they were.
TEST_F(AppSettingsTest, DiscoverAllLinesIsWrittenAfterTheRowLimitOnlyWhenOn) {
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on);
    TAppSettings s;
    s.DiscoverAllLines = on;
    TVHashedStringList list(kSettingsListBuckets);
    // Saving to a list instead of a file lets the test look at one line and its neighbour by
    // index.
    s.SaveToList(list);
    const int index = list.IndexOfName("DiscoverAllLines");
    // IndexOfName gives a negative number for a missing name, so this one comparison covers both
    // the written and the unwritten case.
    EXPECT_EQ(index >= 0, on);
    if (on) {
      EXPECT_EQ(list.Strings(index), "DiscoverAllLines=1");
      EXPECT_EQ(list.Names(index - 1), "PreviewMaxLines");
    }
  }
}

// The formula protection is kept only when on, after the delimiter, so files written
// without it stay as they were; only "1" reads as on.
TEST_F(AppSettingsTest, SafeFormulasIsWrittenOnlyWhenOn) {
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on);
    TAppSettings s;
    s.SafeFormulas = on;
    // The comma would produce no ColumnDelimiter line, and the check of the preceding name would
    // then have nothing to find.
    s.ColumnDelimiter = ';';
    TVHashedStringList list(kSettingsListBuckets);
    s.SaveToList(list);
    const int index = list.IndexOfName("SafeFormulas");
    EXPECT_EQ(index >= 0, on);
    if (on) {
      EXPECT_EQ(list.Strings(index), "SafeFormulas=1");
      EXPECT_EQ(list.Names(index - 1), "ColumnDelimiter");
    }
    TAppSettings read;
    read.LoadFromList(list);
    EXPECT_EQ(read.SafeFormulas, on);
  }
  for (const char* value : {"0", "yes", "", "2"}) {
    SCOPED_TRACE(value);
    TVHashedStringList list(kSettingsListBuckets);
    list.SetValues("SafeFormulas", value);
    TAppSettings read;
    // Starting from true proves that the value was read as off and not merely left alone.
    read.SafeFormulas = true;
    read.LoadFromList(list);
    EXPECT_FALSE(read.SafeFormulas);
  }
}

TEST_F(AppSettingsTest, NoTokenWhenNoEntryIsSelected) {
  TAppSettings s;
  // Neither -1 nor 2 is one of the indexes 0 and 1 that the tokens stand for. No line is written,
  // so the next load leaves these two members as it finds them.
  s.OutFileFormat = -1;
  s.OutFileEndings = 2;
  TVHashedStringList list(kSettingsListBuckets);
  s.SaveToList(list);
  EXPECT_LT(list.IndexOfName("OutFileFormat"), 0);
  EXPECT_LT(list.IndexOfName("OutFileEndings"), 0);
}

TEST(TAppSettings, ReadingRules) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::function<void(const TAppSettings&)> check;
  } cases[] = {
      {"a present key always wins",
       {"SourceFile=", "QuoteColumns=0", "OutHeader=yes"},
       [](const TAppSettings& s) {
         // The key is present with nothing after the "=", and that empty text replaces "/in.json".
         EXPECT_EQ(s.SourceFile, "");
         EXPECT_FALSE(s.QuoteColumns);
         // The box was on before loading; any text other than "1" switches it off.
         EXPECT_FALSE(s.OutHeader);
       }},
      {"missing keys keep the edits, boxes and page",
       {},
       [](const TAppSettings& s) {
         // These members were filled before the load and have no fallback of their own, so an
         // empty list must not touch them.
         EXPECT_EQ(s.SourceFile, "/in.json");
         EXPECT_EQ(s.OutputFile, "/out.csv");
         EXPECT_TRUE(s.QuoteColumns);
         EXPECT_TRUE(s.OutLowerCase);
         EXPECT_EQ(s.SelectCustomColumns, 1);
         EXPECT_EQ(s.OutFileFormat, 1);
         EXPECT_EQ(s.OutFileEndings, 1);
         EXPECT_EQ(s.AllowedChars, "kept");
         EXPECT_EQ(s.PreviewColumns.size(), 1u);
         EXPECT_EQ(s.SelectColumns.Count(), 1);
       }},
      {"missing program settings read their defaults",
       {},
       [](const TAppSettings& s) {
         // The numbers held 5 and the flags were on before loading, so these results can come only
         // from the fallbacks.
         EXPECT_EQ(s.PreviewMaxLines, 1000);
         EXPECT_EQ(s.MaxOpenFiles, 100);
         EXPECT_FALSE(s.CustomTempDir);
         EXPECT_FALSE(s.SkipBadChars);
         EXPECT_FALSE(s.DiscoverAllLines);
         EXPECT_EQ(s.TempDirectory, "");
       }},
      {"invalid numbers read their defaults",
       {"PreviewMaxLines=12x", "MaxOpenFiles= 5"},
       [](const TAppSettings& s) {
         // The trailing letter in "12x" and the leading blank in " 5" each make the whole number
         // invalid; no usable part is picked out.
         EXPECT_EQ(s.PreviewMaxLines, 1000);
         EXPECT_EQ(s.MaxOpenFiles, 100);
       }},
      {"line size limit with a unit",
       {"MaxLineSize=64M"},
       [](const TAppSettings& s) { EXPECT_EQ(s.MaxLineSize, std::int64_t{64} << 20); }},
      {"missing or invalid line size limit reads the default",
       {"MaxLineSize=0"},
       [](const TAppSettings& s) { EXPECT_EQ(s.MaxLineSize, kDefaultMaxLineSize); }},
      {"numbers are not range-checked",
       {"PreviewMaxLines=0", "MaxOpenFiles=-4"},
       [](const TAppSettings& s) {
         // Both numbers are well formed, so they are taken as they are and not swapped for the
         // defaults.
         EXPECT_EQ(s.PreviewMaxLines, 0);
         EXPECT_EQ(s.MaxOpenFiles, -4);
       }},
      {"flags true only for 1",
       {"CustomTempDir=true", "SkipBadChars=1", "TempDirectory=/t", "DiscoverAllLines=yes"},
       [](const TAppSettings& s) {
         EXPECT_FALSE(s.CustomTempDir);
         EXPECT_FALSE(s.DiscoverAllLines);
         EXPECT_TRUE(s.SkipBadChars);
         EXPECT_EQ(s.TempDirectory, "/t");
       }},
      {"tokens ignore letter case",
       {"OutFileFormat=utf8", "OutFileEndings=WINDOWS"},
       [](const TAppSettings& s) {
         EXPECT_EQ(s.OutFileFormat, 0);
         EXPECT_EQ(s.OutFileEndings, 0);
       }},
      {"unknown tokens are ignored",
       {"OutFileFormat=UTF-8", "OutFileEndings=Mac"},
       [](const TAppSettings& s) {
         // An unknown token leaves the index at its earlier 1. This differs from an unknown Arrays
         // value, which resets that member.
         EXPECT_EQ(s.OutFileFormat, 1);
         EXPECT_EQ(s.OutFileEndings, 1);
       }},
      {"arrays as columns, in any letter case",
       {"Arrays=Columns"},
       [](const TAppSettings& s) { EXPECT_EQ(s.Arrays, TStoredArrays::saColumns); }},
      {"arrays as rows of the array named",
       {"arrays=rows", "UnwindArray=o_items"},
       [](const TAppSettings& s) {
         EXPECT_EQ(s.Arrays, TStoredArrays::saRows);
         EXPECT_EQ(s.UnwindArray, "o_items");
       }},
      {"an unknown arrays value is the text",
       {"Arrays=cells"},
       [](const TAppSettings& s) { EXPECT_EQ(s.Arrays, TStoredArrays::saText); }},
      {"whole-file discovery on",
       {"discoveralllines=1"},
       [](const TAppSettings& s) { EXPECT_TRUE(s.DiscoverAllLines); }},
      {"page key needs its leading blank",
       {"SelectCustomColumns=0"},
       [](const TAppSettings& s) { EXPECT_EQ(s.SelectCustomColumns, 1); }},
      {"page out of range is ignored",
       {" SelectCustomColumns=2"},
       [](const TAppSettings& s) { EXPECT_EQ(s.SelectCustomColumns, 1); }},
      {"page 0 selects all columns",
       {" selectcustomcolumns=0"},
       [](const TAppSettings& s) { EXPECT_EQ(s.SelectCustomColumns, 0); }},
      {"present empty AllowedChars wins",
       {"AllowedChars="},
       [](const TAppSettings& s) { EXPECT_EQ(s.AllowedChars, ""); }},
      {"preview count 0 clears the columns, selection loads",
       {"PreviewColumnsN=0", "SelectColumns[1].ColumnIndex=4", "SelectColumns[2].ColumnIndex=5",
        "SelectColumnsCount=2"},
       [](const TAppSettings& s) {
         EXPECT_TRUE(s.PreviewColumns.empty());
         EXPECT_EQ(s.SelectColumns.Count(), 2);  // dropping them is the panel's business
       }},
      {"missing name and bad width",
       {"PreviewColumnsN=2", "PreviewColumns1=a", "PreviewWidths1=x", "PreviewWidths2=9"},
       [](const TAppSettings& s) {
         // The unreadable width "x" becomes 40, and the second column, which has no name line, is
         // kept with an empty name and its width of 9.
         EXPECT_EQ(s.PreviewColumns, (std::vector<TPreviewColumn>{{"a", 40}, {"", 9}}));
       }},
      {"negative preview count keeps the columns",
       {"PreviewColumnsN=-1"},
       [](const TAppSettings& s) { EXPECT_EQ(s.PreviewColumns.size(), 1u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TAppSettings s;
    // The starting values differ from the defaults on purpose. With them, "kept", "reset to
    // default" and "read from the line" give different results for the members that the rows
    // compare.
    s.SourceFile = "/in.json";
    s.OutputFile = "/out.csv";
    s.QuoteColumns = s.OutHeader = s.OutLowerCase = true;
    s.SelectCustomColumns = 1;
    s.OutFileFormat = 1;
    s.OutFileEndings = 1;
    s.AllowedChars = "kept";
    s.PreviewColumns = {{"old", 10}};
    s.SelectColumns.AddColumn(0, true);
    s.PreviewMaxLines = 5;
    s.MaxOpenFiles = 5;
    s.CustomTempDir = s.SkipBadChars = s.DiscoverAllLines = true;
    s.TempDirectory = "/old";
    // Each row loads into a freshly filled object, so nothing carries over from the row before.
    s.LoadFromList(*ListOf(c.lines));
    c.check(s);
  }
}

TEST(TAppSettings, HugePreviewCountInDamagedFileDoesNotExhaustMemory) {
  TAppSettings s;
  s.LoadFromList(*ListOf({"PreviewColumnsN=2000000000", "PreviewColumns1=a", "PreviewWidths1=7"}));
  // The count claims two billion columns, but the result is as long as the three lines given.
  // Entries without lines of their own still take a place, which is why there are three and not
  // one.
  ASSERT_EQ(s.PreviewColumns.size(), 3u);
  EXPECT_EQ(s.PreviewColumns[0], (TPreviewColumn{"a", 7}));
}

// The delimiter is stored by name, and only when it is not the comma; a file without the
// key, or with a name it does not know, reads the comma.
TEST(TAppSettings, ColumnDelimiterByName) {
  const struct {
    std::vector<std::string> lines;
    char expected;
  } cases[] = {
      {{}, ','},
      {{"ColumnDelimiter=;"}, ';'},
      {{"ColumnDelimiter=|"}, '|'},
      {{"ColumnDelimiter=tab"}, '\t'},
      {{"columndelimiter=TAB"}, '\t'},
      {{"ColumnDelimiter=,"}, ','},
      {{"ColumnDelimiter=:"}, ','},
      {{"ColumnDelimiter=;;"}, ','},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.empty() ? "no key" : c.lines[0]);
    TAppSettings s;
    // With the bar as the starting value, a comma in the result must come from the load. That
    // shows that a missing key and unknown names such as ":" or ";;" reset the delimiter.
    s.ColumnDelimiter = '|';
    s.LoadFromList(*ListOf(c.lines));
    EXPECT_EQ(s.ColumnDelimiter, c.expected);
  }
  for (const char delimiter : kOutputDelimiters) {
    TAppSettings s;
    s.ColumnDelimiter = delimiter;
    TVHashedStringList list(kSettingsListBuckets);
    s.SaveToList(list);
    // Values gives an empty text for a missing name, so the comma case expects that. The check
    // after it uses the index, which tells a missing line from an empty value.
    EXPECT_EQ(list.Values("ColumnDelimiter"), delimiter == ',' ? "" : DelimiterName(delimiter));
    EXPECT_EQ(list.IndexOfName("ColumnDelimiter") >= 0, delimiter != ',');
  }
  // The tab is stored as a word, while the other delimiters are stored as the character itself.
  EXPECT_EQ(DelimiterName('\t'), "tab");
  EXPECT_EQ(DelimiterName(';'), ";");
}

// The source format and the record path are stored only when set; a file without the
// keys, or with a format it does not know, reads auto and no path.
TEST(TAppSettings, SourceFormatAndRecordPathAreKeptOnlyWhenSet) {
  const struct {
    std::vector<std::string> lines;
    TInputFormat format;
    std::string path;
  } cases[] = {
      {{}, TInputFormat::ifAuto, ""},
      {{"SourceFormat=json", "RecordPath=data.items"}, TInputFormat::ifJSON, "data.items"},
      {{"SourceFormat=ndjson"}, TInputFormat::ifNDJSON, ""},
      {{"SourceFormat=xml"}, TInputFormat::ifAuto, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.empty() ? "no keys" : c.lines[0]);
    TAppSettings s;
    // Both members start with something set, so the first row proves that missing keys clear them,
    // and the "xml" row that an unknown format does too.
    s.SourceFormat = TInputFormat::ifNDJSON;
    s.RecordPath = "old";
    s.LoadFromList(*ListOf(c.lines));
    EXPECT_EQ(s.SourceFormat, c.format);
    EXPECT_EQ(s.RecordPath, c.path);
    // The loaded state is saved and loaded once more. A value dropped on saving must come back as
    // the default, so leaving the line out loses nothing.
    TVHashedStringList list(kSettingsListBuckets);
    s.SaveToList(list);
    EXPECT_EQ(list.IndexOfName("SourceFormat") >= 0, c.format != TInputFormat::ifAuto);
    EXPECT_EQ(list.IndexOfName("RecordPath") >= 0, !c.path.empty());
    TAppSettings again;
    again.LoadFromList(list);
    EXPECT_EQ(again.SourceFormat, c.format);
    EXPECT_EQ(again.RecordPath, c.path);
  }
}

// Several sources are kept as SourceFiles1 .. SourceFilesN with their count, written only
// for two or more (SourceFile naming the first), and read back only while SourceFile
// still names the first of them.
TEST(TAppSettings, SeveralSourcesAreKeptOnlyWhenThereAreSeveral) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> files;
  } cases[] = {
      {"NoKeys", {"SourceFile=a.json"}, {}},
      {"Three",
       {"SourceFile=a.json", "SourceFiles1=a.json", "SourceFiles2=b b.json", "SourceFiles3=logs/", "SourceFilesN=3"},
       {"a.json", "b b.json", "logs/"}},
      {"SourceFileChangedSince",
       {"SourceFile=c.json", "SourceFiles1=a.json", "SourceFiles2=b.json", "SourceFilesN=2"},
       {}},
      {"OneIsNoList", {"SourceFile=a.json", "SourceFiles1=a.json", "SourceFilesN=1"}, {}},
      {"DamagedCount", {"SourceFile=a.json", "SourceFiles1=a.json", "SourceFilesN=2000000000"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TAppSettings s;
    // An old list of two is in place, so an empty result shows that the load discarded it.
    s.SourceFiles = {"old.json", "older.json"};
    s.LoadFromList(*ListOf(c.lines));
    // In the "SourceFileChangedSince" row, SourceFile is c.json but the list begins with a.json,
    // so the stored list is dropped as out of date.
    EXPECT_EQ(s.SourceFiles, c.files);
    TVHashedStringList list(kSettingsListBuckets);
    s.SaveToList(list);
    // A count line is expected from two files on; with none, SourceFile alone carries the input.
    EXPECT_EQ(list.IndexOfName("SourceFilesN") >= 0, c.files.size() > 1);
    TAppSettings again;
    again.LoadFromList(list);
    EXPECT_EQ(again.SourceFiles, c.files);
    // With a list, SourceFile has to match its first entry, or the list would be rejected at the
    // next load. Without one, the single name simply survives the round trip.
    EXPECT_EQ(again.SourceFile, c.files.empty() ? s.SourceFile : c.files.front());
  }
}

// A damaged selection count is bounded by the lines the file holds: before, 2000000000
// looked up two billion items' keys, minutes of work at every start.
TEST(TAppSettings, HugeSelectionCountInDamagedFileIsBoundedByTheFile) {
  TAppSettings s;
  s.LoadFromList(*ListOf({"SelectColumns[1].ColumnIndex=2", "SelectColumns[1].Checked=1",
                          "SelectColumns[3].ColumnIndex=0", "SelectColumnsCount=2000000000"}));
  // Four lines are given, so numbers beyond 4 need not be looked up. Of 1 to 4, only 1 and 3 have
  // a ColumnIndex line; the gaps are skipped, and number 3 becomes Items(1).
  ASSERT_EQ(s.SelectColumns.Count(), 2);
  EXPECT_EQ(s.SelectColumns.Items(0).ColumnIndex(), 2);
  EXPECT_TRUE(s.SelectColumns.Items(0).Checked());
  EXPECT_EQ(s.SelectColumns.Items(1).ColumnIndex(), 0);
  // Number 3 has no Checked line, and that reads as unchecked.
  EXPECT_FALSE(s.SelectColumns.Items(1).Checked());
}

TEST_F(AppSettingsTest, EmptiedAllowedCharsIsNotWrittenAndDefaultReturns) {
  TAppSettings s;
  // An emptied text is not saved, so it cannot be told apart later from one that was never set. A
  // line "AllowedChars=" placed in the file by hand does load as empty.
  s.AllowedChars.clear();
  ASSERT_TRUE(s.SaveSettingsFile(PathOf("a.ini")));
  EXPECT_EQ(ReadFile(PathOf("a.ini")).find("AllowedChars"), std::string::npos);
  TAppSettings next;
  // The new object already holds the default, and the missing key leaves it in place.
  next.LoadSettingsFile(PathOf("a.ini"));
  EXPECT_EQ(next.AllowedChars, kDefaultAllowedChars);
}

TEST_F(AppSettingsTest, FileEdgeCases) {
  TAppSettings s;
  s.SourceFile = "kept";
  // An empty path and a missing file are ordinary cases reported by false; a path that exists but
  // cannot be read throws. Callers have to handle both.
  EXPECT_FALSE(s.LoadSettingsFile(""));
  EXPECT_FALSE(s.LoadSettingsFile(PathOf("missing.ini")));
  // A load that returns false must leave the object as it was.
  EXPECT_EQ(s.SourceFile, "kept");
  EXPECT_FALSE(s.SaveSettingsFile(""));

  // A folder where the file should be cannot be read or replaced.
  fs::create_directory(FRoot / "dir.ini");
  EXPECT_THROW(s.LoadSettingsFile(PathOf("dir.ini")), std::runtime_error);
  EXPECT_THROW(s.SaveSettingsFile(PathOf("dir.ini")), std::runtime_error);
  // Saving does not create missing parent folders.
  EXPECT_THROW(s.SaveSettingsFile(PathOf("no/such/folder.ini")), std::runtime_error);

  // Unknown keys are dropped at the next save; a mark and LF line ends are read.
  WriteFile(FRoot / "old.ini", "\xEF\xBB\xBFUnknown=1\nSelectCustomColumns=1\nOutHeader=1\n");
  ASSERT_TRUE(s.LoadSettingsFile(PathOf("old.ini")));
  EXPECT_TRUE(s.OutHeader);
  // The old file names the key without its leading blank, so the line counts as unknown and the
  // page stays at 0.
  EXPECT_EQ(s.SelectCustomColumns, 0);
  ASSERT_TRUE(s.SaveSettingsFile(PathOf("old.ini")));
  const std::string text = ReadFile(PathOf("old.ini"));
  EXPECT_EQ(text.find("Unknown"), std::string::npos);
  // The saved key starts with a blank, so a line break directly followed by the name would mean
  // that the unblanked key had been carried over.
  EXPECT_EQ(text.find("\nSelectCustomColumns"), std::string::npos);
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // file begins with the byte order mark.
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF", 0), std::string::npos);
}

// The name the window uses, end to end: per-user folder created and seeded on loading.
TEST_F(AppSettingsTest, SettingsFileNameUsesThePerUserFolder) {
  // The destructor restores the variable on every way out, including the early return of a failed
  // ASSERT. It also clears the switches, which would otherwise stay scanned for later tests in the
  // same process.
  struct TRestore {
    std::optional<std::string> Xdg;
    ~TRestore() {
      ResetSettingsSwitches();
      if (Xdg)
        setenv("XDG_CONFIG_HOME", Xdg->c_str(), 1);
      else
        unsetenv("XDG_CONFIG_HOME");
    }
  } restore;
  // The old value has to be stored before the next line replaces it; an empty optional means the
  // variable was not set.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) restore.Xdg = xdg;
  setenv("XDG_CONFIG_HOME", PathOf("config").c_str(), 1);
  fs::create_directory(FRoot / "prog");
  WriteFile(FRoot / "prog" / "dunmarrow.ini", "OutHeader=1\r\n");
  // The reset has to come before the parse, because switches that are already scanned would not be
  // scanned again.
  ResetSettingsSwitches();
  SetProgramFolder(PathOf("prog"));
  ParseSettingsSwitches({});

  // Asking for the name with true, for loading, creates the per-user folder and copies the program
  // folder's file into it. The OutHeader value read below can come only from that copy.
  const std::string file = GetSettingsFileName(true);
  EXPECT_EQ(file, PathOf("config") + "/Dunmarrow/dunmarrow.ini");
  TAppSettings s;
  ASSERT_TRUE(s.LoadSettingsFile(file));
  EXPECT_TRUE(s.OutHeader);
  // Asking with false, for saving, must give the same path, or settings would be saved where the
  // next load does not look.
  EXPECT_EQ(GetSettingsFileName(false), file);
}

}  // namespace
}  // namespace dunmarrow
