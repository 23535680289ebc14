// The timeline panel driven by real press, move, release and wheel events: scrubbing in the
// ruler, panning, the rubber band, Ctrl+wheel zoom, deselecting, the automatic fit, the toolbar,
// plain-text names, lanes of hand-edited files, accessibility, and pictures of the panel.
//
// The program also runs under QT_SCALE_FACTOR=2 (see CMakeLists.txt): every gesture is given in
// logical points and must give the same times there.
#include "ui/timeline/timeline_panel.h"

#include "engine/engine_test_support.h"
#include "ui/kit/glowing_button.h"
#include "ui/kit/theme.h"
#include "ui/kit/video_glass_slider.h"
#include "ui/timeline/lane_area.h"
#include "ui/timeline/playhead_overlay.h"
#include "ui/timeline/ruler_view.h"
#include "ui/timeline/strips/clip_strips.h"
#include "ui/timeline/timeline_toolbar.h"
#include "ui/timeline/timeline_view_state.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

namespace tovalen::test {
namespace {

using timeline::kSidebarWidth;

void mouse(QWidget* w, QEvent::Type type, QPointF at, Qt::KeyboardModifiers mods = {},
           Qt::MouseButton pressed = Qt::LeftButton) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : pressed;
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(pressed);
  QMouseEvent e(type, at, w->mapToGlobal(at), button, held, mods);
  QApplication::sendEvent(w, &e);
}

/// A press at FROM, moves through POINTS, and the release at the last one.
void drag(QWidget* w, QPointF from, std::initializer_list<QPointF> points, Qt::KeyboardModifiers mods = {}) {
  mouse(w, QEvent::MouseButtonPress, from, mods);
  QPointF last = from;
  for (QPointF p : points) {
    mouse(w, QEvent::MouseMove, p, mods);
    last = p;
  }
  mouse(w, QEvent::MouseButtonRelease, last, mods);
}

bool wheel(QWidget* w, QPointF at, QPoint pixels, QPoint angle, Qt::KeyboardModifiers mods = {}) {
  QWheelEvent e(at, w->mapToGlobal(at), pixels, angle, Qt::NoButton, mods, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &e);
  return e.isAccepted();
}

class TimelinePanelTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    panel = std::make_unique<TimelinePanel>(*engine);
    panel->resize(1058, 200);  // a lane area 1000 points wide
    panel->show();
    drainEvents();
  }
  void TearDown() override {
    panel.reset();
    EngineTest::TearDown();
  }
  void setTimeline(QList<EditorTrack> tracks) {
    engine->setTracks(std::move(tracks));
    engine->updateMasterDuration();
    drainEvents();
  }
  TimelineViewState& state() const { return panel->state(); }
  LaneArea* lanes() const { return panel->lanes(); }
  /// Scrubs by a press at ruler X (and moves through MOVES) and waits for the scrub to end.
  void scrub(double x, std::initializer_list<QPointF> moves = {}) {
    drag(panel->ruler(), {x, 12}, moves);
    ASSERT_TRUE(runUntil([&] { return !engine->isScrubbing(); }));
  }

  std::unique_ptr<TimelinePanel> panel;
};

TEST_F(TimelinePanelTest, RunsAtTheScaleFactorItWasStartedWith) {
  const double expected = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble() : 1;
  EXPECT_EQ(panel->devicePixelRatioF(), expected);
  EXPECT_EQ(lanes()->width(), 1000);
  EXPECT_EQ(panel->ruler()->geometry(), QRect(58, 0, 1000, 25));
}

TEST_F(TimelinePanelTest, ScrubbingInTheRulerLandsOnFrames) {
  // A click at 123 points (50 pps, 30 fps) lands on frame 74 and ends the scrub.
  scrub(123);
  EXPECT_EQ(engine->currentTime(), MediaTime::make(74, 30));
  EXPECT_FALSE(engine->isScrubbing());
  // A drag ends where it is released; scrolled by 100, the ruler's x 23 is content x 123.
  scrub(10, {{60, 12}, {200, 12}});
  EXPECT_EQ(engine->currentTime(), MediaTime::make(120, 30));
  ASSERT_TRUE(wheel(lanes(), {500, 30}, {-100, 0}, {}));
  EXPECT_EQ(state().scrollOffset(), 100);
  scrub(23);
  EXPECT_EQ(engine->currentTime(), MediaTime::make(74, 30));
}

