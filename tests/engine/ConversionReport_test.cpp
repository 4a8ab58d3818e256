// The findings of one conversion and the sentences that tell them: counts by name, the
// limits on what is kept, and the wording the command line and the window show.
#include "engine/ConversionReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/AllocationCounter.h"

namespace dunmarrow {
namespace {

// Names keep the place of their first value, so b stands before a although a sorts first. The
// third call only adds to b: its values become 2 and its firstLine stays 7, not 12.
TEST(TConversionReport, NamesAreCountedInOrderOfFirstAppearance) {
  TConversionReport report;
  report.AddLateValue("b", 7);
  report.AddLateValue("a", 9);
  report.AddLateValue("b", 12);
  const auto& names = report.LateNames().Names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].name, "b");
  EXPECT_EQ(names[0].values, 2);
  EXPECT_EQ(names[0].firstLine, 7);
  EXPECT_EQ(names[1].name, "a");
  EXPECT_EQ(report.LateNames().Values(), 3);
  EXPECT_EQ(report.LateNames().FirstLine(), 7);
  EXPECT_FALSE(report.Empty());
  report.Clear();
  EXPECT_TRUE(report.Empty());
  EXPECT_TRUE(report.LateNames().Names().empty());
}

// Late values can come on every line of a long input, so counting one under a name already kept
// must not touch the heap. The allocation counter is read around the loop only.
TEST(TConversionReport, ANameMetAgainCostsNoAllocation) {
  TConversionReport report;
  // The first value of a name may allocate to keep it, so it is added before the counter is read.
  report.AddLateValue("extra_field", 1);
  const long before = test::AllocationCount();
  for (int line = 2; line < 1000; ++line) report.AddLateValue("extra_field", line);
  EXPECT_EQ(test::AllocationCount(), before);
  EXPECT_EQ(report.LateNames().Values(), 999);
}

// The report bounds the names it keeps, however many different ones a run meets. Values under
// names past the bound still count in the total, so the sentence gives the right number of values
// and can only say "more than" for the names.
TEST(TConversionReport, NamesBeyondTheKeptOnesAreOnlyAddedUp) {
  TConversionReport report;
  report.SetDiscoveryLines(1000);
  for (std::size_t i = 0; i < TConversionReport::kKeptNames + 10; ++i)
    report.AddLateValue("n" + std::to_string(i), static_cast<std::int64_t>(1001 + i));
  report.AddLateValue("n0", 5000);
  EXPECT_EQ(report.LateNames().Names().size(), TConversionReport::kKeptNames);
  EXPECT_TRUE(report.LateNames().MoreNames());
  EXPECT_EQ(report.LateNames().Values(), static_cast<std::int64_t>(TConversionReport::kKeptNames + 11));
  // Five names are spelled out. The rest of the kept 1000 make the 995, and "more than" stands in
  // for the names that were counted but not kept.
  EXPECT_EQ(report.Warnings(),
            std::vector<std::string>{
                "1011 values under more than 1000 names first met after the discovery lines (lines 1 to 1000) had no "
                "column and were not written: n0 (2 values, first on line 1001), n1 (1 value, first on line 1002), "
                "n2 (1 value, first on line 1003), n3 (1 value, first on line 1004), n4 (1 value, first on line "
                "1005) and more than 995 more names"});
}

// Four kinds of finding give four sentences, each with its own singular and plural wording: one
// value "was" not written, seven values "were". The texts are compared whole, so a change of
// wording has to be made here too.
TEST(TConversionReport, EveryFindingIsOneSentence) {
  TConversionReport report;
  report.SetDiscoveryLines(1);
  report.AddLateValue("x", 2);
  // Seven different names, k500 to k506, are two more than a sentence spells out, which gives "and
  // 2 more names" at its end.
  for (int i = 0; i < 7; ++i) report.AddOverLimitValue("k" + std::to_string(500 + i), 3);
  report.AddWholeLine(4, true);
  report.AddFoldedValue("ID", 6);
  report.AddFoldedValue("tags_1", 8);
  EXPECT_EQ(report.Warnings(),
            (std::vector<std::string>{
                "1 value under 1 name first met after the discovery lines (line 1) had no column and was not "
                "written: x (1 value, first on line 2)",
                "7 values beyond the 500 a record may hold were not written: k500 (1 value, first on line 3), k501 "
                "(1 value, first on line 3), k502 (1 value, first on line 3), k503 (1 value, first on line 3), k504 "
                "(1 value, first on line 3) and 2 more names",
                "1 line could not be read as a JSON object (not an object, malformed or nested too deeply) and was "
                "written whole as \"Column 1\": line 4",
                "2 values were not written because another value of the same record went to the same column (names "
                "that differ only in letter case, a repeated name, or a nested name that flattens onto another): "
                "ID (1 value, first on line 6) and tags_1 (1 value, first on line 8)"}));
}

