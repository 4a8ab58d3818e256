// Actions and column selections: the two small models the conversion job works from,
// and their stored form in a name=value settings list.
//
// A column selection (TNDJColumnList) is an ordered list of column items in output
// order; each item names one discovered column by its 0-based position, never by its
// name. An action (TNDJAction) is a named, checkable unit of work whose action types say
// what it does; an action list (TNDJActionList) owns actions and keeps a second,
// non-owning list of the visible ones.
//
// Every list owns its items: removing, replacing or clearing an item destroys it, so a
// reference or pointer to an item is valid only while the item is in its list.
// Positions are 0-based; a bad position throws ENDJListError ("List index out of
// bounds (%d)") and leaves the list unchanged.
//
// Stored form: a key is the prefix followed directly by the rest ("SelectColumns" +
// "[1].ColumnIndex"); positions in keys count from 1. Saving writes through
// TStringList::SetValues (a present key is replaced in place, a new one appended, an
// empty value removes the key) and removes nothing else. Loading never throws on
// missing or malformed keys: a missing count leaves a list unchanged and returns false,
// an unreadable item or action is skipped.
//
// None of these classes is thread-safe; the owner serialises access.
#ifndef DUNMARROW_ENGINE_NDJSONACTION_H_
#define DUNMARROW_ENGINE_NDJSONACTION_H_

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "containers/StringList.h"

namespace dunmarrow {

// Raised on a bad position in any list of this unit: the string list's index error,
// with the same message.
using ENDJListError = EStringListError;

enum class TNDJActionType { atConvertToCSV };

// An owning list of items of type T, in order. The base of the lists below.
template <typename T>
class TNDJObjectList {
 public:
  TNDJObjectList() = default;
  TNDJObjectList(const TNDJObjectList&) = delete;
  TNDJObjectList& operator=(const TNDJObjectList&) = delete;
  TNDJObjectList(TNDJObjectList&&) noexcept = default;
  TNDJObjectList& operator=(TNDJObjectList&&) noexcept = default;

  int Count() const { return static_cast<int>(FItems.size()); }

  // The item at `index`; throws ENDJListError when out of range.
  T& Items(int index) { return *FItems[CheckIndex(index)]; }
  const T& Items(int index) const { return *FItems[CheckIndex(index)]; }

  // Replaces the item at `index` (the old one is destroyed). Throws on a bad index or a
  // null item.
  void SetItems(int index, std::unique_ptr<T> item) {
    const auto i = CheckIndex(index);
    if (!item) throw std::invalid_argument("null list item");
    FItems[i] = std::move(item);
  }

  // Takes ownership and appends; returns the new position. Throws on a null item.
  int Add(std::unique_ptr<T> item) {
    if (!item) throw std::invalid_argument("null list item");
    FItems.push_back(std::move(item));
    return Count() - 1;
  }

  // Removes and destroys the item at `index`.
  void Delete(int index) { FItems.erase(FItems.begin() + CheckIndex(index)); }

  // Takes the item at `curIndex` out and inserts it at `newIndex`. Both must be valid
  // positions of the list as it is before the move.
  void Move(int curIndex, int newIndex) {
    const auto from = CheckIndex(curIndex);
    const auto to = CheckIndex(newIndex);
    auto item = std::move(FItems[from]);
    FItems.erase(FItems.begin() + from);
    FItems.insert(FItems.begin() + to, std::move(item));
  }

  // Position of `item` (compared by address), or -1.
  int IndexOf(const T* item) const {
    for (std::size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i].get() == item) return static_cast<int>(i);
    return -1;
  }

  // Moves `item` to the position `toItem` has: it ends up after `toItem` when moving
  // towards the end, before it when moving towards the start. Nothing happens when
  // either is not in the list or both are the same.
  void MoveItem(const T* item, const T* toItem) {
    const int from = IndexOf(item);
    const int to = IndexOf(toItem);
    if (from < 0 || to < 0 || from == to) return;
    Move(from, to);
  }

