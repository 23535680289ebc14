// The preview canvas without widgets: its geometry, which layers it stacks in which order, the
// overlay boxes' drags and their one-step commits, and the layout picker's buttons.
#include "view_state_fixture.h"

#include "ui/editor/state/canvas_geometry.h"
#include "ui/editor/state/canvas_stage.h"

#include "engine/nolt_editor_engine.h"
#include "platform/system/undo_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tovalen::test {
namespace {

using namespace std::chrono_literals;

// The smaller of the width and height ratios sets the scale, and the spare room is split evenly on
// both sides, so a canvas that is too tall leaves equal bands above and below the video.
TEST(CanvasGeometryTest, FitsTheRenderFrameIntoAnyCanvas) {
  struct Case {
    QSizeF canvas;
    bool portrait;
    double scale;
    QRectF video;
  };
  // Traced for the first row: a 1920 x 1080 frame gives min(1000/1920, 1000/1080) = 1000/1920, so
  // the video is 562.5 high and starts at (1000 - 562.5) / 2 = 218.75. Portrait swaps the axes and
  // keeps the scale. A canvas of no width gives scale 0 and an empty rectangle at its middle, (0,
  // 250), rather than a failed division.
  const Case cases[] = {
      {{1000, 1000}, false, 1000.0 / 1920, {0, 218.75, 1000, 562.5}},
      {{1000, 1000}, true, 1000.0 / 1920, {218.75, 0, 562.5, 1000}},
      {{960, 540}, false, 0.5, {0, 0, 960, 540}},
      {{1920, 1200}, false, 1.0, {0, 60, 1920, 1080}},
      {{0, 500}, false, 0.0, {0, 250, 0, 0}},
  };
  for (const Case& c : cases) {
    const CanvasGeometry g = CanvasGeometry::make(c.canvas, c.portrait);
    EXPECT_DOUBLE_EQ(g.fitScale, c.scale) << c.canvas.width() << "x" << c.canvas.height();
    EXPECT_EQ(g.video, c.video) << c.canvas.width() << "x" << c.canvas.height() << " portrait " << c.portrait;
  }
  // A (0.15, 0.08) text box at the centre of 1000 x 1000; a (0.3, 0.15) shape on 960 x 540.
  const CanvasGeometry square = CanvasGeometry::make({1000, 1000}, false);
  // Box positions are centres and sizes are fractions of the video, not of the canvas: 0.15 * 1000
  // = 150 wide and 0.08 * 562.5 = 45 high around (500, 500), hence the corner at (425, 477.5).
  EXPECT_EQ(square.boxRect({0.5, 0.5}, {0.15, 0.08}), QRectF(425, 477.5, 150, 45));
  const CanvasGeometry half = CanvasGeometry::make({960, 540}, false);
  EXPECT_EQ(half.boxRect({0.5, 0.5}, {0.3, 0.15}), QRectF(336, 229.5, 288, 81));
  // Lengths given in render-frame units shrink with the same factor: 72 becomes 36 at a fit scale
  // of 0.5.
  EXPECT_DOUBLE_EQ(72 * half.fitScale, 36);
  // A point has the video's origin taken off first, (500 - 218.75) / 562.5 = 0.5, while the
  // translation on the next line is only divided by the video's size, 56.25 / 562.5 = 0.1. Mixing
  // the two up would shift every drag by the empty band.
  EXPECT_EQ(square.toFraction(QPointF(500, 500)), QPointF(0.5, 0.5));
  EXPECT_EQ(square.translationToFraction(QPointF(100, 56.25)), QPointF(0.1, 0.1));
}

// A layer as "kind z" ("textBox 100"), for comparing stacks at a glance.
QStringList describe(const QList<CanvasLayer>& layers) {
  // Indexed by the numeric value of the layer's kind, so the names must keep the order of that
  // enumeration. A kind added there needs its entry here at the same place, or the lookup names
  // the wrong layer or reads past the end.
  static const char* names[] = {"playerPicture", "imageOnlyFrame", "panScanWindow", "outputPreviewBadge",
                                "trackingRegionBox", "keyframeStar", "layoutPicker", "imageBox",
                                "emojiBox", "shapeBox", "drawingLayer", "textBox"};
  QStringList out;
  for (const CanvasLayer& l : layers) out.append(QStringLiteral("%1 %2").arg(QLatin1String(names[int(l.kind)])).arg(l.z));
  return out;
}

// The expected lists check three things at once: which layers a state produces, the z each one
// gets, and the order among equal z, as with the tracking box and the picker, both at 2000.
TEST(CanvasStageTest, BuildsTheListsAndStacksThemByZThenOrder) {
  EditorTrack imageWithText = makeImage(0, 5, 1);
  imageWithText.textPayload = QStringLiteral("caption");
  EditorTrack textWithShape = makeText(0, 5);
  // A track carrying both text and a shape yields one box, the shape's, unlike the image with a
  // caption above, which yields two.
  textWithShape.shapePayload = ShapePayload(ShapeType::ellipse);
  EditorTrack effect;
  effect.effectPayload = EffectPayload{};
  EditorTrack video = makeClip(0, 5);
  EditorTrack sound = makeClip(0, 5, 2);
  sound.isAudioOnly = true;
  EditorTrack laterVideo = makeClip(20, 5, 3);  // not under the playhead
  EditorTrack emoji;
  emoji.emojiPayload = EmojiPayload{};
  EditorTrack drawing;
  drawing.drawingPayload = DrawingPayload{};

  // The four flags are filled by position in the rows below: output preview, tracking mode,
  // keyframe star, image-only frame.
  struct Case {
    const char* name;
    QList<EditorTrack> visible;
    std::optional<QUuid> selected;
    bool outputPreview = false, tracking = false, star = false, imageOnly = false;
    QStringList expected;
  };
  const QStringList base{QStringLiteral("playerPicture 0")};
  // Selection lifts a box from its usual z to 1000, as the shape going from 95 to 1000 shows,
  // which is still below the preview badge at 1500 and the tracking box at 2000. Output preview
  // drops the pan window and the picker even though a video is selected.
  const Case cases[] = {
      {"image with text: two boxes, the image under the text", {imageWithText}, {}, false, false, false, false,
       base + QStringList{"imageBox 90", "textBox 100"}},
      {"text with shape: the shape box only", {textWithShape}, {}, false, false, false, false,
       base + QStringList{"shapeBox 95"}},
      {"effect: nothing", {effect}, {}, false, false, false, false, base},
      {"selected box above every other", {imageWithText, emoji, drawing, textWithShape}, textWithShape.id(), false,
       false, false, false, base + QStringList{"imageBox 90", "emojiBox 93", "drawingLayer 97", "textBox 100", "shapeBox 1000"}},
      {"video selected: pan window and picker; picker above tracking box; star on top", {video}, video.id(), false,
       true, true, true,
       base + QStringList{"imageOnlyFrame 0", "panScanWindow 50", "trackingRegionBox 2000", "layoutPicker 2000",
                          "keyframeStar 3000"}},
      {"audio-only selected: no pan window, no picker", {sound}, sound.id(), false, false, false, false, base},
      {"video selected off the playhead: both shown", {}, laterVideo.id(), false, false, false, false,
       base + QStringList{"panScanWindow 50", "layoutPicker 2000"}},
      {"output preview: badge, boxes kept, no picker", {video, imageWithText}, video.id(), true, true, false, false,
       base + QStringList{"imageBox 90", "textBox 100", "outputPreviewBadge 1500", "trackingRegionBox 2000"}},
      {"a selected id no track has", {video}, QUuid::createUuid(), false, false, false, false, base},
  };
  for (const Case& c : cases) {
    CanvasStageInput in;
    // The full track list is the same in every case and only the visible list varies. Boxes come
    // from the visible tracks, while the selected video is also found here, which is how the clip
    // at 20 s gets its pan window with nothing under the playhead.
    in.tracks = {imageWithText, textWithShape, effect, video, sound, laterVideo, emoji, drawing};
    in.visibleTracks = c.visible;
    in.selectedTrackID = c.selected;
    in.isOutputPreview = c.outputPreview;
    in.isTrackingModeActive = c.tracking;
    in.keyframeIndicatorVisible = c.star;
    in.hasImageOnlyFrame = c.imageOnly;
    EXPECT_EQ(describe(canvasLayers(in)), c.expected) << c.name;
  }
}

// Drives the view's drag calls as the canvas would: change events first, then one end call that
// commits. On this canvas 100 points to the right are 0.1 of the video's width, and 56.25 points
// down are 0.1 of its height.
class CanvasDragTest : public EditorViewStateTest {
 protected:
  // The 1000 x 1000 landscape canvas: a video rectangle of 1000 x 562.5.
  const CanvasGeometry geometry = CanvasGeometry::make({1000, 1000}, false);