TEST(TConversionReport, UnreadableLinesTellWhetherTheyWereWritten) {
  struct TCase {
    std::vector<bool> written;
    std::string text;
  };
  // All written, none written and some written each have their own ending. In the second case five
  // of the seven lines are named and 2 are left as a number; in the third the one line not written
  // is told as a part of the 2.
  const TCase cases[] = {
      {{true, true},
       "2 lines could not be read as JSON objects (not an object, malformed or nested too deeply) and were written "
       "whole as \"Column 1\": lines 1 and 2"},
      {{false, false, false, false, false, false, false},
       "7 lines could not be read as JSON objects (not an object, malformed or nested too deeply) and were not "
       "written, as no output column takes \"Column 1\": lines 1, 2, 3, 4, 5 and 2 more"},
      {{true, false},
       "2 lines could not be read as JSON objects (not an object, malformed or nested too deeply) and were written "
       "whole as \"Column 1\", 1 of them not at all: lines 1 and 2"},
  };
  for (const TCase& c : cases) {
    TConversionReport report;
    for (std::size_t i = 0; i < c.written.size(); ++i)
      report.AddWholeLine(static_cast<std::int64_t>(i + 1), c.written[i]);
    EXPECT_EQ(report.WholeLines(), static_cast<std::int64_t>(c.written.size()));
    EXPECT_LE(report.WholeLineNumbers().size(), TConversionReport::kKeptLines);
    EXPECT_EQ(report.Warnings(), std::vector<std::string>{c.text});
  }
}

TEST(TConversionReport, RecordsCutShortNameTheLineAndTheMember) {
  TConversionReport report;
  report.AddCutShort(3, "v");
  EXPECT_FALSE(report.Empty());
  EXPECT_EQ(report.Warnings(),
            std::vector<std::string>{"1 record could not be read to its end (a value or separator that is not JSON), "
                                     "and the values from there on were not written: line 3 (at v)"});
  for (int line = 4; line < 10; ++line) report.AddCutShort(line, line == 5 ? "" : "b_c");
  EXPECT_EQ(report.CutShortRecords(), 7);
  EXPECT_EQ(report.CutShortLines().size(), TConversionReport::kKeptLines);
  EXPECT_EQ(report.Warnings(),
            std::vector<std::string>{"7 records could not be read to their end (a value or separator that is not "
                                     "JSON), and the values from there on were not written: lines 3 (at v), 4 (at "
                                     "b_c), 5, 6 (at b_c), 7 (at b_c) and 2 more"});
  report.Clear();
  EXPECT_TRUE(report.Empty());
  EXPECT_TRUE(report.CutShortLines().empty());
}

// Arrays kept as text that are not JSON lose nothing but are told like records cut
// short, by line and member; replayed from a block they name records and their lines.
TEST(TConversionReport, ArraysThatAreNotJsonNameTheLineAndTheMember) {
  TConversionReport report;
  report.AddBrokenArray(2, "k");
  EXPECT_FALSE(report.Empty());
  EXPECT_EQ(report.Warnings(), std::vector<std::string>{"1 record held an array that is not valid JSON, written as it "
                                                        "stands (nothing of it was lost): line 2 (at k)"});
  for (int line = 3; line < 9; ++line) report.AddBrokenArray(line, "o_t");
  EXPECT_EQ(report.BrokenArrayRecords(), 7);
  EXPECT_EQ(report.BrokenArrayLines().size(), TConversionReport::kKeptLines);
  EXPECT_EQ(report.Warnings(),
            std::vector<std::string>{"7 records held arrays that are not valid JSON, written as they stand (nothing "
                                     "of them was lost): lines 2 (at k), 3 (at o_t), 4 (at o_t), 5 (at o_t), 6 (at "
                                     "o_t) and 2 more"});
  report.Clear();
  EXPECT_TRUE(report.Empty());
  // A deferred report only notes its findings. They keep the numbers the block gave them until
  // they are replayed into another report, which is where the offset comes in.
  TConversionReport block;
  block.SetDeferred(true);
  block.AddBrokenArray(2, "k");
  report.SetRecordSource(true);
  // Record 2 of the block becomes 2 + 10 = 12, while the line function gets the block's own number
  // and answers 100 * 2 = 200. A function that expected the shifted number would give wrong lines.
  block.Replay(report, 10, [](std::int64_t n) { return 100 * n; });
  EXPECT_EQ(report.BrokenArrayRecords(), 1);
  ASSERT_EQ(report.Warnings().size(), 1u);
  EXPECT_NE(report.Warnings()[0].find(": record 12 (line 200) (at k)"), std::string::npos) << report.Warnings()[0];
}

