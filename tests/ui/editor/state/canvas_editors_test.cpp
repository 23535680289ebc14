// The canvas editors' rules without widgets: the pan-and-scan window's geometry and drags and
// their commit, the tracking region's drags, and the capture of freehand strokes.
#include "ui/editor/state/pan_scan_window.h"
#include "view_state_fixture.h"

#include "platform/system/undo_manager.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tovalen::test {
namespace {

using namespace std::chrono_literals;

const QSizeF kLandscape(1920, 1080);
const QSizeF kPortrait(1080, 1920);

TEST(PanScanWindowTest, Geometry) {
  struct Case {
    const char* name;
    QSizeF project, area;
    QPointF position;
    double scale;
    QRectF window;
    QSizeF travel;
  };
  const Case cases[] = {
      {"16:9 in 16:9 at 1 covers everything", kLandscape, {640, 360}, {0.7, -0.3}, 1, {0, 0, 640, 360}, {0, 0}},
      {"portrait project, centred", kPortrait, {640, 360}, {0, 0}, 1, {218.75, 0, 202.5, 360}, {437.5, 0}},
      {"portrait project, -1 flush left", kPortrait, {640, 360}, {-1, 0}, 1, {0, 0, 202.5, 360}, {437.5, 0}},
      {"portrait project, 1 flush right", kPortrait, {640, 360}, {1, 0}, 1, {437.5, 0, 202.5, 360}, {437.5, 0}},
      {"scale 2 halves the base and travels both ways", kLandscape, {640, 360}, {1, 1}, 2, {320, 180, 320, 180}, {320, 180}},
      {"square canvas: the fitted rectangle", kLandscape, {1000, 1000}, {0, 0}, 1, {0, 218.75, 1000, 562.5}, {0, 437.5}},
      {"a scale that is not positive counts as 1", kLandscape, {640, 360}, {0, 0}, 0, {0, 0, 640, 360}, {0, 0}},
      {"nor one that is not a number", kLandscape, {640, 360}, {0, 0}, std::nan(""), {0, 0, 640, 360}, {0, 0}},
  };
  for (const Case& c : cases) {
    const PanScanWindow w = PanScanWindow::make(c.project, c.area, c.position, c.scale);
    EXPECT_EQ(w.rect, c.window) << c.name;
    EXPECT_EQ(w.travel, c.travel) << c.name;
    // The zoom handle sits 15 points inside the bottom-right corner.
    EXPECT_EQ(w.handleRect().center(), c.window.bottomRight() - QPointF(15, 15)) << c.name;
  }
}

TEST(PanScanWindowTest, WindowDragsFollowThePointerUntilAnEdge) {
  const PanScanWindow portrait = PanScanWindow::make(kPortrait, {640, 360}, {0, 0}, 1);
  struct Case {
    const char* name;
    QPointF start, translation, expected;
  };
  const Case cases[] = {
      {"point for point", {0, 0}, {218.75 / 2, 0}, {0.5, 0}},
      {"1000 points right stops at 1", {0, 0}, {1000, 0}, {1, 0}},
      {"far left stops at -1", {0.5, 0}, {-5000, 0}, {-1, 0}},
      // The window cannot move up or down: that axis keeps what it had.
      {"no travel: y keeps its start", {0, 0.4}, {0, 100}, {0, 0.4}},
  };
  for (const Case& c : cases) EXPECT_EQ(portrait.dragged(c.start, c.translation), c.expected) << c.name;
  // Nothing can move at all when the window covers the area.
  const PanScanWindow full = PanScanWindow::make(kLandscape, {640, 360}, {0, 0}, 1);
  EXPECT_EQ(full.dragged({0.2, -0.1}, {300, -300}), QPointF(0.2, -0.1));
}

class CanvasEditorsStateTest : public EditorViewStateTest {
 protected:
  /// A selected 10 s video clip with the playhead at 3 s.
  EditorTrack selectClip() {
    EditorTrack clip = makeClip(0, 10);
    QList<EditorTrack> tracks = engine->tracks();
    tracks.append(clip);
    engine->setTracks(tracks);
    engine->updateMasterDuration();
    engine->setCurrentTime(timeAt(3));
    engine->setSelectedTrackID(clip.id());
    return clip;
  }
  /// A handle drag of the given translations, released.
  void zoomDrag(const QList<double>& moves) {
    for (double dx : moves) view->dragPanZoomChanged(dx);
    view->commitPanScanEdit();
  }
  QString undoName() const { return engine->undoManager()->undoActionName(); }
};

TEST_F(CanvasEditorsStateTest, HandleDragsCountFromTheScaleAtTheirStart) {
  struct Case {
    const char* name;
    double startScale;
    QList<double> moves;  // the translation at each change event
    float expected;
  };
  QList<double> twentyLeft;
  for (int i = 1; i <= 10; ++i) twentyLeft.append(-2.0 * i);
  const Case cases[] = {
      {"20 points left in 10 events", 1, twentyLeft, 1.1f},
      {"500 points left stops at 3", 1, {-250, -500}, 3.0f},
      {"right from 1 stays 1", 1, {40, 80}, 1.0f},
      {"+100 from 2", 2, {100}, 1.5f},
      {"+100 then +150 from 2", 2, {100, 150}, 1.25f},
  };
  for (const Case& c : cases) {
    SetUp();
    const EditorTrack clip = selectClip();
    engine->updateCropScale(clip.id(), false, float(c.startScale));
    zoomDrag(c.moves);
    EXPECT_FLOAT_EQ(track(clip.id()).cropScale, c.expected) << c.name;
    EXPECT_FALSE(view->tempPanScale()) << c.name;
    EXPECT_FALSE(view->activePanScanDragID()) << c.name;
  }
}

TEST_F(CanvasEditorsStateTest, AZoomIsItsOwnUndoStepThatMarksTheProjectChanged) {
  const EditorTrack clip = selectClip();
  // A pan, then a zoom: undoing the zoom keeps the pan.
  view->dragPanWindowChanged({0, 437.5}, {0, 100});
  view->commitPanScanEdit();
  ASSERT_EQ(track(clip.id()).positionKeyframes().size(), 1);
  drainEvents();  // the gestures come in separate turns of the event loop
  engine->setHasUnsavedChanges(false);
  zoomDrag({-100});
  EXPECT_FLOAT_EQ(track(clip.id()).cropScale, 1.5f);
  EXPECT_EQ(undoName(), QStringLiteral("Update Crop Scale"));
  EXPECT_TRUE(engine->hasUnsavedChanges());
  engine->undoManager()->undo();
  EXPECT_FLOAT_EQ(track(clip.id()).cropScale, 1.0f);
  EXPECT_EQ(track(clip.id()).positionKeyframes().size(), 1);
  // A drag that ends at the scale it began with writes nothing.
  drainEvents();
  zoomDrag({-100, 0});
  EXPECT_EQ(undoName(), QStringLiteral("Add Keyframe"));
}

TEST_F(CanvasEditorsStateTest, APanKeysThePositionAtThePlayheadAndFlashesTheStar) {
  const EditorTrack clip = selectClip();
  // 1000 x 1000 canvas: the window is the fitted rectangle and travels 437.5 points up and down.
  view->dragPanWindowChanged({0, 437.5}, {0, 50});
  EXPECT_EQ(view->activePanScanDragID(), clip.id());
  view->dragPanWindowChanged({0, 437.5}, {0, 100});
  EXPECT_TRUE(track(clip.id()).positionKeyframes().isEmpty()) << "nothing is written while dragging";
  EXPECT_NEAR(view->panPosition().y(), 100 / 218.75, 1e-12);
  view->commitPanScanEdit();
  const auto keys = track(clip.id()).positionKeyframes();
  ASSERT_EQ(keys.size(), 1);
  EXPECT_DOUBLE_EQ(keys[0].time.seconds(), 3);
  EXPECT_NEAR(keys[0].value.x(), 0, 1e-12);
  EXPECT_NEAR(keys[0].value.y(), 0.457143, 1e-6);
  EXPECT_EQ(undoName(), QStringLiteral("Add Keyframe"));
  EXPECT_NEAR(view->panPosition().y(), 0.457143, 1e-6) << "the window stays where it was let go";
  EXPECT_TRUE(view->keyframeIndicatorVisible());

  // A second pan 0.4 s later, within 0.01 s of the playhead's key: it replaces the key, and the
  // star's one timer starts again.
  advance(400ms);
  engine->setCurrentTime(timeAt(3.005));
  view->dragPanWindowChanged({0, 437.5}, {0, -50});
  view->commitPanScanEdit();
  ASSERT_EQ(track(clip.id()).positionKeyframes().size(), 1);
  EXPECT_LT(track(clip.id()).positionKeyframes()[0].value.y(), 0.457143);
  advance(599ms);
  EXPECT_TRUE(view->keyframeIndicatorVisible());
  advance(1ms);
  EXPECT_FALSE(view->keyframeIndicatorVisible());
}

TEST_F(CanvasEditorsStateTest, TheCommitGoesToTheTrackTakenAtTheFirstChange) {
  const EditorTrack first = selectClip();
  view->dragPanWindowChanged({0, 437.5}, {0, 100});
  const EditorTrack second = selectClip();  // the selection moves mid-drag (a shortcut, say)
  view->commitPanScanEdit();
  EXPECT_EQ(track(first.id()).positionKeyframes().size(), 1);
  EXPECT_TRUE(track(second.id()).positionKeyframes().isEmpty());

  // Without a selected track nothing is keyed and no star claims otherwise.
  SetUp();
  view->dragPanWindowChanged({0, 437.5}, {0, 100});
  view->dragPanZoomChanged(-100);
  view->commitPanScanEdit();
  EXPECT_FALSE(view->keyframeIndicatorVisible());
  EXPECT_FALSE(engine->undoManager()->canUndo());
  EXPECT_FALSE(view->tempPanPos());

  // The track is removed before the release: the same.
  SetUp();
  selectClip();
  view->dragPanWindowChanged({0, 437.5}, {0, 100});
  engine->setTracks({});
  view->commitPanScanEdit();
  EXPECT_FALSE(view->keyframeIndicatorVisible());
}

TEST_F(CanvasEditorsStateTest, TrackingRegionDrags) {
  const QSizeF canvas(500, 400);
  struct Case {
    const char* name;
    QRectF start;
    bool resize;
    QList<QPointF> moves;
    QRectF expected;
  };
  const QRectF base(0.45, 0.45, 0.1, 0.1);
  const Case cases[] = {
      {"50 right in one event", base, false, {{50, 0}}, {0.55, 0.45, 0.1, 0.1}},
      {"50 right in five events", base, false, {{10, 0}, {20, 0}, {30, 0}, {40, 0}, {50, 0}}, {0.55, 0.45, 0.1, 0.1}},
      {"past the right edge", base, false, {{5000, 0}}, {0.9, 0.45, 0.1, 0.1}},
      {"past the top-left", base, false, {{-5000, -5000}}, {0, 0, 0.1, 0.1}},
      {"larger than the canvas keeps 0", {0.1, 0.1, 1.2, 0.5}, false, {{100, 0}}, {0, 0.1, 1.2, 0.5}},
      {"handle up-left far: 0.01 square", base, true, {{-5000, -5000}}, {0.45, 0.45, 0.01, 0.01}},
      {"handle past the bottom-right corner", base, true, {{5000, 5000}}, {0.45, 0.45, 0.55, 0.55}},
      {"handle near the edge keeps 0.01", {0.995, 0.2, 0.005, 0.1}, true, {{-10, 0}}, {0.995, 0.2, 0.01, 0.1}},
  };
  for (const Case& c : cases) {
    SetUp();
    engine->setActiveTrackingROI(c.start);
    for (const QPointF& t : c.moves) {
      if (c.resize) {
        view->resizeTrackingRegion(t, canvas);
      } else {
        view->moveTrackingRegion(t, canvas);
      }
      EXPECT_EQ(engine->activeTrackingROI(), c.start) << c.name << ": the engine waits for the release";
    }
    EXPECT_TRUE(view->isDraggingROI()) << c.name;
    view->commitTrackingRegion();
    const QRectF r = engine->activeTrackingROI();
    EXPECT_NEAR(r.x(), c.expected.x(), 1e-12) << c.name;
    EXPECT_NEAR(r.y(), c.expected.y(), 1e-12) << c.name;
    EXPECT_NEAR(r.width(), c.expected.width(), 1e-12) << c.name;
    EXPECT_NEAR(r.height(), c.expected.height(), 1e-12) << c.name;
    EXPECT_FALSE(view->isDraggingROI()) << c.name;
    EXPECT_FALSE(view->tempROI()) << c.name;
    EXPECT_FALSE(engine->undoManager()->canUndo()) << c.name;
  }

  // A press without movement writes back what was there: no observer hears of it.
  SetUp();
  QSignalSpy changed(engine.get(), &NoltEditorEngine::activeTrackingROIChanged);
  view->moveTrackingRegion({0, 0}, canvas);
  EXPECT_EQ(view->shownTrackingRegion(), base);
  view->commitTrackingRegion();
  EXPECT_EQ(changed.count(), 0);
  // A canvas of no size moves nothing rather than dividing by zero.
  view->moveTrackingRegion({50, 50}, QSizeF(0, 0));
  view->commitTrackingRegion();
  EXPECT_EQ(engine->activeTrackingROI(), base);
}

TEST_F(CanvasEditorsStateTest, StrokesAreCapturedAsPictureFractionsAndCommittedOnce) {
  const QUuid drawing = *engine->addDrawingLayer(MediaTime::zero());
  settle();
  const QSizeF picture(1000, 562.5);
  // The press, then five moves, two of them beyond the picture.
  const QPointF points[] = {{100, 100}, {200, 150}, {300, 200}, {-50, 300}, {1200, 700}, {500, std::nan("")}};
  for (const QPointF& p : points) view->captureStrokePoint(p, picture);
  ASSERT_TRUE(view->currentStroke());
  view->commitStroke(drawing);
  EXPECT_FALSE(view->currentStroke());
  EXPECT_EQ(undoName(), QStringLiteral("Draw Stroke"));
  const QList<DrawingStroke>& strokes = track(drawing).drawingPayload->strokes;
  ASSERT_EQ(strokes.size(), 1);
  const QList<QPointF> got = strokes[0].cgPoints();
  const QList<QPointF> expected{{0.1, 100 / 562.5}, {0.2, 150 / 562.5}, {0.3, 200 / 562.5}, {0, 300 / 562.5}, {1, 1}, {0.5, 0}};
  ASSERT_EQ(got.size(), expected.size());
  for (qsizetype i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x(), expected[i].x(), 1e-12) << i;
    EXPECT_NEAR(got[i].y(), expected[i].y(), 1e-12) << i;
  }
  EXPECT_EQ(strokes[0].tool, DrawingTool::pen);
  EXPECT_EQ(strokes[0].lineWidth, 4.0);

