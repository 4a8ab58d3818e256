// Files dropped from the desktop's file manager onto a line edit: the hook a form puts on
// such a control (toolkit/VForm.h, EnableDroppingFile) accepts drags that carry local
// files and, on the drop, puts the file's name into the edit.
//
// Rules for callers: window thread only.
#ifndef DUNMARROW_TOOLKIT_FILEDROPS_H_
#define DUNMARROW_TOOLKIT_FILEDROPS_H_

#include <functional>
#include <string>
#include <vector>

class QEvent;
class QLineEdit;
class QMimeData;
class QWidget;

namespace dunmarrow {

class TWinProcHandler;

// Raised after a dropped file's name was put into `edit`.
using TFileDroppedEvent = std::function<void(QLineEdit* edit, const std::string& fileName)>;

// The local files a drag carries, in the file manager's order; none for a null `mime`.
std::vector<std::string> DroppedFiles(const QMimeData* mime);

// The hook of a drop target: accepts drags that carry local files; on their drop onto a
// line edit sets its text to each file in turn and raises `dropped` for each (any other
// control accepts the drop and ignores it). The drop is consumed after the older hooks of
// `handler` saw it, so the control does not insert the names a second time. True when the
// event is finished.
bool HandleFileDrop(QWidget* control, TWinProcHandler* handler, QEvent& msg, const TFileDroppedEvent& dropped);

}  // namespace dunmarrow

#endif  // DUNMARROW_TOOLKIT_FILEDROPS_H_
