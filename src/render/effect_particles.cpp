// The particle systems (snow, petals, rain, dust, fireflies) and the particle burst.
#include "render/effect_canvas.h"
#include "render/effect_drawing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tovalen::EffectRenderer {

float clampedIntensity(float intensity) { return std::clamp(intensity, 0.0f, kMaxIntensity); }

int particleCount(float intensity, int count, int atLeast) {
  // The product is taken in single precision: 0.7 x 120 gives 84 there and 83.99... in double.
  const float n = clampedIntensity(intensity) * static_cast<float>(count);
  return std::max(static_cast<int>(n), atLeast);
}

double blurRadius(double radiusAtOne, float intensity) {
  return std::min(radiusAtOne * clampedIntensity(intensity), kMaxBlurRadius);
}

std::vector<P> makeParticles(uint64_t seed, int n, double width, double height, const ParticleConfig& c) {
  Generator g(seed);
  std::vector<P> particles(static_cast<size_t>(std::max(n, 0)));
  for (P& p : particles) {
    p.x0 = width * g.next();
    p.y0 = height * g.next();
    p.sz = c.minSize + (c.maxSize - c.minSize) * g.next();
    p.phase = 2 * std::numbers::pi * g.next();
    p.speed = 0.7 + (1.3 - 0.7) * g.next();
  }
  return particles;
}

namespace {

// The remainder of V divided by M, moved into [0, M): a particle that leaves one edge comes back
// at the opposite one.
double wrap(double v, double m) {
  const double r = std::fmod(v, m);
  return r < 0 ? r + m : r;
}

}  // namespace

std::optional<LayerBitmap> particleSystem(const EffectPayload& payload, double t, int width, int height, const ParticleConfig& c) {
  const double w = width, h = height;
  const std::vector<P> particles = makeParticles(payload.seed, particleCount(payload.intensity, c.count, 1), w, h, c);
  EffectCanvas canvas(QRect(0, 0, width, height), blurRadius(c.blurRadius, payload.intensity));
  if (!canvas.isValid()) return std::nullopt;
  const double T = t * payload.speed;
  const bool ellipses = c.fallSpeed < 100 && c.maxSize > 4;
  const double tallness = c.fallSpeed > 200 ? 8 : 1;  // rain falls as streaks
  for (const P& p : particles) {
    const double y = wrap(p.y0 - T * c.fallSpeed * p.speed, h);
    const double dx = c.sways ? p.speed * c.swayAmplitude * std::sin(1.5 * T + p.phase)
                              : p.speed * T * c.swayAmplitude * std::sin(c.driftAngle);
    const double x = wrap(p.x0 + dx, w);
    if (!std::isfinite(x) || !std::isfinite(y)) continue;  // a clip time too far out for doubles
    const double a = c.twinkles ? c.alpha * (0.3 + 0.7 * std::abs(std::sin(2 * T + p.phase))) : c.alpha;
    if (ellipses)
      canvas.fillEllipse(QRectF(x - p.sz / 2, y - p.sz / 2, p.sz, 1.3 * p.sz), fillColor(payload.color, a));
    else
      canvas.fillRect(QRectF(x, y, p.sz, p.sz * tallness), fillColor(payload.color, a));
  }
  return canvas.finish();
}

std::optional<LayerBitmap> particleBurst(const EffectPayload& payload, double progress, int width, int height) {
  const double travel = progress * payload.speed;  // how far the burst has come; gone at 2/3
  const double fade = 1 - 1.5 * travel;
  const double a = fade >= 0 ? fade * payload.intensity : 0;
  if (!(a > 0.01)) return std::nullopt;  // faded out: nothing is drawn
  const double drop = 50 * travel * travel;
  struct Dot {
    double x, y, size;
  };
  std::vector<Dot> dots(static_cast<size_t>(particleCount(payload.intensity, 80, 10)));
  Generator g(payload.seed);
  QRectF reach;
  for (Dot& d : dots) {
    const double angle = 2 * std::numbers::pi * g.next();
    const double distance = travel * (100 + 300 * g.next());
    d.x = width / 2.0 + std::cos(angle) * distance;
    d.y = height / 2.0 + std::sin(angle) * distance - drop;
    d.size = 2 + 3 * g.next();
    reach |= QRectF(d.x - d.size / 2, d.y - d.size / 2, d.size, d.size);
  }
  // The bitmap covers only the part of the frame the dots reach.
  const QRect area = reach.toAlignedRect().adjusted(-1, -1, 1, 1).intersected(QRect(0, 0, width, height));
  if (area.isEmpty()) return std::nullopt;
  EffectCanvas canvas(area, 0);
  if (!canvas.isValid()) return std::nullopt;
  const QColor color = fillColor(payload.color, a);
  for (const Dot& d : dots) canvas.fillEllipse(QRectF(d.x - d.size / 2, d.y - d.size / 2, d.size, d.size), color);
  return canvas.finish();
}

}  // namespace tovalen::EffectRenderer
