/*
 * Pins down what TNDJParser makes of one line of text: the flat list of name and value pairs, the
 * faults it reports and the ways it gives arrays. Tables of lines with expected results run
 * through a parser with the fast path on and then off, and PairsOf copies the pairs out for
 * comparison. The namespace model holds a second, plain implementation of the record rules; the
 * line table checks it too, and it then judges random lines from TLineMaker. Parsers are reused
 * from line to line, so anything left over from one line shows up as a failure in the next.
 * Settings are made before ParseLine, and its results are read before the parser gets another
 * line.
 */
#include "engine/NDJParser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "textio/Utf8.h"

namespace dunmarrow {
namespace {

using TPairs = std::vector<std::pair<std::string, std::string>>;

// Goes through the index accessors, so after SelectElement it gives the pairs of the selected row
// and not of the whole line. Names and values are copied into strings, which keeps the result
// usable after the parser has moved on to another line; the random test relies on that.
TPairs PairsOf(const TNDJParser& parser) {
  TPairs pairs;
  for (int i = 0; i < parser.ColumnCount(); ++i) pairs.emplace_back(parser.GetColumName(i), parser.GetColumnValue(i));
  return pairs;
}

// The result for a line that is not read as an object: one pair, named "Column 1", whose value is
// the line byte for byte, outer blanks included.
TPairs Column1(std::string_view line) { return {{"Column 1", std::string(line)}}; }

// `depth` nested arrays around a 1: "[[1]]" for 2.
std::string NestedArrays(int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

// `depth` nested objects, each with member a, around the number 1: {"a":{"a":1}} for 2.
std::string NestedObjects(int depth) {
  // Built from the inside out: each pass wraps the text so far in one more object, so the number
  // ends up innermost and the braces always balance.
  std::string text = "1";
  for (int i = 0; i < depth; ++i) text = "{\"a\":" + text + "}";
  return text;
}

// The joined name of `count` levels that are all called a: "a_a_a" for 3. NestedObjects(32) placed
// under another member a has 33 names on its path, hence JoinedA(33) in the table.
std::string JoinedA(int count) {
  std::string name = "a";
  for (int i = 1; i < count; ++i) name += "_a";
  return name;
}

// One line and the pairs it must give. The expected count is taken from the size of `expected`, so
// a row does not state it separately; `name` only labels a failure.
struct TLineCase {
  const char* name;
  std::string line;
  TPairs expected;
};

// Three tests share this table: ParseLineTable, InPlaceReadsNothingPastTheLine and
// TableAgreesWithModel. A new or changed row must therefore hold for both readings, for a line
// followed by foreign bytes, and for the model. Three outcomes occur: member pairs, Column1 for a
// line kept whole, and no pairs for the empty line. The row with a NUL byte gives its lengths, 12
// and 3, because a string built from a bare literal would end at the NUL.
std::vector<TLineCase> LineCases() {
  return {
      // What each kind of value gives.
      {"strings in both quotes", R"({"s":"x","t":'y'})", {{"s", "x"}, {"t", "y"}}},
      {"numbers as written",
       R"({"a":1,"b":-2,"c":2.5,"d":1e10,"e":-0.5E-3,"f":007})",
       {{"a", "1"}, {"b", "-2"}, {"c", "2.5"}, {"d", "1e10"}, {"e", "-0.5E-3"}, {"f", "007"}}},
      {"booleans in lower case",
       R"({"a":TRUE,"b":False,"c":"true","d":tRuE})",
       {{"a", "true"}, {"b", "false"}, {"c", "true"}, {"d", "true"}}},
      {"null in any case gives an empty value",
       R"({"a":null,"b":NULL,"c":Null,"d":1})",
       {{"a", ""}, {"b", ""}, {"c", ""}, {"d", "1"}}},
      {"first member null", R"({"a":null})", {{"a", ""}}},
      {"third member null", R"({"a":1,"b":2,"c":null,"d":3})", {{"a", "1"}, {"b", "2"}, {"c", ""}, {"d", "3"}}},
      {"array as written", R"({"a":[1, {"b":2}, "]"],"c":3})", {{"a", R"([1, {"b":2}, "]"])"}, {"c", "3"}}},
      {"first member array", R"({"a":[]})", {{"a", "[]"}}},
      {"array of arrays with spaces", "{\"a\" : [ [1] ,\t[ ] ] }", {{"a", "[ [1] ,\t[ ] ]"}}},
      {"non-finite words",
       R"({"a":NaN,"b":Infinity,"c":-Infinity,"d":1})",
       {{"a", "NaN"}, {"b", "Infinity"}, {"c", "-Infinity"}, {"d", "1"}}},
      {"non-finite words in other case stop", R"({"a":1,"b":nan,"c":2})", {{"a", "1"}}},
      {"third member undefined", R"({"a":1,"b":2,"c":undefined,"d":3})", {{"a", "1"}, {"b", "2"}}},
      {"function call stops", R"({"a":1,"b":f(2),"c":3})", {{"a", "1"}}},
      {"bare word value stops", R"({"a":1,"b":abc})", {{"a", "1"}}},

      // Numbers.
      {"dot without digit ends the list", R"({"a":1.,"b":2})", {{"a", "1"}}},
      {"fraction then a dot", R"({"a":2.5.1,"b":2})", {{"a", "2.5"}}},
      {"exponent without digit", R"({"a":1e,"b":2})", {{"a", "1"}}},
      {"exponent sign without digit", R"({"a":1e+,"b":2})", {{"a", "1"}}},
      {"bare minus", R"({"a":-,"b":2})", {{"a", "-"}, {"b", "2"}}},
      {"minus before a space", R"({"a":- 1,"b":2})", {{"a", "-"}}},
      {"plus sign is not a number", R"({"a":1,"b":+1})", {{"a", "1"}}},
      {"leading dot is not a number", R"({"a":1,"b":.5})", {{"a", "1"}}},
      {"number directly before a comma", R"({"a":12,"b":13})", {{"a", "12"}, {"b", "13"}}},
      {"number directly before the brace", R"({"a":-0.0e-0})", {{"a", "-0.0e-0"}}},
      {"word run on", R"({"a":truex,"b":1})", {{"a", "true"}}},

      // Nesting: depth first, names joined with "_".
      {"nested object", R"({"a":1,"b":{"c":"x"}})", {{"a", "1"}, {"b_c", "x"}}},
      {"deeper nesting", R"({"a":{"b":{"c":1},"d":2},"e":3})", {{"a_b_c", "1"}, {"a_d", "2"}, {"e", "3"}}},
      {"empty nested object gives nothing", R"({"a":{},"b":1})", {{"b", "1"}}},
      {"only an empty nested object", R"({"a":{}})", Column1(R"({"a":{}})")},
      {"array inside a nested object", R"({"a":{"b":[1,2]}})", {{"a_b", "[1,2]"}}},
      {"empty names", R"({"":{"":1}})", {{"_", "1"}}},
      {"nested stop, then the enclosing list goes on",
       R"({"a":{"b":1,"c":undefined,"d":2},"e":3})",
       {{"a_b", "1"}, {"e", "3"}}},
      {"nested list ends uncleanly", R"({"a":{"b":1 "c":2},"e":3})", {{"a_b", "1"}, {"e", "3"}}},
      {"nested first member unreadable", R"({"a":{x},"e":3})", {{"e", "3"}}},
      {"stop in the second level, resume in the first",
       R"({"a":{"b":{"c":1,"d":?},"e":2},"f":3})",
       {{"a_b_c", "1"}, {"a_e", "2"}, {"f", "3"}}},
      {"32 nested objects inside the braces", "{\"a\":" + NestedObjects(32) + "}", {{JoinedA(33), "1"}}},
      {"33 nested objects inside the braces", "{\"a\":" + NestedObjects(33) + "}",
       Column1("{\"a\":" + NestedObjects(33) + "}")},
      {"32 nested arrays inside the braces", "{\"a\":" + NestedArrays(32) + "}", {{"a", NestedArrays(32)}}},
      {"33 nested arrays inside the braces", "{\"a\":" + NestedArrays(33) + "}",
       Column1("{\"a\":" + NestedArrays(33) + "}")},
      {"deep brackets inside a string do not count", "{\"a\":\"" + NestedArrays(40) + "\"}", {{"a", NestedArrays(40)}}},

      // Names.
      {"bare names with $ _ . and digits", R"({$a:1, _b.c:2, d9:3})", {{"$a", "1"}, {"_b.c", "2"}, {"d9", "3"}}},
      {"single-quoted names and values", R"({'a':'x"y','b':"it's"})", {{"a", "x\"y"}, {"b", "it's"}}},
      {"quoted name with escapes", R"({"a\"b\u00e9":1})", {{"a\"bé", "1"}}},
      {"name holding the separator", R"({"a_b":{"c":1}})", {{"a_b_c", "1"}}},
      {"non-ASCII names and values", R"({"größe":"中文 😀"})", {{"größe", "中文 😀"}}},
      {"bare name starting with a digit", R"({9a:1})", Column1(R"({9a:1})")},
      {"repeated key", R"({"a":1,"a":2,"A":3})", {{"a", "1"}, {"a", "2"}, {"A", "3"}}},
      {"colon missing", R"({"a" 1})", Column1(R"({"a" 1})")},

      // Strings: quotes and brackets inside, escapes.
      {"brackets and braces in strings", R"({"a":"}{][)(","b":'"{'})", {{"a", "}{][)("}, {"b", "\"{"}}},
      {"escaped quote and brace in a nested string", R"({"a":{"b":"x\"}"},"c":1})", {{"a_b", "x\"}"}, {"c", "1"}}},
      {"escapes", R"({"a":"\u00e9\u4e2d\b\f\n\r\t\/\\\"\x41\101\q"})", {{"a", "é中\b\f\n\r\t/\\\"AAq"}}},
      {"surrogate pair escape", R"({"a":"\ud83d\ude00"})", {{"a", "😀"}}},
      {"lone surrogate escapes", R"({"a":"\ud83d","b":"\ude00x"})", {{"a", "\xEF\xBF\xBD"}, {"b", "\xEF\xBF\xBDx"}}},
      {"escaped NUL byte stands for itself", std::string("{\"a\":\"x\\\0y\"}", 12), {{"a", std::string("x\0y", 3)}}},
      {"escapes that give nothing", R"({"a":"x\u0000\x00\0y"})", {{"a", "xy"}}},
      {"escaped backslash before the closing quote", R"({"a":"x\\"})", {{"a", "x\\"}}},
      {"escaped closing quote leaves the string open", R"({"a":"x\"})", Column1(R"({"a":"x\"})")},
      {"empty string", R"({"a":""})", {{"a", ""}}},

      // Spaces and what surrounds the object.
      {"whitespace variants", "\t {\r\n\"a\"\t:\n1 ,\r\"b\" :  \t'x'\n}\t \r", {{"a", "1"}, {"b", "x"}}},
      {"object followed by spaces", "{\"a\":1}   ", {{"a", "1"}}},
      {"trailing comma is ignored", R"({"a":1,})", {{"a", "1"}}},
      {"text after the last member is ignored", R"({"a":1 garbage})", {{"a", "1"}}},
      {"double comma stops", R"({"a":1,,"b":2})", {{"a", "1"}}},
      {"empty line", "", {}},
      {"spaces only", "   ", Column1("   ")},
      {"array line", "[1,2]", Column1("[1,2]")},
      {"bare number", "42", Column1("42")},
      {"quoted string", R"("abc")", Column1(R"("abc")")},
      {"empty object", "{}", Column1("{}")},
      {"empty object with spaces", "  {  }  ", Column1("  {  }  ")},
      {"text after the object", R"({"a":1} x)", Column1(R"({"a":1} x)")},
      {"second object on the line", R"({"a":1}{"b":2})", Column1(R"({"a":1}{"b":2})")},
      {"unclosed object", R"({"a":1)", Column1(R"({"a":1)")},
      {"unclosed nested object", R"({"a":{"b":1})", Column1(R"({"a":{"b":1})")},
      {"extra closing brace", R"({"a":1}})", Column1(R"({"a":1}})")},
      {"mismatched bracket", R"({"a":[1}})", Column1(R"({"a":[1}})")},
      {"first member unreadable", R"({"a":?,"b":1})", Column1(R"({"a":?,"b":1})")},
      {"member without a value", R"({"a":})", Column1(R"({"a":})")},
      {"line with a byte-order mark", "\xEF\xBB\xBF{\"a\":1}", Column1("\xEF\xBB\xBF{\"a\":1}")},
  };
}

