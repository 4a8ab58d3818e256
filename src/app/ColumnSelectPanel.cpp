/*
 * Lets the user tick, rename and reorder columns, with one list entry pointing at each column
 * item. Custom names are written straight into the items, while check marks and order live in the
 * box until UpdateSelectColumnItems copies them back. Drags, the move buttons and keyboard
 * selection all end in UpdateSelectButtons, which brings the move and rename controls into line
 * with the selected entry. Those controls raise their handlers on changes made by code too, so the
 * order of calls there matters. The enabled state of the Re-arrange button doubles as the flag
 * that editing is allowed.
 */
#include "app/ColumnSelectPanel.h"

#include <QCheckBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "containers/StringList.h"
#include "engine/NDJSONAction.h"
#include "settings/JobSettings.h"
#include "toolkit/Accessible.h"
#include "toolkit/QtText.h"

namespace dunmarrow {

namespace {

// One entry of the column box: the discovered name as its text and the column item it
// stands for (not owned).
class TColumnEntry : public QListWidgetItem {
 public:
  // A type value of its own lets EntryItem tell these entries from plain list items before it
  // casts.
  static constexpr int kType = QListWidgetItem::UserType + 1;

  // The check mark is copied from the item once, here; later clicks change the entry alone and
  // reach the item through UpdateSelectColumnItems.
  TColumnEntry(const QString& text, TNDJColumnItem& item) : QListWidgetItem(text, nullptr, kType), FItem(&item) {
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled);
    setCheckState(item.Checked() ? Qt::Checked : Qt::Unchecked);
  }

  TNDJColumnItem& Item() const { return *FItem; }

  // The custom name is read from the item at each call rather than stored, so an edit needs only a
  // repaint. The display role still gives the discovered name, which SelectRenameCheckBoxClick
  // relies on for its starting text.
  QVariant data(int role) const override {
    if (role == TColumnListBox::kCustomNameRole) return ToQ(FItem->ColumnName());
    // A screen reader announces the name the column will have in the output.
    if (role == Qt::AccessibleTextRole) return FItem->ColumnName().empty() ? text() : ToQ(FItem->ColumnName());
    return QListWidgetItem::data(role);
  }

 private:
  TNDJColumnItem* FItem;
};

// Takes a drag exactly when it carries a column of the box.
void AcceptColumnDrag(QDragMoveEvent* event) {
  if (qobject_cast<const TDragColumnItem*>(event->mimeData())) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
  } else {
    event->ignore();
  }
}

QPushButton* NewButton(QWidget* parent, const char* name, const QString& caption) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QLatin1String(name));
  button->setAccessibleName(caption);
  return button;
}

}  // namespace

// --- TDragColumnItem -------------------------------------------------------------------

TDragColumnItem::TDragColumnItem(int index) : Index(index) {
  // The text form is a copy, position 3 being stored as "3"; dropEvent reads the Index field
  // instead.
  setData(QLatin1String(kMimeType), QByteArray::number(index));
}

// --- TColumnNameDelegate ---------------------------------------------------------------

void TColumnNameDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  // The base call fills in the discovered name as the text, so it has to run before the custom
  // name replaces it.
  QStyledItemDelegate::initStyleOption(option, index);
  const QString customName = index.data(TColumnListBox::kCustomNameRole).toString();
  if (customName.isEmpty()) {
    option->font.setBold(false);
  } else {
    option->text = customName;
    option->font.setBold(true);
  }
}

// --- TColumnListBox --------------------------------------------------------------------

TColumnListBox::TColumnListBox(TColumnSelectPanel* panel) : QListWidget(panel), FPanel(panel) {
  setObjectName(QStringLiteral("SelectListBox"));
  setAccessibleName(QStringLiteral("Columns"));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::MoveAction);
  setDropIndicatorShown(false);
  setItemDelegate(new TColumnNameDelegate(this));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // A screen reader's Toggle on an entry works like a click on its check mark.
  ExposeCheckList(this);
}

