// EditorTrack: derived times, sorted keyframes, interpolation, subject-removal flags, kinds.
#include "model/editor_track.h"
#include "model/json_coding.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovalen {
namespace {

// Checks how an EditorTrack derives its values from the fields set on it. Each test builds its own
// tracks, sets public fields or goes through the setters that keep a rule, then compares what the
// track reports. Keyframe lists pass through setters that sort them, and interpolation relies on
// that order when it picks the two keys around a time. The sec helper builds times on a timescale
// of 600, while a few tests use other timescales to show that times compare by value.
MediaTime sec(double s) { return MediaTime::fromSeconds(s, 600); }

TEST(EditorTrackTest, ConstructionValues) {
  const EditorTrack t;
  const EditorTrack u;
  // Each newly constructed track gets its own identifier, while a copied track keeps the one it
  // was copied from.
  EXPECT_NE(t.id(), u.id());
  EXPECT_EQ(t.layoutPreference, LayoutPreference::fullScreen);
  EXPECT_EQ(t.volume, 1.0f);
  EXPECT_EQ(t.normalizedTextPosition, QPointF(0.5, 0.5));
  EXPECT_EQ(t.temperature, 6500.0f);
  EXPECT_EQ(t.fontName, QStringLiteral("Helvetica-Bold"));
  EXPECT_EQ(t.fontSize, 72.0);
  EXPECT_TRUE(t.isVisible);
  EXPECT_EQ(t.boxSize, QSizeF(0.6, 0.2));
  EXPECT_EQ(t.textColor, RGBColor::white);
  EXPECT_EQ(t.backgroundColor, RGBColor::clear);
  EXPECT_EQ(t.overlayAnimation, TrackAnimation::none);
  // An unset fit mode is a state of its own and differs from holding some default mode.
  EXPECT_FALSE(t.imageFitMode.has_value());
  EXPECT_FALSE(t.removeBackground());
  EXPECT_FALSE(t.removeForeground());
}

TEST(EditorTrackTest, DurationAndEndFollowThePlaybackRate) {
  struct Case {
    float rate;
    double expectedSeconds;
  };
  // Ten seconds of media are divided by the rate: rate 2 gives 5 s, and 0.5 gives 20 s. Zero,
  // negative and NaN rates cannot scale a duration, so the track falls back to the unscaled 10 s.
  const Case cases[] = {{2, 5}, {0.5f, 20}, {1, 10}, {0, 10}, {-1, 10}, {NAN, 10}, {4, 2.5}};
  for (const Case& c : cases) {
    EditorTrack t;
    t.timeRangeInAsset = {MediaTime::zero(), MediaTime::make(6000, 600)};
    t.playbackRate = c.rate;
    EXPECT_EQ(t.durationInTimeline(), MediaTime::fromSeconds(c.expectedSeconds, 600)) << c.rate;
  }
  EditorTrack t;
  t.timeRangeInAsset = {MediaTime::zero(), MediaTime::make(6000, 600)};
  t.startTimeInTimeline = MediaTime::make(1800, 600);
  t.playbackRate = 2;
  // The start of 1800/600 is 3 s and the clip takes 10 / 2 = 5 s, so it ends at 8 s. The expected
  // value has timescale 1, so the comparison goes by time and not by the stored fraction.
  EXPECT_EQ(t.endTimeInTimeline(), MediaTime::make(8, 1));

  // The reciprocal is taken in single precision (0.3333333432674408 for rate 3), which shows on a
  // long clip: 1000 s becomes 200000006/600000 s, not 200000000/600000.
  t.timeRangeInAsset.duration = MediaTime::make(600000000, 600000);
  t.playbackRate = 3;
  // 600000000 times 0.3333333432674408 is about 200000005.96, which rounds to 200000006. A
  // reciprocal taken in double would round to 200000000 and fail here.
  EXPECT_EQ(t.durationInTimeline(), MediaTime::make(200000006, 600000));
}

TEST(EditorTrackTest, KeyframeListsStaySortedAndStable) {
  EditorTrack t;
  t.setPositionKeyframes({{sec(2), QPointF(2, 2)}, {sec(0), QPointF(0, 0)}, {sec(1), QPointF(1, 1)}});
  auto times = [&] {
    QList<double> out;
    for (const auto& k : t.positionKeyframes()) out.append(k.time.seconds());
    return out;
  };
  EXPECT_EQ(times(), (QList<double>{0, 1, 2}));
  // The callback may leave the list in whatever order it likes, because the track sorts again once
  // it returns. The key at 0.5 s is appended last and ends up second.
  t.editPositionKeyframes([](auto& keys) { keys.append({sec(0.5), QPointF(9, 9)}); });
  EXPECT_EQ(times(), (QList<double>{0, 0.5, 1, 2}));
  // Changing the time of an existing key also moves it: the key from 0 s now sits at 3 s and
  // becomes the last.
  t.editPositionKeyframes([](auto& keys) { keys[0].time = sec(3); });
  EXPECT_EQ(times(), (QList<double>{0.5, 1, 2, 3}));

  // Equal times keep the order they were given in, also across timescales (1/2 == 300/600).
  t.setCropScaleKeyframes({{sec(1), 3.0f}, {MediaTime::make(1, 2), 1.0f}, {MediaTime::make(300, 600), 2.0f}});
  QList<float> values;
  for (const auto& k : t.cropScaleKeyframes()) values.append(k.value);
  // The two keys at half a second carry 1 and 2 in the order given, and the key at 1 s, given
  // first, moves behind them. An unstable sort could swap the equal pair.
  EXPECT_EQ(values, (QList<float>{1.0f, 2.0f, 3.0f}));
}

TEST(EditorTrackTest, CropScaleInterpolation) {
  struct Case {
    const char* name;
    QList<CropScaleKeyframe> keys;
    MediaTime at;
    float expected;
  };
  const QList<CropScaleKeyframe> ramp{{sec(0), 1.0f}, {sec(2), 2.0f}};
  // Two keys share 1 s, so the value jumps there. Before the jump the curve runs towards 2, and
  // after it the curve starts from 5.
  const QList<CropScaleKeyframe> step{{sec(0), 1.0f}, {sec(1), 2.0f}, {sec(1), 5.0f}, {sec(2), 7.0f}};
  // With both keys at 0 s there is no span to divide by. At 0 s the first key answers with 4, and
  // at a later time the last key answers with 6.
  const QList<CropScaleKeyframe> same{{sec(0), 4.0f}, {sec(0), 6.0f}};
  // Easing follows t * t * (3 - 2t). At 0.5 s of the 2 s ramp t is 0.25, which eases to 0.0625 *
  // 2.5 = 0.15625 and gives 1.15625. The midpoint eases to exactly 0.5, so that case alone could
  // not tell easing from a straight line.
  const Case cases[] = {
      {"midpoint", ramp, sec(1), 1.5f},
      {"quarter, eased", ramp, sec(0.5), 1.15625f},
      // Eased in single precision: the same steps in double, narrowed at the end, give 1.03528774.
      {"single precision", {{sec(0), 1.0f}, {sec(3), 2.0f}}, MediaTime::make(203, 600), 1.03528762f},
      {"before the first key", ramp, sec(-3), 1.0f},
      {"at the first key", ramp, sec(0), 1.0f},
      {"at the last key", ramp, sec(2), 2.0f},
      {"after the last key", ramp, sec(9), 2.0f},
      {"invalid time takes the last key", ramp, MediaTime::invalid(), 2.0f},
      {"single key", {{sec(3), 1.8f}}, sec(0), 1.8f},
      {"single key, later", {{sec(3), 1.8f}}, sec(7), 1.8f},
      {"no keys gives cropScale", {}, sec(1), 1.25f},
      {"no keys, invalid time", {}, MediaTime::invalid(), 1.25f},
      {"equal times are a step", step, sec(1), 5.0f},
      {"just before the step", step, sec(0.5), 1.5f},
      {"after the step", step, sec(1.5), 6.0f},
      {"two keys at one time: at it", same, sec(0), 4.0f},
      {"two keys at one time: after it", same, sec(0.1), 6.0f},
  };
  for (const Case& c : cases) {
    EditorTrack t;
    // The plain scale differs from the key values in these cases, so a result of 1.25 can come
    // only from the fallback for an empty list.
    t.cropScale = 1.25f;
    t.setCropScaleKeyframes(c.keys);
    EXPECT_EQ(t.interpolatedCropScale(c.at), c.expected) << c.name;
  }
}

TEST(EditorTrackTest, PositionInterpolation) {
  struct Case {
    const char* name;
    QList<PositionKeyframe> keys;
    MediaTime at;
    QPointF expected;
  };
  const QList<PositionKeyframe> ramp{{sec(0), QPointF(0.2, 0.4)}, {sec(4), QPointF(0.6, 0.0)}};
  const QList<PositionKeyframe> step{
      {sec(0), QPointF(0, 0)}, {sec(1), QPointF(1, 1)}, {sec(1), QPointF(5, 5)}, {sec(2), QPointF(7, 7)}};
  // Both axes share one eased fraction: at 1 s of 4 s it is 0.15625, giving x = 0.2625 and y =
  // 0.3375. An invalid time gives the origin here, whereas crop scale takes its last key. An empty
  // list also gives the origin and does not fall back to the text position.
  const Case cases[] = {
      {"midpoint", ramp, sec(2), QPointF(0.4, 0.2)},
      {"quarter, eased", ramp, sec(1), QPointF(0.2 + 0.4 * 0.15625, 0.4 - 0.4 * 0.15625)},
      {"before", ramp, sec(-1), QPointF(0.2, 0.4)},
      {"after", ramp, sec(5), QPointF(0.6, 0.0)},
      {"invalid time", ramp, MediaTime::invalid(), QPointF(0, 0)},
      {"no keys", {}, sec(1), QPointF(0, 0)},
      {"step at the shared time", step, sec(1), QPointF(5, 5)},
      {"between after the step", step, sec(1.5), QPointF(6, 6)},
  };
  for (const Case& c : cases) {
    EditorTrack t;
    t.normalizedTextPosition = QPointF(0.9, 0.9);  // never the answer
    t.setPositionKeyframes(c.keys);
    const QPointF p = t.interpolatedPosition(c.at);
    EXPECT_DOUBLE_EQ(p.x(), c.expected.x()) << c.name;
    EXPECT_DOUBLE_EQ(p.y(), c.expected.y()) << c.name;
  }
}

TEST(EditorTrackTest, SubjectRemovalFlagsAreExclusive) {
  EditorTrack t;
  t.setRemoveForeground(true);
  // Turning one flag on turns the other off, so the later call wins.
  t.setRemoveBackground(true);
  EXPECT_TRUE(t.removeBackground());
  EXPECT_FALSE(t.removeForeground());
  // Switching the background flag off does not bring back the foreground flag that it had cleared.
  t.setRemoveBackground(false);
  EXPECT_FALSE(t.removeBackground());
  EXPECT_FALSE(t.removeForeground());
  t.setRemoveForeground(true);
  // Passing false touches only its own flag, so the foreground flag set just before survives.
  t.setRemoveBackground(false);
  EXPECT_TRUE(t.removeForeground());
  t.initSubjectRemoval(true, true);  // restoring stores both as given
  EXPECT_TRUE(t.removeBackground() && t.removeForeground());
}

TEST(EditorTrackTest, KindsAndPlaybackSource) {
  EditorTrack t;
  // Neither a proxy nor a source is set yet, so there is nothing to play and the result is empty.
  EXPECT_FALSE(t.playbackURL().has_value());
  t.proxyURL = QUrl::fromLocalFile("/tmp/p.mov");
  EXPECT_EQ(t.playbackURL(), QUrl::fromLocalFile("/tmp/p.mov"));  // even without a source
  t.assetURL = QUrl::fromLocalFile("/media/v.mp4");
  EXPECT_EQ(t.playbackURL(), QUrl::fromLocalFile("/tmp/p.mov"));
  t.proxyURL.reset();
  EXPECT_EQ(t.playbackURL(), QUrl::fromLocalFile("/media/v.mp4"));
  EXPECT_TRUE(t.isVideoClip());
  // The asset stays the same. The audio-only flag alone moves the track from one kind to the
  // other.
  t.isAudioOnly = true;
  EXPECT_TRUE(t.isAudioClip());
  EXPECT_FALSE(t.isVideoClip());

  EditorTrack overlay;
  overlay.textPayload = QStringLiteral("Title");
  EXPECT_TRUE(overlay.isText());
  overlay.shapePayload = ShapePayload(ShapeType::ellipse);
  EXPECT_FALSE(overlay.isText());  // a shape with text counts as a shape
}

TEST(EditorTrackTest, CopiesShareLargeContentUntilChanged) {
  EditorTrack t;
  DrawingPayload drawing;
  DrawingStroke stroke(DrawingTool::pen, RGBColor::white, 3);
  for (int i = 0; i < 1000; ++i) stroke.addPoint(QPointF(i / 1000.0, 0.5));
  drawing.strokes.append(stroke);
  t.drawingPayload = drawing;

  EditorTrack copy = t;
  EXPECT_EQ(copy.id(), t.id());
  // QList shares its buffer between copies until one of them is written to, so copying a track
  // does not duplicate its points.
  EXPECT_TRUE(copy.drawingPayload->strokes.isSharedWith(t.drawingPayload->strokes));
  // Access through a non-const reference detaches the list of strokes first, and adding the point
  // then detaches that stroke's own list. The original therefore keeps its 1000 points.
  copy.drawingPayload->strokes[0].addPoint(QPointF(1, 1));
  EXPECT_EQ(t.drawingPayload->strokes[0].points.size(), 1000);
  EXPECT_EQ(copy.drawingPayload->strokes[0].points.size(), 1001);
}

}  // namespace
}  // namespace tovalen
