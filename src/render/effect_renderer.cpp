#include "render/effect_renderer.h"

#include "render/effect_drawing.h"

#include <algorithm>
#include <cmath>

namespace tovalen::EffectRenderer {

std::optional<LayerBitmap> render(const EffectPayload& payload, double elapsed, double duration, int width, int height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  // A payload read from a project file can hold anything: a non-finite intensity or speed, or a
  // time that overflows once scaled by the speed, has no picture. Finite intensities are clamped
  // by the drawers.
  if (!std::isfinite(payload.intensity) || !std::isfinite(payload.speed) || !std::isfinite(elapsed) ||
      !std::isfinite(elapsed * payload.speed))
    return std::nullopt;

  switch (payload.effectType) {
    case EffectType::snow: return particleSystem(payload, elapsed, width, height, kSnow);
    case EffectType::petals: return particleSystem(payload, elapsed, width, height, kPetals);
    case EffectType::rain: return particleSystem(payload, elapsed, width, height, kRain);
    case EffectType::dust: return particleSystem(payload, elapsed, width, height, kDust);
    case EffectType::fireflies: return particleSystem(payload, elapsed, width, height, kFireflies);
    case EffectType::lightning: return lightningFlash(payload, elapsed, width, height);
    case EffectType::burst: {
      const double progress = elapsed / std::max(duration, 0.001);
      return particleBurst(payload, progress >= 0 ? std::min(progress, 1.0) : 0.0, width, height);
    }
    case EffectType::inkWash: return inkWash(payload, elapsed, width, height);
    case EffectType::paperTexture: return paperGrain(payload, width, height);
    case EffectType::lightLeak: return lightLeak(payload, elapsed, width, height);
    case EffectType::fog: return fogBanks(payload, elapsed, width, height);
  }
  return std::nullopt;
}

}  // namespace tovalen::EffectRenderer
