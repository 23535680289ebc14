// Reading a source ahead on a thread of its own: the pulls come out in order with the end or the
// failure last, a cancel frees a consumer that waits and a producer held by a full queue, and
// what waits is bounded by bytes as well as by count.
#include "platform/av/read_ahead_source.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace tovalen {
namespace {

MediaError cancelledError() { return MediaError::make(MediaError::Cancelled, QStringLiteral("cancelled")); }

AudioBuffer numbered(int n) {
  AudioBuffer b;
  b.frameCount = n;
  return b;
}

TEST(ReadAheadSourceTest, PullsComeInOrderWithTheirEndLast) {
  for (bool fails : {false, true}) {
    int next = 0;
    ReadAheadSource ahead([&]() -> MediaPull {
      if (next < 10) return numbered(next++);
      if (fails) return MediaError::make(MediaError::DecodeFailed, QStringLiteral("broken"));
      return MediaSourceEnd{};
    }, 3, cancelledError());
    for (int i = 0; i < 10; ++i) {
      MediaPull pull = ahead.next();
      ASSERT_TRUE(std::holds_alternative<AudioBuffer>(pull));
      EXPECT_EQ(std::get<AudioBuffer>(pull).frameCount, i);
    }
    MediaPull last = ahead.next();
    if (fails) {
      ASSERT_TRUE(std::holds_alternative<MediaError>(last));
      EXPECT_EQ(std::get<MediaError>(last).code, MediaError::DecodeFailed);
    } else {
      EXPECT_TRUE(std::holds_alternative<MediaSourceEnd>(last));
    }
    EXPECT_TRUE(std::holds_alternative<MediaSourceEnd>(ahead.next()));
  }
}

TEST(ReadAheadSourceTest, ACancelFreesAWaitingConsumerAndAHeldProducer) {
  // A source that blocks until released: the consumer waits for its first pull.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  bool waiting = false;
  ReadAheadSource slow([&]() -> MediaPull {
    std::unique_lock lock(m);
    waiting = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return numbered(1);
  }, 2, cancelledError());
  std::thread consumer([&] { EXPECT_TRUE(std::holds_alternative<MediaError>(slow.next())); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return waiting; });
  }
  slow.cancel();
  consumer.join();
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();

  // A fast source fills its queue and waits for room; destroying the reader ends it.
  auto fast = std::make_unique<ReadAheadSource>([] { return MediaPull(numbered(1)); }, 2, cancelledError());
  EXPECT_TRUE(std::holds_alternative<AudioBuffer>(fast->next()));
  fast.reset();
}

TEST(ReadAheadSourceTest, WhatWaitsIsBoundedByBytesAndOnePictureAlwaysPasses) {
  const int64_t picture = Frame::allocate(64, 64).byteCount();  // 64 rows of 256 bytes
  ASSERT_EQ(picture, 64 * 256);
  struct Case {
    int64_t maxBytes;
    size_t waiting;  // pulls read ahead once the first was taken
  };
  // The thread pulls again while what waits holds less than the budget: the last pull may pass it.
  const Case cases[] = {{ReadAheadSource::kDefaultMaxBytes, 8}, {2 * picture, 2}, {2 * picture + picture / 2, 3}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxBytes);
    int made = 0;
    ReadAheadSource ahead([&]() -> MediaPull {
      if (made == 20) return MediaSourceEnd{};
      Frame f = Frame::allocate(64, 64);
      f.setPts(MediaTime::make(made++, 30));
      return f;
    }, 8, cancelledError(), c.maxBytes);
    MediaPull first = ahead.next();
    ASSERT_TRUE(std::holds_alternative<Frame>(first));
    const ReadAheadSource::Waiting waiting = ahead.waitForReadAhead();
    EXPECT_EQ(waiting.pulls, c.waiting);
    EXPECT_EQ(waiting.bytes, int64_t(c.waiting) * picture);
    // Every picture still comes, in order.
    int64_t next = 1;
    for (MediaPull pull = ahead.next(); std::holds_alternative<Frame>(pull); pull = ahead.next())
      EXPECT_EQ(std::get<Frame>(pull).pts(), MediaTime::make(next++, 30));
    EXPECT_EQ(next, 20);
  }
}

}  // namespace
}  // namespace tovalen
