/*
 * Shows a table whose row texts stay with the owner: the model holds a row count, captions and
 * tooltips, and asks for a row's texts through RequestItem when a cell is read. The view works out
 * its own geometry from one fixed row height and a vertical scroll bar that counts rows, while a
 * separate header supplies the column positions. InvalidateListView announces new data: it drops
 * the cached row, recomputes the scroll ranges and refreshes the buttons and the count label.
 * Selection changes pass through selectionChanged to the callbacks and on to DoSelected.
 */
#include "toolkit/ListViewEx.h"

#include <QAbstractButton>
#include <QAbstractTableModel>
#include <QAccessible>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <exception>

#include "containers/IntList.h"
#include "containers/StringList.h"
#include "toolkit/Accessible.h"

namespace dunmarrow {

namespace {
// Room left of the first column's caption for the owner's check box while OnItemChecked
// is set; the clickable 16 pixels are centred in it.
constexpr int kCheckAreaWidth = 20;
}  // namespace

// The model behind the view: a row count and the column captions, nothing per row. The
// texts of the last row asked for are kept, so painting a row's cells asks the owner once.
class TListViewModel : public QAbstractTableModel {
 public:
  explicit TListViewModel(TListViewEx* view) : QAbstractTableModel(view), FView(view) {}

  // The table is flat, so a valid parent, which would be a cell, has no rows or columns below it.
  int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : FRowCount; }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(FCaptions.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= FRowCount || index.column() >= columnCount())
      return QVariant();
    const TListItem& item = Fetch(index.row());
    if (index.column() == 0) return QString::fromStdString(item.Caption);
    // Column 0 is the caption, so column 2 reads SubItems[1]. An owner may supply fewer sub items
    // than there are columns; the remaining cells are blank.
    const std::size_t sub = static_cast<std::size_t>(index.column()) - 1;
    return sub < item.SubItems.size() ? QString::fromStdString(item.SubItems[sub]) : QString();
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columnCount())
      return FCaptions[static_cast<std::size_t>(section)];
    if (orientation == Qt::Horizontal && role == Qt::ToolTipRole && section >= 0 &&
        static_cast<std::size_t>(section) < FToolTips.size() && !FToolTips[static_cast<std::size_t>(section)].isEmpty())
      return FToolTips[static_cast<std::size_t>(section)];
    return QVariant();
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
  }

  // Rows are added or removed at the end, so the selection of the rows that stay is kept.
  void SetRowCount(int count) {
    // A negative count acts as zero.
    count = std::max(count, 0);
    if (count == FRowCount) return;
    // The cached row goes before the model's signals, because a listener may read cells while
    // handling them.
    Invalidate();
    if (count > FRowCount) {
      // Qt wants the inclusive range of new rows, announced before the count changes: growing from
      // 5 to 8 reports rows 5 to 7. Shrinking from 8 to 5 reports the same range as removed.
      beginInsertRows(QModelIndex(), FRowCount, count - 1);
      FRowCount = count;
      endInsertRows();
    } else {
      beginRemoveRows(QModelIndex(), count, FRowCount - 1);
      FRowCount = count;
      endRemoveRows();
    }
  }

  // Moves the strings out of `captions`, so the caller must not use their contents afterwards.
  void AppendColumns(std::vector<QString>& captions) {
    if (captions.empty()) return;
    const int first = columnCount();
    beginInsertColumns(QModelIndex(), first, first + static_cast<int>(captions.size()) - 1);
    for (QString& caption : captions) FCaptions.push_back(std::move(caption));
    endInsertColumns();
  }

  void RemoveAllColumns() {
    if (FCaptions.empty()) return;
    beginRemoveColumns(QModelIndex(), 0, columnCount() - 1);
    FCaptions.clear();
    endRemoveColumns();
  }

  // No row has the number -1, so the next Fetch is certain to ask the owner.
  void Invalidate() { FCachedRow = -1; }

  void SetToolTips(std::vector<QString> tips) {
    FToolTips = std::move(tips);
    if (!FCaptions.empty()) emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
  }

 private:
  // Returns a reference to the one shared item, which holds this row's texts only until another
  // row is fetched or the cache is invalidated and refilled.
  const TListItem& Fetch(int row) const {
    if (row != FCachedRow) {
      // Set before the owner is called, so a read of the same row from inside the callback gets
      // the partly filled item instead of recursing.
      FCachedRow = row;
      FItem.Index = row;
      // Clearing first keeps the previous row's texts from showing when the owner fills in
      // nothing.
      FItem.Caption.clear();
      FItem.SubItems.clear();
      FView->RequestItem(FItem);
    }
    return FItem;
  }

  TListViewEx* FView;
  int FRowCount = 0;
  std::vector<QString> FCaptions;
  std::vector<QString> FToolTips;  // by column; may be shorter than the captions
  // Mutable because Qt declares data() const, yet reading a cell may refill the cache.
  mutable int FCachedRow = -1;
  mutable TListItem FItem;
};

