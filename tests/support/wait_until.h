// Waiting in a test for something the event loop brings about, under a generous limit.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <thread>

namespace tovalen::test {

// Runs the event loop until PRED holds (at most TIMEOUTMS); whether it does. Unlike
// QTest::qWaitFor it blocks in the event loop between events, so a transfer runs at full speed.
template <typename Pred>
bool waitUntil(Pred pred, int timeoutMs = 60'000) {
  if (pred()) return true;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (pred()) loop.quit();
  });
  poll.start(1);
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  loop.exec();
  return pred();
}

// Runs the calls queued on this thread's event loop so far, and those they queue in turn.
inline void drainEvents() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

// What a test does between two looks at work on other threads: it sleeps a moment rather than
// spinning, which would take a core from the threads it waits for (most of one under the
// sanitizers, where the event loop's own rounds are slow).
inline void letOtherThreadsRun() { std::this_thread::sleep_for(std::chrono::microseconds(500)); }

// Runs the calls queued on this thread's event loop, and those they queue in turn, until PRED
// holds (at most TIMEOUTMS, a guard against a fault that never delivers); whether it does. Unlike
// waitUntil it enters no nested event loop, so what is deleted later stays until the test's own.
template <typename Pred>
bool processEventsUntil(Pred pred, int timeoutMs = 60'000) {
  const QDeadlineTimer guard(timeoutMs);
  while (!pred() && !guard.hasExpired()) {
    drainEvents();
    if (!pred()) letOtherThreadsRun();
  }
  return pred();
}

}  // namespace tovalen::test
