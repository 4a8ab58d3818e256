// The one-pass reading of well-formed lines must give exactly the pairs the general
// two-pass reading gives, for every line: checked over many generated records, clean
// and damaged.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/NDJParser.h"

namespace dunmarrow {
namespace {

class TRecordMaker {
 public:
  explicit TRecordMaker(unsigned value) : FRng(value) {}

  std::string Object(int depth) {
    std::string s = "{";
    const int members = Pick(0, depth == 0 ? 8 : 4);
    for (int i = 0; i < members; ++i) {
      if (i > 0) s += Pick(0, 6) == 0 ? " , " : ",";
      s += Name();
      s += Pick(0, 5) == 0 ? " : " : ":";
      s += Value(depth);
    }
    s += Pick(0, 8) == 0 ? " }" : "}";
    return s;
  }

  // Inserts, deletes or replaces a few characters, or cuts the line short.
  std::string Damage(std::string s) {
    static const std::string kNoise = "{}[]()\"'\\,: \tx1-.eE";
    const int edits = Pick(1, 3);
    for (int e = 0; e < edits && !s.empty(); ++e) {
      const std::size_t at = static_cast<std::size_t>(Pick(0, static_cast<int>(s.size()) - 1));
      const char c = kNoise[static_cast<std::size_t>(Pick(0, static_cast<int>(kNoise.size()) - 1))];
      switch (Pick(0, 3)) {
        case 0:
          s.insert(at, 1, c);
          break;
        case 1:
          s.erase(at, 1);
          break;
        case 2:
          s[at] = c;
          break;
        default:
          s.resize(at);
          break;
      }
    }
    return s;
  }

  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(FRng); }

 private:
  std::string Name() {
    static const char* kNames[] = {"id", "Name", "name", "a", "$b", "_c.d", "user", "k9"};
    const std::string base = kNames[Pick(0, 7)];
    switch (Pick(0, 4)) {
      case 0:
        return base;  // bare
      case 1:
        return "'" + base + "'";  // single quotes
      case 2:
        return "\"" + base + "\\u0041\"";  // an escape in the name
      default:
        return "\"" + base + "\"";
    }
  }

  std::string Value(int depth) {
    static const char* kScalars[] = {"0",     "-12",  "3.25",  "1e5",  "-2.5E-3",  "1.",        "-",     "TRUE",
                                     "false", "null", "NULL",  "NaN",  "Infinity", "-Infinity", "+1",    ".5",
                                     "tru",   "tRuE", "FalsE", "Null", "fals",     "nul",       "falsy", "nulls"};
    static const char* kStrings[] = {"\"plain\"",
                                     "\"with, comma\"",
                                     "\"q\\\"uote\"",
                                     "\"\\u00e9\\n\\t\"",
                                     "\"\\ud83d\\ude00\"",
                                     "\"\\ud83d x\"",
                                     "'single'",
                                     "\"\\x41\\101\\0\"",
                                     "\"caf\xC3\xA9 \xE6\x9D\x8E\"",
                                     "\"{[()]}\"",
                                     "\"\""};
    const int kind = Pick(0, 9);
    if (kind <= 3) return kScalars[Pick(0, static_cast<int>(std::size(kScalars)) - 1)];
    if (kind <= 6) return kStrings[Pick(0, 10)];
    if (kind == 7 && depth < 34) return Object(depth + 1);
    if (kind == 8) {
      std::string a = "[";
      const int n = Pick(0, 3);
      for (int i = 0; i < n; ++i)
        a += (i ? "," : "") + (Pick(0, 2) == 0 && depth < 34 ? Object(depth + 1) : Value(depth + 1));
      return a + "]";
    }
    return kStrings[0];
  }

  std::mt19937 FRng;
};

std::vector<std::pair<std::string, std::string>> Pairs(TNDJParser& parser, const std::string& line) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const int n = parser.ParseLine(line);
  for (int i = 0; i < n; ++i) pairs.emplace_back(parser.GetColumName(i), parser.GetColumnValue(i));
  return pairs;
}

TEST(TNDJParserFastPath, GivesTheGeneralPathsPairsForEveryLine) {
  TNDJParser fast(500);
  TNDJParser general(500);
  general.SetFastPath(false);
  TRecordMaker maker(20261215u);
  int damaged = 0;
  for (int i = 0; i < 40000; ++i) {
    std::string line = maker.Object(0);
    if (maker.Pick(0, 2) == 0) {
      line = maker.Damage(std::move(line));
      ++damaged;
    }
    if (maker.Pick(0, 9) == 0) line = "  " + line + " \t";
    const auto want = Pairs(general, line);
    const auto got = Pairs(fast, line);
    ASSERT_EQ(got, want) << "line: " << line;
  }
  EXPECT_GT(damaged, 1000);
}

