// What screen readers see of the toolkit's controls (through Qt's accessibility layer and
// from there the desktop's accessibility bus).
//
// - A label that shows a value (a status, a count, a time) is read by its text: its
//   accessible name is the text it shows (its accessible description says what the value
//   is), it offers that text through the text interface, and a change is announced.
// - A link label (TLinkLabel) is a link whose Press action does what a click does; its
//   text is exposed as a value label's is.
// - A TListViewEx is a table: row and column counts, the header names, and the cells of
//   the rows on screen as children; a cell's text is asked of the owner only when a
//   reader asks for that cell.
// - An item view given to ExposeCheckList is a list whose entries' Toggle action works
//   like a click on the entry's check mark.
// - A push button given to ExposeMenuButton opens its menu through ShowMenu (or Press)
//   once the reader's call is answered, as a click opens it.
//
// The interfaces are registered with Qt the first time a toolkit control is created (a
// QApplication must exist by then); window thread only.
//
//   auto* status = new QLabel(panel);
//   status->setAccessibleDescription("Status");   // the name stays free for the text
//   ExposeLabelText(status);
//   SetLabelText(status, "Completed.");           // shown, and announced
#ifndef DUNMARROW_TOOLKIT_ACCESSIBLE_H_
#define DUNMARROW_TOOLKIT_ACCESSIBLE_H_

#include <QString>

class QAbstractItemView;
class QLabel;
class QPushButton;

namespace dunmarrow {

// Registers the toolkit's accessible interfaces with Qt; later calls do nothing. Must be
// called after the QApplication exists, so that the toolkit's interfaces are chosen before
// Qt's own for the same class.
void InstallAccessibleFactory();

// Makes `label` read by its text as described above. A name the owner set with
// setAccessibleName still wins over the text; the description is read when the label is
// empty. A text set later with QLabel::setText is announced when the label next paints
// it; SetLabelText announces at once.
void ExposeLabelText(QLabel* label);

// Shows `text` in `label`; on an exposed label whose text this changes, tells a screen
// reader that the text changed, and so the name too unless the owner fixed the name.
void SetLabelText(QLabel* label, const QString& text);

// Gives `view` (a list of one column, such as a QListWidget) an accessible list whose
// entries' Toggle action clicks the check mark: the check state flips through the model
// and the selection stays, as with a click on the mark. Entries without a check mark, and
// a disabled view, do nothing.
void ExposeCheckList(QAbstractItemView* view);

// Gives `button` (a QPushButton with a menu, QPushButton::setMenu) an accessible menu
// button whose ShowMenu and Press actions open the menu after the reader's call returns:
// Qt's own action runs the menu's event loop inside the call, so the reader waited for
// the menu to close (and gave up after its timeout). The mouse and the keyboard open the
// menu as before; a disabled button, or a menu already open, does nothing.
void ExposeMenuButton(QPushButton* button);

}  // namespace dunmarrow

#endif  // DUNMARROW_TOOLKIT_ACCESSIBLE_H_
