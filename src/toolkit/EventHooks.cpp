/*
 * Chains event hooks on one widget, with only the newest installed as a Qt event filter. An event
 * it declines travels down the owned chain until some function returns true. When none does, false
 * goes back to Qt and the widget handles the event.
 */
#include "toolkit/EventHooks.h"

#include <QAbstractScrollArea>
#include <QEvent>

#include <utility>

namespace dunmarrow {

TWinProcHandler::TWinProcHandler(QWidget* control, TCustomWndMethod customWndProc,
                                 std::unique_ptr<TWinProcHandler> nextHandler)
    : FControl(control), FNextHandler(std::move(nextHandler)), FCustomWndProc(std::move(customWndProc)) {
  if (auto* area = qobject_cast<QAbstractScrollArea*>(control)) FViewport = area->viewport();
  // Left installed, the older hook would see an unconsumed event twice: through this chain and as
  // its own filter.
  if (FNextHandler) FNextHandler->Uninstall();
  Install();
}

TWinProcHandler::~TWinProcHandler() {
  Uninstall();
  FNextHandler.reset();
}

void TWinProcHandler::Install() {
  if (FControl) FControl->installEventFilter(this);
  if (FViewport) FViewport->installEventFilter(this);
}

void TWinProcHandler::Uninstall() {
  if (FControl) FControl->removeEventFilter(this);
  if (FViewport) FViewport->removeEventFilter(this);
}

bool TWinProcHandler::WndProc(QEvent& msg) {
  if (FCustomWndProc && FCustomWndProc(FControl, this, msg)) return true;
  return InheritedWndProc(msg);
}

bool TWinProcHandler::InheritedWndProc(QEvent& msg) { return FNextHandler ? FNextHandler->WndProc(msg) : false; }

bool TWinProcHandler::eventFilter(QObject* watched, QEvent* event) {
  // FControl turns null once the widget is destroyed, so it is tested before the comparison.
  if (event != nullptr && FControl && (watched == FControl || (FViewport && watched == FViewport)))
    return WndProc(*event);
  return QObject::eventFilter(watched, event);
}

}  // namespace dunmarrow