std::unique_ptr<TDragColumnItem> TColumnListBox::NewDragObject() const {
  const QList<QListWidgetItem*> selected = selectedItems();
  if (!FPanel->MoveEnabled() || selected.isEmpty()) return nullptr;
  return std::make_unique<TDragColumnItem>(row(selected.first()));
}

// A name is changed in the column item, not through the entry, so the view gets no change signal
// and has to be told to measure and paint again.
void TColumnListBox::RefreshEntries() {
  scheduleDelayedItemsLayout();
  viewport()->update();
}

// With an average character of 7 pixels and a frame of 1, the width comes to 7 * 20 + 2 = 142.
QSize TColumnListBox::sizeHint() const {
  // About 20 average characters wide: room for a check mark and a short column name
  // next to the button column in a narrow side panel.
  const int width = fontMetrics().averageCharWidth() * 20 + 2 * frameWidth();
  return {width, QListWidget::sizeHint().height()};
}

// Replaces the base version, which removes the dragged entries itself after a move. Here dropEvent
// has already moved the entry through MoveEntry by the time exec returns, so nothing may be
// removed afterwards.
void TColumnListBox::startDrag(Qt::DropActions /*supportedActions*/) {
  std::unique_ptr<TDragColumnItem> payload = NewDragObject();
  if (!payload) return;
  const int index = payload->Index;
  auto* drag = new QDrag(this);
  drag->setPixmap(viewport()->grab(visualItemRect(item(index))));
  drag->setMimeData(payload.release());  // the drag frees its payload when it ends
  drag->exec(Qt::MoveAction, Qt::MoveAction);
}

void TColumnListBox::dragEnterEvent(QDragEnterEvent* event) { AcceptColumnDrag(event); }

void TColumnListBox::dragMoveEvent(QDragMoveEvent* event) {
  // The base class scrolls the box near its edges; whether the drop is taken is decided
  // here alone.
  QListWidget::dragMoveEvent(event);
  AcceptColumnDrag(event);
}

// The base handler is not called, because it would insert entries of its own; MoveEntry moves the
// existing entry, which keeps its item pointer and check mark.
void TColumnListBox::dropEvent(QDropEvent* event) {
  const auto* payload = qobject_cast<const TDragColumnItem*>(event->mimeData());
  if (!FPanel->MoveEnabled() || !payload) {
    event->ignore();
    return;
  }
  // Only a drop exactly on an entry counts; below the last entry nothing happens. A
  // payload whose position is no longer in the box is ignored as well.
  QListWidgetItem* target = itemAt(event->position().toPoint());
  if (!target || !FPanel->MoveEntry(payload->Index, row(target))) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::MoveAction);
  event->accept();
}

// --- TColumnSelectPanel ----------------------------------------------------------------

