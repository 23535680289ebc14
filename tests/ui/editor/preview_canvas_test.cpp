// The preview canvas with real mouse events: boxes selected by a press, moved and resized after
// 10 points, the topmost target taking the press, clicks elsewhere that change nothing, commits debounced into one
// rebuild, the layout picker, the badge that lets presses through, what assistive tools read,
// and pictures at pixel ratios 1 and 2. The gesture tests run again at QT_SCALE_FACTOR=2
// (CMake), where the same logical points must give the same values.
#include "ui/editor/preview_canvas.h"

#include "canvas_fixture.h"
#include "canvas_pointer.h"
#include "editing/track_makers.h"
#include "engine/engine_test_support.h"
#include "render/overlay_layers.h"
#include "render/overlays/overlay_test_support.h"
#include "platform/system/undo_manager.h"
#include "support/accessible_action.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/kit/glowing_button.h"
#include "ui/kit/motion.h"
#include "ui/kit/theme.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace tovalen::test {
namespace {

using namespace std::chrono_literals;

class PreviewCanvasTest : public PreviewCanvasFixture {
 protected:
  /// A text track with a (0.15, 0.08) box at the centre: 150 x 45 points at (500, 500).
  EditorTrack addTextBox(const QPointF& centre = {0.5, 0.5}, int64_t lane = 1) {
    EditorTrack t = makeText(0, 10);
    t.boxSize = QSizeF(0.15, 0.08);
    t.normalizedTextPosition = centre;
    t.layerIndex = lane;
    QList<EditorTrack> tracks = engine->tracks();
    tracks.append(t);
    engine->setTracks(tracks);
    engine->updateMasterDuration();
    return t;
  }

