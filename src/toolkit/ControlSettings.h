// Stores the state of window controls in a settings list, one key per control, so a
// window can keep its options between runs with one table of (control, key) pairs.
//
// What is stored depends on the kind of control:
//   QLineEdit                      its text
//   QCheckBox                      "1" when checked, else "0"
//   QComboBox, not editable        the selected entry's text (no key when none is selected);
//                                  loading selects the entry equal to it ignoring case
//   QComboBox, editable            its text
//   QListWidget whose rows show    the checked rows' indexes, ascending: "0,2,5" (no key
//   check boxes (or empty)         when none is checked); loading unchecks all rows first
//   QPlainTextEdit                 its lines as key1 .. keyk and the count keyN (SaveLines)
//   QTabWidget                     the current page's index
// Any other control, and a null one, is skipped. Loading leaves a control as it is when
// its key is missing (for a QPlainTextEdit: when keyN is missing) and when a list entry or
// a page index is not there; empty values are never written.
//
//   LoadControls(list, {ControlItem(nameEdit, "Name"),
//                       ControlItem(activeCheckBox, "Active")});
//
// Window thread only; the controls are borrowed for the call.
#ifndef DUNMARROW_TOOLKIT_CONTROLSETTINGS_H_
#define DUNMARROW_TOOLKIT_CONTROLSETTINGS_H_

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

class QWidget;

namespace dunmarrow {

class TStringList;

// A control and the key its state is stored under. The control is not owned and may be
// null.
struct TControlItem {
  QWidget* Control = nullptr;
  std::string Name;
};

TControlItem ControlItem(QWidget* control, std::string_view name);

// Sets `control` from the value stored under `name` in `list`, by the rules above.
void LoadControl(const TStringList& list, std::string_view name, QWidget* control);
// Writes the state of `control` under `name` into `list` (an empty value removes the key).
void SaveControl(TStringList& list, std::string_view name, QWidget* control);

// LoadControl / SaveControl for each item in order; items without a control are skipped.
void LoadControls(const TStringList& list, std::span<const TControlItem> items);
void LoadControls(const TStringList& list, std::initializer_list<TControlItem> items);
void SaveControls(TStringList& list, std::span<const TControlItem> items);
void SaveControls(TStringList& list, std::initializer_list<TControlItem> items);

}  // namespace dunmarrow

#endif  // DUNMARROW_TOOLKIT_CONTROLSETTINGS_H_
