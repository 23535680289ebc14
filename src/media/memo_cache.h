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
// A result made from a file (a request naming its source) stands for that file only while the file
// holds the bytes it was made from (file_identity.h): each result records the file as it was
// before the computation read it, and a request for a result whose file changed since, or a
// running computation whose file changed since it was asked for, starts a new computation; the
// computation it supersedes still answers its own waiters, and only the newest is stored.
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
#include "platform/system/file_identity.h"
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
  /// START when given, else on Qt's global pool). SOURCE, when given, is the file COMPUTE reads:
  /// an answer from memory or from a running computation stands only while that file is unchanged.
  void request(const Key& key, QObject* context, Done done, std::function<Result()> compute, Start start = {},
               const QString& source = {}) {
    Waiter waiter{context != nullptr, QPointer<QObject>(context), std::move(done)};
    // The file as it is now, looked at before the lock: a stat.
    const std::optional<FileIdentity> now = source.isEmpty() ? std::nullopt : FileIdentity::statOf(source);
    uint64_t serial = 0;
    {
      std::lock_guard lock(state_->mutex);
      if (const auto found = state_->cache.find(key); found != state_->cache.end()) {
        // An unchanged file's stat is the one recorded; one whose stat changed but for its size
        // and modification time (its digest would tell) is made again, which is never wrong.
        if (source.isEmpty() || (found->origin && now && found->origin->sameBytesAs(*now))) {
          // Used now: to the front of the order.
          state_->order.splice(state_->order.begin(), state_->order, found->place);
          deliver(std::move(waiter), Result(found->value));
          return;
        }
        state_->forget(found);  // made from the file as it was before
      }
      if (const auto current = state_->current.constFind(key); current != state_->current.cend()) {
        Running& running = state_->running[*current];
        if (source.isEmpty() || (running.asked && now && running.asked->sameStat(*now))) {
          running.waiters.append(std::move(waiter));
          return;
        }
      }
      serial = ++state_->serials;
      state_->current.insert(key, serial);
      state_->running.insert(serial, Running{now, {std::move(waiter)}});
    }
    // The computation holds the maps, not the cache: it may outlive the cache object.
    auto computation = [state = state_, key, serial, source, compute = std::move(compute)] {
      // The file as it is before the computation reads it: what the result stands for.
      const std::optional<FileIdentity> origin = source.isEmpty() ? std::nullopt : FileIdentity::of(source);
      const Result result = compute();
      QList<Waiter> waiters;
      {
        std::lock_guard lock(state->mutex);
        const auto current = state->current.constFind(key);
        if (current != state->current.cend() && *current == serial) {
          state->current.erase(current);
          if (result && (source.isEmpty() || origin)) state->store(key, result.value(), origin);
        }
        waiters = state->running.take(serial).waiters;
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
    return state_->current.contains(key);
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
    std::optional<FileIdentity> origin;        // the file it was made from, as it was then
  };
  struct Running {
    std::optional<FileIdentity> asked;  // the stat of the file when the computation was asked for
    QList<Waiter> waiters;
  };
  struct State {
    std::mutex mutex;
    QHash<Key, Entry> cache;
    std::list<Key> order;  // most recently used first
    QHash<Key, uint64_t> current;       // the newest computation of each key running
    QHash<uint64_t, Running> running;   // every computation running, superseded ones too
    uint64_t serials = 0;
    int64_t budget = std::numeric_limits<int64_t>::max();
    SizeOf sizeOf;
    int64_t bytes = 0;

    // Under the mutex.
    void forget(typename QHash<Key, Entry>::iterator entry) {
      bytes -= entry->bytes;
      order.erase(entry->place);
      cache.erase(entry);
    }
    void store(const Key& key, const Value& value, const std::optional<FileIdentity>& origin) {
      if (const auto old = cache.find(key); old != cache.end()) forget(old);
      const int64_t size = sizeOf ? std::max<int64_t>(sizeOf(value), 0) : 0;
      if (size > budget) return;
      while (!order.empty() && bytes + size > budget) forget(cache.find(order.back()));
      order.push_front(key);
      cache.insert(key, Entry{value, size, order.begin(), origin});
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
