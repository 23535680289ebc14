#include "platform/system/worker.h"

#include "platform/system/tsan_annotations.h"

#include <QCoreApplication>
#include <QEvent>
#include <QRunnable>
#include <QThreadPool>

namespace tovalen {

namespace {

// The hand-offs below are built from objects of our own rather than a queued invokeMethod or a
// std::function given to the pool: the object is complete before Qt takes it, so ThreadSanitizer
// can be told that everything up to the hand-off happens before the other thread's first access.
// Qt's event queue and pool queue order the two, but inside code the tool does not see.

// One call posted to the main thread.
class CallEvent : public QEvent {
 public:
  static QEvent::Type kind() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  explicit CallEvent(std::function<void()> call) : QEvent(kind()), call_(std::move(call)) {}
  // Qt deletes a posted event on the receiving thread, also one it drops unrun.
  ~CallEvent() override { TOVALEN_TSAN_ACQUIRE(this); }
  void run() { call_(); }

 private:
  std::function<void()> call_;
};

// Runs the calls posted to the main thread there.
class CallRunner : public QObject {
 public:
  bool event(QEvent* e) override { return runPostedCall(e) || QObject::event(e); }
};

// One task for a thread pool, deleted by the pool after it ran (or when it was dropped unrun).
class PoolTask : public QRunnable {
 public:
  explicit PoolTask(std::function<void()> task) : task_(std::move(task)) {}
  ~PoolTask() override { TOVALEN_TSAN_ACQUIRE(this); }
  void run() override {
    TOVALEN_TSAN_ACQUIRE(this);
    task_();
  }

 private:
  std::function<void()> task_;
};

}  // namespace

void postToMainThread(std::function<void()> call) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;  // shutting down: nobody is left to tell
  // Made on whichever thread posts first and moved to the main thread, where it stays.
  static CallRunner* const runner = [app] {
    auto* r = new CallRunner;
    r->moveToThread(app->thread());
    return r;
  }();
  postCall(runner, std::move(call));
}

void postCall(QObject* receiver, std::function<void()> call) {
  auto* event = new CallEvent(std::move(call));
  TOVALEN_TSAN_RELEASE(event);
  QCoreApplication::postEvent(receiver, event);
}

void acquirePostedEvent(const QEvent* event) { TOVALEN_TSAN_ACQUIRE(event); }

bool runPostedCall(QEvent* event) {
  acquirePostedEvent(event);  // before the first look at it, its type included
  if (event->type() != CallEvent::kind()) return false;
  static_cast<CallEvent*>(event)->run();
  return true;
}

QThreadPool* backgroundPool() {
  static QThreadPool* const pool = [] {
    auto* made = new QThreadPool;  // lives as long as the process
    // As Qt waits for its own pool: what runs here is done before the application goes.
    qAddPostRoutine([] { backgroundPool()->waitForDone(); });
    return made;
  }();
  return pool;
}

void startInPool(QThreadPool* pool, std::function<void()> task) {
  auto* runnable = new PoolTask(std::move(task));
  TOVALEN_TSAN_RELEASE(runnable);
  (pool ? pool : backgroundPool())->start(runnable);
}

namespace detail {

void deliverToMainThread(bool hasReceiver, QPointer<QObject> receiver, CancelToken token, std::function<void()> call) {
  // The receiver is checked only on the main thread, where it lives and dies.
  postToMainThread([hasReceiver, receiver, token, call = std::move(call)] {
    if (hasReceiver && !receiver) return;
    if (token.isCancelled()) return;
    call();
  });
}

}  // namespace detail

}  // namespace tovalen
