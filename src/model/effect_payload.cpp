/*
 * Builds effect payloads, drawing a random seed where none is given, and converts effect and emoji
 * payloads to JSON objects and back.
 */
#include "model/effect_payload.h"

#include "model/json_coding.h"

#include <QRandomGenerator>

namespace tovalen {

uint64_t makeEffectSeed() {
  // Drawing again on 0 keeps the other 2^64 - 1 values equally likely.
  uint64_t seed = 0;
  while (seed == 0) seed = QRandomGenerator::system()->generate64();
  return seed;
}

EffectPayload::EffectPayload(EffectType type, float intensityValue, float speedValue, RGBColor colorValue,
                             uint64_t seedValue)
    : effectType(type),
      intensity(intensityValue),
      speed(speedValue),
      color(colorValue),
      seed(seedValue == 0 ? makeEffectSeed() : seedValue) {}

EffectPayload JsonCoding<EffectPayload>::decode(const JsonReader& in) {
  in.expectObject();
  // The five-value constructor would swap a stored seed of 0 for a random one, so the effect's
  // layout would change on every load.
  EffectPayload p;
  p.effectType = in.get<EffectType>("effectType");
  p.intensity = in.get<float>("intensity");
  p.speed = in.get<float>("speed");
  p.color = in.get<RGBColor>("color");
  p.seed = in.get<uint64_t>("seed");
  return p;
}

void JsonCoding<EffectPayload>::encode(const EffectPayload& p, JsonWriter& out) {
  out.beginObject();
  out.putEnum("effectType", p.effectType);
  // A NaN or infinite value throws after its key is written, which leaves the output incomplete.
  out.putFloat("intensity", p.intensity);
  out.putFloat("speed", p.speed);
  out.put("color", p.color);
  // Goes out as an integer with all its digits; a 64-bit float is exact only up to 2^53 and could
  // alter a larger seed.
  out.putUInt64("seed", p.seed);
  out.endObject();
}

EmojiPayload JsonCoding<EmojiPayload>::decode(const JsonReader& in) {
  in.expectObject();
  // A missing key throws, so a half-filled payload never reaches the caller.
  EmojiPayload p;
  p.emoji = in.get<QString>("emoji");
  p.animation = in.get<TrackAnimation>("animation");
  p.scale = in.get<float>("scale");
  return p;
}

void JsonCoding<EmojiPayload>::encode(const EmojiPayload& p, JsonWriter& out) {
  out.beginObject();
  out.putString("emoji", p.emoji);
  out.putEnum("animation", p.animation);
  out.putFloat("scale", p.scale);
  out.endObject();
}

}  // namespace tovalen
