// Shape, drawing, effect and emoji payloads: defaults, strict decoding, exact round trips.
#include "model/drawing_payload.h"
#include "model/effect_payload.h"
#include "model/json_coding.h"
#include "json_tree.h"
#include "model/shape_payload.h"

#include <gtest/gtest.h>

namespace tovalen {
namespace {

// Tests the payload records through their JSON form. Small helpers decode text into a record, send
// a record through encoding and back, and take a valid object apart key by key. The tests use them
// to show that a record survives the round trip unchanged, that unknown keys are ignored where
// tried, and that missing, null or misspelt content throws a JsonCodingError. Some expected texts
// are spelt out in full, which also fixes the order of the keys and the way numbers are written.
template <typename T>
T decode(const std::string& text) {
  const JsonDocument j = parseJsonDocument(QByteArray::fromStdString(text));
  return JsonReader(j).as<T>();
}

// Callers compare the result with the original using ==, so the check is as thorough as the
// equality of the type.
template <typename T>
T roundTrip(const T& value) {
  const QByteArray bytes = encodeJson<T>((value));
  return decode<T>(bytes.toStdString());
}

// Every key of OBJECT removed in turn, and set to null in turn, must make decoding fail.
template <typename T>
void expectEveryKeyRequired(const std::string& object) {
  const Json full = parseJsonTree(QByteArray::fromStdString(object));
  for (const auto& [key, value] : full.items()) {
    // Each round starts from a fresh copy of the full object, so exactly one key is damaged at a
    // time and the error can be blamed on it.
    Json without = full;
    without.erase(key);
    EXPECT_THROW(decodeJson<T>(dumpJsonCompact(without)), JsonCodingError) << "without " << key;
    Json nulled = full;
    nulled[key] = nullptr;
    EXPECT_THROW(decodeJson<T>(dumpJsonCompact(nulled)), JsonCodingError) << "null " << key;
  }
  // The untouched object has to decode. Without this check an object that was broken from the
  // start would satisfy the expectations above.
  EXPECT_NO_THROW(decodeJson<T>(dumpJsonCompact(full)));
}

// The components are written as whole numbers on purpose: they are read as doubles and come back
// out as 1.0 and 0.0.
const std::string kColor = R"({"r":1,"g":0,"b":0,"a":1})";

TEST(ShapePayloadTest, DefaultsAreTheSameForEveryType) {
  const ShapePayload rect(ShapeType::rectangle);
  EXPECT_EQ(rect.fillColor, (RGBColor{0.659, 0.333, 0.969, 0.75}));
  EXPECT_EQ(rect.strokeColor, RGBColor::white);
  EXPECT_EQ(rect.strokeWidth, 3.0);
  EXPECT_EQ(rect.cornerRadius, 0.02);
  EXPECT_FALSE(rect.arrowDoubleHeaded);
  for (const ShapeType t : {ShapeType::line, ShapeType::ellipse, ShapeType::arrow}) {
    ShapePayload p(t);
    EXPECT_EQ(p.type, t);
    // Once the type is made equal, comparing whole payloads covers the remaining fields without
    // listing them.
    p.type = ShapeType::rectangle;
    EXPECT_EQ(p, rect);
  }
  ShapePayload other = rect;
  other.strokeColor.a = 0.5;
  EXPECT_NE(other, rect);
}

TEST(ShapePayloadTest, JsonRoundTripAndStrictness) {
  const ShapePayload p(ShapeType::roundedRectangle);
  EXPECT_EQ(roundTrip(p), p);
  // The full text pins the key order and the ".0" on whole doubles, so a change to the stored
  // format shows up here.
  EXPECT_EQ(encodeJson<ShapePayload>((p)).toStdString(),
            R"({"type":"roundedRectangle","fillColor":{"r":0.659,"g":0.333,"b":0.969,"a":0.75},)"
            R"("strokeColor":{"r":1.0,"g":1.0,"b":1.0,"a":1.0},"strokeWidth":3.0,"cornerRadius":0.02,)"
            R"("arrowDoubleHeaded":false})");
  const std::string shape = R"({"type":"rectangle","fillColor":)" + kColor + R"(,"strokeColor":)" + kColor +
                            R"(,"strokeWidth":-2,"cornerRadius":0.1,"arrowDoubleHeaded":true})";
  EXPECT_EQ(decode<ShapePayload>(shape).strokeWidth, -2);  // no range checks
  expectEveryKeyRequired<ShapePayload>(shape);
  // Position 1 is just behind the opening brace, so the unknown key comes first and holds an array
  // that the decoder has to pass over.
  EXPECT_NO_THROW(decode<ShapePayload>(std::string(shape).insert(1, R"("unknown":[1],)")));
  // The nine characters from position 9 are the word rectangle. Only its first letter changes, so
  // type names are matched with their case.
  EXPECT_THROW(decode<ShapePayload>(std::string(shape).replace(9, 9, "Rectangle")), JsonCodingError);
}

TEST(DrawingPayloadTest, StrokesKeepTheirIdentityAndPoints) {
  DrawingStroke a(DrawingTool::marker, RGBColor::black, 4);
  const DrawingStroke b(DrawingTool::marker, RGBColor::black, 4);
  EXPECT_TRUE(a.points.isEmpty());
  // Two strokes made from the same arguments are still distinct, because each gets a new
  // identifier.
  EXPECT_NE(a.id, b.id);
  EXPECT_FALSE(a.id.isNull());

  a.addPoint(QPointF(0.25, 0.75));
  ASSERT_EQ(a.points.size(), 1);
  EXPECT_EQ(a.points[0], (DrawingPointValues{0.25, 0.75}));
  EXPECT_EQ(a.cgPoints(), QList<QPointF>{QPointF(0.25, 0.75)});

  DrawingStroke copy = a;
  EXPECT_EQ(copy, a);
  // The identifier takes part in equality, so strokes with the same points, tool and color differ
  // once it changes.
  copy.id = QUuid::createUuid();
  EXPECT_NE(copy, a);

  DrawingPayload payload;
  payload.strokes = {a, b};
  EXPECT_EQ(roundTrip(payload), payload);
  EXPECT_EQ(roundTrip(DrawingPayload{}), DrawingPayload{});
  EXPECT_EQ(decode<DrawingPayload>(R"({"strokes":[]})"), DrawingPayload{});
}

TEST(DrawingPayloadTest, OddPointListsAreKeptButOnlyWholePointsAreDrawn) {
  // A damaged or hand-edited file: a point with three numbers, one with one, one with none.
  const std::string text = R"({"strokes":[{"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","tool":"eraser","color":)" +
                           kColor + R"(,"lineWidth":2,"points":[[0.1,0.2,0.3],[0.5],[],[2,-1]]}]})";
  const DrawingPayload p = decode<DrawingPayload>(text);
  ASSERT_EQ(p.strokes.size(), 1);
  const DrawingStroke& s = p.strokes[0];
  EXPECT_EQ(s.points.size(), 4);
  // Drawing takes the first two numbers of a point and skips points with fewer. Of the four stored
  // points, [0.1,0.2,0.3] gives (0.1, 0.2), [0.5] and [] give nothing, and [2,-1] is used as it
  // is.
  EXPECT_EQ(s.cgPoints(), (QList<QPointF>{QPointF(0.1, 0.2), QPointF(2, -1)}));
  // Encoding uses the stored lists and not the drawable points, so the odd entries survive a save.
  // Just the spelling changes: the identifier turns upper case and whole numbers gain ".0".
  EXPECT_EQ(encodeJson<DrawingPayload>((p)).toStdString(),
            R"({"strokes":[{"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","tool":"eraser",)"
            R"("color":{"r":1.0,"g":0.0,"b":0.0,"a":1.0},"lineWidth":2.0,"points":[[0.1,0.2,0.3],[0.5],[],[2.0,-1.0]]}]})");
}

TEST(DrawingPayloadTest, StrictDecoding) {
  const std::string stroke = R"({"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","tool":"pen","color":)" + kColor +
                             R"(,"lineWidth":2,"points":[[0.1,0.2]]})";
  expectEveryKeyRequired<DrawingStroke>(stroke);
  EXPECT_THROW(decode<DrawingPayload>("{}"), JsonCodingError);
  // The eight characters from position 7 are the first group of the identifier, and z is not a
  // hexadecimal digit.
  EXPECT_THROW(decode<DrawingStroke>(std::string(stroke).replace(7, 8, "zzzzzzzz")), JsonCodingError);
  EXPECT_THROW(decode<DrawingStroke>(std::string(stroke).replace(stroke.find("pen"), 3, "Pen")), JsonCodingError);
  // The text lands inside a point, so strictness reaches down to the single numbers of the nested
  // lists.
  EXPECT_THROW(decode<DrawingStroke>(std::string(stroke).replace(stroke.find("0.2"), 3, "\"a\"")), JsonCodingError);
}

TEST(EffectPayloadTest, SeedZeroAsksForAFreshSeedAndEverySeedSurvivesExactly) {
  const EffectPayload first(EffectType::snow, 1, 1, RGBColor::white, 0);
  const EffectPayload second(EffectType::snow, 1, 1, RGBColor::white, 0);
  EXPECT_NE(first.seed, 0u);
  // Each zero asks for its own seed, so two effects built from the same arguments do not share
  // one.
  EXPECT_NE(first.seed, second.seed);
  EXPECT_EQ(EffectPayload(EffectType::fog, 1, 1, RGBColor::white, 42).seed, 42u);

  // 2^53 + 1 is the smallest positive integer that a double cannot hold: passing through one would
  // give 9007199254740992. The largest 64-bit value would be rounded as well.
  for (const uint64_t seed : {uint64_t(1), (uint64_t(1) << 53) + 1, UINT64_MAX}) {
    EffectPayload p(EffectType::petals, 0.8f, 1.25f, RGBColor::black, seed);
    EXPECT_EQ(roundTrip(p), p) << seed;
  }
  // The stored name of an effect is a text of its own, here "Falling Petals" for petals. The
  // intensity keeps the short digits of a float and the seed is written as a full integer.
  EXPECT_EQ(encodeJson<EffectPayload>((
                                EffectPayload(EffectType::petals, 0.8f, 2, RGBColor::black, UINT64_MAX)))
                .toStdString(),
            R"({"effectType":"Falling Petals","intensity":0.8,"speed":2.0,)"
            R"("color":{"r":0.0,"g":0.0,"b":0.0,"a":1.0},"seed":18446744073709551615})");
}

TEST(EffectPayloadTest, StrictDecoding) {
  const std::string effect = R"({"effectType":"Light Leak","intensity":0.5,"speed":1,"color":)" + kColor +
                             R"(,"seed":0})";
  EXPECT_EQ(decode<EffectPayload>(effect).seed, 0u);  // a stored 0 stays 0
  EXPECT_EQ(decode<EffectPayload>(effect).effectType, EffectType::lightLeak);
  expectEveryKeyRequired<EffectPayload>(effect);
  const auto withSeed = [&](const std::string& seed) {
    // The eight characters replaced are the key together with its value 0, so the text passed in
    // becomes the new raw value, quotes included.
    return std::string(effect).replace(effect.find("\"seed\":0"), 8, "\"seed\":" + seed);
  };
  EXPECT_EQ(decode<EffectPayload>(withSeed("9007199254740993")).seed, 9007199254740993u);
  // A seed has to be a whole number from 0 to 2^64 - 1. The four texts are negative, fractional,
  // one past the top, and a string.
  for (const char* bad : {"-1", "1.5", "18446744073709551616", "\"7\""}) {
    EXPECT_THROW(decode<EffectPayload>(withSeed(bad)), JsonCodingError) << bad;
  }
  // The ten characters from position 15 are the stored name Light Leak. Neither another case, a
  // missing space nor the short name of a type is accepted in its place.
  for (const char* type : {"petals", "light leak", "LightLeak"}) {
    EXPECT_THROW(decode<EffectPayload>(std::string(effect).replace(15, 10, type)), JsonCodingError) << type;
  }
}

TEST(EmojiPayloadTest, JsonAndStrictness) {
  const std::string emoji = R"({"emoji":"👍🏽🎬","animation":"None","scale":1.5})";
  const EmojiPayload p = decode<EmojiPayload>(emoji);
  // The text holds several code points, a thumb with its skin tone and a second emoji, and has to
  // come back whole.
  EXPECT_EQ(p.emoji, QStringLiteral("👍🏽🎬"));
  EXPECT_EQ(p.animation, TrackAnimation::none);
  EXPECT_EQ(roundTrip(p), p);
  // An empty emoji text is accepted, so the decoder demands the key but not any content.
  EXPECT_EQ(decode<EmojiPayload>(R"({"emoji":"","animation":"Float","scale":1})").animation, TrackAnimation::float_);
  expectEveryKeyRequired<EmojiPayload>(emoji);
  // The stored name is "None" with a capital, so the lower-case spelling is refused.
  EXPECT_THROW(decode<EmojiPayload>(R"({"emoji":"x","animation":"none","scale":1})"), JsonCodingError);
}

}  // namespace
}  // namespace tovalen