TListViewEx::TListViewEx(QWidget* parent)
    : QAbstractItemView(parent), FModel(new TListViewModel(this)), FHeader(new QHeaderView(Qt::Horizontal, this)) {
  // The default callbacks lead back to the list's own methods; selectionChanged reports single-row
  // changes only through these two members.
  FOnChange = [](TListViewEx* sender, int item) { sender->ListViewChange(item); };
  FOnSelectItem = [](TListViewEx* sender, int item, bool selected) { sender->ListViewSelectItem(item, selected); };
  setSelectionBehavior(SelectRows);
  setSelectionMode(ExtendedSelection);
  setEditTriggers(NoEditTriggers);
  setHorizontalScrollMode(ScrollPerPixel);
  // Per-item scrolling makes the bar's value a row number, which FirstVisibleRow and all row
  // arithmetic below depend on.
  setVerticalScrollMode(ScrollPerItem);
  // The header shares the view's model, so added or removed columns become header sections without
  // further bookkeeping.
  FHeader->setModel(FModel);
  FHeader->setSectionsClickable(false);
  FHeader->setHighlightSections(false);
  FHeader->setStretchLastSection(false);
  // Captions start at the left like the cells, so a narrow column still shows the start
  // of its name.
  FHeader->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setModel(FModel);
  // A resized, moved or added section changes the cell positions and perhaps the total width, so
  // the scroll ranges are recomputed along with the repaint.
  auto relayout = [this] {
    updateGeometries();
    viewport()->update();
  };
  connect(FHeader, &QHeaderView::sectionResized, this, relayout);
  connect(FHeader, &QHeaderView::sectionMoved, this, relayout);
  connect(FHeader, &QHeaderView::sectionCountChanged, this, relayout);
  UpdateRowHeight();
  InstallAccessibleFactory();
}

TListViewEx::~TListViewEx() = default;

void TListViewEx::InvalidateListView(int itemsCount) {
  // With -1 the row count stays and only the texts are fetched anew.
  if (itemsCount != -1 && itemsCount != ItemsCount()) FModel->SetRowCount(itemsCount);
  FModel->Invalidate();
  updateGeometries();
  viewport()->update();
  // Runs after the count has changed, since removed rows may have taken the selection with them
  // and the buttons must follow.
  DoSelected();
  SetLabelText(FCountLabel, QString::number(ItemsCount()));
  DoInvalidated();
}

int TListViewEx::ItemsCount() const { return FModel->rowCount(); }