TEST_F(TimelinePanelTest, ADragThatLosesItsReleaseEndsTheScrub) {
  player()->setHoldSeeks(true);
  mouse(panel->ruler(), QEvent::MouseButtonPress, {100, 12});
  mouse(panel->ruler(), QEvent::MouseMove, {150, 12});
  EXPECT_TRUE(engine->isScrubbing());
  panel->hide();  // the drag ends without a release
  player()->setHoldSeeks(false);
  while (player()->completePendingSeek()) drainEvents();
  ASSERT_TRUE(runUntil([&] { return !engine->isScrubbing(); }));
  EXPECT_EQ(engine->currentTime(), MediaTime::make(90, 30));
}

TEST_F(TimelinePanelTest, ARulerClickFarRightSeeksToTheTimeUnderThePointer) {
  // A long timeline at 50 pps: x 900 of 1000 is 18 s, past the half of the view that following
  // the playhead keeps it in.
  setTimeline({makeClip(0, 60)});
  state().setZoom(50);
  ASSERT_EQ(state().scrollOffset(), 0);
  mouse(panel->ruler(), QEvent::MouseButtonPress, {900, 12});
  EXPECT_EQ(state().scrollOffset(), 0) << "the view moved under the pressed pointer";
  mouse(panel->ruler(), QEvent::MouseButtonRelease, {900, 12});
  ASSERT_TRUE(runUntil([&] { return !engine->isScrubbing(); }));
  EXPECT_NEAR(engine->currentTime().seconds(), 18.0, 1.0 / 30 + 1e-9);

  // A press in the lanes holds the view too while playback moves the playhead on.
  mouse(lanes(), QEvent::MouseButtonPress, {950, 150});
  const double held = state().scrollOffset();
  for (double seconds : {40.0, 45.0}) {
    engine->setCurrentTime(timeAt(seconds));
    EXPECT_EQ(state().scrollOffset(), held) << seconds;
  }
  mouse(lanes(), QEvent::MouseButtonRelease, {950, 150});
  engine->setCurrentTime(timeAt(50));
  EXPECT_EQ(state().scrollOffset(), 50 * 50 - 500);  // released: following goes on
}

TEST_F(TimelinePanelTest, BackgroundDragPansAndClickDeselects) {
  const QList<EditorTrack> tracks{makeClip(0, 2, 0), makeClip(3, 2, 1), makeClip(30, 2, 0)};
  setTimeline(tracks);
  state().setZoom(50);
  engine->setSelectedTrackID(tracks[2].id());

  // Moves under 10 points do nothing; then the pan follows the pointer, never below 0.
  drag(lanes(), {600, 80}, {{595, 80}, {550, 80}, {500, 80}});
  EXPECT_EQ(state().scrollOffset(), 100);
  drag(lanes(), {600, 80}, {{640, 80}});
  EXPECT_EQ(state().scrollOffset(), 60);
  drag(lanes(), {600, 80}, {{900, 80}});
  EXPECT_EQ(state().scrollOffset(), 0);
  EXPECT_EQ(engine->selectedTrackID(), tracks[2].id());  // pans keep the selection

  // A click on a clip selects that clip (its own gesture); a click on the background clears.
  mouse(lanes(), QEvent::MouseButtonPress, {50, 30});
  mouse(lanes(), QEvent::MouseButtonRelease, {50, 30});
  EXPECT_EQ(engine->selectedTrackID(), tracks[0].id());
  mouse(lanes(), QEvent::MouseButtonPress, {700, 30});
  mouse(lanes(), QEvent::MouseButtonRelease, {703, 32});
  EXPECT_FALSE(engine->selectedTrackID());
  EXPECT_TRUE(engine->selectedTrackIDs().isEmpty());
}

