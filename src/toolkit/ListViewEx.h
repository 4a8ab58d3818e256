// TListViewEx: the report-style table of the windows (columns under a header, one row per
// item) that never stores its rows. It holds a row count only; when a row is painted the
// view asks its owner for that row's texts through OnData (caption for the first column,
// sub-items for the others). Tables of any number of rows and hundreds of columns open and
// scroll without delay: nothing is kept per row, neither by the model nor by the view.
//
// On top of that it wires optional Add, Edit and Delete buttons and a count label (the
// Edit and Delete buttons follow the selection; Enter and double-click press Edit, Delete
// presses Delete, "+" presses Add), selects all rows on Ctrl+A, and reports clicks on the
// check-box area left of each row's caption through OnItemChecked. It never keeps check
// marks itself; the owner does, from its own data.
//
// Rules for callers: window thread only. The buttons and the label are borrowed and may be
// destroyed before the view (they are then skipped). OnData must fill the item quickly and
// must not change the row count or the columns; an exception it throws leaves that row
// empty. The texts a row shows are asked again only after InvalidateListView or a scroll.
// Screen readers see a table of the rows on screen (toolkit/Accessible.h); a cell's texts
// are asked of the owner only when a reader reads that cell.
//
//   view->SetOnData([&](TListViewEx*, TListItem& item) {
//     item.Caption = std::to_string(item.Index);
//     item.SubItems.push_back(lines[item.Index]);
//   });
//   view->AddColumns({"#", "Text"}, &widths);
//   view->InvalidateListView(lines.size());
#ifndef DUNMARROW_TOOLKIT_LISTVIEWEX_H_
#define DUNMARROW_TOOLKIT_LISTVIEWEX_H_

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QLabel>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

class QHeaderView;

namespace dunmarrow {

class TIntList;
class TStringList;
class TListViewEx;
class TListViewModel;

// One row as the owner fills it in OnData. Index is set by the view; Caption is the
// first column's text and SubItems[i] the text of column i + 1 (missing ones show empty).
struct TListItem {
  int Index = -1;
  std::string Caption;
  std::vector<std::string> SubItems;
};

using TListViewNotifyEvent = std::function<void(TListViewEx* sender)>;
using TItemCheckedEvent = std::function<void(TListViewEx* sender, int item)>;
using TOwnerDataEvent = std::function<void(TListViewEx* sender, TListItem& item)>;
// Raised for a change of one row; a change of a range of rows (Shift+click, Ctrl+A)
// raises neither event and updates the buttons once.
using TListChangeEvent = std::function<void(TListViewEx* sender, int item)>;
using TSelectItemEvent = std::function<void(TListViewEx* sender, int item, bool selected)>;

class TListViewEx : public QAbstractItemView {
  Q_OBJECT

 public:
  explicit TListViewEx(QWidget* parent = nullptr);
  ~TListViewEx() override;

  // Sets the row count unless `itemsCount` is -1 or already the count (so the rows are
  // not all asked again), repaints every shown row with fresh texts, updates the buttons
  // and the count label, then raises OnInvalidated.
  void InvalidateListView(int itemsCount = -1);
  int ItemsCount() const;

  // Appends one column per name after the present ones, captioned with the name; the
  // width of the column for name i is columnWidths->GetValue(i), or the default width
  // when `columnWidths` is null. The header is updated once for the whole batch. A width
  // list shorter than the names throws EIntListError at the first missing index; the
  // columns before it are added.
  void AddColumns(const std::vector<std::string>& columnNames, const TIntList* columnWidths);
  void AddColumns(const TStringList& columnNames, const TIntList* columnWidths);
  // Removes every column in one header update; does nothing when there are none.
  void ClearColumns();
  // The tool tip of each column's header, by position (an empty text or a column past
  // the list has none); kept until the next call, whatever the columns become.
  void SetColumnToolTips(const std::vector<std::string>& tips);
  int ColumnCount() const;
  QHeaderView* Header() const { return FHeader; }

  // Deselects every row.
  void UnSelectAll();
  // The first selected row, or -1; found from the selection ranges, not row by row.
  int SelectedIndex() const;
  bool IsItemSelected(int item) const;
  // The row last seen as the selected one by the built-in selection handler; -1 none.
  int SelectedItemIndex() const { return FSelectedItemIndex; }

  // The first row on screen, and the rows that fit in the viewport counting a partly
  // shown last one (whether or not there are that many rows).
  int FirstVisibleRow() const;
  int VisibleRowCount() const;

