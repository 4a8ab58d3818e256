// TColumnSelectPanel: the panel of the main window on which the user picks the discovered
// columns that go into the output, their order and their header names.
//
// The panel shows one check-list entry per column of a column selection (TNDJColumnList).
// Each entry points at a TNDJColumnItem the selection owns; the panel never owns or frees
// those items. While the user works, the box is the truth for the check marks and the
// order, and the items' ColumnName is edited in place; the owner brings the selection back
// into step with UpdateSelectColumnItems before it reads or saves it.
//
// Lifetime rule: the items of the list last passed to UpdateSelectListBox must stay alive
// (and in that list) until the next UpdateSelectListBox. A caller that replaces or clears
// the list calls UpdateSelectListBox right away, before the event loop runs again.
// Window thread only.
//
//   panel->UpdateSelectColumnItems(selection);       // capture the user's edits
//   panel->UpdateSelectListBox(selection, newNames);  // map them onto the new columns
#ifndef DUNMARROW_APP_COLUMNSELECTPANEL_H_
#define DUNMARROW_APP_COLUMNSELECTPANEL_H_

#include <QListWidget>
#include <QMimeData>
#include <QStyledItemDelegate>
#include <QWidget>
#include <memory>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace dunmarrow {

class TNDJColumnItem;
class TNDJColumnList;
class TStringList;
class TColumnSelectPanel;

// The payload of a drag inside the column box: the box position of the dragged entry.
// Only drags whose payload is this object are accepted by the box.
class TDragColumnItem : public QMimeData {
  Q_OBJECT

 public:
  // The format under which the position is also stored as decimal text.
  static constexpr const char* kMimeType = "application/x-dunmarrow-column-position";

  explicit TDragColumnItem(int index = -1);

  int Index = -1;
};

// Draws an entry of the column box: the custom header name in bold when the entry's
// column has one, else the discovered name in the box's normal font.
class TColumnNameDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Public so that what an entry will look like can be checked without painting.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// The check-list of columns. Entries are made only by the panel; the box moves an entry
// when one of its own entries is dropped exactly on another one.
class TColumnListBox : public QListWidget {
  Q_OBJECT

 public:
  // The entry's custom header name (QString, empty when none), read live from its item.
  static constexpr int kCustomNameRole = Qt::UserRole + 1;

  // `panel` (not null) decides whether entries may be moved; it is the box's parent.
  explicit TColumnListBox(TColumnSelectPanel* panel);

  // Redraws the entries after a custom name changed; their sizes are measured again once
  // the event loop runs, so a longer name gets its scroll range.
  void RefreshEntries();

  // The payload a drag started now would carry: null when moving is disabled or no entry
  // is selected, else a new TDragColumnItem holding the selected position.
  std::unique_ptr<TDragColumnItem> NewDragObject() const;

  QSize sizeHint() const override;

 protected:
  void startDrag(Qt::DropActions supportedActions) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  TColumnSelectPanel* FPanel;  // not owned; the parent, so it outlives the box
};

class TColumnSelectPanel : public QWidget {
  Q_OBJECT

 public:
  explicit TColumnSelectPanel(QWidget* parent = nullptr);

  // The controls, by name (owned by the panel).
  TColumnListBox* SelectListBox() const { return FSelectListBox; }
  QCheckBox* SelectRenameCheckBox() const { return FSelectRenameCheckBox; }
  QLineEdit* SelectRenameEdit() const { return FSelectRenameEdit; }
  QPushButton* SelectResetNamesButton() const { return FSelectResetNamesButton; }
  QPushButton* SelectCheckAllButton() const { return FSelectCheckAllButton; }
  QPushButton* SelectUnCheckAllButton() const { return FSelectUnCheckAllButton; }
  QPushButton* SelectMoveUpButton() const { return FSelectMoveUpButton; }
  QPushButton* SelectMoveDownButton() const { return FSelectMoveDownButton; }
  QPushButton* SelectReArrangeButton() const { return FSelectReArrangeButton; }

  // Rebuilds the box from `items` and the discovered column names. Items whose ColumnIndex
  // is a position of `previewColumnNames` keep their order, check mark and custom name;
  // the other items are deleted from `items` (and freed). Every column no item names is
  // then appended to `items` and to the box, unchecked and without a custom name. Two
  // items naming the same column both stay. The box ends with no entry selected.
  void UpdateSelectListBox(TNDJColumnList& items, const TStringList& previewColumnNames);

  // Makes `items` hold exactly the box's items in box order, each item's Checked taken
  // from its entry's check mark. The box's items are neither freed nor copied; items of
  // `items` that have no entry in the box are freed.
  void UpdateSelectColumnItems(TNDJColumnList& items);

  // Enables Move Up, Move Down and the rename check box when an entry is selected and
  // Re-arrange is enabled, and shows the selected column's custom name.
  void UpdateSelectButtons();

  // Gives each entry the tool tip of its column (`tips` by column position; none past
  // its end), until the box is rebuilt.
  void SetColumnToolTips(const std::vector<std::string>& tips);

  // The number of checked entries in the box.
  int CheckedCount() const;

  // Disables (running) or enables the box and the Check All, Uncheck All, Re-arrange
  // and Reset Names buttons, then UpdateSelectButtons.
  void SetRunning(bool running);

  // Whether entries may be moved now (either move button is enabled).
  bool MoveEnabled() const;
  // Moves the entry at `from` to `to` and selects it there. Returns false, and nothing
  // happens, unless both are positions of the box.
  bool MoveEntry(int from, int to);

 private:
  // The selected box position, or -1.
  int SelectedIndex() const;
  // The column item of the entry at `row`, or null.
  TNDJColumnItem* EntryItem(int row) const;
  void AddEntry(const TStringList& names, TNDJColumnItem& item);
  void SetAllChecks(Qt::CheckState state);

  void SelectRenameCheckBoxClick();
  void SelectRenameEditChange();
  void SelectResetNamesButtonClick();
  void SelectMoveUpButtonClick();
  void SelectMoveDownButtonClick();
  void SelectReArrangeButtonClick();

  TColumnListBox* FSelectListBox;
  QCheckBox* FSelectRenameCheckBox;
  QLineEdit* FSelectRenameEdit;
  QPushButton* FSelectResetNamesButton;
  QPushButton* FSelectCheckAllButton;
  QPushButton* FSelectUnCheckAllButton;
  QPushButton* FSelectMoveUpButton;
  QPushButton* FSelectMoveDownButton;
  QPushButton* FSelectReArrangeButton;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_APP_COLUMNSELECTPANEL_H_