  /// A text track with a (0.15, 0.08) box at the centre on the engine's timeline.
  EditorTrack addTextBox() {
    // Replaces the whole timeline with this one track. The returned value is a copy that later
    // commits do not touch, so tests read results back through track().
    EditorTrack t = makeText(0, 10);
    t.boxSize = QSizeF(0.15, 0.08);
    engine->setTracks({t});
    engine->updateMasterDuration();
    return t;
  }
  /// Runs a move drag of T through the given translations, then ends it.
  void move(const EditorTrack& t, const QList<QPointF>& steps, bool end = true) {
    // The base is taken once, before the first step, because each step is a translation from where
    // the drag began and not from the step before it. Passing END as false leaves the drag open so
    // that its live state can be inspected.
    const QPointF base = EditorViewState::overlayBasePosition(t, engine->currentTime(), bool(t.shapePayload));
    for (const QPointF& step : steps) view->dragOverlayBoxChanged(t, base, geometry.video.size(), step);
    if (end) view->endOverlayDrag(t);
  }
  // One change event of the resize handle followed by the release. The base is the box's centre
  // before the drag, as for a move.
  void resize(const EditorTrack& t, const QPointF& translation) {
    const QPointF base = EditorViewState::overlayBasePosition(t, engine->currentTime(), bool(t.shapePayload));
    view->dragResizeHandleChanged(t, base, geometry.video.size(), translation);
    view->endOverlayDrag(t);
  }
  QString undoName() const { return engine->undoManager()->undoActionName(); }
  // Every live value of a drag must be gone after its end, whether or not anything was written; a
  // leftover would leak into the next drag.
  void expectIdle() {
    EXPECT_FALSE(view->activeTextDragID());
    EXPECT_FALSE(view->tempTextPos());
    EXPECT_FALSE(view->dragStartPos());
    EXPECT_FALSE(view->tempBoxSize());
    EXPECT_FALSE(view->dragStartSize());
  }
};

TEST_F(CanvasDragTest, MoveSelectsAtTheFirstChangeAndClampsTheCentre) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    QList<QPointF> steps;
    QPointF expected;
  };
  // Running totals, not increments: the last entry is (100, 50), so the centre ends at 0.5 +
  // 100/1000 = 0.6 across. Adding the entries up would move it 550 points.
  QList<QPointF> tenSteps;
  for (int i = 1; i <= 10; ++i) tenSteps.append(QPointF(10 * i, 5 * i));
  // The last row returns to its start but still had change events, so it commits and records a
  // step like the others. An end without any change event writes nothing, as a later test shows.
  const Case cases[] = {
      {"(+100, +50) in ten moves", tenSteps, {0.6, 0.5 + 50 / 562.5}},
      {"far right stops at 1", {{5000, 0}}, {1, 0.5}},
      {"far up-left stops at 0", {{-5000, -5000}}, {0, 0}},
      {"not a number becomes 0", {{nan, 0}}, {0, 0.5}},
      {"a move that ends where it began", {{20, 0}, {0, 0}}, {0.5, 0.5}},
  };
  for (const Case& c : cases) {
    startCase(false);
    const EditorTrack t = addTextBox();
    // Guards the selection checks below, which would prove nothing if the track were selected
    // before the drag.
    ASSERT_FALSE(engine->selectedTrackID());
    move(t, c.steps, false);
    EXPECT_EQ(engine->selectedTrackID(), t.id()) << c.name;
    EXPECT_EQ(engine->selectedTrackIDs(), QSet<QUuid>{t.id()}) << c.name;
    ASSERT_TRUE(view->tempTextPos()) << c.name;
    // While dragging nothing is written.
    EXPECT_EQ(track(t.id()).normalizedTextPosition, QPointF(0.5, 0.5)) << c.name;
    EXPECT_FALSE(engine->undoManager()->canUndo()) << c.name;
    view->endOverlayDrag(t);
    EXPECT_NEAR(track(t.id()).normalizedTextPosition.x(), c.expected.x(), 1e-9) << c.name;
    EXPECT_NEAR(track(t.id()).normalizedTextPosition.y(), c.expected.y(), 1e-9) << c.name;
    EXPECT_EQ(undoName(), QStringLiteral("Update Text")) << c.name;
    expectIdle();
  }
}