TEST_F(TimelinePanelTest, AMiddleButtonDragPansFromAnywhereOnTheLanes) {
  const QList<EditorTrack> tracks{makeClip(0, 4, 0), makeClip(30, 2, 0)};
  setTimeline(tracks);
  state().setZoom(50);
  ASSERT_EQ(state().scrollOffset(), 0);
  engine->setSelectedTrackID(tracks[1].id());

  // Pressed over a clip, it pans from the first point on and leaves the clip where it is.
  const QPointF onClip(150, 30);
  ASSERT_EQ(lanes()->clipAt(onClip), tracks[0].id());
  mouse(lanes(), QEvent::MouseButtonPress, onClip, {}, Qt::MiddleButton);
  mouse(lanes(), QEvent::MouseMove, {145, 30}, {}, Qt::MiddleButton);
  EXPECT_EQ(state().scrollOffset(), 5);
  mouse(lanes(), QEvent::MouseMove, {50, 30}, {}, Qt::MiddleButton);
  mouse(lanes(), QEvent::MouseButtonRelease, {50, 30}, {}, Qt::MiddleButton);
  EXPECT_EQ(state().scrollOffset(), 100);
  EXPECT_EQ(engine->tracks()[0].startTimeInTimeline, tracks[0].startTimeInTimeline);
  EXPECT_EQ(engine->selectedTrackID(), tracks[1].id());

  // Ctrl draws no band with the middle button, and a middle click keeps the selection.
  mouse(lanes(), QEvent::MouseButtonPress, {300, 30}, Qt::ControlModifier, Qt::MiddleButton);
  mouse(lanes(), QEvent::MouseMove, {350, 30}, Qt::ControlModifier, Qt::MiddleButton);
  EXPECT_FALSE(state().rubberBand());
  EXPECT_EQ(state().scrollOffset(), 50);
  mouse(lanes(), QEvent::MouseButtonRelease, {350, 30}, Qt::ControlModifier, Qt::MiddleButton);
  mouse(lanes(), QEvent::MouseButtonPress, {700, 30}, {}, Qt::MiddleButton);
  mouse(lanes(), QEvent::MouseButtonRelease, {700, 30}, {}, Qt::MiddleButton);
  EXPECT_EQ(engine->selectedTrackID(), tracks[1].id());
}

TEST_F(TimelinePanelTest, CtrlDragDrawsARubberBandThatSelects) {
  const QList<EditorTrack> tracks{makeClip(5, 2, 2), makeClip(3, 2, 1), makeClip(0, 0.1, 0), makeClip(3.9, 1, 0)};
  setTimeline(tracks);
  state().setZoom(50);
  // From just right of the tiny clip's drawn 10 points, so the press is on the background.
  mouse(lanes(), QEvent::MouseButtonPress, {11, 10}, Qt::ControlModifier);
  mouse(lanes(), QEvent::MouseMove, {120, 40}, Qt::ControlModifier);
  mouse(lanes(), QEvent::MouseMove, {200, 60}, Qt::ControlModifier);
  EXPECT_EQ(state().rubberBand(), QRectF(11, 10, 189, 50));
  mouse(lanes(), QEvent::MouseButtonRelease, {200, 60}, Qt::ControlModifier);
  EXPECT_FALSE(state().rubberBand());
  EXPECT_EQ(engine->selectedTrackID(), tracks[1].id());
  EXPECT_EQ(engine->selectedTrackIDs(), (QSet<QUuid>{tracks[1].id(), tracks[3].id()}));
  EXPECT_EQ(state().scrollOffset(), 0);

  // A band 3 points wide selects nothing and leaves the selection alone.
  drag(lanes(), {150, 10}, {{153, 70}}, Qt::ControlModifier);
  EXPECT_EQ(engine->selectedTrackIDs().size(), 2);
}

