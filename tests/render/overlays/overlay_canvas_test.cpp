/*
 * Draws one scene of text, shapes, a drawing and emoji, and checks that cropping and threading
 * leave its pixels unchanged. Each layer is drawn on a canvas cut to its bounds and on one of the
 * whole frame; placed() puts the cropped bitmap back at its origin so that the two can be
 * compared. The scene is then drawn on two threads at once and compared with a serial run. A last
 * test writes pictures for a person and is skipped unless an environment variable names a
 * directory.
 */
#include "overlay_test_support.h"

#include <QDir>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <thread>

using namespace tovalen;
using namespace tovalen::overlaytest;
using overlay::CanvasExtent;

namespace {

// A set of layers with fractional places, on a 1280 x 720 frame of a 1920 x 1080 project
// (k = 2/3), so that edges fall between pixels.
struct Scene {
  FrameGeometry frame = frameOf(1280, 720, 1920, 1080);
  MediaTime time = at(0.7);
  EditorTrack title = textTrack(QString::fromUtf8("Plain <b>text</b> \U0001F3AC wraps at words"), 64, {0.37, 0.05});
  EditorTrack label = shapeTrack(ShapeType::roundedRectangle, 5, {0.31, 0.17});
  EditorTrack arrow = shapeTrack(ShapeType::arrow, 3, {0.23, 0.1});
  // Strokes apply in list order: the eraser comes after the pen and marker lines it crosses, so it
  // has paint to remove, and before the last stroke, which has a single point and so covers the
  // case of a dot.
  EditorTrack drawing = drawingTrack({stroke(DrawingTool::pen, 9, {{0.61, 0.73}, {0.7, 0.9}, {0.93, 0.71}}),
                                      stroke(DrawingTool::marker, 21, {{0.6, 0.8}, {0.95, 0.8}}, RGBColor{1, 1, 0, 1}),
                                      stroke(DrawingTool::eraser, 4, {{0.75, 0.7}, {0.76, 0.95}}),
                                      stroke(DrawingTool::pen, 14, {{0.9, 0.6}}, RGBColor{1, 0, 1, 1})});
  // Two emoji from three code points: the last is a skin tone that joins the thumb before it, so
  // splitting by code point would draw it wrongly. The wiggle is under way at 0.7 s.
  EditorTrack emoji = emojiTrack(QString::fromUtf8("\U0001F600\U0001F44D\U0001F3FD"), 0.17, TrackAnimation::wiggle);
  EditorTrack edge = textTrack(QStringLiteral("off the edge"), 90, {0.4, 0.1});

  Scene() {
    title.normalizedTextPosition = {0.3137, 0.2113};
    title.backgroundColor = RGBColor{0.1, 0.2, 0.6, 0.8};
    label.normalizedTextPosition = {0.713, 0.287};
    label.textPayload = QStringLiteral("Label in a shape");
    label.shapePayload->cornerRadius = 0.2;
    label.fontSize = 40;
    arrow.normalizedTextPosition = {0.2901, 0.6777};
    arrow.shapePayload->arrowDoubleHeaded = true;
    emoji.normalizedTextPosition = {0.4443, 0.8012};
    // This near the right and bottom edges, a box 0.4 of the frame wide runs out of the picture,
    // which tests clipping on both kinds of canvas.
    edge.normalizedTextPosition = {0.97, 0.99};
    edge.backgroundColor = RGBColor{0.8, 0.1, 0.1, 1};
  }