TEST(TNDJParser, ParseLineTable) {
  // Well-formed lines take the one-pass reading unless it is switched off; both readings
  // must give the table's pairs.
  for (bool fastPath : {true, false}) {
    SCOPED_TRACE(fastPath ? "fast path" : "general path");
    // One parser serves the whole table, so each row is also read right after a different one and
    // would show pairs or names left behind by it.
    TNDJParser parser(500);
    parser.SetFastPath(fastPath);
    for (const TLineCase& c : LineCases()) {
      SCOPED_TRACE(c.name);
      const int count = parser.ParseLine(c.line);
      EXPECT_EQ(count, static_cast<int>(c.expected.size()));
      EXPECT_EQ(PairsOf(parser), c.expected);
      // The line must stay available unchanged after parsing, even where resolving escapes made
      // values that differ from its text.
      EXPECT_EQ(parser.DataString(), c.line);
    }
  }
}

// What a line that is not read whole loses: a record cut short keeps the pairs before the
// fault and names the member where reading stopped; an empty object is written whole but
// loses nothing; an unreadable line is neither.
struct TFaultCase {
  const char* name;
  std::string line;
  // True when some pairs were read and then a fault ended a list of members. It stays false for a
  // line kept whole, such as one whose first member cannot be read, because there nothing is
  // missing from the output.
  bool cutShort;
  // The full joined path, "b_c" for member c inside b. A fault after a complete value names the
  // member just read, as in {"k":1 garbage}. With a double comma there is no member to name: the
  // result is the enclosing object's name, or nothing at the top level. An empty name therefore
  // does not mean the line is complete; cutShort tells that.
  std::string cutName;
  // Also true when the object holds nothing but empty nested objects, since these give no pairs
  // either.
  bool emptyObject;
};

TEST(TNDJParser, FaultsAreToldApartFromCleanAndEmptyObjects) {
  // Faults come first, then objects read to the end, then empty ones, and last the lines kept
  // whole because they cannot be read as an object. A trailing comma belongs to the second group
  // at both levels.
  const TFaultCase cases[] = {
      {"plus sign", R"({"k":"b","v":+2,"z":2})", true, "v", false},
      {"hex number", R"({"k":1,"v":0x5,"z":2})", true, "v", false},
      {"cut-off word", R"({"k":1,"v":tru,"z":2})", true, "v", false},
      {"leading dot", R"({"k":1,"v":.5})", true, "v", false},
      {"two numbers", R"({"k":1,"v":3 4})", true, "v", false},
      {"two strings", R"({"k":1,"v":"a" "b"})", true, "v", false},
      {"no value", R"({"k":1,"v":})", true, "v", false},
      {"text after the last member", R"({"k":1 garbage})", true, "k", false},
      {"double comma", R"({"k":1,,"z":2})", true, "", false},
      {"fault in a nested object", R"({"a":1,"b":{"c":+1,"d":2},"e":3})", true, "b_c", false},
      {"double comma in a nested object", R"({"a":1,"b":{"c":1,,"d":2}})", true, "b", false},
      {"only the first fault is named", R"({"a":1,"b":{"c":+1},"e":-x})", true, "b_c", false},
      {"clean object", R"({"a":1,"b":{"c":2}})", false, "", false},
      {"trailing comma loses nothing", R"({"a":1,})", false, "", false},
      {"trailing comma in a nested object", R"({"a":{"b":1,},"c":2})", false, "", false},
      {"empty object", "{}", false, "", true},
      {"empty object with blanks", "  {  }  ", false, "", true},
      {"only empty nested objects", R"({"a":{},"b":{"c":{}}})", false, "", true},
      {"unreadable first member", R"({"a":?,"b":1})", false, "", false},
      {"not an object", "[1,2]", false, "", false},
      {"unclosed object", R"({"a":1)", false, "", false},
  };
  for (bool fastPath : {true, false}) {
    SCOPED_TRACE(fastPath ? "fast path" : "general path");
    TNDJParser parser(500);
    parser.SetFastPath(fastPath);
    for (const TFaultCase& c : cases) {
      SCOPED_TRACE(c.name);
      parser.ParseLine(c.line);
      EXPECT_EQ(parser.IsCutShort(), c.cutShort);
      EXPECT_EQ(parser.CutName(), c.cutName);
      EXPECT_EQ(parser.IsEmptyObject(), c.emptyObject);
      // Checked in one direction only: an unreadable line is kept whole as well, so IsWholeLine
      // alone does not say that the object was empty.
      if (c.emptyObject) {
        EXPECT_TRUE(parser.IsWholeLine());
      }
    }
  }
  // The flags belong to the last line only.
  TNDJParser parser(500);
  // The first line sets both the flag and the name "v"; the second is read to its end, so both
  // must be back to their initial state.
  parser.ParseLine(R"({"k":1,"v":+2})");
  parser.ParseLine(R"({"k":1})");
  EXPECT_FALSE(parser.IsCutShort());
  EXPECT_EQ(parser.CutName(), "");
}

// Which values were JSON strings (only quoted ones, whatever their text), and what
// resolving escapes changed (lone surrogates, high or low, become U+FFFD; code-0 escapes
// give nothing; names count as values do; a pair of halves is no change), on both
// readings. A line written whole holds no string and changed nothing; a line cut short
// keeps what it read.
TEST(TNDJParser, TellsStringValuesAndWhatTheEscapesChanged) {
  struct TKindCase {
    const char* name;
    std::string line;
    // One flag for each pair, in pair order. A line kept whole has a single pair, hence the lone
    // false, even where its text contains quotes.
    std::vector<bool> strings;
    // Counts lone halves over the names and values of the line, so two high halves in a row count
    // 2 and a proper pair counts 0.
    std::int64_t surrogates = 0;
    std::int64_t nulls = 0;
  };
  const TKindCase cases[] = {
      {"every kind",
       R"({"s":"-3","n":-3,"t":true,"z":null,"a":["=1"],"e":""})",
       {true, false, false, false, false, true}},
      {"single quotes and escapes", R"({'s':'=1',"u":"\u003d1","x":1e5})", {true, true, false}},
      {"nested object", R"({"o":{"s":"@x","n":1}})", {true, false}},
      {"non-finite words", R"({"a":NaN,"b":-Infinity,"c":"NaN"})", {false, false, true}},
      {"bare names", R"({a:"=1",b:2})", {true, false}},
      {"surrogate pair", R"({"a":"\ud83d\ude00"})", {true}},
      {"lone high", R"({"a":"x\ud800y"})", {true}, 1},
      {"lone low", R"({"a":"\udc00"})", {true}, 1},
      {"high at the end", R"({"a":"\ud800"})", {true}, 1},
      {"two lone highs", R"({"a":"\ud800\ud801"})", {true}, 2},
      {"nul", R"({"a":"a\u0000b"})", {true}, 0, 1},
      {"nul between the halves", R"({"a":"\ud83d\u0000\ude00"})", {true}, 0, 1},
      {"other code-0 escapes", R"({"a":"\x00\0"})", {true}, 0, 2},
      {"in a name and a nested value", R"({"n\u0000":{"m":"\udfff"}})", {true}, 1, 1},
      {"over several values", R"({"a":"\ud800","b":"\u0000","c":"\udbff"})", {true, true, true}, 2, 1},
      {"cut short keeps what it read", R"({"s":"\u0000","n":2,"v":+2})", {true, false}, 0, 1},
      {"whole line", R"(["=1","\u0000\ud800"])", {false}},
      {"unreadable", R"({"a":"\u0000")", {false}},
  };
  for (bool fastPath : {true, false}) {
    SCOPED_TRACE(fastPath ? "fast path" : "general path");
    TNDJParser parser(500);
    parser.SetFastPath(fastPath);
    for (const TKindCase& c : cases) {
      SCOPED_TRACE(c.name);
      // The table mixes lines with and without changes and shares one parser, so the counts must
      // start from zero on each line instead of adding up.
      parser.ParseLine(c.line);
      std::vector<bool> strings;
      for (int i = 0; i < parser.ColumnCount(); ++i) strings.push_back(parser.IsStringValue(i));
      EXPECT_EQ(strings, c.strings);
      EXPECT_EQ(parser.UnescapeChanges().surrogates, c.surrogates);
      EXPECT_EQ(parser.UnescapeChanges().nulls, c.nulls);
    }
  }
}

