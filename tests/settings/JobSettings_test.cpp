/*
 * Checks how stored settings reach a conversion job and how a saved column selection is fitted to
 * a table with a given number of columns. The job tests fill a TAppSettings, apply it and read the
 * job back. ApplySettingsToJob is tested as a whole, then ApplyRunSettings and
 * ApplyProgramSettings apart, since they write different parts of the job. Column lists are built
 * from and compared as plain rows, so order counts as much as content.
 */
#include "settings/JobSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/ProgressState.h"

namespace dunmarrow {
namespace {

// (column index, checked, custom name) of every item, in order.
using TItemRow = std::tuple<int, bool, std::string>;

std::vector<TItemRow> Rows(const TNDJColumnList& items) {
  std::vector<TItemRow> rows;
  for (int i = 0; i < items.Count(); ++i)
    rows.emplace_back(items.Items(i).ColumnIndex(), items.Items(i).Checked(), items.Items(i).ColumnName());
  return rows;
}

// AddColumn's result is used as the new item's position, which is how the name lands on the item
// just added. Rows go in unfiltered, so the fit cases can pass negative and repeated column
// indexes.
TNDJColumnList ListOf(const std::vector<TItemRow>& rows) {
  TNDJColumnList items;
  for (const auto& [column, checked, name] : rows) items.Items(items.AddColumn(column, checked)).SetColumnName(name);
  return items;
}

TEST(ApplySettingsToJob, EveryStoredOptionReachesTheJob) {
  TAppSettings s;
  s.SourceFile = "in.json";
  s.OutputFile = "out.csv";
  s.QuoteColumns = true;
  s.OutHeader = true;
  s.OutUpperCase = true;
  // Upper and lower case are both on: each flag has to arrive by itself, with neither cancelling
  // the other.
  s.OutLowerCase = true;
  s.SelectCustomColumns = 1;
  s.OutFileFormat = 1;
  s.OutFileEndings = 1;
  s.ColumnDelimiter = ';';
  // Column 2 stands before column 0, so a copy that sorted the items would fail.
  s.SelectColumns = ListOf({{2, true, "B"}, {0, false, ""}});
  s.PreviewMaxLines = 7;
  s.DiscoverAllLines = true;
  s.CustomTempDir = true;
  s.TempDirectory = "/work/tmp";
  s.MaxOpenFiles = 9;

  // Declared before the job that is built on it, so it is destroyed after the job.
  TProgressState progress;
  TNDJUtils job(progress);
  ApplySettingsToJob(s, job);
  EXPECT_EQ(job.SourceFileName(), "in.json");
  EXPECT_EQ(job.OutputFileName(), "out.csv");
  EXPECT_TRUE(job.WriteOptions().quote);
  EXPECT_TRUE(job.WriteOptions().header);
  EXPECT_TRUE(job.WriteOptions().upperCase);
  EXPECT_TRUE(job.WriteOptions().lowerCase);
  EXPECT_FALSE(job.SourceSelectAllColumns());
  EXPECT_EQ(Rows(job.SourceSelectColumns()), Rows(s.SelectColumns));
  EXPECT_EQ(job.WriteOptions().fileFormat, TOutFileFormat::offUTF8BOM);
  EXPECT_EQ(job.WriteOptions().endings, TOutFileEndings::ofeUnix);
  EXPECT_EQ(job.WriteOptions().delimiter, ';');
  EXPECT_EQ(job.ReadOptions().discoverLines, 7);
  EXPECT_TRUE(job.ReadOptions().discoverAll);
  EXPECT_EQ(job.MaxOpenFiles(), 9);
  EXPECT_EQ(job.WriteOptions().tempDirectory, "/work/tmp");

  // The job's copy is its own.
  s.SelectColumns.Items(0).SetChecked(false);
  EXPECT_TRUE(job.SourceSelectColumns().Items(0).Checked());
}

TEST(ApplySettingsToJob, WhatTheSettingsLeaveOpenStaysAsTheJobHasIt) {
  TProgressState progress;
  TNDJUtils job(progress);
  // These values differ from what default settings give (offUTF8 and ofeWindows, checked below),
  // so a field left alone can be told from one overwritten.
  job.WriteOptions().fileFormat = TOutFileFormat::offUTF8BOM;
  job.WriteOptions().endings = TOutFileEndings::ofeUnix;
  job.SourceSelectColumns().AddColumn(4, true);
  job.WriteOptions().tempDirectory = "/old";

  TAppSettings s;
  // -1 stands for no choice: the job keeps its own format and line endings.
  s.OutFileFormat = -1;
  s.OutFileEndings = -1;
  // With 0 the job takes all columns and the settings' list is not copied: the job still holds
  // column 4, not column 0.
  s.SelectCustomColumns = 0;
  s.SelectColumns = ListOf({{0, true, ""}});
  s.TempDirectory = "/ignored";  // CustomTempDir is off
  ApplyRunSettings(s, job);
  EXPECT_EQ(job.WriteOptions().fileFormat, TOutFileFormat::offUTF8BOM);
  EXPECT_EQ(job.WriteOptions().endings, TOutFileEndings::ofeUnix);
  EXPECT_TRUE(job.SourceSelectAllColumns());
  EXPECT_EQ(Rows(job.SourceSelectColumns()), (std::vector<TItemRow>{{4, true, ""}}));
  // The temporary directory is the exception here: with CustomTempDir off it is emptied, not left
  // at "/old".
  EXPECT_EQ(job.WriteOptions().tempDirectory, "");

  // Start leaves the open files to the program settings; the discovery lines it copies,
  // so the job discovers from the preview's current limit (once it kept an older one).
  job.ReadOptions().discoverLines = 3;
  job.ReadOptions().discoverAll = true;
  job.SetMaxOpenFiles(2);
  ApplyRunSettings(TAppSettings{}, job);
  EXPECT_EQ(job.ReadOptions().discoverLines, kDefaultPreviewLines);
  EXPECT_FALSE(job.ReadOptions().discoverAll);
  EXPECT_EQ(job.MaxOpenFiles(), 2);
  EXPECT_EQ(job.WriteOptions().fileFormat, TOutFileFormat::offUTF8);
  EXPECT_EQ(job.WriteOptions().endings, TOutFileEndings::ofeWindows);
  // Only this call touches the open files: the 2 that survived ApplyRunSettings now becomes the
  // default.
  ApplyProgramSettings(TAppSettings{}, job);
  EXPECT_EQ(job.ReadOptions().discoverLines, kDefaultPreviewLines);
  EXPECT_EQ(job.MaxOpenFiles(), kDefaultMaxOpenFiles);
}

struct TFitCase {
  const char* name;
  std::vector<TItemRow> items;
  int columnCount;
  std::vector<TItemRow> expected;
};

class FitSelectionToColumns_ : public ::testing::TestWithParam<TFitCase> {};

TEST_P(FitSelectionToColumns_, AsThePanelRebuildsIt) {
  TNDJColumnList items = ListOf(GetParam().items);
  FitSelectionToColumns(items, GetParam().columnCount);
  EXPECT_EQ(Rows(items), GetParam().expected);
}

// An item stays when its index lies from 0 to columnCount - 1, in its old place; columns without
// an item follow, unchecked and unnamed. With 2 columns, items 3, 0, 5, 1 become 0, 1. Two items
// for column 0 both stay, and the column counts as present, so nothing is appended.
const TFitCase kFitCases[] = {
    {"NoItemsGivesEveryColumnUnchecked", {}, 3, {{0, false, ""}, {1, false, ""}, {2, false, ""}}},
    {"KeepsOrderChecksAndNamesAndAppendsTheRest",
     {{1, true, "B"}, {0, false, ""}},
     3,
     {{1, true, "B"}, {0, false, ""}, {2, false, ""}}},
    {"DropsItemsBeyondTheColumns",
     {{3, true, ""}, {0, true, "Key"}, {5, false, ""}, {1, false, ""}},
     2,
     {{0, true, "Key"}, {1, false, ""}}},
    {"DropsNegativeIndexes", {{-1, true, ""}, {0, true, ""}}, 1, {{0, true, ""}}},
    {"TwoItemsForOneColumnBothStay", {{0, true, "A"}, {0, false, ""}}, 1, {{0, true, "A"}, {0, false, ""}}},
    {"NoColumnsDropsEverything", {{0, true, ""}, {1, true, ""}}, 0, {}},
};

// GoogleTest accepts only letters, digits and underscores in these names and needs each to be
// unique, so new cases must be named that way.
INSTANTIATE_TEST_SUITE_P(Cases, FitSelectionToColumns_, ::testing::ValuesIn(kFitCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace dunmarrow