void TListViewEx::AddColumns(const std::vector<std::string>& columnNames, const TIntList* columnWidths) {
  // Captions and widths are gathered first and handed to the header in one insertion; a
  // missing width stops the gathering, and the columns before it still go in.
  std::vector<QString> captions;
  std::vector<int> widths;
  captions.reserve(columnNames.size());
  std::exception_ptr failure;
  try {
    for (std::size_t i = 0; i < columnNames.size(); ++i) {
      // The width is looked up before the caption is added, so a throwing lookup leaves both lists
      // equally long. If it throws at index 2, columns 0 and 1 still go in. Without a width list
      // the header's default size applies.
      widths.push_back(columnWidths ? columnWidths->GetValue(static_cast<int>(i)) : FHeader->defaultSectionSize());
      captions.push_back(QString::fromStdString(columnNames[i]));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!captions.empty()) {
    // Read before the insertion, as it is the index the first new column will get.
    const int first = ColumnCount();
    FModel->AppendColumns(captions);
    // The widths go in with the header's signals held back, so the view lays itself out
    // once below instead of once per column.
    const bool wasBlocked = FHeader->blockSignals(true);
    for (std::size_t i = 0; i < widths.size(); ++i)
      FHeader->resizeSection(first + static_cast<int>(i), std::max(widths[i], 0));
    // Restores the earlier state instead of plainly unblocking, so a block set by a caller stays
    // in force.
    FHeader->blockSignals(wasBlocked);
    updateGeometries();
    FHeader->viewport()->update();
    viewport()->update();
  }
  // Rethrown only now, when model, header and scroll bars agree on the columns that did go in.
  if (failure) std::rethrow_exception(failure);
}

void TListViewEx::AddColumns(const TStringList& columnNames, const TIntList* columnWidths) {
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(columnNames.Count()));
  for (int i = 0; i < columnNames.Count(); ++i) names.push_back(columnNames.Strings(i));
  AddColumns(names, columnWidths);
}

// Tips are matched to columns by position and replace the earlier set; columns past the end of
// `tips` have none.
void TListViewEx::SetColumnToolTips(const std::vector<std::string>& tips) {
  std::vector<QString> texts;
  texts.reserve(tips.size());
  for (const std::string& tip : tips) texts.push_back(QString::fromStdString(tip));
  FModel->SetToolTips(std::move(texts));
}

// Only the columns go; the row count stays, so columns added later show the same number of rows.
void TListViewEx::ClearColumns() {
  if (ColumnCount() == 0) return;
  FModel->RemoveAllColumns();
  updateGeometries();
  viewport()->update();
}

int TListViewEx::ColumnCount() const { return FModel->columnCount(); }

void TListViewEx::UnSelectAll() { selectionModel()->clearSelection(); }

// Selection ranges come in no fixed order, so all are compared by their top row: ranges 7 to 9 and
// 2 to 3 give 2. The cost depends on the number of ranges, not of selected rows. Returns -1 when
// nothing is selected.
int TListViewEx::SelectedIndex() const {
  int first = -1;
  for (const QItemSelectionRange& range : selectionModel()->selection()) {
    if (!range.isValid()) continue;
    if (first == -1 || range.top() < first) first = range.top();
  }
  return first;
}

bool TListViewEx::IsItemSelected(int item) const {
  if (item < 0 || item >= ItemsCount() || ColumnCount() == 0) return false;
  // Column 0 can stand for the row because selection works on whole rows.
  return selectionModel()->isSelected(FModel->index(item, 0));
}

// Returns -1 for points past the last column as well as below the last row, so blank space hits no
// item.
int TListViewEx::ItemAt(const QPoint& point) const {
  if (point.y() < 0 || point.x() < 0 || point.x() >= FHeader->length() - horizontalOffset()) return -1;
  // With row 10 on top and rows 18 pixels high, y = 45 gives 10 + 2 = row 12. The sum is 64-bit,
  // as it may pass the int range before it is compared with the count.
  const qint64 row = static_cast<qint64>(FirstVisibleRow()) + point.y() / FRowHeight;
  return row < ItemsCount() ? static_cast<int>(row) : -1;
}