// The stop flag is looked at only inside long strings and arrays: once set, such a line's
// reading ends early, while short lines are read in full as before.
TEST(TNDJParser, StopFlagCutsOnlyLongScansShort) {
  // Declared before the parser, which is handed its address, so it is destroyed after the parser.
  std::atomic<bool> stop{true};
  TNDJParser parser(500);
  parser.SetStopFlag(&stop);
  // Three MiB of text, long enough for the flag to be looked at inside the value. The same text is
  // used as a plain string and as a string inside an array, to cover both long scans.
  const std::string big(std::size_t{3} << 20, 'x');
  for (const std::string& line : {"{\"a\":\"" + big + "\",\"b\":1}", "{\"a\":[\"" + big + "\"],\"b\":1}"}) {
    parser.ParseLineInPlace(line);
    // Member b lies behind the long value, so not finding it proves the scan ended early. What the
    // parser reports for the interrupted line itself is left open here.
    EXPECT_EQ(parser.GetColumnIndex("b"), -1);
  }
  // The flag is still set; a short line must be read completely all the same.
  parser.ParseLineInPlace(R"({"a":"short","b":1})");
  EXPECT_EQ(PairsOf(parser), (TPairs{{"a", "short"}, {"b", "1"}}));
  // With the flag cleared, the same long line gives both of its members, which shows that the flag
  // and not the length ended the earlier readings.
  stop = false;
  const std::string line = "{\"a\":\"" + big + "\",\"b\":1}";
  ASSERT_EQ(parser.ParseLineInPlace(line), 2);
  EXPECT_EQ(parser.GetColumnValue(0).size(), big.size());
}

TEST(TNDJParser, InPlaceReadsNothingPastTheLine) {
  // The reader hands out lines that are views into its buffer, followed by whatever the
  // buffer holds next: the pairs must be those of the line alone.
  for (bool fastPath : {true, false}) {
    SCOPED_TRACE(fastPath ? "fast path" : "general path");
    TNDJParser parser(500);
    parser.SetFastPath(fastPath);
    std::vector<TLineCase> cases = LineCases();
    // Two more lines for this test alone, each broken off where the bytes that follow could
    // complete it. With ": 1}" behind it, {"a":1,b would read as a whole object if the parser
    // looked past its end.
    cases.push_back({"name cut at the end", R"({"a":1,b)", Column1(R"({"a":1,b)")});
    cases.push_back({"value cut after the separator", R"({"a":)", Column1(R"({"a":)")});
    for (const TLineCase& c : cases) {
      SCOPED_TRACE(c.name);
      // Tails that would change the result if they were read: a colon that completes a name, a
      // value with a closing brace, a further member, and a brace that closes an unclosed object.
      for (const std::string_view after : {":", ": 1}", ",\"b\":2}", "}"}) {
        // The buffer has to outlive the checks below, because the parser is given a view into it
        // and not a copy of the line.
        const std::string buffer = c.line + std::string(after);
        const int count = parser.ParseLineInPlace(std::string_view(buffer).substr(0, c.line.size()));
        EXPECT_EQ(count, static_cast<int>(c.expected.size()));
        EXPECT_EQ(PairsOf(parser), c.expected);
        EXPECT_EQ(parser.DataString(), c.line);
      }
    }
  }
}

TEST(TNDJParser, KeepsFirstPairsUpToTheLimit) {
  std::string line = "{";
  // Gives {"m0":0,"m1":1 and so on up to m599, so a pair's index, name and value all carry the
  // same number and a shifted pair is noticed.
  for (int i = 0; i < 600; ++i) line += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
  line += "}";
  TNDJParser parser(500);
  // The result is the number of pairs kept, not the 600 found: indexes 0 to 499 are valid, and
  // m499 is the last name that can be looked up.
  ASSERT_EQ(parser.ParseLine(line), 500);
  EXPECT_EQ(parser.GetColumName(0), "m0");
  EXPECT_EQ(parser.GetColumName(499), "m499");
  EXPECT_EQ(parser.GetColumnValue(499), "499");
  EXPECT_EQ(parser.GetColumnIndex("m500"), -1);

  // Past the limit nested pairs are dropped as well, and the rest of the line is still
  // read without harm.
  TNDJParser small(3);
  // The line has six pairs: a, b_c, b_d, b_e, f and g_h. The limit of 3 is reached in the middle
  // of the nested object, so b_e is dropped there, f in the outer list and g_h in a later nested
  // one.
  EXPECT_EQ(small.ParseLine(R"({"a":1,"b":{"c":2,"d":3,"e":4},"f":5,"g":{"h":6}})"), 3);
  EXPECT_EQ(PairsOf(small), (TPairs{{"a", "1"}, {"b_c", "2"}, {"b_d", "3"}}));
  // Dropped pairs leave nothing behind for the next line.
  EXPECT_EQ(small.ParseLine(R"({"x":"\u00e9","y":{"z":1}})"), 2);
  // The escape and the nested name make the parser build new text for this line, right after one
  // that dropped pairs.
  EXPECT_EQ(PairsOf(small), (TPairs{{"x", "é"}, {"y_z", "1"}}));
}

// Arrays read element by element: one pair per element named by its position, or the
// elements of one array as rows. Both readings must give the table's pairs.
struct TArrayCase {
  const char* name;
  std::string line;
  TArrayMode mode;
  // The joined path of the array whose elements become rows, compared without regard to letter
  // case. Empty when no array is unwound.
  const char* unwind;
  TPairs expected;                // every pair of the line
  std::vector<TPairs> rows = {};  // with an array to unwind: the pairs of each element's row
  std::string cutName = {};       // the element where reading stopped, or none
};

