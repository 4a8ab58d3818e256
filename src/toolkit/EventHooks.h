// Per-control event hooks: a chain of functions that see a control's events before the
// control does, newest first, each free to consume an event or pass it on. The form base
// (toolkit/VForm.h) owns the chains of its controls.
//
// Rules for callers: window thread only. A hook that outlives its control simply does
// nothing.
#ifndef DUNMARROW_TOOLKIT_EVENTHOOKS_H_
#define DUNMARROW_TOOLKIT_EVENTHOOKS_H_

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QEvent;

namespace dunmarrow {

class TWinProcHandler;

// A hook's function: true when it has consumed the event, false to pass it on to the
// older hooks and then to the control itself.
using TCustomWndMethod = std::function<bool(QWidget* control, TWinProcHandler* handler, QEvent& msg)>;

// One hook on one control, installed as a Qt event filter (on a scroll area's viewport
// as well, where its mouse, paint and drop events arrive). Only the newest hook of a
// control is installed; it hands what it does not consume to the older one it owns.
class TWinProcHandler : public QObject {
 public:
  // Hooks `control`, taking over the older hook `nextHandler` (may be null) and removing
  // it from the control's filters, so this hook sees every event first.
  TWinProcHandler(QWidget* control, TCustomWndMethod customWndProc, std::unique_ptr<TWinProcHandler> nextHandler);
  // Unhooks the control, then destroys the older hooks, each unhooking in turn: the
  // control is left with its own event handling.
  ~TWinProcHandler() override;
  TWinProcHandler(const TWinProcHandler&) = delete;
  TWinProcHandler& operator=(const TWinProcHandler&) = delete;

  // The hooked control; null once it has been destroyed.
  QWidget* Control() const { return FControl; }
  TWinProcHandler* NextHandler() const { return FNextHandler.get(); }
  const TCustomWndMethod& CustomWndProc() const { return FCustomWndProc; }

  // Gives the event to CustomWndProc; unless that consumed it, InheritedWndProc runs.
  // True when the event is finished.
  virtual bool WndProc(QEvent& msg);
  // Passes the event to the older hook, if any; false means the control's own
  // handler gets it.
  virtual bool InheritedWndProc(QEvent& msg);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Install();
  void Uninstall();

  QPointer<QWidget> FControl;
  QPointer<QWidget> FViewport;  // the control's viewport when it is a scroll area
  std::unique_ptr<TWinProcHandler> FNextHandler;
  TCustomWndMethod FCustomWndProc;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_TOOLKIT_EVENTHOOKS_H_