// Gives an empty rectangle for rows out of view, which callers use as the sign that there is
// nothing to paint. The rectangle is at least as wide as the viewport, so a repaint also covers
// the space right of the last column.
QRect TListViewEx::ItemRect(int item) const {
  const int first = FirstVisibleRow();
  if (item < first || item >= ItemsCount() || item - first > VisibleRowCount()) return QRect();
  return QRect(-horizontalOffset(), (item - first) * FRowHeight, std::max(FHeader->length(), viewport()->width()),
               FRowHeight);
}

QRect TListViewEx::LabelRect(int item) const {
  const QRect row = ItemRect(item);
  if (row.isEmpty() || ColumnCount() == 0) return QRect();
  // The caption starts past the check-box room and the focus frame margin of the first
  // column's cell, as the delegate draws it.
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  // With a frame margin of 2 the text margin is 3, so the indent is 23 with check boxes and 3
  // without. A first column 100 pixels wide then leaves 77 for the caption.
  const int indent = CheckIndent() + margin;
  const int left = FHeader->sectionViewportPosition(0) + indent;
  return QRect(left, row.top(), std::max(FHeader->sectionSize(0) - indent, 0), row.height());
}

void TListViewEx::RepaintItem(int item) {
  const QRect rect = ItemRect(item);
  if (!rect.isEmpty()) viewport()->update(rect.intersected(viewport()->rect()));
}

QRect TListViewEx::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != FModel) return QRect();
  // Rows off screen get their true place as long as it fits in pixels: the base view
  // measures a Shift+click range from the anchor's rectangle, wherever the anchor is.
  const qint64 top = (static_cast<qint64>(index.row()) - FirstVisibleRow()) * FRowHeight;
  // The limit of 2^30 pixels keeps the cast to int below within range; at 20 pixels a row it is
  // reached about 53 million rows away.
  if (index.row() >= ItemsCount() || top < -(1LL << 30) || top > (1LL << 30)) return QRect();
  return QRect(FHeader->sectionViewportPosition(index.column()), static_cast<int>(top),
               FHeader->sectionSize(index.column()), FRowHeight);
}

void TListViewEx::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid() || index.model() != FModel) return;
  const int row = index.row();
  const int first = FirstVisibleRow();
  // At least 1, so a viewport lower than one row still scrolls to the requested row. The scroll
  // bar clamps the values set below, so a negative result near the top becomes 0.
  const int shown = std::max(FullyVisibleRowCount(), 1);
  QScrollBar* vbar = verticalScrollBar();
  switch (hint) {
    case PositionAtTop:
      vbar->setValue(row);
      break;
    case PositionAtBottom:
      vbar->setValue(row - shown + 1);
      break;
    case PositionAtCenter:
      vbar->setValue(row - shown / 2);
      break;
    // Scrolls by the least amount: with rows 10 to 14 shown, asking for row 17 sets the bar to 13
    // and shows 13 to 17.
    case EnsureVisible:
      if (row < first)
        vbar->setValue(row);
      else if (row >= first + shown)
        vbar->setValue(row - shown + 1);
      break;
  }
  // These are positions in the full header, the same scale as the horizontal bar. Taking the
  // smaller of the two candidates below favours the column's start: a column from 100 to 600 in a
  // viewport of 300 scrolls to 100, not to 300.
  const int left = FHeader->sectionPosition(index.column());
  const int right = left + FHeader->sectionSize(index.column());
  QScrollBar* hbar = horizontalScrollBar();
  if (left < hbar->value())
    hbar->setValue(left);
  else if (right > hbar->value() + viewport()->width())
    hbar->setValue(std::min(left, right - viewport()->width()));
}

QModelIndex TListViewEx::indexAt(const QPoint& point) const {
  const int row = ItemAt(point);
  const int column = FHeader->logicalIndexAt(point.x());
  if (row < 0 || column < 0) return QModelIndex();
  return FModel->index(row, column);
}

// The base search compares model texts, which here would request row after row from the owner, so
// typed letters select nothing.
void TListViewEx::keyboardSearch(const QString&) {}

