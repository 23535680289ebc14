/*
 * A token's copies share one heap-held State, so cancelling any copy ends the sleeps begun on
 * another. A delayed task keeps its body and delay after firing, which lets restart() repeat it,
 * and its timer id doubles as the pending flag, with 0 for none.
 */
#include "platform/system/cancellable_task.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tovalen {

// ---- CancelToken ----

struct CancelToken::State {
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::condition_variable wake;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  {
    // Without the mutex, the flag could change between a sleeper's test of it and its wait; the
    // notify would be missed and the sleep would run its full delay.
    std::lock_guard lock(state_->mutex);
    state_->cancelled.store(true);
  }
  state_->wake.notify_all();
}

bool CancelToken::isCancelled() const { return state_->cancelled.load(); }

bool CancelToken::sleepFor(std::chrono::milliseconds delay) const {
  std::unique_lock lock(state_->mutex);
  return !state_->wake.wait_for(lock, delay, [this] { return state_->cancelled.load(); });
}

// ---- DelayedTask ----

DelayedTask::DelayedTask(std::shared_ptr<Clock> clock, QObject* context)
    : clock_(std::move(clock)), hasContext_(context != nullptr), context_(context) {}

DelayedTask::~DelayedTask() { cancel(); }

void DelayedTask::start(std::chrono::milliseconds delay, std::function<void()> body) {
  cancel();
  body_ = std::move(body);
  delay_ = delay;
  if (!body_) return;
  timer_ = clock_->startTimer(delay, [this] { fire(); });
}

void DelayedTask::restart() {
  if (body_) start(delay_, body_);
}

void DelayedTask::cancel() {
  clock_->cancelTimer(timer_);
  timer_ = 0;
}

void DelayedTask::fire() {
  timer_ = 0;
  // A QPointer is null both when its object died and when none was given; hasContext_ tells the
  // two apart.
  if (hasContext_ && !context_) return;
  // A copy: the body may start this task again (replacing body_) or destroy it; nothing of this
  // object is touched after the body.
  const std::function<void()> body = body_;
  body();
}

}  // namespace tovalen