// The stored position is the centre, so keeping the top-left corner means the centre moves by half
// the change in size. Growing the width from 0.15 to 1.15 takes it from 0.5 to 1.0; shrinking to
// 0.05 takes it to 0.45.
TEST_F(CanvasDragTest, ResizeKeepsTheTopLeftCornerAndASmallestSide) {
  struct Case {
    const char* name;
    QPointF translation;
    QSizeF size;
  };
  // The box starts at 0.15 x 0.08. Neither side may fall below 0.05, but there is no upper limit
  // at the video's edge. The axes are treated separately: a width that is not a number falls to
  // 0.05 while the height keeps 0.08.
  const Case cases[] = {
      {"far up and left: 0.05 x 0.05", {-1000, -1000}, {0.05, 0.05}},
      {"right and down grows past the video", {1000, 562.5}, {1.15, 1.08}},
      {"not a number gives the smallest side", {std::numeric_limits<double>::quiet_NaN(), 0}, {0.05, 0.08}},
  };
  for (const Case& c : cases) {
    startCase(false);
    const EditorTrack t = addTextBox();
    engine->setSelectedTrackID(t.id());
    // Measured from the copy made before the drag, to compare the corner on the canvas afterwards.
    const QRectF before = geometry.boxRect(t.normalizedTextPosition, t.boxSize);
    resize(t, c.translation);
    const EditorTrack& after = track(t.id());
    EXPECT_NEAR(after.boxSize.width(), c.size.width(), 1e-9) << c.name;
    EXPECT_NEAR(after.boxSize.height(), c.size.height(), 1e-9) << c.name;
    const QRectF box = geometry.boxRect(after.normalizedTextPosition, after.boxSize);
    EXPECT_NEAR(box.left(), before.left(), 1e-9) << c.name;
    EXPECT_NEAR(box.top(), before.top(), 1e-9) << c.name;
    EXPECT_EQ(undoName(), QStringLiteral("Update Text")) << c.name;
    expectIdle();
  }
}