void TListViewEx::DoSelected() {
  const bool hasSelection = selectionModel()->hasSelection();
  // A disabled Add button also keeps Edit and Delete disabled; without an Add button the selection
  // alone decides.
  const bool enable = hasSelection && (!FAddButton || FAddButton->isEnabled());
  if (FEditButton) FEditButton->setEnabled(enable);
  if (FDeleteButton) FDeleteButton->setEnabled(enable);
  if (FOnSelected) FOnSelected(this);
}

void TListViewEx::DoItemChecked(int item) {
  if (FOnItemChecked) FOnItemChecked(this, item);
}

void TListViewEx::DoInvalidated() {
  if (FOnInvalidated) FOnInvalidated(this);
}

void TListViewEx::ListViewChange(int item) {
  if (item >= 0) RepaintItem(item);
}

void TListViewEx::ListViewDataStateChange(int, int, bool oldSelected, bool newSelected) {
  if (oldSelected != newSelected) DoSelected();
}

// Ignores the reported row and looks up the first selected one again: adding row 3 while row 5 is
// selected moves the stored index from 5 to 3.
void TListViewEx::ListViewSelectItem(int, bool) {
  const int selected = SelectedIndex();
  if (selected != FSelectedItemIndex) {
    // After the row count shrank the stored row may be gone; it is then not repainted.
    if (FSelectedItemIndex >= 0 && FSelectedItemIndex < ItemsCount()) RepaintItem(FSelectedItemIndex);
    FSelectedItemIndex = selected;
  }
  // Called even when the first row is unchanged, since the selection may have grown or shrunk
  // below it.
  DoSelected();
}

QModelIndex TListViewEx::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
  const int count = ItemsCount();
  if (count == 0 || ColumnCount() == 0) return QModelIndex();
  const QModelIndex current = currentIndex();
  // Without a current row the start is -1, so Down leads to row 0, and Up is clamped to row 0 as
  // well.
  const int row = current.isValid() ? current.row() : -1;
  const int column = current.isValid() ? current.column() : 0;
  // One row less than fits, so a page jump keeps a row of the old page in sight: 10 full rows give
  // a step of 9.
  const int page = std::max(FullyVisibleRowCount() - 1, 1);
  qint64 next = row;
  switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
      next = row - 1;
      break;
    case MoveDown:
    case MoveNext:
      next = row + 1;
      break;
    case MovePageUp:
      next = static_cast<qint64>(row) - page;
      break;
    case MovePageDown:
      next = static_cast<qint64>(row) + page;
      break;
    case MoveHome:
      next = 0;
      break;
    case MoveEnd:
      next = count - 1;
      break;
    case MoveLeft:
    case MoveRight:
      // Whole rows are selected; left and right only scroll.
      horizontalScrollBar()->triggerAction(cursorAction == MoveLeft ? QAbstractSlider::SliderSingleStepSub
                                                                    : QAbstractSlider::SliderSingleStepAdd);
      return current;
  }
  // Moves past either end stop at the first or last row; the 64-bit value keeps a page jump near
  // the int limit from overflowing.
  next = std::clamp<qint64>(next, 0, count - 1);
  return FModel->index(static_cast<int>(next), column);
}

int TListViewEx::horizontalOffset() const { return horizontalScrollBar()->value(); }

// In pixels, unlike the bar's value; a long list may exceed the int range, so the result is
// capped.
int TListViewEx::verticalOffset() const {
  const qint64 offset = static_cast<qint64>(FirstVisibleRow()) * FRowHeight;
  return static_cast<int>(std::min<qint64>(offset, INT_MAX));
}

bool TListViewEx::isIndexHidden(const QModelIndex&) const { return false; }

