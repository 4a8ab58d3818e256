// Modal message boxes of four kinds, always showing their text as plain text (a file name
// or a value is never read as markup). Windows show them through the form base
// (toolkit/VForm.h: ErrorMessage, Warning), which lets a test answer them instead.
//
// Rules for callers: window thread only; a box blocks until it is answered.
#ifndef DUNMARROW_TOOLKIT_MESSAGEBOXES_H_
#define DUNMARROW_TOOLKIT_MESSAGEBOXES_H_

#include <QMessageBox>

#include <string_view>

class QWidget;

namespace dunmarrow {

// The four kinds of message box.
enum class TMessageKind { mkError, mkInformation, mkWarning, mkConfirm };

// Shows one box of `kind`, modal to and owned by `owner` (may be null), and returns the
// button chosen: Ok, or Yes or No for a confirmation.
QMessageBox::StandardButton ExecMessageBox(QWidget* owner, TMessageKind kind, std::string_view title,
                                           std::string_view text);

}  // namespace dunmarrow

#endif  // DUNMARROW_TOOLKIT_MESSAGEBOXES_H_
