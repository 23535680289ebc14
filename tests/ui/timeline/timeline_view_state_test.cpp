// The panel's state on a headless engine: zoom operations, the automatic fit, scrubbing with one
// seek in flight, pan and rubber band, and the strip caches.
#include "ui/timeline/timeline_view_state.h"

#include "engine/engine_test_support.h"

#include <QSignalSpy>

namespace tovalen::test {
namespace {

class TimelineStateTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    state = std::make_unique<TimelineViewState>(*engine);
  }
  void TearDown() override {
    state.reset();
    EngineTest::TearDown();
  }
  void setTimeline(QList<EditorTrack> tracks) {
    engine->setTracks(std::move(tracks));
    engine->updateMasterDuration();
  }
  QStringList seeks() const { return player()->calls().filter(QStringLiteral("seek")); }

  std::unique_ptr<TimelineViewState> state;
};

TEST_F(TimelineStateTest, StartsAtFiftyPointsPerSecondShowingThirtySeconds) {
  EXPECT_EQ(state->pointsPerSecond(), 50);
  EXPECT_EQ(state->scrollOffset(), 0);
  EXPECT_EQ(state->displayDuration(), 30);
  EXPECT_NEAR(state->zoomSliderValue(), 0.562, 0.0005);
}

TEST_F(TimelineStateTest, ZoomButtonsAndSliderKeepThePlayheadOnScreen) {
  engine->setCurrentTime(timeAt(10));
  QSignalSpy changed(state.get(), &TimelineViewState::viewChanged);
  state->zoomIn();
  EXPECT_EQ(state->view(), (timeline::View{62.5, 125}));
  EXPECT_EQ(changed.count(), 1);
  state->zoomOut();
  EXPECT_DOUBLE_EQ(state->pointsPerSecond(), 50);
  EXPECT_NEAR(state->scrollOffset(), 0, 1e-9);

  const double onScreen = 10 * state->pointsPerSecond() - state->scrollOffset();
  for (float v : {0.7f, 0.9f, 0.65f}) {
    state->setZoomSliderValue(v);
    EXPECT_NEAR(10 * state->pointsPerSecond() - state->scrollOffset(), onScreen, 1e-9) << v;
  }
  // Zoom to fit on an empty timeline does nothing.
  const auto before = state->view();
  state->zoomToFit();
  EXPECT_EQ(state->view(), before);
}

TEST_F(TimelineStateTest, FitsOnceEachTimeTheTimelineGetsContent) {
  state->setVisibleTimelineWidth(1000);
  setTimeline({makeClip(0, 12)});
  EXPECT_EQ(state->pointsPerSecond(), 50);  // on the next turn, not during the change
  drainEvents();
  EXPECT_NEAR(state->pointsPerSecond(), 1000 * 0.92 / 12, 1e-9);

  // Growing a timeline that has content keeps the zoom.
  state->setZoom(40);
  setTimeline({makeClip(0, 30)});
  drainEvents();
  EXPECT_EQ(state->pointsPerSecond(), 40);

  // Emptied, then exactly 1 second: no fit; emptied, then 60 s: fits again.
  setTimeline({});
  drainEvents();
  setTimeline({makeClip(0, 1)});
  drainEvents();
  EXPECT_EQ(state->pointsPerSecond(), 40);
  setTimeline({});
  setTimeline({makeClip(0, 60)});
  drainEvents();
  EXPECT_NEAR(state->pointsPerSecond(), 1000 * 0.92 / 60, 1e-9);
  EXPECT_EQ(state->scrollOffset(), 0);
}

TEST_F(TimelineStateTest, FastScrubKeepsOneSeekInFlightAndEndsOnTheFinalFrame) {
  player()->setHoldSeeks(true);
  player()->clearCalls();
  state->scrubMoved(100);  // 2 s
  EXPECT_TRUE(engine->isScrubbing());
  for (double x : {150.0, 200.0, 250.0}) state->scrubMoved(x);
  EXPECT_EQ(player()->seekCount(), 1);
  EXPECT_EQ(engine->currentTime(), MediaTime::make(150, 30));  // the playhead follows every move

  ASSERT_TRUE(player()->completePendingSeek());
  drainEvents();
  EXPECT_EQ(player()->seekCount(), 2);  // only the newest waiting target
  state->scrubMoved(300);
  state->scrubEnded(333);
  EXPECT_EQ(player()->seekCount(), 2);
  EXPECT_TRUE(engine->isScrubbing());

  ASSERT_TRUE(player()->completePendingSeek());
  drainEvents();
  EXPECT_EQ(player()->seekCount(), 3);
  EXPECT_TRUE(engine->isScrubbing());  // until the final frame is there
  ASSERT_TRUE(player()->completePendingSeek());
  drainEvents();
  EXPECT_FALSE(engine->isScrubbing());
  EXPECT_EQ(engine->currentTime(), timeline::scrubTarget(333, 50, 30));
  ASSERT_EQ(seeks().size(), 3);
  EXPECT_TRUE(seeks().last().startsWith(QStringLiteral("seek 200/30"))) << seeks().last().toStdString();
  EXPECT_FALSE(player()->hasPendingSeek());
}