TColumnSelectPanel::TColumnSelectPanel(QWidget* parent) : QWidget(parent) {
  FSelectListBox = new TColumnListBox(this);

  FSelectRenameCheckBox = new QCheckBox(QStringLiteral("Custom Column Name:"), this);
  FSelectRenameCheckBox->setObjectName(QStringLiteral("SelectRenameCheckBox"));
  FSelectRenameCheckBox->setAccessibleName(FSelectRenameCheckBox->text());

  FSelectRenameEdit = new QLineEdit(this);
  FSelectRenameEdit->setObjectName(QStringLiteral("SelectRenameEdit"));
  FSelectRenameEdit->setAccessibleName(QStringLiteral("Custom Column Name"));
  // Showing and hiding the edit must not make the buttons below it jump.
  QSizePolicy editPolicy = FSelectRenameEdit->sizePolicy();
  editPolicy.setRetainSizeWhenHidden(true);
  FSelectRenameEdit->setSizePolicy(editPolicy);
  FSelectRenameEdit->hide();

  FSelectResetNamesButton = NewButton(this, "SelectResetNamesButton", QStringLiteral("Reset Column Names"));
  FSelectCheckAllButton = NewButton(this, "SelectCheckAllButton", QStringLiteral("Check All Columns"));
  FSelectUnCheckAllButton = NewButton(this, "SelectUnCheckAllButton", QStringLiteral("Uncheck All Columns"));
  FSelectMoveUpButton = NewButton(this, "SelectMoveUpButton", QStringLiteral("Move Column Up"));
  FSelectMoveDownButton = NewButton(this, "SelectMoveDownButton", QStringLiteral("Move Column Down"));
  FSelectReArrangeButton = NewButton(this, "SelectReArrangeButton", QStringLiteral("Re-arrange Columns"));
  // Nothing is selected yet. MoveEnabled reads these two buttons, so this blocks drags as well
  // until UpdateSelectButtons enables them.
  FSelectMoveUpButton->setEnabled(false);
  FSelectMoveDownButton->setEnabled(false);

  // The edit sits under the check box's text, indented past its indicator.
  auto* editRow = new QHBoxLayout;
  editRow->setContentsMargins(FSelectRenameCheckBox->iconSize().width() + 4, 0, 0, 0);
  editRow->addWidget(FSelectRenameEdit);

  auto* side = new QVBoxLayout;
  side->setContentsMargins(0, 0, 0, 0);
  side->setSpacing(6);
  side->addWidget(FSelectRenameCheckBox);
  side->addLayout(editRow);
  side->addSpacing(6);
  for (QPushButton* button : {FSelectResetNamesButton, FSelectCheckAllButton, FSelectUnCheckAllButton,
                              FSelectMoveUpButton, FSelectMoveDownButton, FSelectReArrangeButton})
    side->addWidget(button);
  side->addStretch(1);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 3, 2, 3);
  layout->setSpacing(6);
  layout->addWidget(FSelectListBox, 1);
  layout->addLayout(side, 0);

  QWidget* order[] = {FSelectListBox,          FSelectRenameCheckBox, FSelectRenameEdit,
                      FSelectResetNamesButton, FSelectCheckAllButton, FSelectUnCheckAllButton,
                      FSelectMoveUpButton,     FSelectMoveDownButton, FSelectReArrangeButton};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  // A selection made by mouse or keyboard refreshes the move and rename controls.
  connect(FSelectListBox, &QListWidget::itemSelectionChanged, this, &TColumnSelectPanel::UpdateSelectButtons);
  // toggled and textChanged also fire when code changes the controls, not only on user input, so
  // both handlers must cope with being called from UpdateSelectButtons.
  connect(FSelectRenameCheckBox, &QCheckBox::toggled, this, &TColumnSelectPanel::SelectRenameCheckBoxClick);
  connect(FSelectRenameEdit, &QLineEdit::textChanged, this, &TColumnSelectPanel::SelectRenameEditChange);
  connect(FSelectResetNamesButton, &QPushButton::clicked, this, &TColumnSelectPanel::SelectResetNamesButtonClick);
  connect(FSelectCheckAllButton, &QPushButton::clicked, this, [this] { SetAllChecks(Qt::Checked); });
  connect(FSelectUnCheckAllButton, &QPushButton::clicked, this, [this] { SetAllChecks(Qt::Unchecked); });
  connect(FSelectMoveUpButton, &QPushButton::clicked, this, &TColumnSelectPanel::SelectMoveUpButtonClick);
  connect(FSelectMoveDownButton, &QPushButton::clicked, this, &TColumnSelectPanel::SelectMoveDownButtonClick);
  connect(FSelectReArrangeButton, &QPushButton::clicked, this, &TColumnSelectPanel::SelectReArrangeButtonClick);
}