  // Destroys every item.
  void Clear() { FItems.clear(); }

  // Hands every item to the caller and leaves the list empty; nothing is destroyed.
  std::vector<std::unique_ptr<T>> ReleaseItems() { return std::exchange(FItems, {}); }

 protected:
  std::size_t CheckIndex(int index) const {
    if (index < 0 || index >= Count()) throw ENDJListError(index);
    return static_cast<std::size_t>(index);
  }

  std::vector<std::unique_ptr<T>> FItems;
};

// One action type of an action, with its checked flag.
class TNDJActionTypeItem {
 public:
  TNDJActionTypeItem() = default;
  // A copy of *item, or default values when item is null.
  explicit TNDJActionTypeItem(const TNDJActionTypeItem* item);
  TNDJActionTypeItem(const TNDJActionTypeItem&) = default;
  TNDJActionTypeItem& operator=(const TNDJActionTypeItem&) = default;

  TNDJActionType ActionType() const { return FActionType; }
  void SetActionType(TNDJActionType actionType) { FActionType = actionType; }
  bool Checked() const { return FChecked; }
  void SetChecked(bool checked) { FChecked = checked; }

  // Back to the default values (atConvertToCSV, not checked).
  void Clear();
  void Assign(const TNDJActionTypeItem& item) { *this = item; }

  // Reads prefix+"ActionType" (must be "0") and prefix+"Checked"; returns false and
  // changes nothing when the type is missing or unknown.
  bool LoadFromList(const TStringList& list, std::string_view prefix);
  // Writes prefix+"ActionType", then prefix+"Checked".
  void SaveToList(TStringList& list, std::string_view prefix) const;

 private:
  TNDJActionType FActionType = TNDJActionType::atConvertToCSV;
  bool FChecked = false;
};

// The action types of one action.
class TNDJActionTypeList : public TNDJObjectList<TNDJActionTypeItem> {
 public:
  TNDJActionTypeList() = default;

  int CheckedCount() const;

  // Appends a new item; returns its position.
  int AddActionType(TNDJActionType actionType, bool checked);
  // Sets Checked of the first item of that type; false when there is none.
  bool CheckActionType(TNDJActionType actionType, bool checked);
  // Checked of the first item of that type; false when there is none.
  bool IsCheckedActionType(TNDJActionType actionType) const;
  // The first item of that type, or null. The pointer lives as long as the item.
  TNDJActionTypeItem* FindActionType(TNDJActionType actionType);
  const TNDJActionTypeItem* FindActionType(TNDJActionType actionType) const;
  bool ActionTypeExists(TNDJActionType actionType) const;

  // Clears the list, then appends a copy of every item of `actionTypes`, in order.
  void AssignItems(const TNDJActionTypeList& actionTypes);

  // Reads prefix+"Count", then the items under prefix+"[i]."; false (list unchanged)
  // when the count is missing or malformed. Unreadable items are skipped.
  bool LoadFromList(const TStringList& list, std::string_view prefix);
  // Writes every item under prefix+"[i].", then prefix+"Count".
  void SaveToList(TStringList& list, std::string_view prefix) const;
};

// One output column: the discovered column at ColumnIndex, an optional custom header
// name (empty: the discovered name) and whether it is written.
class TNDJColumnItem {
 public:
  TNDJColumnItem() = default;
  // A copy of *item, or default values when item is null.
  explicit TNDJColumnItem(const TNDJColumnItem* item);
  TNDJColumnItem(const TNDJColumnItem&) = default;
  TNDJColumnItem& operator=(const TNDJColumnItem&) = default;

  int ColumnIndex() const { return FColumnIndex; }
  void SetColumnIndex(int columnIndex) { FColumnIndex = columnIndex; }
  const std::string& ColumnName() const { return FColumnName; }
  void SetColumnName(std::string_view columnName) { FColumnName = columnName; }
  bool Checked() const { return FChecked; }
  void SetChecked(bool checked) { FChecked = checked; }