  void send(QEvent::Type type, const QPointF& global, Qt::MouseButtons buttons) {
    sendPointer(canvas.get(), type, global, buttons);
  }
  void drag(const QPointF& from, const QPointF& by, int steps = 1) { dragPointer(canvas.get(), from, by, steps); }
  QString undoName() const { return engine->undoManager()->undoActionName(); }

};

TEST_F(PreviewCanvasTest, GesturesMoveAndResizeBoxesInLogicalPoints) {
  // Under QT_SCALE_FACTOR=2 the canvas has twice the pixels and the same points.
  const QByteArray factor = qgetenv("QT_SCALE_FACTOR");
  EXPECT_DOUBLE_EQ(canvas->devicePixelRatioF(), factor.isEmpty() ? 1.0 : factor.toDouble());
  EXPECT_EQ(canvas->geometry().video, QRectF(0, 218.75, 1000, 562.5));

  struct Case {
    const char* name;
    bool selectFirst;
    QPointF from;
    QPointF by;
    int steps;
    std::optional<QPointF> centre;  // none: nothing written
    QSizeF size;
    bool selectedAfter;  // whether the text box is the selection afterwards
  };
  const Case cases[] = {
      {"5 points selects and moves nothing", false, {500, 500}, {5, 0}, 1, {}, {0.15, 0.08}, true},
      {"a click selects and moves nothing", false, {500, 500}, {0, 0}, 1, {}, {0.15, 0.08}, true},
      {"(+100, +50) in ten moves", false, {500, 500}, {100, 50}, 10, QPointF(0.6, 0.5 + 50 / 562.5), {0.15, 0.08}, true},
      {"far right stops at 1", false, {500, 500}, {3000, 0}, 3, QPointF(1, 0.5), {0.15, 0.08}, true},
      {"the handle up-left far: 0.05 x 0.05, top-left kept", true, {575, 522.5}, {-1000, -1000}, 4,
       QPointF(0.425 + 0.025, 0.46 + 0.025), {0.05, 0.05}, true},
      {"a drag on empty canvas keeps the selection and moves nothing", true, {100, 100}, {200, 200}, 4, {}, {0.15, 0.08}, true},
      {"a click on empty canvas keeps the selection", true, {100, 100}, {0, 0}, 1, {}, {0.15, 0.08}, true},
      {"a click on empty canvas selects nothing", false, {100, 100}, {0, 0}, 1, {}, {0.15, 0.08}, false},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    const EditorTrack t = addTextBox();
    if (c.selectFirst) engine->setSelectedTrackID(t.id());
    drag(c.from, c.by, c.steps);
    const EditorTrack& after = track(t.id());
    if (!c.centre) {
      EXPECT_EQ(after.normalizedTextPosition, QPointF(0.5, 0.5)) << c.name;
      EXPECT_FALSE(engine->undoManager()->canUndo()) << c.name;
    } else {
      EXPECT_NEAR(after.normalizedTextPosition.x(), c.centre->x(), 1e-9) << c.name;
      EXPECT_NEAR(after.normalizedTextPosition.y(), c.centre->y(), 1e-9) << c.name;
      EXPECT_EQ(undoName(), QStringLiteral("Update Text")) << c.name;
    }
    EXPECT_EQ(engine->selectedTrackID(), c.selectedAfter ? std::optional(t.id()) : std::nullopt) << c.name;
    EXPECT_NEAR(after.boxSize.width(), c.size.width(), 1e-9) << c.name;
    EXPECT_NEAR(after.boxSize.height(), c.size.height(), 1e-9) << c.name;
    EXPECT_FALSE(state->activeTextDragID()) << c.name;
  }
}

TEST_F(PreviewCanvasTest, TheBoxFollowsThePointerWhileOnlyTheViewStateChanges) {
  const EditorTrack t = addTextBox();
  const QPointF start = canvas->mapToGlobal(QPointF(500, 500));
  send(QEvent::MouseButtonPress, start, Qt::LeftButton);
  EXPECT_EQ(engine->selectedTrackID(), t.id()) << "selected at the press";
  send(QEvent::MouseMove, start + QPointF(60, 0), Qt::LeftButton);
  EXPECT_EQ(canvas->box(t.id(), CanvasLayerKind::textBox)->rect, QRectF(485, 477.5, 150, 45));
  EXPECT_EQ(track(t.id()).normalizedTextPosition, QPointF(0.5, 0.5));
  // The track goes away mid-drag: the release writes nothing.
  engine->setTracks({});
  send(QEvent::MouseButtonRelease, start + QPointF(60, 0), Qt::NoButton);
  EXPECT_TRUE(engine->tracks().isEmpty());
  EXPECT_FALSE(engine->undoManager()->canUndo());
  EXPECT_FALSE(state->activeTextDragID());
}

TEST_F(PreviewCanvasTest, ThePressGoesToTheTopmostTarget) {
  // Two boxes overlapping at the centre: the text (z 100) lies over the image (z 90) until the
  // image is selected (z 1000); the selected box's handle wins over the box above its corner.
  EditorTrack image = makeImage(0, 10, 0);
  image.boxSize = QSizeF(0.3, 0.3);
  engine->setTracks({image});
  const EditorTrack text = addTextBox();
  drag({500, 500}, {0, 20}, 2);
  EXPECT_EQ(engine->selectedTrackID(), text.id());
  EXPECT_EQ(track(image.id()).normalizedTextPosition, QPointF(0.5, 0.5));

  engine->setSelectedTrackID(image.id());
  drag({500, 500}, {20, 0}, 2);
  EXPECT_GT(track(image.id()).normalizedTextPosition.x(), 0.5);
  // The image's handle, at its bottom-right corner, resizes the image.
  const std::optional<PreviewCanvas::Box> box = canvas->box(image.id(), CanvasLayerKind::imageBox);
  ASSERT_TRUE(box && box->selected);
  EXPECT_EQ(canvas->handleRect()->center(), box->rect.bottomRight());
  drag(box->rect.bottomRight(), {-30, 0}, 3);
  EXPECT_LT(track(image.id()).boxSize.width(), 0.3);
  EXPECT_EQ(track(image.id()).boxSize.height(), 0.3);
}

TEST_F(PreviewCanvasTest, APressSelectsTheTopmostOverlayOfEveryKind) {
  // An image under a shape under a text, all over the centre: a press selects the topmost; once
  // something is selected it lies on top, so a press there keeps it.
  EditorTrack image = makeImage(0, 10, 0);
  image.boxSize = QSizeF(0.3, 0.3);
  EditorTrack shape = makeText(0, 10);
  shape.textPayload.reset();
  shape.shapePayload = ShapePayload{};
  shape.layerIndex = 2;
  shape.boxSize = QSizeF(0.2, 0.2);
  engine->setTracks({image, shape});
  const EditorTrack text = addTextBox({0.5, 0.5}, 3);
  const QPointF centre = canvas->mapToGlobal(QPointF(500, 500));
  send(QEvent::MouseButtonPress, centre, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, centre, Qt::NoButton);
  EXPECT_EQ(engine->selectedTrackID(), text.id());
  // Beside the text box, inside the shape's: the shape, by a press that never moves.
  const QPointF besideText = canvas->mapToGlobal(QPointF(500, 460));
  send(QEvent::MouseButtonPress, besideText, Qt::LeftButton);
  EXPECT_EQ(engine->selectedTrackID(), shape.id());
  send(QEvent::MouseButtonRelease, besideText, Qt::NoButton);
  // Inside the image's box only.
  const QPointF imageOnly = canvas->mapToGlobal(QPointF(370, 500));
  send(QEvent::MouseButtonPress, imageOnly, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, imageOnly, Qt::NoButton);
  EXPECT_EQ(engine->selectedTrackID(), image.id());
  EXPECT_EQ(engine->selectedTrackIDs(), QSet<QUuid>{image.id()});
  EXPECT_FALSE(engine->undoManager()->canUndo());
  for (const EditorTrack& t : {image, shape, text}) EXPECT_EQ(track(t.id()).normalizedTextPosition, QPointF(0.5, 0.5));
}

// The canvas draws a static shape's label itself; the output preview and the export draw it in
// the frame beneath. Both must put it in the same place: from the box's top, in the track's face,
// broken between words (a narrow portrait box takes "Unsaved" and "changes" on lines of their own).
TEST_F(PreviewCanvasTest, AShapesLabelLiesWhereTheFrameDrawsIt) {
  canvas->resize(540, 960);  // a portrait canvas at half the render size: fit scale 0.5
  engine->setIsPortraitMode(true);
  EditorTrack shape = makeText(0, 10, QStringLiteral("Unsaved changes"));
  shape.shapePayload = ShapePayload(ShapeType::rectangle, RGBColor{0, 0, 0, 0.3}, RGBColor{0, 0, 0, 0}, 0, 0, false);
  shape.fontSize = 72;
  shape.textColor = RGBColor{0, 1, 0, 1};
  shape.boxSize = QSizeF(0.4, 0.2);
  engine->setTracks({shape});
  ASSERT_TRUE(canvas->box(shape.id(), CanvasLayerKind::shapeBox));

  QImage onCanvas(canvas->size(), QImage::Format_ARGB32_Premultiplied);
  onCanvas.fill(Qt::black);
  canvas->render(&onCanvas);
  const std::optional<LayerBitmap> layer =
      drawShapeLayer(shape, FrameGeometry::make({540, 960}, {1080, 1920}), MediaTime::zero());
  ASSERT_TRUE(layer);
  const QImage inFrame = overlaytest::placed(*layer, 540, 960);
  const auto greenRect = [](const QImage& image) {
    QRect r;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.green() > 160 && c.red() < 90 && c.blue() < 90) r |= QRect(x, y, 1, 1);
      }
    return r;
  };
  const QRect canvasLabel = greenRect(onCanvas);
  const QRect frameLabel = greenRect(inFrame);
  ASSERT_FALSE(frameLabel.isEmpty());
  EXPECT_NEAR(canvasLabel.left(), frameLabel.left(), 1.5);
  EXPECT_NEAR(canvasLabel.right(), frameLabel.right(), 1.5);
  EXPECT_NEAR(canvasLabel.top(), frameLabel.top(), 1.5);
  EXPECT_NEAR(canvasLabel.bottom(), frameLabel.bottom(), 1.5);
  // Two lines, each word whole: taller than one line and no wider than "Unsaved".
  const QRectF box = canvas->box(shape.id(), CanvasLayerKind::shapeBox)->rect;
  EXPECT_GT(frameLabel.height(), 50);
  EXPECT_LE(frameLabel.width(), box.width());
  EXPECT_LT(frameLabel.top(), box.top() + 12) << "the label starts at the box's top";
}