TEST_F(CanvasDragTest, WritesNothingWithoutLiveValuesOrWithoutTheTrack) {
  // The track deleted during the drag: no write, no step, the drag fields cleared.
  EditorTrack t = addTextBox();
  move(t, {{100, 0}}, false);
  engine->setTracks({});
  view->endOverlayDrag(t);
  EXPECT_FALSE(engine->undoManager()->canUndo());
  // A deferred text update must not be left waiting either, since it would have no track to apply
  // to.
  EXPECT_FALSE(engine->isTextUpdatePending());
  expectIdle();

  // An end without any change.
  t = addTextBox();
  // No change event ran, so there are no live values to commit and the stored centre stays as it
  // was.
  view->endOverlayDrag(t);
  EXPECT_FALSE(engine->undoManager()->canUndo());
  EXPECT_EQ(track(t.id()).normalizedTextPosition, QPointF(0.5, 0.5));
  expectIdle();
}

// Dropping a keyframed box replaces its position keys with one fixed centre. Removing the keys and
// writing the new values must share a single undo step, for text and shapes, moves and resizes
// alike.
TEST_F(CanvasDragTest, MovingAKeyframedBoxIsOneStepThatOneUndoReverts) {
  const QList<PositionKeyframe> keys{{timeAt(0), QPointF(0.2, 0.2)}, {timeAt(10), QPointF(0.8, 0.8)}};
  for (const bool shape : {false, true}) {
    for (const bool resizing : {false, true}) {
      startCase(false);
      EditorTrack t = makeText(0, 10);
      if (shape) t.shapePayload = ShapePayload(ShapeType::rectangle);
      t.boxSize = QSizeF(0.3, 0.15);
      t.setPositionKeyframes(keys);
      engine->setTracks({t});
      engine->updateMasterDuration();
      engine->setCurrentTime(timeAt(5));
      engine->setSelectedTrackID(t.id());
      // At 5 s, halfway between the keys, the base is 0.2 + 0.6 * 5/10 = 0.5. A move of 100 points
      // then drops the centre at 0.6; the resize widens the box from 0.3 to 0.4 and so puts it at
      // 0.55.
      const QPointF base = EditorViewState::overlayBasePosition(t, engine->currentTime(), shape);
      EXPECT_NEAR(base.x(), 0.5, 1e-9);
      if (resizing) {
        resize(t, {100, 0});
      } else {
        move(t, {{100, 0}});
      }
      const EditorTrack& after = track(t.id());
      EXPECT_TRUE(after.positionKeyframes().isEmpty());
      // The box stays where it was dropped, whatever the playhead says now.
      const QPointF dropped = after.normalizedTextPosition;
      EXPECT_GT(dropped.x(), 0.5);
      // Any surviving key would show here, because the old animation gave 0.2 at the start and a
      // different place at each of these times.
      for (const double at : {0.0, 5.0, 9.0}) {
        EXPECT_EQ(EditorViewState::overlayBasePosition(after, timeAt(at), shape), dropped);
      }
      EXPECT_EQ(undoName(), QStringLiteral("Update Text"));
      EXPECT_TRUE(engine->hasUnsavedChanges());
      // Lets the edit's turn of the event loop finish, so the undo arrives as a separate action.
      drainEvents();
      engine->undoManager()->undo();
      const EditorTrack& restored = track(t.id());
      EXPECT_EQ(restored.positionKeyframes().size(), 2) << "shape " << shape << " resize " << resizing;
      EXPECT_EQ(restored.normalizedTextPosition, QPointF(0.5, 0.5));
      EXPECT_EQ(restored.boxSize, QSizeF(0.3, 0.15));
      EXPECT_FALSE(engine->undoManager()->canUndo()) << "one undo brings both back";
    }
  }
}

