#include "model/keyframe.h"

#include "model/json_coding.h"

#include <cmath>

namespace tovalen {

namespace {

MediaTime readKeyTime(const JsonReader& in) {
  in.expectObject();
  const int64_t value = in.get<int64_t>("v");
  const int32_t timescale = in.get<int32_t>("s");
  // A timescale of zero or less would make an invalid time that sorts after every key and can
  // never be written back in the same form; such a document is damaged.
  if (timescale <= 0) {
    withJsonPath("s", [&] { in.member("s").fail("expected a positive timescale"); });
  }
  if (std::fabs(double(value)) > kMaxDocumentSeconds * double(timescale)) {
    withJsonPath("v", [&] { in.member("v").fail("expected a time within 10000000 seconds either way"); });
  }
  return MediaTime::make(value, timescale);
}

void writeKeyTime(JsonWriter& out, const MediaTime& t) {
  if (!t.isNumeric()) {
    throw JsonCodingError(JsonCodingError::Kind::Encoding, "v", "the keyframe time is not a number");
  }
  out.putInt64("v", t.value());
  out.putInt64("s", t.timescale());
}

}  // namespace

CropScaleKeyframe JsonCoding<CropScaleKeyframe>::decode(const JsonReader& in) {
  const MediaTime t = readKeyTime(in);
  return CropScaleKeyframe(t, in.get<float>("val"));
}

void JsonCoding<CropScaleKeyframe>::encode(const CropScaleKeyframe& k, JsonWriter& out) {
  out.beginObject();
  writeKeyTime(out, k.time);
  out.putFloat("val", k.value);
  out.endObject();
}

PositionKeyframe JsonCoding<PositionKeyframe>::decode(const JsonReader& in) {
  const MediaTime t = readKeyTime(in);
  const QPointF p = in.withMember("val", [](const JsonReader& val) {
    // The point is an unkeyed pair: x then y; further elements are not read.
    if (val.arraySize() < 2) val.fail("expected an array of two numbers [x, y]");
    double x = 0;
    double y = 0;
    val.forEachElement([&](const JsonReader& e, std::size_t i) {
      if (i == 0) x = e.asDouble();
      if (i == 1) y = e.asDouble();
    });
    return QPointF(x, y);
  });
  return PositionKeyframe(t, p);
}

void JsonCoding<PositionKeyframe>::encode(const PositionKeyframe& k, JsonWriter& out) {
  out.beginObject();
  writeKeyTime(out, k.time);
  out.key("val");
  withJsonPath("val", [&] {
    out.beginArray();
    out.valueDouble(k.value.x());
    out.valueDouble(k.value.y());
    out.endArray();
  });
  out.endObject();
}

}  // namespace tovalen
