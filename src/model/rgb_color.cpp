/*
 * Codes a colour as a JSON object of four numbers, without clamping them.
 */
#include "model/rgb_color.h"

#include "model/json_coding.h"

namespace tovalen {

RGBColor JsonCoding<RGBColor>::decode(const JsonReader& in) {
  in.expectObject();
  // Braced initializers run left to right, so the keys are read in the order r, g, b, a.
  return RGBColor{in.get<double>("r"), in.get<double>("g"), in.get<double>("b"), in.get<double>("a")};
}

void JsonCoding<RGBColor>::encode(const RGBColor& c, JsonWriter& out) {
  out.beginObject();
  out.putDouble("r", c.r);
  out.putDouble("g", c.g);
  out.putDouble("b", c.b);
  out.putDouble("a", c.a);
  out.endObject();
}

}  // namespace tovalen
