// The fixed photo effects of the looks (black-and-white noir, chrome, instant, fade and the
// process look), each a 33-point colour lookup table of our own, built once per process and
// applied by the table kernel (color_cube.h).
#pragma once

#include "platform/image/color_cube.h"

namespace tovalen::image {

/// The fixed photo effects.
enum class PhotoEffect {
  noir,     ///< black and white with a strong S-curve
  chrome,   ///< richer colour and more contrast
  instant,  ///< a warm cast, lifted blacks, a little less colour
  fade,     ///< less colour and contrast, raised blacks, softened whites
  process,  ///< cool shadows, warm highlights, a little more contrast
};

/// The table of EFFECT: 33 points per axis, made on first use and shared.
const ColorCube& photoEffectCube(PhotoEffect effect);

}  // namespace tovalen::image