TEST_F(TimelineStateTest, AScrubThatLosesItsReleaseStillEnds) {
  state->scrubMoved(75);
  state->scrubCancelled();
  ASSERT_TRUE(runUntil([&] { return !engine->isScrubbing(); }));
  EXPECT_EQ(engine->currentTime(), MediaTime::make(45, 30));
  // A plain click: one move and the release.
  state->scrubMoved(123);
  state->scrubEnded(123);
  ASSERT_TRUE(runUntil([&] { return !engine->isScrubbing(); }));
  EXPECT_EQ(engine->currentTime(), MediaTime::make(74, 30));
}

TEST_F(TimelineStateTest, PanRubberBandAndDeselect) {
  const QList<EditorTrack> tracks{makeClip(0, 2, 0), makeClip(3, 2, 1), makeClip(20, 2, 0)};
  setTimeline(tracks);
  drainEvents();
  state->setZoom(50);
  state->wheelScrolled(100);  // back to 0

  // Two pans in a row: the second starts where the first left off.
  state->backgroundDragChanged({300, 30}, {250, 30}, false);
  state->backgroundDragChanged({300, 30}, {200, 30}, false);
  state->backgroundDragEnded();
  EXPECT_EQ(state->scrollOffset(), 100);
  state->backgroundDragChanged({300, 30}, {340, 30}, false);
  state->backgroundDragEnded();
  EXPECT_EQ(state->scrollOffset(), 60);
  state->wheelScrolled(60);

  // Ctrl-drag: a band over lanes 0 and 1 from 1 s to 4 s; primary and set arrive together.
  QList<QSet<QUuid>> setSeenWithPrimary;
  QObject::connect(engine.get(), &NoltEditorEngine::selectedTrackIDChanged, state.get(),
                   [&] { setSeenWithPrimary.append(engine->selectedTrackIDs()); });
  QSignalSpy setChanges(engine.get(), &NoltEditorEngine::selectedTrackIDsChanged);
  state->backgroundDragChanged({50, 10}, {120, 40}, true);
  state->backgroundDragChanged({50, 10}, {200, 70}, true);
  ASSERT_TRUE(state->rubberBand());
  EXPECT_EQ(*state->rubberBand(), QRectF(50, 10, 150, 60));
  state->backgroundDragEnded();
  EXPECT_FALSE(state->rubberBand());
  EXPECT_EQ(engine->selectedTrackID(), tracks[0].id());
  EXPECT_EQ(engine->selectedTrackIDs(), (QSet<QUuid>{tracks[0].id(), tracks[1].id()}));
  EXPECT_EQ(setChanges.count(), 1);
  ASSERT_EQ(setSeenWithPrimary.size(), 1);
  EXPECT_EQ(setSeenWithPrimary.first().size(), 2);

  // Releasing Ctrl mid-drag turns the band into a pan and drops it.
  state->backgroundDragChanged({50, 10}, {120, 40}, true);
  state->backgroundDragChanged({50, 10}, {20, 40}, false);
  EXPECT_FALSE(state->rubberBand());
  state->backgroundDragEnded();
  EXPECT_EQ(engine->selectedTrackIDs().size(), 2);

  state->deselectAll();
  EXPECT_FALSE(engine->selectedTrackID());
  EXPECT_TRUE(engine->selectedTrackIDs().isEmpty());
}

TEST_F(TimelineStateTest, StripCachesFollowTheTrackList) {
  const QList<EditorTrack> tracks{makeClip(0, 2, 0), makeClip(3, 2, 1)};
  setTimeline(tracks);
  for (const EditorTrack& t : tracks) {
    state->waveforms().insert(t.id(), {0.5f});
    state->thumbnails().insert(t.id(), {QImage(4, 4, QImage::Format_RGB32)});
  }
  setTimeline({tracks[1], tracks[0]});  // reordered: every entry stays
  EXPECT_EQ(state->waveforms().size(), 2);
  setTimeline({tracks[1]});
  EXPECT_EQ(state->waveforms().keys(), QList<QUuid>{tracks[1].id()});
  EXPECT_EQ(state->thumbnails().keys(), QList<QUuid>{tracks[1].id()});
}

}  // namespace
}  // namespace tovalen::test
