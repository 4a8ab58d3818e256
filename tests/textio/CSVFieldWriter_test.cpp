#include "textio/CSVFieldWriter.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "textio/StrUtils.h"

namespace dunmarrow {
namespace {

std::string Written(const TFieldWriter& fields, std::string_view field) {
  TLineBuffer line;
  fields.Append(line, field);
  return std::string(line.View());
}

TEST(TFieldWriter, FieldRule) {
  using namespace std::string_view_literals;
  const struct {
    const char* name;
    char quoteChar;
    bool quoteAll;
    bool quoteEmpty;
    std::string_view field;
    std::string_view expected;
  } cases[] = {
      {"quoted", '"', true, false, "abc", "\"abc\""},
      {"quoted, inner quote doubled", '"', true, false, "a\"b", "\"a\"\"b\""},
      {"quoted, empty", '"', true, false, "", ""},
      {"quoted, empty with quote-empty", '"', true, true, "", "\"\""},
      {"other quote character", '\'', true, false, "it's \"x\"", "'it''s \"x\"'"},
      {"other quote character, empty with quote-empty", '\'', true, true, "", "''"},
      {"plain field as it is", '"', false, false, "abc", "abc"},
      {"plain, empty stays empty with quote-empty", '"', false, true, "", ""},
      {"plain, delimiter forces double quotes", '"', false, false, "a,b", "\"a,b\""},
      {"plain, double quote forces double quotes", '"', false, false, "a\"b", "\"a\"\"b\""},
      {"plain, CR forces double quotes", '"', false, false, "a\rb", "\"a\rb\""},
      {"plain, LF forces double quotes", '"', false, false, "a\nb", "\"a\nb\""},
      {"plain with another quote character: still double quotes", '\'', false, false, "a,'b\"", "\"a,'b\"\"\""},
      {"quote character 0 with quoting on is quoting off", '\0', true, true, "a\"b", "\"a\"\"b\""},
      {"quote character 0, plain field", '\0', true, true, "ab", "ab"},
      {"non-ASCII and NUL copied byte for byte", '"', true, false, "é\0€"sv, "\"é\0€\""sv},
      // Longer than one 16-byte chunk, with quotes at the chunk edges.
      {"long plain", '"', false, false, "0123456789abcdefghijklmnopqrstuvwxyz", "0123456789abcdefghijklmnopqrstuvwxyz"},
      {"long with quotes at chunk edges", '"', true, false, "\"123456789abcde\"\"123456789abcde\"",
       "\"\"\"123456789abcde\"\"\"\"123456789abcde\"\"\""},
      {"long plain, delimiter in the second chunk", '"', false, false, "0123456789abcdefghij,",
       "\"0123456789abcdefghij,\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Written(TFieldWriter(c.quoteChar, c.quoteAll, c.quoteEmpty, ','), c.field), c.expected);
  }
  // Another delimiter: a comma is then an ordinary character.
  EXPECT_EQ(Written(TFieldWriter('"', false, false, ';'), "a,b"), "a,b");
  EXPECT_EQ(Written(TFieldWriter('"', false, false, ';'), "a;b"), "\"a;b\"");
}

// With quoting on, the writer is the system's one quoting rule: the same bytes as
// QuoteStr with the quote character as its escape character.
TEST(TFieldWriter, QuotingOnMatchesQuoteStr) {
  using namespace std::string_view_literals;
  const std::string_view texts[] = {"",      "a",        "\"",         "\"\"",
                                    "a\"",   "\"a",      "a\"b\"c",    "plain, text",
                                    "é€😀\"", "a\0\"b"sv, "x\"\"\"\"y", "'quoted' \"twice\" over sixteen bytes"};
  for (std::string_view text : texts) {
    for (char q : {'"', '\''}) {
      for (bool quoteEmpty : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "text [" << text << "] quote " << q << " empty " << quoteEmpty);
        EXPECT_EQ(Written(TFieldWriter(q, true, quoteEmpty, ','), text), QuoteStr(text, quoteEmpty, q, q));
      }
    }
  }
}

// The field as a byte-at-a-time writer gives it: with quoting off, in double quotes (inner
// ones doubled) when a byte is the delimiter, a double quote, CR or LF, else as it is;
// with quoting on, in the quote character with each one inside doubled.
std::string WrittenBytewise(char quoteChar, bool quoteAll, char delimiter, std::string_view field) {
  const char q = quoteAll ? quoteChar : '"';
  bool quote = quoteAll;
  for (char c : field) quote = quote || c == delimiter || c == '"' || c == '\r' || c == '\n';
  if (!quote) return std::string(field);
  std::string out(1, q);
  for (char c : field) {
    out.push_back(c);
    if (c == q) out.push_back(q);
  }
  out.push_back(q);
  return out;
}

// Every byte value, at every position of fields of 1 to 40 bytes (one chunk, its edges,
// several chunks), under several delimiters and quote characters, quoting on and off.
TEST(TFieldWriter, EveryByteAtEveryPositionMatchesTheBytewiseRule) {
  int checked = 0;
  for (const char delimiter : {',', ';', '\t', '|'}) {
    for (const char quoteChar : {'"', '\''}) {
      for (const bool quoteAll : {false, true}) {
        const TFieldWriter fields(quoteChar, quoteAll, false, delimiter);
        for (int b = 0; b < 256; ++b) {
          for (std::size_t n = 1; n <= 40; ++n) {
            for (std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
              std::string field(n, 'x');
              field[at] = static_cast<char>(b);
              ASSERT_EQ(Written(fields, field), WrittenBytewise(quoteChar, quoteAll, delimiter, field))
                  << "byte " << b << " at " << at << " of " << n << " delimiter " << int(delimiter) << " quote "
                  << quoteChar << " quoteAll " << quoteAll;
              ++checked;
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(checked, 4 * 2 * 2 * 256 * 40 * 3);
}

// A line of many fields grows its buffer and keeps what it already holds; Clear starts
// the next line in the same buffer.
TEST(TLineBuffer, GrowsKeepingTheLineAndIsReused) {
  const TFieldWriter fields('"', true, false, ',');
  TLineBuffer line;
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    if (i > 0) {
      line.Push(',');
      expected.push_back(',');
    }
    const std::string field = "f\"" + std::to_string(i);
    fields.Append(line, field);
    expected += "\"f\"\"" + std::to_string(i) + "\"";
  }
  EXPECT_GT(line.Size(), 4096u);
  EXPECT_EQ(line.View(), expected);
  const char* buffer = line.Data();
  line.Clear();
  fields.Append(line, "x");
  EXPECT_EQ(line.View(), "\"x\"");
  EXPECT_EQ(line.Data(), buffer);
}

// Fields that end exactly where readable memory ends: the chunked scans must not read
// past the field into the next page (here one that cannot be read at all).
TEST(TFieldWriter, FieldsEndingAtTheEndOfReadableMemory) {
  const long page = ::sysconf(_SC_PAGESIZE);
  ASSERT_GT(page, 0);
  void* map =
      ::mmap(nullptr, 2 * static_cast<std::size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  char* base = static_cast<char*>(map);
  ASSERT_EQ(::mprotect(base + page, static_cast<std::size_t>(page), PROT_NONE), 0);
  for (std::size_t n = 0; n <= 40; ++n) {
    SCOPED_TRACE(n);
    char* field = base + page - n;
    for (std::size_t i = 0; i < n; ++i) field[i] = i % 7 == 3 ? '"' : static_cast<char>('a' + i % 26);
    const std::string_view text(field, n);
    EXPECT_EQ(Written(TFieldWriter('"', true, true, ','), text), QuoteStr(text, true, '"', '"'));
    EXPECT_EQ(Written(TFieldWriter('"', false, false, ','), text), n > 3 ? QuoteStr(text, false, '"', '"') : text);
  }
  ::munmap(map, 2 * static_cast<std::size_t>(page));
}

}  // namespace
}  // namespace dunmarrow
