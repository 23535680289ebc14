// The content of effect and emoji overlays, and the looping animation an overlay can carry.
// Raw values double as display names ("Falling Petals", "Bounce") and as the stored form.
#pragma once

#include "model/enum_traits.h"
#include "model/json_coding_fwd.h"
#include "model/rgb_color.h"

namespace tovalen {

/// A procedural visual effect.
enum class EffectType { snow, petals, rain, lightning, burst, dust, fireflies, inkWash, paperTexture, lightLeak, fog };

/// The looping animation of an overlay.
/// (`float_` stands for the case "Float", whose plain name is a C++ keyword.)
enum class TrackAnimation { none, bounce, pulse, float_, spin, wiggle, shake };

template <>
struct EnumTraits<EffectType> {
  static constexpr std::array<std::pair<EffectType, std::string_view>, 11> cases{{
      {EffectType::snow, "Snow"},
      {EffectType::petals, "Falling Petals"},
      {EffectType::rain, "Rain"},
      {EffectType::lightning, "Lightning"},
      {EffectType::burst, "Particle Burst"},
      {EffectType::dust, "Dust Motes"},
      {EffectType::fireflies, "Fireflies"},
      {EffectType::inkWash, "Ink Wash"},
      {EffectType::paperTexture, "Paper Texture"},
      {EffectType::lightLeak, "Light Leak"},
      {EffectType::fog, "Fog"},
  }};
};

template <>
struct EnumTraits<TrackAnimation> {
  static constexpr std::array<std::pair<TrackAnimation, std::string_view>, 7> cases{{
      {TrackAnimation::none, "None"},
      {TrackAnimation::bounce, "Bounce"},
      {TrackAnimation::pulse, "Pulse"},
      {TrackAnimation::float_, "Float"},
      {TrackAnimation::spin, "Spin"},
      {TrackAnimation::wiggle, "Wiggle"},
      {TrackAnimation::shake, "Shake"},
  }};
};

/// Raw value (and display name) of an effect, e.g. "Falling Petals".
inline QString rawValue(EffectType v) { return rawValueString(v); }
/// Raw value (and label) of an animation, e.g. "Bounce".
inline QString rawValue(TrackAnimation v) { return rawValueString(v); }

/// A procedural effect with its look and the seed of its random layout.
struct EffectPayload {
  EffectType effectType = EffectType::snow;  ///< The effect drawn.
  float intensity = 0;                       ///< Strength.
  float speed = 0;                           ///< Speed of its motion.
  RGBColor color;                            ///< Colour of its elements, with opacity.
  uint64_t seed = 0;                         ///< Start of the pseudo-random layout; same seed, same layout.

  /// An empty payload (used by decoding, which keeps a stored seed of 0).
  EffectPayload() = default;
  /// A payload of the five values; a SEED of 0 asks for a fresh seed drawn uniformly from
  /// 1 to 2^64 - 1 from the system's random source, so a constructed payload never has seed 0.
  EffectPayload(EffectType type, float intensityValue, float speedValue, RGBColor colorValue, uint64_t seedValue);

  /// Field-by-field comparison (the editor itself never compares payloads; tests do).
  friend bool operator==(const EffectPayload&, const EffectPayload&) = default;
};

/// An emoji and its animation.
struct EmojiPayload {
  QString emoji;                                  ///< The emoji as text.
  TrackAnimation animation = TrackAnimation::none;  ///< Its looping animation.
  float scale = 1;                                ///< Its scale factor.

  EmojiPayload() = default;
  /// The three values, no defaults.
  EmojiPayload(QString text, TrackAnimation anim, float scaleValue)
      : emoji(std::move(text)), animation(anim), scale(scaleValue) {}

  /// Field-by-field comparison (for tests).
  friend bool operator==(const EmojiPayload&, const EmojiPayload&) = default;
};

/// A fresh non-zero 64-bit seed from the system's random source.
uint64_t makeEffectSeed();

/// JSON {"effectType","intensity","speed","color","seed"}; every key required; the seed is an
/// exact unsigned 64-bit integer.
template <>
struct JsonCoding<EffectPayload> {
  static EffectPayload decode(const JsonReader& in);
  static void encode(const EffectPayload& p, JsonWriter& out);
};

/// JSON {"emoji","animation","scale"}; every key required.
template <>
struct JsonCoding<EmojiPayload> {
  static EmojiPayload decode(const JsonReader& in);
  static void encode(const EmojiPayload& p, JsonWriter& out);
};

}  // namespace tovalen
