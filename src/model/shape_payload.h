// The content of a shape overlay: which shape, its colours, outline width, corner rounding and
// arrow heads. Position and size are the track's own (normalized position and box size).
#pragma once

#include "model/enum_traits.h"
#include "model/json_coding_fwd.h"
#include "model/rgb_color.h"

namespace tovalen {

/// The five shapes; the raw value equals the case name.
enum class ShapeType { rectangle, roundedRectangle, ellipse, line, arrow };

template <>
struct EnumTraits<ShapeType> {
  static constexpr std::array<std::pair<ShapeType, std::string_view>, 5> cases{{
      {ShapeType::rectangle, "rectangle"},
      {ShapeType::roundedRectangle, "roundedRectangle"},
      {ShapeType::ellipse, "ellipse"},
      {ShapeType::line, "line"},
      {ShapeType::arrow, "arrow"},
  }};
};

/// Raw value of a shape type, also its identifier in lists.
inline QString rawValue(ShapeType v) { return rawValueString(v); }

/// Geometry and colours of a shape track.
struct ShapePayload {
  ShapeType type = ShapeType::rectangle;  ///< The shape drawn.
  RGBColor fillColor;                     ///< Interior colour with its opacity.
  RGBColor strokeColor;                   ///< Outline colour.
  double strokeWidth = 0;                 ///< Outline width.
  double cornerRadius = 0;                ///< Corner rounding as a fraction, not a length.
  bool arrowDoubleHeaded = false;         ///< An arrow with a head at both ends.

  ShapePayload() = default;
  /// All six fields given.
  ShapePayload(ShapeType t, RGBColor fill, RGBColor stroke, double width, double radius, bool doubleHeaded)
      : type(t), fillColor(fill), strokeColor(stroke), strokeWidth(width), cornerRadius(radius),
        arrowDoubleHeaded(doubleHeaded) {}
  /// The payload of a new shape of TYPE: violet fill at 0.75 opacity, white outline 3 wide,
  /// corner radius 0.02, one arrow head. The values are the same for every type.
  explicit ShapePayload(ShapeType t)
      : ShapePayload(t, RGBColor{0.659, 0.333, 0.969, 0.75}, RGBColor::white, 3.0, 0.02, false) {}

  /// Exact comparison of every field.
  friend bool operator==(const ShapePayload&, const ShapePayload&) = default;
};

/// JSON form with the six keys "type", "fillColor", "strokeColor", "strokeWidth",
/// "cornerRadius", "arrowDoubleHeaded"; every key required.
template <>
struct JsonCoding<ShapePayload> {
  static ShapePayload decode(const JsonReader& in);
  static void encode(const ShapePayload& p, JsonWriter& out);
};

}  // namespace tovalen
