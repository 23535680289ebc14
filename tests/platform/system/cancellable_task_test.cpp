#include "platform/system/cancellable_task.h"
#include "platform/system/worker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using tovalen::CancelToken;
using tovalen::DelayedTask;
using tovalen::Worker;

namespace {

// Runs the event loop until DONE holds or 10 s pass.
template <typename Pred>
bool spinUntil(Pred done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  return done();
}

// Lets every queued call posted so far run.
void drain(QThreadPool& pool) {
  pool.waitForDone();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace

TEST(DelayedTask, RunsOnceAfterTheLastStartAndNeverAfterCancel) {
  QObject context;
  DelayedTask task(&context);
  int runs = 0;
  for (int i = 0; i < 3; ++i) task.start(30ms, [&] { ++runs; });  // a debounce: one run
  EXPECT_TRUE(task.isPending());
  ASSERT_TRUE(spinUntil([&] { return runs > 0; }));
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(task.isPending());

  task.restart();
  task.cancel();
  EXPECT_FALSE(task.isPending());
  DelayedTask marker(nullptr);
  bool markerRan = false;
  marker.start(80ms, [&] { markerRan = true; });  // outlasts the cancelled run's delay
  ASSERT_TRUE(spinUntil([&] { return markerRan; }));
  EXPECT_EQ(runs, 1);
}

TEST(DelayedTask, DoesNotRunWhenItsContextIsGone) {
  auto context = std::make_unique<QObject>();
  DelayedTask task(context.get());
  bool ran = false;
  task.start(10ms, [&] { ran = true; });
  context.reset();
  DelayedTask marker;
  bool markerRan = false;
  marker.start(60ms, [&] { markerRan = true; });
  ASSERT_TRUE(spinUntil([&] { return markerRan; }));
  EXPECT_FALSE(ran);
}

TEST(DelayedTask, BodyMayRestartOrDestroyItsOwnTask) {
  DelayedTask task;
  int runs = 0;
  std::function<void()> body = [&] {
    if (++runs < 3) task.start(1ms, body);
  };
  task.start(1ms, body);
  ASSERT_TRUE(spinUntil([&] { return runs == 3; }));
  EXPECT_FALSE(task.isPending());

  auto owned = std::make_unique<DelayedTask>();
  bool ran = false;
  owned->start(1ms, [&] {
    owned.reset();  // an owner that closes itself from its own timer
    ran = true;
  });
  ASSERT_TRUE(spinUntil([&] { return ran; }));
  QCoreApplication::processEvents();  // the deferred clean-up
  EXPECT_EQ(owned, nullptr);
}

TEST(CancelToken, SleepEndsEarlyWhenCancelledFromAnotherThread) {
  CancelToken token;
  CancelToken copy = token;
  EXPECT_TRUE(token.sleepFor(1ms));
  std::thread canceller([copy] {
    std::this_thread::sleep_for(20ms);
    copy.cancel();
  });
  EXPECT_FALSE(token.sleepFor(std::chrono::minutes(10)));  // would hang the test if not woken
  canceller.join();
  EXPECT_TRUE(token.isCancelled());
  EXPECT_FALSE(token.sleepFor(10s));  // already cancelled: returns at once
}

TEST(Worker, ResultArrivesOnTheMainThread) {
  QThreadPool pool;
  QObject receiver;
  QThread* workedOn = nullptr;
  QThread* deliveredOn = nullptr;
  std::unique_ptr<int> result;
  Worker::run(
      &receiver,
      [&](const CancelToken&) {
        workedOn = QThread::currentThread();
        return std::make_unique<int>(42);  // move-only results are fine
      },
      [&](std::unique_ptr<int> value) {
        deliveredOn = QThread::currentThread();
        result = std::move(value);
      },
      &pool);
  ASSERT_TRUE(spinUntil([&] { return result != nullptr; }));
  EXPECT_EQ(*result, 42);
  EXPECT_NE(workedOn, QCoreApplication::instance()->thread());
  EXPECT_EQ(deliveredOn, QCoreApplication::instance()->thread());

  bool voidDone = false;
  Worker::run(nullptr, [](const CancelToken&) {}, [&] { voidDone = true; }, &pool);
  EXPECT_TRUE(spinUntil([&] { return voidDone; }));
}

TEST(Worker, NoResultAfterTheReceiverDiedOrTheTokenWasCancelled) {
  QThreadPool pool;
  std::promise<void> gateA, gateB;
  std::shared_future<void> openA = gateA.get_future().share(), openB = gateB.get_future().share();
  int delivered = 0;

  auto receiver = std::make_unique<QObject>();
  Worker::run(
      receiver.get(), [openA](const CancelToken&) { openA.wait(); return 1; }, [&](int) { ++delivered; }, &pool);
  QObject alive;
  CancelToken token = Worker::run(
      &alive, [openB](const CancelToken&) { openB.wait(); return 2; }, [&](int) { ++delivered; }, &pool);

  receiver.reset();  // the view went away while its work was running
  token.cancel();    // the caller lost interest
  gateA.set_value();
  gateB.set_value();
  drain(pool);
  EXPECT_EQ(delivered, 0);

  // Cancelled after the result was queued but before the main thread took it: still dropped.
  CancelToken late = Worker::run(&alive, [](const CancelToken&) { return 3; }, [&](int) { ++delivered; }, &pool);
  pool.waitForDone();
  late.cancel();
  drain(pool);
  EXPECT_EQ(delivered, 0);
}

TEST(TaskDelayScale, ShortensEveryDelayAndIgnoresNonsense) {
  tovalen::setTaskDelayScale(0.001);
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    tovalen::setTaskDelayScale(bad);
  }
  EXPECT_EQ(tovalen::scaledDelay(60s), 60ms);
  DelayedTask task;
  bool ran = false;
  task.start(60s, [&] { ran = true; });
  EXPECT_TRUE(spinUntil([&] { return ran; }));
  EXPECT_TRUE(CancelToken().sleepFor(10min));  // scaled to 0.6 s
  tovalen::setTaskDelayScale(1.0);
  EXPECT_EQ(tovalen::scaledDelay(3s), 3s);
}
