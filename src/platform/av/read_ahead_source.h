// ReadAheadSource: runs a MediaSource on a thread of its own, a few pulls ahead of its consumer.
//
// A writer lane encodes on its own thread; the pictures it encodes are decoded and composed by
// its source. Pulling them on a second thread lets decoding and composing of the next frames run
// while the current one is encoded, so the two stages overlap instead of taking turns.
//
// - The thread starts with the first `next()` and pulls until the source ends or fails (that
//   pull is queued last) or the reader is cancelled; at most DEPTH pulls wait in the queue.
// - `cancel()` (any thread, any time) stops the thread after the pull it is in and makes every
//   later `next()` answer the cancelled error; the destructor cancels and joins.
#pragma once

#include "platform/av/media_pump.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tovalen {

class ReadAheadSource {
 public:
  /// Reads SOURCE ahead, at most DEPTH (at least 1) pulls; a cancelled read answers CANCELLED.
  ReadAheadSource(MediaSource source, int depth, MediaError cancelled);
  ~ReadAheadSource();
  ReadAheadSource(const ReadAheadSource&) = delete;
  ReadAheadSource& operator=(const ReadAheadSource&) = delete;

  /// The next pull of the source, in order; waits for it. One consumer thread at a time.
  MediaPull next();
  /// A MediaSource yielding next(); this object must outlive its use.
  MediaSource source();
  /// Stops reading ahead (any thread, any time).
  void cancel();

 private:
  void run();

  MediaSource source_;
  const size_t depth_;
  const MediaError cancelledError_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<MediaPull> queue_;
  bool started_ = false;
  bool cancelled_ = false;
  bool finished_ = false;  // the source ended or failed: nothing more is pulled
  std::thread thread_;
};

}  // namespace tovalen
