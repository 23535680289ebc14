/*
 * Builds freehand strokes and carries them to and from JSON. Decoding keeps each point's numbers
 * at whatever count they come in and encoding writes the same count back, so only the conversion
 * to drawable points filters out short ones.
 */
#include "model/drawing_payload.h"

#include "model/json_coding.h"

namespace tovalen {

DrawingStroke::DrawingStroke(DrawingTool t, RGBColor c, double width)
    : id(QUuid::createUuid()), tool(t), color(c), lineWidth(width) {}

void DrawingStroke::addPoint(QPointF p) { points.append(DrawingPointValues{p.x(), p.y()}); }

QList<QPointF> DrawingStroke::cgPoints() const {
  QList<QPointF> out;
  out.reserve(points.size());
  for (const DrawingPointValues& v : points) {
    // Skipping shifts later positions: stored points [1, 2], [3], [4, 5, 6] give (1, 2), (4, 5),
    // so an index into the result need not match one into the stored points.
    if (v.size() >= 2) out.append(QPointF(v[0], v[1]));
  }
  return out;
}

DrawingStroke JsonCoding<DrawingStroke>::decode(const JsonReader& in) {
  in.expectObject();
  // Starts from the nil id; the constructor taking tool, colour and width would draw a random one
  // for nothing.
  DrawingStroke s;
  s.id = in.get<QUuid>("id");
  s.tool = in.get<DrawingTool>("tool");
  s.color = in.get<RGBColor>("color");
  s.lineWidth = in.get<double>("lineWidth");
  s.points = in.withMember("points", [](const JsonReader& points) {
    return points.readList<DrawingPointValues>([](const JsonReader& point) {
      DrawingPointValues values;
      point.forEachElement([&](const JsonReader& number, std::size_t) { values.append(number.asDouble()); });
      return values;
    });
  });
  return s;
}

void JsonCoding<DrawingStroke>::encode(const DrawingStroke& s, JsonWriter& out) {
  out.beginObject();
  out.putUuid("id", s.id);
  out.putEnum("tool", s.tool);
  out.put("color", s.color);
  out.putDouble("lineWidth", s.lineWidth);
  out.key("points");
  out.beginArray();
  for (qsizetype i = 0; i < s.points.size(); ++i) {
    // The path is only spelled out on failure: a drawing has thousands of points.
    try {
      out.beginArray();
      // Loops rather than indexing x and y, since a decoded point may hold fewer than two numbers.
      for (const double v : s.points[i]) out.valueDouble(v);
      out.endArray();
    } catch (const JsonCodingError& e) {
      // A failure in the third point is prefixed with index 2. The arrays and the object stay open
      // in the writer, so its output cannot be continued.
      throw e.prefixed("points" + jsonIndexSegment(std::size_t(i)));
    }
  }
  out.endArray();
  out.endObject();
}

DrawingPayload JsonCoding<DrawingPayload>::decode(const JsonReader& in) {
  in.expectObject();
  DrawingPayload p;
  p.strokes = in.get<QList<DrawingStroke>>("strokes");
  return p;
}

void JsonCoding<DrawingPayload>::encode(const DrawingPayload& p, JsonWriter& out) {
  out.beginObject();
  // Strokes carry no sequence number: their place in this array alone records the drawing order.
  out.putArray("strokes", p.strokes);
  out.endObject();
}

}  // namespace tovalen
