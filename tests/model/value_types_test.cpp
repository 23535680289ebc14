// Colours, keyframes and the track enumerations.
#include "model/json_coding.h"
#include "model/keyframe.h"
#include "model/rgb_color.h"
#include "model/track_enums.h"

#include <gtest/gtest.h>

namespace tovalen {
namespace {

// T appears only in the return type, so callers must name it, as in decode<RGBColor>(...).
template <typename T>
T decode(const char* text) {
  const JsonDocument j = parseJsonDocument(QByteArray(text));
  return JsonReader(j).as<T>();
}

template <typename T>
std::string encode(const T& value) {
  return encodeJson<T>((value)).toStdString();
}

TEST(RGBColorTest, ConstantsEqualityAndStrictJson) {
  EXPECT_EQ((RGBColor{0, 0, 0, 0}), RGBColor::clear);
  EXPECT_NE(RGBColor::clear, RGBColor::black);
  EXPECT_EQ(RGBColor::white, (RGBColor{1, 1, 1, 1}));
  // The components are exact binary fractions, so the text is predictable; a whole number keeps
  // its decimal part, as in 1.0.
  EXPECT_EQ(encode(RGBColor{0.25, 0.5, 1, 0.75}), R"({"r":0.25,"g":0.5,"b":1.0,"a":0.75})");
  // Keys may come in another order, integers are accepted for doubles, and unknown keys are
  // skipped.
  EXPECT_EQ(decode<RGBColor>(R"({"a":1,"b":0.5,"g":0,"r":1,"extra":true})"), (RGBColor{1, 0, 0.5, 1}));
  // Alpha has no default: leaving it out fails just as null does, instead of yielding an opaque
  // colour.
  EXPECT_THROW(decode<RGBColor>(R"({"r":1,"g":1,"b":1})"), JsonCodingError);
  EXPECT_THROW(decode<RGBColor>(R"({"r":1,"g":1,"b":1,"a":null})"), JsonCodingError);
}

TEST(KeyframeTest, JsonKeepsTheRationalTimeAndRequiresEveryKey) {
  // 1001/30000 s would be 20.02 ticks at timescale 600, so storing value and timescale separately
  // is what keeps this time exact.
  const CropScaleKeyframe k(MediaTime::make(1001, 30000), 1.5f);
  EXPECT_EQ(encode(k), R"({"v":1001,"s":30000,"val":1.5})");
  const auto back = decode<CropScaleKeyframe>(R"({"v":1001,"s":30000,"val":1.5})");
  // Plain equality treats 1/2 and 300/600 as the same, so it could not show that the stored pair
  // itself survived.
  EXPECT_TRUE(back.time.strictlyEqual(MediaTime::make(1001, 30000)));
  EXPECT_TRUE(back.time.isNumeric());
  EXPECT_EQ(back.value, 1.5f);

  const PositionKeyframe p(MediaTime::make(3, 2), QPointF(0.25, -1));
  EXPECT_EQ(encode(p), R"({"v":3,"s":2,"val":[0.25,-1.0]})");
  EXPECT_EQ(decode<PositionKeyframe>(R"({"v":3,"s":2,"val":[0.25,-1]})"), p);

  // The first three each lack one key. The rest have a zero timescale, a negative one, a
  // fractional value, and a timescale of 2^32, which would wrap to 0 if cut to 32 bits.
  for (const char* bad : {R"({"v":1,"s":600})", R"({"v":1,"val":2})", R"({"s":600,"val":2})",
                          R"({"v":1,"s":0,"val":2})", R"({"v":1,"s":-600,"val":2})",
                          R"({"v":1.5,"s":600,"val":2})", R"({"v":1,"s":4294967296,"val":2})"}) {
    EXPECT_THROW(decode<CropScaleKeyframe>(bad), JsonCodingError) << bad;
  }
  // A position must be an array of two numbers, so an object, a single-element array and a bare
  // number are all refused.
  for (const char* bad : {R"({"v":1,"s":600,"val":{"x":1,"y":2}})", R"({"v":1,"s":600,"val":[1]})",
                          R"({"v":1,"s":600,"val":1})"}) {
    EXPECT_THROW(decode<PositionKeyframe>(bad), JsonCodingError) << bad;
  }
}

TEST(KeyframeTest, EqualityComparesTimesAsRationals) {
  // 300/600 reduces to 1/2 and compares equal, while one tick more, 301/600, does not.
  EXPECT_EQ(CropScaleKeyframe(MediaTime::make(1, 2), 2.0f), CropScaleKeyframe(MediaTime::make(300, 600), 2.0f));
  EXPECT_NE(CropScaleKeyframe(MediaTime::make(1, 2), 2.0f), CropScaleKeyframe(MediaTime::make(301, 600), 2.0f));
  // A difference of 1e-10 in one coordinate is enough to make two positions unequal.
  EXPECT_NE(PositionKeyframe(MediaTime::make(1, 2), QPointF(0.1, 0.2)),
            PositionKeyframe(MediaTime::make(1, 2), QPointF(0.1, 0.2000000001)));
}

TEST(TrackEnumsTest, RawValuesParseExactly) {
  struct Case {
    const char* text;
    std::optional<TrackStyle> style;
  };
  // The raw text differs from the enumerator's name: "Cartoon" gives comic, while "none" and
  // "sketch" are refused. Case and a leading space count too, and no match gives nullopt rather
  // than a fallback style.
  const Case cases[] = {
      {"Normal", TrackStyle::none},  {"Cartoon", TrackStyle::comic},     {"Pencil Sketch", TrackStyle::sketch},
      {"B&W Noir", TrackStyle::noir}, {"normal", std::nullopt},          {" Normal", std::nullopt},
      {"none", std::nullopt},         {"sketch", std::nullopt},          {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(enumFromRawValue<TrackStyle>(QString::fromUtf8(c.text)), c.style) << c.text;
  }
  // Pins the number of styles and the last one, so adding a style or moving custom fails here.
  EXPECT_EQ(enumAllCases<TrackStyle>().size(), 12u);
  EXPECT_EQ(enumAllCases<TrackStyle>().back(), TrackStyle::custom);
  EXPECT_EQ(rawValue(LayoutPreference::fullScreen), QStringLiteral("fullScreen"));
  EXPECT_EQ(enumFromRawValue<ImageTransition>(u"paperSlide"), ImageTransition::paperSlide);

  // The whole document is a bare JSON string here, with no object around it.
  EXPECT_EQ(decode<ImageFitMode>(R"("actualSize")"), ImageFitMode::actualSize);
  EXPECT_THROW(decode<ImageFitMode>(R"("Fit")"), JsonCodingError);
  EXPECT_EQ(encode(ImageTransition::pageCurl), R"("pageCurl")");
}

TEST(TrackEnumsTest, FilterAndDisplayNames) {
  EXPECT_EQ(ciFilterName(TrackStyle::none), QString());
  EXPECT_EQ(ciFilterName(TrackStyle::manga), QString());
  EXPECT_EQ(ciFilterName(TrackStyle::sketch), QStringLiteral("CustomChain"));
  // Two styles can share one filter name, so a style cannot be recovered from its filter.
  EXPECT_EQ(ciFilterName(TrackStyle::vivid), ciFilterName(TrackStyle::custom));
  EXPECT_EQ(displayName(ImageTransition::pageCurl), QStringLiteral("Page Curl (3D)"));
  EXPECT_EQ(displayName(ImageFitMode::actualSize), QStringLiteral("Actual Size"));
}

TEST(ImageFitModeTest, NormalizedSizeAndDefaultMode) {
  const QSizeF canvas(1920, 1080);
  struct Case {
    ImageFitMode mode;
    QSizeF image;
    QSizeF expected;
  };
  // Sizes are fractions of the canvas. For 1000x500 the scales are 1.92 across and 2.16 down: fit
  // takes the smaller, giving 1920x960 or (1, 0.889), and fill the larger, giving 2160x1080 or
  // (1.125, 1). Fill and actualSize may therefore exceed 1.
  const Case cases[] = {
      {ImageFitMode::fit, {1000, 500}, {1, 1920.0 / 1080 / 2}},
      {ImageFitMode::fill, {1000, 500}, {1.125, 1}},
      {ImageFitMode::fit, {500, 1000}, {0.28125, 1}},
      {ImageFitMode::fill, {500, 1000}, {1, 1920.0 / 1080 * 2}},
      {ImageFitMode::fit, {1920, 1080}, {1, 1}},
      {ImageFitMode::fill, {3840, 2160}, {1, 1}},
      {ImageFitMode::actualSize, {960, 540}, {0.5, 0.5}},
      {ImageFitMode::actualSize, {3840, 540}, {2, 0.5}},
      {ImageFitMode::stretch, {10, 999}, {1, 1}},
  };
  for (const Case& c : cases) {
    const QSizeF s = normalizedSize(c.mode, c.image, canvas);
    EXPECT_DOUBLE_EQ(s.width(), c.expected.width()) << rawValue(c.mode).toStdString();
    EXPECT_DOUBLE_EQ(s.height(), c.expected.height()) << rawValue(c.mode).toStdString();
  }
  // Unusable sizes give half the canvas in every mode, even stretch, which otherwise ignores the
  // image's size. NaN needs its own case because a "<= 0" test is false for it.
  for (const ImageFitMode mode : enumAllCases<ImageFitMode>()) {
    for (const QSizeF& image : {QSizeF(0, 10), QSizeF(10, -1), QSizeF(qQNaN(), 10)}) {
      EXPECT_EQ(normalizedSize(mode, image, canvas), QSizeF(0.5, 0.5));
    }
    EXPECT_EQ(normalizedSize(mode, QSizeF(10, 10), QSizeF(0, 1080)), QSizeF(0.5, 0.5));
  }

  // An image exactly as large as the canvas still counts as fitting and keeps its actual size. One
  // pixel too wide is enough to switch to fit, however low the image is, and so is an empty size.
  EXPECT_EQ(defaultMode({1920, 1080}, canvas), ImageFitMode::actualSize);
  EXPECT_EQ(defaultMode({100, 100}, canvas), ImageFitMode::actualSize);
  EXPECT_EQ(defaultMode({1921, 10}, canvas), ImageFitMode::fit);
  EXPECT_EQ(defaultMode({0, 0}, canvas), ImageFitMode::fit);
}

}  // namespace
}  // namespace tovalen
