/*
 * Describes labels, menu buttons and item views to screen readers through Qt's accessibility
 * interfaces. Factory chooses an interface by class name for the toolkit's own widgets and by a
 * dynamic property for marked ones, so the Expose functions set the property first and then
 * replace an interface Qt had already cached. An item view's interface makes cell interfaces on
 * demand, keeps their ids in a hash and deletes them when rows or columns change; a cell stores
 * just its position and asks the model for the rest. New label texts are announced by SetLabelText
 * or, when set directly, by an event filter at the next paint; the announced-text property keeps
 * the two from telling the same text twice.
 */
#include "toolkit/Accessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTextDocumentFragment>
#include <QVariant>
#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "toolkit/LinkLabel.h"
#include "toolkit/ListViewEx.h"

namespace dunmarrow {

namespace {

// Dynamic properties serve as marks, so a plain Qt widget can be given a toolkit interface without
// being subclassed. This one makes Factory pick TAccessibleLabel and makes SetLabelText announce
// its changes.
constexpr const char* kExposeTextProperty = "dunmarrowExposeText";
// The text a reader was last told of, per exposed label.
constexpr const char* kAnnouncedTextProperty = "dunmarrowAnnouncedText";
constexpr const char* kCheckListProperty = "dunmarrowCheckList";
constexpr const char* kMenuButtonProperty = "dunmarrowMenuButton";

// The text a label shows, without markup.
QString ShownText(const QLabel* label) {
  const QString text = label->text();
  // Under AutoText the label guesses the format from the text, so the same guess is made here:
  // "<b>Ready</b>" reads as "Ready", while under PlainText the tags are part of what is shown.
  const bool rich =
      label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
  return rich ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

// --- Labels ---------------------------------------------------------------------------

class TAccessibleLabel : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  TAccessibleLabel(QLabel* label, QAccessible::Role role) : QAccessibleWidget(label, role) {}

  QLabel* Label() const { return static_cast<QLabel*>(widget()); }
  TLinkLabel* Link() const { return qobject_cast<TLinkLabel*>(widget()); }

  QString text(QAccessible::Text t) const override {
    switch (t) {
      // The name falls back from the owner's fixed name to the shown text and then to the
      // description. Value gives the shown text regardless, so it can still be read when a fixed
      // name hides it.
      case QAccessible::Name: {
        QString name = widget()->accessibleName();
        if (name.isEmpty()) name = ShownText(Label());
        if (name.isEmpty()) name = widget()->accessibleDescription();
        return name;
      }
      case QAccessible::Value:
        return ShownText(Label());
      default:
        return QAccessibleWidget::text(t);
    }
  }

  QAccessible::State state() const override {
    QAccessible::State st = QAccessibleWidget::state();
    if (Link()) st.linked = true;
    if (Label()->textInteractionFlags() & Qt::TextSelectableByMouse) st.selectableText = true;
    return st;
  }

  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override {
    auto result = QAccessibleWidget::relations(match);
    // The buddy is the widget this label names, so the pair says that the buddy is labelled by
    // this label.
    if ((match & QAccessible::Labelled) && Label()->buddy()) {
      if (QAccessibleInterface* buddy = QAccessible::queryAccessibleInterface(Label()->buddy()))
        result.append({buddy, QAccessible::Labelled});
    }
    return result;
  }

  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    if (Link()) names.prepend(pressAction());
    return names;
  }

  // A press is consumed here even on a label that is not a link, where it does nothing. The queued
  // call has the link as its receiver, so Qt drops it if the link is destroyed first.
  void doAction(const QString& actionName) override {
    if (actionName == pressAction()) {
      // Queued, as a button's press is: the click may open a modal box, and the
      // reader's call must be answered before that box waits for the reader.
      if (TLinkLabel* link = Link()) QMetaObject::invokeMethod(link, &TLinkLabel::Click, Qt::QueuedConnection);
      return;
    }
    QAccessibleWidget::doAction(actionName);
  }

  void* interface_cast(QAccessible::InterfaceType t) override {
    // The caller turns the void pointer straight back into the requested interface type. With two
    // base classes the address of that base differs from `this`, so the cast has to come before
    // the conversion to void*.
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }

  // QAccessibleTextInterface: the shown text, read only; the label's own selection.
  void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || !Label()->hasSelectedText()) return;
    *startOffset = Label()->selectionStart();
    *endOffset = *startOffset + static_cast<int>(Label()->selectedText().size());
  }
  // A label has one selection at most, so index 0 is the one index the selection methods accept,
  // and adding a selection replaces the present one.
  int selectionCount() const override { return Label()->hasSelectedText() ? 1 : 0; }
  void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
  void removeSelection(int selectionIndex) override {
    if (selectionIndex == 0) Label()->setSelection(0, 0);
  }
  void setSelection(int selectionIndex, int startOffset, int endOffset) override {
    if (selectionIndex != 0 || !(Label()->textInteractionFlags() & Qt::TextSelectableByMouse)) return;
    // The reader gives an end offset while the label wants a length: 3 to 7 becomes start 3,
    // length 4. An end before the start gives length 0.
    Label()->setSelection(startOffset, std::max(endOffset - startOffset, 0));
  }
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  QString text(int startOffset, int endOffset) const override {
    const QString shown = ShownText(Label());
    // An end that is negative or too large means the end of the text. For "Ready", 1 to -1 gives
    // "eady", while 6 to 9 gives an empty string because the start lies past the clamped end of 5.
    if (endOffset < 0 || endOffset > shown.size()) endOffset = static_cast<int>(shown.size());
    if (startOffset < 0 || startOffset > endOffset) return QString();
    return shown.mid(startOffset, endOffset - startOffset);
  }
  int characterCount() const override { return static_cast<int>(ShownText(Label()).size()); }
  QRect characterRect(int offset) const override {
    const QString shown = ShownText(Label());
    if (offset < 0 || offset >= shown.size()) return QRect();
    const QFontMetrics metrics = Label()->fontMetrics();
    // The text is measured as one line and placed in the contents rectangle by the label's
    // alignment and layout direction. The width of the text before the character then gives its
    // left edge, and the result is mapped to screen coordinates.
    const QRect box =
        QStyle::alignedRect(Label()->layoutDirection(), Label()->alignment(),
                            QSize(metrics.horizontalAdvance(shown), metrics.height()), Label()->contentsRect());
    const int left = box.left() + metrics.horizontalAdvance(shown.left(offset));
    const QRect local(left, box.top(), metrics.horizontalAdvance(shown.at(offset)), metrics.height());
    return QRect(Label()->mapToGlobal(local.topLeft()), local.size());
  }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  // The whole text is reported as one run without attributes, from 0 to its length, so a reader
  // stepping through runs is done after the first.
  QString attributes(int, int* startOffset, int* endOffset) const override {
    *startOffset = 0;
    *endOffset = characterCount();
    return QString();
  }
};

// Tells a reader that `label` now shows `text` instead of `old`: the name changes with the
// text unless the owner fixed it (this Qt's label does not say so itself), and the text
// interface reports the replacement.
void Announce(QLabel* label, const QString& old, const QString& text) {
  // Recorded before the events go out, so the label's next paint finds this text already told and
  // TLabelTextWatcher stays quiet. The property holds the text as set, markup included, because
  // the watcher compares it with label->text().
  label->setProperty(kAnnouncedTextProperty, text);
  if (label->accessibleName().isEmpty()) {
    QAccessibleEvent nameEvent(label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&nameEvent);
  }
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label);
  if (!iface || !iface->textInterface()) return;
  // Offset 0 with the whole old and new texts reports a full replacement, not an edit within the
  // text.
  QAccessibleTextUpdateEvent textEvent(label, 0, old, text);
  QAccessible::updateAccessibility(&textEvent);
}

// Catches a text an owner set on an exposed label directly (QLabel::setText says nothing):
// when the label paints a text the reader was not told of, it is announced then.
class TLabelTextWatcher : public QObject {
 public:
  // The label is both parent and watched object, so the watcher is deleted along with it and needs
  // no owner.
  explicit TLabelTextWatcher(QLabel* label) : QObject(label) { label->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A hidden label gets no paint, so its text is told once it is shown; of several texts set
    // between two paints, just the last is told.
    if (event->type() == QEvent::Paint) {
      auto* label = static_cast<QLabel*>(watched);
      const QString announced = label->property(kAnnouncedTextProperty).toString();
      if (label->text() != announced) Announce(label, announced, label->text());
    }
    // The event is passed on, or the label would not paint.
    return false;
  }
};