TEST_F(PreviewCanvasTest, TwoQuickCommitsRebuildOnce) {
  const EditorTrack t = addTextBox();
  settle();
  int rebuilds = 0;
  QObject::connect(engine.get(), &NoltEditorEngine::rebuildReentrancyCounterChanged, [&] { ++rebuilds; });
  drag({500, 500}, {40, 0}, 4);
  advance(100ms);
  const QPointF moved = canvas->box(t.id(), CanvasLayerKind::textBox)->rect.center();
  drag(moved, {0, 40}, 4);
  advance(299ms);
  EXPECT_EQ(rebuilds, 0);
  advance(1ms);
  EXPECT_EQ(rebuilds, 1);
}

TEST_F(PreviewCanvasTest, TheBadgeLetsPressesThroughToTheBoxBeneath) {
  // A text box reaching into the top-left corner, under the badge.
  const EditorTrack t = addTextBox({0.05, 0.0});
  engine->toggleOutputPreview();
  const std::optional<QRectF> badge = canvas->badgeRect();
  ASSERT_TRUE(badge);
  EXPECT_EQ(badge->topLeft(), QPointF(8, 8));
  // The fitted rectangle starts at y 218.75; the box's top half reaches above it, under nothing.
  const QRectF box = canvas->box(t.id(), CanvasLayerKind::textBox)->rect;
  const QPointF inBoth(std::max(box.left(), badge->left()) + 2, box.top() + 2);
  drag(inBoth, {0, 40}, 2);
  EXPECT_EQ(engine->selectedTrackID(), t.id());
  EXPECT_NE(track(t.id()).normalizedTextPosition, QPointF(0.05, 0.0));
}