void TListViewEx::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
  const int count = ItemsCount();
  if (count == 0 || ColumnCount() == 0) return;
  const QRect r = rect.normalized();
  // The rectangle may reach above the viewport when its anchor row is scrolled away.
  const qint64 first = FirstVisibleRow();
  // Negative offsets round away from zero: at 18 pixels a row, y = -1 and y = -18 both mean one
  // row up, y = -19 two. Plain integer division would turn -1 into 0 and pick the first visible
  // row instead.
  auto rowAt = [&](int y) {
    const qint64 offset = y >= 0 ? y / FRowHeight : -((-static_cast<qint64>(y) + FRowHeight - 1) / FRowHeight);
    return std::clamp<qint64>(first + offset, 0, count - 1);
  };
  const qint64 top = rowAt(r.top());
  const qint64 bottom = rowAt(r.bottom());
  // Only the rectangle's vertical extent counts; the range spans all columns to keep whole rows
  // selected.
  const QItemSelection selection(FModel->index(static_cast<int>(top), 0),
                                 FModel->index(static_cast<int>(bottom), ColumnCount() - 1));
  selectionModel()->select(selection, command);
}

QRegion TListViewEx::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  const int first = FirstVisibleRow();
  // Ranges are cut to the rows on screen, so a selection of a million rows adds at most a
  // viewport's worth of area, and ItemRect gets only rows it has a rectangle for.
  const int last = std::min(first + VisibleRowCount(), ItemsCount()) - 1;
  for (const QItemSelectionRange& range : selection) {
    const int top = std::max(range.top(), first);
    const int bottom = std::min(range.bottom(), last);
    if (top > bottom) continue;
    region += ItemRect(top).united(ItemRect(bottom));
  }
  return region;
}

void TListViewEx::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  QAbstractItemView::selectionChanged(selected, deselected);
  // A change of one row is reported per row, as a change of that row and a selection
  // event; a change of a range of rows as one state change for the range, so selecting
  // millions of rows costs one call.
  auto report = [this](const QItemSelection& ranges, bool nowSelected) {
    for (const QItemSelectionRange& range : ranges) {
      if (!range.isValid()) continue;
      if (range.top() == range.bottom()) {
        if (FOnChange) FOnChange(this, range.top());
        if (FOnSelectItem) FOnSelectItem(this, range.top(), nowSelected);
      } else {
        ListViewDataStateChange(range.top(), range.bottom(), !nowSelected, nowSelected);
      }
    }
  };
  // Deselected rows come first. The selection model already holds the final state, so when the
  // selection moves from row 3 to 5, SelectedIndex gives 5 during both reports.
  report(deselected, false);
  report(selected, true);
}

void TListViewEx::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QAbstractItemView::currentChanged(current, previous);  // scrolls the row into view
  NotifyAccessibleFocus();
}

void TListViewEx::focusInEvent(QFocusEvent* event) {
  QAbstractItemView::focusInEvent(event);
  // After the focus event Qt sends for the whole table, so the reader lands on the cell.
  QMetaObject::invokeMethod(this, &TListViewEx::NotifyAccessibleFocus, Qt::QueuedConnection);
}

void TListViewEx::NotifyAccessibleFocus() {
  const QModelIndex current = currentIndex();
  // The focus test is needed here because the queued call from focusInEvent may run after the
  // focus has moved on.
  if (!QAccessible::isActive() || !current.isValid() || !hasFocus()) return;
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(this);
  QAccessibleInterface* cell =
      table && table->tableInterface() ? table->tableInterface()->cellAt(current.row(), current.column()) : nullptr;
  if (!cell) return;
  QAccessibleEvent event(cell, QAccessible::Focus);
  QAccessible::updateAccessibility(&event);
}