TEST_F(TimelinePanelTest, WheelZoomsWithCtrlAndScrollsSideways) {
  engine->setCurrentTime(timeAt(10));
  drainEvents();
  EXPECT_TRUE(wheel(lanes(), {300, 30}, {}, {0, 120}, Qt::ControlModifier));
  EXPECT_DOUBLE_EQ(state().pointsPerSecond(), 62.5);
  EXPECT_DOUBLE_EQ(state().scrollOffset(), 125);  // the playhead stays where it was
  EXPECT_TRUE(wheel(lanes(), {300, 30}, {}, {0, -120}, Qt::ControlModifier));
  EXPECT_DOUBLE_EQ(state().pointsPerSecond(), 50);
  // Half notches add up to one step.
  wheel(lanes(), {300, 30}, {}, {0, 60}, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(state().pointsPerSecond(), 50);
  wheel(lanes(), {300, 30}, {}, {0, 60}, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(state().pointsPerSecond(), 62.5);
  state().setZoom(50);
  state().wheelScrolled(1e9);

  // A trackpad's sideways swipe scrolls by its points; Shift turns the wheel sideways; a mostly
  // vertical movement is left to the lanes' scroll area.
  EXPECT_TRUE(wheel(lanes(), {300, 30}, {-30, 4}, {-90, 12}));
  EXPECT_EQ(state().scrollOffset(), 30);
  EXPECT_TRUE(wheel(panel->ruler(), {300, 10}, {}, {0, -120}, Qt::ShiftModifier));
  EXPECT_EQ(state().scrollOffset(), 30 + timeline::kWheelNotchPoints);
  wheel(lanes(), {300, 30}, {}, {0, -120});
  EXPECT_EQ(state().scrollOffset(), 30 + timeline::kWheelNotchPoints);
  EXPECT_TRUE(wheel(panel->headerColumn(), {20, 30}, {}, {0, 120}, Qt::ShiftModifier));
  EXPECT_EQ(state().scrollOffset(), 30);
}

TEST_F(TimelinePanelTest, APinchFromThePlatformZoomsAroundThePlayhead) {
  engine->setCurrentTime(timeAt(10));
  drainEvents();
  const auto pinch = [&](Qt::NativeGestureType type, double value) {
    QNativeGestureEvent e(type, QPointingDevice::primaryPointingDevice(), 2, QPointF(300, 30), QPointF(300, 30),
                          lanes()->mapToGlobal(QPointF(300, 30)), value, QPointF());
    QApplication::sendEvent(lanes(), &e);
  };
  // The platform reports each step's change: +1 doubles the scale, then -0.875 takes it to 0.25.
  pinch(Qt::BeginNativeGesture, 0);
  pinch(Qt::ZoomNativeGesture, 1.0);
  EXPECT_EQ(state().view(), (timeline::View{100, 500}));
  pinch(Qt::ZoomNativeGesture, -0.875);
  EXPECT_EQ(state().view(), (timeline::View{12.5, 0}));
  pinch(Qt::EndNativeGesture, 0);
  EXPECT_EQ(state().previousZoomValue(), 1);
}

TEST_F(TimelinePanelTest, FitsOnceWhenContentArrivesUsingTheLaneWidth) {
  setTimeline({makeClip(0, 12)});
  EXPECT_NEAR(state().pointsPerSecond(), 1000 * 0.92 / 12, 1e-9);
  state().setZoom(40);
  setTimeline({makeClip(0, 20)});
  EXPECT_EQ(state().pointsPerSecond(), 40);
  // The toolbar's fit button is off while empty.
  setTimeline({});
  EXPECT_FALSE(panel->toolbar()->fitButton()->isEnabled());
  setTimeline({makeClip(0, 46)});
  EXPECT_NEAR(state().pointsPerSecond(), 20, 1e-9);
  EXPECT_TRUE(panel->toolbar()->fitButton()->isEnabled());
}

TEST_F(TimelinePanelTest, TheFirstFitKeepsToTheLanesWidthUntilTheViewIsChanged) {
  setTimeline({makeClip(0, 12)});
  ASSERT_NEAR(state().pointsPerSecond(), 1000 * 0.92 / 12, 1e-9);
  // The lanes narrow as the layout settles (the inspector coming in): the fit follows.
  panel->resize(778, 200);
  drainEvents();
  EXPECT_EQ(lanes()->width(), 720);
  EXPECT_NEAR(state().pointsPerSecond(), 720 * 0.92 / 12, 1e-9);
  EXPECT_LE(lanes()->clipRect(engine->tracks()[0].id())->right(), lanes()->width());
  // Once the user zooms, the view is theirs.
  state().setZoom(40);
  panel->resize(1058, 200);
  drainEvents();
  EXPECT_EQ(state().pointsPerSecond(), 40);
}

TEST_F(TimelinePanelTest, ToolbarZoomsSnapsAndShowsTheZoomOnItsSlider) {
  TimelineToolbar* bar = panel->toolbar();
  bar->zoomInButton()->click();
  EXPECT_DOUBLE_EQ(state().pointsPerSecond(), 62.5);
  EXPECT_NEAR(bar->zoomSlider()->value(), state().zoomSliderValue(), 1e-6);
  bar->zoomOutButton()->click();
  EXPECT_DOUBLE_EQ(state().pointsPerSecond(), 50);

  EXPECT_EQ(bar->snapButton()->toolTip(), QStringLiteral("Snap: On (S)"));
  EXPECT_EQ(bar->snapButton()->tintColor(), Theme::accent());
  bar->snapButton()->click();
  EXPECT_FALSE(engine->isSnapEnabled());
  EXPECT_EQ(bar->snapButton()->toolTip(), QStringLiteral("Snap: Off (S)"));
  EXPECT_EQ(bar->snapButton()->labelTint(), QColor(Qt::white));

  // The slider's value reads and writes the zoom over accessibility.
  QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(bar->zoomSlider());
  ASSERT_TRUE(slider);
  EXPECT_EQ(slider->text(QAccessible::Name), QStringLiteral("Zoom"));
  ASSERT_TRUE(slider->valueInterface());
  EXPECT_NEAR(slider->valueInterface()->currentValue().toDouble(), 0.562, 0.001);
  slider->valueInterface()->setCurrentValue(0.5);
  EXPECT_NEAR(state().pointsPerSecond(), 38.73, 0.01);
}

TEST_F(TimelinePanelTest, NamesAreTextAndNegativeLanesAreDrawnOnTheFirst) {
  EditorTrack marked = test::makeText(0, 4, QStringLiteral("<b>x</b>"));
  marked.layerIndex = -3;  // as a hand-edited file may have it
  setTimeline({marked});
  EXPECT_EQ(lanes()->clipRect(marked.id())->top(), 4);
  EXPECT_EQ(lanes()->clipAt({10, 20}), marked.id());
  engine->setMarkers({{QUuid::createUuid(), timeAt(2), TimelineMarkerType::chapter, QStringLiteral("<i>Intro</i>")}});
  QAccessibleInterface* lanesA11y = QAccessible::queryAccessibleInterface(lanes());
  ASSERT_EQ(lanesA11y->childCount(), 1);
  EXPECT_EQ(lanesA11y->child(0)->text(QAccessible::Name), QStringLiteral("<b>x</b>"));
  QAccessibleInterface* rulerA11y = QAccessible::queryAccessibleInterface(panel->ruler());
  ASSERT_EQ(rulerA11y->childCount(), 1);
  EXPECT_EQ(rulerA11y->child(0)->text(QAccessible::Name), QStringLiteral("Chapter \u00B7 <i>Intro</i> \u00B7 0:02"));
}

TEST_F(TimelinePanelTest, AssistiveToolsFindThePanelItsClipsAndMarkers) {
  const QList<EditorTrack> tracks{makeClip(1, 2, 0), test::makeText(2, 3, QStringLiteral("Title"))};
  setTimeline(tracks);
  state().setZoom(50);
  engine->setSelectedTrackID(tracks[1].id());
  engine->setMarkers({{QUuid::createUuid(), timeAt(3725), TimelineMarkerType::bug, std::nullopt}});

  struct Named {
    QWidget* widget;
    const char* name;
  };
  for (const Named& n : {Named{panel.get(), "Timeline"}, Named{lanes(), "Lanes"}, Named{panel->ruler(), "Ruler"},
                         Named{panel->playhead(), "Playhead"}, Named{panel->toolbar()->zoomOutButton(), "Zoom Out"},
                         Named{panel->toolbar()->zoomInButton(), "Zoom In"},
                         Named{panel->toolbar()->fitButton(), "Zoom to Fit (Shift+Z)"},
                         Named{panel->toolbar()->snapButton(), "Snap: On (S)"}}) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(n.widget);
    ASSERT_TRUE(a) << n.name;
    EXPECT_EQ(a->text(QAccessible::Name), QString::fromUtf8(n.name));
  }
  QAccessibleInterface* lanesA11y = QAccessible::queryAccessibleInterface(lanes());
  ASSERT_EQ(lanesA11y->childCount(), 2);
  QAccessibleInterface* clip = lanesA11y->child(0);
  EXPECT_EQ(clip->text(QAccessible::Name), QStringLiteral("clip.mp4"));
  EXPECT_FALSE(clip->state().selected);
  EXPECT_TRUE(lanesA11y->child(1)->state().selected);
  EXPECT_EQ(clip->parent(), lanesA11y);
  EXPECT_EQ(lanesA11y->indexOfChild(clip), 0);
  const QRect r = clip->rect();
  EXPECT_EQ(r.topLeft(), lanes()->mapToGlobal(QPoint(50, 4)));
  EXPECT_EQ(r.size(), QSize(100, 48));
  EXPECT_EQ(lanesA11y->childAt(r.center().x(), r.center().y()), clip);

  QAccessibleInterface* rulerA11y = QAccessible::queryAccessibleInterface(panel->ruler());
  ASSERT_EQ(rulerA11y->childCount(), 1);
  EXPECT_EQ(rulerA11y->child(0)->text(QAccessible::Name), QStringLiteral("Bug \u00B7 1:02:05"));

  // While the panel is hidden its clips and markers are not reported showing; shown again, they are.
  const auto showingItems = [&] {
    int n = 0;
    for (QAccessibleInterface* owner : {lanesA11y, rulerA11y}) {
      for (int i = 0; i < owner->childCount(); ++i) n += owner->child(i)->state().invisible ? 0 : 1;
    }
    return n;
  };
  EXPECT_EQ(showingItems(), 3);
  panel->hide();
  EXPECT_EQ(showingItems(), 0);
  panel->show();
  drainEvents();
  EXPECT_EQ(showingItems(), 3);

  // A deleted clip leaves the list.
  setTimeline({tracks[1]});
  EXPECT_EQ(lanesA11y->childCount(), 1);
  EXPECT_EQ(lanesA11y->child(0)->text(QAccessible::Name), QStringLiteral("Title"));
}

TEST_F(TimelinePanelTest, AThousandClipsCostWhatTheScreenShows) {
  // 1 s clips end to end on two lanes, 500 s, seen at 50 points per second: 20 s on screen.
  QList<EditorTrack> tracks;
  for (int i = 0; i < 1000; ++i) tracks.append(makeClip(i / 2, 1, i % 2));
  setTimeline(tracks);
  state().setZoom(50);  // the playhead at 0 stays at the left edge
  drainEvents();
  const auto settle = [&] {
    advance(0s);  // the strips look at the tracks on the clock's next turn
    ASSERT_TRUE(processEventsUntil(
        [&] { return panel->strips()->loadsRunning() + panel->strips()->loadsWaiting() == 0; }));
  };
  settle();
  // Only clips on screen, or within half a screen of it, asked for their strips (the file does
  // not exist: each waveform asked for fails with one line).
  const auto asked = [&] {
    QSet<QString> ids;
    for (const QString& line : log.startingWith(QStringLiteral("⚠️ Timeline: Failed to generate waveform for ")))
      ids.insert(line.section(QLatin1Char(' '), 7, 7).chopped(1));
    return ids;
  };
  const auto idsFrom = [](const QList<EditorTrack>& all, int first, int end) {
    QSet<QString> ids;
    for (int i = first; i < end; ++i) ids.insert(all[i].id().toString(QUuid::WithoutBraces).toUpper());
    return ids;
  };
  EXPECT_EQ(asked(), idsFrom(tracks, 0, 60));  // up to 30 s: the screen and half of one after it

  // Assistive tools are told of the 40 clips on screen, in track order.
  QAccessibleInterface* lanesA11y = QAccessible::queryAccessibleInterface(lanes());
  ASSERT_EQ(lanesA11y->childCount(), 40);
  EXPECT_EQ(lanesA11y->child(0)->text(QAccessible::Name), QStringLiteral("clip.mp4"));
  EXPECT_EQ(lanesA11y->child(39)->rect().topLeft(), lanes()->mapToGlobal(QPoint(950, 56)));

  // Scrolled to 300 s: the clips there load and are told of; those left behind keep quiet.
  state().wheelScrolled(-15000);
  drainEvents();
  settle();
  EXPECT_EQ(asked(), idsFrom(tracks, 0, 60) + idsFrom(tracks, 580, 660));
  ASSERT_EQ(lanesA11y->childCount(), 40);
  EXPECT_EQ(lanesA11y->child(0)->rect().topLeft(), lanes()->mapToGlobal(QPoint(0, 4)));
}

TEST_F(TimelinePanelTest, TheAccessiblePlayheadIsTheLineAndMovesWithIt) {
  setTimeline({makeClip(0, 30)});
  state().setZoom(50);
  QAccessibleInterface* playhead = QAccessible::queryAccessibleInterface(panel->playhead());
  ASSERT_TRUE(playhead);
  EXPECT_EQ(playhead->text(QAccessible::Name), QStringLiteral("Playhead"));
  const auto centreX = [&] { return playhead->rect().center().x(); };
  for (double seconds : {4.0, 12.5, 2.0}) {
    engine->seek(timeAt(seconds));
    drainEvents();
    const QPoint expected = panel->playhead()->mapToGlobal(QPoint(int(seconds * 50 - state().scrollOffset()), 0));
    EXPECT_NEAR(centreX(), expected.x(), 2) << seconds;
    EXPECT_LE(playhead->rect().width(), 3) << seconds;
    EXPECT_EQ(playhead->rect().height(), panel->height()) << seconds;
  }
  // A point in the lanes away from the line is not the playhead.
  QAccessibleInterface* panelA11y = QAccessible::queryAccessibleInterface(panel.get());
  const QPoint elsewhere = lanes()->mapToGlobal(QPoint(600, 20));
  EXPECT_NE(panelA11y->childAt(elsewhere.x(), elsewhere.y()), playhead);
}

TEST_F(TimelinePanelTest, APlayheadStepOnAStillTimelineRepaintsTwoThinStrips) {
  engine->setCurrentTime(timeAt(4));
  drainEvents();
  const QRegion before = panel->playhead()->footprint(panel->playhead()->playheadX());
  const double viewBefore = state().scrollOffset();
  engine->setCurrentTime(timeAt(4 + 1.0 / 30));
  EXPECT_EQ(state().scrollOffset(), viewBefore);
  const QRegion after = panel->playhead()->footprint(panel->playhead()->playheadX());
  qint64 area = 0;
  for (const QRect& r : before + after) area += qint64(r.width()) * r.height();
  EXPECT_LT(double(area) / (panel->width() * panel->height()), 0.03);
}

// Pictures for people to look at: three lanes with a selected, a hidden and a muted clip, a linked
// pair, keyframes, markers and the toolbar, at pixel ratios 1 and 2.
TEST_F(TimelinePanelTest, Pictures) {
  EditorTrack video = makeClip(0.5, 6, 0, QUrl::fromLocalFile(QStringLiteral("/media/Interview take 3.mp4")));
  EditorTrack sound = makeClip(0.5, 6, 1, QUrl::fromLocalFile(QStringLiteral("/media/Interview take 3.mp4")));
  sound.isAudioOnly = true;
  video.linkedTrackID = sound.id();
  sound.linkedTrackID = video.id();
  EditorTrack hidden = makeClip(7, 4, 0, QUrl::fromLocalFile(QStringLiteral("/media/broll.mov")));
  hidden.isVisible = false;
  EditorTrack muted = makeClip(8, 5, 1, QUrl::fromLocalFile(QStringLiteral("/media/music.m4a")));
  muted.isAudioOnly = true;
  muted.volume = 0;
  EditorTrack title = test::makeText(2, 3, QStringLiteral("Opening <b>title</b>"));
  title.layerIndex = 2;
  title.setPositionKeyframes({{timeAt(2.5), {0.2, 0.2}}, {timeAt(4), {0.8, 0.5}}});
  EditorTrack shape = makeClip(6, 2.5, 2);
  shape.assetURL.reset();
  shape.shapePayload = ShapePayload(ShapeType::roundedRectangle);
  EditorTrack tiny = makeClip(11.5, 0.1, 2);
  setTimeline({video, sound, hidden, muted, title, shape, tiny});
  engine->setSelection(title.id(), {title.id(), shape.id()});
  engine->setMarkers({{QUuid::createUuid(), timeAt(1), TimelineMarkerType::chapter, QStringLiteral("Intro")},
                      {QUuid::createUuid(), timeAt(5.5), TimelineMarkerType::highlight, std::nullopt},
                      {QUuid::createUuid(), timeAt(9), TimelineMarkerType::bug, QStringLiteral("Glitch")}});
  state().setZoom(70);
  engine->setCurrentTime(timeAt(3.2));
  panel->resize(1058, 240);
  drainEvents();

  const QString dir = QStringLiteral(TOVALEN_TIMELINE_PICTURES);
  ASSERT_TRUE(QDir().mkpath(dir));
  for (const double ratio : {1.0, 2.0}) {
    QImage image((QSizeF(panel->size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::black);
    panel->render(&image);
    const QString file = dir + QStringLiteral("/timeline_panel@%1x.png").arg(int(ratio));
    ASSERT_TRUE(image.save(file)) << file.toStdString();
    // The lanes' background and a selected clip's accent are where they belong.
    const QPointF inSelected = QPointF(58 + 2.6 * 70 + 20, 25 + timeline::laneTop(2) + 30) * ratio;
    const QColor c = image.pixelColor(inSelected.toPoint());
    EXPECT_GT(c.blue(), c.red()) << "ratio " << ratio;
  }
}

}  // namespace
}  // namespace tovalen::test
