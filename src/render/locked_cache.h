// Caches a compositor shares between the threads that draw its frames.
//
// Every access takes the cache's lock only to look up, insert or replace: the work of making a
// value (reading, decoding, parsing a file) runs outside it, so two frames that miss at once may
// both make it and the later insert wins. Values are shared and immutable, so an evicted value
// stays valid for a frame still using it.
#pragma once

#include <QHash>

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace tovalen {

/// A map from KEY to shared immutable values, with an optional count limit (oldest out first).
template <typename Key, typename Value>
class LockedCache {
 public:
  /// A cache keeping at most COUNTLIMIT values (0: no limit).
  explicit LockedCache(int countLimit = 0) : countLimit_(countLimit) {}

  /// The value of KEY, or null.
  std::shared_ptr<const Value> object(const Key& key) const {
    std::lock_guard lock(mutex_);
    return values_.value(key);
  }
  /// Stores VALUE for KEY, evicting the oldest entries beyond the count limit.
  void setObject(const Key& key, std::shared_ptr<const Value> value) {
    std::lock_guard lock(mutex_);
    if (!values_.contains(key)) order_.push_back(key);
    values_.insert(key, std::move(value));
    while (countLimit_ > 0 && values_.size() > countLimit_) {
      values_.remove(order_.front());
      order_.pop_front();
    }
  }
  /// Forgets KEY.
  void removeObject(const Key& key) {
    std::lock_guard lock(mutex_);
    if (values_.remove(key) > 0) std::erase(order_, key);
  }
  /// The value of KEY; when there is none, MAKE() outside the lock, stored unless null.
  template <typename Make>
  std::shared_ptr<const Value> objectOrMake(const Key& key, Make&& make) {
    if (std::shared_ptr<const Value> found = object(key)) return found;
    std::shared_ptr<const Value> made = make();
    if (made) setObject(key, made);
    return made;
  }
  /// The number of values held.
  int count() const {
    std::lock_guard lock(mutex_);
    return int(values_.size());
  }

 private:
  mutable std::mutex mutex_;
  QHash<Key, std::shared_ptr<const Value>> values_;
  std::deque<Key> order_;
  int countLimit_;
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
