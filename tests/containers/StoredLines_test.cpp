/*
 * Checks that a text of several lines can be stored in a string list as numbered keys and joined
 * again, and that a candidate is found by its text. Each storing case loads from the list it saved
 * into, so both directions share one layout.
 */
#include "containers/StringList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/StringLists.h"

namespace dunmarrow {
namespace {

TStringList ListOf(const std::vector<std::string>& lines) {
  TStringList list;
  for (const std::string& line : lines) list.Add(line);
  return list;
}

TEST(SaveLines, MultiLineTextAsNumberedKeys) {
  const struct {
    const char* name;
    std::string text;
    bool skipEmpty;
    std::vector<std::string> lines;
    std::string loaded;
  } cases[] = {
      {"empty line kept", "a\r\n\r\nb", false, {"P1=a", "P3=b", "PN=3"}, "a\r\n\r\nb\r\n"},
      {"empty line skipped", "a\n\nb\n", true, {"P1=a", "P2=b", "PN=2"}, "a\r\nb\r\n"},
      {"lone CR breaks", "x\ry", false, {"P1=x", "P2=y", "PN=2"}, "x\r\ny\r\n"},
      {"empty text", "", false, {"PN=0"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TStringList list;
    // A gap in the numbers stands for an empty line: the first case stores no P2, yet PN=3 lets
    // the load below bring it back.
    SaveLines(list, "P", c.text, c.skipEmpty);
    EXPECT_EQ(Lines(list), c.lines);
    EXPECT_EQ(LoadLines(list, "P", false), c.loaded);
  }
  EXPECT_EQ(LoadLines(ListOf({"P1=a", "P3=b", "PN=3"}), "P", true), "a\r\nb\r\n");
  // A count that is not a number gives no lines, even though P1 exists.
  EXPECT_EQ(LoadLines(ListOf({"P1=a", "PN=x"}), "P", false), "");
}

TEST(IndexOfText, IgnoresAsciiLetterCaseOnly) {
  EXPECT_EQ(IndexOfText("utf8bom", {"UTF8", "UTF8BOM"}), 1);
  // Of equal candidates the first wins.
  EXPECT_EQ(IndexOfText("UTF8", {"UTF8", "UTF8"}), 0);
  EXPECT_EQ(IndexOfText("", {"UTF8", "UTF8BOM"}), -1);
  EXPECT_EQ(IndexOfText("UTF8 ", {"UTF8", "UTF8BOM"}), -1);
  EXPECT_EQ(IndexOfText("\xC3\xA9", {"\xC3\x89"}), -1);  // é and É differ here
  EXPECT_EQ(IndexOfText("", {""}), 0);
}

}  // namespace
}  // namespace dunmarrow
