// Clips clicked, moved and trimmed by hand: the rules as tables, then real press, move and release
// events on the panel's lanes, each edit undone and redone.
#include "ui/timeline/clip_gestures.h"

#include "engine/engine_test_support.h"
#include "ui/timeline/lane_area.h"
#include "ui/timeline/timeline_panel.h"
#include "ui/timeline/timeline_view_state.h"

#include <QApplication>
#include <QMouseEvent>

namespace tovalen::test {
namespace {

using namespace clipgestures;

// Checks how clips are selected, moved and trimmed by pointer, first by calling the rule functions
// directly with numbers, then by sending mouse events to the lane widget of a real panel. In the
// second part a test fills the engine, works out positions from the clip's drawn rectangle, sends
// press, move and release, and reads the result back from the engine's tracks, selection and undo
// stack. The zoom is fixed at 50 points a second, so 50 points of drag mean one second, and lanes
// are 52 points apart. The panel is built on the engine and shares its state, so it is created
// after it and destroyed first.
EditorTrack clipAt(double start, double seconds, int64_t lane) { return makeClip(start, seconds, lane); }

TEST(ClipGestureRules, SnapFrameGridLaneAndTrimLength) {
  EditorTrack moving = clipAt(1, 1, 0);
  const EditorTrack before = clipAt(2, 2, 1);  // ends at 4.0
  EditorTrack partner = clipAt(5, 1, 2);
  // The link is set on both clips. The partner starts at 5.0 s, only 5 points from the 5.1 s drop
  // in the last row, so it would win the snap if linked clips counted as candidates.
  moving.linkedTrackID = partner.id();
  partner.linkedTrackID = moving.id();
  const QList<EditorTrack> tracks{moving, before, partner};
  const struct {
    const char* name;
    double dropped;
    bool snap;
    double start;
  } cases[] = {
      {"3.9 s beside an end at 4.0 s snaps to it (0.24 s at 50 pps)", 3.9, true, 4.0},
      {"4.3 s is too far from every edge", 4.3, true, 4.3},
      {"near 0 with no edge nearer", 0.2, true, 0.0},
      {"left past the start", -1.5, false, 0.0},
      {"snapping off", 3.9, false, 3.9},
      {"the linked partner's start is not a candidate", 5.1, true, 5.1},
  };
  // The snap reach is 12 points, which at 50 points a second is 0.24 s. A drop at 3.9 s is 5
  // points from the end at 4.0 s and snaps; one at 4.3 s is 15 points away and stays. The -1.5 s
  // row has snapping off, so the stop at 0 does not depend on snapping.
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(snappedStart(tracks, moving.id(), c.dropped, 50, c.snap), c.start) << c.name;
  }
  EXPECT_EQ(onFrameGrid(1.25, 30), MediaTime::make(38, 30));  // 37.5 rounds away from zero
  EXPECT_EQ(onFrameGrid(1.25, 24), MediaTime::make(30, 24));
  EXPECT_EQ(onFrameGrid(1.5, 0), MediaTime::make(2, 1));  // below 1 fps counts as 1
  // A lane's centre lies at 52 times its index plus 24. From lane 0, 30 points up gives -6, and
  // from lane 3, 200 points up gives 180 - 200 = -20; both are held at lane 0.
  EXPECT_EQ(laneUnderDrag(0, -30), 0);
  EXPECT_EQ(laneUnderDrag(0, 130), 2);  // centre at 24 + 130 = 154, 154 / 52 = 2.96
  EXPECT_EQ(laneUnderDrag(3, -200), 0);
  // The first argument is the length on the timeline and the result is a length of source: (2 +
  // 50/50) * 1 = 3, and at double speed (4 + 50/50) * 2 = 10. Too far a drag to the left comes out
  // negative here, because the minimum length is applied later.
  EXPECT_DOUBLE_EQ(trimmedSourceLength(2, 50, 50, 1), 3);
  EXPECT_DOUBLE_EQ(trimmedSourceLength(2, -150, 50, 1), -1);  // the engine keeps 0.1 s
  EXPECT_DOUBLE_EQ(trimmedSourceLength(4, 50, 50, 2), 10);  // 5 s on the timeline at 2x
}

class ClipGesturesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The panel takes a reference to the engine, so the base class must have set the engine up
    // before this line.
    panel = std::make_unique<TimelinePanel>(*engine);
    panel->resize(1058, 300);
    panel->show();
    drainEvents();
  }
  void TearDown() override {
    // The panel still refers to the engine, so it goes before the base class takes down its own
    // state.
    panel.reset();
    EngineTest::TearDown();
  }
  // Replaces the whole timeline and brings the view to a known scale. The ASSERT at the end leaves
  // only this helper when it fails; the test that called it runs on.
  void setTimeline(const QList<EditorTrack>& tracks) {
    engine->setTracks(tracks);
    engine->updateMasterDuration();
    drainEvents();
    panel->state().setZoom(50);
    ASSERT_EQ(panel->state().scrollOffset(), 0);
  }
  LaneArea* lanes() const { return panel->lanes(); }
  // Builds the event as Qt would: a move names no button but reports the left one as held, and a
  // release names the left button but no longer reports it as held. sendEvent delivers it before
  // returning, so the result can be checked at once.
  void send(QEvent::Type type, QPointF at, Qt::KeyboardModifiers mods = {}) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, at, lanes()->mapToGlobal(at), button, held, mods);
    QApplication::sendEvent(lanes(), &e);
  }
  /// Presses at FROM, moves by BY in a few steps and releases there.
  void dragBy(QPointF from, QPointF by, Qt::KeyboardModifiers mods = {}) {
    send(QEvent::MouseButtonPress, from, mods);
    // The steps are fractions of the whole way, not additions to each other, so the last move
    // already stands at the release point.
    for (double f : {0.25, 0.5, 1.0}) send(QEvent::MouseMove, from + by * f, mods);
    send(QEvent::MouseButtonRelease, from + by, mods);
  }
  void click(QPointF at, Qt::KeyboardModifiers mods = {}) {
    send(QEvent::MouseButtonPress, at, mods);
    send(QEvent::MouseButtonRelease, at, mods);
  }
  /// The middle of clip ID's body on screen.
  QPointF body(const QUuid& id) { return lanes()->clipRect(id)->center() - QPointF(5, 0); }
  const EditorTrack& track(const QUuid& id) { return EngineTest::track(id); }
  // Undoes and redoes the newest step, so checkBefore runs first although it is passed last. On
  // return the edit is in force again, and a test that wants a clean stack has to undo it itself.
  void undoAndRedo(const QString& name, const std::function<void()>& checkAfter, const std::function<void()>& checkBefore) {
    EXPECT_EQ(engine->undoManager()->undoActionName(), name);
    engine->undoManager()->undo();
    drainEvents();
    checkBefore();
    engine->undoManager()->redo();
    drainEvents();
    checkAfter();
  }

  std::unique_ptr<TimelinePanel> panel;
};