void TListViewEx::updateGeometries() {
  const int headerHeight = FHeader->isHidden() ? 0 : FHeader->sizeHint().height();
  // The margins come first: the viewport rectangle read next must already leave room for the
  // header, which is then placed in that strip.
  setViewportMargins(0, headerHeight, 0, 0);
  const QRect vg = viewport()->geometry();
  FHeader->setGeometry(vg.left(), vg.top() - headerHeight, vg.width(), headerHeight);

  const int shown = std::max(FullyVisibleRowCount(), 1);
  QScrollBar* vbar = verticalScrollBar();
  // The maximum is the top row at which the last one is fully visible: 100 rows with 10 shown give
  // 0 to 90.
  vbar->setRange(0, std::max(ItemsCount() - shown, 0));
  vbar->setPageStep(shown);
  vbar->setSingleStep(1);

  QScrollBar* hbar = horizontalScrollBar();
  hbar->setRange(0, std::max(FHeader->length() - vg.width(), 0));
  hbar->setPageStep(vg.width());
  hbar->setSingleStep(std::max(FRowHeight, 1));
  // Read back after setRange, which may have lowered the value when the columns became narrower.
  FHeader->setOffset(hbar->value());
  QAbstractItemView::updateGeometries();
}

// The deltas are ignored: the vertical one counts rows, not pixels, so the viewport is repainted
// instead of shifted. The header has to follow by hand.
void TListViewEx::scrollContentsBy(int, int) {
  FHeader->setOffset(horizontalScrollBar()->value());
  viewport()->update();
}

void TListViewEx::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const int columns = ColumnCount();
  if (columns == 0) return;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const QRect area = event->rect();
  const int first = FirstVisibleRow();
  // Only rows touching the damaged area are painted: with row 10 on top and 18-pixel rows, an area
  // starting at y = 40 begins with row 12.
  const int rowFrom = first + std::max(area.top(), 0) / FRowHeight;
  const int rowTo = std::min<qint64>(static_cast<qint64>(first) + area.bottom() / FRowHeight, ItemsCount() - 1);
  int visualFrom = FHeader->visualIndexAt(area.left());
  int visualTo = FHeader->visualIndexAt(area.right());
  // The header answers -1 for positions beyond its sections, as when the viewport is wider than
  // the columns; the range then extends to the first or last column.
  if (visualFrom < 0) visualFrom = 0;
  if (visualTo < 0) visualTo = columns - 1;
  const QModelIndex current = currentIndex();
  const bool focused = hasFocus();
  const int indent = CheckIndent();
  // Rows form the outer loop because the model caches one row: a row's cells need one request.
  // Going column by column would ask the owner again for nearly every cell.
  for (int row = rowFrom; row <= rowTo; ++row) {
    const bool selected = selectionModel()->isSelected(FModel->index(row, 0));
    const int top = (row - first) * FRowHeight;
    for (int visual = visualFrom; visual <= visualTo; ++visual) {
      // Columns are walked in screen order and mapped to model order, so moved columns show their
      // own data.
      const int column = FHeader->logicalIndex(visual);
      if (FHeader->isSectionHidden(column)) continue;
      QStyleOptionViewItem cell = option;
      cell.rect = QRect(FHeader->sectionViewportPosition(column), top, FHeader->sectionSize(column), FRowHeight);
      if (selected) cell.state |= QStyle::State_Selected;
      if (focused && current.row() == row && current.column() == column) cell.state |= QStyle::State_HasFocus;
      // The delegate paints only right of the check-box room, so the room gets the highlight here
      // and the selection looks unbroken. For a cell at 0 the room covers pixels 0 to 19 and the
      // text cell starts at 20; a narrower column limits the room to its width.
      if (column == 0 && indent > 0) {
        const QRect room(cell.rect.left(), top, std::min(indent, cell.rect.width()), FRowHeight);
        if (selected) painter.fillRect(room, option.palette.brush(QPalette::Highlight));
        cell.rect.setLeft(room.right() + 1);
      }
      itemDelegate()->paint(&painter, cell, FModel->index(row, column));
    }
  }
}

