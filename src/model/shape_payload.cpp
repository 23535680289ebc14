/*
 * Codes a shape's payload as one JSON object, with the two colours nested as objects in RGBColor's
 * own form.
 */
#include "model/shape_payload.h"

#include "model/json_coding.h"

namespace tovalen {

ShapePayload JsonCoding<ShapePayload>::decode(const JsonReader& in) {
  in.expectObject();
  // Starts from the zero defaults, not the new-shape look of ShapePayload(ShapeType); the reads
  // below then set all six fields.
  ShapePayload p;
  p.type = in.get<ShapeType>("type");
  p.fillColor = in.get<RGBColor>("fillColor");
  p.strokeColor = in.get<RGBColor>("strokeColor");
  p.strokeWidth = in.get<double>("strokeWidth");
  p.cornerRadius = in.get<double>("cornerRadius");
  p.arrowDoubleHeaded = in.get<bool>("arrowDoubleHeaded");
  return p;
}

void JsonCoding<ShapePayload>::encode(const ShapePayload& p, JsonWriter& out) {
  out.beginObject();
  out.putEnum("type", p.type);
  out.put("fillColor", p.fillColor);
  out.put("strokeColor", p.strokeColor);
  out.putDouble("strokeWidth", p.strokeWidth);
  out.putDouble("cornerRadius", p.cornerRadius);
  out.putBool("arrowDoubleHeaded", p.arrowDoubleHeaded);
  out.endObject();
}

}  // namespace tovalen
