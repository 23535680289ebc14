// MemoCache: results of costly media work kept within a byte budget, one computation per key
// however many ask for it at once.
//
// A request is answered from memory when its key is finished; joins the computation when one is
// running for the key; otherwise starts one (on Qt's global pool, or through the request's own
// start function, such as the background job scheduler) and registers it before anything else
// can ask, so one key never has two computations. Every waiter gets the same result or the same
// error. A result is stored (an empty one too); an error is not, so the next request for the key
// computes again. Nothing is cancelled: a requester that goes away is simply not called, and the
// computation ends and is stored for later requests.
//
// Stored results are measured by the cache's size function and kept while they fit its budget:
// storing one that does not fit evicts the least recently used results (answering a request from
// memory counts as a use) until it does; a result larger than the whole budget is handed to its
// waiters and not kept. A cache made without a budget keeps everything.
//
// Callers ask on the main thread; answers come back there, always after the request returned,
// and only while the caller's context object lives.
#pragma once

#include "core/media_error.h"
#include "platform/system/worker.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <limits>
#include <list>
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
  /// Runs a computation on a worker.
  using Start = std::function<void(std::function<void()> computation)>;
  /// The bytes a stored result holds.
  using SizeOf = std::function<int64_t(const Value&)>;

  /// A cache that keeps every result.
  MemoCache() = default;
  /// A cache that keeps the most recently used results within BUDGET bytes, as SIZEOF measures them.
  MemoCache(int64_t budget, SizeOf sizeOf) {
    state_->budget = budget;
    state_->sizeOf = std::move(sizeOf);
  }

  /// Answers KEY to DONE (on the main thread; while CONTEXT lives, when one is given): from
  /// memory, from the computation running for it, or from COMPUTE, run on a worker (through
  /// START when given, else on Qt's global pool).
  void request(const Key& key, QObject* context, Done done, std::function<Result()> compute, Start start = {}) {
    Waiter waiter{context != nullptr, QPointer<QObject>(context), std::move(done)};
    {
      std::lock_guard lock(state_->mutex);
      if (const auto found = state_->cache.find(key); found != state_->cache.end()) {
        // Used now: to the front of the order.
        state_->order.splice(state_->order.begin(), state_->order, found->place);
        deliver(std::move(waiter), Result(found->value));
        return;
      }
      if (const auto running = state_->inProgress.find(key); running != state_->inProgress.end()) {
        running->append(std::move(waiter));
        return;
      }
      state_->inProgress.insert(key, {std::move(waiter)});
    }
    // The computation holds the maps, not the cache: it may outlive the cache object.
    auto computation = [state = state_, key, compute = std::move(compute)] {
      const Result result = compute();
      QList<Waiter> waiters;
      {
        std::lock_guard lock(state->mutex);
        if (result) state->store(key, result.value());
        waiters = state->inProgress.take(key);
      }
      for (Waiter& w : waiters) deliver(std::move(w), result);
    };
    if (start) {
      start(std::move(computation));
    } else {
      startInPool(nullptr, std::move(computation));
    }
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
  /// The bytes the stored results hold (0 for a cache without a budget).
  int64_t storedBytes() const {
    std::lock_guard lock(state_->mutex);
    return state_->bytes;
  }

 private:
  struct Waiter {
    bool hasContext = false;
    QPointer<QObject> context;
    Done done;
  };
  struct Entry {
    Value value;
    int64_t bytes = 0;
    typename std::list<Key>::iterator place;  // in `order`
  };
  struct State {
    std::mutex mutex;
    QHash<Key, Entry> cache;
    std::list<Key> order;  // most recently used first
    QHash<Key, QList<Waiter>> inProgress;
    int64_t budget = std::numeric_limits<int64_t>::max();
    SizeOf sizeOf;
    int64_t bytes = 0;

    // Under the mutex.
    void store(const Key& key, const Value& value) {
      const int64_t size = sizeOf ? std::max<int64_t>(sizeOf(value), 0) : 0;
      if (size > budget) return;
      while (!order.empty() && bytes + size > budget) {
        const auto evicted = cache.find(order.back());
        bytes -= evicted->bytes;
        cache.erase(evicted);
        order.pop_back();
      }
      order.push_front(key);
      cache.insert(key, Entry{value, size, order.begin()});
      bytes += size;
    }
  };
  static void deliver(Waiter waiter, Result result) {
    detail::deliverToMainThread(waiter.hasContext, waiter.context, CancelToken(),
                                [done = std::move(waiter.done), result = std::move(result)] { done(result); });
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tovalen