void TColumnSelectPanel::UpdateSelectListBox(TNDJColumnList& items, const TStringList& previewColumnNames) {
  {
    // The old entries may point at items the caller has already freed: nothing may read
    // them while they go.
    const QSignalBlocker blocker(FSelectListBox);
    // The entries go first because the next call can free the items they point at. That call also
    // drops the items whose ColumnIndex has no name, which AddEntry needs in order to look the
    // name up.
    FSelectListBox->clear();
    FitSelectionToColumns(items, previewColumnNames.Count());
    for (int i = 0; i < items.Count(); ++i) AddEntry(previewColumnNames, items.Items(i));
  }
  // The blocked signals announced no selection change, so the controls still show the old column
  // until this call.
  UpdateSelectButtons();
}

// Empties the list, then hands the items back in box order, finding each by its address. With
// items a, b, c and a box showing c, a, the list ends as c, a and b is freed.
void TColumnSelectPanel::UpdateSelectColumnItems(TNDJColumnList& items) {
  std::vector<std::unique_ptr<TNDJColumnItem>> owned = items.ReleaseItems();
  std::unordered_map<const TNDJColumnItem*, std::size_t> positions;
  positions.reserve(owned.size());
  for (std::size_t i = 0; i < owned.size(); ++i) positions.emplace(owned[i].get(), i);

  // An entry whose item is not in `items` cannot be handed to it: that item belongs to
  // someone else (or is gone), so the entry is passed over.
  for (int row = 0; row < FSelectListBox->count(); ++row) {
    TNDJColumnItem* item = EntryItem(row);
    const auto found = positions.find(item);
    // The entry's pointer is only compared, never followed, until it is found among the owned
    // items, since it may point at a freed one. The last test skips an item that has already been
    // handed back.
    if (!item || found == positions.end() || !owned[found->second]) continue;
    item->SetChecked(FSelectListBox->item(row)->checkState() == Qt::Checked);
    items.Add(std::move(owned[found->second]));
  }
  // Whatever is left in `owned` had no entry and is freed here.
}

void TColumnSelectPanel::UpdateSelectButtons() {
  const int selected = SelectedIndex();
  // isEnabledTo(this) looks at the button's state within the panel only, so a disabled window
  // around the panel does not count as a run in progress.
  const bool enabled = selected >= 0 && FSelectReArrangeButton->isEnabledTo(this);
  FSelectMoveUpButton->setEnabled(enabled);
  FSelectMoveDownButton->setEnabled(enabled);
  FSelectRenameCheckBox->setEnabled(enabled);

  TNDJColumnItem* item = EntryItem(selected);
  // Unticking the box raises SelectRenameCheckBoxClick, which finds no item either and so changes
  // no name.
  if (!item) {
    FSelectRenameCheckBox->setChecked(false);
    FSelectRenameEdit->clear();
    FSelectRenameEdit->hide();
    FSelectRenameEdit->setEnabled(false);
    return;
  }
  // Each of these raises its own handler; with the item's name already in place those
  // handlers leave it as it is.
  const QString customName = ToQ(item->ColumnName());
  // The box has to be set before the text. If the text came first while the box was still
  // unticked, SelectRenameEditChange would store an empty name and erase the custom one. Text and
  // visibility are also set again afterwards because, during a run, the check box handler clears
  // and hides the edit.
  FSelectRenameCheckBox->setChecked(!customName.isEmpty());
  FSelectRenameEdit->setText(customName);
  FSelectRenameEdit->setVisible(FSelectRenameCheckBox->isChecked());
  FSelectRenameEdit->setEnabled(FSelectRenameCheckBox->isEnabledTo(this));
}

int TColumnSelectPanel::CheckedCount() const {
  int checked = 0;
  for (int row = 0; row < FSelectListBox->count(); ++row)
    if (FSelectListBox->item(row)->checkState() == Qt::Checked) ++checked;
  return checked;
}

// The move buttons and the rename controls are missing from the list because UpdateSelectButtons
// derives their state from Re-arrange; it must therefore run after the loop.
void TColumnSelectPanel::SetRunning(bool running) {
  for (QWidget* control :
       {static_cast<QWidget*>(FSelectListBox), static_cast<QWidget*>(FSelectCheckAllButton),
        static_cast<QWidget*>(FSelectUnCheckAllButton), static_cast<QWidget*>(FSelectReArrangeButton),
        static_cast<QWidget*>(FSelectResetNamesButton)})
    control->setEnabled(!running);
  UpdateSelectButtons();
}

