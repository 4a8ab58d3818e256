#include "toolkit/ControlSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <string>

#include "containers/StringList.h"
#include "textio/StrUtils.h"
#include "toolkit/QtText.h"

namespace dunmarrow {

namespace {

// Blanks and control characters around a piece, as typed lists tend to carry them.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// A list of check boxes: its rows carry a check state, so they show a box. (Qt makes
// every row user-checkable by default, so that flag tells nothing.) An empty list cannot
// tell and counts as one; it then stores and loads nothing anyway.
bool IsCheckListBox(const QListWidget* listBox) {
  if (listBox->count() == 0) return true;
  for (int i = 0; i < listBox->count(); ++i)
    if (listBox->item(i)->data(Qt::CheckStateRole).isValid()) return true;
  return false;
}

std::string CheckedIndexes(const QListWidget* listBox) {
  std::string value;
  for (int i = 0; i < listBox->count(); ++i) {
    if (listBox->item(i)->checkState() != Qt::Checked) continue;
    if (!value.empty()) value += ',';
    value += std::to_string(i);
  }
  return value;
}

void CheckIndexes(QListWidget* listBox, std::string_view value) {
  for (int i = 0; i < listBox->count(); ++i) listBox->item(i)->setCheckState(Qt::Unchecked);
  std::size_t pos = 0;
  while (true) {
    const std::size_t comma = value.find(',', pos);
    const std::string_view piece =
        value.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    const int index = StrToIntDef(Trim(piece), -1);
    if (index >= 0 && index < listBox->count()) listBox->item(index)->setCheckState(Qt::Checked);
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
}

// The entry whose text equals `value` ignoring letter case; the selection stays when
// there is none.
void SelectComboEntry(QComboBox* comboBox, std::string_view value) {
  for (int i = 0; i < comboBox->count(); ++i) {
    if (SameText(FromQ(comboBox->itemText(i)), value)) {
      comboBox->setCurrentIndex(i);
      return;
    }
  }
}

}  // namespace

TControlItem ControlItem(QWidget* control, std::string_view name) { return TControlItem{control, std::string(name)}; }

void LoadControl(const TStringList& list, std::string_view name, QWidget* control) {
  if (control == nullptr) return;
  // A memo is stored as numbered lines: its count key says whether it was stored.
  if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) {
    if (list.IndexOfName(std::string(name) + "N") >= 0) memo->setPlainText(ToQ(LoadLines(list, name, false)));
    return;
  }

  const int index = list.IndexOfName(name);
  if (index < 0) return;
  const std::string value = list.ValueFromIndex(index);
  if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    edit->setText(ToQ(value));
  } else if (auto* checkBox = qobject_cast<QCheckBox*>(control)) {
    checkBox->setChecked(value == "1");
  } else if (auto* comboBox = qobject_cast<QComboBox*>(control)) {
    if (comboBox->isEditable())
      comboBox->setEditText(ToQ(value));
    else
      SelectComboEntry(comboBox, value);
  } else if (auto* listBox = qobject_cast<QListWidget*>(control)) {
    if (IsCheckListBox(listBox)) CheckIndexes(listBox, value);
  } else if (auto* pages = qobject_cast<QTabWidget*>(control)) {
    const int page = StrToIntDef(value, -1);
    if (page >= 0 && page < pages->count()) pages->setCurrentIndex(page);
  }
}

void SaveControl(TStringList& list, std::string_view name, QWidget* control) {
  if (control == nullptr) return;
  if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    list.SetValues(name, FromQ(edit->text()));
  } else if (auto* checkBox = qobject_cast<QCheckBox*>(control)) {
    list.SetValues(name, checkBox->checkState() == Qt::Checked ? "1" : "0");
  } else if (auto* comboBox = qobject_cast<QComboBox*>(control)) {
    // currentText is the selected entry's text, or empty when none is selected, for a
    // fixed list; the edit text otherwise.
    list.SetValues(name, FromQ(comboBox->currentText()));
  } else if (auto* listBox = qobject_cast<QListWidget*>(control)) {
    if (IsCheckListBox(listBox)) list.SetValues(name, CheckedIndexes(listBox));
  } else if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) {
    SaveLines(list, name, FromQ(memo->toPlainText()), false);
  } else if (auto* pages = qobject_cast<QTabWidget*>(control)) {
    list.SetValues(name, std::to_string(pages->currentIndex()));
  }
}

void LoadControls(const TStringList& list, std::span<const TControlItem> items) {
  for (const TControlItem& item : items) LoadControl(list, item.Name, item.Control);
}

void LoadControls(const TStringList& list, std::initializer_list<TControlItem> items) {
  LoadControls(list, std::span<const TControlItem>(items.begin(), items.size()));
}

void SaveControls(TStringList& list, std::span<const TControlItem> items) {
  for (const TControlItem& item : items) SaveControl(list, item.Name, item.Control);
}

void SaveControls(TStringList& list, std::initializer_list<TControlItem> items) {
  SaveControls(list, std::span<const TControlItem>(items.begin(), items.size()));
}

}  // namespace dunmarrow
