// `dunmarrow convert` and `columns` on JSON sources, run as a user would: each shape (an
// array, pretty documents, a text sequence, a record path, compressed, on standard
// input) gives the CSV of the same records written as NDJSON; broken or cut-off JSON
// fails naming the line and column and keeps the old output; the report names records
// and the lines where they start; --input and --records choose the reading.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/ProgramRun.h"
#include "support/Compressed.h"
#include "support/Records.h"

namespace dunmarrow {
namespace {

class TJsonSourceTest : public TIsolatedProgramTest {
 protected:
  TJsonSourceTest() : TIsolatedProgramTest("json") {}
};

// Nested names, a non-ASCII value, escapes, brackets and commas inside strings, an element
// that is no object, and a name first met in the third record.
const std::vector<std::string> kRecords = {
    R"({"id":1,"user":{"name":"Ann","city":"K)"
    "\xC3\xB6"
    R"(ln"},"note":"a,[b]{c}\"d\\"})",
    R"({"id":2,"user":{"name":"Bo"},"tags":[1,2]})",
    R"({"id":3,"late":true})",
    R"([1,2])",
    R"({"id":4,"note":"line\nbreak"})",
};

std::string Ndjson() {
  std::string text;
  for (const std::string& r : kRecords) text += r + "\n";
  return text;
}

using test::PrettyObject;

TEST_F(TJsonSourceTest, EachShapeConvertsLikeTheSameRecordsAsNdjson) {
  WriteFile(Path("plain.ndjson"), Ndjson());
  const std::vector<std::string> options = {"--header", "--quiet", "--discover-lines=2"};
  auto convert = [&](const std::string& source, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"convert", source, "out.csv"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), more.begin(), more.end());
    const TRunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ReadFile(Path("out.csv"));
  };
  const std::string expected = convert("plain.ndjson");
  ASSERT_NE(expected.find("K\xC3\xB6ln"), std::string::npos) << expected;
  const std::string expectedColumns = Run({"columns", "plain.ndjson", "--discover-lines=all"}).out;
  ASSERT_EQ(expectedColumns, "id\nuser_name\nuser_city\nnote\ntags\nlate\nColumn 1\n");

  std::string array = "[", prettyArray = "[\n", documents, sequence, wrapped = "{\"count\":5,\"data\":{\"items\":[";
  for (std::size_t i = 0; i < kRecords.size(); ++i) {
    array += (i > 0 ? "," : "") + kRecords[i];
    prettyArray += (i > 0 ? ",\n  " : "  ") + PrettyObject(kRecords[i]);
    documents += PrettyObject(kRecords[i]) + "\n";
    sequence += "\x1E" + kRecords[i] + "\n";
    wrapped += (i > 0 ? ",\n" : "\n") + kRecords[i];
  }
  array += "]";
  prettyArray += "\n]\n";
  wrapped += "]},\"next\":null}";
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> options;
  } shapes[] = {
      {"array.json", array, {}},
      {"pretty.json", prettyArray, {}},
      {"documents.json", documents, {}},
      {"sequence.json", sequence, {}},
      {"wrapped.json", wrapped, {"--records=data.items"}},
      {"pretty.json.gz", GzipBytes(prettyArray), {}},
      {"ndjson-as-json.json", Ndjson(), {"--input=json"}},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.name);
    WriteFile(Path(s.name), s.text);
    EXPECT_EQ(convert(s.name, s.options), expected);
    std::vector<std::string> args = {"columns", s.name, "--discover-lines=all"};
    args.insert(args.end(), s.options.begin(), s.options.end());
    const TRunResult columns = Run(args);
    EXPECT_EQ(columns.exitCode, 0) << columns.err;
    EXPECT_EQ(columns.out, expectedColumns);
  }
  // From standard input, to standard output.
  const TRunResult piped = Run({"convert", "-", "-", "--header", "--quiet", "--discover-lines=2"}, prettyArray);
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.out, expected);
}