// In columns mode positions count from 1, and an empty element still uses one up:
// {"m":[[1,2],[],[3,[4]]]} gives m_1_1, m_1_2, m_3_1 and m_3_2_1, with nothing for m_2. Unwound
// elements have no position in their names, so the names repeat in `expected`, while each entry of
// `rows` holds the pairs outside the array plus those of one element. An array to unwind that is
// empty, null or missing has no rows.
std::vector<TArrayCase> ArrayCases() {
  const TArrayMode text = TArrayMode::amText;
  const TArrayMode columns = TArrayMode::amColumns;
  return {
      {"text keeps the array as written",
       R"({"tags":["a", "b"],"n":1})",
       text,
       "",
       {{"tags", R"(["a", "b"])"}, {"n", "1"}}},
      {"scalars by position",
       R"({"tags":["a",2,true,null,"\u00e9"],"n":1})",
       columns,
       "",
       {{"tags_1", "a"}, {"tags_2", "2"}, {"tags_3", "true"}, {"tags_4", ""}, {"tags_5", "é"}, {"n", "1"}}},
      {"objects inside flatten further",
       R"({"items":[{"sku":"x","qty":2},{"sku":"y","p":{"c":1}}]})",
       columns,
       "",
       {{"items_1_sku", "x"}, {"items_1_qty", "2"}, {"items_2_sku", "y"}, {"items_2_p_c", "1"}}},
      {"arrays inside arrays",
       R"({"m":[[1,2],[],[3,[4]]]})",
       columns,
       "",
       {{"m_1_1", "1"}, {"m_1_2", "2"}, {"m_3_1", "3"}, {"m_3_2_1", "4"}}},
      {"arrays in nested objects", R"({"a":{"b":[ 1 , 2 ]}})", columns, "", {{"a_b_1", "1"}, {"a_b_2", "2"}}},
      {"an empty array gives no pair", R"({"id":1,"tags":[],"e":[ ]})", columns, "", {{"id", "1"}}},
      {"a null array is an empty value", R"({"tags":null})", columns, "", {{"tags", ""}}},
      {"a trailing comma loses nothing", R"({"t":[1,],"n":2})", columns, "", {{"t_1", "1"}, {"n", "2"}}},
      {"a collision with an existing key keeps both pairs",
       R"({"tags_1":"k","tags":["a"]})",
       columns,
       "",
       {{"tags_1", "k"}, {"tags_1", "a"}}},
      {"a fault in an element names it and keeps the rest of the line",
       R"({"t":[1,+2,3],"n":4})",
       columns,
       "",
       {{"t_1", "1"}, {"n", "4"}},
       {},
       "t_2"},
      {"a missing comma between elements", R"({"t":[1 2],"n":4})", columns, "", {{"t_1", "1"}, {"n", "4"}}, {}, "t_1"},
      {"a fault in an object element",
       R"({"t":[{"a":1,"b":?}],"n":4})",
       columns,
       "",
       {{"t_1_a", "1"}, {"n", "4"}},
       {},
       "t_1_b"},
      {"unwound objects are named without a position",
       R"({"id":7,"items":[{"sku":"x","qty":2},{"sku":"y"}],"z":"w"})",
       text,
       "items",
       {{"id", "7"}, {"items_sku", "x"}, {"items_qty", "2"}, {"items_sku", "y"}, {"z", "w"}},
       {{{"id", "7"}, {"items_sku", "x"}, {"items_qty", "2"}, {"z", "w"}},
        {{"id", "7"}, {"items_sku", "y"}, {"z", "w"}}}},
      {"unwound scalars take the array's name",
       R"({"id":1,"tags":["a",null,3]})",
       text,
       "tags",
       {{"id", "1"}, {"tags", "a"}, {"tags", ""}, {"tags", "3"}},
       {{{"id", "1"}, {"tags", "a"}}, {{"id", "1"}, {"tags", ""}}, {{"id", "1"}, {"tags", "3"}}}},
      {"a nested path unwinds, other arrays follow the mode",
       R"({"o":{"items":[[1,2],{}]},"t":[5]})",
       columns,
       "o_items",
       {{"o_items_1", "1"}, {"o_items_2", "2"}, {"t_1", "5"}},
       {{{"o_items_1", "1"}, {"o_items_2", "2"}, {"t_1", "5"}}, {{"t_1", "5"}}}},
      {"other arrays stay text",
       R"({"items":[1],"tags":["a"]})",
       text,
       "items",
       {{"items", "1"}, {"tags", R"(["a"])"}},
       {{{"items", "1"}, {"tags", R"(["a"])"}}}},
      {"an empty array to unwind is one row", R"({"id":1,"items":[]})", text, "items", {{"id", "1"}}, {}},
      {"a null array to unwind gives no pair", R"({"id":1,"items":null})", text, "items", {{"id", "1"}}, {}},
      {"a missing array to unwind", R"({"id":1})", text, "items", {{"id", "1"}}, {}},
      {"the array to unwind is named in any letter case",
       R"({"id":1,"Items":[{"SKU":"x"},2]})",
       text,
       "items",
       {{"id", "1"}, {"Items_SKU", "x"}, {"Items", "2"}},
       {{{"id", "1"}, {"Items_SKU", "x"}}, {{"id", "1"}, {"Items", "2"}}}},
      {"a nested path in any letter case",
       R"({"O":{"iTems":[1,2]}})",
       text,
       "o_ITEMS",
       {{"O_iTems", "1"}, {"O_iTems", "2"}},
       {{{"O_iTems", "1"}}, {{"O_iTems", "2"}}}},
      {"a null array to unwind in another letter case gives no pair",
       R"({"id":1,"o":{"ITEMS":null}})",
       text,
       "o_items",
       {{"id", "1"}},
       {}},
      {"only the first array at the path unwinds",
       R"({"items":[1,2],"items":[3]})",
       text,
       "items",
       {{"items", "1"}, {"items", "2"}, {"items", "[3]"}},
       {{{"items", "1"}, {"items", "[3]"}}, {{"items", "2"}, {"items", "[3]"}}}},
  };
}

TEST(TNDJParser, ArraysAsColumnsOrRows) {
  for (bool fastPath : {true, false}) {
    SCOPED_TRACE(fastPath ? "fast path" : "general path");
    TNDJParser parser(500);
    parser.SetFastPath(fastPath);
    for (const TArrayCase& c : ArrayCases()) {
      SCOPED_TRACE(c.name);
      // The mode and the path stay set on the shared parser, so every row sets both before its
      // line is read; otherwise it would be read with the previous row's settings.
      parser.SetArrayMode(c.mode);
      parser.SetUnwindPath(c.unwind);
      parser.ParseLine(c.line);
      // Read before any element is selected: the pairs of all elements stand here in the order of
      // the line.
      EXPECT_EQ(PairsOf(parser), c.expected);
      EXPECT_EQ(parser.IsCutShort(), !c.cutName.empty());
      EXPECT_EQ(parser.CutName(), c.cutName);
      // An ASSERT, since the loop below selects elements by this count and must not ask for one
      // that is not there.
      ASSERT_EQ(parser.ElementCount(), static_cast<int>(c.rows.size()));
      for (std::size_t i = 0; i < c.rows.size(); ++i) {
        // Elements count from 0 here, unlike the positions in column names. The selection changes
        // what ColumnCount and the getters show, without parsing again.
        parser.SelectElement(static_cast<int>(i));
        EXPECT_EQ(PairsOf(parser), c.rows[i]) << "row " << i;
      }
      // -1 takes the selection back, and the full list must be the same as before the rows were
      // visited.
      parser.SelectElement(-1);
      EXPECT_EQ(PairsOf(parser), c.expected);
    }
  }
}

// The window offers the arrays of the preview lines to unwind: only values that are
// arrays count, not strings that look like them.
TEST(TNDJParser, ArrayTextIsToldFromStringsThatLookLikeOne) {
  TNDJParser parser(500);
  parser.ParseLine(R"({"a":[1],"s":"[x]","q":'[y]',"e":"\u005b1]","n":{"b":  [ ]},"z":1})");
  std::vector<std::string> arrays;
  for (int i = 0; i < parser.ColumnCount(); ++i)
    if (parser.IsArrayText(i)) arrays.emplace_back(parser.GetColumName(i));
  EXPECT_EQ(arrays, (std::vector<std::string>{"a", "n_b"}));
  // This line is itself an array, but it is kept whole as "Column 1", and such a value is not
  // offered for unwinding.
  parser.ParseLine("[1,2]");
  EXPECT_FALSE(parser.IsArrayText(0));
}

// Each unwound element is a row of its own: the limit counts the pairs of one row, so a
// long array loses nothing, while a record that has too many for one row still drops.
TEST(TNDJParser, UnwoundElementsShareTheLimitPerRow) {
  // Builds id, an array of ten objects with two members each, and z. One row then has id, items_a,
  // items_b and z, which is exactly the limit of 4 set below.
  std::string line = R"({"id":1,"items":[)";
  for (int i = 0; i < 10; ++i) line += (i ? "," : "") + std::string(R"({"a":1,"b":2})");
  line += R"(],"z":3})";
  for (bool fastPath : {true, false}) {
    SCOPED_TRACE(fastPath ? "fast path" : "general path");
    TNDJParser parser(4);
    parser.SetFastPath(fastPath);
    parser.SetUnwindPath("items");
    // All pairs of the line are counted, 1 + 10 * 2 + 1 = 22, although the limit is 4. The limit
    // applies to the pairs that appear together on one row.
    EXPECT_EQ(parser.ParseLine(line), 22);
    EXPECT_EQ(parser.DroppedCount(), 0);
    ASSERT_EQ(parser.ElementCount(), 10);
    // The last of the ten elements: the shared pairs before and after the array must be on its row
    // too.
    parser.SelectElement(9);
    EXPECT_EQ(PairsOf(parser), (TPairs{{"id", "1"}, {"items_a", "1"}, {"items_b", "2"}, {"z", "3"}}));
    // A single element with four members makes a row of six pairs, id and z included. Four fit, so
    // two are dropped.
    parser.ParseLine(R"({"id":1,"items":[{"a":1,"b":2,"c":3,"d":4}],"z":3})");
    EXPECT_EQ(parser.DroppedCount(), 2);
    // The pairs after the array go on every row: they fit beside the largest element,
    // however small the last one is.
    parser.ParseLine(R"({"items":[{"a":1,"b":2,"c":3},{}],"x":1,"y":2})");
    // The first element takes three places, which leaves one for the pairs after the array: x
    // stays and y is dropped. The second element is empty, and its row would have had room for
    // both, but the pairs after the array are the same for all rows.
    EXPECT_EQ(parser.DroppedCount(), 1);
    ASSERT_EQ(parser.ElementCount(), 2);
    for (int e = 0; e < 2; ++e) {
      parser.SelectElement(e);
      EXPECT_LE(parser.ColumnCount(), 4) << "row " << e;
    }
    // Selecting the first row after the last one must work as well; elements can be visited in any
    // order.
    parser.SelectElement(0);
    EXPECT_EQ(PairsOf(parser), (TPairs{{"items_a", "1"}, {"items_b", "2"}, {"items_c", "3"}, {"x", "1"}}));
    // The next line starts from the limit again.
    parser.SetUnwindPath("");
    // Without an array to unwind the limit counts the pairs of the line again: four of five are
    // kept, whatever the wide lines before took up.
    EXPECT_EQ(parser.ParseLine(R"({"a":1,"b":2,"c":3,"d":4,"e":5})"), 4);
  }
}

// Whether the line held the array to unwind, whatever its letter case: an empty array
// does, a null, a string or a missing member does not.
TEST(TNDJParser, TellsWhetherTheLineHeldTheArrayToUnwind) {
  const struct {
    std::string line;
    // The path has to match from the top of the record, so an items inside o does not count for
    // "items". A fault after the array, as in the last row, does not take the answer back.
    bool held;
  } cases[] = {
      {R"({"Items":[1]})", true},        {R"({"items":[]})", true},         {R"({"ITEMS":null})", false},
      {R"({"items":"[1]"})", false},     {R"({"other":[1]})", false},       {R"([1,2])", false},
      {R"({"o":{"items":[1]}})", false}, {R"({"items":[1],"v":+2})", true},
  };
  for (bool fastPath : {true, false}) {
    // The answer belongs to one line: the rows alternate between lines with and without the array
    // on the same parser, so a stale true would fail.
    TNDJParser parser(500);
    parser.SetFastPath(fastPath);
    parser.SetUnwindPath("items");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.line + (fastPath ? ", fast path" : ", general path"));
      parser.ParseLine(c.line);
      EXPECT_EQ(parser.HasUnwindArray(), c.held);
    }
  }
}