TEST_F(PreviewCanvasTest, TheLayoutPickerFollowsTheSelectedClip) {
  EditorTrack video = makeClip(0, 10);
  EditorTrack sound = makeClip(0, 10, 2);
  sound.isAudioOnly = true;
  engine->setTracks({video, sound});
  const EditorTrack text = addTextBox();
  QWidget* picker = canvas->layoutPicker();
  struct Case {
    std::optional<QUuid> selected;
    bool outputPreview;
    bool shown;
  };
  for (const Case& c : {Case{video.id(), false, true}, Case{sound.id(), false, false}, Case{text.id(), false, false},
                        Case{video.id(), true, false}, Case{std::nullopt, false, false}}) {
    engine->setSelectedTrackID(c.selected);
    if (engine->isOutputPreview() != c.outputPreview) engine->toggleOutputPreview();
    EXPECT_EQ(picker->isVisible(), c.shown);
  }
  engine->setSelectedTrackID(video.id());
  // 16 points above the bottom, centred.
  EXPECT_EQ(picker->geometry().bottom() + 1, 1000 - 16);
  EXPECT_NEAR(picker->geometry().center().x(), 500, 1);
  QAbstractButton* pip = canvas->layoutButton(LayoutPreference::pip);
  QAbstractButton* full = canvas->layoutButton(LayoutPreference::fullScreen);
  EXPECT_TRUE(full->isChecked());
  QTest::mouseClick(pip, Qt::LeftButton);
  EXPECT_EQ(track(video.id()).layoutPreference, LayoutPreference::pip);
  EXPECT_TRUE(pip->isChecked());
  EXPECT_FALSE(full->isChecked());
  EXPECT_EQ(undoName(), QStringLiteral("Apply Layout"));
  drainEvents();
  engine->undoManager()->undo();
  EXPECT_EQ(track(video.id()).layoutPreference, LayoutPreference::fullScreen);
  EXPECT_TRUE(full->isChecked());
}