  // The row under `point` (viewport pixels), whatever the column; -1 when none.
  int ItemAt(const QPoint& point) const;
  // A row's full width rectangle and its caption rectangle, in viewport pixels; empty
  // when the row is not on screen.
  QRect ItemRect(int item) const;
  QRect LabelRect(int item) const;
  // Repaints one row, if it is on screen.
  void RepaintItem(int item);

  const TOwnerDataEvent& OnData() const { return FOnData; }
  void SetOnData(TOwnerDataEvent handler) { FOnData = std::move(handler); }
  const TListViewNotifyEvent& OnSelected() const { return FOnSelected; }
  void SetOnSelected(TListViewNotifyEvent handler) { FOnSelected = std::move(handler); }
  const TItemCheckedEvent& OnItemChecked() const { return FOnItemChecked; }
  // While set, the first column's caption moves right to leave room for the check box.
  void SetOnItemChecked(TItemCheckedEvent handler) {
    FOnItemChecked = std::move(handler);
    viewport()->update();
  }
  const TListViewNotifyEvent& OnInvalidated() const { return FOnInvalidated; }
  void SetOnInvalidated(TListViewNotifyEvent handler) { FOnInvalidated = std::move(handler); }
  // OnChange and OnSelectItem start out as the built-in handlers (repaint the changed
  // row; track the selected row and update the buttons). Setting one replaces the
  // built-in behaviour for that event only; setting an empty handler silences it.
  const TListChangeEvent& OnChange() const { return FOnChange; }
  void SetOnChange(TListChangeEvent handler) { FOnChange = std::move(handler); }
  const TSelectItemEvent& OnSelectItem() const { return FOnSelectItem; }
  void SetOnSelectItem(TSelectItemEvent handler) { FOnSelectItem = std::move(handler); }

  QAbstractButton* AddButton() const { return FAddButton; }
  void SetAddButton(QAbstractButton* button) { FAddButton = button; }
  QAbstractButton* EditButton() const { return FEditButton; }
  void SetEditButton(QAbstractButton* button) { FEditButton = button; }
  QAbstractButton* DeleteButton() const { return FDeleteButton; }
  void SetDeleteButton(QAbstractButton* button) { FDeleteButton = button; }
  QLabel* CountLabel() const { return FCountLabel; }
  void SetCountLabel(QLabel* label) { FCountLabel = label; }

  // QAbstractItemView
  QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  QModelIndex indexAt(const QPoint& point) const override;
  // Owner-data rows cannot be searched without asking for every row: typing does nothing.
  void keyboardSearch(const QString& search) override;

 protected:
  // Updates the Edit and Delete buttons from the selection, then raises OnSelected.
  virtual void DoSelected();
  virtual void DoItemChecked(int item);
  virtual void DoInvalidated();

  // The built-in handlers.
  void ListViewChange(int item);
  void ListViewDataStateChange(int startIndex, int endIndex, bool oldSelected, bool newSelected);
  void ListViewSelectItem(int item, bool selected);

  QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex& index) const override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
  // Both also tell a screen reader which cell has the focus.
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void focusInEvent(QFocusEvent* event) override;
  void updateGeometries() override;
  void scrollContentsBy(int dx, int dy) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  friend class TListViewModel;

  void RequestItem(TListItem& item);
  void NotifyAccessibleFocus();
  int CheckIndent() const;
  int FullyVisibleRowCount() const;
  void UpdateRowHeight();
  static void ClickIfEnabled(QAbstractButton* button);

  int FSelectedItemIndex = -1;
  TListViewNotifyEvent FOnSelected;
  TItemCheckedEvent FOnItemChecked;
  TListViewNotifyEvent FOnInvalidated;
  QPointer<QAbstractButton> FAddButton;
  QPointer<QAbstractButton> FEditButton;
  QPointer<QAbstractButton> FDeleteButton;
  QPointer<QLabel> FCountLabel;
  TOwnerDataEvent FOnData;
  TListChangeEvent FOnChange;
  TSelectItemEvent FOnSelectItem;
  TListViewModel* FModel;  // child of the view
  QHeaderView* FHeader;    // child of the view
  int FRowHeight = 18;
};

// The name the windows use for their tables; every one of them is a TListViewEx.
class TListView : public TListViewEx {
  Q_OBJECT

 public:
  using TListViewEx::TListViewEx;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_TOOLKIT_LISTVIEWEX_H_
