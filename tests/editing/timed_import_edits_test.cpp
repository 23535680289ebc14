// The tracks of the timed imports: Ken Burns motions, caption clips of cues, slideshow slots,
// story image fits, the slice entries that measure an import, and the cues of a text lane.
#include "editing/timed_import_edits.h"

#include "track_makers.h"

#include <gtest/gtest.h>

namespace tovalen {
namespace {

using test::makeImage;
using test::makeText;
using test::timeAt;

struct Motion {
  float cropScale;
  std::vector<std::pair<double, float>> zoomKeys;     // (seconds, scale)
  std::vector<std::pair<double, QPointF>> panKeys;   // (seconds, position)
};

void expectMotion(const EditorTrack& t, const Motion& m, const std::string& name) {
  SCOPED_TRACE(name);
  EXPECT_FLOAT_EQ(t.cropScale, m.cropScale);
  ASSERT_EQ(t.cropScaleKeyframes().size(), qsizetype(m.zoomKeys.size()));
  for (std::size_t i = 0; i < m.zoomKeys.size(); ++i) {
    EXPECT_DOUBLE_EQ(t.cropScaleKeyframes()[qsizetype(i)].time.seconds(), m.zoomKeys[i].first);
    EXPECT_FLOAT_EQ(t.cropScaleKeyframes()[qsizetype(i)].value, m.zoomKeys[i].second);
  }
  ASSERT_EQ(t.positionKeyframes().size(), qsizetype(m.panKeys.size()));
  for (std::size_t i = 0; i < m.panKeys.size(); ++i) {
    EXPECT_DOUBLE_EQ(t.positionKeyframes()[qsizetype(i)].time.seconds(), m.panKeys[i].first);
    EXPECT_DOUBLE_EQ(t.positionKeyframes()[qsizetype(i)].value.x(), m.panKeys[i].second.x());
    EXPECT_DOUBLE_EQ(t.positionKeyframes()[qsizetype(i)].value.y(), m.panKeys[i].second.y());
  }
}

// A 10 s image at 5 s whose crop scale was 1.4 and which had motion of both kinds.
EditorTrack movingImage() {
  EditorTrack t = makeImage(5, 10);
  t.cropScale = 1.4f;
  t.normalizedTextPosition = QPointF(0.2, 0.3);
  t.setCropScaleKeyframes({CropScaleKeyframe(timeAt(6), 2.0f)});
  t.setPositionKeyframes({PositionKeyframe(timeAt(6), QPointF(0.5, 0.5))});
  return t;
}

TEST(TimedImportEditsTest, KenBurnsPresetsSetTheirColumnsOnly) {
  const struct {
    KenBurnsPreset preset;
    Motion menu;   // the Ken Burns menu's motion
    Motion story;  // the story import's
  } cases[] = {
      {KenBurnsPreset::none, {1, {}, {}}, {1, {}, {}}},
      {KenBurnsPreset::zoomIn, {1.4f, {{5, 1.0f}, {15, 1.2f}}, {}}, {1, {{5, 1.0f}, {15, 1.2f}}, {}}},
      {KenBurnsPreset::zoomOut, {1.4f, {{5, 1.2f}, {15, 1.0f}}, {}}, {1, {{5, 1.2f}, {15, 1.0f}}, {}}},
      {KenBurnsPreset::panLeft, {1.15f, {}, {{5, {0.3, 0}}, {15, {-0.3, 0}}}}, {1.15f, {}, {{5, {0.3, 0}}, {15, {-0.3, 0}}}}},
      {KenBurnsPreset::panRight, {1.15f, {}, {{5, {-0.3, 0}}, {15, {0.3, 0}}}}, {1.15f, {}, {{5, {-0.3, 0}}, {15, {0.3, 0}}}}},
      {KenBurnsPreset::panUp, {1.15f, {}, {{5, {0, -0.3}}, {15, {0, 0.3}}}}, {1.15f, {}, {{5, {0, 0.3}}, {15, {0, -0.3}}}}},
      {KenBurnsPreset::panDown, {1.15f, {}, {{5, {0, 0.3}}, {15, {0, -0.3}}}}, {1.15f, {}, {{5, {0, -0.3}}, {15, {0, 0.3}}}}},
      {KenBurnsPreset::drift,
       {1.4f, {{5, 1.0f}, {15, 1.12f}}, {{5, {-0.15, 0.1}}, {15, {0.15, -0.1}}}},
       {1, {{5, 1.05f}, {15, 1.15f}}, {{5, {-0.1, -0.05}}, {15, {0.1, 0.05}}}}},
  };
  for (const auto& c : cases) {
    const std::string name = rawValue(c.preset).toStdString();
    EditorTrack menu = movingImage();
    edits::applyKenBurns(menu, c.preset, menu.startTimeInTimeline, menu.endTimeInTimeline());
    expectMotion(menu, c.menu, "menu " + name);
    // Only None moves the box back to the centre.
    EXPECT_EQ(menu.normalizedTextPosition, c.preset == KenBurnsPreset::none ? QPointF(0.5, 0.5) : QPointF(0.2, 0.3));
    EditorTrack story = movingImage();
    edits::applyStoryKenBurns(story, c.preset, story.startTimeInTimeline, story.endTimeInTimeline());
    expectMotion(story, c.story, "story " + name);
  }

  // Presets one after another: what a preset leaves alone stays.
  EditorTrack t = movingImage();
  edits::applyKenBurns(t, KenBurnsPreset::zoomIn, timeAt(5), timeAt(15));
  edits::applyKenBurns(t, KenBurnsPreset::panLeft, timeAt(5), timeAt(15));
  expectMotion(t, {1.15f, {}, {{5, {0.3, 0}}, {15, {-0.3, 0}}}}, "pan left after zoom in");
  edits::applyKenBurns(t, KenBurnsPreset::zoomIn, timeAt(5), timeAt(15));
  expectMotion(t, {1.15f, {{5, 1.0f}, {15, 1.2f}}, {}}, "zoom in after pan left");

  // Labels read back exactly, and nothing else does.
  EXPECT_EQ(enumFromRawValue<KenBurnsPreset>(u"Zoom In"), KenBurnsPreset::zoomIn);
  EXPECT_EQ(enumFromRawValue<KenBurnsPreset>(u"zoom in"), std::nullopt);
  EXPECT_EQ(enumFromRawValue<KenBurnsPreset>(u"ZoomIn"), std::nullopt);
}

TEST(TimedImportEditsTest, CaptionClipsOfCues) {
  const struct {
    double start, end, offset;
    double clipStart, clipLength;
  } cases[] = {
      {1.5, 3, 10, 11.5, 1.5},    // shifted by the offset
      {2, 2, 0, 2, 0.1},          // no length: the shortest caption
      {5, 4, 0, 5, 0.1},          // an end before the start: the same, at its start
      {1, 1.05, 0, 1, 0.1},       // tiny
      {1, std::nan(""), 0, 1, 0.1},
      {-3, 2, 0, 0, 5},           // before zero: starts at zero
      {-3, 2, 10, 7, 5},
  };
  for (const auto& c : cases) {
    const EditorTrack t = edits::newSubtitleTrack(SubtitleCue{QStringLiteral("Hi"), c.start, c.end}, timeAt(c.offset), 3);
    EXPECT_DOUBLE_EQ(t.startTimeInTimeline.seconds(), c.clipStart) << c.start << " " << c.end;
    EXPECT_DOUBLE_EQ(t.timeRangeInAsset.duration.seconds(), c.clipLength) << c.start << " " << c.end;
    EXPECT_EQ(t.timeRangeInAsset.start, MediaTime::zero());
  }
  const EditorTrack t = edits::newSubtitleTrack(SubtitleCue{QStringLiteral("Hi"), 1, 2}, MediaTime::zero(), 3);
  EXPECT_EQ(t.textPayload, QStringLiteral("Hi"));
  EXPECT_TRUE(t.isText());
  EXPECT_EQ(t.layerIndex, 3);
  EXPECT_EQ(t.normalizedTextPosition, QPointF(0.5, 0.85));
  EXPECT_EQ(t.fontName, QStringLiteral("Helvetica-Bold"));
  EXPECT_EQ(t.fontSize, 48);
  EXPECT_EQ(t.boxSize, QSizeF(0.8, 0.15));
  EXPECT_EQ(t.textColor, RGBColor::white);
  EXPECT_EQ(t.backgroundColor, (RGBColor{0, 0, 0, 0.5}));
  EXPECT_EQ(t.style, TrackStyle::none);
  EXPECT_FALSE(t.imageURL || t.assetURL || t.shapePayload || t.imageFitMode);
}

TEST(TimedImportEditsTest, SlideshowSlotsAndStoryFits) {
  const struct {
    qsizetype index, count;
    double per;
    double start, duration, fadeIn, fadeOut;
  } slotCases[] = {
      {0, 3, 5, 0, 6, 0, 1}, {1, 3, 5, 5, 6, 1, 1}, {2, 3, 5, 10, 5, 1, 0},  // three images, 15 s
      {0, 1, 7, 0, 7, 0, 0},                                                  // one image: no fades
      {2, 3, 10.0 / 3, 20.0 / 3, 10.0 / 3, 1, 0},
  };
  for (const auto& s : slotCases) {
    const edits::SlideshowSlot slot = edits::slideshowSlot(s.index, s.count, s.per, 1.0);
    EXPECT_NEAR(slot.start.seconds(), s.start, 1.0 / 1200) << s.index << "/" << s.count;
    EXPECT_NEAR(slot.duration.seconds(), s.duration, 1.0 / 1200) << s.index << "/" << s.count;
    EXPECT_EQ(slot.fadeIn, s.fadeIn);
    EXPECT_EQ(slot.fadeOut, s.fadeOut);
  }

  const struct {
    std::optional<QSize> image;
    bool portrait;
    ImageFitMode mode;
    QSizeF box;
  } fits[] = {
      {QSize(640, 480), false, ImageFitMode::actualSize, QSizeF(640.0 / 1920, 480.0 / 1080)},
      {QSize(4000, 3000), false, ImageFitMode::fit, QSizeF(0.75, 1)},
      {QSize(1920, 1080), false, ImageFitMode::actualSize, QSizeF(1, 1)},
      {QSize(1920, 1080), true, ImageFitMode::fit, QSizeF(1, 1080.0 / 1920 * 1080 / 1920)},
      {std::nullopt, false, ImageFitMode::fit, QSizeF(1, 1)},
      {QSize(0, 10), false, ImageFitMode::fit, QSizeF(1, 1)},
  };
  for (const auto& f : fits) {
    const auto [mode, box] = edits::storyImageFit(f.image, f.portrait ? QSizeF(1080, 1920) : QSizeF(1920, 1080));
    EXPECT_EQ(mode, f.mode);
    EXPECT_NEAR(box.width(), f.box.width(), 1e-9);
    EXPECT_NEAR(box.height(), f.box.height(), 1e-9);
  }
}

// A clip counts once for every stretch that the starts and ends of the import's clips cut it
// into: once when it shares no time with another, more for every edge that falls inside it.
TEST(TimedImportEditsTest, SliceEntriesCountEveryEdgeInsideAClip) {
  const auto range = [](double start, double end) { return MediaTimeRange::fromStartEnd(timeAt(start), timeAt(end)); };
  const auto nested = [&](int n) {  // clip i from i s to 2n - i s, each inside the one before
    std::vector<MediaTimeRange> out;
    for (int i = 0; i < n; ++i) out.push_back(range(i, 2 * n - i));
    return out;
  };
  const struct {
    const char* name;
    std::vector<MediaTimeRange> ranges;
    qsizetype entries;
  } cases[] = {
      {"none", {}, 0},
      {"apart", {range(0, 1), range(2, 3), range(5, 9)}, 3},
      {"end to end", {range(0, 1), range(1, 2), range(2, 3)}, 3},
      {"the same span thrice", {range(1, 2), range(1, 2), range(1, 2)}, 3},
      {"cross-fades", {range(0, 6), range(5, 11), range(10, 15)}, 2 + 3 + 2},
      {"one long over three short", {range(0, 10), range(1, 2), range(3, 4), range(5, 6)}, 7 + 3},
      {"no length", {range(4, 4), range(0, 8)}, 1 + 2},
      {"nested", nested(160), 160 * 160},
  };
  for (const auto& c : cases) EXPECT_EQ(edits::sliceEntries(c.ranges), c.entries) << c.name;
}

TEST(TimedImportEditsTest, TextLaneCuesInStartOrder) {
  EditorTrack late = makeText(8, 2, QStringLiteral("late"));
  EditorTrack fast = makeText(1, 4, QStringLiteral("fast"));
  fast.playbackRate = 2;
  EditorTrack empty = makeText(3, 1, QString());
  EditorTrack otherLane = makeText(0, 1, QStringLiteral("other"));
  otherLane.layerIndex = 2;
  EditorTrack image = makeImage(0, 1, 1);
  const QList<SubtitleCue> cues = edits::textLaneCues({late, fast, image, empty, otherLane}, 1);
  ASSERT_EQ(cues.size(), 3);
  EXPECT_EQ(cues[0].text, QStringLiteral("fast"));
  EXPECT_DOUBLE_EQ(cues[0].startTime, 1);
  EXPECT_DOUBLE_EQ(cues[0].endTime, 3);  // 4 s of source at speed 2
  EXPECT_EQ(cues[1].text, QString());
  EXPECT_EQ(cues[2].text, QStringLiteral("late"));
  EXPECT_DOUBLE_EQ(cues[2].endTime, 10);
  EXPECT_TRUE(edits::textLaneCues({image}, 1).isEmpty());
}

}  // namespace
}  // namespace tovalen
