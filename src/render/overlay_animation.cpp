#include "render/overlay_layers.h"

#include <cmath>
#include <numbers>

namespace tovalen {

AnimationParameters animationParameters(TrackAnimation animation, double t, double L) {
  AnimationParameters p;
  switch (animation) {
    case TrackAnimation::none:
      break;
    case TrackAnimation::bounce:
      p.dy = 0.3 * L * std::abs(std::sin(3 * t));
      break;
    case TrackAnimation::pulse:
      p.s = 1 + 0.15 * std::sin(4 * t);
      break;
    case TrackAnimation::float_:
      p.s = 1 + 0.05 * std::sin(2 * t);
      p.dy = 0.15 * L * std::sin(1.5 * t);
      break;
    case TrackAnimation::spin:
      p.r = 2 * std::numbers::pi * t;
      break;
    case TrackAnimation::wiggle:
      p.r = 0.2 * std::sin(6 * t);
      break;
    case TrackAnimation::shake:
      p.dx = 4 * std::sin(30 * t) * std::cos(7 * t);
      p.dy = 3 * std::cos(25 * t) * std::sin(11 * t);
      break;
  }
  return p;
}

QTransform animationTransform(const AnimationParameters& p, const QPointF& anchor) {
  // Each step is applied to points before the ones already in the map: translate by d - c first,
  // then scale, then rotate, then translate by c.
  QTransform m;
  m.translate(anchor.x(), anchor.y());
  if (p.r != 0) m.rotateRadians(p.r);
  if (p.s != 1) m.scale(p.s, p.s);
  m.translate(p.dx - anchor.x(), p.dy - anchor.y());
  return m;
}

}  // namespace tovalen
