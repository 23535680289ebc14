/*
 * Provides cancellable waits and turns service seconds into clock durations and millisecond
 * time-outs. A ServiceTiming looks up its clock and scale at each call, so a change to the
 * process-wide ones reaches later waits but not timers already started.
 */
#include "ai/service_timing.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

namespace tovalen::ai {

// The source's id becomes 0, so its destructor cannot cancel the timer that moved here.
ScheduledWait::ScheduledWait(ScheduledWait&& other) noexcept
    : clock_(std::move(other.clock_)), id_(std::exchange(other.id_, 0)) {}

ScheduledWait& ScheduledWait::operator=(ScheduledWait&& other) noexcept {
  if (this != &other) {
    // The old timer must be stopped first, or it would still fire with no handle left to cancel
    // it.
    cancel();
    clock_ = std::move(other.clock_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void ScheduledWait::cancel() {
  if (clock_ && id_ != 0) clock_->cancelTimer(id_);
  id_ = 0;
  clock_.reset();
}

namespace {

std::atomic<double> g_timeScale{1.0};
std::shared_ptr<Clock> g_processClock;  // main thread only

}  // namespace

double ServiceTiming::processTimeScale() { return g_timeScale.load(); }

bool ServiceTiming::setProcessTimeScale(double factor) {
  if (!std::isfinite(factor) || factor <= 0) return false;
  g_timeScale.store(factor);
  return true;
}

std::shared_ptr<Clock> ServiceTiming::processClock() {
  if (!g_processClock) g_processClock = SystemClock::create();
  return g_processClock;
}

void ServiceTiming::setProcessClock(std::shared_ptr<Clock> clock) { g_processClock = std::move(clock); }

std::shared_ptr<Clock> ServiceTiming::clock() const { return clock_ ? clock_ : processClock(); }

double ServiceTiming::scale() const { return scale_ > 0 ? scale_ : processTimeScale(); }

Clock::Duration ServiceTiming::scaled(double seconds) const {
  const double ns = std::max(0.0, seconds) * scale() * 1e9;
  // Capping before the conversion keeps a huge wait from overflowing the integer type.
  const double cap = static_cast<double>(std::numeric_limits<Clock::Duration::rep>::max() / 2);
  return Clock::Duration(static_cast<Clock::Duration::rep>(std::llround(std::min(ns, cap))));
}

int ServiceTiming::timeoutMs(double seconds) const {
  const double ms = std::max(0.0, seconds) * scale() * 1000.0;
  if (ms >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  // The floor of 1 matters for small scales: 0.3 s at scale 0.001 is 0.3 ms, which would round to
  // 0.
  return std::max(1, static_cast<int>(std::llround(ms)));
}

ScheduledWait ServiceTiming::wait(double seconds, std::function<void()> done) const {
  std::shared_ptr<Clock> c = clock();
  const Clock::TimerId id = c->startTimer(scaled(seconds), std::move(done));
  return ScheduledWait(std::move(c), id);
}

}  // namespace tovalen::ai
