// Waiting in a test for something the event loop brings about, under a generous limit.
#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>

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

}  // namespace tovalen::test
