/*
 * Tracks which row of a list view is selected and repaints, across its full width, the row that
 * has just lost the selection.
 */
#include "toolkit/ListViewHelpers.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>

namespace dunmarrow {
namespace {

// The row `row` of a view across its whole width, in viewport coordinates.
void RepaintRow(QAbstractItemView* view, int row) {
  // The remembered row can be -1, or past the end once the model has shrunk; neither has anything
  // to repaint.
  if (view == nullptr || view->model() == nullptr || row < 0 || row >= view->model()->rowCount()) return;
  QRect rect = view->visualRect(view->model()->index(row, 0));
  rect.setLeft(0);
  rect.setRight(view->viewport()->width());
  view->viewport()->update(rect);
}

}  // namespace

void ListViewSelectItem(QAbstractItemView* listView, int& selectedItemIndex, int /*item*/, bool /*selected*/) {
  // With several rows selected the lowest one counts, whatever order the indexes come in: rows 7
  // and 3 give 3.
  int current = -1;
  if (listView->selectionModel() != nullptr) {
    for (const QModelIndex& index : listView->selectionModel()->selectedIndexes()) {
      if (current < 0 || index.row() < current) current = index.row();
    }
  }
  if (current == selectedItemIndex) return;
  RepaintRow(listView, selectedItemIndex);
  selectedItemIndex = current;
}

}  // namespace dunmarrow
