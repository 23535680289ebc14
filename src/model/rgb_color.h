// A colour as four 64-bit components (red, green, blue, opacity), each 0 to 1 by convention.
// Nothing clamps or validates the components; equality is exact.
#pragma once

#include "model/enum_traits.h"
#include "model/json_coding_fwd.h"

namespace tovalen {

/// A colour of a track, payload or stroke.
struct RGBColor {
  double r = 0;  ///< Red, 0 to 1.
  double g = 0;  ///< Green, 0 to 1.
  double b = 0;  ///< Blue, 0 to 1.
  double a = 0;  ///< Opacity, 0 (transparent) to 1 (opaque).

  static const RGBColor white;  ///< Opaque white (1, 1, 1, 1).
  static const RGBColor black;  ///< Opaque black (0, 0, 0, 1).
  static const RGBColor clear;  ///< Fully transparent (0, 0, 0, 0).

  /// Equal when all four components are exactly equal.
  friend bool operator==(const RGBColor&, const RGBColor&) = default;
};

inline constexpr RGBColor RGBColor::white{1, 1, 1, 1};
inline constexpr RGBColor RGBColor::black{0, 0, 0, 1};
inline constexpr RGBColor RGBColor::clear{0, 0, 0, 0};

/// JSON form: {"r":..,"g":..,"b":..,"a":..}, all four keys required.
template <>
struct JsonCoding<RGBColor> {
  static RGBColor decode(const JsonReader& in);
  static void encode(const RGBColor& c, JsonWriter& out);
};

}  // namespace tovalen
