// MemoCache: results of costly media work kept for the life of the process, one computation per
// key however many ask for it at once.
//
// A request is answered from memory when its key is finished; joins the computation when one is
// running for the key; otherwise starts one on Qt's global pool and registers it before anything
// else can ask, so one key never has two computations. Every waiter gets the same result or the
// same error. A result is stored (an empty one too); an error is not, so the next request for
// the key computes again. Nothing is evicted or cancelled: a requester that goes away is simply
// not called, and the computation ends and is stored for later requests.
//
// Callers ask on the main thread; answers come back there, always after the request returned,
// and only while the caller's context object lives.
#pragma once

#include "core/media_error.h"
#include "platform/system/worker.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tovalen {

template <typename Key, typename Value>
class MemoCache {
 public:
  using Result = MediaResult<Value>;
  using Done = std::function<void(const Result&)>;

  /// Answers KEY to DONE (on the main thread; while CONTEXT lives, when one is given): from
  /// memory, from the computation running for it, or from COMPUTE, run on a worker.
  void request(const Key& key, QObject* context, Done done, std::function<Result()> compute) {
    Waiter waiter{context != nullptr, QPointer<QObject>(context), std::move(done)};
    {
      std::lock_guard lock(state_->mutex);
      if (const auto found = state_->cache.constFind(key); found != state_->cache.cend()) {
        deliver(std::move(waiter), Result(*found));
        return;
      }
      if (const auto running = state_->inProgress.find(key); running != state_->inProgress.end()) {
        running->append(std::move(waiter));
        return;
      }
      state_->inProgress.insert(key, {std::move(waiter)});
    }
    // The computation holds the maps, not the cache: it may outlive the cache object.
    startInPool(nullptr, [state = state_, key, compute = std::move(compute)] {
      const Result result = compute();
      QList<Waiter> waiters;
      {
        std::lock_guard lock(state->mutex);
        if (result) state->cache.insert(key, result.value());
        waiters = state->inProgress.take(key);
      }
      for (Waiter& w : waiters) deliver(std::move(w), result);
    });
  }

  /// True when KEY's result is stored.
  bool contains(const Key& key) const {
    std::lock_guard lock(state_->mutex);
    return state_->cache.contains(key);
  }
  /// True while a computation for KEY runs.
  bool isComputing(const Key& key) const {
    std::lock_guard lock(state_->mutex);
    return state_->inProgress.contains(key);
  }

 private:
  struct Waiter {
    bool hasContext = false;
    QPointer<QObject> context;
    Done done;
  };
  struct State {
    std::mutex mutex;
    QHash<Key, Value> cache;
    QHash<Key, QList<Waiter>> inProgress;
  };
  static void deliver(Waiter waiter, Result result) {
    detail::deliverToMainThread(waiter.hasContext, waiter.context, CancelToken(),
                                [done = std::move(waiter.done), result = std::move(result)] { done(result); });
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tovalen