void TListViewEx::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Taken in every case, so Enter never reaches a dialog's default button.
      ClickIfEnabled(FEditButton);
      event->accept();
      return;
    case Qt::Key_Delete:
      // Accepted even when no button is clicked, so the key goes no further than the list.
      ClickIfEnabled(FDeleteButton);
      event->accept();
      return;
    case Qt::Key_A:
      // An exact match, so Ctrl+Shift+A is left to the base view.
      if (modifiers == Qt::ControlModifier) {
        selectAll();
        event->accept();
        return;
      }
      break;
    default:
      break;
  }
  // Compared by the typed text, not the key code, so the plus sign works from the main keys and
  // the keypad on different keyboard layouts.
  if (event->text() == QLatin1String("+")) {
    ClickIfEnabled(FAddButton);
    event->accept();
    return;
  }
  QAbstractItemView::keyPressEvent(event);
}

void TListViewEx::mousePressEvent(QMouseEvent* event) {
  // The base runs first, so the clicked row's selection is up to date before the owner hears of
  // the check.
  QAbstractItemView::mousePressEvent(event);
  if (!FOnItemChecked) return;
  const QPoint point = event->position().toPoint();
  const int item = ItemAt(point);
  if (item < 0) return;
  const int left = LabelRect(item).left();
  // The check-box area is the 16 pixels centred in the space left of the caption.
  const int boxLeft = (left - 15) / 2;
  // With the caption at pixel 23 the box starts at (23 - 15) / 2 = 4 and covers pixels 4 to 19.
  if (point.x() >= boxLeft && point.x() < boxLeft + 16) {
    DoItemChecked(item);
    // The repaint follows the callback, so it shows the state the owner has just set.
    RepaintItem(item);
  }
}

void TListViewEx::mouseDoubleClickEvent(QMouseEvent* event) {
  QAbstractItemView::mouseDoubleClickEvent(event);
  // The button's enabled state stands in for a hit test, as DoSelected enables it only while
  // something is selected.
  ClickIfEnabled(FEditButton);
}

void TListViewEx::changeEvent(QEvent* event) {
  // The row height derives from the font metrics, so it is renewed on these changes; otherwise
  // larger text would be cut off.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) UpdateRowHeight();
  QAbstractItemView::changeEvent(event);
}

void TListViewEx::RequestItem(TListItem& item) {
  // Without a handler the item stays as Fetch cleared it, and the row is blank.
  if (!FOnData) return;
  // A failure while painting must not escape into the event loop; the row shows empty.
  try {
    FOnData(this, item);
  } catch (const std::exception&) {
    // Texts filled in before the failure are dropped too. The blank row stays cached until another
    // row is fetched or the list is invalidated.
    item.Caption.clear();
    item.SubItems.clear();
  }
}

// Painting and LabelRect share this value, so the caption and the area that reacts to clicks stay
// aligned.
int TListViewEx::CheckIndent() const { return FOnItemChecked ? kCheckAreaWidth : 0; }

int TListViewEx::FirstVisibleRow() const { return verticalScrollBar()->value(); }

// Rounds up to count a partly visible last row: 100 pixels at 18 a row give 6, while
// FullyVisibleRowCount gives 5. Painting needs the first figure, scrolling and paging the second.
int TListViewEx::VisibleRowCount() const { return (viewport()->height() + FRowHeight - 1) / FRowHeight; }

int TListViewEx::FullyVisibleRowCount() const { return viewport()->height() / FRowHeight; }

void TListViewEx::UpdateRowHeight() {
  // The floor of 18 leaves room for the 16-pixel check box and keeps the divisions by the row
  // height valid; a font height of 12 gives 18, one of 16 gives 20.
  FRowHeight = std::max(fontMetrics().height() + 4, 18);
  // The number of rows that fit has changed, so the vertical range must be recomputed.
  updateGeometries();
  viewport()->update();
}

// Keys and double clicks go through the button's own click, so its handlers run as if it had been
// pressed; a missing or disabled button does nothing.
void TListViewEx::ClickIfEnabled(QAbstractButton* button) {
  if (button && button->isEnabled()) button->click();
}

}  // namespace dunmarrow
