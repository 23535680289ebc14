#include "model/drawing_payload.h"

#include <cmath>

namespace tovalen {

DrawingStroke::DrawingStroke(DrawingTool t, RGBColor c, double width)
    : id(QUuid::createUuid()), tool(t), color(c), lineWidth(width) {}

void DrawingStroke::addPoint(QPointF p) { points.append(DrawingPointValues{p.x(), p.y()}); }

QList<QPointF> DrawingStroke::cgPoints() const {
  QList<QPointF> out;
  out.reserve(points.size());
  for (const DrawingPointValues& v : points) {
    if (v.size() >= 2) out.append(QPointF(v[0], v[1]));
  }
  return out;
}

DrawingStroke JsonCoding<DrawingStroke>::decode(const JsonReader& in) {
  in.expectObject();
  DrawingStroke s;
  s.id = in.get<QUuid>("id");
  s.tool = in.get<DrawingTool>("tool");
  s.color = in.get<RGBColor>("color");
  s.lineWidth = in.get<double>("lineWidth");
  in.withMember("points", [&](const JsonReader& points) {
    s.points.reserve(qsizetype(points.arraySize()));
    points.forEachElement([&](const JsonReader& point, std::size_t) {
      DrawingPointValues values;
      values.reserve(qsizetype(point.arraySize()));
      point.forEachElement([&](const JsonReader& number, std::size_t) { values.append(number.asDouble()); });
      s.points.append(std::move(values));
    });
  });
  return s;
}

Json JsonCoding<DrawingStroke>::encode(const DrawingStroke& s) {
  JsonWriter out;
  out.putUuid("id", s.id);
  out.putEnum("tool", s.tool);
  out.put("color", s.color);
  out.putDouble("lineWidth", s.lineWidth);
  Json points = Json::array();
  auto& list = points.get_ref<Json::array_t&>();
  list.reserve(std::size_t(s.points.size()));
  for (qsizetype i = 0; i < s.points.size(); ++i) {
    Json point = Json::array();
    auto& numbers = point.get_ref<Json::array_t&>();
    numbers.reserve(std::size_t(s.points[i].size()));
    for (const double v : s.points[i]) {
      if (!std::isfinite(v)) {
        throw JsonCodingError(JsonCodingError::Kind::Encoding, "points" + jsonIndexSegment(std::size_t(i)),
                              "the number is not finite");
      }
      numbers.emplace_back(v);
    }
    list.push_back(std::move(point));
  }
  out.putJson("points", std::move(points));
  return out.take();
}

DrawingPayload JsonCoding<DrawingPayload>::decode(const JsonReader& in) {
  in.expectObject();
  DrawingPayload p;
  in.withMember("strokes", [&](const JsonReader& strokes) {
    p.strokes.reserve(qsizetype(strokes.arraySize()));
    strokes.forEachElement([&](const JsonReader& s, std::size_t) { p.strokes.append(s.as<DrawingStroke>()); });
  });
  return p;
}

Json JsonCoding<DrawingPayload>::encode(const DrawingPayload& p) {
  Json strokes = Json::array();
  auto& list = strokes.get_ref<Json::array_t&>();
  list.reserve(std::size_t(p.strokes.size()));
  for (qsizetype i = 0; i < p.strokes.size(); ++i) {
    list.push_back(withJsonPath("strokes" + jsonIndexSegment(std::size_t(i)),
                                [&] { return JsonCoding<DrawingStroke>::encode(p.strokes[i]); }));
  }
  JsonWriter out;
  out.putJson("strokes", std::move(strokes));
  return out.take();
}

}  // namespace tovalen
