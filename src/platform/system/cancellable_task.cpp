#include "platform/system/cancellable_task.h"

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <condition_variable>
#include <mutex>

namespace tovalen {

namespace {
std::atomic<double> g_delayScale{1.0};
}

double taskDelayScale() { return g_delayScale.load(); }

void setTaskDelayScale(double scale) {
  if (std::isfinite(scale) && scale > 0) g_delayScale.store(scale);
}

std::chrono::milliseconds scaledDelay(std::chrono::milliseconds delay) {
  const double ms = static_cast<double>(delay.count()) * taskDelayScale();
  if (!(ms > 0)) return std::chrono::milliseconds(0);
  if (ms >= 1e12) return std::chrono::milliseconds(static_cast<int64_t>(1e12));
  return std::chrono::milliseconds(static_cast<int64_t>(std::llround(ms)));
}

// ---- CancelToken ----

struct CancelToken::State {
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::condition_variable wake;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  {
    std::lock_guard lock(state_->mutex);
    state_->cancelled.store(true);
  }
  state_->wake.notify_all();
}

bool CancelToken::isCancelled() const { return state_->cancelled.load(); }

bool CancelToken::sleepFor(std::chrono::milliseconds delay) const {
  std::unique_lock lock(state_->mutex);
  return !state_->wake.wait_for(lock, scaledDelay(delay), [this] { return state_->cancelled.load(); });
}

// ---- DelayedTask ----

DelayedTask::DelayedTask(QObject* context)
    : hasContext_(context != nullptr), context_(context), timer_(std::make_unique<QTimer>()) {
  timer_->setSingleShot(true);
  QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { fire(); });
}

DelayedTask::~DelayedTask() {
  // Destroyed by its own body: the timer is still emitting, so let the event loop delete it.
  if (destroyedFlag_) {
    *destroyedFlag_ = true;
    timer_->stop();
    timer_->disconnect();
    timer_.release()->deleteLater();
  }
}

void DelayedTask::start(std::chrono::milliseconds delay, std::function<void()> body) {
  timer_->stop();
  body_ = std::move(body);
  delay_ = delay;
  if (!body_) return;
  // A long delay must not overflow QTimer's int milliseconds.
  const auto ms = std::min<int64_t>(scaledDelay(delay).count(), std::numeric_limits<int>::max());
  timer_->start(static_cast<int>(ms));
}

void DelayedTask::restart() {
  if (body_) start(delay_, body_);
}

void DelayedTask::cancel() { timer_->stop(); }

bool DelayedTask::isPending() const { return timer_->isActive(); }

void DelayedTask::fire() {
  if (hasContext_ && !context_) return;
  // A copy: the body may start this task again (replacing body_) or destroy its owner.
  std::function<void()> body = body_;
  if (!body) return;
  // Nothing of this object is touched after the body: it may have destroyed the task.
  bool destroyed = false;
  destroyedFlag_ = &destroyed;
  body();
  if (destroyed) return;
  destroyedFlag_ = nullptr;
}

}  // namespace tovalen
