#include "platform/av/read_ahead_source.h"

#include <algorithm>

namespace tovalen {

ReadAheadSource::ReadAheadSource(MediaSource source, int depth, MediaError cancelled)
    : source_(std::move(source)), depth_(static_cast<size_t>(std::max(1, depth))), cancelledError_(std::move(cancelled)) {}

ReadAheadSource::~ReadAheadSource() {
  cancel();
  if (thread_.joinable()) thread_.join();
}

MediaSource ReadAheadSource::source() {
  return [this] { return next(); };
}

void ReadAheadSource::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
}

MediaPull ReadAheadSource::next() {
  std::unique_lock lock(mutex_);
  if (!started_ && !cancelled_) {
    started_ = true;
    thread_ = std::thread([this] { run(); });
  }
  changed_.wait(lock, [this] { return cancelled_ || !queue_.empty() || finished_; });
  if (cancelled_) return cancelledError_;
  if (queue_.empty()) return MediaSourceEnd{};  // only after the source's own end was taken
  MediaPull pull = std::move(queue_.front());
  queue_.pop_front();
  lock.unlock();
  changed_.notify_all();
  return pull;
}

void ReadAheadSource::run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return cancelled_ || queue_.size() < depth_; });
      if (cancelled_) return;
    }
    MediaPull pull = source_();
    const bool last = !std::holds_alternative<Frame>(pull) && !std::holds_alternative<AudioBuffer>(pull);
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(pull));
      finished_ = last;
    }
    changed_.notify_all();
    if (last) return;
  }
}

}  // namespace tovalen
