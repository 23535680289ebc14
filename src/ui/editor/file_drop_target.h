// Makes a widget take files dropped on it. A drag is accepted only when the view state takes its
// URLs (every one a local file that is not a folder): web addresses never reach the importers.
// The drop is acknowledged at once and handed over on the next turn of the event loop, so a
// question the handler asks (a dialog) never holds up the application the files came from.
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>

class QMimeData;
class QWidget;

namespace tovalen {

class FileDropTarget : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(const QList<QUrl>& urls)>;

  /// Lets TARGET take dropped files, handing each accepted drop's URLs to HANDLER.
  static FileDropTarget* install(QWidget* target, Handler handler);
  /// The URLs of DATA when a drop of them is taken; empty otherwise.
  static QList<QUrl> acceptableURLs(const QMimeData* data);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  FileDropTarget(QWidget* target, Handler handler);
  Handler handler_;
};

}  // namespace tovalen
