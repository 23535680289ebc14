// ReadAheadSource: runs a MediaSource on a thread of its own, a few pulls ahead of its consumer.
//
// A writer lane encodes on its own thread; the pictures it encodes are decoded and composed by
// its source. Pulling them on a second thread lets decoding and composing of the next frames run
// while the current one is encoded, so the two stages overlap instead of taking turns.
//
// - The thread starts with the first `next()` and pulls until the source ends or fails (that
//   pull is queued last) or the reader is cancelled; at most DEPTH pulls wait in the queue, and
//   it pulls again only while those waiting hold fewer than MAXBYTES of pictures and sound (so
//   one huge picture waits alone).
// - `cancel()` (any thread, any time) stops the thread after the pull it is in and makes every
//   later `next()` answer the cancelled error; the destructor cancels and joins.
#pragma once

#include "platform/av/media_pump.h"
#include "platform/av/picture_budget.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tovalen {

class ReadAheadSource {
 public:
  /// Reads SOURCE ahead, at most DEPTH (at least 1) pulls and about MAXBYTES; a cancelled read
  /// answers CANCELLED.
  ReadAheadSource(MediaSource source, int depth, MediaError cancelled, int64_t maxBytes = kDefaultMaxBytes);
  ~ReadAheadSource();
  ReadAheadSource(const ReadAheadSource&) = delete;
  ReadAheadSource& operator=(const ReadAheadSource&) = delete;

  /// The next pull of the source, in order; waits for it. One consumer thread at a time.
  MediaPull next();
  /// A MediaSource yielding next(); this object must outlive its use.
  MediaSource source();
  /// Stops reading ahead (any thread, any time).
  void cancel();

  /// The bytes of pictures and sound read ahead by default: 128 MiB.
  static constexpr int64_t kDefaultMaxBytes = int64_t(128) << 20;
  /// The pulls waiting for the consumer.
  struct Waiting {
    size_t pulls = 0;   ///< how many
    int64_t bytes = 0;  ///< the bytes of their pictures and sound
  };
  /// Waits until the thread has read as far ahead as it may (the queue full, or the source ended,
  /// or the read cancelled), then tells what waits. For checks of the bound.
  Waiting waitForReadAhead();

 private:
  void run();
  int64_t queuedBytes() const;  // under the mutex

  MediaSource source_;
  const PictureQueueBound bound_;
  const MediaError cancelledError_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<MediaPull> queue_;
  bool started_ = false;
  bool cancelled_ = false;
  bool finished_ = false;  // the source ended or failed: nothing more is pulled
  bool full_ = false;      // the thread waits for room
  std::thread thread_;
};

}  // namespace tovalen