  // A release without a stroke writes nothing; a stroke for a track that is gone is dropped.
  view->commitStroke(drawing);
  EXPECT_EQ(track(drawing).drawingPayload->strokes.size(), 1);
  view->captureStrokePoint({10, 10}, picture);
  view->commitStroke(QUuid::createUuid());
  EXPECT_FALSE(view->currentStroke());
  EXPECT_EQ(track(drawing).drawingPayload->strokes.size(), 1);
}

TEST(StrokeColourTest, MarkerOpacityAndUnreadableColours) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    DrawingTool tool;
    RGBColor in;
    RGBColor out;
  };
  const Case cases[] = {
      {DrawingTool::pen, {0, 0.5, 1, 1}, {0, 0.5, 1, 1}},
      {DrawingTool::marker, {0, 0.5, 1, 1}, {0, 0.5, 1, 0.55}},
      {DrawingTool::marker, {0, 0.5, 1, 0.5}, {0, 0.5, 1, 0.275}},
      {DrawingTool::eraser, {0.2, 0.2, 0.2, 0.7}, {0.2, 0.2, 0.2, 0.7}},
      {DrawingTool::pen, {nan, 0, 0, 1}, {1, 0, 0, 1}},
      {DrawingTool::marker, {0, 0, 0, nan}, {1, 0, 0, 0.55}},
  };
  for (const Case& c : cases) {
    const RGBColor got = EditorViewState::strokeColor(c.tool, c.in);
    EXPECT_DOUBLE_EQ(got.r, c.out.r);
    EXPECT_DOUBLE_EQ(got.g, c.out.g);
    EXPECT_DOUBLE_EQ(got.b, c.out.b);
    EXPECT_DOUBLE_EQ(got.a, c.out.a);
  }
}

}  // namespace
}  // namespace tovalen::test
