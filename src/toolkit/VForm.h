// TVForm: the base of every window. On top of QDialog it adds modal message boxes
// (toolkit/MessageBoxes.h) that a test can answer, the input checks that warn through
// them (toolkit/InputChecks.h), a chain of per-control event hooks
// (toolkit/EventHooks.h) and the acceptance of files dropped from the desktop's file
// manager onto line edits (toolkit/FileDrops.h).
//
// Rules for callers: window thread only. Texts are UTF-8. A message box is modal and
// owned by the window; tests must answer it through SetMessageBoxAnswerer, or a headless
// run waits forever. Hooked controls stay owned by the form; a hook that outlives its
// control simply does nothing.
//
//   if (!CheckStrToInt(edtRows->text().toStdString(), "Max. View Rows", 1, 2147483647))
//     return;  // the warning was shown
//   ErrorMessage("Cannot open %s.", {fileName});
#ifndef DUNMARROW_TOOLKIT_VFORM_H_
#define DUNMARROW_TOOLKIT_VFORM_H_

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/EventHooks.h"
#include "toolkit/FileDrops.h"
#include "toolkit/FormatText.h"
#include "toolkit/InputChecks.h"
#include "toolkit/MessageBoxes.h"

namespace dunmarrow {

class TVForm;

// Answers a message box instead of showing it (tests): receives the owner, the kind, the
// title and the text and returns the button chosen.
using TMessageBoxAnswerer = std::function<QMessageBox::StandardButton(
    const TVForm& owner, TMessageKind kind, const std::string& title, const std::string& text)>;

template <class T>
concept TMessageText = std::convertible_to<const T&, std::string_view>;

class TVForm : public QDialog {
  Q_OBJECT

 public:
  explicit TVForm(QWidget* parent = nullptr);
  // Removes every hook (each control gets its own event handling back) before the
  // controls themselves are destroyed with the form.
  ~TVForm() override;

  // Message boxes, modal to this window and titled with its caption unless a title is
  // given. The format overloads build the text with FormatText; the title-and-message
  // overloads are templates so that a braced argument list always means a format.
  void ErrorMessage(std::string_view message);
  void ErrorMessage(std::string_view format, std::initializer_list<TFormatArg> args);
  template <TMessageText TTitle, TMessageText TMessage>
  void ErrorMessage(const TTitle& title, const TMessage& message) {
    ShowMessageBox(TMessageKind::mkError, title, message);
  }
  void ErrorMessage(std::string_view title, std::string_view format, std::initializer_list<TFormatArg> args);

  void Warning(std::string_view message);
  void Warning(std::string_view format, std::initializer_list<TFormatArg> args);
  template <TMessageText TTitle, TMessageText TMessage>
  void Warning(const TTitle& title, const TMessage& message) {
    ShowMessageBox(TMessageKind::mkWarning, title, message);
  }
  void Warning(std::string_view title, std::string_view format, std::initializer_list<TFormatArg> args);

  void Information(std::string_view message);

  // Shows one box of `kind` (plain text, never markup) and returns the button chosen.
  QMessageBox::StandardButton ShowMessageBox(TMessageKind kind, std::string_view title, std::string_view text);
  // While set, every form hands its boxes to `answerer` instead of showing them; an
  // empty function shows them again.
  static void SetMessageBoxAnswerer(TMessageBoxAnswerer answerer);

  // The input checks of toolkit/InputChecks.h, warning on this form.
  bool WarnPleaseEnter(std::string_view enterValues) { return dunmarrow::WarnPleaseEnter(*this, enterValues); }
  bool WarnPleaseEnter(std::string_view title, std::string_view enterValues) {
    return dunmarrow::WarnPleaseEnter(*this, title, enterValues);
  }
  bool CheckIf(bool expression, std::string_view name) { return dunmarrow::CheckIf(*this, expression, name); }
  bool CheckNotEmpty(std::string_view value, std::string_view name) {
    return dunmarrow::CheckNotEmpty(*this, value, name);
  }
  bool CheckStrToInt(std::string_view value, std::string_view name) {
    return dunmarrow::CheckStrToInt(*this, value, name);
  }
  bool CheckStrToInt(std::string_view value, std::string_view name, std::int32_t min) {
    return dunmarrow::CheckStrToInt(*this, value, name, min);
  }
  bool CheckStrToInt(std::string_view value, std::string_view name, std::int32_t min, std::int32_t max) {
    return dunmarrow::CheckStrToInt(*this, value, name, min, max);
  }

  // Enables or disables every control given (null ones are skipped).
  static void EnableControls(bool enabled, std::initializer_list<QWidget*> controls);
  // Moves the window to the middle of its owner's screen (else the primary screen).
  void CenterOnScreen();

  // Puts a new hook in front of the control's hooks and returns it; the form owns it
  // until destroyed. Null (and no hook) for a null control.
  TWinProcHandler* SubClass(QWidget* control, TCustomWndMethod customWndProc);
  // Registers a line edit (any other control accepts drops and ignores them) to take
  // files dropped from the file manager; hooked at once when the form shows, else on the
  // next show.
  void EnableDroppingFile(QWidget* control);

  const TFileDroppedEvent& OnFileDropped() const { return FOnFileDropped; }
  void SetOnFileDropped(TFileDroppedEvent handler) { FOnFileDropped = std::move(handler); }

 protected:
  // Hooks the registered drop targets that are not hooked yet, then shows.
  void showEvent(QShowEvent* event) override;

 private:
  void HookDropTarget(QWidget* control);

  // The newest hook of each hooked control.
  std::vector<std::unique_ptr<TWinProcHandler>> FSubClassedCtrls;
  // Controls registered with EnableDroppingFile, in order; not owned.
  std::vector<QPointer<QWidget>> FDropFileCtrls;
  // Drop targets already carrying HandleFileDrop.
  std::vector<QPointer<QWidget>> FDropHookedCtrls;
  TFileDroppedEvent FOnFileDropped;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_TOOLKIT_VFORM_H_