// The stored centre wins over position keys as soon as the image has a crop scale other than 1 or
// any crop scale keys. Only with neither does the key at 0 s apply, and it still holds at 3 s.
TEST_F(CanvasDragTest, ImagesZoomedByTheirCropScaleStayAtTheirStoredCentre) {
  EditorTrack image = makeImage(0, 10);
  image.normalizedTextPosition = QPointF(0.3, 0.4);
  image.setPositionKeyframes({{timeAt(0), QPointF(0.9, 0.9)}});
  image.cropScale = 1.5f;
  EXPECT_EQ(EditorViewState::overlayBasePosition(image, timeAt(3), false), QPointF(0.3, 0.4));
  image.cropScale = 1;
  image.setCropScaleKeyframes({{timeAt(0), 1.2f}});
  EXPECT_EQ(EditorViewState::overlayBasePosition(image, timeAt(3), false), QPointF(0.3, 0.4));
  image.setCropScaleKeyframes({});
  EXPECT_EQ(EditorViewState::overlayBasePosition(image, timeAt(3), false), QPointF(0.9, 0.9));
}

// Each commit restarts a 300 ms wait. The second comes at 100 ms, so nothing happens at 399 ms and
// the one rebuild comes at 400 ms; a wait that was not restarted would have fired at 300 ms.
TEST_F(CanvasDragTest, CommitsInQuickSuccessionRebuildOnce) {
  const EditorTrack t = addTextBox();
  // Rebuilds caused by the setup must be over before counting starts.
  settle();
  int rebuilds = 0;
  QObject::connect(engine.get(), &NoltEditorEngine::rebuildReentrancyCounterChanged, [&] { ++rebuilds; });
  move(t, {{50, 0}});
  advance(100ms);
  // Uses the track as the first commit left it, since the old copy would start the second drag
  // from the old centre.
  move(track(t.id()), {{0, 50}});
  advance(299ms);
  EXPECT_EQ(rebuilds, 0);
  advance(1ms);
  EXPECT_EQ(rebuilds, 1);
  settle();
  EXPECT_EQ(rebuilds, 1);
}

