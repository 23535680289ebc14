// The pieces of the effect renderer: its seeded generator, the particle systems' descriptions, the
// limits that keep a stored payload within sane bounds, and one drawer per kind of effect.
//
// Every drawer works in frame coordinates (origin at the lower left, y upward) and returns the
// layer it drew, or nothing when it draws nothing visible.
#pragma once

#include "model/effect_payload.h"
#include "render/frame_geometry.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tovalen::EffectRenderer {

/// xorshift64* (shifts 13, 7, 17) with draws in [0, 1]; each drawing starts its own from the seed.
class Generator {
 public:
  /// A generator whose state starts at SEED.
  explicit Generator(uint64_t seed) : state_(seed) {}
  /// The next draw: the scrambled state divided by 2^64, rounded to the nearest double.
  double next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<double>(state_ * 0x2545F4914F6CDD1DULL) / 18446744073709551616.0;
  }

 private:
  uint64_t state_;
};

/// One particle: start position, size, phase angle and speed factor.
struct P {
  double x0 = 0;     ///< start x, pixels
  double y0 = 0;     ///< start y, pixels from the bottom
  double sz = 0;     ///< size, pixels
  double phase = 0;  ///< phase angle, radians
  double speed = 0;  ///< speed factor, 0.7 to 1.3
};

/// The fixed description of one particle system.
struct ParticleConfig {
  int count;             ///< particles at intensity 1
  double minSize;        ///< pixels
  double maxSize;        ///< pixels
  double fallSpeed;      ///< pixels per second, positive = downwards
  double swayAmplitude;  ///< pixels (pixels per second for a steady drift)
  double driftAngle;     ///< radians; used only when the particles do not sway
  double blurRadius;     ///< pixels at intensity 1
  double alpha;          ///< opacity
  bool sways;            ///< sideways swing instead of a steady drift
  bool twinkles;         ///< opacity pulses
};

inline constexpr ParticleConfig kSnow{120, 2, 6, 60, 20, 0.1, 1.0, 0.8, true, false};
inline constexpr ParticleConfig kPetals{40, 6, 14, 45, 30, 0.3, 0.5, 0.7, true, false};
inline constexpr ParticleConfig kRain{200, 1, 2, 600, 80, 0.25, 0, 0.4, false, false};
inline constexpr ParticleConfig kDust{30, 3, 10, 8, 5, 0, 3.0, 0.25, true, false};
inline constexpr ParticleConfig kFireflies{25, 3, 6, -5, 10, 0, 4.0, 0.9, true, true};

// A project file can hold any intensity; the editor offers 0 to 1. Beyond these limits an effect
// would only cost more (particles, kernel size) without looking any different in a useful way.
inline constexpr float kMaxIntensity = 4;
/// The widest blur any effect applies, in pixels.
inline constexpr double kMaxBlurRadius = 60;

/// INTENSITY held to [0, kMaxIntensity]; callers refuse non-finite intensities first.
float clampedIntensity(float intensity);
/// The integer part of INTENSITY x COUNT in single precision, at least ATLEAST, the intensity clamped.
int particleCount(float intensity, int count, int atLeast);
/// A blur radius of RADIUSATONE pixels at intensity 1, scaled by the clamped INTENSITY and capped.
double blurRadius(double radiusAtOne, float intensity);
/// The particles of a system: N of them from one generator started at SEED, over a WIDTH x HEIGHT frame.
std::vector<P> makeParticles(uint64_t seed, int n, double width, double height, const ParticleConfig& c);
/// Seconds between two lightning flashes: (3u + 3) / SPEED with the seed's first draw u.
double lightningPeriod(uint64_t seed, float speed);

// The drawers. PAYLOAD has a finite intensity and speed, T and T x speed are finite, and the
// frame is WIDTH x HEIGHT pixels, both positive.

/// Snow, petals, rain, dust or fireflies at T seconds.
std::optional<LayerBitmap> particleSystem(const EffectPayload& payload, double t, int width, int height, const ParticleConfig& c);
/// The particle burst at PROGRESS, 0 to 1, of its clip.
std::optional<LayerBitmap> particleBurst(const EffectPayload& payload, double progress, int width, int height);
/// The white flash that starts every lightning period.
std::optional<LayerBitmap> lightningFlash(const EffectPayload& payload, double t, int width, int height);
/// The dark border whose clear centre pulses.
std::optional<LayerBitmap> inkWash(const EffectPayload& payload, double t, int width, int height);
/// The still, warm paper grain.
std::optional<LayerBitmap> paperGrain(const EffectPayload& payload, int width, int height);
/// The radial glow wandering over the right of the picture.
std::optional<LayerBitmap> lightLeak(const EffectPayload& payload, double t, int width, int height);
/// Five blurred white bands swaying up and down.
std::optional<LayerBitmap> fogBanks(const EffectPayload& payload, double t, int width, int height);

}  // namespace tovalen::EffectRenderer
