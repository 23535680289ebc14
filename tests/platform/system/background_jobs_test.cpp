// The background job scheduler: its order (strip work first, then first come first served), its
// bounds by count and by bytes, and cancelling everything at once. The bodies are started through
// the scheduler's seam and run by the test, one at a time, except in the last test, which runs
// them on the scheduler's own threads for the thread checker.
#include "platform/system/background_jobs.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tovalen {
namespace {

using Kind = BackgroundJobs::Kind;

// Bodies started by the scheduler, held until the test runs them.
struct HeldBodies {
  std::vector<std::function<void()>> started;
  BackgroundJobs::Starter starter() {
    return [this](std::function<void()> body) { started.push_back(std::move(body)); };
  }
  // Runs the body started INDEX-th (it reports its end to the scheduler).
  void finish(size_t index) {
    std::function<void()> body = std::exchange(started.at(index), nullptr);
    ASSERT_TRUE(body) << "body " << index << " ran already";
    body();
  }
};

struct Recorder {
  QStringList ran;
  QStringList cancelled;
  BackgroundJobs::Work job(const QString& name) {
    return [this, name](const CancelToken& token) { (token.isCancelled() ? cancelled : ran) << name; };
  }
};

BackgroundJobs::Limits limits(int jobs, int heavyJobs, int64_t bytes, int64_t heavyBytes) {
  BackgroundJobs::Limits l;
  l.jobs = jobs;
  l.heavyJobs = heavyJobs;
  l.bytes = bytes;
  l.heavyBytes = heavyBytes;
  return l;
}

TEST(BackgroundJobsTest, StripWorkGoesFirstAndHeavyWorkKeepsToItsShare) {
  HeldBodies bodies;
  Recorder rec;
  BackgroundJobs jobs(limits(3, 1, 1000, 1000), bodies.starter());
  // Two proxies and a copy come first; the strips of the clips in view after them.
  jobs.submit(Kind::Heavy, 10, rec.job("proxy1"));
  jobs.submit(Kind::Heavy, 10, rec.job("proxy2"));
  jobs.submit(Kind::Heavy, 10, rec.job("copy1"));
  jobs.submit(Kind::Strip, 10, rec.job("thumbs1"));
  jobs.submit(Kind::Strip, 10, rec.job("wave1"));
  jobs.submit(Kind::Strip, 10, rec.job("thumbs2"));
  // One heavy job at a time; the rest of the slots go to strip work in the order asked.
  ASSERT_EQ(bodies.started.size(), 3u);
  BackgroundJobs::Counts c = jobs.counts();
  EXPECT_EQ(c.running, 3);
  EXPECT_EQ(c.runningHeavy, 1);
  EXPECT_EQ(c.waitingStrip, 1);
  EXPECT_EQ(c.waitingHeavy, 2);
  bodies.finish(1);  // thumbs1
  bodies.finish(2);  // wave1: thumbs2 took the slot thumbs1 freed; this one stays free
  ASSERT_EQ(bodies.started.size(), 4u);
  // A heavy job never takes a second heavy slot, even with slots free.
  EXPECT_EQ(jobs.counts().runningHeavy, 1);
  EXPECT_EQ(jobs.counts().running, 2);
  bodies.finish(0);  // proxy1 ends: proxy2 starts
  ASSERT_EQ(bodies.started.size(), 5u);
  // Strip work asked now still goes ahead of the copy that waits.
  jobs.submit(Kind::Strip, 10, rec.job("wave2"));
  ASSERT_EQ(bodies.started.size(), 6u);
  bodies.finish(4);  // proxy2: copy1 starts
  for (size_t i = 3; i < bodies.started.size(); ++i)
    if (bodies.started[i]) bodies.finish(i);
  EXPECT_EQ(rec.ran, (QStringList{"thumbs1", "wave1", "proxy1", "proxy2", "thumbs2", "wave2", "copy1"}));
  EXPECT_EQ(jobs.counts().running, 0);
}

TEST(BackgroundJobsTest, RunningJobsStayWithinTheByteBudgets) {
  HeldBodies bodies;
  Recorder rec;
  BackgroundJobs jobs(limits(8, 4, 100, 60), bodies.starter());
  jobs.submit(Kind::Heavy, 40, rec.job("h40"));
  jobs.submit(Kind::Heavy, 30, rec.job("h30"));  // 70 > 60: waits although a heavy slot is free
  jobs.submit(Kind::Strip, 50, rec.job("s50"));  // 90 <= 100
  jobs.submit(Kind::Strip, 20, rec.job("s20"));  // 110 > 100: waits, and the strip job after it too
  jobs.submit(Kind::Strip, 5, rec.job("s5"));
  ASSERT_EQ(bodies.started.size(), 2u);
  EXPECT_EQ(jobs.counts().runningBytes, 90);
  bodies.finish(0);  // h40 ends: s20 and s5 (75), and h30 waits for room (105 > 100)
  ASSERT_EQ(bodies.started.size(), 4u);
  EXPECT_EQ(jobs.counts().runningBytes, 75);
  EXPECT_EQ(jobs.counts().waitingHeavy, 1);
  bodies.finish(1);  // s50 ends: h30 fits
  ASSERT_EQ(bodies.started.size(), 5u);
  EXPECT_EQ(jobs.counts().runningBytes, 55);
  bodies.finish(2);
  bodies.finish(3);
  bodies.finish(4);
  // A job larger than the budget alone runs once nothing else does, and alone.
  jobs.submit(Kind::Strip, 5, rec.job("small"));
  jobs.submit(Kind::Heavy, 500, rec.job("huge"));
  jobs.submit(Kind::Strip, 5, rec.job("after"));
  ASSERT_EQ(bodies.started.size(), 7u);  // small and after: huge waits for the room to empty
  bodies.finish(5);
  EXPECT_EQ(bodies.started.size(), 7u);
  bodies.finish(6);
  ASSERT_EQ(bodies.started.size(), 8u);
  EXPECT_EQ(jobs.counts().runningBytes, 500);
  bodies.finish(7);
  EXPECT_EQ(rec.ran, (QStringList{"h40", "s50", "s20", "s5", "h30", "small", "after", "huge"}));
  EXPECT_EQ(jobs.counts().runningBytes, 0);
}

TEST(BackgroundJobsTest, CancelAllStopsTheRunningAndLetsTheWaitingReportAtOnce) {
  HeldBodies bodies;
  Recorder rec;
  BackgroundJobs jobs(limits(2, 1, 1000, 1000), bodies.starter());
  int stopped = 0;
  jobs.submit(Kind::Heavy, 10, rec.job("proxy"), [&] { ++stopped; });
  jobs.submit(Kind::Strip, 10, rec.job("wave"));
  jobs.submit(Kind::Heavy, 10, rec.job("copy"), [&] { ++stopped; });
  jobs.submit(Kind::Strip, 10, rec.job("thumbs"));
  ASSERT_EQ(bodies.started.size(), 2u);
  jobs.cancelAll();
  // Both running pipelines were told to stop; the waiting ones started at once, outside the limits.
  EXPECT_EQ(stopped, 2);
  ASSERT_EQ(bodies.started.size(), 4u);
  for (size_t i = 0; i < 4; ++i) bodies.finish(i);
  EXPECT_EQ(rec.cancelled, (QStringList{"proxy", "wave", "thumbs", "copy"}));
  EXPECT_TRUE(rec.ran.isEmpty());
  // The scheduler goes on with what comes after.
  jobs.submit(Kind::Heavy, 10, rec.job("later"));
  ASSERT_EQ(bodies.started.size(), 5u);
  bodies.finish(4);
  EXPECT_EQ(rec.ran, QStringList{"later"});

  // A job its asker gave up leaves the queue when the queue next moves, without its turn.
  jobs.submit(Kind::Strip, 10, rec.job("a"));
  jobs.submit(Kind::Strip, 10, rec.job("b"));
  CancelToken dropped = jobs.submit(Kind::Strip, 10, rec.job("dropped"));
  dropped.cancel();
  jobs.submit(Kind::Strip, 10, rec.job("c"));
  ASSERT_EQ(bodies.started.size(), 8u);  // a, b, then dropped (outside the limits)
  EXPECT_EQ(jobs.counts().running, 2);
  bodies.finish(7);
  EXPECT_EQ(rec.cancelled.back(), "dropped");
  bodies.finish(5);
  ASSERT_EQ(bodies.started.size(), 9u);  // c
  bodies.finish(6);
  bodies.finish(8);
  EXPECT_EQ(jobs.counts().running, 0);
}

TEST(BackgroundJobsTest, OnItsOwnThreadsNoMoreRunThanTheLimitAndCancelAllEndsThem) {
  BackgroundJobs jobs(limits(3, 1, 1 << 20, 1 << 20));
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int most = 0;
  int mostHeavy = 0;
  int runningHeavy = 0;
  int ended = 0;
  bool release = false;
  auto body = [&](bool heavy) {
    return [&, heavy](const CancelToken& token) {
      std::unique_lock lock(mutex);
      ++running;
      if (heavy) ++runningHeavy;
      most = std::max(most, running);
      mostHeavy = std::max(mostHeavy, runningHeavy);
      changed.notify_all();
      // Waits to be let go, or for its stop.
      changed.wait(lock, [&] { return release || token.isCancelled(); });
      --running;
      if (heavy) --runningHeavy;
      ++ended;
      changed.notify_all();
    };
  };
  const auto stop = [&] {
    std::lock_guard lock(mutex);
    changed.notify_all();
  };
  for (int i = 0; i < 12; ++i) jobs.submit(i % 3 == 0 ? Kind::Heavy : Kind::Strip, 1000, body(i % 3 == 0), stop);
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return running == 3; });
    release = true;
    changed.notify_all();
    changed.wait(lock, [&] { return ended >= 6; });
    release = false;
  }
  int mostWithinLimits = 0;
  int mostHeavyWithinLimits = 0;
  {
    // Cancelled jobs that waited run at once, beside the ones still stopping: measured before.
    std::lock_guard lock(mutex);
    mostWithinLimits = most;
    mostHeavyWithinLimits = mostHeavy;
  }
  jobs.cancelAll();
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return ended == 12; });
  }
  EXPECT_EQ(mostWithinLimits, 3);
  EXPECT_EQ(mostHeavyWithinLimits, 1);
}

TEST(BackgroundJobsTest, PictureBytesCountUnknownSizesAsFullHD) {
  EXPECT_EQ(BackgroundJobs::pictureBytes(QSize(640, 360), 1.5, 10), 640 * 360 * 15);
  EXPECT_EQ(BackgroundJobs::pictureBytes(QSize(), 4, 1), 1920 * 1080 * 4);
  EXPECT_EQ(BackgroundJobs::pictureBytes(QSize(0, 5), 4, 0), 1920 * 1080 * 4);
}

}  // namespace
}  // namespace tovalen