// --- Menu buttons ---------------------------------------------------------------------

class TAccessibleMenuButton : public QAccessibleWidget {
 public:
  explicit TAccessibleMenuButton(QPushButton* button) : QAccessibleWidget(button, QAccessible::ButtonMenu) {}

  QPushButton* Button() const { return static_cast<QPushButton*>(widget()); }

  QString text(QAccessible::Text t) const override {
    QString text = QAccessibleWidget::text(t);
    // A button without a name of its own is read by its caption, without the mnemonic mark.
    if (t == QAccessible::Name && text.isEmpty()) text = QString(Button()->text()).remove(QLatin1Char('&'));
    return text;
  }

  QAccessible::State state() const override {
    QAccessible::State st = QAccessibleWidget::state();
    // Set whether or not a menu is attached at the moment; the actions below do depend on the
    // menu.
    st.hasPopup = true;
    if (Button()->isDown()) st.pressed = true;
    return st;
  }

  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    // Both names lead to the same showMenu call in doAction, so a reader that knows only the press
    // action can open the menu too.
    if (Button()->isEnabled() && Button()->menu()) names = QStringList{showMenuAction(), pressAction()} + names;
    return names;
  }

  void doAction(const QString& actionName) override {
    if (actionName != showMenuAction() && actionName != pressAction()) return QAccessibleWidget::doAction(actionName);
    QPushButton* button = Button();
    // Checked again here because the button may have changed since the reader asked for the action
    // names. A menu already open is left alone instead of being opened a second time.
    if (!button->isEnabled() || !button->menu() || button->menu()->isVisible()) return;
    // Queued: the button's showMenu waits in the menu's event loop until the menu closes.
    QMetaObject::invokeMethod(button, &QPushButton::showMenu, Qt::QueuedConnection);
  }
};

// --- Item views -----------------------------------------------------------------------

class TAccessibleItemView;

