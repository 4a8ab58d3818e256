/*
 * Builds a modal box whose icon and buttons follow from the message kind, runs it and returns the
 * button that ended it.
 */
#include "toolkit/MessageBoxes.h"

#include "toolkit/QtText.h"

namespace dunmarrow {

QMessageBox::StandardButton ExecMessageBox(QWidget* owner, TMessageKind kind, std::string_view title,
                                           std::string_view text) {
  QMessageBox::Icon icon = QMessageBox::Information;
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  switch (kind) {
    case TMessageKind::mkError:
      icon = QMessageBox::Critical;
      break;
    case TMessageKind::mkInformation:
      icon = QMessageBox::Information;
      break;
    case TMessageKind::mkWarning:
      icon = QMessageBox::Warning;
      break;
    case TMessageKind::mkConfirm:
      icon = QMessageBox::Question;
      // Only a confirmation offers a choice; the other kinds keep the single Ok button set above.
      buttons = QMessageBox::Yes | QMessageBox::No;
      break;
  }
  QMessageBox box(icon, ToQ(title), ToQ(text), buttons, owner);
  // A file name or a value must never be read as markup.
  box.setTextFormat(Qt::PlainText);
  const int result = box.exec();
  // Only standard buttons are added, and for those exec returns the button's own value, so the
  // cast gives it back unchanged.
  return static_cast<QMessageBox::StandardButton>(result);
}

}  // namespace dunmarrow