// False during a run and also when no entry is selected, as UpdateSelectButtons sets both buttons
// by those two conditions. The box asks this before starting a drag and again on the drop.
bool TColumnSelectPanel::MoveEnabled() const {
  return FSelectMoveUpButton->isEnabledTo(this) || FSelectMoveDownButton->isEnabledTo(this);
}

// `to` is the position the entry has when the move is done. In A B C D, moving 0 to 2 gives B C A
// D, and moving 3 to 1 gives A D B C.
bool TColumnSelectPanel::MoveEntry(int from, int to) {
  const int count = FSelectListBox->count();
  if (from < 0 || from >= count || to < 0 || to >= count) return false;
  {
    // Taking the selected entry out would clear the rename controls on the way.
    const QSignalBlocker blocker(FSelectListBox);
    // takeItem passes the entry to the caller and insertItem gives it back to the box, so the same
    // object survives with its check mark and tool tip.
    QListWidgetItem* entry = FSelectListBox->takeItem(from);
    FSelectListBox->insertItem(to, entry);
  }
  FSelectListBox->setCurrentRow(to);
  // Called directly because selection changes made while the signals were blocked were never
  // announced.
  UpdateSelectButtons();
  return true;
}

// Uses the selection rather than the current row, since an entry can be current without being
// selected. The box allows a single selection, so the first one is the only one.
int TColumnSelectPanel::SelectedIndex() const {
  const QList<QListWidgetItem*> selected = FSelectListBox->selectedItems();
  return selected.isEmpty() ? -1 : FSelectListBox->row(selected.first());
}

// Accepts the -1 of SelectedIndex and rows past the end, giving null for both, so callers need
// only test the result.
TNDJColumnItem* TColumnSelectPanel::EntryItem(int row) const {
  QListWidgetItem* entry = row >= 0 ? FSelectListBox->item(row) : nullptr;
  if (!entry || entry->type() != TColumnEntry::kType) return nullptr;
  return &static_cast<TColumnEntry*>(entry)->Item();
}

// The name is looked up by the item's column index, not by its row, because the box may be in
// another order. The box owns the new entry, but not the item.
void TColumnSelectPanel::AddEntry(const TStringList& names, TNDJColumnItem& item) {
  FSelectListBox->addItem(new TColumnEntry(ToQ(names.Strings(item.ColumnIndex())), item));
}

// With the box showing columns 2, 0, 1 and two tips, the first row gets none, the second gets tip
// 0 and the third tip 1. An empty text also removes a tip set by an earlier call.
void TColumnSelectPanel::SetColumnToolTips(const std::vector<std::string>& tips) {
  for (int row = 0; row < FSelectListBox->count(); ++row) {
    const TNDJColumnItem* item = EntryItem(row);
    const int column = item ? item->ColumnIndex() : -1;
    const bool has = column >= 0 && static_cast<std::size_t>(column) < tips.size();
    FSelectListBox->item(row)->setToolTip(has ? ToQ(tips[static_cast<std::size_t>(column)]) : QString());
  }
}

// Changes the marks in the box alone; the items' Checked values follow at the next
// UpdateSelectColumnItems.
void TColumnSelectPanel::SetAllChecks(Qt::CheckState state) {
  for (int row = 0; row < FSelectListBox->count(); ++row) FSelectListBox->item(row)->setCheckState(state);
}