TEST_F(CanvasDragTest, LayoutButtonsAreUndoableSteps) {
  struct Case {
    LayoutPreference option;
    LayoutPreference stored;
    const char* undo;
  };
  // The four-way grid has no stored value of its own on the clip: it is kept as split and told
  // apart only by the name of its undo step.
  const Case cases[] = {
      {LayoutPreference::fullScreen, LayoutPreference::fullScreen, "Apply Layout"},
      {LayoutPreference::pip, LayoutPreference::pip, "Apply Layout"},
      {LayoutPreference::split, LayoutPreference::split, "Apply Layout"},
      {LayoutPreference::quad, LayoutPreference::split, "Apply 4-Way Grid"},
  };
  for (const Case& c : cases) {
    startCase(false);
    EditorTrack clip = makeClip(0, 10);
    // Starts from a layout other than the one applied, so that both the change and its undo are
    // visible.
    clip.layoutPreference = c.option == LayoutPreference::fullScreen ? LayoutPreference::pip : LayoutPreference::fullScreen;
    const LayoutPreference before = clip.layoutPreference;
    engine->setTracks({clip});
    engine->updateMasterDuration();
    engine->setSelectedTrackID(clip.id());
    settle();
    // The setup may have marked the project changed; clearing the mark ties the later check to the
    // button alone.
    engine->setHasUnsavedChanges(false);
    int rebuilds = 0;
    QObject::connect(engine.get(), &NoltEditorEngine::rebuildReentrancyCounterChanged, [&] { ++rebuilds; });
    view->applyLayoutOption(c.option);
    settle();
    EXPECT_EQ(track(clip.id()).layoutPreference, c.stored) << c.undo;
    EXPECT_EQ(undoName(), QString::fromLatin1(c.undo));
    EXPECT_TRUE(engine->hasUnsavedChanges()) << c.undo;
    EXPECT_GE(rebuilds, 1) << c.undo;
    drainEvents();
    engine->undoManager()->undo();
    EXPECT_EQ(track(clip.id()).layoutPreference, before) << c.undo;
  }

  // Full screen on a clip that already is: still recorded and rebuilt.
  startCase(false);
  EditorTrack clip = makeClip(0, 10);
  engine->setTracks({clip});
  engine->setSelectedTrackID(clip.id());
  settle();
  int rebuilds = 0;
  QObject::connect(engine.get(), &NoltEditorEngine::rebuildReentrancyCounterChanged, [&] { ++rebuilds; });
  view->applyLayoutOption(LayoutPreference::fullScreen);
  settle();
  EXPECT_EQ(rebuilds, 1);
  EXPECT_EQ(undoName(), QStringLiteral("Apply Layout"));

  // No selection: nothing.
  engine->setSelectedTrackID(std::nullopt);
  view->applyLayoutOption(LayoutPreference::pip);
  EXPECT_EQ(track(clip.id()).layoutPreference, LayoutPreference::fullScreen);
}

// Only the middle clip is selected, yet all three under the playhead become split: the grid acts
// on the visible videos, where the playhead at 2 s lies inside every clip.
TEST_F(CanvasDragTest, TheGridGivesThreeVisibleVideosSplit) {
  QList<EditorTrack> clips{makeClip(0, 10, 0), makeClip(0, 10, 1), makeClip(0, 10, 2)};
  engine->setTracks(clips);
  engine->updateMasterDuration();
  engine->setCurrentTime(timeAt(2));
  engine->setSelectedTrackID(clips[1].id());
  view->applyLayoutOption(LayoutPreference::quad);
  for (const EditorTrack& c : clips) EXPECT_EQ(track(c.id()).layoutPreference, LayoutPreference::split);
}

}  // namespace
}  // namespace tovalen::test
