/*
 * Checks how JSON text is cut into records, from an array, from documents one after another or
 * from the array a record path names, and how the first bytes of an input decide its reading.
 * Split drives the splitter through growing windows, so the tables run with cuts at many places
 * and must give the same records, lines and messages. Other tests go through TLineReader and
 * TRecordReader to check the size limit and the memory given back. The last table gives
 * DetectInputKind and the incremental TInputDetector the same heads and expects them to agree.
 */
#include "textio/JsonSplitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/FailingSource.h"
#include "textio/InputDetection.h"
#include "textio/LineReader.h"
#include "textio/RecordReader.h"
#include "textio/TextBlock.h"

namespace dunmarrow {
namespace {

// Records are copied as strings because a span is only a pair of offsets into a window that lives
// for one pass of the loop. The two lists run in parallel: lines[i] is the line where records[i]
// starts.
struct TSplit {
  std::vector<std::string> records;
  std::vector<std::int64_t> lines;
  std::size_t carried = 0;  // the most bytes a window kept for the next one
};

// Cuts `text` as the reading thread does: windows that grow by `step` bytes from where
// the last cut left off, each in a padded buffer of its own.
TSplit Split(std::string_view text, TInputKind kind, const std::string& path, std::size_t step) {
  TJsonSplitter splitter("src.json", kind, path);
  TSplit out;
  // base is where the uncut text starts and upto where the bytes read so far end, both as offsets
  // into text. With step 7, base 10 and upto 17, a cut of 4 moves base to 14 and leaves 3 bytes
  // carried; the next window is then text from 14 to 24.
  std::size_t base = 0, upto = 0;
  std::vector<TRecordSpan> spans;
  for (;;) {
    upto = std::min(text.size(), upto + step);
    // Only the last window may be taken as complete. At the edge of an earlier one a number such
    // as 12 may still go on, and an open string or record is not yet an error.
    const bool atEnd = upto == text.size();
    std::string window(text.substr(base, upto - base));
    PadText(window);
    // The result is how many bytes at the front of the window are finished with. Zero means
    // nothing can be let go yet, so base stays and the next window holds the same bytes with more
    // after them.
    const std::size_t cut = splitter.Cut(window, 0, atEnd);
    if (cut > 0) {
      // The cut is confirmed first and its spans are fetched after that. They must be used in this
      // pass, as begin and end count from the start of window, not of text.
      splitter.Advance(cut);
      EXPECT_TRUE(splitter.TakeSpans(spans));
      for (const TRecordSpan& span : spans) {
        out.records.push_back(window.substr(span.begin, span.end - span.begin));
        out.lines.push_back(span.line);
      }
      base += cut;
    }
    // Taken after base has moved, so it measures what was left over and not the size of the
    // window.
    out.carried = std::max(out.carried, upto - base);
    // Testing for the end only here gives an empty text one pass as well, with atEnd set.
    if (atEnd) break;
  }
  return out;
}

TEST(TJsonSplitter, EachShapeGivesTheTextOfEachRecordAndItsLine) {
  struct TCase {
    const char* name;
    std::string text;
    TInputKind kind;
    std::string path;
    std::vector<std::string> records;
    std::vector<std::int64_t> lines;
  };
  const std::vector<TCase> cases = {
      {"pretty array",
       "[\n  {\"a\": 1,\n   \"b\": \"x\"},\n  {\"a\": 2}\n]\n",
       TInputKind::ikArray,
       "",
       {"{\"a\": 1,\n   \"b\": \"x\"}", "{\"a\": 2}"},
       {2, 4}},
      {"array on one line",
       "[{\"a\":1},{\"a\":[1,{\"b\":2}]}]",
       TInputKind::ikArray,
       "",
       {"{\"a\":1}", "{\"a\":[1,{\"b\":2}]}"},
       {1, 1}},
      {"empty array", " [ ] \n", TInputKind::ikArray, "", {}, {}},
      {"elements that are not objects",
       "[1, \"s,]\", true, null, -2.5e3, [3]]",
       TInputKind::ikArray,
       "",
       {"1", "\"s,]\"", "true", "null", "-2.5e3", "[3]"},
       {1, 1, 1, 1, 1, 1}},
      {"brackets and quotes inside strings",
       "[{\"a\":\"}]\\\"{[\"},{\"b\":\"\\\\\"}]",
       TInputKind::ikArray,
       "",
       {"{\"a\":\"}]\\\"{[\"}", "{\"b\":\"\\\\\"}"},
       {1, 1}},
      {"documents as jq writes them",
       "{\n  \"a\": 1\n}\n{\n  \"a\": 2\n}\n",
       TInputKind::ikDocuments,
       "",
       {"{\n  \"a\": 1\n}", "{\n  \"a\": 2\n}"},
       {1, 4}},
      {"documents on one line",
       "{\"a\":1}{\"a\":2} {\"a\":3}",
       TInputKind::ikDocuments,
       "",
       {"{\"a\":1}", "{\"a\":2}", "{\"a\":3}"},
       {1, 1, 1}},
      {"scalar documents", "1 2\n\"x\" true", TInputKind::ikDocuments, "", {"1", "2", "\"x\"", "true"}, {1, 1, 2, 2}},
      {"text sequence",
       "\x1E{\"a\":1}\n\x1E{\"a\":2}\n",
       TInputKind::ikDocuments,
       "",
       {"{\"a\":1}", "{\"a\":2}"},
       {1, 2}},
      {"record path",
       "{\"meta\":{\"n\":[1,{\"x\":\"]\"}]},\"statuses\":[{\"id\":1},{\"id\":2}],\"more\":true}",
       TInputKind::ikDocuments,
       "statuses",
       {"{\"id\":1}", "{\"id\":2}"},
       {1, 1}},
      {"record path member written twice: both give their records, in order",
       "{\"data\":[{\"id\":1}],\"n\":2,\"data\":[{\"id\":2},{\"id\":3}]}",
       TInputKind::ikDocuments,
       "data",
       {"{\"id\":1}", "{\"id\":2}", "{\"id\":3}"},
       {1, 1, 1}},
      {"record path names written with escapes",
       "{\"datum\":[{\"id\":0}],\"d\\u0061ta\":{\"\\u00e9\\\"\\\\\\ud83d\\ude00\":[{\"id\":1}]}}",
       TInputKind::ikDocuments,
       "data.\xC3\xA9\"\\\xF0\x9F\x98\x80",
       {"{\"id\":1}"},
       {1}},
      {"nested record path written twice",
       "{\"data\":{\"items\":[1]},\"data\":{\"n\":0,\"items\":[2],\"items\":[3]}}",
       TInputKind::ikDocuments,
       "data.items",
       {"1", "2", "3"},
       {1, 1, 1}},
      {"skipped members of every kind",
       "{\"a\":{\"b\":[1,-0.5,2e9,3.25E-2,0,true,false,null,\"\\u00E9\\\"\\\\\\/\\b\\f\\n\\r\\t\"],\"c\":{},\n"
       "\"d\":[]},\"e\":-7,\"f\":\"x\",\"data\":[{\"id\":1}],\"g\":[[{}]],\"h\":0}",
       TInputKind::ikDocuments,
       "data",
       {"{\"id\":1}"},
       {2}},
      {"dotted record path",
       "{\"data\": {\"count\": 2,\n \"items\": [\n {\"id\":1},\n {\"id\":2}]}}\n",
       TInputKind::ikDocuments,
       "data.items",
       {"{\"id\":1}", "{\"id\":2}"},
       {3, 4}},
  };
  for (const TCase& c : cases) {
    // A step of 1 puts a window edge after each byte, so also inside escapes, literals and
    // numbers, while 100000 takes even the longest text whole. The result must not depend on the
    // step.
    for (const std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{100000}}) {
      SCOPED_TRACE(std::string(c.name) + ", windows growing by " + std::to_string(step));
      const TSplit split = Split(c.text, c.kind, c.path, step);
      EXPECT_EQ(split.records, c.records);
      EXPECT_EQ(split.lines, c.lines);
    }
  }
}

TEST(TJsonSplitter, BrokenOrCutStructureNamesLineColumnAndWhatWasExpected) {
  struct TCase {
    const char* name;
    std::string text;
    TInputKind kind;
    std::string path;
    std::string message;
  };
  // Lines and columns count from 1 and point at the offending byte, or one past the last byte when
  // the data ends too early: the open string has 8 bytes, so its error is at column 9. The closing
  // "(after record N)" appears only once a record has been completed, which is why the text with
  // no array at all lacks it.
  const std::vector<TCase> cases = {
      {"missing comma", "[\n{\"a\":1}\n{\"a\":2}]", TInputKind::ikArray, "",
       "Line 3, column 1 of \"src.json\": expected \",\" or \"]\" after a record, found \"{\" (after record 1)."},
      {"truncated array", "[\n {\"a\":1},\n {\"a\":2}\n", TInputKind::ikArray, "",
       "Line 4, column 1 of \"src.json\": the data ends where \",\" or \"]\" after a record was expected (after "
       "record 2)."},
      {"truncated record", "[{\"a\":1},\n {\"a\":", TInputKind::ikArray, "",
       "Line 2, column 7 of \"src.json\": the data ends inside a record (expected \"}\" or \"]\") (after record 1)."},
      {"open string", "{\"a\":\"x}", TInputKind::ikDocuments, "",
       "Line 1, column 9 of \"src.json\": the data ends inside a string (expected '\"')."},
      {"text after the array", "[{\"a\":1}] x", TInputKind::ikArray, "",
       "Line 1, column 11 of \"src.json\": expected the end of the data, found \"x\" (after record 1)."},
      {"no array", "  {\"a\":1}", TInputKind::ikArray, "",
       "Line 1, column 3 of \"src.json\": expected \"[\" (an array of records), found \"{\"."},
      {"trailing comma", "[{\"a\":1},]", TInputKind::ikArray, "",
       "Line 1, column 10 of \"src.json\": expected a record, found \"]\" (after record 1)."},
      {"record path missing", "{\"data\":[{\"id\":1}]}", TInputKind::ikDocuments, "items",
       "Line 1, column 19 of \"src.json\": the object closes without the member \"items\" holding the records."},
      {"record path not an array", "{\"items\":{\"id\":1}}", TInputKind::ikDocuments, "items",
       "Line 1, column 10 of \"src.json\": expected \"[\" (the array of records \"items\"), found \"{\"."},
      {"garbage between documents", "{\"a\":1}\n:", TInputKind::ikDocuments, "",
       "Line 2, column 1 of \"src.json\": expected a JSON value, found \":\" (after record 1)."},
  };
  for (const TCase& c : cases) {
    for (const std::size_t step : {std::size_t{3}, std::size_t{100000}}) {
      SCOPED_TRACE(std::string(c.name) + ", windows growing by " + std::to_string(step));
      try {
        // The returned split is dropped, as only the exception matters. Records found before the
        // fault do not stop it from being thrown.
        Split(c.text, c.kind, c.path, step);
        ADD_FAILURE() << "no error";
      } catch (const ESyntaxError& e) {
        // Window edges must not shift the position: a window that begins in the middle of a line
        // still has to report the column counted from that line's start.
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    }
  }
}

// The members beside the record path are skipped, but read as JSON: broken text there
// fails as broken structure elsewhere does, wherever the windows cut it.
TEST(TJsonSplitter, BrokenSkippedMembersFailNamingLineColumnAndWhatWasExpected) {
  struct TCase {
    const char* name;
    std::string text;
    std::string message;  // after "Line L, column C of "src.json": "
  };
  // The position is the first byte that cannot be right, not the start of the value. In
  // `{"w":tru,` the literal starts at column 6, but the comma at column 9 is where "true" breaks
  // off. In `01` the 0 at column 6 is already a whole number, so the 1 at column 7 is reported as
  // a missing comma or brace. Where a text has two faults, as in the first row with its later
  // `tru`, the earlier one is named.
  const std::vector<TCase> cases = {
      {"missing comma in an object", "{\"x\":{\"y\":1 \"z\":2},\"w\":tru,\"data\":[]}",
       "Line 1, column 13 of \"src.json\": expected \",\" or \"}\", found \"\"\"."},
      {"literal cut short", "{\"w\":tru,\"data\":[]}",
       "Line 1, column 9 of \"src.json\": expected \"true\", found \",\"."},
      {"misspelt literal", "{\"w\":[nulL],\"data\":[]}",
       "Line 1, column 10 of \"src.json\": expected \"null\", found \"L\"."},
      {"word that is no value", "{\"w\":x,\"data\":[]}",
       "Line 1, column 6 of \"src.json\": expected a value, found \"x\"."},
      {"leading zero", "{\"w\":01,\"data\":[]}",
       "Line 1, column 7 of \"src.json\": expected \",\" or \"}\" after a member, found \"1\"."},
      {"minus alone", "{\"w\":[-],\"data\":[]}",
       "Line 1, column 8 of \"src.json\": expected a digit after \"-\", found \"]\"."},
      {"no fraction digits", "{\"w\":1.,\"data\":[]}",
       "Line 1, column 8 of \"src.json\": expected a digit after \".\", found \",\"."},
      {"no exponent digits", "{\"w\":1e+}",
       "Line 1, column 9 of \"src.json\": expected a digit in the exponent, found \"}\"."},
      {"unknown escape", "{\"w\":\"a\\qb\",\"data\":[]}",
       "Line 1, column 9 of \"src.json\": expected one of \" \\ / b f n r t u after a backslash, found \"q\"."},
      {"bad hex digit", "{\"w\":\"\\u12G4\",\"data\":[]}",
       "Line 1, column 11 of \"src.json\": expected four hex digits after \"\\u\", found \"G\"."},
      {"line break inside a string", "{\"w\":\"a\nb\",\"data\":[]}",
       "Line 1, column 8 of \"src.json\": expected '\"' or a character of the string (a control character is "
       "written escaped), found the byte 0x0A."},
      {"control character in a member name on the path", "{\"da\tta\":[]}",
       "Line 1, column 5 of \"src.json\": expected '\"' or a character of the string (a control character is "
       "written escaped), found the byte 0x09."},
      {"unknown escape in a member name on the path", "{\"d\\a\":[]}",
       "Line 1, column 5 of \"src.json\": expected one of \" \\ / b f n r t u after a backslash, found \"a\"."},
      {"trailing comma in an array", "{\"w\":[1,],\"data\":[]}",
       "Line 1, column 9 of \"src.json\": expected a value, found \"]\"."},
      {"trailing comma in an object", "{\"w\":{\"a\":1,},\"data\":[]}",
       "Line 1, column 13 of \"src.json\": expected a member name, found \"}\"."},
      {"missing colon", "{\"w\":{\"a\" 1},\"data\":[]}",
       "Line 1, column 11 of \"src.json\": expected \":\" after a member name, found \"1\"."},
      {"comma first", "{\"w\":{,},\"data\":[]}",
       "Line 1, column 7 of \"src.json\": expected a member name or \"}\", found \",\"."},
      {"wrong closing bracket", "{\"w\":[1}",
       "Line 1, column 8 of \"src.json\": expected \",\" or \"]\", found \"}\"."},
      {"after the records, on a later line", "{\"data\":[{\"id\":1}],\n\"w\":{\n  \"y\":1\n  \"z\":2}}",
       "Line 4, column 3 of \"src.json\": expected \",\" or \"}\", found \"\"\" (after record 1)."},
      {"data ending inside a skipped member", "{\"w\":[1,{\"a\":2}",
       "Line 1, column 16 of \"src.json\": the data ends inside a member (expected \",\" or \"]\")."},
      {"data ending inside a skipped number", "{\"w\":[12",
       "Line 1, column 9 of \"src.json\": the data ends inside a member (expected \",\" or \"]\")."},
  };
  for (const TCase& c : cases) {
    // With steps of 1 and 5 a literal, an escape or a number is split between windows, so how far
    // it was read has to be remembered from one call of Cut to the next.
    for (const std::size_t step : {std::size_t{1}, std::size_t{5}, std::size_t{100000}}) {
      SCOPED_TRACE(std::string(c.name) + ", windows growing by " + std::to_string(step));
      try {
        // The path is "data" for the whole table, so the member "w" is beside it and gets skipped.
        // Names are checked as well: the rows with a raw tab and with `\a` fail inside a member
        // name, before it can be compared with the path.
        Split(c.text, TInputKind::ikDocuments, "data", step);
        ADD_FAILURE() << "no error";
      } catch (const ESyntaxError& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    }
  }
}

// White space between records and members beside the record path are cut away as they
// are scanned: a window never carries more than the record still open and a chunk.
TEST(TJsonSplitter, WhatLiesOutsideRecordsIsNeverCarried) {
  // Both fillers are 1 MiB, 256 times the window step of 4096 used below, so a splitter that held
  // on to them would carry far more than the bound allows.
  const std::string blank(1 << 20, ' '), member = "\"" + std::string(1 << 20, 'x') + "\"";
  struct TCase {
    const char* name;
    std::string text;
    TInputKind kind;
    std::string path;
    std::vector<std::string> records;
  };
  const std::vector<TCase> cases = {
      {"white space between elements",
       "[{\"a\":1}," + blank + "\n{\"a\":2}]",
       TInputKind::ikArray,
       "",
       {"{\"a\":1}", "{\"a\":2}"}},
      {"white space between documents",
       "{\"a\":1}" + blank + "{\"a\":2}",
       TInputKind::ikDocuments,
       "",
       {"{\"a\":1}", "{\"a\":2}"}},
      {"a long member beside the record path",
       "{\"data\":[{\"a\":1}],\"w\":[" + member + "],\"data\":[{\"a\":2}]}",
       TInputKind::ikDocuments,
       "data",
       {"{\"a\":1}", "{\"a\":2}"}},
      {"a long member name", "{" + member + ":1,\"data\":[{\"a\":1}]}", TInputKind::ikDocuments, "data", {"{\"a\":1}"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TSplit split = Split(c.text, c.kind, c.path, 4096);
    EXPECT_EQ(split.records, c.records);
    // The records here are only 7 bytes long, so what is left after a cut stays small. The bound
    // is well below one step, which means that not even a single window of filler may be kept
    // back.
    EXPECT_LT(split.carried, 128u);
  }
}

// A record over the size limit is named by its number and the line where it starts,
// whether it is longer than a block read or not; what lies outside records is never
// counted against the limit.
TEST(TJsonSplitter, OnlyARecordCountsAgainstTheSizeLimit) {
  // Reads a text through the whole chain, source, line reader and record reader, with a limit of
  // 1024 bytes. Each record is copied into out before the next call to Next reuses the view.
  auto read = [](const std::string& text, const std::string& path) {
    TLineReader reader(std::make_unique<test::TMemorySource>(text), "src.json");
    reader.SetMaxLineSize(1024);
    TRecordReader records(reader, TRecordFormat{TInputFormat::ifJSON, path});
    std::vector<std::string> out;
    for (std::string_view record; records.Next(record);) out.emplace_back(record);
    return out;
  };
  // Each filler is 3 MiB against a limit of 1 KiB, so counting even a small part of it would make
  // the two reads below fail.
  const std::string blank(3 << 20, '\n'), member(3 << 20, 'x');
  EXPECT_EQ(read("[{\"a\":1}," + blank + "{\"a\":2}]", ""), (std::vector<std::string>{"{\"a\":1}", "{\"a\":2}"}));
  EXPECT_EQ(read("{\"w\":\"" + member + "\",\"data\":[{\"a\":1}]}", "data"), std::vector<std::string>{"{\"a\":1}"});
  // Both sizes are over 1024 bytes, so the message must be the same however much of the record has
  // been read when the limit is noticed.
  for (const std::size_t size : {std::size_t{3000}, std::size_t{300000}}) {
    SCOPED_TRACE(size);
    const std::string text = "[{\"a\":1}," + blank + "{\"a\":2},\n {\"b\":\"" + std::string(size, 'x') + "\"}]";
    try {
      read(text, "");
      ADD_FAILURE() << "no error";
    } catch (const ELineTooLongError& e) {
      EXPECT_EQ(std::string(e.what()), "Record 3 (line " + std::to_string(blank.size() + 2) +
                                           ") of \"src.json\" is longer than the line size limit of 1 KiB.");
    }
  }
}

// The block a long record was read into is given back at the end of the source, and by
// Trim once its records were all returned, so the reader that found the columns holds
// no second copy of a long record while the rest of the run reads it again.
TEST(TJsonSplitter, RecordReaderGivesBackTheBlockOfALongRecord) {
  const std::string record = "{\"a\":\"" + std::string(4 << 20, 'x') + "\"}";
  for (const bool toTheEnd : {false, true}) {
    SCOPED_TRACE(toTheEnd ? "read to the end" : "trimmed");
    TLineReader reader(std::make_unique<test::TMemorySource>("[" + record + "]"), "src.json");
    TRecordReader records(reader, TRecordFormat{TInputFormat::ifJSON, ""});
    std::string_view first;
    // After this call the only record has been returned, but the end of the array has not been
    // asked for, so the block is still held and has room for the 4 MiB record.
    ASSERT_TRUE(records.Next(first));
    EXPECT_EQ(first, record);
    EXPECT_GE(records.BlockCapacity(), record.size());
    if (toTheEnd) {
      // Asking for a second record finds the closing bracket and the end of the source, which
      // alone has to release the block, without a call to Trim.
      EXPECT_FALSE(records.Next(first));
    } else {
      records.Trim();
    }
    // Less than 1 MiB shows that the block is really given up and not just marked empty, as the
    // record took more than 4 MiB.
    EXPECT_LT(records.BlockCapacity(), std::size_t{1} << 20);
  }
}

// Strings full of backslashes, quotes and brackets, split across chunks anywhere: the
// records found are exactly the elements written.
TEST(TJsonSplitter, EscapesAndBracketsInStringsNeverEndARecordEarly) {
  // With a fixed seed a failing round can be repeated. Taking remainders of the raw numbers keeps
  // the texts equal across standard libraries, which the standard's distributions do not promise.
  std::mt19937 random(12345);
  // The line break goes into the strings unescaped. Text inside a record is passed on as it
  // stands, unlike in a skipped member, where the same byte is an error.
  const std::string alphabet = "ab\\\"{}[],:\n ";
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> elements;
    std::string text = "[";
    const int n = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < n; ++e) {
      std::string value;
      const int len = static_cast<int>(random() % 150);
      for (int k = 0; k < len; ++k) {
        const char c = alphabet[random() % alphabet.size()];
        // Escaping these two keeps the string open until the quote written after value: a drawn
        // `"` becomes `\"`, and a drawn `\` becomes `\\`, so it cannot escape what follows.
        if (c == '\\' || c == '"') value += '\\';
        value += c;
      }
      // The same value appears directly in the record and again inside a nested array and object,
      // so its stray brackets are met at two depths.
      std::string element = "{\"k\":\"" + value + "\",\"n\":[{\"m\":\"" + value + "\"}]}";
      // No separator is drawn before the first element; the others follow a bare comma or a comma
      // with a line break and a space, neither of which may end up in a record.
      if (e > 0) text += random() % 2 ? ",\n " : ",";
      text += element;
      elements.push_back(element);
    }
    text += "]";
    // Steps run from 1 to 90 bytes and a value is drawn from up to 149 characters, so window edges
    // often fall inside a string, also between a backslash and the character it escapes.
    const std::size_t step = 1 + random() % 90;
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(Split(text, TInputKind::ikArray, "", step).records, elements);
  }
}

// The expected answer has two parts: whether the bytes seen so far settle the reading, and which
// reading it is. final says that no more bytes will come, and then each row here expects a
// decision, even for an empty input.
TEST(DetectInputKind, FirstBytesDecideTheReading) {
  struct TCase {
    const char* name;
    std::string head;
    bool final;
    bool decided;
    TInputKind kind;
  };
  // An object over several lines counts as documents only once it has closed as valid JSON: `{`,
  // `"a": 1` on its own line and then `}` decides it, while without the brace it stays open, and a
  // trailing comma makes it NDJSON. A closed array on one line must wait unless the input has
  // ended, because `[1,2]` may be followed by `[3,4]` on the next line, which is NDJSON of arrays.
  // An array line longer than kArrayLineBytes is taken as an array without waiting for its end.
  const std::vector<TCase> cases = {
      {"NDJSON", "{\"a\":1}\n{\"a\":2}\n", false, true, TInputKind::ikNDJSON},
      {"NDJSON of one line", "{\"a\":1}\n", true, true, TInputKind::ikNDJSON},
      {"pretty object", "{\n  \"a\": 1\n}\n", false, true, TInputKind::ikDocuments},
      {"pretty object not closed yet", "{\n  \"a\": 1\n", false, false, TInputKind::ikDocuments},
      {"NDJSON whose first line is cut short", "{\"a\":\n{\"a\":1}\n{\"a\":2}\n", true, true, TInputKind::ikNDJSON},
      {"a whole object first on its line, another after it", "{\"a\":1} {\"b\":2}\n", false, true,
       TInputKind::ikNDJSON},
      {"NDJSON whose first line closes on the next", "{\"a\":1\n\"a\":1}\n{\"a\":2}\n", false, true,
       TInputKind::ikNDJSON},
      {"NDJSON with lone CR breaks", "{\"a\":1}\r{\"a\":2}\r", false, true, TInputKind::ikNDJSON},
      {"NDJSON with lone CR breaks, an object first then text", "{\"a\":1}\rhello\r", false, true,
       TInputKind::ikNDJSON},
      {"pretty object with CR LF breaks", "{\r\n  \"a\": 1\r\n}\r\n", false, true, TInputKind::ikDocuments},
      {"pretty object with lone CR breaks", "{\r  \"a\": 1\r}\r", false, true, TInputKind::ikDocuments},
      {"pretty object after blank lines", "\n\r\n \t{\n  \"a\": 1\n}", false, true, TInputKind::ikDocuments},
      {"pretty object with every kind of value",
       "{\n  \"s\": \"x\\u00e9\\n\\\"\\/\xC3\xA9\", \"n\": -1.5e+3, \"m\": 0.25E-2, \"z\": 0, \"e\": 2e9,\n"
       "  \"t\": true, \"f\": false, \"u\": null, \"a\": [], \"o\": {},\n  \"l\": [1, {\"k\": [true, \"]}\"]}]\n}",
       false, true, TInputKind::ikDocuments},
      {"pretty object with the non-finite numbers some writers emit",
       "{\n  \"a\": NaN,\n  \"b\": [Infinity, -Infinity]\n}\n", false, true, TInputKind::ikDocuments},
      {"pretty object with a word that is no number", "{\n  \"a\": Nan\n}\n", false, true, TInputKind::ikNDJSON},
      {"pretty object missing a comma", "{\n  \"a\": 1\n  \"b\": 2\n}\n", false, true, TInputKind::ikNDJSON},
      {"pretty object with a trailing comma", "{\n  \"a\": 1,\n}\n", false, true, TInputKind::ikNDJSON},
      {"pretty object with a leading zero", "{\n  \"a\": 01\n}\n", false, true, TInputKind::ikNDJSON},
      {"pretty object with a bare fraction", "{\n  \"a\": 1.\n}\n", false, true, TInputKind::ikNDJSON},
      {"pretty object with a bad literal", "{\n  \"a\": tru\n}\n", false, true, TInputKind::ikNDJSON},
      {"pretty object with a bad escape", "{\n  \"a\": \"\\x\"\n}\n", false, true, TInputKind::ikNDJSON},
      {"pretty object with a short unicode escape", "{\n  \"a\": \"\\u12\"\n}\n", false, true, TInputKind::ikNDJSON},
      {"pretty object with a tab inside a string", "{\n  \"a\": \"x\ty\"\n}\n", false, true, TInputKind::ikNDJSON},
      {"pretty object with a name that is no string", "{\n  a: 1\n}\n", false, true, TInputKind::ikNDJSON},
      {"pretty object with a mismatched bracket", "{\n  \"a\": [1}\n}\n", false, true, TInputKind::ikNDJSON},
      {"pretty object valid so far", "{\n  \"a\": [1, 2.5e", false, false, TInputKind::ikNDJSON},
      {"pretty object valid and open at the end", "{\n  \"a\": [1, 2.5e", true, true, TInputKind::ikNDJSON},
      {"array whose first line is still open past its window", "[" + std::string(kArrayLineBytes, '1'), false, true,
       TInputKind::ikArray},
      {"NDJSON of arrays with lone CR breaks", "[1,2]\r[3,4]\r", false, true, TInputKind::ikNDJSON},
      {"array on one line, a lone CR at the end", "[1,2]\r", true, true, TInputKind::ikArray},
      {"pretty array", "  [\n {\"a\":1}\n]", false, true, TInputKind::ikArray},
      {"array on one line", "[{\"a\":1},{\"a\":2}]", true, true, TInputKind::ikArray},
      {"array on one line, more may follow", "[{\"a\":1}]\n", false, false, TInputKind::ikArray},
      {"NDJSON of arrays", "[1,2]\n[3,4]\n", false, true, TInputKind::ikNDJSON},
      {"text sequence", "\x1E{\"a\":1}\n", false, true, TInputKind::ikDocuments},
      {"a string in braces on one line", "{\"a\":\"{\\\"\\n\"}\n", false, true, TInputKind::ikNDJSON},
      {"not JSON", "hello\n", false, true, TInputKind::ikNDJSON},
      {"empty", "", true, true, TInputKind::ikNDJSON},
      {"first object still open", "{\"a\":\"xxxx", false, false, TInputKind::ikNDJSON},
      {"first object open at the end", "{\"a\":\"xxxx", true, true, TInputKind::ikNDJSON},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TInputKind kind = TInputKind::ikNDJSON;
    EXPECT_EQ(DetectInputKind(c.head, c.final, kind), c.decided);
    // In the rows that stay undecided the kind only fills the table and is not compared.
    if (c.decided) {
      EXPECT_EQ(kind, c.kind);
    }
    // Fed a byte at a time, as a pipe may give it, the detector decides alike.
    TInputDetector detector;
    // Feeding does not stop at a decision, so bytes that come after it must leave it unchanged.
    // The view covers one loop variable, so the detector cannot count on it once Feed has
    // returned.
    for (const char b : c.head) detector.Feed(std::string_view(&b, 1));
    // Without Finish the detector has to stay undecided in the rows marked so. For the empty head
    // nothing is fed at all, and Finish alone brings about the decision.
    if (c.final) detector.Finish();
    EXPECT_EQ(detector.Decided(), c.decided);
    if (c.decided) {
      EXPECT_EQ(detector.Kind(), c.kind);
    }
  }
}

}  // namespace
}  // namespace dunmarrow
