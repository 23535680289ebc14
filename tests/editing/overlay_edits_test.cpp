// New overlays field by field, the boxes of image overlays, and the content edits that size a
// picture's box.
#include "editing/overlay_edits.h"
#include "track_makers.h"

#include <gtest/gtest.h>

namespace tovalen::test {
namespace {

// The same two canvases, turned by 90 degrees, serve the box tests below; a box is a fraction of
// the canvas width and height.
const QSizeF kLandscape(1920, 1080);
const QSizeF kPortrait(1080, 1920);

// Boxes are ratios of ratios: equal to the last few bits.
void expectBox(QSizeF actual, QSizeF expected) {
  EXPECT_NEAR(actual.width(), expected.width(), 1e-12);
  EXPECT_NEAR(actual.height(), expected.height(), 1e-12);
}

// The values every new overlay shares, whatever its kind.
void expectSharedOverlayValues(const EditorTrack& t, const MediaTime& start, int64_t lane) {
  EXPECT_FALSE(t.assetURL);
  EXPECT_FALSE(t.proxyURL);
  EXPECT_EQ(t.timeRangeInAsset.start, MediaTime::zero());
  EXPECT_TRUE(t.startTimeInTimeline.strictlyEqual(start));
  EXPECT_EQ(t.layerIndex, lane);
  EXPECT_EQ(t.layoutPreference, LayoutPreference::fullScreen);
  EXPECT_EQ(t.volume, 1.0f);
  EXPECT_EQ(t.normalizedTextPosition, QPointF(0.5, 0.5));
  EXPECT_FALSE(t.isAudioOnly);
  EXPECT_FALSE(t.audioTrackIndex);
  EXPECT_EQ(t.style, TrackStyle::none);
  EXPECT_EQ(t.temperature, 6500.0f);
  EXPECT_EQ(t.cropScale, 1.0f);
  EXPECT_EQ(t.fontName, QStringLiteral("Helvetica-Bold"));
  EXPECT_TRUE(t.isVisible);
  EXPECT_EQ(t.fadeInDuration + t.fadeOutDuration, 0.0);
  EXPECT_FALSE(t.linkedTrackID);
  EXPECT_EQ(t.playbackRate, 1.0f);
  EXPECT_FALSE(t.lutURL);
  EXPECT_EQ(t.textColor, RGBColor::white);
  EXPECT_EQ(t.backgroundColor, RGBColor::clear);
  EXPECT_FALSE(t.isHandDrawn || t.requiresAutoMasking || t.removeBackground() || t.maskFaces || t.maskText);
  EXPECT_EQ(t.overlayAnimation, TrackAnimation::none);
  EXPECT_FALSE(t.imageTransition);
  EXPECT_TRUE(t.positionKeyframes().isEmpty() && t.cropScaleKeyframes().isEmpty());
}

// Without a given length, text, images, shapes and drawings last 3000/600 = 5 s, effects 10 s and
// emoji 3 s. Only text overrides the font size, 36 instead of 72. The image's 400 x 300 picture is
// smaller than the canvas, so its box is simply picture over canvas.
TEST(OverlayEditTest, EachKindOfOverlayGetsItsOwnFieldsOverTheSharedOnes) {
  const MediaTime start = MediaTime::make(7, 3);
  const QUrl picture = QUrl::fromLocalFile(QStringLiteral("/pictures/a.png"));
  const struct {
    const char* kind;
    EditorTrack track;
    MediaTime length;
    QSizeF box;
    double fontSize;
  } cases[] = {
      {"text", edits::newTextTrack(QString(), start, std::nullopt, 4), MediaTime::make(3000, 600), {0.15, 0.08}, 36},
      {"text of a given length", edits::newTextTrack(QStringLiteral("Hi"), start, MediaTime::make(7, 2), 4),
       MediaTime::make(7, 2), {0.15, 0.08}, 36},
      {"image", edits::newImageOverlay(picture, start, 4, QSize(400, 300), kLandscape), MediaTime::make(3000, 600),
       {400.0 / 1920, 300.0 / 1080}, 72},
      {"shape", edits::newShapeTrack(ShapeType::arrow, start, 4), MediaTime::make(3000, 600), {0.3, 0.15}, 72},
      {"drawing", edits::newDrawingTrack(start, 4), MediaTime::make(3000, 600), {1, 1}, 72},
      {"effect", edits::newEffectTrack(EffectType::burst, start, std::nullopt, 4), MediaTime::make(6000, 600), {1, 1}, 72},
      {"emoji", edits::newEmojiTrack(edits::kMenuEmoji, TrackAnimation::pulse, start, std::nullopt, 4),
       MediaTime::make(1800, 600), {0.15, 0.15}, 72},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const EditorTrack& t = c.track;
    expectSharedOverlayValues(t, start, 4);
    EXPECT_TRUE(t.timeRangeInAsset.duration.strictlyEqual(c.length));
    expectBox(t.boxSize, c.box);
    EXPECT_EQ(t.fontSize, c.fontSize);
    const std::string kind = c.kind;
    // These checks work in both directions: a row must have the payload of its own kind and none
    // of the others. The prefix test covers both text rows.
    EXPECT_EQ(t.textPayload.has_value(), kind.starts_with("text"));
    EXPECT_EQ(t.imageURL.has_value(), kind == "image");
    EXPECT_EQ(t.imageFitMode.has_value(), kind == "image");
    EXPECT_EQ(t.shapePayload.has_value(), kind == "shape");
    EXPECT_EQ(t.drawingPayload.has_value(), kind == "drawing");
    EXPECT_EQ(t.effectPayload.has_value(), kind == "effect");
    EXPECT_EQ(t.emojiPayload.has_value(), kind == "emoji");
  }
  // The rows are picked by position from here on: 3 is the shape, 4 the drawing, 5 the effect and
  // 6 the emoji. A row inserted above them shifts these indices.
  const EditorTrack& shape = cases[3].track;
  EXPECT_EQ(*shape.shapePayload, ShapePayload(ShapeType::arrow, RGBColor{0.659, 0.333, 0.969, 0.75}, RGBColor::white, 3.0, 0.02, false));
  EXPECT_TRUE(cases[4].track.drawingPayload->strokes.isEmpty());
  const EffectPayload& effect = *cases[5].track.effectPayload;
  EXPECT_EQ(effect.effectType, EffectType::burst);
  EXPECT_EQ(effect.intensity, 0.5f);
  EXPECT_EQ(effect.speed, 1.0f);
  EXPECT_EQ(effect.color, RGBColor::white);
  EXPECT_NE(effect.seed, 0u);
  // Two effects built from the same arguments must still differ in their seed.
  EXPECT_NE(edits::newEffectTrack(EffectType::burst, start, std::nullopt, 4).effectPayload->seed, effect.seed);
  EXPECT_EQ(*cases[6].track.emojiPayload, EmojiPayload(QStringLiteral("😀"), TrackAnimation::pulse, 0.1f));
  EXPECT_EQ(edits::addEffectActionName(EffectType::burst), QStringLiteral("Add Particle Burst"));
}

// A picture no larger than the canvas keeps its own size; a larger one is scaled down to fit. On
// the portrait canvas 1920 x 1080 is scaled by 0.5625 to 1080 x 607.5, and 607.5 / 1920 =
// 0.31640625. The 4000 x 3000 picture becomes 1440 x 1080, so the box is 0.75 x 1. An unknown size
// or a zero side gives half the canvas each way in fit mode.
TEST(OverlayEditTest, ANewImageFitsTheCanvasAtItsOwnSizeOrIsFittedIntoIt) {
  const struct {
    std::optional<QSize> image;
    QSizeF canvas;
    ImageFitMode mode;
    QSizeF box;
  } cases[] = {
      {QSize(1920, 1080), kLandscape, ImageFitMode::actualSize, {1.0, 1.0}},
      {QSize(1920, 1080), kPortrait, ImageFitMode::fit, {1.0, 0.31640625}},
      {QSize(400, 300), kLandscape, ImageFitMode::actualSize, {400.0 / 1920, 300.0 / 1080}},
      {QSize(4000, 3000), kLandscape, ImageFitMode::fit, {0.75, 1.0}},
      {std::nullopt, kLandscape, ImageFitMode::fit, {0.5, 0.5}},
      {QSize(0, 300), kLandscape, ImageFitMode::fit, {0.5, 0.5}},
  };
  for (const auto& c : cases) {
    // A width of -1 in the trace marks the row without a picture size.
    SCOPED_TRACE(testing::Message() << (c.image ? c.image->width() : -1) << " on " << c.canvas.width());
    const auto [mode, box] = edits::newImageFit(c.image, c.canvas);
    EXPECT_EQ(mode, c.mode);
    expectBox(box, c.box);
  }
}

// Replacing a picture computes the box anew from the mode the overlay already has. For 1000 x 2000
// on 1920 x 1080, fill scales by 1.92 to 1920 x 3840, a height of 3.56 canvases, and fit scales by
// 0.54 to 540 x 1080. An absent mode is treated as fit for the box only and is not written back.
TEST(OverlayEditTest, AReplacedPictureKeepsTheFitModeAndPositionAndAFitRecentres) {
  EditorTrack t = edits::newImageOverlay(QUrl::fromLocalFile(QStringLiteral("/a.png")), timeAt(0), 0, QSize(100, 100), kLandscape);
  t.normalizedTextPosition = QPointF(0.2, 0.7);
  const QUrl next = QUrl::fromLocalFile(QStringLiteral("/b.png"));
  const struct {
    const char* name;
    std::optional<ImageFitMode> mode;
    std::optional<QSize> picture;
    QSizeF box;
  } cases[] = {
      {"fill keeps fill", ImageFitMode::fill, QSize(1000, 2000), {1.0, 2 * 1920.0 / 1080}},
      {"no mode boxes as fit and stays without one", std::nullopt, QSize(1000, 2000), {0.5 * 1080 / 1920, 1.0}},
      {"an unreadable file keeps the box", ImageFitMode::fill, std::nullopt, {0.25, 0.25}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditorTrack r = t;
    r.imageFitMode = c.mode;
    // A box of 0.25 x 0.25 matches neither computed result, so a box that was not updated is
    // noticed, and the row with the unreadable file can show that it was kept.
    r.boxSize = QSizeF(0.25, 0.25);
    edits::replaceImage(r, next, c.picture, kLandscape);
    EXPECT_EQ(r.imageURL, next);
    EXPECT_EQ(r.imageFitMode, c.mode);
    expectBox(r.boxSize, c.box);
    EXPECT_EQ(r.normalizedTextPosition, QPointF(0.2, 0.7));
  }

  // Stretch ignores the picture and covers the canvas. Actual size is 960 / 1920 = 0.5 each way.
  // For a square of 1000, fill reaches 1920 x 1920, overshooting the height by 1920 / 1080, and
  // fit reaches 1080 x 1080, which is 0.5625 of the width.
  const struct {
    ImageFitMode mode;
    QSize picture;
    QSizeF box;
  } fits[] = {
      {ImageFitMode::stretch, QSize(10, 10), {1, 1}},
      {ImageFitMode::actualSize, QSize(960, 540), {0.5, 0.5}},
      {ImageFitMode::fill, QSize(1000, 1000), {1.0, 1.7777777777777777}},
      {ImageFitMode::fit, QSize(1000, 1000), {0.5625, 1.0}},
  };
  for (const auto& f : fits) {
    SCOPED_TRACE(rawValue(f.mode).toStdString());
    EditorTrack r = t;
    edits::setImageFit(r, f.mode, f.picture, kLandscape);
    EXPECT_EQ(r.imageFitMode, f.mode);
    expectBox(r.boxSize, f.box);
    // The overlay started at (0.2, 0.7): choosing a fit mode moves it back to the centre, whereas
    // replacing the picture above left it in place.
    EXPECT_EQ(r.normalizedTextPosition, QPointF(0.5, 0.5));
  }
}

// Counting goes by grapheme, not by UTF-16 unit. The flag takes four units and the accented e two,
// yet they count as two characters, which leaves room for 18 of the 20 x's. A cut after 20 units
// would keep only 14, and one in the wrong place could split the flag. A title of exactly 20
// characters is returned whole.
TEST(OverlayEditTest, TitlesAreLoggedByTheirFirstTwentyUserPerceivedCharacters) {
  const struct {
    QString text;
    QString excerpt;
  } cases[] = {
      {QString(), QString()},
      {QStringLiteral("abcdefghijklmnopqrstuvwxy"), QStringLiteral("abcdefghijklmnopqrst")},
      {QStringLiteral("abcdefghijklmnopqrst"), QStringLiteral("abcdefghijklmnopqrst")},
      // A flag and an accented letter are one character each, however many code units they take.
      {QStringLiteral("🇫🇷e\u0301") + QString(20, QLatin1Char('x')), QStringLiteral("🇫🇷e\u0301") + QString(18, QLatin1Char('x'))},
  };
  for (const auto& c : cases) EXPECT_EQ(edits::titleExcerpt(c.text), c.excerpt) << c.text.toStdString();
}

// An absent argument means leave as it is. Both calls work on the same payload, so the second also
// shows that the shake set by the first survives, and the 0.3 is untouched throughout.
TEST(OverlayEditTest, AnEmojiRestyleChangesOnlyWhatIsGiven) {
  EmojiPayload p(QStringLiteral("⭐"), TrackAnimation::spin, 0.3f);
  edits::updateEmojiStyle(p, TrackAnimation::shake, std::nullopt);
  EXPECT_EQ(p, EmojiPayload(QStringLiteral("⭐"), TrackAnimation::shake, 0.3f));
  edits::updateEmojiStyle(p, std::nullopt, QStringLiteral("🔥"));
  EXPECT_EQ(p, EmojiPayload(QStringLiteral("🔥"), TrackAnimation::shake, 0.3f));
}

}  // namespace
}  // namespace tovalen::test
