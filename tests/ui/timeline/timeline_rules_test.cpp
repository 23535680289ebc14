// The timeline's rules without widgets: labels, ticks, zoom, slider, fit, pinch, pan, wheel,
// following, scrub targets, the rubber band and what a clip shows.
#include "ui/timeline/timeline_rules.h"

#include "editing/track_makers.h"
#include "ui/kit/theme.h"

#include <gtest/gtest.h>

namespace tovalen::timeline {
namespace {

using test::makeClip;
using test::timeAt;

TEST(TimelineRules, FormatsTimeLabels) {
  struct Case {
    double seconds, interval;
    const char* text;
  };
  for (const Case& c : {Case{0, 1, "0:00"}, Case{59, 1, "0:59"}, Case{65.5, 0.5, "1:05.5"}, Case{7.3, 5, "0:07"},
                        Case{3600, 0.1, "1:00:00.0"}, Case{3725, 1, "1:02:05"}, Case{5400, 10, "1:30:00"},
                        Case{750, 1, "12:30"}, Case{0.5, 0.5, "0:00.5"}, Case{1, 0.5, "0:01.0"}}) {
    EXPECT_EQ(formatTimeLabel(c.seconds, c.interval), QString::fromLatin1(c.text)) << c.seconds << " @" << c.interval;
  }
}

TEST(TimelineRules, TickIntervalFollowsTheZoomAtItsBoundaries) {
  struct Case {
    double pps, interval;
  };
  for (const Case& c : {Case{300, 0.1}, Case{200.01, 0.1}, Case{200, 0.5}, Case{80.01, 0.5}, Case{80, 1}, Case{30, 1},
                        Case{29.99, 5}, Case{15, 5}, Case{14.99, 10}, Case{5, 10}}) {
    EXPECT_EQ(tickInterval(c.pps), c.interval) << c.pps;
  }
}

TEST(TimelineRules, TicksCoverTheDisplayDurationAndOnlyTheViewIsMade) {
  // A new panel: 30 s at 50 pps, one tick a second, 0:00 to 0:30.
  EXPECT_EQ(tickCount(displayDuration(0), tickInterval(50)), 31);
  // A timeline of 3590 s at 10 s ticks ends on the tick at 3600 s (1:00:00).
  EXPECT_EQ(tickCount(displayDuration(3590), 10), 361);
  EXPECT_EQ(formatTimeLabel(360 * 10.0, 10), QStringLiteral("1:00:00"));
  // Not a multiple: the last tick is the first multiple beyond.
  EXPECT_EQ(tickCount(31.2, 1), 33);

  // Only ticks whose label reaches into an 800-point view at scroll 120 (50 pps): 0:01 to 0:18.
  const TickSpan span = ticksInView(30, 50, 120, 800);
  EXPECT_EQ(span.first, 1);
  EXPECT_GE(span.end, 19);
  EXPECT_LE(span.end, 20);
  // An hour at 300 pps makes about 36,000 ticks, of which a view shows a few dozen.
  const TickSpan hour = ticksInView(3610, 300, 500000, 1400);
  EXPECT_LT(hour.end - hour.first, 60);
  EXPECT_GE(hour.first, 1);
}

TEST(TimelineRules, ZoomKeepsThePlayheadAndClamps) {
  // 50 pps, playhead at 10 s: zoom in gives 62.5 and scroll 125, zoom out goes back.
  View v = setZoom({50, 0}, 10, 50 * kZoomInStep);
  EXPECT_EQ(v, (View{62.5, 125}));
  v = setZoom(v, 10, v.pps * kZoomOutStep);
  EXPECT_DOUBLE_EQ(v.pps, 50);
  EXPECT_NEAR(v.scroll, 0, 1e-9);
  // Playhead at 0: the scroll never moves.
  EXPECT_EQ(setZoom({50, 70}, 0, 200), (View{200, 70}));
  // Bounds: 6 out to 5 (not 4.8), out at 5 and in at 300 stay.
  EXPECT_EQ(setZoom({6, 0}, 0, 6 * kZoomOutStep).pps, 5);
  EXPECT_EQ(setZoom({5, 40}, 3, 5 * kZoomOutStep), (View{5, 40}));
  EXPECT_EQ(setZoom({300, 40}, 3, 300 * kZoomInStep), (View{300, 40}));
  EXPECT_EQ(clampZoom(std::nan("")), 5);
}

TEST(TimelineRules, SliderIsExponentialAndFitFillsTheWidth) {
  EXPECT_NEAR(zoomForSliderValue(0.5f), 38.73, 0.005);
  EXPECT_NEAR(zoomSliderValue(50), 0.562, 0.0005);
  EXPECT_DOUBLE_EQ(zoomForSliderValue(0), 5);
  EXPECT_NEAR(zoomForSliderValue(1), 300, 1e-9);

  const auto fit = zoomToFit(60, 1000);
  ASSERT_TRUE(fit);
  EXPECT_NEAR(fit->pps, 15.333, 0.001);
  EXPECT_EQ(fit->scroll, 0);
  EXPECT_EQ(zoomToFit(7200, 1000)->pps, 5);
  EXPECT_FALSE(zoomToFit(0, 1000));
}

TEST(TimelineRules, PinchZoomsAroundThePlayhead) {
  // Playhead at 10 s, 50 pps: scale 2 gives 100 pps and scroll 500; the same pinch on to 0.25
  // gives 12.5 pps and scroll 0 (the raw value would be negative).
  View v = pinch({50, 0}, 1, 2, 10);
  EXPECT_EQ(v, (View{100, 500}));
  v = pinch(v, 2, 0.25, 10);
  EXPECT_EQ(v, (View{12.5, 0}));
  // Playhead at 0 never scrolls; the bounds hold.
  EXPECT_EQ(pinch({50, 30}, 1, 3, 0), (View{150, 30}));
  EXPECT_EQ(pinch({200, 0}, 1, 4, 0).pps, 300);
  EXPECT_EQ(pinch({10, 0}, 1, 0.1, 0).pps, 5);
}

TEST(TimelineRules, PanWheelAndFollowScrollNeverBelowZero) {
  EXPECT_EQ(panScroll(0, -100), 100);  // dragging left reveals later times
  EXPECT_EQ(panScroll(0, 100), 0);
  EXPECT_EQ(wheelScroll(0, -30), 30);
  EXPECT_EQ(wheelScroll(10, 30), 0);

  // Wheel deltas: a trackpad's pixels as they are, a notch a fixed step, Shift turns vertical
  // into horizontal.
  EXPECT_EQ(wheelPoints({-30, 2}, {0, 0}, false), QPointF(-30, 2));
  EXPECT_EQ(wheelPoints({}, {0, -120}, false), QPointF(0, -kWheelNotchPoints));
  EXPECT_EQ(wheelPoints({}, {0, 240}, true), QPointF(2 * kWheelNotchPoints, 0));

  // Width 800, 50 pps: the playhead rides to the middle at 8 s, then the view scrolls under it.
  EXPECT_EQ(followPlayhead(0, 8, 50, 800), 0);
  EXPECT_EQ(followPlayhead(0, 9, 50, 800), 50);
  EXPECT_EQ(followPlayhead(50, 10, 50, 800), 100);
  // Far left of the view: back at a tenth of the width, or at its true place near the start.
  EXPECT_EQ(followPlayhead(1000, 2, 50, 800), 20);
  EXPECT_EQ(followPlayhead(1000, 1, 50, 800), 0);

  EXPECT_FALSE(playheadShown(-60, 800));
  EXPECT_TRUE(playheadShown(-50, 800));
}

TEST(TimelineRules, ScrubLandsOnTheNearestFrame) {
  // 50 pps at 30 fps: x 123 is 2.46 s, frame 74.
  EXPECT_EQ(scrubTarget(123, 50, 30), MediaTime::make(74, 30));
  EXPECT_EQ(scrubTarget(123, 50, 30).timescale(), 30);
  // 40 pps at 25 fps: x 100 is 2.5 s, 62.5 frames, frame 63 (halves away from zero).
  EXPECT_EQ(scrubTarget(100, 40, 25), MediaTime::make(63, 25));
  // Left of 0 seeks to 0; a rate below 1 counts as 30.
  EXPECT_EQ(scrubTarget(-40, 50, 30), MediaTime::make(0, 30));
  EXPECT_EQ(scrubTarget(123, 50, 0), MediaTime::make(74, 30));
}

TEST(TimelineRules, RubberBandSelectsWhatItMeetsInTrackOrder) {
  // 50 pps, scroll 0, band from (10, 10) to (200, 60): lanes 0 and 1, 0.2 s to 4 s.
  const QList<EditorTrack> tracks{
      makeClip(5, 2, 2),    // lane 2: below the band
      makeClip(3, 2, 1),    // lane 1, inside
      makeClip(0, 0.1, 0),  // lane 0, ends at x 5: left of the band
      makeClip(3.9, 1, 0),  // lane 0, reaches in
      makeClip(4.5, 1, 0),  // lane 0, right of the band
  };
  const auto picked = selectClipsInRect(tracks, bandRect({200, 60}, {10, 10}), 50, 0);
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->primary, tracks[1].id());
  EXPECT_EQ(picked->ids, (QSet<QUuid>{tracks[1].id(), tracks[3].id()}));
  // Scrolled by 250 the band covers 5.2 s to 9 s: only the clip from 4.5 s to 5.5 s.
  EXPECT_EQ(selectClipsInRect(tracks, bandRect({10, 10}, {200, 60}), 50, 250)->ids, QSet<QUuid>{tracks[4].id()});
  // Four points thin or less, or meeting nothing: no selection.
  EXPECT_FALSE(selectClipsInRect(tracks, QRectF(150, 10, 3, 50), 50, 0));
  EXPECT_FALSE(selectClipsInRect(tracks, QRectF(10, 10, 190, 4), 50, 0));
  EXPECT_FALSE(selectClipsInRect(tracks, QRectF(1000, 10, 50, 50), 50, 0));
}

TEST(TimelineRules, LanesAndClipGeometry) {
  // A track on layer 3: four lanes; lane 3 from y 160 to 208.
  QList<EditorTrack> tracks{makeClip(0, 1, 3)};
  EXPECT_EQ(maxLayer(tracks), 3);
  EXPECT_EQ(laneTop(3), 160);
  EXPECT_EQ(laneAt(170, 3), 3);
  EXPECT_FALSE(laneAt(209, 3));
  EXPECT_FALSE(laneAt(2, 3));
  // A negative lane (a hand-edited file) is drawn on lane 0.
  EditorTrack negative = makeClip(1, 2, -2);
  EXPECT_EQ(trackRect(negative, 50, 0), QRectF(50, 4, 100, 48));
  EXPECT_EQ(maxLayer({negative}), 0);
  // A 0.1 s clip at 50 pps is drawn 10 points wide; the true width stays for hit tests of bands.
  EditorTrack tiny = makeClip(2, 0.1, 0);
  EXPECT_DOUBLE_EQ(trackRect(tiny, 50, 30).width(), 5);
  EXPECT_EQ(clipDrawRect(tiny, 50, 30), QRectF(70, 4, 10, 48));
  // Speed changes the length on the timeline.
  EditorTrack fast = makeClip(0, 4, 0);
  fast.playbackRate = 2;
  EXPECT_DOUBLE_EQ(trackRect(fast, 50, 0).width(), 100);
}

TEST(TimelineRules, ClipLabelsColoursAndKeyframes) {
  // Duration label only beyond 80 points: 1.5 s (75) none, 1.7 s (85) "0:01", an hour and more.
  EXPECT_FALSE(clipDurationLabel(makeClip(0, 1.5), 75));
  EXPECT_EQ(clipDurationLabel(makeClip(0, 1.7), 85), QStringLiteral("0:01"));
  EXPECT_EQ(clipDurationLabel(makeClip(0, 3723), 1000), QStringLiteral("1:02:03"));

  EditorTrack audio = makeClip(0, 42.5, 0, QUrl::fromLocalFile(QStringLiteral("/m/voice.m4a")));
  audio.isAudioOnly = true;
  EditorTrack shape = makeClip(0, 1);
  shape.assetURL.reset();
  shape.shapePayload = ShapePayload(ShapeType::ellipse);
  EditorTrack drawing = makeClip(0, 1);
  drawing.assetURL.reset();
  drawing.drawingPayload = DrawingPayload{};
  EditorTrack text = test::makeText(0, 1, QString());
  EditorTrack image = test::makeImage(0, 1);
  const EditorTrack video = makeClip(0, 1);
  // A clip playing a constant-frame-rate copy shows the user's file.
  EditorTrack copied = makeClip(0, 1, 0, QUrl::fromLocalFile(QStringLiteral("/c/BA0987B5-0000_optimized.mp4")));
  copied.originalFileName = QStringLiteral("Beach Day.mov");

  struct Case {
    const EditorTrack* track;
    QColor fill;
    QString name;
    QStringList symbols;
  };
  for (const Case& c : {Case{&audio, Theme::audioClipFill(), "voice.m4a", {"waveform"}},
                        Case{&shape, QColor::fromRgbF(0.659f, 0.333f, 0.969f), "Ellipse", {"circle"}},
                        Case{&drawing, QColor::fromRgbF(0.2f, 0.75f, 0.4f), "Drawing", {"pencil.tip"}},
                        Case{&text, Theme::textClipFill(), "", {}},
                        Case{&image, Theme::videoClipFill(), "Track", {}},
                        Case{&video, Theme::videoClipFill(), "clip.mp4", {}},
                        Case{&copied, Theme::videoClipFill(), "Beach Day.mov", {}}}) {
    EXPECT_EQ(clipFillColour(*c.track, false), c.fill) << c.name.toStdString();
    EXPECT_EQ(clipFillColour(*c.track, true), Theme::accent()) << "selected " << c.name.toStdString();
    EXPECT_EQ(clipName(*c.track), c.name);
    EXPECT_EQ(clipKindSymbols(*c.track), c.symbols);
  }
  // Markup in a name is kept as characters (the widgets draw names as plain text).
  EXPECT_EQ(clipName(test::makeText(0, 1, QStringLiteral("<b>x</b>"))), QStringLiteral("<b>x</b>"));

  // Keyframes: span from the first to the last, at least 2 points; one before the start gives 0.
  EditorTrack keyed = makeClip(10, 5);
  EXPECT_FALSE(keyframeSpan(keyed, 50));
  keyed.setPositionKeyframes({{timeAt(9), {0, 0}}, {timeAt(12), {1, 1}}});
  EXPECT_DOUBLE_EQ(keyframeSpan(keyed, 50)->x, 0);
  EXPECT_DOUBLE_EQ(keyframeSpan(keyed, 50)->width, 100);
  keyed.setPositionKeyframes({{timeAt(11), {0, 0}}});
  EXPECT_DOUBLE_EQ(keyframeSpan(keyed, 50)->x, 50);
  EXPECT_DOUBLE_EQ(keyframeSpan(keyed, 50)->width, 2);
}

TEST(TimelineRules, MarkerTooltipsAndPlaces) {
  const TimelineMarker chapter{QUuid::createUuid(), timeAt(75.4), TimelineMarkerType::chapter, QStringLiteral("Intro")};
  const TimelineMarker bug{QUuid::createUuid(), timeAt(3725), TimelineMarkerType::bug, std::nullopt};
  const TimelineMarker empty{QUuid::createUuid(), timeAt(0), TimelineMarkerType::nolt, QString()};
  EXPECT_EQ(markerTooltip(chapter), QStringLiteral("Chapter \u00B7 Intro \u00B7 1:15"));
  EXPECT_EQ(markerTooltip(bug), QStringLiteral("Bug \u00B7 1:02:05"));
  EXPECT_EQ(markerTooltip(empty), QStringLiteral("Nolt \u00B7  \u00B7 0:00"));
  EXPECT_EQ(markerX(empty, 50), -5);
  EXPECT_EQ(markerX({QUuid(), timeAt(2), TimelineMarkerType::nolt, {}}, 100), 195);
}

}  // namespace
}  // namespace tovalen::timeline
