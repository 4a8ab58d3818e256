/*
 * Recognizes drags that carry local files and puts dropped names into a line edit. DroppedFiles
 * filters the drag's URLs, and HandleFileDrop asks it again at each stage, so a drag without local
 * files is declined on entry and on the drop alike.
 */
#include "toolkit/FileDrops.h"

#include <QDropEvent>
#include <QEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

#include "toolkit/EventHooks.h"
#include "toolkit/QtText.h"

namespace dunmarrow {

std::vector<std::string> DroppedFiles(const QMimeData* mime) {
  std::vector<std::string> files;
  if (mime == nullptr || !mime->hasUrls()) return files;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
  }
  return files;
}

bool HandleFileDrop(QWidget* control, TWinProcHandler* handler, QEvent& msg, const TFileDroppedEvent& dropped) {
  switch (msg.type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto& drag = static_cast<QDragMoveEvent&>(msg);
      if (DroppedFiles(drag.mimeData()).empty()) return false;
      drag.acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto& drop = static_cast<QDropEvent&>(msg);
      const std::vector<std::string> files = DroppedFiles(drop.mimeData());
      if (files.empty()) return false;
      if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        // Each file replaces the text of the one before: dropping a.txt and b.txt raises `dropped`
        // twice and leaves b.txt in the edit. An empty `dropped` is skipped.
        for (const std::string& file : files) {
          edit->setText(ToQ(file));
          if (dropped) dropped(edit, file);
        }
      }
      drop.acceptProposedAction();
      // The older hooks still see the drop; the control's own handler must not, as it
      // would insert the names as text once more.
      handler->InheritedWndProc(msg);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace dunmarrow