// Ticking gives the column a custom name that starts as its discovered one; unticking erases the
// custom name. Without a selected item, or with the check box disabled during a run, only the edit
// is cleared and hidden and the item's name stays.
void TColumnSelectPanel::SelectRenameCheckBoxClick() {
  TNDJColumnItem* item = EntryItem(SelectedIndex());
  if (!item || !FSelectRenameCheckBox->isEnabledTo(this)) {
    FSelectRenameEdit->clear();
    FSelectRenameEdit->hide();
    return;
  }
  const bool checked = FSelectRenameCheckBox->isChecked();
  FSelectRenameEdit->setVisible(checked);
  if (checked) {
    // A name already present is kept. This is what lets UpdateSelectButtons tick the box for a
    // renamed column without losing its name.
    if (item->ColumnName().empty()) item->SetColumnName(FromQ(FSelectListBox->item(SelectedIndex())->text()));
    FSelectRenameEdit->setText(ToQ(item->ColumnName()));
    // The user ticked the box: carry on typing the name.
    if (FSelectRenameCheckBox->hasFocus() && FSelectRenameEdit->isEnabledTo(this)) FSelectRenameEdit->setFocus();
  } else {
    item->SetColumnName({});
  }
  FSelectListBox->RefreshEntries();
}

// Stores the name at every keystroke. If the user empties the edit, the name becomes empty and the
// entry shows the discovered name again, though the box stays ticked until the next
// UpdateSelectButtons.
void TColumnSelectPanel::SelectRenameEditChange() {
  TNDJColumnItem* item = EntryItem(SelectedIndex());
  if (!item || !FSelectRenameCheckBox->isEnabledTo(this)) return;
  item->SetColumnName(FSelectRenameCheckBox->isChecked() ? FromQ(FSelectRenameEdit->text()) : std::string());
  FSelectListBox->RefreshEntries();
}

void TColumnSelectPanel::SelectResetNamesButtonClick() {
  for (int row = 0; row < FSelectListBox->count(); ++row)
    if (TNDJColumnItem* item = EntryItem(row)) item->SetColumnName({});
  FSelectListBox->RefreshEntries();
  // Runs after the names are cleared, so that the rename controls pick up the selected column's
  // now empty name.
  UpdateSelectButtons();
}

void TColumnSelectPanel::SelectMoveUpButtonClick() {
  const int i = SelectedIndex();
  // Covers both no selection (-1) and the top entry (0), which has nowhere to go.
  if (i <= 0) return;
  MoveEntry(i, i - 1);
}

void TColumnSelectPanel::SelectMoveDownButtonClick() {
  const int i = SelectedIndex();
  // Stops at the last entry: with 4 entries, position 3 gives 3 + 1 >= 4.
  if (i < 0 || i + 1 >= FSelectListBox->count()) return;
  MoveEntry(i, i + 1);
}

// Puts the entries back in discovered order by fetching column i to position i, one position after
// another. From columns 2, 0, 1 the first step gives 0, 2, 1 and the second 0, 1, 2. Names and
// check marks travel with their entries.
void TColumnSelectPanel::SelectReArrangeButtonClick() {
  // Remembered as a pointer because its row can change during the sort, while the entry object
  // itself is kept.
  QListWidgetItem* selected = FSelectListBox->currentItem();
  const bool wasSelected = selected && selected->isSelected();
  const int count = FSelectListBox->count();
  {
    const QSignalBlocker blocker(FSelectListBox);
    for (int i = 0; i < count; ++i) {
      const TNDJColumnItem* item = EntryItem(i);
      if (!item || item->ColumnIndex() == i) continue;
      // The search starts after i because the positions before it are already settled. If column i
      // has no entry further down, the position is left as it is. With two entries for column 0,
      // the order 0, 0, 1 becomes 0, 1, 0.
      for (int j = i + 1; j < count; ++j) {
        const TNDJColumnItem* other = EntryItem(j);
        if (other && other->ColumnIndex() == i) {
          FSelectListBox->insertItem(i, FSelectListBox->takeItem(j));
          break;
        }
      }
    }
  }
  // The selected column stays selected wherever it went.
  if (wasSelected) FSelectListBox->setCurrentItem(selected);
  UpdateSelectButtons();
}

}  // namespace dunmarrow