// One cell, or (Row == -1) one column header, of an item view. It holds its place only;
// every text is asked of the model when a reader asks for it.
class TAccessibleItemCell : public QAccessibleInterface,
                            public QAccessibleTableCellInterface,
                            public QAccessibleActionInterface {
 public:
  TAccessibleItemCell(QAbstractItemView* view, QHeaderView* header, int row, int column, QAccessible::Role role)
      : FView(view), FHeader(header), FRow(row), FColumn(column), FRole(role) {}

  bool IsHeader() const { return FRow < 0; }

  bool isValid() const override {
    // Asked anew at each call, because the view may be gone or the model may have shrunk since the
    // cell was made: row 9 is invalid once 5 rows are left. A header needs just its column to
    // exist.
    if (!FView || !FView->model()) return false;
    const QAbstractItemModel* model = FView->model();
    return FColumn < model->columnCount(FView->rootIndex()) &&
           (IsHeader() || FRow < model->rowCount(FView->rootIndex()));
  }
  // No QObject stands behind a cell, so Qt finds it by the id it gets at registration in
  // TAccessibleItemView::Cell.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return FView ? FView->window()->windowHandle() : nullptr; }
  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation) const override {
    return {};
  }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  // Looked up instead of stored, so a cell does not keep a pointer to a view interface that has
  // been replaced.
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(FView); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }

  QString text(QAccessible::Text t) const override {
    if (!isValid()) return QString();
    if (IsHeader()) {
      if (t != QAccessible::Name) return QString();
      return FView->model()->headerData(FColumn, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    switch (t) {
      case QAccessible::Name:
      case QAccessible::Value: {
        // A model can give a spoken text apart from the shown one, for instance for a cell that
        // shows a symbol; the displayed text is the fallback.
        const QString accessibleText = Index().data(Qt::AccessibleTextRole).toString();
        return accessibleText.isEmpty() ? Index().data(Qt::DisplayRole).toString() : accessibleText;
      }
      case QAccessible::Description:
        return Index().data(Qt::AccessibleDescriptionRole).toString();
      default:
        return QString();
    }
  }
  void setText(QAccessible::Text, const QString&) override {}

  QRect rect() const override {
    if (!isValid()) return QRect();
    if (IsHeader()) {
      if (!FHeader) return QRect();
      // The section's position already takes the header's horizontal scrolling into account, so
      // mapping it from the header's viewport gives its place on the screen.
      const QRect local(FHeader->sectionViewportPosition(FColumn), 0, FHeader->sectionSize(FColumn), FHeader->height());
      return QRect(FHeader->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    const QRect local = FView->visualRect(Index());
    if (local.isEmpty()) return QRect();
    return QRect(FView->viewport()->mapToGlobal(local.topLeft()), local.size());
  }
  QAccessible::Role role() const override { return FRole; }

  QAccessible::State state() const override {
    QAccessible::State st;
    if (!isValid()) {
      st.invalid = true;
      return st;
    }
    const QRect shown = FView->viewport()->rect();
    if (IsHeader()) {
      if (!FHeader || FHeader->isHidden()) st.invisible = true;
      return st;
    }
    const QModelIndex index = Index();
    const QRect place = FView->visualRect(index);
    // visualRect answers in viewport coordinates, so a row scrolled away lies outside the
    // viewport's rectangle. A row cut off by the edge still intersects it and counts as visible.
    if (place.isEmpty() || !place.intersects(shown)) {
      st.invisible = true;
      st.offscreen = true;
    }
    if (!FView->isEnabled()) st.disabled = true;
    const Qt::ItemFlags flags = index.flags();
    if (flags & Qt::ItemIsSelectable) {
      st.selectable = true;
      st.focusable = true;
      if (FView->selectionMode() != QAbstractItemView::SingleSelection) st.multiSelectable = true;
      if (FView->selectionModel()->isSelected(index)) st.selected = true;
    }
    // The view must have the focus and this entry must be current; doAction sets both for the
    // focus action.
    if (FView->hasFocus() && FView->currentIndex() == index) st.focused = true;
    if (HasCheckMark(index)) {
      st.checkable = true;
      const auto check = static_cast<Qt::CheckState>(index.data(Qt::CheckStateRole).toInt());
      // A partly checked entry reports checked as false and mixed as true; an unchecked one
      // reports both as false.
      st.checked = check == Qt::Checked;
      st.checkStateMixed = check == Qt::PartiallyChecked;
    }
    return st;
  }

  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TableCellInterface) return static_cast<QAccessibleTableCellInterface*>(this);
    // Withheld from headers: their row is -1, so Index() has no entry an action could work on.
    if (t == QAccessible::ActionInterface && !IsHeader()) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }

  // QAccessibleTableCellInterface
  bool isSelected() const override { return isValid() && !IsHeader() && FView->selectionModel()->isSelected(Index()); }
  QList<QAccessibleInterface*> columnHeaderCells() const override;
  QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  int columnIndex() const override { return FColumn; }
  // Gives -1 for a header cell; modelChange relies on this to pass headers by.
  int rowIndex() const override { return FRow; }
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QAccessibleInterface* table() const override { return parent(); }

  // QAccessibleActionInterface
  QStringList actionNames() const override {
    if (!isValid()) return {};
    QStringList names;
    if (HasCheckMark(Index())) names << toggleAction();
    if (Index().flags() & Qt::ItemIsSelectable) names << setFocusAction();
    return names;
  }
  void doAction(const QString& actionName) override {
    // The action names a reader holds may be out of date, so the cell, the view and the entry's
    // own flags are all checked again before anything is changed.
    if (!isValid() || !FView->isEnabled()) return;
    const QModelIndex index = Index();
    const Qt::ItemFlags flags = index.flags();
    if (!(flags & Qt::ItemIsEnabled)) return;
    if (actionName == setFocusAction()) {
      // As the bus's own focus request does for a widget: its window becomes the active one.
      FView->activateWindow();
      FView->setFocus(Qt::OtherFocusReason);
      // Besides making the entry current, this selects it as the view's selection mode asks.
      FView->setCurrentIndex(index);
    } else if (actionName == toggleAction() && HasCheckMark(index)) {
      // As a click on the check mark: the mark flips through the model, and the
      // selection and the current entry stay as they are (the delegate takes such a
      // click before the view would select).
      const auto check = static_cast<Qt::CheckState>(index.data(Qt::CheckStateRole).toInt());
      Qt::CheckState next = check == Qt::Checked ? Qt::Unchecked : Qt::Checked;
      // A tristate entry goes through the enum values 0, 1, 2 and back to 0: unchecked, partly
      // checked, checked, unchecked. A two-state one that happens to be partly checked becomes
      // checked.
      if (flags & Qt::ItemIsUserTristate) next = static_cast<Qt::CheckState>((check + 1) % 3);
      FView->model()->setData(index, next, Qt::CheckStateRole);
    }
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  // Needs a living view and model, so callers test isValid first. The index is built for each use
  // because a QModelIndex must not be kept across model changes.
  QModelIndex Index() const { return FView->model()->index(FRow, FColumn, FView->rootIndex()); }
  // An entry shows a check mark the user can click when it is user-checkable and has a
  // check state.
  static bool HasCheckMark(const QModelIndex& index) {
    return (index.flags() & Qt::ItemIsUserCheckable) && index.data(Qt::CheckStateRole).isValid();
  }

  // Both pointers clear themselves when the widget is destroyed; a cell a reader still holds then
  // answers as invalid instead of reaching a dead view.
  QPointer<QAbstractItemView> FView;
  QPointer<QHeaderView> FHeader;
  int FRow;
  int FColumn;
  QAccessible::Role FRole;
};

// A table (owner-data view: header cells, then the cells of the rows on screen) or a list
// (every row) over an item view. Cells are made when first asked for and dropped when the
// model's rows or columns change.
class TAccessibleItemView : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  // `table` is the same view again or null, and the choice between table and list behaviour hangs
  // on it throughout the class.
  TAccessibleItemView(QAbstractItemView* view, TListViewEx* table)
      : QAccessibleWidget(view, table ? QAccessible::Table : QAccessible::List), FTable(table) {
    if (QAbstractItemModel* model = view->model()) {
      auto drop = [this] { DropCells(); };
      // A sort arrives as layoutChanged with the same number of rows, yet the cells must go too:
      // one made for row 3 would otherwise start speaking for a different entry.
      FWiring = {QObject::connect(model, &QAbstractItemModel::modelReset, view, drop),
                 QObject::connect(model, &QAbstractItemModel::layoutChanged, view, drop),
                 QObject::connect(model, &QAbstractItemModel::rowsInserted, view, drop),
                 QObject::connect(model, &QAbstractItemModel::rowsRemoved, view, drop),
                 QObject::connect(model, &QAbstractItemModel::rowsMoved, view, drop),
                 QObject::connect(model, &QAbstractItemModel::columnsInserted, view, drop),
                 QObject::connect(model, &QAbstractItemModel::columnsRemoved, view, drop),
                 QObject::connect(model, &QAbstractItemModel::columnsMoved, view, drop)};
    }
  }
  ~TAccessibleItemView() override {
    // The lambdas capture this interface, but the connections are bound to the view, which may
    // outlive it. Left connected, a later model signal would call into a deleted object.
    for (const QMetaObject::Connection& c : FWiring) QObject::disconnect(c);
    DropCells();
  }

  QAbstractItemView* View() const { return static_cast<QAbstractItemView*>(widget()); }
  QAbstractItemModel* Model() const { return View()->model(); }

  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }

  // Children: a table's column headers, then the cells of its rows on screen; a list's
  // every entry.
  int childCount() const override {
    // A table with 4 columns and 10 rows on screen has 4 + 10 * 4 = 44 children however many rows
    // its model holds. Scrolling therefore changes which cell a child index means.
    const int columns = columnCount();
    if (!FTable) return rowCount() * columns;
    return columns + ShownRowCount() * columns;
  }
  QAccessibleInterface* child(int index) const override {
    const int columns = columnCount();
    // The test for zero columns also protects the divisions below.
    if (index < 0 || columns == 0) return nullptr;
    if (!FTable) return cellAt(index / columns, index % columns);
    if (index < columns) return HeaderCell(index);
    // With 4 columns and row 100 first on screen, child 9 becomes 5 after the headers, which is
    // row 100 + 5 / 4 = 101 and column 5 % 4 = 1.
    index -= columns;
    if (index / columns >= ShownRowCount()) return nullptr;
    return cellAt(FTable->FirstVisibleRow() + index / columns, index % columns);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    // The reverse of child and bound to the same numbering: in that example row 101, column 1
    // gives 4 + 1 * 4 + 1 = 9. A foreign interface, a cell of another view and a row scrolled off
    // the screen give -1.
    const auto* cell = dynamic_cast<const TAccessibleItemCell*>(child);
    if (!cell || cell->parent() != this) return -1;
    const int columns = columnCount();
    if (!FTable) return cell->rowIndex() * columns + cell->columnIndex();
    if (cell->IsHeader()) return cell->columnIndex();
    const int shownRow = cell->rowIndex() - FTable->FirstVisibleRow();
    if (shownRow < 0 || shownRow >= ShownRowCount()) return -1;
    return columns + shownRow * columns + cell->columnIndex();
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    // indexAt expects viewport coordinates. A point on no entry, such as one on a scroll bar, is
    // left to the widget's own search through its child widgets.
    const QPoint point = View()->viewport()->mapFromGlobal(QPoint(x, y));
    const QModelIndex index = View()->indexAt(point);
    if (index.isValid()) return cellAt(index.row(), index.column());
    return QAccessibleWidget::childAt(x, y);
  }
  QAccessibleInterface* focusChild() const override {
    const QModelIndex current = View()->currentIndex();
    if (View()->hasFocus() && current.isValid()) return cellAt(current.row(), current.column());
    return nullptr;
  }

  // QAccessibleTableInterface
  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  QAccessibleInterface* cellAt(int row, int column) const override {
    // The bounds test also keeps row -1, which stands for the header in Cell, from being asked for
    // by this way.
    if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return nullptr;
    return Cell(row, column);
  }
  // Counted from the selection's ranges (a whole huge table may be selected); a count
  // past the int range reads as the largest int.
  int selectedCellCount() const override {
    // Summed in 64 bits because the product can pass the int range: 3,000,000 rows by 1,000
    // columns are 3,000,000,000 cells, reported as 2,147,483,647.
    qint64 count = 0;
    for (const QItemSelectionRange& range : View()->selectionModel()->selection())
      count += qint64{range.height()} * range.width();
    return static_cast<int>(std::min<qint64>(count, INT_MAX));
  }
  // The selected cells on screen (a table) or all of them (a list); an owner-data table
  // is not walked row by row.
  QList<QAccessibleInterface*> selectedCells() const override {
    QList<QAccessibleInterface*> cells;
    int first = 0;
    int last = rowCount() - 1;
    if (FTable) {
      first = FTable->FirstVisibleRow();
      last = std::min(last, first + ShownRowCount() - 1);
    }
    // Ranges are clipped to the window before the loop runs: with rows 10 to 5000 selected and
    // rows 100 to 119 on screen, 20 rows are walked. A range wholly outside gives an empty loop.
    for (const QItemSelectionRange& range : View()->selectionModel()->selection())
      for (int row = std::max(range.top(), first); row <= std::min(range.bottom(), last); ++row)
        for (int column = range.left(); column <= range.right(); ++column)
          if (QAccessibleInterface* cell = cellAt(row, column)) cells.append(cell);
    return cells;
  }
  QString columnDescription(int column) const override {
    return Model() ? Model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString() : QString();
  }
  QString rowDescription(int) const override { return QString(); }
  // Selection is reported by rows here, so the column methods report nothing selected and refuse
  // changes, even if a whole column happens to be selected.
  int selectedColumnCount() const override { return 0; }
  int selectedRowCount() const override {
    int count = 0;
    for (const QItemSelectionRange& range : View()->selectionModel()->selection())
      if (IsWholeRows(range)) count += range.height();
    return count;
  }
  int columnCount() const override { return Model() ? Model()->columnCount(View()->rootIndex()) : 0; }
  int rowCount() const override { return Model() ? Model()->rowCount(View()->rootIndex()) : 0; }
  QList<int> selectedColumns() const override { return {}; }
  QList<int> selectedRows() const override {
    QList<int> rows;
    for (const QItemSelectionRange& range : View()->selectionModel()->selection()) {
      if (!IsWholeRows(range)) continue;
      for (int row = range.top(); row <= range.bottom(); ++row) rows.append(row);
    }
    // The ranges come in the order the selection was built, so the rows are sorted before they are
    // handed out.
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  bool isColumnSelected(int) const override { return false; }
  bool isRowSelected(int row) const override {
    return Model() && View()->selectionModel()->isRowSelected(row, View()->rootIndex());
  }
  bool selectRow(int row) override { return SelectRow(row, true); }
  bool selectColumn(int) override { return false; }
  bool unselectRow(int row) override { return SelectRow(row, false); }
  bool unselectColumn(int) override { return false; }
  // A change of texts or check marks keeps the cells; those a reader holds are told that
  // their check state may have changed. Any other change drops them.
  void modelChange(QAccessibleTableModelChangeEvent* event) override {
    if (event->modelChangeType() != QAccessibleTableModelChangeEvent::DataChanged) {
      DropCells();
      return;
    }
    // A state change event carries which states changed, not their new values. The reader asks the
    // cell's state for those.
    QAccessible::State changed;
    changed.checked = true;
    for (auto it = FCells.constBegin(); it != FCells.constEnd(); ++it) {
      QAccessibleInterface* cell = QAccessible::accessibleInterface(it.value());
      const int row = cell ? cell->tableCellInterface()->rowIndex() : -1;
      // Header cells and ids that no longer resolve both have row -1 here and are skipped. A
      // negative last row sets no upper bound; a change of rows 3 to 5 reaches the cells made for
      // rows 3, 4 and 5.
      if (row < 0 || row < event->firstRow() || (event->lastRow() >= 0 && row > event->lastRow())) continue;
      QAccessibleStateChangeEvent stateEvent(cell, changed);
      QAccessible::updateAccessibility(&stateEvent);
    }
  }

 private:
  bool IsWholeRows(const QItemSelectionRange& range) const {
    // With 4 columns, a range from column 0 to 3 covers whole rows, one from 0 to 2 does not.
    return range.left() == 0 && range.right() == columnCount() - 1;
  }
  int ShownRowCount() const {
    if (!FTable) return rowCount();
    // Near the end fewer rows may be left than fit: 1003 rows with row 1000 first and room for 20
    // give 3. std::clamp needs its upper bound not below 0, so VisibleRowCount must not be
    // negative.
    return std::clamp(rowCount() - FTable->FirstVisibleRow(), 0, FTable->VisibleRowCount());
  }
  bool SelectRow(int row, bool select) {
    if (row < 0 || row >= rowCount() || columnCount() == 0 || View()->selectionMode() == QAbstractItemView::NoSelection)
      return false;
    // The selection model knows nothing of the view's selection mode, so single selection is kept
    // here by clearing the old row first. Deselecting needs no such care.
    QItemSelectionModel::SelectionFlags command = select ? QItemSelectionModel::Select : QItemSelectionModel::Deselect;
    if (select && View()->selectionMode() == QAbstractItemView::SingleSelection)
      command = QItemSelectionModel::ClearAndSelect;
    // The Rows flag widens the one index in column 0 to the full row.
    View()->selectionModel()->select(Model()->index(row, 0, View()->rootIndex()), command | QItemSelectionModel::Rows);
    return true;
  }
  QAccessibleInterface* HeaderCell(int column) const { return Cell(-1, column); }
  QAccessibleInterface* Cell(int row, int column) const {
    // Row in the high half, column in the low half: row 2, column 5 gives 0x0000000200000005. The
    // header's row -1 becomes 0xFFFFFFFF, which no row index of the model can equal.
    const auto key = (static_cast<quint64>(static_cast<quint32>(row)) << 32) | static_cast<quint32>(column);
    if (const auto found = FCells.constFind(key); found != FCells.constEnd())
      return QAccessible::accessibleInterface(*found);
    const QAccessible::Role role =
        row < 0 ? QAccessible::ColumnHeader : (FTable ? QAccessible::Cell : QAccessible::ListItem);
    auto* cell = new TAccessibleItemCell(View(), FTable ? FTable->Header() : nullptr, row, column, role);
    // Registration hands the cell over to Qt's cache, so it must be deleted through its id and not
    // with delete. Keeping the id lets a repeated question get the same interface, as readers
    // expect when they compare objects.
    FCells.insert(key, QAccessible::registerAccessibleInterface(cell));
    return cell;
  }
  void DropCells() {
    // The hash is emptied before the first deletion, so a call that comes back in the meantime
    // does not find an id that is about to go.
    const QHash<quint64, QAccessible::Id> cells = std::exchange(FCells, {});
    for (QAccessible::Id id : cells) QAccessible::deleteAccessibleInterface(id);
  }

  // Null for a list, where every entry is a child and there are no header cells.
  TListViewEx* FTable;
  std::vector<QMetaObject::Connection> FWiring;
  // Mutable because const queries such as child and cellAt make the cells they return.
  mutable QHash<quint64, QAccessible::Id> FCells;
};

QList<QAccessibleInterface*> TAccessibleItemCell::columnHeaderCells() const {
  // FHeader is null for the cells of a list, so what remains is a table, whose child at a column's
  // index is that column's header cell.
  if (IsHeader() || !FView || !FHeader) return {};
  QAccessibleInterface* table = parent();
  auto* view = table ? dynamic_cast<TAccessibleItemView*>(table) : nullptr;
  if (!view) return {};
  // The header cells are the table's first children.
  if (QAccessibleInterface* header = view->child(FColumn)) return {header};
  return {};
}

QAccessibleInterface* Factory(const QString& className, QObject* object) {
  // Qt calls this with the object's own class name and then with those of its base classes until
  // an interface is returned. The names must match the meta-objects, namespace included, so
  // renaming a class means changing its string here.
  if (className == QLatin1String("dunmarrow::TLinkLabel"))
    return new TAccessibleLabel(static_cast<QLabel*>(object), QAccessible::Link);
  // Marked objects are matched at their most derived class, before Qt's interface for a
  // class they derive from can be chosen.
  if (object->property(kExposeTextProperty).toBool() && qobject_cast<QLabel*>(object))
    return new TAccessibleLabel(static_cast<QLabel*>(object), QAccessible::StaticText);
  // Passing the view a second time selects the table form.
  if (className == QLatin1String("dunmarrow::TListViewEx")) {
    auto* view = static_cast<TListViewEx*>(object);
    return new TAccessibleItemView(view, view);
  }
  if (object->property(kCheckListProperty).toBool() && qobject_cast<QAbstractItemView*>(object))
    return new TAccessibleItemView(static_cast<QAbstractItemView*>(object), nullptr);
  if (object->property(kMenuButtonProperty).toBool() && qobject_cast<QPushButton*>(object))
    return new TAccessibleMenuButton(static_cast<QPushButton*>(object));
  // Null lets Qt go on to the next base class and in the end to its own interfaces.
  return nullptr;
}

// An interface Qt made for `object` before it was marked is replaced by the toolkit's.
template <typename TInterface>
void ReplaceCachedInterface(QObject* object) {
  // Must run after the mark is set: the second query goes through Factory again, which would
  // otherwise choose the same interface as before. If the first query already gives the wanted
  // type, nothing is replaced.
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
  if (iface && !dynamic_cast<TInterface*>(iface)) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
    QAccessible::queryAccessibleInterface(object);
  }
}

}  // namespace

