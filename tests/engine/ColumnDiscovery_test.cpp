// The record mapper places each pair of a record in its column however the records
// before it were shaped: the same names at the same positions, other spellings of a
// name, names that are a prefix of the one before, more or fewer pairs, columns that
// changed between records.
#include "engine/ColumnDiscovery.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/ConversionReport.h"
#include "engine/NDJParser.h"

namespace dunmarrow {
namespace {

TColumnDiscovery Columns(const std::vector<std::string_view>& names) {
  TColumnDiscovery columns;
  for (std::string_view name : names) columns.AddName(name);
  return columns;
}

// The value the mapper puts under each column of `columns` for `record`, "-" for none,
// and what the report counts for it: late values and folded values.
struct TMapped {
  std::vector<std::string> values;
  std::int64_t late = 0;
  std::int64_t folded = 0;
  bool operator==(const TMapped&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TMapped& m) {
  for (const std::string& v : m.values) out << v << '|';
  return out << " late " << m.late << " folded " << m.folded;
}

TMapped MapRecord(TRecordMapper& mapper, const TColumnDiscovery& columns, TNDJParser& parser, std::string_view record) {
  parser.ParseLine(record);
  TConversionReport report;
  mapper.Map(parser, &report, 1);
  TMapped m;
  for (int slot = 0; slot < columns.Count(); ++slot) {
    const int pair = mapper.PairOf(slot);
    m.values.push_back(pair < 0 ? "-" : std::string(parser.GetColumnValue(pair)));
  }
  m.late = report.LateNames().Values();
  m.folded = report.FoldedValues();
  return m;
}

// Each record is mapped by a mapper that met the records before it, and must give what a
// mapper meeting it first gives, which looks every name up afresh.
TEST(TRecordMapper, PlacesEachRecordAsAFreshMapperDoes) {
  const struct {
    const char* name;
    std::vector<std::string_view> columns;
    std::vector<std::string_view> records;
    std::vector<TMapped> expected;
  } cases[] = {
      {"the same names in the same order",
       {"id", "Name"},
       {R"({"id":1,"Name":"a"})", R"({"id":2,"Name":"b"})"},
       {{{"1", "a"}}, {{"2", "b"}}}},
      {"the name at a position in another letter case than before",
       {"q", "Name", "id"},
       {R"({"id":1,"Name":"a"})", R"({"id":2,"name":"b"})", R"({"id":3,"NAME":"c"})", R"({"id":4,"Name":"d"})"},
       {{{"-", "a", "1"}}, {{"-", "b", "2"}}, {{"-", "c", "3"}}, {{"-", "d", "4"}}}},
      {"an exact and a caseless spelling swap positions",
       {"q", "Name"},
       {R"({"Name":1,"name":2})", R"({"name":3,"Name":4})"},
       {{{"-", "1"}, 0, 1}, {{"-", "4"}, 0, 1}}},
      {"a name that is a prefix of the one before at its position, and the reverse",
       {"x", "ab", "abc"},
       {R"({"x":0,"abc":1})", R"({"q":5,"ab":2})", R"({"q":5,"abc":3})", R"({"q":5,"a":4})"},
       {{{"0", "-", "1"}}, {{"-", "2", "-"}, 1}, {{"-", "-", "3"}, 1}, {{"-", "-", "-"}, 2}}},
      {"fewer and then more pairs than before",
       {"a", "b", "c"},
       {R"({"c":3,"b":2,"a":1})", R"({"b":5})", R"({"c":6,"a":7,"b":8,"d":9})"},
       {{{"1", "2", "3"}}, {{"-", "5", "-"}}, {{"7", "8", "6"}, 1}}},
      {"an empty name where no record had one before",
       {"a", ""},
       {R"({"z":1,"a":2})", R"({"z":1,"":3})"},
       {{{"2", "-"}, 1}, {{"-", "3"}, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TColumnDiscovery columns = Columns(c.columns);
    TNDJParser parser(100);
    TRecordMapper seasoned(columns);
    ASSERT_EQ(c.records.size(), c.expected.size());
    for (std::size_t r = 0; r < c.records.size(); ++r) {
      SCOPED_TRACE(c.records[r]);
      TRecordMapper fresh(columns);
      EXPECT_EQ(MapRecord(fresh, columns, parser, c.records[r]), c.expected[r]);
      EXPECT_EQ(MapRecord(seasoned, columns, parser, c.records[r]), c.expected[r]);
    }
  }
}

// The columns change between two records: a name that had no column finds the one added,
// and columns discovered again in another order are found where they are now, also when
// their number stayed the same.
TEST(TRecordMapper, FollowsColumnsThatChangeBetweenRecords) {
  TNDJParser parser(100);
  TColumnDiscovery columns = Columns({"a"});
  TRecordMapper mapper(columns);
  const std::string_view record = R"({"B":2,"a":1})";
  EXPECT_EQ(MapRecord(mapper, columns, parser, record), (TMapped{{"1"}, 1, 0}));
  columns.AddName("b");
  EXPECT_EQ(MapRecord(mapper, columns, parser, record), (TMapped{{"1", "2"}, 0, 0}));
  columns.Clear();
  columns.AddName("b");
  columns.AddName("a");
  EXPECT_EQ(MapRecord(mapper, columns, parser, record), (TMapped{{"2", "1"}, 0, 0}));
  columns.Clear();
  columns.AddName("a");
  columns.AddName("B");
  EXPECT_EQ(MapRecord(mapper, columns, parser, record), (TMapped{{"1", "2"}, 0, 0}));
}

}  // namespace
}  // namespace dunmarrow
