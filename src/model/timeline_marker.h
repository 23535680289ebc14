// Timeline markers: typed, optionally labelled points in time that come with a recording session.
// They live only in the engine's marker list; no file of the program stores them, but the record
// keeps its JSON coding all the same.
#pragma once

#include "model/enum_traits.h"
#include "model/json_coding_fwd.h"
#include "core/media_time.h"

#include <QColor>
#include <QUuid>

#include <optional>

namespace tovalen {

/// The kind of a marker, which decides its colour.
enum class TimelineMarkerType { nolt, highlight, chapter, mistake, decision, bug };

template <>
struct EnumTraits<TimelineMarkerType> {
  static constexpr std::array<std::pair<TimelineMarkerType, std::string_view>, 6> cases{{
      {TimelineMarkerType::nolt, "nolt"},
      {TimelineMarkerType::highlight, "highlight"},
      {TimelineMarkerType::chapter, "chapter"},
      {TimelineMarkerType::mistake, "mistake"},
      {TimelineMarkerType::decision, "decision"},
      {TimelineMarkerType::bug, "bug"},
  }};
};

/// Raw value of a marker type ("nolt", "highlight", ...).
inline QString rawValue(TimelineMarkerType v) { return rawValueString(v); }

/// The fixed opaque sRGB colour of a marker type.
QColor color(TimelineMarkerType type);

/// A point on the timeline noted during a recording.
struct TimelineMarker {
  QUuid id;                                             ///< Identity; marker lists are keyed by it.
  MediaTime time;                                       ///< Position from the timeline's start.
  TimelineMarkerType type = TimelineMarkerType::highlight;  ///< Kind of the marker.
  std::optional<QString> label;                         ///< Free text, absent when none.

  /// Same id, time (as rationals), type and label.
  friend bool operator==(const TimelineMarker&, const TimelineMarker&) = default;
};

/// JSON {"id","timeSeconds","type","label"}: "timeSeconds" becomes a time at timescale 600;
/// "label" is optional on reading and written as null when absent.
template <>
struct JsonCoding<TimelineMarker> {
  static TimelineMarker decode(const JsonReader& in);
  static void encode(const TimelineMarker& m, JsonWriter& out);
};

}  // namespace tovalen
