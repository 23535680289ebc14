// The inspector's card chooser as tables (kinds, multi-selections and their counted titles,
// tracking mode, ids of no track), the labels of the File Info and Timing cards, and the
// seconds field's reader and formats. No widgets.
#include "ui/inspector/inspector_cards.h"
#include "ui/inspector/inspector_controls.h"

#include "editing/track_makers.h"

#include <gtest/gtest.h>

#include <limits>

namespace tovalen::test {
namespace {

using Key = InspectorCardKey;

// Flattens a plan to its titles in card order; joined with "|", one string comparison then covers
// which cards appear, their order and the counts inside the titles.
QStringList titles(const InspectorPlan& plan) {
  QStringList out;
  for (const InspectorCardSlot& s : plan.cards) out.append(s.title);
  return out;
}

EditorTrack video() { return makeClip(0, 5); }
// Differs from the video clip by the audio-only flag and the extra argument to makeClip. In the
// tables below that flag costs it Auto-Captions and Beauty Filter and changes its label to
// "Audio".
EditorTrack audio() {
  EditorTrack t = makeClip(0, 5, 1);
  t.isAudioOnly = true;
  return t;
}
// A track with only its times set: five seconds from the start of its asset, placed at START. It
// has no payload, asset or image URL, so what the builders below add is the only thing that tells
// their kinds apart.
EditorTrack overlay(double start = 0) {
  EditorTrack t;
  t.timeRangeInAsset = {MediaTime::zero(), timeAt(5)};
  t.startTimeInTimeline = timeAt(start);
  return t;
}
EditorTrack shape() {
  EditorTrack t = overlay();
  t.shapePayload = ShapePayload(ShapeType::rectangle);
  return t;
}
EditorTrack emoji() {
  EditorTrack t = overlay();
  t.emojiPayload = EmojiPayload(QStringLiteral("🔥"), TrackAnimation::bounce, 1);
  return t;
}
EditorTrack drawing() {
  EditorTrack t = overlay();
  t.drawingPayload = DrawingPayload();
  return t;
}
// The chooser and the label have no kind of their own for an effect: it gets a video's cards
// without Beauty Filter, and the label "Video".
EditorTrack effect() {
  EditorTrack t = overlay();
  t.effectPayload = EffectPayload();
  return t;
}

// The track is at once the whole timeline, the primary and the only selected id, with tracking
// off, so the resulting titles carry no clip counts.
InspectorPlan single(const EditorTrack& t) { return chooseInspectorCards({t}, t.id(), {t.id()}, false); }

TEST(InspectorChooser, EachKindShowsItsCardsInOrder) {
  // Each row pins the full list, so adding, dropping or moving a card in the chooser breaks every
  // row it touches. Emoji and drawing rows also carry Auto-Captions and Audio Mix, while text and
  // shape rows have neither, nor AI Masking.
  const struct {
    const char* kind;
    EditorTrack track;
    const char* cards;
  } cases[] = {
      {"video", video(),
       "File Info|Timing|Auto-Captions|Audio Mix|Layers|AI Masking|Beauty Filter|Visual Effects"},
      {"audio", audio(), "File Info|Timing|Audio Mix|Layers|AI Masking|Visual Effects"},
      {"image", makeImage(0, 5),
       "File Info|Timing|Animation|Layers|AI Masking|Image Fit|Page Flip|Beauty Filter|Visual Effects"},
      {"text", makeText(0, 5), "File Info|Timing|Animation|Text Content|AI Voice Generator|AI Image|Layers"},
      {"shape", shape(), "File Info|Timing|Animation|Shape Style|Text Content|Layers"},
      {"emoji", emoji(), "File Info|Timing|Emoji Style|Auto-Captions|Audio Mix|Layers|AI Masking|Visual Effects"},
      {"drawing", drawing(),
       "File Info|Timing|Drawing Style|Auto-Captions|Audio Mix|Layers|AI Masking|Visual Effects"},
      {"effect", effect(), "File Info|Timing|Auto-Captions|Audio Mix|Layers|AI Masking|Visual Effects"},
  };
  // All rows share the same assertions, so the row's name is streamed into each to show which one
  // failed.
  for (const auto& c : cases) {
    const InspectorPlan plan = single(c.track);
    EXPECT_EQ(plan.branch, InspectorPlan::Branch::cards) << c.kind;
    EXPECT_FALSE(plan.isMulti) << c.kind;
    EXPECT_EQ(titles(plan).join(QLatin1Char('|')), QString::fromUtf8(c.cards)) << c.kind;
  }
  // A layout other than full screen adds Smart Layout after Beauty Filter.
  EditorTrack pip = video();
  pip.layoutPreference = LayoutPreference::pip;
  // mid(6) skips the six titles from File Info to AI Masking, leaving the tail where the layout
  // makes a difference.
  EXPECT_EQ(titles(single(pip)).mid(6), (QStringList{"Beauty Filter", "Smart Layout", "Visual Effects"}));
}

TEST(InspectorChooser, MultiSelectionsCountTheirTitles) {
  const EditorTrack v = video(), t = makeText(0, 5), i1 = makeImage(0, 5), i2 = makeImage(5, 5), i3 = makeImage(10, 5);
  const EditorTrack a = audio(), s = shape();
  const QList<EditorTrack> tracks{v, t, i1, i2, i3, a, s};
  // The primary decides which kind-specific cards appear, and the selected set supplies the
  // counts. A video primary with two images therefore shows no Image Fit, while an unselected
  // image primary shows "Image Fit (0 clips)". Layers counts the whole selection but AI Masking
  // only maskable tracks: video plus text gives 2 and 1. Audio Mix appears in the rows with two
  // media tracks, not in those with one video.
  const struct {
    const char* name;
    QUuid primary;
    QSet<QUuid> selected;
    const char* cards;
  } cases[] = {
      {"a video and a text, the video primary", v.id(), {v.id(), t.id()},
       "Batch Offset (2 clips)|Auto-Captions|Layers (2 clips)|AI Masking (1 clips)|Beauty Filter|Visual Effects"},
      {"three images", i1.id(), {i1.id(), i2.id(), i3.id()},
       "Batch Offset (3 clips)|Animation|Layers (3 clips)|AI Masking (3 clips)|"
       "Image Fit (3 clips)|Page Flip|Beauty Filter|Visual Effects"},
      {"a video primary with two images", v.id(), {v.id(), i1.id(), i2.id()},
       "Batch Offset (3 clips)|Auto-Captions|Layers (3 clips)|AI Masking (3 clips)|Beauty Filter|Visual Effects"},
      {"a video and its sound", v.id(), {v.id(), a.id()},
       "Batch Offset (2 clips)|Auto-Captions|Audio Mix (2 clips)|Layers (2 clips)|AI Masking (2 clips)|"
       "Beauty Filter|Visual Effects"},
      {"a text and a shape", t.id(), {t.id(), s.id()},
       "Batch Offset (2 clips)|Animation|Text Content (2 clips)|Layers (2 clips)"},
      {"an image primary that is not selected, two audio-less media", i1.id(), {v.id(), a.id()},
       "Batch Offset (2 clips)|Animation|Audio Mix (2 clips)|Layers (2 clips)|AI Masking (2 clips)|Image Fit (0 clips)|"
       "Page Flip|Beauty Filter|Visual Effects"},
  };
  for (const auto& c : cases) {
    const InspectorPlan plan = chooseInspectorCards(tracks, c.primary, c.selected, false);
    EXPECT_TRUE(plan.isMulti) << c.name;
    EXPECT_EQ(titles(plan).join(QLatin1Char('|')), QString::fromUtf8(c.cards)) << c.name;
  }
  // The lists the cards act on follow the track order.
  const InspectorPlan mixed = chooseInspectorCards(tracks, v.id(), {s.id(), v.id(), t.id(), i1.id()}, false);
  // The selected ids are a QSet, which has no order of its own, so a stable result has to come
  // from walking the tracks: v, t, i1, s.
  EXPECT_EQ(mixed.inspectedIDs, (QList<QUuid>{v.id(), t.id(), i1.id(), s.id()}));
  EXPECT_EQ(mixed.textOrShapeIDs, (QList<QUuid>{t.id(), s.id()}));
  EXPECT_EQ(mixed.maskableIDs, (QList<QUuid>{v.id(), i1.id()}));
  // Visual effects apply to the same tracks as masking here: the video and the image, not the text
  // or the shape.
  EXPECT_EQ(mixed.effectIDs, mixed.maskableIDs);
  EXPECT_EQ(mixed.imageIDs, QList<QUuid>{i1.id()});
  // An image does not count as media, although it is maskable.
  EXPECT_EQ(mixed.mediaIDs, QList<QUuid>{v.id()});
}

TEST(InspectorChooser, TrackingModeEmptyStatesAndIdsOfNoTrack) {
  const EditorTrack v = video();
  // A fresh id that no track carries, standing for a selection that outlived its track.
  const QUuid gone = QUuid::createUuid();
  // Tracking wins over any selection, and without it a primary that is missing or names no track
  // gives the empty branch. In the last row the dead id still counts towards Batch Offset (2
  // clips), yet only one track is found, so the single-clip cards follow with uncounted titles.
  const struct {
    const char* name;
    std::optional<QUuid> primary;
    QSet<QUuid> selected;
    bool tracking;
    InspectorPlan::Branch branch;
    const char* cards;
  } cases[] = {
      {"tracking with a clip selected", v.id(), {v.id()}, true, InspectorPlan::Branch::tracking, "Object Tracking"},
      {"tracking without a selection", std::nullopt, {}, true, InspectorPlan::Branch::tracking, "Object Tracking"},
      {"nothing selected", std::nullopt, {}, false, InspectorPlan::Branch::empty, ""},
      {"a deleted track", gone, {gone}, false, InspectorPlan::Branch::empty, ""},
      {"a set without a primary", std::nullopt, {v.id(), gone}, false, InspectorPlan::Branch::empty, ""},
      {"two ids, one of no track", v.id(), {v.id(), gone}, false, InspectorPlan::Branch::cards,
       "Batch Offset (2 clips)|File Info|Timing|Auto-Captions|Audio Mix|Layers|AI Masking|Beauty Filter|"
       "Visual Effects"},
  };
  for (const auto& c : cases) {
    const InspectorPlan plan = chooseInspectorCards({v}, c.primary, c.selected, c.tracking);
    EXPECT_EQ(plan.branch, c.branch) << c.name;
    EXPECT_EQ(titles(plan).join(QLatin1Char('|')), QString::fromUtf8(c.cards)) << c.name;
  }
  const InspectorPlan oneNamed = chooseInspectorCards({v}, v.id(), {v.id(), gone}, false);
  // isMulti depends on the tracks found, one here, while selectedCount keeps the two ids as given.
  // Code that needs real tracks must not rely on selectedCount.
  EXPECT_FALSE(oneNamed.isMulti);
  EXPECT_EQ(oneNamed.selectedCount, 2);
}

TEST(InspectorLabels, KindFileAndSpeed) {
  // Carries two payloads to pin precedence: the label must be "Shape", not "Text".
  EditorTrack shapeWithText = shape();
  shapeWithText.textPayload = QStringLiteral("Label");
  // Emoji must win over both the shape payload and the image, while the file name still comes from
  // the image URL, cut to its last part, "a.png".
  EditorTrack emojiEverything = emoji();
  emojiEverything.shapePayload = ShapePayload(ShapeType::ellipse);
  emojiEverything.imageURL = QUrl::fromLocalFile(QStringLiteral("/media/a.png"));
  EditorTrack copied = video();
  copied.assetURL = QUrl::fromLocalFile(QStringLiteral("/cache/1234_cfr.mp4"));
  // The original name takes precedence over the asset URL, which would otherwise give
  // "1234_cfr.mp4".
  copied.originalFileName = QStringLiteral("Holiday.mov");
  const struct {
    const char* name;
    EditorTrack track;
    const char* kind;
    std::optional<QString> file;
  } cases[] = {
      {"video", video(), "Video", QStringLiteral("clip.mp4")},
      {"audio", audio(), "Audio", QStringLiteral("clip.mp4")},
      {"image", makeImage(0, 5), "Image", QStringLiteral("photo.png")},
      {"text", makeText(0, 5), "Text", std::nullopt},
      {"shape with text", shapeWithText, "Shape", std::nullopt},
      {"emoji with everything", emojiEverything, "Emoji", QStringLiteral("a.png")},
      {"drawing", drawing(), "Drawing", std::nullopt},
      {"effect", effect(), "Video", std::nullopt},
      {"a clip on its constant-rate copy keeps its own name", copied, "Video", QStringLiteral("Holiday.mov")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trackKindLabel(c.track), QString::fromUtf8(c.kind)) << c.name;
    EXPECT_EQ(trackFileName(c.track), c.file) << c.name;
  }
  // The two labels treat the same rate differently. The preset shows a percentage below 1 and
  // drops the fraction above it, so 3.75 becomes "3×". The header rounds to one decimal, except
  // that 0.25 keeps both; 1.25 and 3.75 are exact in binary, so they are true ties and go to the
  // even digit, 1.2 and 3.8.
  const struct {
    float rate;
    const char* header;
    const char* preset;
  } rates[] = {{0.25f, "0.25×", "25%"}, {0.5f, "0.5×", "50%"}, {1.0f, "1×", "1×"},
               {2.0f, "2×", "2×"},      {4.0f, "4×", "4×"},    {1.25f, "1.2×", "1×"},
               {3.75f, "3.8×", "3×"}};
  for (const auto& r : rates) {
    EXPECT_EQ(speedRateLabel(r.rate), QString::fromUtf8(r.header)) << r.rate;
    EXPECT_EQ(speedPresetLabel(r.rate), QString::fromUtf8(r.preset)) << r.rate;
  }
  EditorTrack fast = makeClip(0, 10);
  fast.playbackRate = 2;
  // Ten seconds of source at double speed take 10 / 2 = 5 seconds on the timeline.
  EXPECT_DOUBLE_EQ(timelineSeconds(fast), 5);
  // The title has no singular form; "1 clips" is the expected text, as in the multi-selection
  // table.
  EXPECT_EQ(countedCardTitle(QStringLiteral("AI Masking"), 1), QStringLiteral("AI Masking (1 clips)"));
}

TEST(InspectorControls, TheSecondsReaderTakesOneFiniteNumberOnly) {
  // An empty optional means the text is refused. Signs, a bare leading point and an exponent are
  // accepted, and negative values pass, so limiting the range is left to the caller. Refused are
  // spaces on either side, a decimal comma, units, hexadecimal, a full-width digit, an unfinished
  // exponent and the words for infinity and NaN. 1e999 overflows a double and is refused rather
  // than read as infinity.
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"2", 2.0},       {"2.5", 2.5},    {"-1", -1.0},          {"+3", 3.0},   {".5", 0.5},
      {"1e2", 100.0},   {"2,5", {}},     {" 2", {}},            {"2 ", {}},    {"", {}},
      {"\t2", {}},      {"inf", {}},     {"-inf", {}},          {"nan", {}},   {"infinity", {}},
      {"0x10", {}},     {"1e999", {}},   {"-1e999", {}},        {"2s", {}},    {"+-2", {}},
      {"--2", {}},      {"+", {}},       {"２", {}},            {"1e", {}},
  };
  // Compares optionals, so a refused text matches only an empty expectation and never a zero.
  for (const auto& c : cases) EXPECT_EQ(parseSeconds(QString::fromUtf8(c.text)), c.value) << c.text;
  // Six decimals are kept even for whole numbers, so the field's text has a fixed form.
  EXPECT_EQ(formatSeconds(0), QStringLiteral("0.000000"));
  EXPECT_EQ(formatSeconds(1.5), QStringLiteral("1.500000"));
  EXPECT_EQ(formatTwoDecimals(0.5), QStringLiteral("0.50"));
  // A negative value keeps both its sign and the zero before the point.
  EXPECT_EQ(formatTwoDecimals(-0.5), QStringLiteral("-0.50"));
}

}  // namespace
}  // namespace tovalen::test