// Arrays read element by element take both paths too: as columns, and with one array
// unwound (the maker's names include "a").
TEST(TNDJParserFastPath, GivesTheGeneralPathsPairsWithArraysAsElements) {
  for (const char* unwind : {"", "a"}) {
    SCOPED_TRACE(*unwind ? "unwinding" : "columns");
    TNDJParser fast(500);
    TNDJParser general(500);
    general.SetFastPath(false);
    for (TNDJParser* parser : {&fast, &general}) {
      parser->SetArrayMode(*unwind ? TArrayMode::amText : TArrayMode::amColumns);
      parser->SetUnwindPath(unwind);
    }
    TRecordMaker maker(20261216u);
    for (int i = 0; i < 20000; ++i) {
      std::string line = maker.Object(0);
      if (maker.Pick(0, 2) == 0) line = maker.Damage(std::move(line));
      const auto want = Pairs(general, line);
      const auto got = Pairs(fast, line);
      ASSERT_EQ(got, want) << "line: " << line;
      ASSERT_EQ(fast.ElementCount(), general.ElementCount()) << "line: " << line;
      ASSERT_EQ(fast.CutName(), general.CutName()) << "line: " << line;
    }
  }
}

// A string's closing quote is found by the backslashes before each quote once the first
// backslash was seen: runs of 0 to 5 backslashes before a quote, at every position of the
// line's 16-byte chunks and in its last bytes, in names, values and array elements, in
// double and single quotes, and strings left open.
TEST(TNDJParserFastPath, BackslashRunsBeforeQuotesMatch) {
  TNDJParser fast(500);
  TNDJParser general(500);
  general.SetFastPath(false);
  int cases = 0;
  for (const char q : {'"', '\''}) {
    for (std::size_t lead = 0; lead < 40; ++lead) {
      for (int run = 0; run <= 5; ++run) {
        for (const bool earlyEscape : {false, true}) {
          std::string text = earlyEscape ? "\\n" : "";
          text += std::string(lead, 'x');
          text += std::string(static_cast<std::size_t>(run), '\\');
          text += q;
          text += "tail";
          const std::string quoted = q + text + q;
          for (const std::string& line :
               {"{\"v\":" + quoted + "}", "{" + quoted + ":1,\"w\":2}",
                "{\"a\":[" + quoted + ",1],\"b\":" + quoted + "}", "{\"v\":" + std::string(1, q) + text}) {
            ASSERT_EQ(Pairs(fast, line), Pairs(general, line)) << "line: " << line;
            ++cases;
          }
        }
      }
    }
  }
  EXPECT_EQ(cases, 2 * 40 * 6 * 2 * 4);
}

// Arrays kept as text are found and checked as JSON in one pass: JSON ones with and
// without blanks (made compact for JSON records), ones that are not JSON (noted as
// broken, with their name), nested up to and past the cap, inside nested objects.
TEST(TNDJParserFastPath, ArraysKeptAsTextMatch) {
  const std::string arrays[] = {"[]",
                                "[ ]",
                                "[1,2,3]",
                                "[ 1 , \"a b\" , [ true , null ] , { \"k\" : [ ] } ]",
                                "[\"]\",\"[\",\"\\\"]\"]",
                                "['a']",
                                "[1,]",
                                "[NaN]",
                                "[1 2]",
                                "[(1)]",
                                "[{\"a\":1,}]",
                                "[\"\\x41\"]",
                                "[01]",
                                "[tRue]",
                                std::string(30, '[') + std::string(30, ']'),
                                std::string(31, '[') + std::string(31, ']'),
                                std::string(33, '[') + std::string(33, ']')};
  for (const bool jsonRecords : {false, true}) {
    TNDJParser fast(500);
    TNDJParser general(500);
    general.SetFastPath(false);
    fast.SetJsonRecords(jsonRecords);
    general.SetJsonRecords(jsonRecords);
    for (const std::string& array : arrays) {
      for (const std::string& line : {"{\"a\":" + array + ",\"z\":1}", "{\"o\":{\"p\":{\"a\":" + array + "}},\"z\":2}",
                                      "{\"a\":" + array + "}"}) {
        SCOPED_TRACE(line);
        ASSERT_EQ(Pairs(fast, line), Pairs(general, line));
        EXPECT_EQ(fast.HasBrokenArray(), general.HasBrokenArray());
        EXPECT_EQ(fast.BrokenArrayName(), general.BrokenArrayName());
        EXPECT_EQ(fast.IsWholeLine(), general.IsWholeLine());
        for (int i = 0; i < fast.ColumnCount(); ++i) EXPECT_EQ(fast.IsArrayText(i), general.IsArrayText(i));
      }
    }
  }
}

TEST(TNDJParserFastPath, DeepNestingAtTheCapMatches) {
  TNDJParser fast(500);
  TNDJParser general(500);
  general.SetFastPath(false);
  for (int depth = 28; depth <= 35; ++depth) {
    for (const char* inner : {"{\"x\":1}", "[1,[2]]", "1"}) {
      std::string line = "{\"a\":";
      for (int d = 0; d < depth; ++d) line += "{\"k\":";
      line += inner;
      line += std::string(static_cast<std::size_t>(depth), '}');
      line += ",\"z\":2}";
      SCOPED_TRACE(line);
      EXPECT_EQ(Pairs(fast, line), Pairs(general, line));
    }
  }
}

}  // namespace
}  // namespace dunmarrow
