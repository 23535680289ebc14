/*
 * Gives each marker type its fixed colour and converts a marker to and from a JSON object.
 * Decoding and encoding use the same four keys, so a key changed in one must change in the other.
 */
#include "model/timeline_marker.h"

#include "model/json_coding.h"

namespace tovalen {

QColor color(TimelineMarkerType type) {
  switch (type) {
    case TimelineMarkerType::nolt: return QColor::fromRgbF(1.0f, 0.2f, 0.2f, 1.0f);
    case TimelineMarkerType::highlight: return QColor::fromRgbF(1.0f, 0.85f, 0.0f, 1.0f);
    case TimelineMarkerType::chapter: return QColor::fromRgbF(0.2f, 0.5f, 1.0f, 1.0f);
    case TimelineMarkerType::mistake: return QColor::fromRgbF(1.0f, 0.5f, 0.0f, 1.0f);
    case TimelineMarkerType::decision: return QColor::fromRgbF(0.2f, 0.8f, 0.4f, 1.0f);
    case TimelineMarkerType::bug: return QColor::fromRgbF(0.9f, 0.1f, 0.3f, 1.0f);
  }
  // Reached only by a value outside the enumerators, which gets an invalid QColor.
  return QColor();
}

TimelineMarker JsonCoding<TimelineMarker>::decode(const JsonReader& in) {
  in.expectObject();
  TimelineMarker m;
  m.id = in.get<QUuid>("id");
  // Times land on ticks of 1/600 s: 2.5 becomes 1500/600, and anything finer than a tick does not
  // survive decoding.
  m.time = MediaTime::fromSeconds(in.get<double>("timeSeconds"), 600);
  m.type = in.get<TimelineMarkerType>("type");
  m.label = in.getOptional<QString>("label");
  return m;
}

void JsonCoding<TimelineMarker>::encode(const TimelineMarker& m, JsonWriter& out) {
  out.beginObject();
  out.putUuid("id", m.id);
  out.putDouble("timeSeconds", m.time.seconds());
  out.putEnum("type", m.type);
  // The marker's own coding writes an absent label as null (unlike the project document).
  if (m.label) {
    out.putString("label", *m.label);
  } else {
    out.key("label");
    out.valueNull();
  }
  out.endObject();
}

}  // namespace tovalen
