#include "platform/system/clock.h"

#include <QTimer>

#include <algorithm>
#include <limits>

namespace tovalen {

Clock::~Clock() = default;

Clock::TimerId Clock::startTimer(Duration delay, std::function<void()> callback) {
  const TimerId id = nextId_++;
  const Duration due = now() + std::max(delay, Duration::zero());
  const bool earliest = !nextDue() || due < *nextDue();
  timers_.emplace(std::make_pair(due, id), std::move(callback));
  dueById_.emplace(id, due);
  if (earliest) nextDueChanged();
  return id;
}

void Clock::cancelTimer(TimerId id) {
  const auto it = dueById_.find(id);
  if (it == dueById_.end()) return;
  const bool wasEarliest = timers_.begin()->first == std::make_pair(it->second, id);
  timers_.erase(std::make_pair(it->second, id));
  dueById_.erase(it);
  if (wasEarliest) nextDueChanged();
}

std::optional<Clock::Duration> Clock::nextDue() const {
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first.first;
}

bool Clock::runNextDue(Duration limit) {
  if (timers_.empty() || timers_.begin()->first.first > limit) return false;
  // Taken out before it runs: the callback may start, cancel or outlive its own timer.
  auto node = timers_.extract(timers_.begin());
  dueById_.erase(node.key().second);
  node.mapped()();
  return true;
}

// ---- SystemClock ----

std::shared_ptr<SystemClock> SystemClock::create() { return std::shared_ptr<SystemClock>(new SystemClock()); }

SystemClock::SystemClock() : epoch_(std::chrono::steady_clock::now()), timer_(std::make_unique<QTimer>()) {
  timer_->setSingleShot(true);
  timer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { runDue(); });
}

SystemClock::~SystemClock() = default;

Clock::Duration SystemClock::now() const { return std::chrono::steady_clock::now() - epoch_; }

void SystemClock::runDue() {
  // A callback may drop the last owner of this clock: keep it alive until the loop is done.
  const std::shared_ptr<SystemClock> keep = shared_from_this();
  armedFor_.reset();
  // Only what was due when the QTimer fired: timers that callbacks start meanwhile wait for the
  // next turn of the event loop, so a callback that keeps restarting itself cannot starve it.
  const Duration limit = now();
  while (runNextDue(limit)) {
  }
  if (const std::optional<Duration> due = nextDue()) arm(*due);
}

void SystemClock::nextDueChanged() {
  // The QTimer only ever moves earlier here. When the earliest timer is cancelled or replaced by
  // a later one (a debounce restarting), it stays armed, fires, finds nothing due and waits
  // again: restarting a QTimer on every edit would cost more than that one idle wake-up.
  const std::optional<Duration> due = nextDue();
  if (due && (!armedFor_ || *due < *armedFor_)) arm(*due);
}

void SystemClock::arm(Duration due) {
  armedFor_ = due;
  // Rounded up, so that the timer never fires before the callback is due.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(due - now(), Duration::zero()));
  timer_->start(static_cast<int>(std::min<int64_t>(wait.count(), std::numeric_limits<int>::max())));
}

// ---- ManualClock ----

void ManualClock::advanceTo(Duration time) {
  while (const std::optional<Duration> due = nextDue()) {
    if (*due > time) break;
    if (*due > now()) now_.store(*due);
    runNextDue(now());
  }
  if (time > now()) now_.store(time);
}

bool ManualClock::advanceToNextTimer(Duration span) {
  const std::optional<Duration> due = nextDue();
  if (!due || *due > now() + span) return false;
  if (*due > now()) now_.store(*due);
  while (runNextDue(now())) {
  }
  return true;
}

}  // namespace tovalen
