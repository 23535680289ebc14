// In-process notifications between views: the menu, the inspector and the timeline ask the editor
// window for its sheets and panels by posting a named notification with optional user info.
//
// Observers always run on the main thread. A post made on the main thread delivers at once, in
// registration order, before post() returns; a post from another thread is queued to the main
// thread (it does not wait, so a worker can never deadlock against a busy main thread).
// An observer registered with a context object is dropped when that object is destroyed, and is
// never called after it. Observers are added and removed on the main thread, and their contexts
// live there (they are the views that answer the notifications).
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <vector>

namespace tovalen {

class NotificationCenter : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<void(const QVariantMap& userInfo)>;
  using ObserverToken = quint64;

  /// The process-wide centre (lives on the main thread).
  static NotificationCenter& instance();

  explicit NotificationCenter(QObject* parent = nullptr);
  ~NotificationCenter() override;

  /// Calls HANDLER for every later post of NAME until removed or CONTEXT (if given) is destroyed.
  ObserverToken addObserver(const QString& name, QObject* context, Handler handler);
  /// Drops the observer; unknown or already removed tokens are ignored.
  void removeObserver(ObserverToken token);
  /// Delivers NAME with USERINFO to its observers on the main thread.
  void post(const QString& name, const QVariantMap& userInfo = {});

  /// Number of live observers of NAME (diagnostics and tests).
  int observerCount(const QString& name) const;

 private:
  struct Observer {
    ObserverToken token = 0;
    QString name;
    bool hasContext = false;
    QPointer<QObject> context;
    Handler handler;
    QMetaObject::Connection contextConnection;
  };

  void deliver(const QString& name, const QVariantMap& userInfo);

  std::vector<Observer> observers_;
  ObserverToken nextToken_ = 1;
};

}  // namespace tovalen