// An array to unwind that no discovery record holds is a finding of its own, told with
// the discovery lines or records.
TEST(TConversionReport, AnArrayToUnwindThatMatchesNothingIsTold) {
  TConversionReport report;
  report.SetDiscoveryLines(3);
  report.SetUnmatchedUnwind("Items");
  EXPECT_FALSE(report.Empty());
  EXPECT_EQ(report.Warnings(),
            std::vector<std::string>{"the array to unwind, \"Items\", matches no array of the discovery lines (lines 1 "
                                     "to 3, letter case ignored), so no column was made for its elements"});
  report.SetRecordSource(true);
  report.SetDiscoveryLines(1);
  EXPECT_NE(report.Warnings()[0].find("discovery records (record 1, letter case"), std::string::npos)
      << report.Warnings()[0];
  report.Clear();
  EXPECT_TRUE(report.Empty());
  EXPECT_EQ(report.UnmatchedUnwind(), "");
}

// Escapes that JSON does not define are a kind of change of their own, between the
// escapes of code 0 and the filtered characters, and fail a strict run (not empty).
TEST(TConversionReport, EscapesThatJsonDoesNotDefineAreAKindOfTheirOwn) {
  using TKind = TConversionReport::TCharChange;
  TConversionReport report;
  // The filtered character is added first though its sentence comes last, which shows that the
  // order of the sentences does not follow that of the calls.
  report.AddChangedChars(TKind::ccFiltered, 1, 9);
  report.AddChangedChars(TKind::ccUndefinedEscape, 4, 2);
  EXPECT_FALSE(report.Empty());
  report.AddChangedChars(TKind::ccUndefinedEscape, 1, 5);
  report.AddChangedChars(TKind::ccNulEscape, 1, 8);
  EXPECT_EQ(report.ChangedChars(TKind::ccUndefinedEscape), (TConversionReport::TChangeCount{5, 2, 2}));
  EXPECT_EQ(report.ChangedChars(TKind::ccNulEscape), (TConversionReport::TChangeCount{1, 1, 8}));
  EXPECT_EQ(report.Warnings(),
            (std::vector<std::string>{
                "1 escape of the character 0 (\\u0000 and the like) in 1 record was left out, first on line 8",
                "5 escapes that JSON does not define (\\x41, \\u12B, \\d and the like) in 2 records were read "
                "leniently (\\x41 as A, \\d as d), first on line 2",
                "1 character outside the allowed set in 1 record was removed by the character filter, first on "
                "line 9",
            }));
  TConversionReport block;
  block.SetDeferred(true);
  block.AddChangedChars(TKind::ccUndefinedEscape, 1, 1);
  TConversionReport replayed;
  block.Replay(replayed);
  EXPECT_EQ(replayed.ChangedChars(TKind::ccUndefinedEscape), (TConversionReport::TChangeCount{1, 1, 1}));
}

TEST(TConversionReport, ReplayedFindingsAreThoseOfOneReport) {
  TConversionReport direct, deferred, replayed;
  deferred.SetDeferred(true);
  for (TConversionReport* r : {&direct, &deferred}) {
    r->AddLateValue("x", 2);
    r->AddCutShort(3, "v");
    r->AddWholeLine(4, false);
    r->AddCutShort(5, "");
    r->AddFoldedValue("a", 6);
    r->AddChangedChars(TConversionReport::TCharChange::ccNulEscape, 2, 7);
    r->AddGuardedValues(3, 8);
  }
  EXPECT_TRUE(deferred.Empty());
  deferred.Replay(replayed, 10);
  direct.Replay(direct);  // not deferred: nothing noted to replay
  // The expected result, built by hand: the same calls in the same order with 10 added to each
  // line, 2 becoming 12 and 8 becoming 18.
  TConversionReport shifted;
  for (TConversionReport* r : {&shifted}) {
    r->AddLateValue("x", 12);
    r->AddCutShort(13, "v");
    r->AddWholeLine(14, false);
    r->AddCutShort(15, "");
    r->AddFoldedValue("a", 16);
    r->AddChangedChars(TConversionReport::TCharChange::ccNulEscape, 2, 17);
    r->AddGuardedValues(3, 18);
  }
  EXPECT_EQ(replayed.Warnings(), shifted.Warnings());
  EXPECT_EQ(replayed.Notes(), shifted.Notes());
  EXPECT_EQ(replayed.CutShortLines(), shifted.CutShortLines());
  EXPECT_EQ(replayed.ChangedChars(TConversionReport::TCharChange::ccNulEscape),
            (TConversionReport::TChangeCount{2, 1, 17}));
}

