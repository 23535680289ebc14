/*
 * Turns five fixed colour formulas into lookup tables. Each formula maps one RGB colour to
 * another, and make samples it on a 33-point grid. The first call of photoEffectCube builds all
 * five tables; later calls only index them.
 */
#include "platform/image/photo_effects.h"

#include <algorithm>
#include <array>

namespace tovalen::image {

namespace {

using Rgb = std::array<float, 3>;

constexpr int kPoints = 33;

float luma(const Rgb& c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }
float sCurve(float v) { return v * v * (3 - 2 * v); }
Rgb saturated(const Rgb& c, float s) {
  const float y = luma(c);
  return {y + s * (c[0] - y), y + s * (c[1] - y), y + s * (c[2] - y)};
}
Rgb contrasted(const Rgb& c, float k) { return {(c[0] - 0.5f) * k + 0.5f, (c[1] - 0.5f) * k + 0.5f, (c[2] - 0.5f) * k + 0.5f}; }
Rgb clamped(const Rgb& c) { return {std::clamp(c[0], 0.0f, 1.0f), std::clamp(c[1], 0.0f, 1.0f), std::clamp(c[2], 0.0f, 1.0f)}; }

Rgb noir(const Rgb& c) {
  const float y = std::clamp(luma(c), 0.0f, 1.0f);
  // Goes 60% of the way to the S-curve: 0.25 becomes about 0.194, while 0, 0.5 and 1 stay put.
  const float v = y + 0.6f * (sCurve(y) - y);
  return {v, v, v};
}

// Clamped only at the end, so contrast works on the unclipped saturated values.
Rgb chrome(const Rgb& c) { return clamped(contrasted(saturated(c, 1.25f), 1.12f)); }

Rgb instant(const Rgb& c) {
  const Rgb s = saturated(c, 0.85f);
  const Rgb warm{s[0] * 1.04f + 0.03f, s[1] + 0.015f, s[2] * 0.9f + 0.02f};
  // White's red reaches about 1.034 here, hence the clamp.
  return clamped({0.05f + 0.92f * warm[0], 0.05f + 0.92f * warm[1], 0.05f + 0.92f * warm[2]});
}

Rgb fade(const Rgb& c) {
  const Rgb s = saturated(c, 0.75f);
  // Black becomes (0.15, 0.14, 0.13) and white (0.93, 0.92, 0.91).
  return clamped({0.14f + 0.78f * s[0] + 0.01f, 0.14f + 0.78f * s[1], 0.14f + 0.78f * s[2] - 0.01f});
}

Rgb process(const Rgb& c) {
  const float y = std::clamp(luma(c), 0.0f, 1.0f);
  // Both weights are 0.25 at mid-grey, so the tints gather at the ends.
  const float shadows = (1 - y) * (1 - y), highlights = y * y;
  const Rgb toned{c[0] + 0.06f * highlights - 0.03f * shadows, c[1] + 0.02f * highlights,
                  c[2] - 0.05f * highlights + 0.06f * shadows};
  return clamped(contrasted(toned, 1.08f));
}

ColorCube make(Rgb (*f)(const Rgb&)) {
  return ColorCube::fromFunction(kPoints, [f](float r, float g, float b) { return f({r, g, b}); });
}

}  // namespace

const ColorCube& photoEffectCube(PhotoEffect effect) {
  // The order must match PhotoEffect, whose value is the index.
  static const std::array<ColorCube, 5> cubes{make(noir), make(chrome), make(instant), make(fade), make(process)};
  return cubes[size_t(effect)];
}

}  // namespace tovalen::image