  // Every layer of the scene drawn on canvases of EXTENT, in stacking order.
  QList<std::optional<LayerBitmap>> draw(CanvasExtent extent) const {
    // drawDrawing() takes no time because drawings do not move. The method is const, which lets
    // the threads below share one scene.
    return {overlay::drawText(title, frame, time, extent), overlay::drawShape(label, frame, time, extent),
            overlay::drawShape(arrow, frame, time, extent), overlay::drawDrawing(drawing, frame, extent),
            overlay::drawEmoji(emoji, frame, time, extent), overlay::drawText(edge, frame, time, extent)};
  }
};

TEST(OverlayCanvas, BoundedBitmapsHoldExactlyTheFullFramePixels) {
  const Scene scene;
  const auto bounded = scene.draw(CanvasExtent::bounds);
  const auto full = scene.draw(CanvasExtent::fullFrame);
  ASSERT_EQ(bounded.size(), full.size());
  for (qsizetype i = 0; i < bounded.size(); ++i) {
    ASSERT_TRUE(bounded[i] && full[i]) << i;
    EXPECT_EQ(full[i]->origin, QPointF(0, 0));
    // Less than a quarter of the frame, 230,400 pixels. Without this limit the comparison would
    // also pass if the bounded canvas were simply the full frame.
    EXPECT_LT(qint64(bounded[i]->image.width()) * bounded[i]->image.height(), 1280 * 720 / 4) << i;
    // A bitmap's origin is its lower-left corner with y up, while image rows count from the top.
    // The rectangle below therefore starts at row 720 - y - height: a bitmap 100 px high at y = 50
    // starts at row 570.
    EXPECT_TRUE(samePixels(placed(*bounded[i], 1280, 720), full[i]->image)) << "layer " << i;
    // Nothing was cut off at the bitmap's edge: the full frame has no paint outside it.
    EXPECT_TRUE(inkRect(full[i]->image).isEmpty() ||
                QRect(int(bounded[i]->origin.x()), 720 - int(bounded[i]->origin.y()) - bounded[i]->image.height(),
                      bounded[i]->image.width(), bounded[i]->image.height())
                    .contains(inkRect(full[i]->image)))
        << i;
  }
}

TEST(OverlayCanvas, LayersDrawnOnTwoThreadsAtOnceMatchTheSerialOnes) {
  const Scene scene;
  const auto serial = scene.draw(CanvasExtent::bounds);
  std::array<QList<QList<std::optional<LayerBitmap>>>, 2> results;
  std::array<std::thread, 2> threads;
  for (size_t i = 0; i < threads.size(); ++i) {
    // OUT is bound to this thread's own list when the lambda is made, so the threads write to
    // separate places and need no lock, and the later change of i does not matter. The scene is
    // captured by reference and must outlive the threads.
    threads[i] = std::thread([&scene, &out = results[i]] {
      // Repeating the scene makes it likelier that the two threads really draw at the same time.
      for (int round = 0; round < 4; ++round) out.append(scene.draw(CanvasExtent::bounds));
    });
  }
  // Joining comes before the results are read; until then the threads may still be appending to
  // them.
  for (std::thread& t : threads) t.join();
  for (const auto& perThread : results)
    for (const auto& layers : perThread)
      for (qsizetype i = 0; i < serial.size(); ++i) EXPECT_TRUE(sameLayer(layers[i], serial[i])) << "layer " << i;
}

// Writes the scene, composed over the grey background, to $TOVALEN_OVERLAY_PNG_DIR when that is set,
// for a person to look at.
TEST(OverlayCanvas, SceneCanBeWrittenForALook) {
  const QString dir = qEnvironmentVariable("TOVALEN_OVERLAY_PNG_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "set TOVALEN_OVERLAY_PNG_DIR to write the scene";
  Scene scene;
  QImage frame(1280, 720, QImage::Format_RGBA8888_Premultiplied);
  frame.fill(QColor(26, 26, 26));
  // The painter lives only for one call, so it has let go of the image before that is saved or
  // filled again. Layers are painted in list order, later ones in front; those without a bitmap
  // are passed over.
  const auto compose = [&frame](const QList<std::optional<LayerBitmap>>& layers) {
    QPainter p(&frame);
    for (const auto& l : layers)
      if (l) p.drawImage(0, 0, placed(*l, 1280, 720, true));
  };
  compose(scene.draw(CanvasExtent::bounds));
  ASSERT_TRUE(frame.save(QDir(dir).filePath("overlay-scene.png")));
  // The same scene a little later, the title and label spinning and bouncing.
  scene.title.overlayAnimation = TrackAnimation::spin;
  scene.label.overlayAnimation = TrackAnimation::bounce;
  // An emoji track keeps its animation in its payload, not in overlayAnimation as text and shapes
  // do.
  scene.emoji.emojiPayload->animation = TrackAnimation::spin;
  // At one turn per second, 0.125 s shows the spinning layers turned by 45 degrees.
  scene.time = at(0.125);
  // Without a new background the moved layers would be painted over the earlier scene.
  frame.fill(QColor(26, 26, 26));
  compose(scene.draw(CanvasExtent::bounds));
  ASSERT_TRUE(frame.save(QDir(dir).filePath("overlay-scene-animated.png")));
  // Every shape in a row, outlined, with labels.
  frame.fill(QColor(26, 26, 26));
  QList<std::optional<LayerBitmap>> shapes;
  const ShapeType types[] = {ShapeType::rectangle, ShapeType::roundedRectangle, ShapeType::ellipse, ShapeType::line, ShapeType::arrow};
  for (int i = 0; i < 5; ++i) {
    EditorTrack t = shapeTrack(types[i], 6, {0.17, 0.3});
    // The centres run from 0.1 to 0.9 in steps of 0.2, so shapes 0.17 wide keep a gap of 0.03.
    t.normalizedTextPosition = {0.1 + 0.2 * i, 0.5};
    t.shapePayload->cornerRadius = 0.25;
    // Index 4 is the arrow, which gets a head at both ends.
    t.shapePayload->arrowDoubleHeaded = i == 4;
    t.textPayload = rawValue(types[i]);
    t.fontSize = 30;
    shapes.append(overlay::drawShape(t, scene.frame, scene.time, CanvasExtent::bounds));
  }
  compose(shapes);
  ASSERT_TRUE(frame.save(QDir(dir).filePath("overlay-shapes.png")));
}

}  // namespace