// Each kind of changed character is one sentence with its count, records and first line,
// in a fixed order; guarded values are a note, lose nothing and leave the report empty.
TEST(TConversionReport, ChangedCharactersAreToldByKind) {
  using TKind = TConversionReport::TCharChange;
  TConversionReport report;
  report.AddGuardedValues(2, 3);
  report.AddGuardedValues(1, 9);
  EXPECT_TRUE(report.Empty());
  EXPECT_EQ(report.Warnings(), std::vector<std::string>{});
  EXPECT_EQ(report.Notes(),
            std::vector<std::string>{
                "3 text values in 2 records started with = + - @, a tab or a carriage return and were written "
                "with a leading ' so that a spreadsheet shows them as text rather than as a formula (numbers "
                "are never changed), first on line 3"});
  report.AddChangedChars(TKind::ccFiltered, 4, 7);
  report.AddChangedChars(TKind::ccMalformedUtf8, 1, 5);
  report.AddChangedChars(TKind::ccFiltered, 1, 2);  // lines come in order in a run; the first kept is the first added
  report.AddChangedChars(TKind::ccLoneSurrogate, 2, 6);
  report.AddChangedChars(TKind::ccNulEscape, 1, 8);
  EXPECT_FALSE(report.Empty());
  EXPECT_EQ(report.Warnings(),
            (std::vector<std::string>{
                "1 ill-formed UTF-8 sequence in 1 record was written as U+FFFD (the replacement character), first "
                "on line 5",
                "2 lone surrogate escapes (\\uD800 to \\uDFFF without their other half) in 1 record were written as "
                "U+FFFD (the replacement character), first on line 6",
                "1 escape of the character 0 (\\u0000 and the like) in 1 record was left out, first on line 8",
                "5 characters outside the allowed set in 2 records were removed by the character filter, first on "
                "line 7",
            }));
  report.Clear();
  EXPECT_TRUE(report.Empty());
  EXPECT_EQ(report.Notes(), std::vector<std::string>{});
}

}  // namespace
}  // namespace dunmarrow

namespace dunmarrow {
namespace {

// For a JSON source each record kept in a warning is told with the line where it starts,
// given when a block's findings are replayed; records no warning keeps are not held.
TEST(TConversionReport, JsonRecordsAreNamedWithTheLinesWhereTheyStart) {
  TConversionReport block;
  block.SetDeferred(true);
  block.AddLateValue("late", 2);
  block.AddLateValue("late", 3);
  block.AddWholeLine(3, false);
  block.AddFoldedValue("a", 1);
  block.AddCutShort(2, "v");
  TConversionReport report;
  // Turns the wording from lines to records: the discovery reads "records 1 to 4", and each
  // finding names a record with its line in brackets.
  report.SetRecordSource(true);
  report.SetDiscoveryLines(4);
  block.Replay(report, 10, [](std::int64_t n) { return 100 * n; });
  const std::vector<std::string> texts = report.Warnings();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_NE(texts[0].find("discovery records (records 1 to 4)"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find("late (2 values, first on record 12 (line 200))"), std::string::npos) << texts[0];
  EXPECT_NE(texts[1].find("1 record could not be read"), std::string::npos) << texts[1];
  EXPECT_NE(texts[1].find(": record 13 (line 300)"), std::string::npos) << texts[1];
  EXPECT_NE(texts[2].find("first on record 11 (line 100)"), std::string::npos) << texts[2];
  EXPECT_NE(texts[3].find(": record 12 (line 200) (at v)"), std::string::npos) << texts[3];
  // The start line is looked up by the shifted number, 13, though the line function was asked for
  // 3.
  EXPECT_EQ(report.StartLine(13), 300);
  // The same findings from NDJSON name lines, as before.
  TConversionReport lines;
  // Replaying leaves the noted findings in the block, so the same ones can go into a second
  // report.
  block.Replay(lines, 10);
  EXPECT_NE(lines.Warnings()[1].find(": line 13"), std::string::npos) << lines.Warnings()[1];
  // No line function was given, so there is no start line to keep and 0 stands for none.
  EXPECT_EQ(lines.StartLine(13), 0);
}

// Changed characters and guarded values name the record and its line like the rest.
TEST(TConversionReport, ChangesAndGuardedValuesOfJsonRecordsNameTheirLines) {
  TConversionReport block;
  block.SetDeferred(true);
  block.AddChangedChars(TConversionReport::TCharChange::ccNulEscape, 2, 3);
  block.AddGuardedValues(1, 1);
  TConversionReport report;
  report.SetRecordSource(true);
  block.Replay(report, 10, [](std::int64_t n) { return 100 * n; });
  ASSERT_EQ(report.Warnings().size(), 1u);
  EXPECT_NE(report.Warnings()[0].find("first on record 13 (line 300)"), std::string::npos) << report.Warnings()[0];
  ASSERT_EQ(report.Notes().size(), 1u);
  EXPECT_NE(report.Notes()[0].find("first on record 11 (line 100)"), std::string::npos) << report.Notes()[0];
}

}  // namespace
}  // namespace dunmarrow
