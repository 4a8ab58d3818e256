#include "engine/NDJSONAction.h"

#include <algorithm>
#include <string>

namespace dunmarrow {

ENDJListError::ENDJListError(int index)
    : std::runtime_error("List index out of bounds (" + std::to_string(index) + ")") {}

// ---- TNDJActionTypeItem ----------------------------------------------------------

TNDJActionTypeItem::TNDJActionTypeItem(const TNDJActionTypeItem* item) {
  if (item) Assign(*item);
}

void TNDJActionTypeItem::Clear() { *this = TNDJActionTypeItem(); }

// ---- TNDJActionTypeList ----------------------------------------------------------

int TNDJActionTypeList::CheckedCount() const {
  return static_cast<int>(std::count_if(FItems.begin(), FItems.end(),
                                        [](const auto& item) { return item->Checked(); }));
}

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
  return const_cast<TNDJActionTypeList*>(this)->FindActionType(actionType);
}

bool TNDJActionTypeList::ActionTypeExists(TNDJActionType actionType) const {
  return FindActionType(actionType) != nullptr;
}

void TNDJActionTypeList::AssignItems(const TNDJActionTypeList& actionTypes) {
  if (&actionTypes == this) return;
  Clear();
  for (const auto& item : actionTypes.FItems)
    FItems.push_back(std::make_unique<TNDJActionTypeItem>(*item));
}

// ---- TNDJColumnItem --------------------------------------------------------------

TNDJColumnItem::TNDJColumnItem(const TNDJColumnItem* item) {
  if (item) Assign(*item);
}

void TNDJColumnItem::Clear() { *this = TNDJColumnItem(); }

// ---- TNDJColumnList --------------------------------------------------------------

int TNDJColumnList::CheckedCount() const {
  return static_cast<int>(std::count_if(FItems.begin(), FItems.end(),
                                        [](const auto& item) { return item->Checked(); }));
}

int TNDJColumnList::AddColumn(int columnIndex, bool checked) {
  auto item = std::make_unique<TNDJColumnItem>();
  item->SetColumnIndex(columnIndex);
  item->SetChecked(checked);
  return Add(std::move(item));
}

TNDJColumnItem* TNDJColumnList::FindColumn(int columnIndex) {
  for (auto& item : FItems)
    if (item->ColumnIndex() == columnIndex) return item.get();
  return nullptr;
}

const TNDJColumnItem* TNDJColumnList::FindColumn(int columnIndex) const {
  return const_cast<TNDJColumnList*>(this)->FindColumn(columnIndex);
}

bool TNDJColumnList::ColumnExists(int columnIndex) const {
  return FindColumn(columnIndex) != nullptr;
}

void TNDJColumnList::AssignItems(const TNDJColumnList& columns) {
  // Assigning a list to itself would otherwise clear it before copying.
  if (&columns == this) return;
  Clear();
  for (const auto& item : columns.FItems)
    FItems.push_back(std::make_unique<TNDJColumnItem>(*item));
}

// ---- TNDJAction ------------------------------------------------------------------

TNDJAction::TNDJAction() { Clear(); }

TNDJAction::TNDJAction(const TNDJAction* action) {
  if (action)
    Assign(*action);
  else
    Clear();
}

void TNDJAction::Clear() {
  FActionName.clear();
  FGroupName.clear();
  FChecked = false;
  FVisible = true;
  FActionTypes.Clear();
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

void TNDJAction::EnsureActionTypes() {
  if (!FActionTypes.ActionTypeExists(TNDJActionType::atConvertToCSV))
    FActionTypes.AddActionType(TNDJActionType::atConvertToCSV, false);
}

std::string TNDJAction::GetActionTypeDescription(TNDJActionType actionType) {
  switch (actionType) {
    case TNDJActionType::atConvertToCSV:
      return "Convert Newline Delimited JSON to CSV";
  }
  return "Undefined action";
}

std::string TNDJAction::GetDescription(const TStringList* /*sourceColumns*/,
                                       bool /*quote*/) const {
  for (int i = 0; i < FActionTypes.Count(); ++i) {
    const TNDJActionTypeItem& item = FActionTypes.Items(i);
    if (item.Checked()) return GetActionTypeDescription(item.ActionType());
  }
  return {};
}

// ---- TNDJActionList --------------------------------------------------------------

int TNDJActionList::CheckedCount() const {
  int n = 0;
  for (int i = 0; i < FList.Count(); ++i)
    if (FList.Items(i).Checked()) ++n;
  return n;
}

int TNDJActionList::CheckedVisibleCount() const {
  return static_cast<int>(std::count_if(FVisibleList.begin(), FVisibleList.end(),
                                        [](const TNDJAction* a) { return a->Checked(); }));
}

TNDJAction& TNDJActionList::GetVisibleAction(int index) {
  if (index < 0 || index >= VisibleCount()) throw ENDJListError(index);
  return *FVisibleList[static_cast<std::size_t>(index)];
}

const TNDJAction& TNDJActionList::GetVisibleAction(int index) const {
  return const_cast<TNDJActionList*>(this)->GetVisibleAction(index);
}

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

bool TNDJActionList::ReplaceAction(const TNDJAction* action,
                                   std::unique_ptr<TNDJAction> newAction) {
  const int index = FList.IndexOf(action);
  if (index < 0 || !newAction) return false;
  if (newAction.get() == action) {  // already in place: keep it alive
    newAction.release();
    return true;
  }
  std::size_t visiblePos = FVisibleList.size();
  if (const int v = IndexOfVisible(action); v >= 0) {
    visiblePos = static_cast<std::size_t>(v);
    FVisibleList.erase(FVisibleList.begin() + v);
  }
  TNDJAction* raw = newAction.get();
  FList.SetItems(index, std::move(newAction));
  if (raw->Visible())
    FVisibleList.insert(FVisibleList.begin() + static_cast<std::ptrdiff_t>(visiblePos), raw);
  return true;
}

void TNDJActionList::RemoveAction(const TNDJAction* action) {
  const int index = FList.IndexOf(action);
  if (index < 0) return;
  if (const int v = IndexOfVisible(action); v >= 0) FVisibleList.erase(FVisibleList.begin() + v);
  FList.Delete(index);
}

void TNDJActionList::MoveAction(const TNDJAction* action, const TNDJAction* toAction) {
  const int from = FList.IndexOf(action);
  const int to = FList.IndexOf(toAction);
  if (from < 0 || to < 0 || from == to) return;
  FList.Move(from, to);
  const int vFrom = IndexOfVisible(action);
  const int vTo = IndexOfVisible(toAction);
  if (vFrom < 0 || vTo < 0 || vFrom == vTo) return;
  TNDJAction* moved = FVisibleList[static_cast<std::size_t>(vFrom)];
  FVisibleList.erase(FVisibleList.begin() + vFrom);
  FVisibleList.insert(FVisibleList.begin() + vTo, moved);
}

void TNDJActionList::SetActionVisibility(TNDJAction& action, bool visible) {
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

void TNDJActionList::CheckAll() {
  for (TNDJAction* action : FVisibleList) action->SetChecked(true);
}

void TNDJActionList::UnCheckAll() {
  for (int i = 0; i < FList.Count(); ++i) FList.Items(i).SetChecked(false);
}

}  // namespace dunmarrow