  // Back to the default values (index 0, no name, not checked).
  void Clear();
  void Assign(const TNDJColumnItem& item) { *this = item; }
  bool operator==(const TNDJColumnItem&) const = default;

  // Reads prefix+"ColumnIndex" (must be a number >= 0), prefix+"ColumnName" and
  // prefix+"Checked"; returns false and changes nothing when the index is unusable.
  bool LoadFromList(const TStringList& list, std::string_view prefix);
  // Writes prefix+"ColumnIndex", prefix+"ColumnName" (removed when empty), then
  // prefix+"Checked".
  void SaveToList(TStringList& list, std::string_view prefix) const;

 private:
  int FColumnIndex = 0;
  std::string FColumnName;
  bool FChecked = false;
};

// A column selection, in output order. Two items may name the same column index.
class TNDJColumnList : public TNDJObjectList<TNDJColumnItem> {
 public:
  TNDJColumnList() = default;

  int CheckedCount() const;

  // Appends a new item with that index, no custom name and that flag; returns its
  // position.
  int AddColumn(int columnIndex, bool checked);
  // The first item with that index, or null. The pointer lives as long as the item.
  TNDJColumnItem* FindColumn(int columnIndex);
  const TNDJColumnItem* FindColumn(int columnIndex) const;
  bool ColumnExists(int columnIndex) const;

  // Clears the list, then appends a copy of every item of `columns`, in order. The
  // copy is deep: later changes to either list do not reach the other.
  void AssignItems(const TNDJColumnList& columns);
  // Equal counts and equal items at every position.
  bool operator==(const TNDJColumnList& other) const;

  // Reads prefix+"Count", then the items under prefix+"[i]."; false (list unchanged)
  // when the count is missing or malformed. Unreadable items are skipped.
  bool LoadFromList(const TStringList& list, std::string_view prefix);
  // Writes every item under prefix+"[i].", then prefix+"Count".
  void SaveToList(TStringList& list, std::string_view prefix) const;
};

// A named, checkable unit of work. A new or cleared action is visible, not checked and
// has one unchecked atConvertToCSV type.
class TNDJAction {
 public:
  TNDJAction();
  // A copy of *action, or default values when action is null.
  explicit TNDJAction(const TNDJAction* action);
  TNDJAction(const TNDJAction&) = delete;
  TNDJAction& operator=(const TNDJAction&) = delete;

  const std::string& ActionName() const { return FActionName; }
  void SetActionName(std::string_view actionName) { FActionName = actionName; }
  const std::string& GroupName() const { return FGroupName; }
  void SetGroupName(std::string_view groupName) { FGroupName = groupName; }
  bool Checked() const { return FChecked; }
  void SetChecked(bool checked) { FChecked = checked; }
  // Visibility changes only through TNDJActionList::SetActionVisibility.
  bool Visible() const { return FVisible; }
  TNDJActionTypeList& ActionTypes() { return FActionTypes; }
  const TNDJActionTypeList& ActionTypes() const { return FActionTypes; }
  const std::string& Status() const { return FStatus; }
  void SetStatus(std::string_view status) { FStatus = status; }
  const std::string& Result() const { return FResult; }
  void SetResult(std::string_view result) { FResult = result; }

  // Back to the default values.
  void Clear();
  // Copies every field; the action types are copied deeply.
  void Assign(const TNDJAction& action);

  // Reads the action under `prefix`; returns false and changes nothing when the stored
  // ActionName is empty or missing. A missing type count keeps the current types.
  bool LoadFromList(const TStringList& list, std::string_view prefix);
  // Writes ActionName, GroupName, Checked, Visible, the types under
  // prefix+"ActionTypes", Status and Result.
  void SaveToList(TStringList& list, std::string_view prefix) const;

