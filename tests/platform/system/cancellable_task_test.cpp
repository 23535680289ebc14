#include "platform/system/cancellable_task.h"
#include "platform/system/clock.h"
#include "platform/system/worker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using tovalen::CancelToken;
using tovalen::Clock;
using tovalen::DelayedTask;
using tovalen::ManualClock;
using tovalen::SystemClock;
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

TEST(ManualClock, RunsDueTimersInOrderIncludingThoseStartedOnTheWay) {
  ManualClock clock(5s);
  QStringList ran;
  const auto at = [&](const char* name) { return [&ran, &clock, name] {
    ran << QStringLiteral("%1@%2").arg(QLatin1String(name)).arg(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now()).count());
  }; };
  clock.startTimer(30ms, at("c"));
  clock.startTimer(10ms, [&] {
    at("a")();
    clock.startTimer(5ms, at("b"));   // due at 15 ms, within the span: runs before c
    clock.startTimer(0ms, at("a2"));  // due at once: runs right after a
    clock.startTimer(50ms, at("late"));
  });
  clock.startTimer(30ms, at("c2"));  // same due time as c: in the order they were started
  const Clock::TimerId cancelled = clock.startTimer(20ms, at("cancelled"));
  clock.cancelTimer(cancelled);
  clock.cancelTimer(cancelled);  // twice, or an id that already ran: ignored
  EXPECT_TRUE(clock.isTimerPending(clock.startTimer(-1s, at("negative"))));  // counts as 0

  clock.advance(40ms);
  EXPECT_EQ(ran, (QStringList{"negative@5000", "a@5010", "a2@5010", "b@5015", "c@5030", "c2@5030"}));
  EXPECT_EQ(clock.now(), 5040ms);
  EXPECT_EQ(clock.pendingTimerCount(), 1);
  EXPECT_FALSE(clock.advanceToNextTimer(19ms));  // "late" is due at 5060 ms
  EXPECT_EQ(clock.now(), 5040ms);
  EXPECT_TRUE(clock.advanceToNextTimer(20ms));
  EXPECT_EQ(clock.now(), 5060ms);
  EXPECT_EQ(ran.last(), "late@5060");
}

TEST(SystemClock, RunsItsTimersOnTheEventLoop) {
  auto clock = SystemClock::create();
  const Clock::Duration start = clock->now();
  bool ran = false;
  bool cancelledRan = false;
  clock->cancelTimer(clock->startTimer(1ms, [&] { cancelledRan = true; }));
  clock->startTimer(20ms, [&] {
    ran = true;
    EXPECT_GE(clock->now() - start, 20ms);  // never early
  });
  ASSERT_TRUE(spinUntil([&] { return ran; }));
  EXPECT_FALSE(cancelledRan);
  EXPECT_EQ(clock->pendingTimerCount(), 0);

  // A timer that keeps restarting itself at once leaves the event loop its turns.
  bool queuedRan = false;
  bool stop = false;
  int spins = 0;
  std::function<void()> spin = [&] {
    ++spins;
    if (!stop) clock->startTimer(0ms, spin);
  };
  clock->startTimer(0ms, spin);
  QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { queuedRan = true; }, Qt::QueuedConnection);
  EXPECT_TRUE(spinUntil([&] { return queuedRan; }));
  stop = true;
  EXPECT_TRUE(spinUntil([&] { return clock->pendingTimerCount() == 0; }));
  EXPECT_GT(spins, 0);

  // A callback may drop the clock's last owner.
  std::shared_ptr<SystemClock> owned = SystemClock::create();
  bool dropped = false;
  owned->startTimer(0ms, [&] {
    owned.reset();
    dropped = true;
  });
  EXPECT_TRUE(spinUntil([&] { return dropped; }));
}

TEST(DelayedTask, RunsOnceAfterTheLastStartAndNeverAfterCancel) {
  auto clock = std::make_shared<ManualClock>();
  QObject context;
  DelayedTask task(clock, &context);
  int runs = 0;
  for (int i = 0; i < 3; ++i) {
    task.start(30ms, [&] { ++runs; });  // a debounce: one run, 30 ms after the last start
    clock->advance(20ms);
  }
  EXPECT_TRUE(task.isPending());
  clock->advance(9ms);
  EXPECT_EQ(runs, 0);
  clock->advance(1ms);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(task.isPending());

  task.restart();
  task.cancel();
  EXPECT_FALSE(task.isPending());
  clock->advance(1h);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(clock->pendingTimerCount(), 0);
}

TEST(DelayedTask, DoesNotRunWhenItsContextOrItselfIsGone) {
  auto clock = std::make_shared<ManualClock>();
  auto context = std::make_unique<QObject>();
  DelayedTask task(clock, context.get());
  bool ran = false;
  task.start(10ms, [&] { ran = true; });
  context.reset();
  auto dropped = std::make_unique<DelayedTask>(clock);
  dropped->start(10ms, [&] { ran = true; });
  dropped.reset();
  clock->advance(1s);
  EXPECT_FALSE(ran);
}

TEST(DelayedTask, BodyMayRestartOrDestroyItsOwnTask) {
  auto clock = std::make_shared<ManualClock>();
  DelayedTask task(clock);
  int runs = 0;
  std::function<void()> body = [&] {
    if (++runs < 3) task.start(1ms, body);
  };
  task.start(1ms, body);
  clock->advance(10ms);
  EXPECT_EQ(runs, 3);
  EXPECT_FALSE(task.isPending());

  auto owned = std::make_unique<DelayedTask>(clock);
  bool ran = false;
  owned->start(1ms, [&] {
    owned.reset();  // an owner that closes itself from its own timer
    ran = true;
  });
  clock->advance(1ms);
  EXPECT_TRUE(ran);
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
