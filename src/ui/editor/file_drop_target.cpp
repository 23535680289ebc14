/*
 * Watches one widget's drag and drop events through an event filter. Enter, move and drop events
 * are put to the same URL test, and the handler is queued only after a drop that passes it.
 */
#include "ui/editor/file_drop_target.h"

#include "ui/editor/state/editor_view_state.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QWidget>

namespace tovalen {

FileDropTarget* FileDropTarget::install(QWidget* target, Handler handler) {
  return new FileDropTarget(target, std::move(handler));
}

// Being the target's child, the filter is deleted with it, so a pointer kept from install dangles
// once the widget is gone.
FileDropTarget::FileDropTarget(QWidget* target, Handler handler) : QObject(target), handler_(std::move(handler)) {
  target->setAcceptDrops(true);
  target->installEventFilter(this);
}

QList<QUrl> FileDropTarget::acceptableURLs(const QMimeData* data) {
  if (!data || !data->hasUrls()) return {};
  const QList<QUrl> urls = data->urls();
  return EditorViewState::acceptsDrop(urls) ? urls : QList<QUrl>{};
}

bool FileDropTarget::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (acceptableURLs(drag->mimeData()).isEmpty()) {
        drag->ignore();
      } else {
        drag->acceptProposedAction();
      }
      // Returning true keeps the event from the widget's own handlers, for refused drags too.
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const QList<QUrl> urls = acceptableURLs(drop->mimeData());
      if (urls.isEmpty()) {
        drop->ignore();
        return true;
      }
      drop->acceptProposedAction();
      // The timer belongs to this object: a drop whose target is gone by then is dropped too.
      QTimer::singleShot(0, this, [this, urls] { handler_(urls); });
      return true;
    }
    default:
      return QObject::eventFilter(watched, event);
  }
}

}  // namespace tovalen
