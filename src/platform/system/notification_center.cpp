#include "platform/system/notification_center.h"

#include "platform/system/worker.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <algorithm>

namespace tovalen {

NotificationCenter& NotificationCenter::instance() {
  // Created on first use; callers reach it first from the main thread at start-up. It is moved
  // there anyway, so queued deliveries always land on the main thread.
  static NotificationCenter* center = [] {
    auto* c = new NotificationCenter();
    if (auto* app = QCoreApplication::instance(); app && c->thread() != app->thread()) {
      c->moveToThread(app->thread());
    }
    return c;
  }();
  return *center;
}

NotificationCenter::NotificationCenter(QObject* parent) : QObject(parent) {}

NotificationCenter::~NotificationCenter() {
  for (auto& o : observers_) disconnect(o.contextConnection);
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(const QString& name, QObject* context,
                                                                  Handler handler) {
  if (!handler) return 0;
  Observer o;
  o.token = nextToken_++;
  o.name = name;
  o.hasContext = context != nullptr;
  o.context = context;
  o.handler = std::move(handler);
  if (context) {
    const ObserverToken token = o.token;
    o.contextConnection = connect(context, &QObject::destroyed, this, [this, token] { removeObserver(token); },
                                  Qt::DirectConnection);
  }
  observers_.push_back(std::move(o));
  return observers_.back().token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
  auto it = std::find_if(observers_.begin(), observers_.end(), [token](const Observer& o) { return o.token == token; });
  if (it == observers_.end()) return;
  disconnect(it->contextConnection);
  observers_.erase(it);
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo) {
  if (QThread::currentThread() != thread()) {
    // The center lives on the main thread; the guard is read only there.
    QPointer<NotificationCenter> self(this);
    postToMainThread([self, name, userInfo] {
      if (self) self->deliver(name, userInfo);
    });
    return;
  }
  deliver(name, userInfo);
}

void NotificationCenter::deliver(const QString& name, const QVariantMap& userInfo) {
  // Observers may add or remove observers (or destroy contexts) while being told: take the
  // tokens first and look each one up again before calling it.
  std::vector<ObserverToken> tokens;
  for (const auto& o : observers_) {
    if (o.name == name) tokens.push_back(o.token);
  }
  for (ObserverToken token : tokens) {
    auto it = std::find_if(observers_.begin(), observers_.end(), [token](const Observer& o) { return o.token == token; });
    if (it == observers_.end()) continue;
    if (it->hasContext && !it->context) continue;
    Handler handler = it->handler;  // a copy: the observer may remove itself while running
    handler(userInfo);
  }
}

int NotificationCenter::observerCount(const QString& name) const {
  return static_cast<int>(std::count_if(observers_.begin(), observers_.end(), [&](const Observer& o) {
    return o.name == name && (!o.hasContext || o.context);
  }));
}

}  // namespace tovalen
