/*
 * Gives a dialog message boxes, per-control event hooks and file dropping. The message methods end
 * in ShowMessageBox, which opens a real box only when no answerer is set. EnableDroppingFile
 * registers a control; it is hooked at once on a visible form, otherwise by showEvent, and in both
 * cases through HookDropTarget and SubClass. The hook list has one slot per hooked control, with
 * the older hooks nested inside the newest.
 */
#include "toolkit/VForm.h"

#include <QAbstractScrollArea>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <utility>

namespace dunmarrow {
namespace {

// Built on first use and shared by all forms, so setting it affects windows that are already open.
TMessageBoxAnswerer& Answerer() {
  static TMessageBoxAnswerer answerer;
  return answerer;
}

}  // namespace

TVForm::TVForm(QWidget* parent) : QDialog(parent) {}

TVForm::~TVForm() {
  // In list order, each chain restoring its control, while the controls still exist.
  for (auto& hook : FSubClassedCtrls) hook.reset();
  FSubClassedCtrls.clear();
}

// ---- Message boxes ----

void TVForm::SetMessageBoxAnswerer(TMessageBoxAnswerer answerer) { Answerer() = std::move(answerer); }

QMessageBox::StandardButton TVForm::ShowMessageBox(TMessageKind kind, std::string_view title, std::string_view text) {
  if (Answerer()) return Answerer()(*this, kind, std::string(title), std::string(text));
  return ExecMessageBox(this, kind, title, text);
}

void TVForm::ErrorMessage(std::string_view message) {
  // The title string is a temporary that lives to the end of this statement, so the view of it
  // holds while the box is open.
  ShowMessageBox(TMessageKind::mkError, windowTitle().toStdString(), message);
}
void TVForm::ErrorMessage(std::string_view format, std::initializer_list<TFormatArg> args) {
  ErrorMessage(FormatText(format, args));
}
void TVForm::ErrorMessage(std::string_view title, std::string_view format, std::initializer_list<TFormatArg> args) {
  ShowMessageBox(TMessageKind::mkError, title, FormatText(format, args));
}

void TVForm::Information(std::string_view message) {
  ShowMessageBox(TMessageKind::mkInformation, windowTitle().toStdString(), message);
}

void TVForm::Warning(std::string_view message) {
  ShowMessageBox(TMessageKind::mkWarning, windowTitle().toStdString(), message);
}
void TVForm::Warning(std::string_view format, std::initializer_list<TFormatArg> args) {
  Warning(FormatText(format, args));
}
void TVForm::Warning(std::string_view title, std::string_view format, std::initializer_list<TFormatArg> args) {
  ShowMessageBox(TMessageKind::mkWarning, title, FormatText(format, args));
}

// ---- The window ----

void TVForm::CenterOnScreen() {
  QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : nullptr;
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  // Screen centre minus half the window: an area of 1920x1040 at 0,0 and a 400x300 window give
  // (959,519) - (199,149) = (760,370).
  move(screen->availableGeometry().center() - rect().center());
}

void TVForm::EnableControls(bool enabled, std::initializer_list<QWidget*> controls) {
  for (QWidget* control : controls) {
    if (control != nullptr) control->setEnabled(enabled);
  }
}

// ---- Hooks and file dropping ----

TWinProcHandler* TVForm::SubClass(QWidget* control, TCustomWndMethod customWndProc) {
  if (control == nullptr) return nullptr;
  auto found = std::find_if(FSubClassedCtrls.begin(), FSubClassedCtrls.end(),
                            [control](const auto& hook) { return hook && hook->Control() == control; });
  // The new hook takes over the old one and then its slot, so the list must not change before the
  // store or found goes stale.
  std::unique_ptr<TWinProcHandler> older;
  if (found != FSubClassedCtrls.end()) older = std::move(*found);
  auto hook = std::make_unique<TWinProcHandler>(control, std::move(customWndProc), std::move(older));
  TWinProcHandler* result = hook.get();
  if (found != FSubClassedCtrls.end())
    *found = std::move(hook);
  else
    FSubClassedCtrls.push_back(std::move(hook));
  return result;
}

void TVForm::EnableDroppingFile(QWidget* control) {
  if (control == nullptr) return;
  if (std::find(FDropFileCtrls.begin(), FDropFileCtrls.end(), control) != FDropFileCtrls.end()) return;
  FDropFileCtrls.emplace_back(control);
  control->setAcceptDrops(true);
  // A scroll area receives drops through its viewport, which has its own flag.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(control)) area->viewport()->setAcceptDrops(true);
  if (isVisible()) HookDropTarget(control);
}

void TVForm::HookDropTarget(QWidget* control) {
  // showEvent runs on each show; without this check every one would stack another drop hook.
  if (std::find(FDropHookedCtrls.begin(), FDropHookedCtrls.end(), control) != FDropHookedCtrls.end()) return;
  FDropHookedCtrls.emplace_back(control);
  // FOnFileDropped is read when the event arrives, so a handler set after hooking still applies.
  SubClass(control, [this](QWidget* ctrl, TWinProcHandler* handler, QEvent& msg) {
    return HandleFileDrop(ctrl, handler, msg, FOnFileDropped);
  });
}

void TVForm::showEvent(QShowEvent* event) {
  for (const QPointer<QWidget>& control : FDropFileCtrls) {
    if (control) HookDropTarget(control);
  }
  QDialog::showEvent(event);
}

}  // namespace dunmarrow
