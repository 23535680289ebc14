// A value pinned to a timeline time. Two instantiations are stored: points (positions and pan
// offsets) and 32-bit floats (crop scales). How a track orders and interpolates its keyframes is
// the track's business (editor_track.h).
#pragma once

#include "model/enum_traits.h"
#include "model/json_coding_fwd.h"
#include "core/media_time.h"

#include <QPointF>

namespace tovalen {

/// A keyed value of type T at a timeline time.
template <typename T>
struct Keyframe {
  MediaTime time;  ///< Timeline time of the key.
  T value{};       ///< The keyed value.

  Keyframe() = default;
  /// A keyframe of VALUE at TIME.
  Keyframe(MediaTime t, T v) : time(t), value(v) {}

  /// Equal when the times compare equal as rationals (1/2 == 300/600) and the values are
  /// exactly equal (points compared by their two coordinates, not fuzzily).
  friend bool operator==(const Keyframe& a, const Keyframe& b) {
    if (a.time != b.time) return false;
    if constexpr (std::is_same_v<T, QPointF>) {
      return a.value.x() == b.value.x() && a.value.y() == b.value.y();
    } else {
      return a.value == b.value;
    }
  }
  friend bool operator!=(const Keyframe& a, const Keyframe& b) { return !(a == b); }
};

/// A position keyframe: x and y as 64-bit floats.
using PositionKeyframe = Keyframe<QPointF>;
/// A crop-scale keyframe: a 32-bit float zoom factor.
using CropScaleKeyframe = Keyframe<float>;

/// JSON form {"v": value, "s": timescale, "val": value}; all three keys required. The time is
/// rebuilt from value and timescale; a timescale that is not positive is refused.
template <>
struct JsonCoding<CropScaleKeyframe> {
  static CropScaleKeyframe decode(const JsonReader& in);
  static void encode(const CropScaleKeyframe& k, JsonWriter& out);
};

/// As for crop scales, with "val" a two-number array [x, y].
template <>
struct JsonCoding<PositionKeyframe> {
  static PositionKeyframe decode(const JsonReader& in);
  static void encode(const PositionKeyframe& k, JsonWriter& out);
};

}  // namespace tovalen
