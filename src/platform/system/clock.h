// Time for code that waits: the current time and single-shot timers that can be cancelled.
//
// Everything that waits on the main thread (debounces, the auto-save, playback loops, a player
// without media) takes a Clock instead of reading the wall clock or starting QTimers itself, so
// that a test can hand it a ManualClock and move time on by hand instead of sleeping.
//
// - SystemClock: steady time, and timers on one QTimer of the thread that made the clock (the
//   main thread). Timers run in order of their due time, ties in the order they were started.
// - ManualClock: time stands still until advance() moves it; advance() runs every timer that
//   falls due within the span, in order, including timers that those callbacks start, each at
//   its own due time.
//
// Timers are started, cancelled and run on the clock's own thread; now() may be read anywhere.
// A callback may start or cancel timers and may release the clock's last owner.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

class QTimer;

namespace tovalen {

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using TimerId = uint64_t;

  virtual ~Clock();

  /// Time since the clock's own start; never goes back. Thread-safe.
  virtual Duration now() const = 0;
  /// now() in seconds.
  double nowSeconds() const { return std::chrono::duration<double>(now()).count(); }

  /// Runs CALLBACK once, DELAY from now (a negative delay counts as 0); returns its id (never 0).
  TimerId startTimer(Duration delay, std::function<void()> callback);
  /// Stops timer ID so that it never runs; ids that ran, were cancelled or are 0 are ignored.
  void cancelTimer(TimerId id);
  /// True while timer ID waits to run.
  bool isTimerPending(TimerId id) const { return dueById_.count(id) != 0; }
  /// Number of timers waiting to run.
  int pendingTimerCount() const { return static_cast<int>(dueById_.size()); }

 protected:
  /// The due time of the earliest waiting timer.
  std::optional<Duration> nextDue() const;
  /// Runs the earliest timer due at or before LIMIT; false when there is none.
  bool runNextDue(Duration limit);
  /// Called when the earliest due time may have changed.
  virtual void nextDueChanged() {}

 private:
  // Keyed by due time, then id: ids grow, so ties run in the order they were started.
  std::map<std::pair<Duration, TimerId>, std::function<void()>> timers_;
  std::unordered_map<TimerId, Duration> dueById_;
  TimerId nextId_ = 1;
};

class SystemClock : public Clock, public std::enable_shared_from_this<SystemClock> {
 public:
  /// A clock on steady time whose timers run on the calling thread's event loop.
  static std::shared_ptr<SystemClock> create();
  ~SystemClock() override;

  Duration now() const override;

 protected:
  void nextDueChanged() override;

 private:
  SystemClock();
  void runDue();
  void arm(Duration due);

  std::chrono::steady_clock::time_point epoch_;
  std::unique_ptr<QTimer> timer_;
  std::optional<Duration> armedFor_;  // the due time the QTimer waits for
};

class ManualClock : public Clock {
 public:
  /// A clock standing at START.
  explicit ManualClock(Duration start = Duration::zero()) : now_(start) {}

  Duration now() const override { return now_.load(); }

  /// Moves time on by SPAN, running every timer that falls due on the way at its due time.
  void advance(Duration span) { advanceTo(now() + span); }
  /// Moves time on to TIME (no move back), running every timer due on the way.
  void advanceTo(Duration time);
  /// Moves time to the earliest timer due within SPAN and runs the timers due then; false (and
  /// time unchanged) when no timer falls due within SPAN.
  bool advanceToNextTimer(Duration span);

 private:
  std::atomic<Duration> now_;
};

}  // namespace tovalen
