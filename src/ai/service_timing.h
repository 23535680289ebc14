// The waits and time-outs of the hosted AI clients: a clock and a time scale.
//
// The clients wait (a rate limit's back-off, a poll's pause) on a Clock and give their requests
// idle time-outs, both in the services' own seconds multiplied by the time scale. The process has
// one clock (a SystemClock made on the main thread on first use) and one time scale (1 unless
// the driver's `time-scale` set another); a ServiceTiming uses them unless it was given its own,
// so a test hands a client a ManualClock and moves time by hand, and a check script shortens
// every wait at once. Main thread only, except processTimeScale(), which any thread may read.
#pragma once

#include "platform/system/clock.h"

#include <functional>
#include <memory>

namespace tovalen::ai {

/// A wait on a clock that has not run yet; dropping or cancelling it stops it.
class ScheduledWait {
 public:
  ScheduledWait() = default;
  ScheduledWait(std::shared_ptr<Clock> clock, Clock::TimerId id) : clock_(std::move(clock)), id_(id) {}
  ScheduledWait(ScheduledWait&& other) noexcept;
  ScheduledWait& operator=(ScheduledWait&& other) noexcept;
  ScheduledWait(const ScheduledWait&) = delete;
  ScheduledWait& operator=(const ScheduledWait&) = delete;
  ~ScheduledWait() { cancel(); }

  /// Stops the wait (nothing when it ran or was cancelled).
  void cancel();
  /// The wait has not run yet.
  bool isPending() const { return clock_ && clock_->isTimerPending(id_); }

 private:
  std::shared_ptr<Clock> clock_;
  Clock::TimerId id_ = 0;
};

class ServiceTiming {
 public:
  /// The process's clock and time scale.
  ServiceTiming() = default;
  /// CLOCK (null: the process's) and SCALE (0 or less: the process's).
  explicit ServiceTiming(std::shared_ptr<Clock> clock, double scale = 0) : clock_(std::move(clock)), scale_(scale) {}

  /// The clock waits run on.
  std::shared_ptr<Clock> clock() const;
  /// The factor every wait and time-out is multiplied by.
  double scale() const;

  /// SECONDS of the service's time on the clock.
  Clock::Duration scaled(double seconds) const;
  /// SECONDS of the service's time as a request's idle time-out in milliseconds (at least 1).
  int timeoutMs(double seconds) const;
  /// Runs DONE once SECONDS of the service's time have passed on the clock.
  ScheduledWait wait(double seconds, std::function<void()> done) const;

  /// The process-wide time scale (1 at start).
  static double processTimeScale();
  /// Sets the process-wide time scale; false (and nothing changed) unless FACTOR is finite and > 0.
  static bool setProcessTimeScale(double factor);
  /// The process-wide clock.
  static std::shared_ptr<Clock> processClock();
  /// Replaces the process-wide clock (null: a new SystemClock on next use).
  static void setProcessClock(std::shared_ptr<Clock> clock);

 private:
  std::shared_ptr<Clock> clock_;
  double scale_ = 0;
};

}  // namespace tovalen::ai