  // Describes the first checked action type; empty when none is checked. The
  // arguments are accepted for callers that pass them and are not used.
  std::string GetDescription(const TStringList* sourceColumns = nullptr, bool quote = false) const;

 private:
  friend class TNDJActionList;

  // Appends an unchecked atConvertToCSV type when the list has none.
  void EnsureActionTypes();
  static std::string GetActionTypeDescription(TNDJActionType actionType);

  std::string FActionName;
  std::string FGroupName;
  bool FChecked = false;
  bool FVisible = true;
  TNDJActionTypeList FActionTypes;
  std::string FStatus;
  std::string FResult;
};

// An owning list of actions plus a non-owning list of the visible ones, in an order of
// its own. Invariant: the visible list holds each visible action once and nothing else.
class TNDJActionList {
 public:
  TNDJActionList() = default;
  TNDJActionList(const TNDJActionList&) = delete;
  TNDJActionList& operator=(const TNDJActionList&) = delete;

  int Count() const { return FList.Count(); }
  int VisibleCount() const { return static_cast<int>(FVisibleList.size()); }
  // Checked actions of the whole list, respectively of the visible list.
  int CheckedCount() const;
  int CheckedVisibleCount() const;

  // Positional access to the whole list and to the visible list; throw ENDJListError
  // on a bad index.
  TNDJAction& GetAction(int index) { return FList.Items(index); }
  const TNDJAction& GetAction(int index) const { return FList.Items(index); }
  TNDJAction& GetVisibleAction(int index);
  const TNDJAction& GetVisibleAction(int index) const;

  // Destroys every action.
  void Clear();
  // Takes ownership and appends; a visible action also joins the visible list.
  // Returns the position in the whole list. Throws on a null action.
  int AddAction(std::unique_ptr<TNDJAction> action);
  // The first action named exactly `actionName` (letter case counts), or null.
  TNDJAction* FindAction(std::string_view actionName);
  const TNDJAction* FindAction(std::string_view actionName) const;
  // Puts `newAction` in the place of `action`, which is destroyed; a visible new action
  // takes the visible place of the old one (or the end of the visible list). False and
  // nothing changed when `action` is not in the list or `newAction` is null (a
  // `newAction` that was not taken is destroyed).
  bool ReplaceAction(const TNDJAction* action, std::unique_ptr<TNDJAction> newAction);
  // Removes and destroys `action`; nothing happens when it is not in the list.
  void RemoveAction(const TNDJAction* action);
  // Moves `action` to the place of `toAction` in the whole list and, when both are
  // visible, in the visible list (same rule as TNDJObjectList::MoveItem).
  void MoveAction(const TNDJAction* action, const TNDJAction* toAction);
  // Shows or hides `action`; showing appends it to the visible list, hiding removes it
  // from there and unchecks it. An action not in this list only changes its flag.
  void SetActionVisibility(TNDJAction& action, bool visible);
  // Appends each non-empty group name of the actions, in order, unless `list` already
  // holds it (by the list's own comparison).
  void FillListOfGroups(TStringList& list) const;

  // Every visible action becomes checked; every action becomes unchecked.
  void CheckAll();
  void UnCheckAll();

  // Reads prefix+"N", then the actions under prefix+"[i]."; false (list unchanged)
  // when the count is missing or malformed. Unreadable actions are skipped.
  bool LoadFromList(const TStringList& list, std::string_view prefix);
  // Writes prefix+"N", then every action under prefix+"[i].".
  void SaveToList(TStringList& list, std::string_view prefix) const;

 private:
  int IndexOfVisible(const TNDJAction* action) const;

  TNDJObjectList<TNDJAction> FList;
  std::vector<TNDJAction*> FVisibleList;  // not owned; every entry is in FList
};

}  // namespace dunmarrow

#endif  // DUNMARROW_ENGINE_NDJSONACTION_H_