TEST_F(PreviewCanvasTest, ALayoutToggledByAnAssistiveToolIsAppliedOnceAndAloneChecked) {
  // An AT-SPI client's "Toggle" on "Picture in Picture": the layout is applied in one step that
  // undo takes back, and only the new layout reports checked.
  EditorTrack video = makeClip(0, 10);
  engine->setTracks({video});
  engine->setSelectedTrackID(video.id());
  drainEvents();
  const int steps = engine->undoManager()->undoCount();
  const auto checkedLayouts = [this] {
    QList<LayoutPreference> on;
    for (auto option : {LayoutPreference::fullScreen, LayoutPreference::split, LayoutPreference::pip,
                        LayoutPreference::quad})
      if (reportsChecked(canvas->layoutButton(option))) on.append(option);
    return on;
  };
  ASSERT_TRUE(toggleByAccessibility(canvas->layoutButton(LayoutPreference::pip)));
  EXPECT_EQ(track(video.id()).layoutPreference, LayoutPreference::pip);
  EXPECT_EQ(checkedLayouts(), QList<LayoutPreference>{LayoutPreference::pip});
  EXPECT_EQ(undoName(), QStringLiteral("Apply Layout"));
  drainEvents();
  EXPECT_EQ(engine->undoManager()->undoCount(), steps + 1);
  // The current layout's check is drawn in the accent tint, the others' not.
  EXPECT_EQ(static_cast<GlowingProButton*>(canvas->layoutButton(LayoutPreference::pip))->tintColor(), Theme::accent());
  EXPECT_NE(static_cast<GlowingProButton*>(canvas->layoutButton(LayoutPreference::fullScreen))->tintColor(),
            Theme::accent());
  engine->undoManager()->undo();
  EXPECT_EQ(track(video.id()).layoutPreference, LayoutPreference::fullScreen);
  EXPECT_EQ(checkedLayouts(), QList<LayoutPreference>{LayoutPreference::fullScreen});
}

TEST_F(PreviewCanvasTest, AssistiveToolsReadTheCanvasItsBoxesAndTheLayouts) {
  EditorTrack image = makeImage(0, 10, 0);
  image.textPayload = QStringLiteral("caption");
  EditorTrack shape = makeText(0, 10);
  shape.shapePayload = ShapePayload(ShapeType::ellipse);
  shape.layerIndex = 3;
  EditorTrack emoji = makeText(0, 10);
  emoji.textPayload.reset();
  emoji.emojiPayload = EmojiPayload{};
  emoji.layerIndex = 4;
  EditorTrack video = makeClip(0, 10, 5);
  engine->setTracks({image, shape, emoji, video});
  engine->setSelectedTrackID(shape.id());

  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(canvas.get());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Preview Canvas"));
  QMap<QString, QRect> items;
  for (int i = 0; i < a->childCount(); ++i) {
    QAccessibleInterface* child = a->child(i);
    if (child && !child->object()) items.insert(child->text(QAccessible::Name), child->rect());
  }
  EXPECT_EQ(items.keys(), (QStringList{"Emoji Box", "Image Box", "Resize Handle", "Shape Box", "Text Box"}));
  const QRectF shapeBox = canvas->box(shape.id(), CanvasLayerKind::shapeBox)->rect;
  EXPECT_EQ(items.value("Shape Box"), QRect(canvas->mapToGlobal(shapeBox.topLeft().toPoint()), shapeBox.size().toSize()));
  EXPECT_TRUE(items.value("Resize Handle").contains(canvas->mapToGlobal(shapeBox.bottomRight().toPoint())));

  // While the canvas is hidden (another tab in front, the window closed) none of its boxes is
  // reported showing.
  const auto paintedItems = [&](bool hidden) {
    int n = 0;
    for (int i = 0; i < a->childCount(); ++i) {
      QAccessibleInterface* child = a->child(i);
      if (child && !child->object() && child->state().invisible == hidden) ++n;
    }
    return n;
  };
  EXPECT_EQ(paintedItems(false), 5);
  canvas->hide();
  EXPECT_EQ(paintedItems(true), 5);
  canvas->show();
  EXPECT_EQ(paintedItems(false), 5);

  engine->setSelectedTrackID(video.id());
  const QStringList names{"Full Screen", "Split Screen", "Picture in Picture", "4-Way Grid"};
  const LayoutPreference options[] = {LayoutPreference::fullScreen, LayoutPreference::split, LayoutPreference::pip,
                                      LayoutPreference::quad};
  for (int i = 0; i < 4; ++i) {
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(canvas->layoutButton(options[i]));
    EXPECT_EQ(button->text(QAccessible::Name), names[i]);
    EXPECT_EQ(button->state().checked, i == 0) << names[i].toStdString();
  }
}

