// Helpers for list views that paint their own rows (toolkit/ListViewEx.h): repainting the
// row that loses the selection, which such a view does not repaint by itself.
//
// Rules for callers: window thread only.
#ifndef DUNMARROW_TOOLKIT_LISTVIEWHELPERS_H_
#define DUNMARROW_TOOLKIT_LISTVIEWHELPERS_H_

class QAbstractItemView;

namespace dunmarrow {

// Called from the selection event with a remembered row index: repaints that row when the
// selected row changed and remembers the new one (-1 for none). `item` and `selected` are
// not looked at.
void ListViewSelectItem(QAbstractItemView* listView, int& selectedItemIndex, int item, bool selected);

}  // namespace dunmarrow

#endif  // DUNMARROW_TOOLKIT_LISTVIEWHELPERS_H_
