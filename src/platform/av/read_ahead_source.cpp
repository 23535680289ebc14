/*
 * Runs a source on a worker thread that fills a bounded queue, which next() empties in order. One
 * mutex guards the queue and flags, and one condition variable serves the consumer, the worker and
 * waitForReadAhead(), so changes wake them all. The first next() starts the worker; cancelling or
 * the source's last pull ends it.
 */
#include "platform/av/read_ahead_source.h"

#include <algorithm>

namespace tovalen {

namespace {

int64_t pullBytes(const MediaPull& pull) {
  if (const auto* frame = std::get_if<Frame>(&pull)) return frame->byteCount();
  int64_t bytes = 0;
  if (const auto* pcm = std::get_if<AudioBuffer>(&pull))
    for (const QByteArray& plane : pcm->planes) bytes += plane.size();
  return bytes;
}

}  // namespace

ReadAheadSource::ReadAheadSource(MediaSource source, int depth, MediaError cancelled, int64_t maxBytes)
    : source_(std::move(source)),
      bound_{static_cast<size_t>(std::max(1, depth)), maxBytes},
      cancelledError_(std::move(cancelled)) {}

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
  // Checked before the queue, so pulls still waiting there are not delivered after a cancel.
  if (cancelled_) return cancelledError_;
  if (queue_.empty()) return MediaSourceEnd{};  // only after the source's own end was taken
  MediaPull pull = std::move(queue_.front());
  queue_.pop_front();
  lock.unlock();
  changed_.notify_all();
  return pull;
}

ReadAheadSource::Waiting ReadAheadSource::waitForReadAhead() {
  std::unique_lock lock(mutex_);
  // Before the first next() no thread runs and nothing would end the wait. The room is checked
  // besides full_, which stays true after a pull is taken until the worker wakes.
  if (started_)
    changed_.wait(lock, [this] { return cancelled_ || finished_ || (full_ && !bound_.hasRoom(queue_.size(), queuedBytes())); });
  return {queue_.size(), queuedBytes()};
}

int64_t ReadAheadSource::queuedBytes() const {
  int64_t bytes = 0;
  for (const MediaPull& pull : queue_) bytes += pullBytes(pull);
  return bytes;
}

void ReadAheadSource::run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (!cancelled_ && !bound_.hasRoom(queue_.size(), queuedBytes())) {
        full_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return cancelled_ || bound_.hasRoom(queue_.size(), queuedBytes()); });
        full_ = false;
      }
      if (cancelled_) return;
    }
    // Pulled without the lock, so next() and cancel() need not wait for the source. Only this
    // thread adds to the queue, so the room found above remains.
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