TEST_F(ClipGesturesTest, ADroppedClipSnapsLandsOnTheGridAndChangesLane) {
  const EditorTrack moving = clipAt(1, 1, 0);
  const EditorTrack before = clipAt(2, 2, 1);
  setTimeline({moving, before});
  engine->setProjectFPS(30);

  struct Case {
    const char* name;
    QPointF by;
    bool snap;
    MediaTime start;
    int64_t lane;
  };
  // At 50 points a second, 145 points are 2.9 s, so the clip goes from 1 s to 3.9 s and snaps to
  // 4.0 s, which is 120/30. In the last row nothing is left on lane 0 after the drop, so the lanes
  // close up: the other clip becomes lane 0 and the moved one lane 1.
  const Case cases[] = {
      {"to 3.9 s: snaps to the end at 4.0 s", {145, 0}, true, MediaTime::make(120, 30), 0},
      {"to 4.3 s: stays, on the grid", {165, 0}, true, MediaTime::make(129, 30), 0},
      {"to 1.25 s with snapping off: 38/30", {12.5, 0}, false, MediaTime::make(38, 30), 0},
      {"30 points up stays on lane 0", {0, -30}, true, MediaTime::make(30, 30), 0},
      {"130 points down: lane 2, renumbered to 1 below the other clip's lane", {0, 130}, true, MediaTime::make(30, 30), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row starts from the same two clips, with the moving one back at 1 s on lane 0;
    // otherwise the offsets would add up from row to row.
    setTimeline({moving, before});
    engine->setIsSnapEnabled(c.snap);
    dragBy(body(moving.id()), c.by);
    EXPECT_EQ(track(moving.id()).startTimeInTimeline, c.start);
    EXPECT_EQ(track(moving.id()).layerIndex, c.lane);
    EXPECT_EQ(engine->selectedTrackID(), moving.id());
    EXPECT_FALSE(panel->gestures()->draggingTrackID());
    undoAndRedo(
        QStringLiteral("Move Track"), [&] { EXPECT_EQ(track(moving.id()).startTimeInTimeline, c.start); },
        [&] { EXPECT_EQ(track(moving.id()).startTimeInTimeline, MediaTime::make(600, 600)); });
  }
  // The same 12.5 points at 24 frames a second: 1.25 * 24 is exactly 30, so nothing is rounded.
  // Together with the 38/30 row this shows that the grid follows the project's rate.
  engine->setProjectFPS(24);
  engine->setIsSnapEnabled(false);
  setTimeline({moving, before});
  dragBy(body(moving.id()), {12.5, 0});
  EXPECT_EQ(track(moving.id()).startTimeInTimeline, MediaTime::make(30, 24));
}

TEST_F(ClipGesturesTest, BelowTheLastLaneIsANewLaneAndALinkedClipCanBeNudged) {
  EditorTrack video = clipAt(1, 2, 0);
  EditorTrack sound = clipAt(1, 2, 1);
  sound.isAudioOnly = true;
  video.linkedTrackID = sound.id();
  sound.linkedTrackID = video.id();
  const EditorTrack solo = clipAt(6, 1, 0);
  setTimeline({video, sound, solo});
  engine->setIsSnapEnabled(true);
  dragBy(body(video.id()), {10, 0});  // 0.2 s: within 12 points of its partner's start, kept
  EXPECT_EQ(track(video.id()).startTimeInTimeline.seconds(), 1.2);
  EXPECT_EQ(track(sound.id()).startTimeInTimeline.seconds(), 1.2);

  // The centre lands at 24 + 110 = 134, and 134 / 52 = 2.58 gives lane 2. The linked pair still
  // fills lanes 0 and 1, so no renumbering follows and the clip keeps that index.
  dragBy(body(solo.id()), {0, 110});  // below the last lane: a lane of its own
  EXPECT_EQ(track(solo.id()).layerIndex, 2);
  EXPECT_EQ(track(video.id()).layerIndex, 0);
}

TEST_F(ClipGesturesTest, ASelectionMovesInTimeOnlyAndAnUnselectedClipMovesAlone) {
  const EditorTrack a = clipAt(1, 1, 0);
  const EditorTrack b = clipAt(3, 1, 1);
  const EditorTrack c = clipAt(5, 1, 2);
  const EditorTrack other = clipAt(8, 1, 0);
  setTimeline({a, b, c, other});
  // The primary is a, but the drag below starts on b: grabbing any selected clip moves the whole
  // selection. The 104 points down are two lanes' worth and are dropped, since a group moves only
  // in time.
  engine->setSelection(a.id(), {a.id(), b.id(), c.id()});
  dragBy(body(b.id()), {50, 104});  // one second right, two lanes down
  EXPECT_EQ(track(a.id()).startTimeInTimeline.seconds(), 2);
  EXPECT_EQ(track(b.id()).startTimeInTimeline.seconds(), 4);
  EXPECT_EQ(track(c.id()).startTimeInTimeline.seconds(), 6);
  EXPECT_EQ(track(b.id()).layerIndex, 1);
  EXPECT_EQ(track(other.id()).startTimeInTimeline.seconds(), 8);
  undoAndRedo(
      QStringLiteral("Move Clips"), [&] { EXPECT_EQ(track(c.id()).startTimeInTimeline.seconds(), 6); },
      [&] { EXPECT_EQ(track(c.id()).startTimeInTimeline.seconds(), 5); });

  engine->setIsSnapEnabled(false);
  // This clip is outside the selection, so pressing it makes it the only one selected before the
  // move. The first clip stays at 2 s, which shows that the old selection is not carried along.
  dragBy(body(other.id()), {50, 0});
  EXPECT_EQ(engine->selectedTrackIDs(), QSet<QUuid>{other.id()});
  EXPECT_EQ(track(other.id()).startTimeInTimeline.seconds(), 9);
  EXPECT_EQ(track(a.id()).startTimeInTimeline.seconds(), 2);
}

TEST_F(ClipGesturesTest, CtrlDragFromAClipSelectsByBandAndMovesNothing) {
  const EditorTrack a = clipAt(1, 1, 0);
  const EditorTrack b = clipAt(3, 1, 1);
  const EditorTrack far = clipAt(12, 1, 1);
  setTimeline({a, b, far});
  // The band starts at 1.4 s, 5 points left of the first clip's middle, and runs 3 s to 4.4 s and
  // down into lane 1. It meets the clip at 3 s but not the one at 12 s.
  dragBy(body(a.id()), {150, 60}, Qt::ControlModifier);
  EXPECT_EQ(engine->selectedTrackIDs(), (QSet<QUuid>{a.id(), b.id()}));
  EXPECT_EQ(track(a.id()).startTimeInTimeline.seconds(), 1);
  EXPECT_FALSE(panel->state().rubberBandStart());
  EXPECT_EQ(engine->undoManager()->undoCount(), 0);
}

TEST_F(ClipGesturesTest, TheRightEdgeTrimsLiveWithOneUndoStep) {
  EditorTrack fast = clipAt(6, 8, 1);  // 8 s of source at 2x: 4 s on the timeline
  fast.playbackRate = 2;
  const EditorTrack plain = clipAt(1, 2, 0);
  struct Case {
    const char* name;
    QUuid id;
    double dx;
    double timelineSeconds;
  } const cases[] = {
      {"+50 points: 3 s", plain.id(), 50, 3},
      {"-150 points: 0.1 s, not shorter", plain.id(), -150, 0.1},
      {"a 2x clip of 4 s, +50 points: 5 s", fast.id(), 50, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setTimeline({plain, fast});
    const double before = track(c.id).durationInTimeline().seconds();
    const QRectF r = *lanes()->clipRect(c.id);
    // Two points inside the right edge is on the trim handle; a press at the middle of the clip
    // would start a move instead.
    const QPointF edge(r.right() - 2, r.center().y());
    send(QEvent::MouseMove, edge);  // hovering the handle
    EXPECT_EQ(lanes()->cursor().shape(), Qt::SizeHorCursor);
    send(QEvent::MouseButtonPress, edge);
    send(QEvent::MouseMove, edge + QPointF(c.dx / 2, 0));
    EXPECT_EQ(panel->gestures()->trimmingTrackID(), c.id);
    // The sum is compared first, so the expected length is the halfway one unless it falls to 0.1
    // s or below. For the -150 row that is 2 - 75/50 = 0.5 s, still above the minimum, which only
    // the full drag reaches.
    EXPECT_NEAR(track(c.id).durationInTimeline().seconds(), before + (c.dx / 2) / 50 > 0.1 ? before + c.dx / 100 : 0.1,
                0.01);  // the end follows the pointer
    send(QEvent::MouseMove, edge + QPointF(c.dx, 0));
    send(QEvent::MouseButtonRelease, edge + QPointF(c.dx, 0));
    EXPECT_NEAR(track(c.id).durationInTimeline().seconds(), c.timelineSeconds, 1e-3);
    EXPECT_EQ(engine->selectedTrackID(), c.id);
    // The length changed on two moves, yet only one step may be on the stack. This counts from
    // zero, so each row has to leave the stack empty.
    EXPECT_EQ(engine->undoManager()->undoCount(), 1);
    undoAndRedo(
        QStringLiteral("Trim Track"),
        [&] { EXPECT_NEAR(track(c.id).durationInTimeline().seconds(), c.timelineSeconds, 1e-3); },
        [&] { EXPECT_NEAR(track(c.id).durationInTimeline().seconds(), before, 1e-3); });
    // The helper left the trim redone. Everything is undone here so that the next row's count of
    // one step holds.
    engine->undoManager()->undo();
    while (engine->undoManager()->canUndo()) engine->undoManager()->undo();
  }
  send(QEvent::MouseMove, body(plain.id()));
  EXPECT_NE(lanes()->cursor().shape(), Qt::SizeHorCursor);
}

TEST_F(ClipGesturesTest, CtrlClicksAddAndRemoveOnlyTheClickedClip) {
  const EditorTrack a = clipAt(1, 1, 0);
  const EditorTrack b = clipAt(3, 1, 0);
  const EditorTrack c = clipAt(5, 1, 0);
  const EditorTrack d = clipAt(7, 1, 0);
  setTimeline({a, b, c, d});

  // The clicks form one sequence, each relying on the selection left before it: c alone, then c
  // with a and b, then a and b, then a, then nothing, then d.
  click(body(c.id()));  // a plain click: that clip alone
  EXPECT_EQ(engine->selectedTrackIDs(), QSet<QUuid>{c.id()});
  click(body(a.id()), Qt::ControlModifier);  // added; the primary stays
  click(body(b.id()), Qt::ControlModifier);
  EXPECT_EQ(engine->selectedTrackID(), c.id());
  EXPECT_EQ(engine->selectedTrackIDs(), (QSet<QUuid>{a.id(), b.id(), c.id()}));

  click(body(c.id()), Qt::ControlModifier);  // the primary of three: only it goes
  EXPECT_EQ(engine->selectedTrackID(), a.id());  // the first left in track order
  EXPECT_EQ(engine->selectedTrackIDs(), (QSet<QUuid>{a.id(), b.id()}));
  click(body(b.id()), Qt::ControlModifier);  // a member that is not the primary
  EXPECT_EQ(engine->selectedTrackIDs(), QSet<QUuid>{a.id()});
  click(body(a.id()), Qt::ControlModifier);
  EXPECT_FALSE(engine->selectedTrackID());
  click(body(d.id()), Qt::ControlModifier);  // no primary: it becomes the primary
  EXPECT_EQ(engine->selectedTrackID(), d.id());
  EXPECT_EQ(engine->undoManager()->undoCount(), 0);
}

TEST_F(ClipGesturesTest, TheEndOfADragClearsItsFieldsWhateverCtrlDid) {
  const EditorTrack a = clipAt(1, 1, 0);
  setTimeline({a});
  // Taken once before the press. All later points are offsets from it, so they do not depend on
  // where the clip is drawn during the drag.
  const QPointF from = body(a.id());
  send(QEvent::MouseButtonPress, from);
  send(QEvent::MouseMove, from + QPointF(30, 0));
  EXPECT_EQ(panel->gestures()->draggingTrackID(), a.id());
  EXPECT_EQ(panel->gestures()->dragOffset(), QPointF(30, 0));
  // While dragging, the clip is drawn where the pointer took it and the lane under it is lit.
  send(QEvent::MouseMove, from + QPointF(300, 52));
  EXPECT_EQ(panel->gestures()->hoverLayerIndex(), 1);
  QImage picture(lanes()->size(), QImage::Format_ARGB32_Premultiplied);
  lanes()->render(&picture);
  // While the drag lasts, clipRect still gives the clip's old place, so the drawn position is
  // found by adding the offset of 300 points right and 52 down. The samples at x = 500 lie right
  // of both places, on bare lane.
  const QRectF r = *lanes()->clipRect(a.id());
  const QColor lit = picture.pixelColor(QPointF(500, r.center().y() + 52).toPoint());
  const QColor plain = picture.pixelColor(QPointF(500, r.center().y()).toPoint());
  EXPECT_GT(lit.blue() + lit.green(), plain.blue() + plain.green() + 40);
  EXPECT_EQ(picture.pixelColor(QPointF(r.left() + 10, r.center().y()).toPoint()), plain);  // moved away
  EXPECT_NE(picture.pixelColor(QPointF(r.left() + 310, r.center().y() + 52).toPoint()), lit);  // drawn there
  // Ctrl goes down in the middle of a move that began without it. The gesture must still end as a
  // move: if the release took the Ctrl path of band selection, the drag fields would stay set.
  send(QEvent::MouseMove, from + QPointF(40, 10), Qt::ControlModifier);
  send(QEvent::MouseButtonRelease, from + QPointF(40, 10), Qt::ControlModifier);
  EXPECT_FALSE(panel->gestures()->draggingTrackID());
  EXPECT_EQ(panel->gestures()->dragOffset(), QPointF());
  EXPECT_FALSE(panel->gestures()->hoverLayerIndex());
  EXPECT_FALSE(panel->state().rubberBandStart());
}

}  // namespace
}  // namespace tovalen::test