// A JSON record (an element of an array, a document) gives an array kept as text and a
// record written whole without the blanks between their tokens, as the same record
// written as compact NDJSON would; blanks inside strings stay. An NDJSON line keeps its
// text as written.
TEST(TNDJParser, JsonRecordsGiveCompactArraysAndWholeRecords) {
  // Each line is read twice, as a JSON record and as an NDJSON line. No string value in this table
  // begins with "[", and a new row must keep to that: the test takes a value that begins with "["
  // in a line not kept whole to be an array.
  const struct {
    const char* name;
    std::string line;
    TArrayMode mode;
    const char* unwind;
    TPairs json;     // read as a JSON record
    TPairs written;  // read as an NDJSON line: empty when json's pairs with the text as written
  } cases[] = {
      {"a pretty member array",
       "{\n  \"tags\": [\n    \"a b\",\n    1\n  ],\n  \"n\": 1\n}",
       TArrayMode::amText,
       "",
       {{"tags", R"(["a b",1])"}, {"n", "1"}},
       {{"tags", "[\n    \"a b\",\n    1\n  ]"}, {"n", "1"}}},
      {"arrays and objects inside, escapes around",
       "{\"a\": \"\\u00e9\", \"o\": {\"t\": [ {\"k\" : [ 1, \"x \\\" ,y\" ] } ]}, \"b\": \"x\\ny\"}",
       TArrayMode::amText,
       "",
       {{"a", "é"}, {"o_t", R"([{"k":[1,"x \" ,y"]}])"}, {"b", "x\ny"}},
       {{"a", "é"}, {"o_t", R"([ {"k" : [ 1, "x \" ,y" ] } ])"}, {"b", "x\ny"}}},
      {"a compact array is its own text", R"({"t":[1,"a b"]})", TArrayMode::amText, "", {{"t", R"([1,"a b"])"}}, {}},
      {"an array that is not JSON stands as written",
       "{\"k\": [1 2 3]}",
       TArrayMode::amText,
       "",
       {{"k", "[1 2 3]"}},
       {}},
      {"text arrays of unwound elements",
       "{\"items\": [ {\"t\": [ 1, 2 ]}, [ 3, 4 ] ]}",
       TArrayMode::amText,
       "items",
       {{"items_t", "[1,2]"}, {"items", "[3,4]"}},
       {{"items_t", "[ 1, 2 ]"}, {"items", "[ 3, 4 ]"}}},
      {"arrays read as columns are values",
       "{\"t\": [ 1 , 2 ]}",
       TArrayMode::amColumns,
       "",
       {{"t_1", "1"}, {"t_2", "2"}},
       {}},
      {"an array record written whole", "[\n  [1, 2],\n  \"x y\"\n]", TArrayMode::amText, "",
       Column1(R"([[1,2],"x y"])"), Column1("[\n  [1, 2],\n  \"x y\"\n]")},
      {"a string record", "\"a b\"", TArrayMode::amText, "", Column1("\"a b\""), {}},
      {"an empty object", "{ }", TArrayMode::amText, "", Column1("{}"), Column1("{ }")},
  };
  for (bool fastPath : {true, false}) {
    TNDJParser parser(500);
    parser.SetFastPath(fastPath);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (fastPath ? ", fast path" : ", general path"));
      parser.SetArrayMode(c.mode);
      parser.SetUnwindPath(c.unwind);
      // Set before the line is read, because the blanks are left out of the values while the line
      // is being parsed. It goes back to false for the second reading and is set again for the
      // next row.
      parser.SetJsonRecords(true);
      parser.ParseLine(c.line);
      // Some rows unwind an array, and the tables list the pairs of all elements together, so no
      // single element may be selected.
      parser.SelectElement(-1);
      EXPECT_EQ(PairsOf(parser), c.json);
      // Listed as arrays all the same.
      for (int i = 0; i < parser.ColumnCount(); ++i)
        EXPECT_EQ(parser.IsArrayText(i), !parser.IsWholeLine() && parser.GetColumnValue(i).starts_with('['));
      parser.SetJsonRecords(false);
      parser.ParseLine(c.line);
      parser.SelectElement(-1);
      // An empty `written` stands for the same pairs in both readings, which is the case when the
      // text has no blanks to drop or its array is not JSON.
      EXPECT_EQ(PairsOf(parser), c.written.empty() ? c.json : c.written);
    }
  }
}

// An array kept as text that is not JSON is written as it stands and noted with its
// name, the first of the line; arrays read element by element are checked as they are
// read instead (a fault cuts the record short).
TEST(TNDJParser, NotesArraysKeptAsTextThatAreNotJson) {
  const struct {
    std::string line;
    TArrayMode mode;
    const char* unwind;
    // In the second row both o_k and m fail the check and the first one is noted. Single quotes,
    // NaN, a trailing comma and \x41 are accepted elsewhere on a line, yet each makes an array
    // kept as text count as broken. A string that merely looks like an array does not.
    const char* broken;  // the name noted, or null
  } cases[] = {
      {R"({"k":[1 2 3]})", TArrayMode::amText, "", "k"},
      {R"({"o":{"k":['a']},"m":[NaN]})", TArrayMode::amText, "", "o_k"},
      {R"({"k":[1,2],"m":[1,]})", TArrayMode::amText, "", "m"},
      {R"({"k":[1,{"a":"\x41"}]})", TArrayMode::amText, "", "k"},
      {R"({"k":[1,2],"m":[{"a":[true,null]}],"s":"[1 2]"})", TArrayMode::amText, "", nullptr},
      {R"({"k":[1 2 3]})", TArrayMode::amColumns, "", nullptr},
      {R"({"items":[{"t":[1 2]}],"u":[+1]})", TArrayMode::amText, "items", "items_t"},
      {R"([1 2])", TArrayMode::amText, "", nullptr},
  };
  for (bool fastPath : {true, false}) {
    TNDJParser parser(500);
    parser.SetFastPath(fastPath);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.line + (fastPath ? ", fast path" : ", general path"));
      parser.SetArrayMode(c.mode);
      parser.SetUnwindPath(c.unwind);
      parser.ParseLine(c.line);
      EXPECT_EQ(parser.HasBrokenArray(), c.broken != nullptr);
      // A null in the table is turned into an empty text first, because a null pointer cannot be
      // compared as a string.
      EXPECT_EQ(parser.BrokenArrayName(), c.broken == nullptr ? "" : c.broken);
    }
    // Text as it stands.
    parser.SetArrayMode(TArrayMode::amText);
    // Mode and path are set again here, so these last checks do not depend on how the last row of
    // the table left the parser.
    parser.SetUnwindPath("");
    parser.ParseLine(R"({"k":[1 2 3]})");
    EXPECT_EQ(PairsOf(parser), (TPairs{{"k", "[1 2 3]"}}));
    // A broken array kept as text loses nothing: the text is in the output, and the record does
    // not count as cut short.
    EXPECT_FALSE(parser.IsCutShort());
  }
}

// Escapes that JSON does not define, in names and values, are counted; the JSON ones are
// not, and a \u without digits is no escape of code 0.
TEST(TNDJParser, CountsTheEscapesJsonDoesNotDefine) {
  const struct {
    std::string line;
    TArrayMode mode;
    TPairs pairs;
    std::int64_t undefined, nulls;
  } cases[] = {
      {R"({"a":"A\x41B","b\d":"A\u12B","c":"C:\data","e":"\uZZZZ"})",
       TArrayMode::amText,
       {{"a", "AAB"}, {"bd", "A\xC4\xAB"}, {"c", "C:data"}, {"e", "ZZZZ"}},
       5,
       0},
      {R"({"v":"\n\"\u00e9\ud83d\ude00\/\\"})", TArrayMode::amText, {{"v", "\n\"é😀/\\"}}, 0, 0},
      {R"({"o":{"t":["\x41","\u0000"]}})", TArrayMode::amColumns, {{"o_t_1", "A"}, {"o_t_2", ""}}, 1, 1},
      {R"(["\x41"])", TArrayMode::amText, Column1(R"(["\x41"])"), 0, 0},
  };
  for (bool fastPath : {true, false}) {
    TNDJParser parser(500);
    parser.SetFastPath(fastPath);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.line + (fastPath ? ", fast path" : ", general path"));
      parser.SetArrayMode(c.mode);
      parser.ParseLine(c.line);
      EXPECT_EQ(PairsOf(parser), c.pairs);
      EXPECT_EQ(parser.UnescapeChanges().undefined, c.undefined);
      EXPECT_EQ(parser.UnescapeChanges().nulls, c.nulls);
    }
  }
}

TEST(TNDJParser, ColumnIndexFindsFirstExactName) {
  TNDJParser parser(500);
  // Gives a, b_c, a and B at indexes 0 to 3. The repeated a must be found at 0, and b is not found
  // because a nested object has no pair of its own.
  parser.ParseLine(R"({"a":1,"b":{"c":2},"a":3,"B":4})");
  EXPECT_EQ(parser.GetColumnIndex("a"), 0);
  EXPECT_EQ(parser.GetColumnIndex("b_c"), 1);
  EXPECT_EQ(parser.GetColumnIndex("B"), 3);
  EXPECT_EQ(parser.GetColumnIndex("A"), -1);  // letter case counts
  EXPECT_EQ(parser.GetColumnIndex("b"), -1);
  EXPECT_EQ(parser.GetColumnIndex(""), -1);
  // After a line kept whole, its fixed column name can be looked up and the names of the line
  // before cannot.
  parser.ParseLine("[1]");
  EXPECT_EQ(parser.GetColumnIndex("Column 1"), 0);
  EXPECT_EQ(parser.GetColumnIndex("a"), -1);
}

