/*
 * Exercises the lists of columns, action types and actions, and their storage as key=value lines
 * in a TStringList. Storage tests save a list or build the lines by hand, load them into another
 * object and compare the outcome, so both the key spelling and the reading rules are fixed here.
 * Editing tests change a list and compare its whole order, which small helpers flatten into a
 * vector. Each test builds its own objects, so the tests share no state and can run in any order.
 */
#include "engine/NDJSONAction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "containers/StringList.h"
#include "support/StringLists.h"

namespace dunmarrow {
namespace {

TStringList ListOf(const std::vector<std::string>& lines) {
  TStringList list;
  for (const auto& line : lines) list.Add(line);
  return list;
}

// Reduces a list to its column indexes, so one vector comparison checks length and order together.
std::vector<int> ColumnIndexes(const TNDJColumnList& columns) {
  std::vector<int> result;
  for (int i = 0; i < columns.Count(); ++i) result.push_back(columns.Items(i).ColumnIndex());
  return result;
}

// The full and the visible list have separate positions, so the bound and the getter must switch
// together: with one hidden action, the last position of the full list is out of range for
// GetVisibleAction, which throws.
std::vector<std::string> ActionNames(const TNDJActionList& actions, bool visible) {
  std::vector<std::string> names;
  const int n = visible ? actions.VisibleCount() : actions.Count();
  for (int i = 0; i < n; ++i)
    names.push_back(visible ? actions.GetVisibleAction(i).ActionName() : actions.GetAction(i).ActionName());
  return names;
}

// Hands back an owned action that is still visible by default, ready to be moved into AddAction or
// ReplaceAction.
std::unique_ptr<TNDJAction> MakeAction(std::string_view name, std::string_view group = "") {
  auto action = std::make_unique<TNDJAction>();
  action->SetActionName(name);
  action->SetGroupName(group);
  return action;
}

// Fixes the stored form of a column list: keys count positions from 1, an empty name writes no
// ColumnName line, and the count line follows the items.
TEST(TNDJColumnList, SavesItemsThenCountAndLoadsThemBack) {
  TNDJColumnList columns;
  columns.AddColumn(2, true);
  columns.AddColumn(0, false);
  columns.Items(1).SetColumnName("Key");
  columns.AddColumn(5, true);
  // An equals sign inside the name shows that a stored line is split at its first one; splitting
  // at the last would not give the name back.
  columns.Items(2).SetColumnName("a=b");

  TStringList list;
  columns.SaveToList(list, "SelectColumns");
  EXPECT_EQ(Lines(list), (std::vector<std::string>{
                             "SelectColumns[1].ColumnIndex=2",
                             "SelectColumns[1].Checked=1",
                             "SelectColumns[2].ColumnIndex=0",
                             "SelectColumns[2].ColumnName=Key",
                             "SelectColumns[2].Checked=0",
                             "SelectColumns[3].ColumnIndex=5",
                             "SelectColumns[3].ColumnName=a=b",
                             "SelectColumns[3].Checked=1",
                             "SelectColumnsCount=3",
                         }));

  TNDJColumnList loaded;
  loaded.AddColumn(9, true);  // replaced by the load
  ASSERT_TRUE(loaded.LoadFromList(list, "SelectColumns"));
  EXPECT_TRUE(loaded == columns);
  // The first item has no ColumnName line, so its name must load as empty.
  EXPECT_EQ(loaded.Items(0).ColumnName(), "");
  EXPECT_EQ(loaded.CheckedCount(), 2);
}

// Saving into a list that already holds the keys overwrites their values and removes nothing, so a
// shorter save leaves old items behind. The count line is what makes those leftovers harmless on
// load.
TEST(TNDJColumnList, SaveReplacesPresentKeysInPlaceAndLeavesLongerListBehind) {
  TStringList list = ListOf({"Other=x"});
  TNDJColumnList five;
  for (int i = 0; i < 5; ++i) five.AddColumn(i, true);
  five.SaveToList(list, "C");
  // One unrelated line, two lines for each of the five unnamed items and one count line give 12.
  ASSERT_EQ(list.Count(), 1 + 5 * 2 + 1);

  TNDJColumnList two;
  two.AddColumn(7, false);
  two.AddColumn(8, true);
  two.SaveToList(list, "C");
  // Same lines, the first two items rewritten in place, positions 3 to 5 still there.
  ASSERT_EQ(list.Count(), 12);
  // Position 0 still holds the unrelated line, so the first item's lines start at 1.
  EXPECT_EQ(list.Strings(1), "C[1].ColumnIndex=7");
  EXPECT_EQ(list.Strings(2), "C[1].Checked=0");
  EXPECT_EQ(list.Values("C[5].ColumnIndex"), "4");
  EXPECT_EQ(list.Strings(11), "CCount=2");

  TNDJColumnList loaded;
  // CCount is now 2, so loading stops after the second item and the stale keys C[3] to C[5] are
  // not read.
  ASSERT_TRUE(loaded.LoadFromList(list, "C"));
  EXPECT_EQ(ColumnIndexes(loaded), (std::vector<int>{7, 8}));
}

// Two kinds of bad input are told apart. A missing, malformed or negative count fails the load and
// keeps the old items, while an unreadable item under a valid count is skipped and the load still
// succeeds.
TEST(TNDJColumnList, LoadSkipsUnreadableItemsAndKeepsItemsWithoutCount) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    bool result;
    std::vector<int> indexes;
  } cases[] = {
      {"missing count keeps items", {"S[1].ColumnIndex=3"}, false, {9}},
      {"malformed count keeps items", {"SCount=two", "S[1].ColumnIndex=3"}, false, {9}},
      {"negative count keeps items", {"SCount=-1"}, false, {9}},
      {"second item without index", {"S[1].ColumnIndex=3", "SCount=2", "S[2].Checked=1"}, true, {3}},
      {"index -1 skipped", {"S[1].ColumnIndex=-1", "S[2].ColumnIndex=4", "SCount=2"}, true, {4}},
      {"non-number index skipped", {"S[1].ColumnIndex=x", "S[2].ColumnIndex=0", "SCount=2"}, true, {0}},
      {"count zero empties", {"SCount=0", "S[1].ColumnIndex=1"}, true, {}},
      {"keys beyond count ignored", {"S[1].ColumnIndex=1", "S[2].ColumnIndex=2", "SCount=1"}, true, {1}},
      {"key case ignored", {"s[1].columnindex=6", "scount=1"}, true, {6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TNDJColumnList columns;
    // Index 9 appears in none of the input lines, so finding it afterwards means the old items
    // were kept, and its absence means they were replaced.
    columns.AddColumn(9, true);
    EXPECT_EQ(columns.LoadFromList(ListOf(c.lines), "S"), c.result);
    EXPECT_EQ(ColumnIndexes(columns), c.indexes);
  }
}

TEST(TNDJColumnItem, CheckedReadsTrueOnlyForExactOne) {
  for (const char* value : {"1", "0", "true", "2", "01", ""}) {
    SCOPED_TRACE(value);
    TNDJColumnItem item;
    // Starting from true makes a false result meaningful: the load must have written it rather
    // than left the flag alone.
    item.SetChecked(true);
    // The valid ColumnIndex is needed because an item without a usable index fails to load. The
    // prefix passed to the load carries its own dot, as the item adds none.
    TStringList list = ListOf({"P.ColumnIndex=1", std::string("P.Checked=") + value});
    ASSERT_TRUE(item.LoadFromList(list, "P."));
    EXPECT_EQ(item.Checked(), std::string(value) == "1");
  }
}

// The index must be accepted before other fields are changed: here the name line is readable, yet
// the negative index has to keep it from being applied.
TEST(TNDJColumnItem, FailedLoadChangesNothing) {
  TNDJColumnItem item;
  item.SetColumnIndex(4);
  item.SetColumnName("kept");
  item.SetChecked(true);
  const TNDJColumnItem before = item;
  EXPECT_FALSE(item.LoadFromList(ListOf({"P.ColumnIndex=-3", "P.ColumnName=x"}), "P."));
  EXPECT_TRUE(item == before);
}

TEST(TNDJColumnList, AssignItemsMakesAnIndependentCopy) {
  TNDJColumnList source;
  source.AddColumn(1, true);
  source.AddColumn(3, false);
  TNDJColumnList copy;
  copy.AddColumn(8, true);
  copy.AssignItems(source);
  EXPECT_TRUE(copy == source);

  // Changing and shrinking the source after the copy would show through if the two lists shared
  // items.
  source.Items(0).SetColumnName("changed");
  source.Delete(1);
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Items(0).ColumnName(), "");

  copy.AssignItems(copy);  // a list assigned to itself stays as it is
  EXPECT_EQ(ColumnIndexes(copy), (std::vector<int>{1, 3}));
}

// Indexes may repeat in a list. Comparing addresses rather than values proves that the item at
// position 0 is returned and not its twin at position 2.
TEST(TNDJColumnList, FindColumnFindsTheFirstOfEqualIndexes) {
  TNDJColumnList columns;
  columns.AddColumn(2, false);
  columns.AddColumn(5, false);
  columns.AddColumn(2, true);
  EXPECT_EQ(columns.FindColumn(2), &columns.Items(0));
  EXPECT_TRUE(columns.ColumnExists(5));
  EXPECT_EQ(columns.FindColumn(3), nullptr);
  EXPECT_FALSE(columns.ColumnExists(3));
}

// The moved item ends at the position the target held before the move, so it lands after the
// target when moving down and before it when moving up. With 0 1 2 3, moving the first onto the
// third gives 1 2 0 3, and the fourth onto the second gives 0 3 1 2.
TEST(TNDJColumnList, MoveItemTakesTheTargetsPosition) {
  const struct {
    const char* name;
    int from;
    int to;
    std::vector<int> order;
  } cases[] = {
      {"first onto third", 0, 2, {1, 2, 0, 3}},
      {"fourth onto second", 3, 1, {0, 3, 1, 2}},
      {"first onto last", 0, 3, {1, 2, 3, 0}},
      {"onto itself", 2, 2, {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TNDJColumnList columns;
    for (int i = 0; i < 4; ++i) columns.AddColumn(i, false);
    columns.MoveItem(&columns.Items(c.from), &columns.Items(c.to));
    EXPECT_EQ(ColumnIndexes(columns), c.order);
  }

  TNDJColumnList columns;
  columns.AddColumn(0, false);
  columns.AddColumn(1, false);
  // An item that is not in the list, or a null target, makes the move do nothing instead of
  // throwing.
  TNDJColumnItem stranger;
  columns.MoveItem(&stranger, &columns.Items(0));
  columns.MoveItem(&columns.Items(0), nullptr);
  EXPECT_EQ(ColumnIndexes(columns), (std::vector<int>{0, 1}));
}

TEST(TNDJColumnList, BadPositionsThrowTheIndexErrorAndChangeNothing) {
  TNDJColumnList columns;
  columns.AddColumn(0, false);
  columns.AddColumn(1, false);
  columns.AddColumn(2, false);
  // Returns the text of the thrown error, or a fixed phrase if the call completes, so a missing
  // throw shows up as a failed text comparison. It relies on the list error deriving from
  // std::runtime_error.
  const auto message = [&](auto&& call) -> std::string {
    try {
      call();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(message([&] { columns.Items(3); }), "List index out of bounds (3)");
  // The const view selects the const overload of Items, which must check its range as well.
  EXPECT_EQ(message([&] { std::as_const(columns).Items(-1); }), "List index out of bounds (-1)");
  // With three items the valid positions are 0 to 2, so a target one past the end is refused and
  // the message names the target, not the source.
  EXPECT_EQ(message([&] { columns.Move(0, 3); }), "List index out of bounds (3)");
  EXPECT_EQ(message([&] { columns.Delete(5); }), "List index out of bounds (5)");
  EXPECT_EQ(message([&] { columns.SetItems(4, std::make_unique<TNDJColumnItem>()); }), "List index out of bounds (4)");
  EXPECT_THROW(columns.Items(3), ENDJListError);
  EXPECT_EQ(ColumnIndexes(columns), (std::vector<int>{0, 1, 2}));
}

// The list accepts the same type twice, and lookups stop at the first match: checking the type
// changes item 0 and leaves item 1 unchecked. On an empty list both the setter and the query
// return false.
TEST(TNDJActionTypeList, LooksUpTheFirstItemOfAType) {
  TNDJActionTypeList types;
  EXPECT_FALSE(types.CheckActionType(TNDJActionType::atConvertToCSV, true));
  EXPECT_FALSE(types.IsCheckedActionType(TNDJActionType::atConvertToCSV));
  EXPECT_EQ(types.AddActionType(TNDJActionType::atConvertToCSV, false), 0);
  EXPECT_EQ(types.AddActionType(TNDJActionType::atConvertToCSV, false), 1);
  EXPECT_TRUE(types.CheckActionType(TNDJActionType::atConvertToCSV, true));
  EXPECT_TRUE(types.Items(0).Checked());
  EXPECT_FALSE(types.Items(1).Checked());
  EXPECT_EQ(types.CheckedCount(), 1);
  EXPECT_TRUE(types.IsCheckedActionType(TNDJActionType::atConvertToCSV));
}

TEST(TNDJActionTypeItem, LoadsOnlyTheKnownType) {
  const struct {
    const char* type;
    bool loads;
  } cases[] = {{"0", true}, {"1", false}, {"-1", false}, {"", false}, {"x", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    TNDJActionTypeItem item;
    item.SetChecked(true);
    TStringList list = ListOf({std::string("T.ActionType=") + c.type, "T.Checked=0"});
    EXPECT_EQ(item.LoadFromList(list, "T."), c.loads);
    // The stored flag is 0 and the item starts checked, so a successful load clears it and a
    // refused one leaves it set.
    EXPECT_EQ(item.Checked(), !c.loads);
  }
}

// A new action already owns one unchecked type item, which is why CheckActionType works without
// adding one first. The description stays empty until that type is checked.
TEST(TNDJAction, DefaultsAndDescription) {
  TNDJAction action;
  EXPECT_TRUE(action.Visible());
  ASSERT_EQ(action.ActionTypes().Count(), 1);
  EXPECT_FALSE(action.ActionTypes().Items(0).Checked());
  EXPECT_EQ(action.GetDescription(), "");
  action.ActionTypes().CheckActionType(TNDJActionType::atConvertToCSV, true);
  EXPECT_EQ(action.GetDescription(), "Convert Newline Delimited JSON to CSV");
}

TEST(TNDJAction, CopyAndClear) {
  TNDJAction action;
  action.SetActionName("a");
  action.SetGroupName("g");
  action.SetChecked(true);
  action.SetStatus("Completed.");
  action.SetResult("3 rows converted.");
  // A second type item makes the copy distinguishable from a default action, which would have just
  // one.
  action.ActionTypes().AddActionType(TNDJActionType::atConvertToCSV, true);

  TNDJAction copy(&action);
  EXPECT_EQ(copy.ActionName(), "a");
  EXPECT_EQ(copy.GroupName(), "g");
  EXPECT_TRUE(copy.Checked());
  EXPECT_EQ(copy.Status(), "Completed.");
  EXPECT_EQ(copy.Result(), "3 rows converted.");
  ASSERT_EQ(copy.ActionTypes().Count(), 2);
  // Different addresses show that the copy owns its own type items.
  EXPECT_NE(&copy.ActionTypes().Items(1), &action.ActionTypes().Items(1));

  copy.Clear();
  EXPECT_EQ(copy.ActionName(), "");
  EXPECT_FALSE(copy.Checked());
  EXPECT_EQ(copy.Status(), "");
  EXPECT_EQ(copy.ActionTypes().Count(), 1);

  // A null source is allowed and gives a default action with its single type item.
  TNDJAction fromNothing(nullptr);
  EXPECT_EQ(fromNothing.ActionTypes().Count(), 1);
}

// Fixes the stored form of an action list. Here the count line comes first, unlike in column
// lists, and each action nests its type list under its own prefix, as in
// A[1].ActionTypes[1].ActionType. Empty group and status values write no line.
TEST(TNDJActionList, StoredFormKeys) {
  TNDJActionList actions;
  auto first = MakeAction("Convert", "Main");
  first->SetChecked(true);
  first->ActionTypes().CheckActionType(TNDJActionType::atConvertToCSV, true);
  first->SetStatus("Completed.");
  actions.AddAction(std::move(first));
  auto hidden = MakeAction("Hidden");
  actions.AddAction(std::move(hidden));
  actions.SetActionVisibility(actions.GetAction(1), false);

  TStringList list;
  actions.SaveToList(list, "A");
  EXPECT_EQ(Lines(list), (std::vector<std::string>{
                             "AN=2",
                             "A[1].ActionName=Convert",
                             "A[1].GroupName=Main",
                             "A[1].Checked=1",
                             "A[1].Visible=1",
                             "A[1].ActionTypes[1].ActionType=0",
                             "A[1].ActionTypes[1].Checked=1",
                             "A[1].ActionTypesCount=1",
                             "A[1].Status=Completed.",
                             "A[2].ActionName=Hidden",
                             "A[2].Checked=0",
                             "A[2].Visible=0",
                             "A[2].ActionTypes[1].ActionType=0",
                             "A[2].ActionTypes[1].Checked=0",
                             "A[2].ActionTypesCount=1",
                         }));

  TNDJActionList loaded;
  ASSERT_TRUE(loaded.LoadFromList(list, "A"));
  EXPECT_EQ(ActionNames(loaded, false), (std::vector<std::string>{"Convert", "Hidden"}));
  EXPECT_EQ(ActionNames(loaded, true), (std::vector<std::string>{"Convert"}));
  const TNDJAction& convert = loaded.GetAction(0);
  EXPECT_EQ(convert.GroupName(), "Main");
  EXPECT_TRUE(convert.Checked());
  EXPECT_EQ(convert.Status(), "Completed.");
  EXPECT_TRUE(convert.ActionTypes().IsCheckedActionType(TNDJActionType::atConvertToCSV));
}

// Covers lenient reading of actions: an empty name drops the action, while unusable type data or
// an odd Visible value leaves the defaults in place.
TEST(TNDJActionList, LoadReadingRules) {
  TStringList list = ListOf({
      "AN=5",
      "A[1].ActionName=NoVisibleKey",
      "A[2].ActionName=",
      "A[3].ActionName=ZeroTypes",
      "A[3].ActionTypesCount=0",
      "A[4].ActionName=BadTypes",
      "A[4].ActionTypes[1].ActionType=7",
      "A[4].ActionTypesCount=1",
      "A[4].Visible=yes",
      "A[5].ActionName=NoTypeCount",
      "A[5].ActionTypes[1].ActionType=0",
      "A[5].ActionTypes[1].Checked=1",
  });
  TNDJActionList actions;
  actions.AddAction(MakeAction("old"));
  ASSERT_TRUE(actions.LoadFromList(list, "A"));
  // Position 2 has an empty name and is skipped.
  EXPECT_EQ(ActionNames(actions, false),
            (std::vector<std::string>{"NoVisibleKey", "ZeroTypes", "BadTypes", "NoTypeCount"}));
  // Neither a missing Visible key nor the value "yes" hides an action, so the four loaded actions
  // are visible.
  EXPECT_EQ(actions.VisibleCount(), 4);
  for (int i = 0; i < actions.Count(); ++i) {
    SCOPED_TRACE(actions.GetAction(i).ActionName());
    const TNDJActionTypeList& types = actions.GetAction(i).ActionTypes();
    // A type count of zero, an unknown type 7 and a missing count all end with the one default
    // type item, so a loaded action is never without one.
    ASSERT_EQ(types.Count(), 1);
    EXPECT_EQ(types.Items(0).ActionType(), TNDJActionType::atConvertToCSV);
    EXPECT_FALSE(types.Items(0).Checked());  // a missing type count keeps the default
  }

  // Without the AN count the load fails and the four actions read before stay.
  EXPECT_FALSE(actions.LoadFromList(ListOf({"A[1].ActionName=x"}), "A"));
  EXPECT_EQ(actions.Count(), 4);
}

TEST(TNDJActionList, VisibilityAndChecking) {
  TNDJActionList actions;
  actions.AddAction(MakeAction("a"));
  auto hidden = MakeAction("h");
  actions.SetActionVisibility(*hidden, false);  // not in the list yet: only the flag
  EXPECT_EQ(actions.VisibleCount(), 1);
  // Adding honours the flag set beforehand: the action joins the full list but not the visible
  // one.
  actions.AddAction(std::move(hidden));
  EXPECT_EQ(actions.Count(), 2);
  EXPECT_EQ(actions.VisibleCount(), 1);

  // CheckAll reaches visible actions only, so the hidden one stays unchecked.
  actions.CheckAll();
  EXPECT_TRUE(actions.GetAction(0).Checked());
  EXPECT_FALSE(actions.GetAction(1).Checked());
  EXPECT_EQ(actions.CheckedVisibleCount(), 1);

  actions.SetActionVisibility(actions.GetAction(1), true);
  actions.CheckAll();
  EXPECT_EQ(actions.CheckedCount(), 2);
  // Hiding an action also clears its check.
  actions.SetActionVisibility(actions.GetAction(0), false);
  EXPECT_FALSE(actions.GetAction(0).Checked());
  EXPECT_EQ(ActionNames(actions, true), (std::vector<std::string>{"h"}));
  actions.UnCheckAll();
  EXPECT_EQ(actions.CheckedCount(), 0);
}

// The full list and the visible list each keep their own order, and every edit has to update both.
TEST(TNDJActionList, ReplaceRemoveAndMoveKeepTheVisibleList) {
  TNDJActionList actions;
  for (const char* name : {"a", "b", "c", "d"}) actions.AddAction(MakeAction(name));
  actions.SetActionVisibility(actions.GetAction(1), false);  // visible: a c d

  auto newB = MakeAction("B");  // replaces an invisible one: joins at the end
  // The new action takes position 1 in the full list, where the hidden one stood, but goes last in
  // the visible list because the old one had no place there.
  EXPECT_TRUE(actions.ReplaceAction(&actions.GetAction(1), std::move(newB)));
  EXPECT_EQ(ActionNames(actions, true), (std::vector<std::string>{"a", "c", "d", "B"}));

  auto newC = MakeAction("C");  // takes the visible place of c
  EXPECT_TRUE(actions.ReplaceAction(&actions.GetAction(2), std::move(newC)));
  EXPECT_EQ(ActionNames(actions, false), (std::vector<std::string>{"a", "B", "C", "d"}));
  EXPECT_EQ(ActionNames(actions, true), (std::vector<std::string>{"a", "C", "d", "B"}));

  TNDJAction stranger;
  EXPECT_FALSE(actions.ReplaceAction(&stranger, MakeAction("x")));
  EXPECT_EQ(actions.Count(), 4);

  // The move is applied in each list by that list's own positions: a B C d becomes B C a d, while
  // the visible a C d B becomes C a d B.
  actions.MoveAction(&actions.GetAction(0), &actions.GetAction(2));  // a onto C
  EXPECT_EQ(ActionNames(actions, false), (std::vector<std::string>{"B", "C", "a", "d"}));
  EXPECT_EQ(ActionNames(actions, true), (std::vector<std::string>{"C", "a", "d", "B"}));

  // Removal drops the action from both lists and closes the gap in each.
  actions.RemoveAction(actions.FindAction("C"));
  EXPECT_EQ(ActionNames(actions, false), (std::vector<std::string>{"B", "a", "d"}));
  EXPECT_EQ(ActionNames(actions, true), (std::vector<std::string>{"a", "d", "B"}));
  EXPECT_EQ(actions.FindAction("b"), nullptr);  // letter case counts
  EXPECT_THROW(actions.GetVisibleAction(3), ENDJListError);
}

// Group names are added in order of first appearance; repeats and the empty name are skipped.
TEST(TNDJActionList, FillListOfGroupsAddsEachNewGroupOnce) {
  TNDJActionList actions;
  actions.AddAction(MakeAction("1", "B"));
  actions.AddAction(MakeAction("2", "A"));
  actions.AddAction(MakeAction("3", "B"));
  actions.AddAction(MakeAction("4", ""));
  TStringList groups;
  actions.FillListOfGroups(groups);
  EXPECT_EQ(Lines(groups), (std::vector<std::string>{"B", "A"}));

  TStringList existing = ListOf({"a", "Z"});  // the list's own comparison ignores case
  actions.FillListOfGroups(existing);
  // "A" counts as present because of "a", so only "B" is appended, and the lines already there
  // keep their place.
  EXPECT_EQ(Lines(existing), (std::vector<std::string>{"a", "Z", "B"}));
}

}  // namespace
}  // namespace dunmarrow
