#include "platform/system/worker.h"

#include <QCoreApplication>

namespace tovalen::detail {

void deliverToMainThread(bool hasReceiver, QPointer<QObject> receiver, CancelToken token, std::function<void()> call) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;  // shutting down: nobody is left to tell
  // The application object lives on the main thread and outlives every receiver, so the queued
  // call is safe to post from any thread; the receiver itself is checked only once there.
  QMetaObject::invokeMethod(
      app,
      [hasReceiver, receiver, token, call = std::move(call)] {
        if (hasReceiver && !receiver) return;
        if (token.isCancelled()) return;
        call();
      },
      Qt::QueuedConnection);
}

}  // namespace tovalen::detail