// Pretty printed all through, arrays inside records and records that are arrays come out
// as the compact NDJSON of the same records writes them, byte for byte; blanks inside
// strings stay.
TEST_F(TJsonSourceTest, PrettyArraysGiveTheBytesOfCompactNdjson) {
  const std::vector<std::string> records = {
      R"({"id":1,"tags":["a b","c"],"m":[[1,2],[]],"o":{"t":[{"k":[true,null,"x , y"]}]}})",
      R"({"id":2,"tags":[],"note":"two  spaces"})",
      R"([["x",1],{"a":[2]}])",
      R"("a record that is text")",
  };
  const auto [ndjson, array, documents] = test::PrettyShapes(records);
  WriteFile(Path("plain.ndjson"), ndjson);
  const TRunResult plain = Run({"convert", "plain.ndjson", "-", "--header", "--arrays=text"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  ASSERT_NE(plain.out.find(R"("[{""k"":[true,null,""x , y""]}]")"), std::string::npos) << plain.out;
  for (const auto& [name, text] : {std::pair{"array.json", array}, std::pair{"documents.json", documents}}) {
    SCOPED_TRACE(name);
    WriteFile(Path(name), text);
    const TRunResult r = Run({"convert", name, "-", "--header", "--arrays=text"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
  }
}

// The findings name each record by its number and the line where it starts.
TEST_F(TJsonSourceTest, ReportNamesRecordsAndTheLinesWhereTheyStart) {
  std::string pretty = "[\n";
  for (std::size_t i = 0; i < kRecords.size(); ++i) pretty += (i > 0 ? ",\n  " : "  ") + PrettyObject(kRecords[i]);
  pretty += "\n]\n";
  WriteFile(Path("pretty.json"), pretty);
  const TRunResult r = Run({"convert", "pretty.json", "out.csv", "--discover-lines=2", "--columns=id"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("5 rows converted."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("first met after the discovery records (records 1 to 2)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("late (1 value, first on record 3 (line 12))"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 record could not be read as a JSON object"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": record 4 (line 16)"), std::string::npos) << r.err;
}

TEST_F(TJsonSourceTest, BrokenOrCutOffJsonFailsNamingLineAndColumnAndKeepsTheOldOutput) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> options;
    const char* message;
  } cases[] = {
      {"truncated array",
       "[\n  {\"id\":1},\n  {\"id\":2}\n",
       {},
       "Line 4, column 1 of \"src.json\": the data ends where \",\" or \"]\" after a record was expected (after "
       "record 2)."},
      {"missing comma",
       "[\n  {\"id\":1}\n  {\"id\":2}\n]\n",
       {},
       "Line 3, column 3 of \"src.json\": expected \",\" or \"]\" after a record, found \"{\" (after record 1)."},
      {"cut inside a record",
       "{\n  \"id\": 1\n}\n{\n  \"id\": ",
       {},
       "Line 5, column 9 of \"src.json\": the data ends inside a record (expected \"}\" or \"]\") (after record 1)."},
      {"no such record path",
       "{\"data\":[{\"id\":1}]}",
       {"--records=items"},
       "Line 1, column 19 of \"src.json\": the object closes without the member \"items\" holding the records."},
      {"text after the array",
       "[\n{\"id\":1}\n]\n]\n",
       {},
       "Line 4, column 1 of \"src.json\": expected the end of the data, found \"]\" (after record 1)."},
      {"broken member beside the record path",
       "{\"x\":{\"y\":1 \"z\":2},\"w\":tru,\"data\":[{\"id\":1}]}",
       {"--records=data"},
       "Line 1, column 13 of \"src.json\": expected \",\" or \"}\", found \"\"\"."},
      {"broken literal beside the record path",
       "{\"data\":[{\"id\":1}],\n\"w\":tru}",
       {"--records=data"},
       "Line 2, column 8 of \"src.json\": expected \"true\", found \"}\" (after record 1)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("src.json"), c.text);
    const std::string old = "old,content\r\n";
    WriteFile(Path("out.csv"), old);
    std::vector<std::string> args = {"convert", "src.json", "out.csv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const TRunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(Path("out.csv")), old);
    EXPECT_EQ(FilesIn(Private()), std::vector<std::string>{});
    args[0] = "columns";
    args.erase(args.begin() + 2);
    args.push_back("--discover-lines=all");
    const TRunResult columns = Run(args);
    EXPECT_EQ(columns.exitCode, 1);
    EXPECT_NE(columns.err.find(c.message), std::string::npos) << columns.err;
  }
}

// A record over the size limit fails the run naming the record and its line, whether
// discovery or the conversion meets it.
TEST_F(TJsonSourceTest, RecordOverTheSizeLimitIsNamedWithItsLine) {
  const std::string longValue(3000, 'x');
  // 20000 records before it take the long one past the blocks discovery reads.
  for (const int before : {2, 20000}) {
    std::string text = "[\n";
    for (int i = 1; i <= before; ++i) text += "  {\"a\": " + std::to_string(i) + "},\n";
    WriteFile(Path("long.json"), text + "  {\"a\":\n \"" + longValue + "\"}\n]\n");
    const std::string message = "Record " + std::to_string(before + 1) + " (line " + std::to_string(before + 2) +
                                ") of \"long.json\" is longer than the line size limit of 1 KiB.";
    for (const char* lines : {"--discover-lines=1", "--discover-lines=all"}) {
      SCOPED_TRACE(std::to_string(before) + " records before, " + lines);
      WriteFile(Path("out.csv"), "old\r\n");
      const TRunResult r = Run({"convert", "long.json", "out.csv", "--max-line-size=1K", lines});
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
      EXPECT_EQ(ReadFile(Path("out.csv")), "old\r\n");
    }
  }
}

// NDJSON the first lines of which look like the start of JSON documents is still read
// as NDJSON, exactly as --input=ndjson reads it: a first line that closes on the next,
// lines that end at a lone CR, two objects on the first line, a multi-line first object
// that is no valid JSON.
TEST_F(TJsonSourceTest, NdjsonWhoseFirstLinesLookLikeDocumentsStaysNdjson) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"first line closes on the next", "{\"a\":1\n\"a\":1}\n{\"a\":3}\n{\"b\":4}\n"},
      {"lone CR breaks", "{\"a\":1}\rhello\r{\"a\":2,\"b\":3}\r"},
      {"two objects on the first line", "{\"a\":1} {\"b\":2}\n{\"a\":3}\n"},
      {"first object missing a comma", "{\n  \"a\": 1\n  \"b\": 2\n}\n{\"a\":5}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("src.ndjson"), c.text);
    const std::vector<std::string> args = {"convert", "src.ndjson", "out.csv", "--header", "--eol=unix"};
    std::vector<std::string> ndjsonArgs = args;
    ndjsonArgs.push_back("--input=ndjson");
    const TRunResult asNdjson = Run(ndjsonArgs);
    ASSERT_EQ(asNdjson.exitCode, 0) << asNdjson.err;
    const std::string expected = ReadFile(Path("out.csv"));
    const TRunResult detected = Run(args);
    EXPECT_EQ(detected.exitCode, 0) << detected.err;
    EXPECT_EQ(ReadFile(Path("out.csv")), expected);
    EXPECT_EQ(detected.err, asNdjson.err);
    const TRunResult columns = Run({"columns", "src.ndjson", "--discover-lines=all"});
    EXPECT_EQ(columns.out, Run({"columns", "src.ndjson", "--discover-lines=all", "--input=ndjson"}).out);
  }
  // Asked for JSON, the two objects on the first line are two documents.
  WriteFile(Path("src.json"), cases[2].text);
  const TRunResult json = Run({"convert", "src.json", "out.csv", "--header", "--eol=unix", "--input=json"});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(ReadFile(Path("out.csv")), "a,b\n1,\n,2\n3,\n");
}

// A pretty first document of several MiB, from a file and from standard input, is read
// as documents: the same CSV as its records written as NDJSON.
TEST_F(TJsonSourceTest, LongPrettyFirstDocumentIsReadAsDocuments) {
  const std::string longRecord = R"({"id":1,"text":")" + std::string(std::size_t{3} << 20, 'x') + R"(","tags":[1,2]})";
  const std::vector<std::string> records = {longRecord, kRecords[1], kRecords[2]};
  std::string ndjson, pretty;
  for (const std::string& r : records) {
    ndjson += r + "\n";
    pretty += PrettyObject(r) + "\n";
  }
  WriteFile(Path("plain.ndjson"), ndjson);
  WriteFile(Path("pretty.json"), pretty);
  const std::vector<std::string> options = {"--header", "--quiet", "--eol=unix"};
  auto convert = [&](const std::string& source, const std::string& input = {}) {
    std::vector<std::string> args = {"convert", source, "-"};
    args.insert(args.end(), options.begin(), options.end());
    const TRunResult r = source == "-" ? RunWithInput(args, input) : Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  };
  const std::string expected = convert("plain.ndjson");
  ASSERT_NE(expected.find("id,text,tags"), std::string::npos) << expected.substr(0, 100);
  // (Compared whole, shown by their starts: the outputs hold the long value.)
  for (const auto& [source, input] : {std::pair<std::string, std::string>{"pretty.json", ""}, {"-", pretty}}) {
    SCOPED_TRACE(source);
    const std::string out = convert(source, input);
    EXPECT_TRUE(out == expected) << out.substr(0, 200) << "\nnot\n" << expected.substr(0, 200);
  }
  EXPECT_EQ(Run({"columns", "pretty.json"}).out, Run({"columns", "plain.ndjson"}).out);
}

// Every member that holds the record path's name gives its records, in order, also one
// whose name is written with escapes; nothing is skipped without a word.
TEST_F(TJsonSourceTest, EveryRecordPathMemberOfThatNameGivesItsRecords) {
  WriteFile(Path("src.json"),
            "{\"data\":[{\"id\":1}],\"n\":{\"data\":[{\"id\":9}]},\n"
            "\"d\\u0061ta\":[{\"id\":2},{\"id\":3,\"x\":true}]}\n");
  TRunResult r = Run({"convert", "src.json", "out.csv", "--records=data", "--header", "--eol=unix"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("3 rows converted."), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(Path("out.csv")), "id,x\n1,\n2,\n3,true\n");
  r = Run({"columns", "src.json", "--records=data"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "id\nx\n");
}

// White space between records and members beside the record path take no memory and
// never count against --max-line-size; a record over it is named by its number and line.
TEST_F(TJsonSourceTest, OnlyRecordsCountAgainstTheSizeLimit) {
  const std::string blank(3 << 20, '\n'), member(3 << 20, 'x');
  WriteFile(Path("blank.json"), "[{\"a\":1},\n" + blank + "{\"a\":2}]\n");
  TRunResult r = Run({"convert", "blank.json", "out.csv", "--max-line-size=1K", "--eol=unix", "--quiet"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(Path("out.csv")), "1\n2\n");
  WriteFile(Path("member.json"), "{\"w\":[\"" + member + "\"],\"data\":[{\"a\":1},{\"a\":2}],\"v\":0}");
  r = Run({"convert", "member.json", "out.csv", "--records=data", "--max-line-size=1K", "--eol=unix", "--quiet"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(Path("out.csv")), "1\n2\n");
  // A long record after the white space: named, with the line it starts on.
  WriteFile(Path("long.json"), "[{\"a\":1},\n" + blank + "{\"a\":\"" + member + "\"}]\n");
  for (const char* lines : {"--discover-lines=1", "--discover-lines=all"}) {
    SCOPED_TRACE(lines);
    WriteFile(Path("out.csv"), "old\r\n");
    r = Run({"convert", "long.json", "out.csv", "--max-line-size=1K", lines});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Record 2 (line " + std::to_string(blank.size() + 2) +
                         ") of \"long.json\" is longer than the line size limit of 1 KiB."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(Path("out.csv")), "old\r\n");
  }
}

// NDJSON keeps its lenient lines whatever follows a good first line; --input and
// --records choose another reading, and wrong values are usage errors.
TEST_F(TJsonSourceTest, InputOptionChoosesTheReading) {
  WriteFile(Path("lines.ndjson"), "{\"a\":1}\n{\"a\":\n2}\n");
  TRunResult r = Run({"convert", "lines.ndjson", "out.csv", "--eol=unix"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(Path("out.csv")), "1,\n,\"{\"\"a\"\":\"\n,2}\n");
  EXPECT_NE(r.err.find("lines 2 and 3"), std::string::npos) << r.err;
  r = Run({"convert", "lines.ndjson", "out.csv", "--eol=unix", "--input=json"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(Path("out.csv")), "1\n2\n");
  // A pretty document read as NDJSON is lines, each reported.
  WriteFile(Path("doc.json"), "{\n\"a\": 1\n}\n");
  r = Run({"convert", "doc.json", "out.csv", "--eol=unix", "--input=ndjson", "--quiet"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("3 lines could not be read"), std::string::npos) << r.err;
  const struct {
    std::vector<std::string> args;
    const char* error;
  } usage[] = {
      {{"convert", "doc.json", "out.csv", "--input=xml"}, "--input must be 'auto', 'ndjson' or 'json', not 'xml'"},
      {{"convert", "doc.json", "out.csv", "--records=a..b"}, "--records needs member names joined by '.'"},
      {{"convert", "doc.json", "out.csv", "--records=a", "--input=ndjson"}, "--records reads JSON"},
      {{"columns", "doc.json", "--input=yaml"}, "--input must be"},
  };
  for (const auto& u : usage) {
    SCOPED_TRACE(u.error);
    r = Run(u.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(u.error), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace dunmarrow