TEST(TNDJParser, QuotedNamesAndValues) {
  TNDJParser parser(500);
  parser.ParseLine(R"({"say \"hi\"":"a \"b\", c","e":"","f":null})");
  // The quote character inside the text is doubled, and just the one used for quoting: with a
  // single quote around it, the double quotes in the value stay as they are.
  EXPECT_EQ(parser.GetQuotedColumnName(0, '"', false), R"("say ""hi""")");
  EXPECT_EQ(parser.GetQuotedColumnValue(0, '"', false), R"("a ""b"", c")");
  EXPECT_EQ(parser.GetQuotedColumnValue(0, '\'', false), R"('a "b", c')");
  // A quote character of NUL means no quoting at all, so nothing is doubled either.
  EXPECT_EQ(parser.GetQuotedColumnValue(0, '\0', true), R"(a "b", c)");
  // The last argument decides about empty text: false leaves it bare, true puts a pair of quotes
  // around it. A null value is empty text and is treated the same, and the NUL quote character
  // still wins over true.
  EXPECT_EQ(parser.GetQuotedColumnValue(1, '"', false), "");
  EXPECT_EQ(parser.GetQuotedColumnValue(1, '"', true), R"("")");
  EXPECT_EQ(parser.GetQuotedColumnValue(2, '"', true), R"("")");
  EXPECT_EQ(parser.GetQuotedColumnValue(2, '\0', true), "");
  parser.ParseLine(R"({"":1})");
  EXPECT_EQ(parser.GetQuotedColumnName(0, '"', false), "");
  EXPECT_EQ(parser.GetQuotedColumnName(0, '"', true), R"("")");
}

TEST(TNDJParser, SeparatorAndReuse) {
  TNDJParser parser(500);
  // The separator stays in force for later lines, so the test sets it back to "_" before it goes
  // on.
  parser.SetNamePathSeparator('.');
  EXPECT_EQ(parser.ParseLine(R"({"a":{"b":{"c":1}}})"), 1);
  EXPECT_EQ(parser.GetColumName(0), "a.b.c");

  // A long line full of resolved escapes, then a short one: nothing of the first stays.
  parser.SetNamePathSeparator('_');
  std::string longLine = "{";
  for (int i = 0; i < 100; ++i)
    longLine += "\"k\\u00e9" + std::to_string(i) + "\":{\"v\":\"\\t" + std::to_string(i) + "\"},";
  longLine += "\"end\":true}";
  EXPECT_EQ(parser.ParseLine(longLine), 101);
  EXPECT_EQ(parser.GetColumName(57), "ké57_v");
  EXPECT_EQ(parser.GetColumnValue(57), "\t57");
  EXPECT_EQ(parser.ParseLine(R"({"x":"\n"})"), 1);
  EXPECT_EQ(PairsOf(parser), (TPairs{{"x", "\n"}}));

  // A line given from the parser's own buffer.
  EXPECT_EQ(parser.ParseLine(parser.DataString()), 1);
  // DataString refers to text the parser itself holds, so reading it again means that source and
  // target overlap; the pairs must come out as before.
  EXPECT_EQ(PairsOf(parser), (TPairs{{"x", "\n"}}));

  // After Clear the parser is as if given an empty line: no pairs, no text, and names from the
  // last line can no longer be found.
  parser.Clear();
  EXPECT_EQ(parser.ColumnCount(), 0);
  EXPECT_EQ(parser.DataString(), "");
  EXPECT_EQ(parser.GetColumnIndex("x"), -1);
}

// ---------------------------------------------------------------------------------------
// A plain model of the record rules, working on UTF-16 code units with whole-string
// copies, as the rules are stated. The parser works on UTF-8 in place; both must give the
// same pairs for every line.
namespace model {

using U16 = std::u16string;
using TU16Pairs = std::vector<std::pair<U16, U16>>;
// Counts the brackets open inside the outermost pair, which is not counted itself: 32 levels
// within the line's braces are accepted and a 33rd makes the line unreadable as an object.
constexpr std::size_t kMaxDepth = 32;

// Tab, line feed, carriage return and space. Other Unicode spaces are not skipped and end a list
// of members.
bool IsSpace(char16_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }
bool IsDigit(char16_t c) { return c >= '0' && c <= '9'; }
// ASCII letters only, so a bare name cannot begin with é. Digits and dots are allowed later in the
// name through IsNameChar: d9 is a name, 9a is not.
bool IsNameStart(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }
bool IsNameChar(char16_t c) { return IsNameStart(c) || IsDigit(c) || c == '.'; }
// Gives -1 for anything that is not a hexadecimal digit; callers use that to end a run of digits,
// so it must stay outside 0 to 15.
int HexDigit(char16_t c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// May leave p at the end of the text, so callers test it against the size before they look at
// s[p].
void Skip(const U16& s, std::size_t& p) {
  while (p < s.size() && IsSpace(s[p])) ++p;
}

// Looks for the quote of the same kind as s[open], passing over the character after each
// backslash. In "x\"" the quote at index 3 is skipped and `close` becomes 4. When the string is
// never closed the result is false and `close` keeps its value.
bool MatchQuote(const U16& s, std::size_t open, std::size_t& close) {
  for (std::size_t i = open + 1; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      ++i;
    } else if (s[i] == s[open]) {
      close = i;
      return true;
    }
  }
  return false;
}

// `start` is the position after the opening bracket, whose partner is closeChar. Brackets opened
// on the way go on a stack and must close in reverse order, parentheses included, although no
// value begins with one.
bool MatchClose(const U16& s, char16_t closeChar, std::size_t start, std::size_t& close) {
  U16 openers;
  for (std::size_t i = start; i < s.size(); ++i) {
    const char16_t c = s[i];
    // Tested before anything else: with no bracket left open, this character is the partner. With
    // brackets open, the same character closes the innermost one further down.
    if (c == closeChar && openers.empty()) {
      close = i;
      return true;
    }
    if (c == '"' || c == '\'') {
      // The loop index serves as start and result: MatchQuote takes the start by value and moves i
      // to the closing quote. Brackets inside strings are thus never seen. An unclosed string
      // makes the whole match fail.
      if (!MatchQuote(s, i, i)) return false;
    } else if (c == '(' || c == '[' || c == '{') {
      openers.push_back(c);
      if (openers.size() > kMaxDepth) return false;
    } else if (c == ')' || c == ']' || c == '}') {
      // A closing bracket of another kind with nothing open, such as the "]" in {"a":1], cannot
      // belong to anything.
      if (openers.empty()) return false;
      const char16_t want = c == ')' ? '(' : c == ']' ? '[' : '{';
      if (openers.back() != want) return false;
      openers.pop_back();
    }
  }
  return false;
}

// Code units as the escapes give them; lone surrogates stay until the text is turned
// into UTF-8.
U16 Unescape(const U16& s) {
  // Surrogate halves are appended one by one as the escapes give them, so two halves that end up
  // side by side form a pair without special treatment.
  U16 out;
  std::size_t i = 0;
  auto readHex = [&](int maxDigits) {
    std::uint32_t code = 0;
    for (int k = 0; k < maxDigits && i < s.size() && HexDigit(s[i]) >= 0; ++k) code = code * 16 + HexDigit(s[i++]);
    return code;
  };
  while (i < s.size()) {
    const char16_t c = s[i++];
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash at the very end has nothing to escape and is dropped.
    if (i == s.size()) break;
    const char16_t e = s[i++];
    std::uint32_t code = 0;
    if (e == 'n') {
      code = 10;
    } else if (e == 'r') {
      code = 13;
    } else if (e == 't') {
      code = 9;
    } else if (e == 'b') {
      code = 8;
    } else if (e == 'f') {
      code = 12;
    } else if (e == 'x') {
      code = readHex(2);
    } else if (e == 'u') {
      code = readHex(4);
    } else if (IsDigit(e)) {
      // Up to three digits read as octal: \101 is 1 * 64 + 0 * 8 + 1 = 65, the letter A. The first
      // digit may also be 8 or 9, which then stands for its own value, while the next two must be
      // 0 to 7.
      code = e - '0';
      for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k) code = code * 8 + (s[i++] - '0');
      // Three digits can go beyond one byte: \400 is 256 and then gives nothing, like code 0.
      if (code > 255) code = 0;
    } else {
      out += e;  // any other character stands for itself, a NUL too
      continue;
    }
    if (code != 0) out += static_cast<char16_t>(code);
  }
  return out;
}

// Reads a bare or quoted name and requires a colon after it; sepPos is the position of that colon,
// and the value is looked for behind it. False means there is no member here, which ends the list
// in Members.
bool Name(const U16& s, std::size_t start, U16& name, std::size_t& sepPos) {
  std::size_t p = start;
  Skip(s, p);
  if (p >= s.size()) return false;
  if (IsNameStart(s[p])) {
    const std::size_t b = p;
    while (p < s.size() && IsNameChar(s[p])) ++p;
    // A bare name is taken as written, while a quoted one has its escapes resolved, so both kinds
    // can give the same name.
    name = s.substr(b, p - b);
  } else if (s[p] == '"' || s[p] == '\'') {
    std::size_t close = 0;
    if (!MatchQuote(s, p, close)) return false;
    name = Unescape(s.substr(p + 1, close - p - 1));
    p = close + 1;
  } else {
    return false;
  }
  Skip(s, p);
  if (p >= s.size() || s[p] != ':') return false;
  sepPos = p;
  return true;
}

bool Word(const U16& s, std::size_t p, std::u16string_view word, bool anyCase) {
  // The subtraction cannot wrap around because callers pass a p inside the text.
  if (s.size() - p < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    char16_t c = s[p + k];
    // Only the text is folded to lower case, so with anyCase the word itself must be given in
    // lower case. The match also accepts longer text: truex matches true, and the x left over then
    // ends the list of members.
    if (anyCase && c >= 'A' && c <= 'Z') c += 32;
    if (c != word[k]) return false;
  }
  return true;
}

// Member values: isObject tells a nested object's inner text from a plain value.
bool Value(const U16& s, std::size_t start, U16& value, bool& isObject, std::size_t& endPos) {
  // On success endPos is the last character of the value and not the one after it, so Members goes
  // on at endPos + 1. On failure nothing is taken, not even text that looks like the beginning of
  // a value.
  std::size_t p = start;
  Skip(s, p);
  if (p >= s.size()) return false;
  const char16_t c = s[p];
  isObject = false;
  if (c == '{' || c == '[') {
    std::size_t close = 0;
    if (!MatchClose(s, c == '{' ? '}' : ']', p + 1, close)) return false;
    isObject = c == '{';
    // An object gives the text between its braces, which Members can read directly as a list; an
    // array keeps its brackets because its text is the value.
    value = isObject ? s.substr(p + 1, close - p - 1) : s.substr(p, close - p + 1);
    endPos = close;
    return true;
  }
  if (c == '"' || c == '\'') {
    std::size_t close = 0;
    if (!MatchQuote(s, p, close)) return false;
    value = Unescape(s.substr(p + 1, close - p - 1));
    endPos = close;
    return true;
  }
  for (std::u16string_view word : {u"true", u"false", u"null"}) {
    if (Word(s, p, word, true)) {
      // The value is the word from the list and not the text, which is how TRUE becomes true. A
      // null in any letter case is an empty value.
      value = word == u"null" ? U16() : U16(word);
      endPos = p + word.size() - 1;
      return true;
    }
  }
  // These count in exactly this spelling, so nan ends the list. They must be tried before the
  // numbers, or -Infinity would be read as a bare minus.
  for (std::u16string_view word : {u"NaN", u"Infinity", u"-Infinity"}) {
    if (Word(s, p, word, false)) {
      value = word;
      endPos = p + word.size() - 1;
      return true;
    }
  }
  // A plus sign, a leading dot or any other word is no value at all. Leading zeros are accepted
  // and kept, as in 007.
  if (!IsDigit(c) && c != '-') return false;
  std::size_t i = p + (c == '-' ? 1 : 0);
  const std::size_t digits = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  // Without a digit after the minus, i stands right behind it and the value is "-"; a fraction or
  // exponent is not looked for.
  if (i > digits) {
    // The dot is taken only together with a digit after it. For "1.," the value is 1 and the dot
    // is left over, where Members expects a comma and stops.
    if (i + 1 < s.size() && s[i] == '.' && IsDigit(s[i + 1])) {
      i += 1;
      while (i < s.size() && IsDigit(s[i])) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      // Looks ahead with j and moves i only once a digit is found after the e and its optional
      // sign. In "1e+" nothing is taken beyond the 1.
      std::size_t j = i + 1;
      if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
      if (j < s.size() && IsDigit(s[j])) {
        while (j < s.size() && IsDigit(s[j])) ++j;
        i = j;
      }
    }
  }
  value = s.substr(p, i - p);
  endPos = i - 1;
  return true;
}

// Reads one list of members and appends its pairs to `out`, depth first. Each return ends just
// this list and keeps the pairs so far. For {"a":{"b":1,"c":undefined,"d":2},"e":3} the inner call
// stops at c after a_b, and the outer one, which knows where the braces close, goes on with e.
void Members(const U16& s, const U16& prefix, int maxColumns, TU16Pairs& out) {
  std::size_t pos = 0;
  for (;;) {
    U16 name;
    U16 value;
    std::size_t sepPos = 0;
    std::size_t endPos = 0;
    bool isObject = false;
    if (!Name(s, pos, name, sepPos)) return;
    if (!Value(s, sepPos + 1, value, isObject, endPos)) return;
    if (isObject) {
      // The recursion cannot run deep, because the match of the line's outer braces has already
      // refused more than kMaxDepth levels.
      Members(value, prefix + name + u"_", maxColumns, out);
    } else if (static_cast<int>(out.size()) < maxColumns) {
      // At the limit a pair is dropped but reading goes on, so nested objects behind it are still
      // walked through.
      out.emplace_back(prefix + name, value);
    }
    pos = endPos + 1;
    Skip(s, pos);
    // Anything but a comma ends the list without an error. After a trailing comma the next call of
    // Name finds no member and ends it in the same way.
    if (pos >= s.size() || s[pos] != ',') return;
    ++pos;
  }
}

// Covers plain reading with arrays kept as text, so it can be compared only with parsers left in
// that mode and with no array to unwind.
TPairs ParseLine(std::string_view line, int maxColumns) {
  const U16 s = Utf8ToUtf16(line);
  if (s.empty()) return {};
  TU16Pairs pairs;
  std::size_t p = 0;
  Skip(s, p);
  std::size_t close = 0;
  if (p < s.size() && s[p] == '{' && MatchClose(s, '}', p + 1, close)) {
    std::size_t after = close + 1;
    Skip(s, after);
    // Blanks may follow the closing brace. With anything else behind it no members are read and
    // the line is kept whole.
    if (after == s.size()) Members(s.substr(p + 1, close - p - 1), U16(), maxColumns, pairs);
  }
  // Reached by lines that are no object, by empty objects and by objects whose first member cannot
  // be read. The given bytes are returned, not the text converted to UTF-16 and back.
  if (pairs.empty()) return Column1(line);
  TPairs result;
  // Converting only at the end is what turns a surrogate half left without a partner into U+FFFD.
  for (const auto& [name, value] : pairs) result.emplace_back(Utf16ToUtf8(name), Utf16ToUtf8(value));
  return result;
}

}  // namespace model

// Ties the model to the expected pairs written by hand, so that a mistake shared by model and
// parser does not pass unnoticed for these lines.
TEST(TNDJParser, TableAgreesWithModel) {
  for (const TLineCase& c : LineCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(model::ParseLine(c.line, 500), c.expected);
  }
}

// ---------------------------------------------------------------------------------------
// Random lines built from JSON fragments and raw bytes.
class TLineMaker {
 public:
  explicit TLineMaker(std::uint64_t initial) : FRng(initial) {}

  std::string Next() {
    std::string raw;
    // Four lines in ten are generated objects, two are such objects with a few random edits, two
    // are loose tokens, one is nested close to the depth limit and one is plain random bytes.
    switch (Below(10)) {
      case 0:
      case 1:
      case 2:
      case 3:
        Object(raw, 0);
        break;
      case 4:
      case 5:
        Object(raw, 0);
        Mutate(raw);
        break;
      case 6:
      case 7:
        Soup(raw);
        break;
      case 8:
        // Half the time the nested part has no name in front of it, and the line then has to be
        // kept whole at any depth.
        raw = Below(2) ? "{\"d\":" : "{";
        Deep(raw);
        raw += "}";
        break;
      default:
        for (int n = Below(40); n > 0; --n) raw.push_back(static_cast<char>(Below(256)));
    }
    if (Below(8) == 0) raw.insert(0, Spaces());
    if (Below(8) == 0) raw += Spaces();
    std::string line;
    // The edits and the random bytes can break up UTF-8 sequences. The line is repaired last,
    // since CheckInvariants requires valid names and values and the model converts the line to
    // UTF-16.
    AppendRepairedUtf8(line, raw);
    return line;
  }

 private:
  // Gives 0 to n - 1, and n must be above 0. The engine's sequence is fixed by the standard and so
  // is the remainder, while the results of a standard distribution may differ from one library to
  // another.
  int Below(int n) { return static_cast<int>(FRng() % static_cast<std::uint64_t>(n)); }
  template <std::size_t N>
  const char* Pick(const char* const (&items)[N]) {
    return items[Below(static_cast<int>(N))];
  }

  std::string Spaces() {
    static const char* const kSpaces[] = {" ", "\t", "\r", "\n", "  ", " \t\r\n"};
    std::string out;
    // Counts down to 0 inclusive, so there are one to three pieces and the result is never empty.
    for (int n = Below(3); n >= 0; --n) out += Pick(kSpaces);
    return out;
  }

  void Text(std::string& out) {
    // Complete escapes, escapes with too few digits, and the halves of surrogate pairs as separate
    // pieces. Drawn in random order, the halves sometimes form a pair and sometimes stand alone.
    static const char* const kPieces[] = {
        "a",       "xyz",     " ",   "é",     "中",    "😀",       "\\n",     "\\t",     "\\b",     "\\f",
        "\\r",     "\\\\",    "\\/", "\\\"",  "\\'",   "\\u00e9", "\\u4E2D", "\\ud83d", "\\ude00", "\\uD834",
        "\\uDD1E", "\\u0000", "\\u", "\\u12", "\\x41", "\\x",     "\\x0",    "\\xff",   "\\0",     "\\7",
        "\\101",   "\\400",   "\\9", "\\q",   "\\é",   "{",       "}",       "[",       "]",       "(",
        ")",       ":",       ",",   "'",     "\\",    "\"",
    };
    for (int n = Below(6); n > 0; --n) out += Pick(kPieces);
  }

  void String(std::string& out) {
    const char q = Below(4) == 0 ? '\'' : '"';
    std::string body;
    Text(body);
    // Keep the string closed most of the time: escape bare quotes of its own kind.
    if (Below(6) != 0) {
      std::string fixed;
      for (std::size_t i = 0; i < body.size(); ++i) {
        // The character after a backslash is copied together with it, so a quote that is already
        // escaped is not escaped twice. A backslash at the end is doubled, or it would take the
        // closing quote with it.
        if (body[i] == '\\') {
          fixed.push_back(body[i]);
          if (i + 1 < body.size())
            fixed.push_back(body[++i]);
          else
            fixed.push_back('\\');
        } else if (body[i] == q) {
          fixed += "\\";
          fixed.push_back(q);
        } else {
          fixed.push_back(body[i]);
        }
      }
      body = fixed;
    }
    out.push_back(q);
    out += body;
    out.push_back(q);
  }

  void Name(std::string& out) {
    // Includes 9z and é, which are no bare names under the model's rules and end the list they
    // occur in.
    static const char* const kBare[] = {"a", "b", "$x", "_y", "a.b", "k9", "Name", "name", "9z", "é"};
    if (Below(3) == 0)
      out += Pick(kBare);
    else
      String(out);
  }

  void Value(std::string& out, int depth) {
    // Valid and faulty spellings side by side. The empty entry leaves a member with no value at
    // all.
    static const char* const kScalars[] = {
        "0",   "1",   "-2",       "3.25",      "1e5",  "-0.5E-3",   "1.",   "1e",    "1e+",  "-",
        "+1",  ".5",  "007",      "1.2.3",     "true", "FALSE",     "TrUe", "truex", "null", "NULL",
        "nul", "NaN", "Infinity", "-Infinity", "nan",  "undefined", "f(1)", "?",     "",
    };
    // Four in ten are strings, three scalars, two objects and one an array. Beyond depth 4 a
    // scalar is taken in place of a nested value, which ends the recursion; the 32-level limit is
    // therefore left to Deep.
    const int pick = Below(10);
    if (pick < 4) {
      String(out);
    } else if (pick < 7 || depth > 4) {
      out += Pick(kScalars);
    } else if (pick < 9) {
      Object(out, depth + 1);
    } else {
      out.push_back('[');
      for (int n = Below(4); n > 0; --n) {
        Value(out, depth + 1);
        // n counts the elements still to come, this one included, so there is no comma after the
        // last.
        if (n > 1) out.push_back(',');
      }
      out.push_back(']');
    }
  }

  void Object(std::string& out, int depth) {
    out.push_back('{');
    for (int n = Below(7); n > 0; --n) {
      if (Below(4) == 0) out += Spaces();
      Name(out);
      out += Below(4) == 0 ? " : " : ":";
      Value(out, depth);
      if (n > 1) out += Below(5) == 0 ? " , " : ",";
    }
    out.push_back('}');
  }

  // Nesting around the 32-level limit, in objects, arrays or both.
  void Deep(std::string& out) {
    // 28 to 35 levels, so lines fall on both sides of the limit: up to 32 can be read, 33 and more
    // cannot.
    const int depth = 28 + Below(8);
    std::string close;
    for (int i = 0; i < depth; ++i) {
      if (Below(2)) {
        out += "{\"k\":";
        // Closers go in at the front, in the reverse order of the openers: after {"k": and [ the
        // closing text is ]}.
        close.insert(0, "}");
      } else {
        out += "[";
        close.insert(0, "]");
      }
    }
    out += "1" + close;
  }

  void Soup(std::string& out) {
    static const char* const kTokens[] = {
        "{",         "}",   "[",     "]",       "(",   ")",   "\"",  "'", "\\", ":",    ",",    " ",
        "\t",        "a",   "\"a\"", "'b'",     "1",   "-",   "2.5", "e", ".",  "true", "null", "NaN",
        "-Infinity", "\\u", "d83d",  "\\ude00", "\\x", "\\0", "é",   "😀", "$",  "_",
    };
    // Begins with a brace and gets a closing one in two cases out of three. The tokens between are
    // not balanced, and a lone quote among them can swallow the rest of the line.
    out += "{";
    for (int n = Below(30); n > 0; --n) out += Pick(kTokens);
    if (Below(3)) out += "}";
  }

  void Mutate(std::string& s) {
    for (int n = 1 + Below(3); n > 0; --n) {
      // Earlier edits may have removed the last byte, and Below must not be called with 0.
      if (s.empty()) return;
      const std::size_t at = static_cast<std::size_t>(Below(static_cast<int>(s.size())));
      switch (Below(3)) {
        case 0:
          s.erase(at, 1);
          break;
        case 1:
          // Ten characters to choose from, matching Below(10); the two have to change together.
          s.insert(at, 1, "{}[]\"'\\:,x"[Below(10)]);
          break;
        default:
          s[at] = static_cast<char>(Below(256));
      }
    }
  }

  // All random choices draw from this one engine in call order, so an added or removed draw
  // changes all lines that follow it.
  std::mt19937_64 FRng;
};

std::string Hex(std::string_view text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // Read as unsigned so that bytes from 0x80 up do not become negative and index outside the
  // digits. The text é comes out as "c3 a9 ", which shows what a terminal might hide.
  for (unsigned char c : text) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
    out.push_back(' ');
  }
  return out;
}

// States what holds for a result whatever the line is, without the model. An ASSERT leaves only
// this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to end the test as well.
void CheckInvariants(const TNDJParser& parser, std::string_view line, int maxColumns) {
  const int count = parser.ColumnCount();
  ASSERT_LE(count, maxColumns);
  ASSERT_EQ(parser.DataString(), line);
  if (line.empty()) {
    ASSERT_EQ(count, 0);
    return;
  }
  ASSERT_GE(count, 1);
  // Recognised by the value as well as the name, because an object may have a member that is
  // called "Column 1".
  const bool column1 = count == 1 && parser.GetColumName(0) == "Column 1" && parser.GetColumnValue(0) == line;
  if (!column1) {
    // Pairs come only from a line that is one object with nothing after it.
    std::size_t first = line.find_first_not_of(" \t\r\n");
    std::size_t last = line.find_last_not_of(" \t\r\n");
    ASSERT_NE(first, std::string_view::npos);
    ASSERT_EQ(line[first], '{');
    ASSERT_EQ(line[last], '}');
  }
  for (int i = 0; i < count; ++i) {
    const std::string_view name = parser.GetColumName(i);
    ASSERT_TRUE(IsValidUtf8(name)) << "pair " << i;
    ASSERT_TRUE(IsValidUtf8(parser.GetColumnValue(i))) << "pair " << i;
    const int found = parser.GetColumnIndex(name);
    ASSERT_GE(found, 0);
    // A repeated key is found at its first place, so the result may be smaller than i but never
    // larger. The loop below makes sure no earlier pair has the same name.
    ASSERT_LE(found, i);
    ASSERT_EQ(parser.GetColumName(found), name);
    for (int j = 0; j < found; ++j) ASSERT_NE(parser.GetColumName(j), name);
  }
  // The whole line plus one more byte cannot be the name of a member read from that line, so the
  // lookup must fail.
  ASSERT_EQ(parser.GetColumnIndex(std::string(line) + "\x01"), -1);
}

TEST(TNDJParserFuzz, RandomLinesKeepInvariantsAndAgreeWithModel) {
  // A fixed number of lines from a fixed random start, so every run checks the same
  // lines; long runs belong to the fuzz target.
  constexpr int kLines = 60000;
  TLineMaker maker(0x2545F4914F6CDD1DULL);
  TNDJParser parser(500);
  TNDJParser general(500);
  general.SetFastPath(false);
  // With a limit of 4 and up to six members in a generated object, the cut often falls inside a
  // line and sometimes inside a nested object.
  TNDJParser small(4);
  std::string previous;
  int lines = 0;
  int objects = 0;
  for (; lines < kLines; ++lines) {
    const std::string line = maker.Next();
    SCOPED_TRACE(::testing::Message() << "line " << lines << ": [" << line << "]");

    parser.ParseLine(line);
    ASSERT_NO_FATAL_FAILURE(CheckInvariants(parser, line, 500));
    // Copied out here because the same parser reads further lines below, and the copy is what
    // those readings are compared with.
    const TPairs pairs = PairsOf(parser);
    ASSERT_EQ(pairs, model::ParseLine(line, 500)) << "line bytes: " << Hex(line);
    if (!(pairs.size() == 1 && pairs[0] == Column1(line)[0])) ++objects;
    general.ParseLine(line);
    ASSERT_EQ(PairsOf(general), pairs) << "the general path differs; line bytes: " << Hex(line);

    // The same line again, straight away and after another line, gives the same pairs.
    parser.ParseLine(line);
    ASSERT_EQ(PairsOf(parser), pairs);
    // Puts another line in between, so that state kept for a repeated line cannot hide leftovers.
    // In the first round the line in between is the empty one.
    parser.ParseLine(previous);
    parser.ParseLine(line);
    ASSERT_EQ(PairsOf(parser), pairs);

    small.ParseLine(line);
    ASSERT_NO_FATAL_FAILURE(CheckInvariants(small, line, 4));
    ASSERT_EQ(PairsOf(small), model::ParseLine(line, 4)) << "line bytes: " << Hex(line);
    previous = line;
  }
  // The generator must reach both outcomes often, or the run proves little.
  EXPECT_GT(objects, lines / 5);
  // With 60000 lines the two bounds are 12000 and 6000. A change to the weights in Next or in
  // Value can move the counts towards them.
  EXPECT_GT(lines - objects, lines / 10);
  std::printf("random lines: %d, read as objects: %d\n", lines, objects);
}

}  // namespace
}  // namespace dunmarrow
