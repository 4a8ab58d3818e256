/*
 * Builds keys from a prefix and fixed field names, and uses them to copy action lists and column
 * selections to and from a name=value list. The loaders and savers are nested: a list passes each
 * item an indexed prefix, and the item appends its own field names. An item reads its deciding
 * field before it changes anything, so a refused load leaves it as it was. The action list also
 * keeps raw pointers to its visible actions, so adding, replacing, moving, hiding or deleting an
 * action has to update both lists in the right order.
 */
#include "engine/NDJSONAction.h"

#include <algorithm>
#include <string>

#include "textio/StrUtils.h"

namespace dunmarrow {

namespace {

// Both views are copied into the returned string, so callers may pass temporaries, as ItemPrefix
// does.
std::string Key(std::string_view prefix, std::string_view rest) {
  std::string key;
  key.reserve(prefix.size() + rest.size());
  key.append(prefix).append(rest);
  return key;
}

// prefix + "[" + position + "]" + rest, the key of an item's field.
std::string ItemPrefix(std::string_view prefix, int position) {
  // The trailing dot separates the position from the field name: prefix "Cols" and position 2 give
  // "Cols[2].", which an item extends to "Cols[2].Checked".
  return Key(prefix, "[" + std::to_string(position) + "].");
}

const char* FlagText(bool flag) { return flag ? "1" : "0"; }

// Loads positions 1..count of an owning list; a position whose item does not load is
// skipped. Returns false, with the list unchanged, when the count is missing.
template <typename T>
bool LoadItems(TNDJObjectList<T>& items, const TStringList& list, std::string_view prefix, std::string_view countName) {
  // The default of -1 lets one test reject missing, unreadable and negative counts, while a stored
  // 0 is valid and empties the list.
  const int count = StrToIntDef(list.Values(Key(prefix, countName)), -1);
  if (count < 0) return false;
  items.Clear();
  for (int i = 1; i <= count; ++i) {
    auto item = std::make_unique<T>();
    // Skipped positions leave no gap. With a count of 3 and an unreadable item 2, stored items 1
    // and 3 end up at list positions 0 and 1.
    if (item->LoadFromList(list, ItemPrefix(prefix, i))) items.Add(std::move(item));
  }
  return true;
}

template <typename T>
void SaveItems(const TNDJObjectList<T>& items, TStringList& list, std::string_view prefix) {
  // List positions start at 0 but stored ones at 1, hence i + 1; LoadItems counts from 1 to match.
  for (int i = 0; i < items.Count(); ++i) items.Items(i).SaveToList(list, ItemPrefix(prefix, i + 1));
}

}  // namespace

// ---- TNDJActionTypeItem ----------------------------------------------------------

TNDJActionTypeItem::TNDJActionTypeItem(const TNDJActionTypeItem* item) {
  if (item) Assign(*item);
}

// Assigning a fresh object takes the defaults from the member initialisers, so a new field is
// reset here without further change.
void TNDJActionTypeItem::Clear() { *this = TNDJActionTypeItem(); }

bool TNDJActionTypeItem::LoadFromList(const TStringList& list, std::string_view prefix) {
  // Only 0, the value of atConvertToCSV, is accepted; a missing key yields -1 and is refused. A
  // further enumerator would be saved as its own number and rejected here until this test admits
  // it.
  if (StrToIntDef(list.Values(Key(prefix, "ActionType")), -1) != 0) return false;
  FActionType = TNDJActionType::atConvertToCSV;
  FChecked = list.Values(Key(prefix, "Checked")) == "1";
  return true;
}

void TNDJActionTypeItem::SaveToList(TStringList& list, std::string_view prefix) const {
  list.SetValues(Key(prefix, "ActionType"), std::to_string(static_cast<int>(FActionType)));
  list.SetValues(Key(prefix, "Checked"), FlagText(FChecked));
}

// ---- TNDJActionTypeList ----------------------------------------------------------

int TNDJActionTypeList::CheckedCount() const {
  return static_cast<int>(
      std::count_if(FItems.begin(), FItems.end(), [](const auto& item) { return item->Checked(); }));
}

// Does not look for an existing item of the same type. The lookups stop at the first match, so
// they never reach a later duplicate.
int TNDJActionTypeList::AddActionType(TNDJActionType actionType, bool checked) {
  auto item = std::make_unique<TNDJActionTypeItem>();
  item->SetActionType(actionType);
  item->SetChecked(checked);
  return Add(std::move(item));
}

bool TNDJActionTypeList::CheckActionType(TNDJActionType actionType, bool checked) {
  TNDJActionTypeItem* item = FindActionType(actionType);
  if (!item) return false;
  item->SetChecked(checked);
  return true;
}

bool TNDJActionTypeList::IsCheckedActionType(TNDJActionType actionType) const {
  const TNDJActionTypeItem* item = FindActionType(actionType);
  return item && item->Checked();
}

TNDJActionTypeItem* TNDJActionTypeList::FindActionType(TNDJActionType actionType) {
  for (auto& item : FItems)
    if (item->ActionType() == actionType) return item.get();
  return nullptr;
}

const TNDJActionTypeItem* TNDJActionTypeList::FindActionType(TNDJActionType actionType) const {
  // The cast selects the non-const overload, which only searches, so nothing is modified; const is
  // restored on the returned pointer.
  return const_cast<TNDJActionTypeList*>(this)->FindActionType(actionType);
}

bool TNDJActionTypeList::ActionTypeExists(TNDJActionType actionType) const {
  return FindActionType(actionType) != nullptr;
}

void TNDJActionTypeList::AssignItems(const TNDJActionTypeList& actionTypes) {
  if (&actionTypes == this) return;
  Clear();
  // Dereferencing gives a reference, so the copy constructor runs and each list owns separate
  // items.
  for (const auto& item : actionTypes.FItems) FItems.push_back(std::make_unique<TNDJActionTypeItem>(*item));
}

bool TNDJActionTypeList::LoadFromList(const TStringList& list, std::string_view prefix) {
  return LoadItems(*this, list, prefix, "Count");
}

void TNDJActionTypeList::SaveToList(TStringList& list, std::string_view prefix) const {
  SaveItems(*this, list, prefix);
  // Saving a shorter list leaves the keys of higher positions behind, and this count is what makes
  // loading ignore them. After saving 2 items over 3, the "[3]." keys may remain but are not read.
  list.SetValues(Key(prefix, "Count"), std::to_string(Count()));
}

// ---- TNDJColumnItem --------------------------------------------------------------

TNDJColumnItem::TNDJColumnItem(const TNDJColumnItem* item) {
  if (item) Assign(*item);
}

void TNDJColumnItem::Clear() { *this = TNDJColumnItem(); }

bool TNDJColumnItem::LoadFromList(const TStringList& list, std::string_view prefix) {
  const int columnIndex = StrToIntDef(list.Values(Key(prefix, "ColumnIndex")), -1);
  // Index 0 is a real column, so -1 serves as the mark for a missing or unreadable number. The
  // test precedes all assignments to keep a refused item unchanged.
  if (columnIndex < 0) return false;
  FColumnIndex = columnIndex;
  FColumnName = list.Values(Key(prefix, "ColumnName"));
  FChecked = list.Values(Key(prefix, "Checked")) == "1";
  return true;
}

void TNDJColumnItem::SaveToList(TStringList& list, std::string_view prefix) const {
  list.SetValues(Key(prefix, "ColumnIndex"), std::to_string(FColumnIndex));
  // An empty name removes the key, which also clears a custom name left from an earlier save.
  list.SetValues(Key(prefix, "ColumnName"), FColumnName);
  list.SetValues(Key(prefix, "Checked"), FlagText(FChecked));
}

// ---- TNDJColumnList --------------------------------------------------------------

int TNDJColumnList::CheckedCount() const {
  return static_cast<int>(
      std::count_if(FItems.begin(), FItems.end(), [](const auto& item) { return item->Checked(); }));
}

int TNDJColumnList::AddColumn(int columnIndex, bool checked) {
  auto item = std::make_unique<TNDJColumnItem>();
  item->SetColumnIndex(columnIndex);
  item->SetChecked(checked);
  return Add(std::move(item));
}

// Returns the first match in output order. When two items name the same column, the later one can
// be reached only by position.
TNDJColumnItem* TNDJColumnList::FindColumn(int columnIndex) {
  for (auto& item : FItems)
    if (item->ColumnIndex() == columnIndex) return item.get();
  return nullptr;
}

const TNDJColumnItem* TNDJColumnList::FindColumn(int columnIndex) const {
  return const_cast<TNDJColumnList*>(this)->FindColumn(columnIndex);
}

bool TNDJColumnList::ColumnExists(int columnIndex) const { return FindColumn(columnIndex) != nullptr; }

void TNDJColumnList::AssignItems(const TNDJColumnList& columns) {
  // Assigning a list to itself would otherwise clear it before copying.
  if (&columns == this) return;
  Clear();
  for (const auto& item : columns.FItems) FItems.push_back(std::make_unique<TNDJColumnItem>(*item));
}

bool TNDJColumnList::operator==(const TNDJColumnList& other) const {
  // Passing both end iterators makes lists of different lengths unequal without reading past the
  // shorter one. The lambda compares the items themselves, since comparing the owning pointers
  // would compare addresses.
  return std::equal(FItems.begin(), FItems.end(), other.FItems.begin(), other.FItems.end(),
                    [](const auto& a, const auto& b) { return *a == *b; });
}

bool TNDJColumnList::LoadFromList(const TStringList& list, std::string_view prefix) {
  return LoadItems(*this, list, prefix, "Count");
}

void TNDJColumnList::SaveToList(TStringList& list, std::string_view prefix) const {
  SaveItems(*this, list, prefix);
  list.SetValues(Key(prefix, "Count"), std::to_string(Count()));
}

// ---- TNDJAction ------------------------------------------------------------------

TNDJAction::TNDJAction() { Clear(); }

// The null case needs Clear because the member initialisers alone would leave the action without
// any action type.
TNDJAction::TNDJAction(const TNDJAction* action) {
  if (action)
    Assign(*action);
  else
    Clear();
}

// Resets field by field because the class cannot be copy-assigned. A new field must be added here
// and in Assign, and in LoadFromList and SaveToList if it is to be stored.
void TNDJAction::Clear() {
  FActionName.clear();
  FGroupName.clear();
  FChecked = false;
  FVisible = true;
  FActionTypes.Clear();
  // Must follow the clearing of the types, which would otherwise remove the entry added here.
  EnsureActionTypes();
  FStatus.clear();
  FResult.clear();
}

void TNDJAction::Assign(const TNDJAction& action) {
  if (&action == this) return;
  FActionName = action.FActionName;
  FGroupName = action.FGroupName;
  FChecked = action.FChecked;
  FVisible = action.FVisible;
  FActionTypes.AssignItems(action.FActionTypes);
  FStatus = action.FStatus;
  FResult = action.FResult;
}

bool TNDJAction::LoadFromList(const TStringList& list, std::string_view prefix) {
  std::string actionName = list.Values(Key(prefix, "ActionName"));
  // The name decides whether an action exists in storage, so it is read into a local and tested
  // before any field is overwritten.
  if (actionName.empty()) return false;
  FActionName = std::move(actionName);
  FGroupName = list.Values(Key(prefix, "GroupName"));
  FChecked = list.Values(Key(prefix, "Checked")) == "1";
  // Compared with "0" rather than "1", so a missing key means visible, whereas a missing Checked
  // key means not checked.
  FVisible = list.Values(Key(prefix, "Visible")) != "0";
  // A stored count of 0, or items that were all skipped, leaves the list empty, so the default
  // type is put back.
  if (FActionTypes.LoadFromList(list, Key(prefix, "ActionTypes"))) EnsureActionTypes();
  FStatus = list.Values(Key(prefix, "Status"));
  FResult = list.Values(Key(prefix, "Result"));
  return true;
}

void TNDJAction::SaveToList(TStringList& list, std::string_view prefix) const {
  list.SetValues(Key(prefix, "ActionName"), FActionName);
  list.SetValues(Key(prefix, "GroupName"), FGroupName);
  list.SetValues(Key(prefix, "Checked"), FlagText(FChecked));
  list.SetValues(Key(prefix, "Visible"), FlagText(FVisible));
  // The prefix has no trailing dot, so the keys come out as "ActionTypesCount" and
  // "ActionTypes[1].Checked".
  FActionTypes.SaveToList(list, Key(prefix, "ActionTypes"));
  list.SetValues(Key(prefix, "Status"), FStatus);
  list.SetValues(Key(prefix, "Result"), FResult);
}

void TNDJAction::EnsureActionTypes() {
  if (!FActionTypes.ActionTypeExists(TNDJActionType::atConvertToCSV))
    FActionTypes.AddActionType(TNDJActionType::atConvertToCSV, false);
}

std::string TNDJAction::GetActionTypeDescription(TNDJActionType actionType) {
  // Without a default case, compilers that check enum switches can report an enumerator that is
  // not handled. The return below covers values outside the enumeration.
  switch (actionType) {
    case TNDJActionType::atConvertToCSV:
      return "Convert Newline Delimited JSON to CSV";
  }
  return "Undefined action";
}

std::string TNDJAction::GetDescription(const TStringList* /*sourceColumns*/, bool /*quote*/) const {
  for (int i = 0; i < FActionTypes.Count(); ++i) {
    const TNDJActionTypeItem& item = FActionTypes.Items(i);
    if (item.Checked()) return GetActionTypeDescription(item.ActionType());
  }
  return {};
}

// ---- TNDJActionList --------------------------------------------------------------

int TNDJActionList::CheckedCount() const {
  // Counts hidden actions too, so the result can exceed CheckedVisibleCount, for example after
  // loading an action stored as checked but not visible.
  int n = 0;
  for (int i = 0; i < FList.Count(); ++i)
    if (FList.Items(i).Checked()) ++n;
  return n;
}

int TNDJActionList::CheckedVisibleCount() const {
  return static_cast<int>(
      std::count_if(FVisibleList.begin(), FVisibleList.end(), [](const TNDJAction* a) { return a->Checked(); }));
}

TNDJAction& TNDJActionList::GetVisibleAction(int index) {
  if (index < 0 || index >= VisibleCount()) throw ENDJListError(index);
  return *FVisibleList[static_cast<std::size_t>(index)];
}

const TNDJAction& TNDJActionList::GetVisibleAction(int index) const {
  return const_cast<TNDJActionList*>(this)->GetVisibleAction(index);
}

// Compares addresses only and never dereferences the argument.
int TNDJActionList::IndexOfVisible(const TNDJAction* action) const {
  const auto it = std::find(FVisibleList.begin(), FVisibleList.end(), action);
  return it == FVisibleList.end() ? -1 : static_cast<int>(it - FVisibleList.begin());
}

void TNDJActionList::Clear() {
  // The visible list refers into FList, so it goes first.
  FVisibleList.clear();
  FList.Clear();
}

int TNDJActionList::AddAction(std::unique_ptr<TNDJAction> action) {
  // Kept because the pointer is moved from on the next line. Add throws on null before raw is
  // used, and the action's address stays the same however the owning vector grows.
  TNDJAction* raw = action.get();
  const int index = FList.Add(std::move(action));
  if (raw->Visible()) FVisibleList.push_back(raw);
  return index;
}

TNDJAction* TNDJActionList::FindAction(std::string_view actionName) {
  for (int i = 0; i < FList.Count(); ++i)
    if (FList.Items(i).ActionName() == actionName) return &FList.Items(i);
  return nullptr;
}

const TNDJAction* TNDJActionList::FindAction(std::string_view actionName) const {
  return const_cast<TNDJActionList*>(this)->FindAction(actionName);
}

bool TNDJActionList::ReplaceAction(const TNDJAction* action, std::unique_ptr<TNDJAction> newAction) {
  const int index = FList.IndexOf(action);
  if (index < 0 || !newAction) return false;
  // Replacing the old entry with itself would destroy the action. The list already owns it, so the
  // second owner is made to let go.
  if (newAction.get() == action) {  // already in place: keep it alive
    newAction.release();
    return true;
  }
  // Starts as the end of the visible list, for an old action that was hidden. Otherwise its place
  // is reused: replacing B by a visible X in [A, B, C] gives position 1, [A, C] after the erase,
  // then [A, X, C].
  std::size_t visiblePos = FVisibleList.size();
  if (const int v = IndexOfVisible(action); v >= 0) {
    visiblePos = static_cast<std::size_t>(v);
    FVisibleList.erase(FVisibleList.begin() + v);
  }
  TNDJAction* raw = newAction.get();
  // Destroys the old action, so its visible entry has to be gone by now and `action` must not be
  // used afterwards.
  FList.SetItems(index, std::move(newAction));
  if (raw->Visible()) FVisibleList.insert(FVisibleList.begin() + static_cast<std::ptrdiff_t>(visiblePos), raw);
  return true;
}

void TNDJActionList::RemoveAction(const TNDJAction* action) {
  const int index = FList.IndexOf(action);
  if (index < 0) return;
  // The visible entry is erased first, because Delete destroys the action it points to.
  if (const int v = IndexOfVisible(action); v >= 0) FVisibleList.erase(FVisibleList.begin() + v);
  FList.Delete(index);
}

void TNDJActionList::MoveAction(const TNDJAction* action, const TNDJAction* toAction) {
  const int from = FList.IndexOf(action);
  const int to = FList.IndexOf(toAction);
  if (from < 0 || to < 0 || from == to) return;
  // Moves only the owning pointers; the actions keep their addresses, so the visible entries stay
  // valid and can still be looked up below.
  FList.Move(from, to);
  const int vFrom = IndexOfVisible(action);
  const int vTo = IndexOfVisible(toAction);
  if (vFrom < 0 || vTo < 0 || vFrom == vTo) return;
  // Both positions are taken before the erase. Moving A to D with whole list [A, B, C, D] and
  // visible list [A, C, D] gives [B, C, D, A] and [C, D, A].
  TNDJAction* moved = FVisibleList[static_cast<std::size_t>(vFrom)];
  FVisibleList.erase(FVisibleList.begin() + vFrom);
  FVisibleList.insert(FVisibleList.begin() + vTo, moved);
}

void TNDJActionList::SetActionVisibility(TNDJAction& action, bool visible) {
  // Besides saving work, this return keeps an action that is already visible from being appended a
  // second time.
  if (action.FVisible == visible) return;
  action.FVisible = visible;
  if (!visible) action.SetChecked(false);
  // An action that is not (yet) in the list only changes its flag: the visible list
  // must never refer to an action the list does not own.
  if (FList.IndexOf(&action) < 0) return;
  if (visible)
    FVisibleList.push_back(&action);
  else if (const int v = IndexOfVisible(&action); v >= 0)
    FVisibleList.erase(FVisibleList.begin() + v);
}

void TNDJActionList::FillListOfGroups(TStringList& list) const {
  for (int i = 0; i < FList.Count(); ++i) {
    // Names already in `list` are kept, as it is not cleared first. Groups "X", "", "Y", "X" added
    // to an empty list give X, Y.
    const std::string& group = FList.Items(i).GroupName();
    if (!group.empty() && list.IndexOf(group) < 0) list.Add(group);
  }
}

bool TNDJActionList::LoadFromList(const TStringList& list, std::string_view prefix) {
  const int count = StrToIntDef(list.Values(Key(prefix, "N")), -1);
  if (count < 0) return false;
  // Reached only once the count is known to be usable, so a failed load keeps the present actions.
  Clear();
  for (int i = 1; i <= count; ++i) {
    auto action = std::make_unique<TNDJAction>();
    // AddAction also puts a visible action into the visible list.
    if (action->LoadFromList(list, ItemPrefix(prefix, i))) AddAction(std::move(action));
  }
  return true;
}

void TNDJActionList::SaveToList(TStringList& list, std::string_view prefix) const {
  list.SetValues(Key(prefix, "N"), std::to_string(Count()));
  // Only the order of the whole list is stored. Loading rebuilds the visible list in that order,
  // so a different visible order is not kept.
  SaveItems(FList, list, prefix);
}

void TNDJActionList::CheckAll() {
  // Hidden actions keep their flag here, while UnCheckAll walks the whole list and resets them as
  // well.
  for (TNDJAction* action : FVisibleList) action->SetChecked(true);
}

void TNDJActionList::UnCheckAll() {
  for (int i = 0; i < FList.Count(); ++i) FList.Items(i).SetChecked(false);
}

}  // namespace dunmarrow
