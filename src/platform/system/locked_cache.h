// Caches shared between threads: a compositor's, between the threads that draw its frames, and
// the pictures kept for drawing, between every reader of them.
//
// Every access takes the cache's lock only to look up, insert or replace: the work of making a
// value (reading, decoding, parsing a file) runs outside it, so two threads that miss at once may
// both make it and the later insert wins. Values are shared and immutable, so an evicted value
// stays valid for a thread still using it.
#pragma once

#include <QHash>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace tovalen {

/// A map from KEY to shared immutable values, with an optional count limit and an optional
/// budget for the costs (bytes) of the values held (oldest out first).
template <typename Key, typename Value>
class LockedCache {
 public:
  /// A cache keeping at most COUNTLIMIT values whose costs add up to at most COSTLIMIT (0: no limit).
  explicit LockedCache(int countLimit = 0, int64_t costLimit = 0) : countLimit_(countLimit), costLimit_(costLimit) {}

  /// The value of KEY, or null.
  std::shared_ptr<const Value> object(const Key& key) const {
    std::lock_guard lock(mutex_);
    return values_.value(key).value;
  }
  /// Stores VALUE of COST for KEY, evicting the oldest entries beyond the limits (VALUE itself
  /// when its cost alone is over the budget).
  void setObject(const Key& key, std::shared_ptr<const Value> value, int64_t cost = 0) {
    std::lock_guard lock(mutex_);
    const auto old = values_.constFind(key);
    if (old == values_.constEnd()) {
      order_.push_back(key);
    } else {
      totalCost_ -= old->cost;
    }
    values_.insert(key, Entry{std::move(value), cost});
    totalCost_ += cost;
    while (!order_.empty() && ((countLimit_ > 0 && values_.size() > countLimit_) ||
                               (costLimit_ > 0 && totalCost_ > costLimit_))) {
      totalCost_ -= values_.take(order_.front()).cost;
      order_.pop_front();
    }
  }
  /// Forgets KEY.
  void removeObject(const Key& key) {
    std::lock_guard lock(mutex_);
    const auto found = values_.constFind(key);
    if (found == values_.constEnd()) return;
    totalCost_ -= found->cost;
    values_.erase(found);
    std::erase(order_, key);
  }
  /// The value of KEY; when there is none, MAKE() outside the lock, stored unless null.
  template <typename Make>
  std::shared_ptr<const Value> objectOrMake(const Key& key, Make&& make) {
    return objectOrMake(key, std::forward<Make>(make), [](const Value&) { return int64_t(0); });
  }
  /// The same, storing what MAKE() made at the cost COSTOF(value).
  template <typename Make, typename CostOf>
  std::shared_ptr<const Value> objectOrMake(const Key& key, Make&& make, CostOf&& costOf) {
    if (std::shared_ptr<const Value> found = object(key)) return found;
    std::shared_ptr<const Value> made = make();
    if (made) setObject(key, made, costOf(*made));
    return made;
  }
  /// The number of values held.
  int count() const {
    std::lock_guard lock(mutex_);
    return int(values_.size());
  }
  /// The sum of the costs of the values held.
  int64_t totalCost() const {
    std::lock_guard lock(mutex_);
    return totalCost_;
  }

 private:
  struct Entry {
    std::shared_ptr<const Value> value;
    int64_t cost = 0;
  };
  mutable std::mutex mutex_;
  QHash<Key, Entry> values_;
  std::deque<Key> order_;
  int countLimit_;
  int64_t costLimit_;
  int64_t totalCost_ = 0;
};

/// One shared immutable value that frames read and replace as a whole.
template <typename Value>
class LockedSlot {
 public:
  /// The value held, or null.
  std::shared_ptr<const Value> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  /// Replaces the value.
  void set(std::shared_ptr<const Value> value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Value> value_;
};

}  // namespace tovalen
