/*
 * Animates a button's press scale and hover fade. A change of state sets a new goal and calls
 * start(), which runs a 16 ms timer; each tick advances both motions by the measured time and
 * repaints, until both have arrived. With animations off, start() jumps straight to the goal.
 */
#include "ui/kit/motion.h"

#include <QWidget>

#include <atomic>
#include <cmath>

namespace tovalen {

namespace {
std::atomic<bool> g_animations{true};
constexpr double kHoverSeconds = 0.15;
}  // namespace

void Spring::step(double dt) {
  const double omega = 2 * M_PI / response;
  // Small fixed sub-steps of a semi-implicit Euler integration keep the spring stable at any frame rate.
  constexpr double kSub = 1.0 / 1000;
  while (dt > 0) {
    // The last sub-step takes what is left, so 2.5 ms runs as 1, 1 and 0.5 ms.
    const double h = std::min(dt, kSub);
    const double accel = -omega * omega * (value - target) - 2 * damping * omega * velocity;
    velocity += accel * h;
    value += velocity * h;
    dt -= h;
  }
  if (settled()) {
    value = target;
    velocity = 0;
  }
}

// Both tests are needed: a spring swinging through its target is close but fast, and one at its
// turning point is slow but away from it.
bool Spring::settled() const { return std::abs(value - target) < 1e-4 && std::abs(velocity) < 1e-3; }

ButtonMotion::ButtonMotion(QWidget* button, double pressedScale, double response, double damping)
    : QObject(button), button_(button), pressedScale_(pressedScale) {
  spring_.response = response;
  spring_.damping = damping;
  spring_.value = spring_.target = 1;
  timer_.setInterval(16);
  connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

void ButtonMotion::setPressed(bool pressed) {
  if (pressed == pressed_) return;
  pressed_ = pressed;
  spring_.target = pressed ? pressedScale_ : 1.0;
  start();
}

void ButtonMotion::setHovered(bool hovered) {
  if (hovered == hovered_) return;
  hovered_ = hovered;
  // A fade reversed halfway starts from the amount now shown, so it does not jump.
  hoverFrom_ = hoverAmount_;
  hoverElapsed_ = 0;
  start();
}

void ButtonMotion::repaint() {
  if (repaint_) {
    repaint_();
  } else {
    button_->update();
  }
}

void ButtonMotion::setAnimationsEnabled(bool enabled) { g_animations = enabled; }
bool ButtonMotion::animationsEnabled() { return g_animations; }

void ButtonMotion::start() {
  if (!animationsEnabled()) {
    spring_.value = spring_.target;
    spring_.velocity = 0;
    hoverAmount_ = hovered_ ? 1 : 0;
    timer_.stop();
    repaint();
    return;
  }
  // Restarted even while the timer runs, so the next tick does not count idle time from before
  // this change.
  frame_.start();
  if (!timer_.isActive()) timer_.start();
  repaint();
}

void ButtonMotion::tick() {
  // After a 400 ms stall the motion advances by only 50 ms instead of leaping ahead.
  const double dt = std::min(frame_.restart() / 1000.0, 0.05);
  spring_.step(dt);
  hoverElapsed_ += dt;
  const double target = hovered_ ? 1 : 0;
  const double t = std::min(1.0, hoverElapsed_ / kHoverSeconds);
  // Halfway through the time, t = 0.5 gives 1 - 0.125 = 0.875 of the way.
  const double eased = 1 - std::pow(1 - t, 3);  // ease-out
  hoverAmount_ = hoverFrom_ + (target - hoverFrom_) * eased;
  if (spring_.settled() && t >= 1) timer_.stop();
  repaint();
}

}  // namespace tovalen
