// Delayed and cancellable work.
//
// CancelToken: a shared cancel flag that a worker tests cooperatively; its sleeps end early when
// the flag is raised. DelayedTask: a single-shot task on a Clock (the main thread's, for engine
// work), tied to a context object; cancelling stops the timer, so a cancelled task can never run
// afterwards, and start() replaces a pending run (a debounce).
#pragma once

#include "platform/system/clock.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

namespace tovalen {

class CancelToken {
 public:
  /// A new, not cancelled token; copies share the flag.
  CancelToken();

  /// Raises the flag and wakes every sleepFor() of this token; thread-safe.
  void cancel() const;
  /// True once cancel() was called on any copy; thread-safe.
  bool isCancelled() const;
  /// Sleeps for DELAY; returns false at once when cancelled before or during the sleep.
  bool sleepFor(std::chrono::milliseconds delay) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class DelayedTask {
 public:
  /// A task timed by CLOCK that runs only while CONTEXT (when given) is alive.
  explicit DelayedTask(std::shared_ptr<Clock> clock, QObject* context = nullptr);
  ~DelayedTask();
  DelayedTask(const DelayedTask&) = delete;
  DelayedTask& operator=(const DelayedTask&) = delete;

  /// Runs BODY once after DELAY, replacing any pending run.
  void start(std::chrono::milliseconds delay, std::function<void()> body);
  /// Starts the last body again with the last delay (nothing when there was none).
  void restart();
  /// Stops a pending run; BODY will not be called.
  void cancel();
  /// True between start() and the run (or cancel()).
  bool isPending() const { return timer_ != 0; }

 private:
  void fire();

  std::shared_ptr<Clock> clock_;
  bool hasContext_ = false;
  QPointer<QObject> context_;
  Clock::TimerId timer_ = 0;
  std::function<void()> body_;
  std::chrono::milliseconds delay_{0};
};

}  // namespace tovalen
