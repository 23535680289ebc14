// Delayed and cancellable work.
//
// CancelToken: a shared cancel flag that a worker tests cooperatively; its sleeps end early when
// the flag is raised. DelayedTask: a single-shot task on the thread that made it (the main thread
// for engine work), tied to a context object; cancelling stops the timer, so a cancelled task can
// never run afterwards, and start() replaces a pending run (a debounce).
//
// Every delay goes through taskDelayScale(), one process-wide factor (1 by default) that tests may
// lower so that multi-second waits finish quickly.
#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace tovalen {

/// Factor applied to every DelayedTask delay and CancelToken sleep (tests shorten waits with it).
double taskDelayScale();
/// Sets the factor; values <= 0 or not finite are ignored.
void setTaskDelayScale(double scale);
/// DELAY multiplied by taskDelayScale(), at least 0.
std::chrono::milliseconds scaledDelay(std::chrono::milliseconds delay);

class CancelToken {
 public:
  /// A new, not cancelled token; copies share the flag.
  CancelToken();

  /// Raises the flag and wakes every sleepFor() of this token; thread-safe.
  void cancel() const;
  /// True once cancel() was called on any copy; thread-safe.
  bool isCancelled() const;
  /// Sleeps for DELAY (scaled); returns false at once when cancelled before or during the sleep.
  bool sleepFor(std::chrono::milliseconds delay) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class DelayedTask {
 public:
  /// The task runs only while CONTEXT (when given) is alive.
  explicit DelayedTask(QObject* context = nullptr);
  ~DelayedTask();
  DelayedTask(const DelayedTask&) = delete;
  DelayedTask& operator=(const DelayedTask&) = delete;

  /// Runs BODY once after DELAY (scaled), replacing any pending run.
  void start(std::chrono::milliseconds delay, std::function<void()> body);
  /// Starts the last body again with the last delay (nothing when there was none).
  void restart();
  /// Stops a pending run; BODY will not be called.
  void cancel();
  /// True between start() and the run (or cancel()).
  bool isPending() const;

 private:
  void fire();

  bool hasContext_ = false;
  QPointer<QObject> context_;
  std::unique_ptr<QTimer> timer_;
  std::function<void()> body_;
  std::chrono::milliseconds delay_{0};
  bool* destroyedFlag_ = nullptr;  // set while the body runs, so fire() knows if it was destroyed
};

}  // namespace tovalen