TEST_F(PreviewCanvasTest, Pictures) {
  // Boxes selected and not, labelled shapes, the badge and the picker, at pixel ratios 1 and 2.
  EditorTrack video = makeClip(0, 10, 0);
  EditorTrack rect = makeText(0, 10, QStringLiteral("Sale today"));
  rect.shapePayload = ShapePayload(ShapeType::roundedRectangle);
  rect.boxSize = QSizeF(0.3, 0.15);
  rect.normalizedTextPosition = QPointF(0.3, 0.3);
  rect.layerIndex = 1;
  EditorTrack arrow = makeText(0, 10, QString());
  arrow.textPayload.reset();
  arrow.shapePayload = ShapePayload(ShapeType::arrow);
  arrow.shapePayload->arrowDoubleHeaded = true;
  arrow.boxSize = QSizeF(0.3, 0.1);
  arrow.normalizedTextPosition = QPointF(0.7, 0.3);
  arrow.layerIndex = 2;
  EditorTrack ellipse = arrow;
  ellipse = EditorTrack();
  ellipse.shapePayload = ShapePayload(ShapeType::ellipse);
  ellipse.textPayload = QStringLiteral("Hi");
  ellipse.timeRangeInAsset = rect.timeRangeInAsset;
  ellipse.boxSize = QSizeF(0.15, 0.2);
  ellipse.normalizedTextPosition = QPointF(0.3, 0.7);
  ellipse.layerIndex = 3;
  engine->setTracks({video, rect, arrow, ellipse});
  const EditorTrack text = addTextBox({0.7, 0.7}, 4);
  engine->setSelectedTrackID(rect.id());
  engine->toggleOutputPreview();
  engine->toggleOutputPreview();
  canvas->resize(960, 540);
  QApplication::processEvents();

  // The shape is drawn by its box: its fill shows at its centre.
  const QImage plain = canvas->grab().toImage();
  const QPointF centre = canvas->box(rect.id(), CanvasLayerKind::shapeBox)->rect.center() + QPointF(0, 30);
  const QColor fill = plain.pixelColor(centre.toPoint());
  EXPECT_GT(fill.blue(), fill.green() + 60) << "violet fill expected";

  const QDir pictures(QStringLiteral(TOVALEN_EDITOR_PICTURES));
  ASSERT_TRUE(pictures.mkpath(QStringLiteral(".")));
  struct Shot {
    const char* name;
    bool preview;
    QUuid selected;
  };
  for (const Shot& shot : {Shot{"editing", false, rect.id()}, Shot{"layout-picker", false, video.id()},
                           Shot{"output-preview", true, text.id()}}) {
    if (engine->isOutputPreview() != shot.preview) engine->toggleOutputPreview();
    engine->setSelectedTrackID(shot.selected);
    // The keyframe star over the picker's scene, as after keying a pan.
    state->setKeyframeIndicatorVisible(shot.selected == video.id());
    QApplication::processEvents();
    for (const int ratio : {1, 2}) {
      QImage picture(canvas->size() * ratio, QImage::Format_ARGB32_Premultiplied);
      picture.setDevicePixelRatio(ratio);
      picture.fill(Qt::black);
      canvas->render(&picture);
      const QString name = QStringLiteral("canvas-%1-%2x.png").arg(QLatin1String(shot.name)).arg(ratio);
      EXPECT_TRUE(picture.save(pictures.filePath(name)));
    }
  }
}

}  // namespace
}  // namespace tovalen::test
