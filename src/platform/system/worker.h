// Background work whose result comes back to the main thread.
//
// Worker::run() runs WORK on a thread pool with a CancelToken it can test (and sleep on). The
// result is handed to ON_RESULT on the main thread, but only while RECEIVER (when given) is still
// alive there and the token was not cancelled before the hand-over: a view or engine that went
// away, or a caller that lost interest, is never called back. The receiver is only looked at on
// the main thread, where it lives and dies, so its check cannot race with its destruction.
#pragma once

#include "platform/system/cancellable_task.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tovalen {

/// Queues CALL to the main thread from any thread (nothing when no application exists).
void postToMainThread(std::function<void()> call);
/// Queues CALL to RECEIVER's thread, from any thread while RECEIVER lives; RECEIVER's event()
/// hands the event to runPostedCall().
void postCall(QObject* receiver, std::function<void()> call);
/// Runs EVENT when it is a call of postCall() (true); false for any other event.
bool runPostedCall(QEvent* event);
/// Orders what the thread that posted EVENT with postCall() did before posting it before what
/// this thread does next, for the thread sanitizer, which cannot see the order Qt's event queue
/// gives. Called before the first look at any event that may have been posted by a worker (its
/// type included), e.g. in an application-wide event filter; nothing in other builds.
void acquirePostedEvent(const QEvent* event);
/// The pool the program's own background work runs on when it names no pool of its own, waited
/// for when the application goes. Not Qt's global pool: Qt cuts the conversion and smooth
/// scaling of a large picture into pieces run on that pool and waits for them, so work of ours
/// that waits there for a thread that draws (a dropped pipeline joined) would hold the pieces
/// back for ever once it held every thread of it, and every thread that draws would stop.
QThreadPool* backgroundPool();
/// Starts TASK on POOL (backgroundPool() when null).
void startInPool(QThreadPool* pool, std::function<void()> task);

namespace detail {
/// Queues CALL to the main thread; there it runs unless RECEIVER died or TOKEN was cancelled.
void deliverToMainThread(bool hasReceiver, QPointer<QObject> receiver, CancelToken token, std::function<void()> call);
}  // namespace detail

class Worker {
 public:
  /// Starts WORK(token) on POOL (backgroundPool() when null) and returns its token.
  template <typename Work, typename OnResult>
  static CancelToken run(QObject* receiver, Work work, OnResult onResult, QThreadPool* pool = nullptr,
                         CancelToken token = CancelToken()) {
    using Result = std::invoke_result_t<Work, const CancelToken&>;
    const bool hasReceiver = receiver != nullptr;
    QPointer<QObject> guard(receiver);
    auto task = [work = std::move(work), onResult = std::move(onResult), hasReceiver, guard, token]() mutable {
      if (token.isCancelled()) return;
      if constexpr (std::is_void_v<Result>) {
        work(token);
        detail::deliverToMainThread(hasReceiver, guard, token, [onResult = std::move(onResult)]() mutable { onResult(); });
      } else {
        // Results may be move-only: keep them in a shared box for the copyable std::function.
        auto box = std::make_shared<Result>(work(token));
        detail::deliverToMainThread(hasReceiver, guard, token,
                                    [onResult = std::move(onResult), box]() mutable { onResult(std::move(*box)); });
      }
    };
    startInPool(pool, std::move(task));
    return token;
  }
};

}  // namespace tovalen