void InstallAccessibleFactory() {
  // Later calls return at once, so the Expose functions can each call this without caring about
  // order.
  static bool installed = false;
  if (installed) return;
  installed = true;
  QAccessible::installFactory(Factory);
}

void ExposeLabelText(QLabel* label) {
  // A label already marked is left as it is, so it gets one watcher.
  if (!label || label->property(kExposeTextProperty).toBool()) return;
  InstallAccessibleFactory();
  label->setProperty(kExposeTextProperty, true);
  // The present text counts as told, so the first paint after this announces nothing unless the
  // text has changed by then.
  label->setProperty(kAnnouncedTextProperty, label->text());
  new TLabelTextWatcher(label);
  ReplaceCachedInterface<TAccessibleLabel>(label);
}

void SetLabelText(QLabel* label, const QString& text) {
  if (!label || label->text() == text) return;
  // Taken before setText, since the text event needs both texts. The repaint setText asks for
  // comes later, when Announce has already recorded the new text.
  const QString old = label->text();
  label->setText(text);
  if (label->property(kExposeTextProperty).toBool()) Announce(label, old, text);
}

void ExposeCheckList(QAbstractItemView* view) {
  if (!view) return;
  InstallAccessibleFactory();
  // Repeating the call does no harm: the mark stays set and an interface of the right type is
  // kept.
  view->setProperty(kCheckListProperty, true);
  ReplaceCachedInterface<TAccessibleItemView>(view);
}

void ExposeMenuButton(QPushButton* button) {
  if (!button) return;
  InstallAccessibleFactory();
  // The menu may be attached after this call, as the interface asks the button for it each time.
  button->setProperty(kMenuButtonProperty, true);
  ReplaceCachedInterface<TAccessibleMenuButton>(button);
}

}  // namespace dunmarrow
