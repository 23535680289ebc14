// The canvas editors with real mouse events over a picture: the pan-and-scan window and its
// dimming, freehand drawing (capture, the eraser, where a click selects a drawing), the tracking
// region box, the drawing layer's cached image (large drawings drawn on another thread, the
// stroke in progress grown at each paint) and what assistive tools read. The gesture tests run
// again at QT_SCALE_FACTOR=2 (CMake), where the same logical points must give the same values.
#include "ui/editor/preview_canvas.h"

#include "canvas_fixture.h"
#include "canvas_pointer.h"
#include "editing/track_makers.h"
#include "engine/engine_test_support.h"
#include "platform/av/composition_renderer.h"
#include "platform/av/player_item.h"
#include "platform/av/recording_player.h"
#include "platform/image/stroke_drawing.h"
#include "platform/system/undo_manager.h"
#include "render/overlay_layers.h"
#include "render/overlays/overlay_test_support.h"
#include "support/counting_paint_device.h"
#include "support/media_fixtures.h"
#include "support/wait_until.h"
#include "ui/editor/drawing_layer.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/kit/motion.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace tovalen::test {
namespace {

using namespace std::chrono_literals;

// The colour of the whole picture the player shows.
const QColor kPicture(200, 120, 40);

class PicturePlayer : public RecordingPlayer {
 public:
  using RecordingPlayer::RecordingPlayer;
  Frame currentFrame() const override { return frame_; }
  void show(const QColor& colour) {
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(colour);
    frame_ = Frame::fromImage(image);
    emit frameChanged();
  }
  /// Shows what the current item's video composition draws at the player's time, as the player
  /// of real media does; false when there is no such frame.
  bool showComposedFrame() {
    const std::shared_ptr<PlayerItem> item = currentItem();
    if (!item || !item->videoComposition()) return false;
    CompositionRenderer renderer(*item);
    MediaResult<Frame> frame = renderer.frameAtTime(currentTime());
    if (!frame) return false;
    frame_ = frame.value();
    emit frameChanged();
    return true;
  }

 private:
  Frame frame_;
};

/// A pen 4 points wide zigzagging COUNT times up and down the picture in blue, from LEFT to RIGHT.
DrawingStroke zigzag(int count, double left = 0.05, double right = 0.95) {
  DrawingStroke z(DrawingTool::pen, {0, 0, 1, 1}, 4);
  for (int i = 0; i < count; ++i) z.addPoint({left + (right - left) * i / (count - 1), i % 2 ? 0.95 : 0.05});
  return z;
}

class CanvasEditorsTest : public PreviewCanvasFixture {
 protected:
  void customize(EngineServices& services) override {
    services.makePlayer = [this] {
      auto p = std::make_unique<PicturePlayer>(clock);
      picturePlayer = p.get();
      return p;
    };
  }
  void SetUp() override {
    PreviewCanvasFixture::SetUp();
    picturePlayer->show(kPicture);
  }
  void restart() {
    TearDown();
    SetUp();
  }

  EditorTrack addTrack(EditorTrack t) {
    QList<EditorTrack> tracks = engine->tracks();
    tracks.append(t);
    engine->setTracks(tracks);
    engine->updateMasterDuration();
    return t;
  }
  /// A selected video clip with the playhead at 3 s.
  EditorTrack selectClip(float cropScale = 1) {
    EditorTrack clip = makeClip(0, 10);
    clip.cropScale = cropScale;
    addTrack(clip);
    engine->setCurrentTime(timeAt(3));
    engine->setSelectedTrackID(clip.id());
    return clip;
  }
  /// A drawing track on lane LANE holding STROKES.
  EditorTrack addDrawing(const QList<DrawingStroke>& strokes, int64_t lane = 2) {
    EditorTrack t = makeText(0, 10);
    t.textPayload.reset();
    t.drawingPayload = DrawingPayload{strokes};
    t.layerIndex = lane;
    return addTrack(t);
  }
  static DrawingStroke stroke(DrawingTool tool, double width, const QList<QPointF>& points,
                              RGBColor colour = {0, 0, 1, 1}) {
    DrawingStroke s(tool, colour, width);
    for (const QPointF& p : points) s.addPoint(p);
    return s;
  }

  void send(QEvent::Type type, const QPointF& global, Qt::MouseButtons buttons) {
    sendPointer(canvas.get(), type, global, buttons);
  }
  void drag(const QPointF& from, const QPointF& by, int steps = 1) { dragPointer(canvas.get(), from, by, steps); }
  QImage picture(double ratio = 1) const {
    QImage image(canvas->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::green);
    canvas->render(&image);
    return image;
  }
  static int channelGap(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
  }
  QString undoName() const { return engine->undoManager()->undoActionName(); }
  /// The canvas's picture at the screen's ratio once the drawings drawn on another thread have
  /// arrived (at another ratio the canvas's own repaints in between would ask for the screen's).
  QImage pictureDrawn() {
    const double ratio = canvas->devicePixelRatioF();
    picture(ratio);
    EXPECT_TRUE(processEventsUntil([this] { return !canvas->drawingLayersPending(); }));
    return picture(ratio);
  }
  PicturePlayer* picturePlayer = nullptr;
};

TEST_F(CanvasEditorsTest, PanAndZoomGestures) {
  struct Case {
    const char* name;
    bool handle;
    QPointF by;
    int steps;
    QList<QPointF> keys;  // position keyframes after the release
    float scale;
    const char* undo;
  };
  const Case cases[] = {
      {"(0, +100) in five moves keys the pan", false, {0, 100}, 5, {{0, 100 / 218.75}}, 1, "Add Keyframe"},
      {"5 points is not a drag", false, {5, 0}, 1, {}, 1, ""},
      {"sideways: no travel, x stays 0", false, {300, 0}, 3, {{0, 0}}, 1, "Add Keyframe"},
      {"the handle 20 points left in ten moves", true, {-20, 0}, 10, {}, 1.1f, "Update Crop Scale"},
      {"the handle 500 points left", true, {-500, 0}, 25, {}, 3, "Update Crop Scale"},
  };
  for (const Case& c : cases) {
    restart();
    const EditorTrack clip = selectClip();
    const std::optional<PanScanWindow> w = canvas->panScanWindow();
    ASSERT_TRUE(w) << c.name;
    EXPECT_EQ(w->rect, QRectF(0, 218.75, 1000, 562.5)) << c.name;
    drag(c.handle ? w->handleRect().center() : QPointF(500, 500), c.by, c.steps);
    const auto keys = track(clip.id()).positionKeyframes();
    ASSERT_EQ(keys.size(), c.keys.size()) << c.name;
    for (qsizetype i = 0; i < keys.size(); ++i) {
      EXPECT_NEAR(keys[i].value.x(), c.keys[i].x(), 1e-9) << c.name;
      EXPECT_NEAR(keys[i].value.y(), c.keys[i].y(), 1e-9) << c.name;
      EXPECT_DOUBLE_EQ(keys[i].time.seconds(), 3) << c.name;
    }
    EXPECT_FLOAT_EQ(track(clip.id()).cropScale, c.scale) << c.name;
    EXPECT_EQ(undoName(), QString::fromLatin1(c.undo)) << c.name;
  }
  // The window stays where it was let go, and a box above the window takes the press first.
  restart();
  selectClip();
  drag({500, 500}, {0, 100}, 4);
  EXPECT_NEAR(canvas->panScanWindow()->rect.top(), 318.75, 1e-9);
  EXPECT_TRUE(state->keyframeIndicatorVisible());
  advance(600ms);
  EXPECT_FALSE(state->keyframeIndicatorVisible());
  // Output preview: no window, a drag does nothing.
  engine->toggleOutputPreview();
  EXPECT_FALSE(canvas->panScanWindow());
}

// A clip shown as an inset, or in a split cell, is framed where the picture shows it: its window
// lies over its cell and travels within it.
TEST_F(CanvasEditorsTest, TheWindowOfAClipInALayoutLiesOverItsCell) {
  // The first inset: 35 % of the 1000 x 562.5 picture, 5 % in from its top-right corner.
  const QRectF firstInset(600, 218.75 + 0.05 * 562.5, 350, 0.35 * 562.5);
  EditorTrack main = makeClip(0, 10);
  EditorTrack inset = makeClip(0, 10, 1);
  inset.layoutPreference = LayoutPreference::pip;
  inset.cropScale = 2;
  engine->setTracks({main, inset});
  engine->setCurrentTime(timeAt(3));
  engine->setSelectedTrackID(inset.id());
  std::optional<PanScanWindow> w = canvas->panScanWindow();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->rect, QRectF(firstInset.center() - QPointF(87.5, 0.35 * 562.5 / 4), QSizeF(175, 0.35 * 562.5 / 2)));
  // Dragged right by half its travel within the cell: the pan's right end, flush with the cell.
  drag(w->rect.center(), {87.5, 0}, 5);
  ASSERT_EQ(track(inset.id()).positionKeyframes().size(), 1);
  EXPECT_NEAR(track(inset.id()).positionKeyframes()[0].value.x(), 1, 1e-9);
  w = canvas->panScanWindow();
  EXPECT_NEAR(w->rect.right(), firstInset.right(), 1e-9);
  EXPECT_NEAR(w->rect.center().y(), firstInset.center().y(), 1e-9);
  // The dimming leaves the window alone and darkens the rest of the inset and the picture.
  const QImage image = picture();
  EXPECT_LE(channelGap(image.pixelColor(w->rect.center().toPoint()), kPicture), 1);
  EXPECT_GT(channelGap(image.pixelColor((firstInset.topLeft() + QPointF(5, 5)).toPoint()), kPicture), 40);

  // Two clips split side by side: the second one's window is the right half of the picture.
  EditorTrack left = makeClip(0, 10);
  EditorTrack right = makeClip(0, 10, 1);
  left.layoutPreference = right.layoutPreference = LayoutPreference::split;
  engine->setTracks({left, right});
  engine->setSelectedTrackID(right.id());
  w = canvas->panScanWindow();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->rect, QRectF(500, 218.75, 500, 562.5));
}

TEST_F(CanvasEditorsTest, TheDimmingDarkensOnlyOutsideTheWindow) {
  struct Case {
    const char* name;
    float scale;
    QPointF outside, inside;  // canvas points
  };
  // A 960 x 540 canvas shows the picture everywhere; at scale 2 the window is (240, 135, 480, 270).
  const Case cases[] = {
      {"scale 2", 2, {100, 100}, {400, 250}},
      {"scale 1.5 panned", 1.5f, {900, 500}, {200, 200}},
  };
  for (const Case& c : cases) {
    restart();
    canvas->resize(960, 540);
    selectClip(c.scale);
    if (c.scale == 1.5f) engine->addKeyframe(timeAt(3), {-1, -1}, false);
    for (const double ratio : {1.0, 2.0}) {
      const QImage image = picture(ratio);
      const QColor out = image.pixelColor((c.outside * ratio).toPoint());
      const QColor in = image.pixelColor((c.inside * ratio).toPoint());
      EXPECT_LE(channelGap(in, kPicture), 1) << c.name << " inside at " << ratio;
      EXPECT_LE(channelGap(out, QColor(80, 48, 16)), 2) << c.name << " outside at " << ratio << ": "
                                                       << out.name().toStdString();
    }
  }
  // 16:9 in 16:9 at scale 1: nothing is dimmed.
  restart();
  canvas->resize(960, 540);
  selectClip();
  const QImage image = picture();
  EXPECT_LE(channelGap(image.pixelColor(5, 5), kPicture), 1);
  EXPECT_LE(channelGap(image.pixelColor(480, 270), kPicture), 1);
}

TEST_F(CanvasEditorsTest, DrawingCapturesStrokesWhileSelectedInDrawMode) {
  const EditorTrack drawing = addDrawing({});
  engine->setSelectedTrackID(drawing.id());
  // Not in draw mode: a drag draws nothing.
  drag({300, 400}, {100, 0}, 5);
  EXPECT_TRUE(track(drawing.id()).drawingPayload->strokes.isEmpty());

  state->setIsDrawMode(true);
  const QRectF video = canvas->geometry().video;  // (0, 218.75, 1000, 562.5)
  // The press and five moves give six points; the last lies beyond the picture, on its edge.
  drag({300, 400}, {800, 0}, 5);
  ASSERT_EQ(track(drawing.id()).drawingPayload->strokes.size(), 1);
  const QList<QPointF> points = track(drawing.id()).drawingPayload->strokes[0].cgPoints();
  ASSERT_EQ(points.size(), 6);
  EXPECT_NEAR(points.front().x(), 0.3, 1e-9);
  EXPECT_NEAR(points.front().y(), (400 - video.top()) / video.height(), 1e-9);
  EXPECT_EQ(points.back().x(), 1.0);
  for (const QPointF& p : points) EXPECT_TRUE(p.x() >= 0 && p.x() <= 1 && p.y() >= 0 && p.y() <= 1);
  EXPECT_EQ(undoName(), QStringLiteral("Draw Stroke"));

  // A click is a stroke of one point, painted as a disc of the brush's width.
  state->setActiveDrawLineWidth(20);
  drag({500, 700}, {0, 0}, 0);
  ASSERT_EQ(track(drawing.id()).drawingPayload->strokes.size(), 2);
  EXPECT_EQ(track(drawing.id()).drawingPayload->strokes[1].points.size(), 1);
  const QImage image = picture();
  EXPECT_EQ(image.pixelColor(500, 700), QColor(255, 0x45, 0x3A)) << "the default red, opaque";
  EXPECT_LE(channelGap(image.pixelColor(500, 715), kPicture), 1) << "outside the disc";
}

TEST_F(CanvasEditorsTest, TheEraserClearsItsOwnLayerAndTheVideoShowsThrough) {
  // A wide blue band across the picture, then an eraser at brush 4 down through it.
  const DrawingStroke band = stroke(DrawingTool::pen, 60, {{0.1, 0.5}, {0.9, 0.5}});
  const EditorTrack drawing = addDrawing({band});
  engine->setSelectedTrackID(drawing.id());
  state->setIsDrawMode(true);
  state->setActiveDrawTool(DrawingTool::eraser);
  state->setActiveDrawLineWidth(4);
  const QRectF video = canvas->geometry().video;
  const double y = video.center().y();
  drag({500, y - 100}, {0, 200}, 4);
  EXPECT_EQ(undoName(), QStringLiteral("Draw Stroke"));
  for (const double ratio : {1.0, 2.0}) {
    const QImage image = picture(ratio);
    // Along the band's middle: the picture where the eraser went, the band elsewhere.
    int cleared = 0;
    for (int x = 400; x < 600; ++x) {
      if (channelGap(image.pixelColor(QPointF(x * ratio, y * ratio).toPoint()), kPicture) <= 8) ++cleared;
    }
    // Three times the brush, in pixels of the frame: 12 x the fit scale in points.
    EXPECT_NEAR(cleared, 12 * canvas->geometry().fitScale, 1) << "at ratio " << ratio;
    EXPECT_LE(channelGap(image.pixelColor(QPointF(500 * ratio, y * ratio).toPoint()), kPicture), 1);
    EXPECT_EQ(image.pixelColor(QPointF(450 * ratio, y * ratio).toPoint()), QColor(Qt::blue));
  }
  engine->undoManager()->undo();
  EXPECT_EQ(picture().pixelColor(QPointF(500, y).toPoint()), QColor(Qt::blue));
}

TEST_F(CanvasEditorsTest, AClickSelectsADrawingOnlyOnItsStrokes) {
  // An image box at the centre, under a drawing (z 90 below 97) whose one stroke crosses it.
  EditorTrack image = makeImage(0, 10, 0);
  image.boxSize = QSizeF(0.3, 0.3);
  addTrack(image);
  const EditorTrack drawing = addDrawing({stroke(DrawingTool::pen, 6, {{0.2, 0.5}, {0.8, 0.5}})});
  const double y = canvas->geometry().video.center().y();
  QApplication::processEvents();

  drag({100, y + 100}, {0, 0}, 0);  // on nothing
  EXPECT_FALSE(engine->selectedTrackID());
  drag({450, y + 60}, {0, 0}, 0);  // on the image, off the stroke: the image's box takes it
  EXPECT_EQ(engine->selectedTrackID(), image.id());
  drag({300, y + 2}, {0, 0}, 0);  // within 3 points of the stroke
  EXPECT_EQ(engine->selectedTrackID(), drawing.id());
  drag({450, y + 1}, {0, 0}, 0);  // on the stroke over the image: the drawing
  EXPECT_EQ(engine->selectedTrackID(), drawing.id());
  drag({100, y + 100}, {0, 0}, 0);  // on nothing: the selection stays
  EXPECT_EQ(engine->selectedTrackID(), drawing.id());

  // A drag over the stroke moves the image beneath: the drawing takes no drags.
  engine->setSelectedTrackID(std::nullopt);
  drag({450, y}, {50, 0}, 5);
  EXPECT_EQ(engine->selectedTrackID(), image.id());
  EXPECT_GT(track(image.id()).normalizedTextPosition.x(), 0.5);
}

TEST_F(CanvasEditorsTest, StrokesKeepTheirPlaceInThePicture) {
  // A disc at (0.25, 0.75) of the picture, found where the geometry puts it for each canvas.
  addDrawing({stroke(DrawingTool::pen, 40, {{0.25, 0.75}})});
  struct Case {
    QSize size;
    bool portrait;
  };
  for (const Case& c : {Case{{1000, 1000}, false}, Case{{1280, 600}, false}, Case{{600, 1000}, true}}) {
    canvas->resize(c.size);
    engine->setIsPortraitMode(c.portrait);
    const QRectF video = canvas->geometry().video;
    EXPECT_EQ(canvas->drawingLayers().value(0).rect, video);
    const QImage image = picture();
    const QPointF at = video.topLeft() + QPointF(0.25 * video.width(), 0.75 * video.height());
    EXPECT_EQ(image.pixelColor(at.toPoint()), QColor(Qt::blue)) << c.size.width();
    // Its width follows the picture, 40 pixels of the frame: still the stroke at 0.6 of its
    // radius from its centre, no trace of it at 1.4.
    const double radius = 20 * canvas->geometry().fitScale;
    EXPECT_EQ(image.pixelColor((at + QPointF(0.6 * radius, 0)).toPoint()), QColor(Qt::blue));
    EXPECT_GT(channelGap(image.pixelColor((at + QPointF(1.4 * radius, 0)).toPoint()), QColor(Qt::blue)), 150);
  }
}

// How much ink lies in REGION (fractions of the picture PICTURE, pixels of IMAGE), as a share of
// the region: each pixel whose centre lies in it counts by how far INK takes it from a pixel
// that holds none (0 to 1).
double inkShare(const QImage& image, const QRectF& picture, const QRectF& region,
                const std::function<double(QRgb)>& ink) {
  const QRectF r(picture.topLeft() + QPointF(region.x() * picture.width(), region.y() * picture.height()),
                 QSizeF(region.width() * picture.width(), region.height() * picture.height()));
  double sum = 0;
  int pixels = 0;
  for (int y = int(std::ceil(r.top() - 0.5)); y + 0.5 < r.bottom(); ++y)
    for (int x = int(std::ceil(r.left() - 0.5)); x + 0.5 < r.right(); ++x, ++pixels) sum += ink(image.pixel(x, y));
  return pixels ? sum / pixels : 0;
}

// The ink of a drawing covers as much of the picture on the canvas as of the frame the render
// draws, whatever the canvas's size: widths are pixels of the frame, painted at the fit scale,
// the stroke in progress as the committed ones.
TEST_F(CanvasEditorsTest, ADrawingsInkScalesWithThePictureAsTheRenderDrawsIt) {
  // A pen 6 wide zigzagging over the left half of the picture; the right half is drawn on.
  DrawingStroke pen = zigzag(60, 0.05, 0.45);
  pen.lineWidth = 6;
  addDrawing({pen});
  const EditorTrack sheet = addDrawing({}, 3);
  engine->setSelectedTrackID(sheet.id());
  state->setIsDrawMode(true);
  state->setActiveDrawColor({0, 0, 1, 1});
  state->setActiveDrawLineWidth(6);
  // Blue over the picture: red falls from 200 to 0 under full ink.
  const auto onCanvas = [](QRgb px) { return std::clamp((kPicture.red() - qRed(px)) / 200.0, 0.0, 1.0); };
  const auto inFrame = [](QRgb px) { return qAlpha(px) / 255.0; };
  // The render's drawing of STROKES in a frame of FRAME pixels.
  const auto rendered = [](const QList<DrawingStroke>& strokes, const QSizeF& frame) {
    EditorTrack t;
    t.drawingPayload = DrawingPayload{strokes};
    const std::optional<LayerBitmap> layer = drawDrawingLayer(t, FrameGeometry::make(frame, frame), MediaTime::zero());
    return layer ? overlaytest::placed(*layer, int(frame.width()), int(frame.height())) : QImage();
  };
  const QRectF zigzagRegion(0.1, 0.2, 0.3, 0.6);
  // A band across the stroke in progress, drawn along the middle of the right half.
  const QRectF across(0.74, 0.4, 0.02, 0.2);

  struct Case {
    QSize canvas;
    bool portrait;
  };
  for (const Case& c : {Case{{1000, 1000}, false}, Case{{1600, 1000}, false}, Case{{600, 1000}, true}}) {
    SCOPED_TRACE(testing::Message() << c.canvas.width() << " x " << c.canvas.height());
    canvas->resize(c.canvas);
    engine->setIsPortraitMode(c.portrait);
    const CanvasGeometry g = canvas->geometry();
    const QSizeF frame = CanvasGeometry::renderSizeFor(c.portrait);
    const QRectF frameRect(QPointF(0, 0), frame);

    const double canvasShare = inkShare(picture(), g.video, zigzagRegion, onCanvas);
    const double frameShare = inkShare(rendered({pen}, frame), frameRect, zigzagRegion, inFrame);
    ASSERT_GT(frameShare, 0.02);
    EXPECT_NEAR(canvasShare / frameShare, 1, 0.06) << canvasShare << " of the region on the canvas, " << frameShare
                                                   << " in the frame";

    // The stroke in progress: as much ink across it (its width) as the frame's, scaled to the
    // picture.
    const auto at = [&](double x) { return canvas->mapToGlobal(g.toCanvas(QPointF(x, 0.5))); };
    send(QEvent::MouseButtonPress, at(0.55), Qt::LeftButton);
    for (int i = 1; i <= 8; ++i) send(QEvent::MouseMove, at(0.55 + 0.05 * i), Qt::LeftButton);
    ASSERT_TRUE(state->currentStroke());
    const double live = inkShare(picture(), g.video, across, onCanvas) * across.height() * g.video.height();
    const QImage drawnInFrame = rendered({*state->currentStroke()}, frame);
    const double drawn = inkShare(drawnInFrame, frameRect, across, inFrame) * across.height() * frame.height();
    EXPECT_NEAR(live, drawn * g.fitScale, 0.35) << "points across the stroke in progress";
    send(QEvent::MouseButtonRelease, at(0.95), Qt::NoButton);
    engine->undoManager()->undo();
  }
}

// The canvas paints every drawing over the frame beneath it, the player's or, on a timeline
// without video, the one the engine draws: that frame leaves the drawings out, so a drawing is
// laid down once (a translucent stroke laid down twice is denser), in the editing view and the
// output preview alike, and the snapshot, drawn as the export draws, still holds it.
TEST_F(CanvasEditorsTest, ATimelineShowsItsDrawingOnceWithOrWithoutVideo) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString teal = makeMedia(workDir.filePath(QStringLiteral("teal.mp4")),
                                 {"-f", "lavfi", "-i", "color=c=0x287864:size=320x180:rate=30:duration=4", "-c:v",
                                  "libx264", "-pix_fmt", "yuv420p"});
  ASSERT_FALSE(teal.isEmpty());
  struct Case {
    const char* name;
    bool video;
    bool outputPreview;
  };
  const Case cases[] = {
      {"pictures only, editing", false, false},
      {"pictures only, output preview", false, true},
      {"video, editing", true, false},
      {"video, output preview", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    addDrawing({stroke(DrawingTool::pen, 60, {{0.1, 0.5}, {0.9, 0.5}}, {0, 0, 1, 0.5})});
    if (c.video) addTrack(makeClip(0, 4, 0, QUrl::fromLocalFile(teal)));
    ASSERT_EQ(engine->isImageOnlyTimeline(), !c.video);
    if (c.outputPreview) engine->toggleOutputPreview();
    bool rebuilt = false;
    engine->rebuildComposition([&] { rebuilt = true; });
    ASSERT_TRUE(runUntil([&] {
      return rebuilt && !engine->hasPendingWork() && (c.video ? bool(player()->currentItem()) : bool(engine->imageOnlyFrame()));
    }));
    if (c.video) {
      ASSERT_TRUE(picturePlayer->showComposedFrame());
    }

    const QRectF video = canvas->geometry().video;
    const QImage shown = picture();
    const QColor ground = shown.pixelColor((video.topLeft() + QPointF(0.5 * video.width(), 0.2 * video.height())).toPoint());
    ASSERT_GT(channelGap(ground, kPicture), 50) << "the composed frame, not the placeholder picture";
    const QColor once(qRound(ground.red() * 0.5), qRound(ground.green() * 0.5), qRound(ground.blue() * 0.5 + 127.5));
    const QColor onStroke = shown.pixelColor(video.center().toPoint());
    EXPECT_LE(channelGap(onStroke, once), 2) << "blue at half opacity over the frame, laid once";

    const QString path = workDir.filePath(QStringLiteral("snapshot.png"));
    chooser->answer = path;
    QFile::remove(path);
    std::optional<std::optional<QString>> saved;
    engine->takeSnapshot(engine->currentTime(), [&](std::optional<QString> to) { saved = to; });
    ASSERT_TRUE(runUntil([&] { return saved.has_value(); }));
    ASSERT_EQ(*saved, path);
    const QImage snapshot(path);
    ASSERT_EQ(snapshot.size(), QSize(1920, 1080));
    EXPECT_LE(channelGap(snapshot.pixelColor(960, 540), onStroke), 3) << "the stroke as the export draws it";
  }
}

TEST_F(CanvasEditorsTest, TheLayerImageIsDrawnOnlyWhenStrokesOrSizeChange) {
  const EditorTrack drawing = addDrawing({stroke(DrawingTool::pen, 4, {{0.1, 0.1}, {0.9, 0.9}})});
  picture();
  picture();
  EXPECT_EQ(canvas->drawingLayerDraws(drawing.id()), 1);
  state->setKeyframeIndicatorVisible(true);  // another change of the stage
  picture();
  EXPECT_EQ(canvas->drawingLayerDraws(drawing.id()), 1);
  canvas->resize(800, 800);
  picture();
  EXPECT_EQ(canvas->drawingLayerDraws(drawing.id()), 2);
  engine->drawStroke(drawing.id(), stroke(DrawingTool::pen, 4, {{0.5, 0.5}}));
  picture();
  EXPECT_EQ(canvas->drawingLayerDraws(drawing.id()), 3);
  // A press hit-tests the strokes as last painted, whatever the ratio they were painted at.
  picture(2);
  EXPECT_EQ(canvas->drawingLayerDraws(drawing.id()), 4);
  const QPointF onStroke = canvas->mapToGlobal(canvas->geometry().video.center());
  send(QEvent::MouseButtonPress, onStroke, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, onStroke, Qt::NoButton);
  EXPECT_EQ(canvas->drawingLayerDraws(drawing.id()), 4);
}

TEST_F(CanvasEditorsTest, AStrokeAddedBesideALongOneIsPaintedAloneOverTheKeptImage) {
  const EditorTrack drawing = addDrawing({zigzag(3000)});
  pictureDrawn();
  const image::StrokeWork before = image::strokeWork();
  engine->drawStroke(drawing.id(), stroke(DrawingTool::marker, 20, {{0.02, 0.5}, {0.98, 0.5}}, {1, 0, 0, 0.55}));
  const QImage added = picture(canvas->devicePixelRatioF());
  EXPECT_EQ(image::strokeWork().segments - before.segments, 1);
  EXPECT_FALSE(canvas->drawingLayersPending());
  // What a fresh image of both strokes shows (the canvas resized and back draws it afresh).
  canvas->resize(800, 800);
  pictureDrawn();
  canvas->resize(1000, 1000);
  EXPECT_TRUE(pictureDrawn() == added);
}

// A drawing that is more than a little work is drawn on another thread: until it arrives the
// layer shows what it showed before (nothing at first), then exactly what painting its strokes
// shows.
TEST_F(CanvasEditorsTest, ALargeDrawingIsDrawnOnAnotherThreadAndShownOnceItArrives) {
  const double ratio = canvas->devicePixelRatioF();
  const QImage bare = picture(ratio);
  const DrawingStroke left = zigzag(1500, 0.05, 0.45), right = zigzag(1500, 0.55, 0.95);
  const EditorTrack drawing = addDrawing({left, right});
  const QRectF video = canvas->geometry().video;
  const QPoint onLeft = ((video.topLeft() + QPointF(0.25 * video.width(), 0.5 * video.height())) * ratio).toPoint();
  const QPoint onRight = ((video.topLeft() + QPointF(0.75 * video.width(), 0.5 * video.height())) * ratio).toPoint();
  // The picture with the layer's strokes painted into an image of their own, laid over it.
  const auto expected = [&](const QList<DrawingStroke>& strokes) {
    QImage layer((video.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    QPainter q(&layer);
    for (const DrawingStroke& s : strokes) DrawingPaint::paintStroke(q, s, video.size(), canvas->geometry().fitScale);
    q.end();
    QImage out = bare.copy();
    QPainter p(&out);
    p.drawImage(video.topLeft(), layer);
    return out;
  };

  QImage shown = picture(ratio);
  ASSERT_TRUE(canvas->drawingLayersPending());
  EXPECT_TRUE(shown == bare) << "nothing before the first image arrives";
  shown = pictureDrawn();
  EXPECT_TRUE(shown == expected({left, right}));
  EXPECT_EQ(canvas->drawingLayerDraws(drawing.id()), 1);

  // The last stroke removed: both strokes stay until the image of the left one arrives.
  engine->removeStroke(drawing.id());
  shown = picture(ratio);
  ASSERT_TRUE(canvas->drawingLayersPending());
  EXPECT_EQ(shown.pixelColor(onRight), QColor(Qt::blue));
  EXPECT_EQ(shown.pixelColor(onLeft), QColor(Qt::blue));
  shown = pictureDrawn();
  EXPECT_TRUE(shown == expected({left}));
  EXPECT_EQ(shown.pixelColor(onRight), bare.pixelColor(onRight));
  // An undo back to the strokes shown while their image is drawn: that image stays, and the
  // drawing under way is dropped.
  engine->undoManager()->undo();
  picture(ratio);
  ASSERT_TRUE(canvas->drawingLayersPending());
  engine->undoManager()->redo();
  picture(ratio);
  EXPECT_FALSE(canvas->drawingLayersPending());
  drainEvents();
  EXPECT_TRUE(picture(ratio) == expected({left}));
}

// The stroke in progress grows at each paint: a long drag paints each new segment once, not the
// whole stroke again at every move, and a stroke too long to add to the layer's image at once is
// shown as it was drawn until the image that holds it arrives.
TEST_F(CanvasEditorsTest, AStrokeInProgressIsPaintedAsItGrows) {
  const double ratio = canvas->devicePixelRatioF();
  const EditorTrack drawing = addDrawing({});
  engine->setSelectedTrackID(drawing.id());
  state->setIsDrawMode(true);
  const QRectF video = canvas->geometry().video;
  // Up and down the picture, a little further right each move.
  constexpr int kMoves = 200;
  const auto point = [&](int i) {
    return video.topLeft() + QPointF(50 + 900.0 * i / kMoves, i % 2 ? video.height() - 20 : 20);
  };
  const auto at = [&](int i) { return canvas->mapToGlobal(point(i)); };
  const QPointF middle = (point(0) + point(1)) / 2;  // of the first segment
  picture(ratio);
  const image::StrokeWork before = image::strokeWork();
  send(QEvent::MouseButtonPress, at(0), Qt::LeftButton);
  QImage live;
  for (int i = 1; i <= kMoves; ++i) {
    send(QEvent::MouseMove, at(i), Qt::LeftButton);
    if (i % 10 == 0) live = picture(ratio);
  }
  EXPECT_LE(image::strokeWork().segments - before.segments, 2 * kMoves);
  const QPoint onStroke = (middle * ratio).toPoint();
  EXPECT_EQ(live.pixelColor(onStroke), QColor(255, 0x45, 0x3A)) << "the default red";
  // Committed: the same picture at once, while the image that holds it is drawn.
  send(QEvent::MouseButtonRelease, at(kMoves), Qt::NoButton);
  ASSERT_EQ(track(drawing.id()).drawingPayload->strokes.size(), 1);
  EXPECT_TRUE(picture(ratio) == live);
  ASSERT_TRUE(canvas->drawingLayersPending());
  EXPECT_EQ(pictureDrawn().pixelColor(onStroke), QColor(255, 0x45, 0x3A));

  // The eraser in progress clears the layer where it passes, the picture showing through.
  state->setActiveDrawTool(DrawingTool::eraser);
  state->setActiveDrawLineWidth(10);
  send(QEvent::MouseButtonPress, canvas->mapToGlobal(middle - QPointF(40, 0)), Qt::LeftButton);
  for (int i = 1; i <= 8; ++i) {
    send(QEvent::MouseMove, canvas->mapToGlobal(middle - QPointF(40 - 10 * i, 0)), Qt::LeftButton);
    live = picture(ratio);
  }
  EXPECT_LE(channelGap(live.pixelColor(onStroke), kPicture), 1);
  send(QEvent::MouseButtonRelease, canvas->mapToGlobal(middle + QPointF(40, 0)), Qt::NoButton);
  EXPECT_LE(channelGap(pictureDrawn().pixelColor(onStroke), kPicture), 1);
}

TEST_F(CanvasEditorsTest, RepaintsOfAnUnchangedDrawingShowWhatAFreshPaintShows) {
  // A pen under a marker, right above the picture; unchanged repaints copy one kept image of both.
  const EditorTrack drawing =
      addDrawing({stroke(DrawingTool::pen, 30, {{0.1, 0.2}, {0.8, 0.7}}, {0, 0.4, 1, 1}),
                  stroke(DrawingTool::marker, 50, {{0.2, 0.8}, {0.9, 0.1}}, {1, 0, 0, 0.55})});
  // A paint at another ratio first: the next one at RATIO paints everything afresh.
  const auto fresh = [this](double ratio) {
    picture(3 - ratio);
    return picture(ratio);
  };
  const auto same = [this, &fresh](double ratio, const char* what) {
    const QImage expected = fresh(ratio);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(picture(ratio) == expected) << what << " at " << ratio << ", repaint " << i;
  };
  for (const double ratio : {1.0, 2.0}) same(ratio, "unchanged");
  // A stroke in progress is drawn over the kept image.
  engine->setSelectedTrackID(drawing.id());
  state->setIsDrawMode(true);
  const QRectF video = canvas->geometry().video;
  send(QEvent::MouseButtonPress, canvas->mapToGlobal(video.center()), Qt::LeftButton);
  send(QEvent::MouseMove, canvas->mapToGlobal(video.center() + QPointF(100, 40)), Qt::LeftButton);
  for (const double ratio : {1.0, 2.0}) same(ratio, "drawing");
  send(QEvent::MouseButtonRelease, canvas->mapToGlobal(video.center() + QPointF(100, 40)), Qt::NoButton);
  // What changes under or in the layer shows at the next repaint.
  picture();
  picture();
  const QPointF bare = video.topLeft() + QPointF(2, video.height() - 2);
  picturePlayer->show(Qt::darkCyan);
  EXPECT_EQ(picture().pixelColor(bare.toPoint()), QColor(Qt::darkCyan));
  picture();
  engine->drawStroke(drawing.id(), stroke(DrawingTool::pen, 20, {{0.0, 1.0}}, {0, 1, 0, 1}));
  EXPECT_EQ(picture().pixelColor(bare.toPoint()), QColor(Qt::green));
  engine->undoManager()->undo();
  picture();
  EXPECT_EQ(picture().pixelColor(bare.toPoint()), QColor(Qt::darkCyan));
  same(1, "after the changes");
}

TEST_F(CanvasEditorsTest, TrackingRegionGestures) {
  canvas->resize(500, 400);
  engine->setIsTrackingModeActive(true);
  // (0.45, 0.45, 0.1, 0.1) of 500 x 400: (225, 180, 50, 40).
  EXPECT_EQ(*canvas->trackingRegionRect(), QRectF(225, 180, 50, 40));
  for (const int steps : {1, 7}) {
    engine->setActiveTrackingROI(QRectF(0.45, 0.45, 0.1, 0.1));
    drag({250, 200}, {50, 0}, steps);
    EXPECT_NEAR(engine->activeTrackingROI().x(), 0.55, 1e-12) << steps;
    EXPECT_NEAR(engine->activeTrackingROI().y(), 0.45, 1e-12) << steps;
  }
  // The handle, which lies partly outside the box, resizes it.
  engine->setActiveTrackingROI(QRectF(0.45, 0.45, 0.1, 0.1));
  const QRectF handle = *canvas->trackingHandleRect();
  EXPECT_GT(handle.right(), canvas->trackingRegionRect()->right());
  drag(handle.center(), {-1000, -1000}, 3);
  EXPECT_NEAR(engine->activeTrackingROI().width(), 0.01, 1e-12);
  EXPECT_NEAR(engine->activeTrackingROI().height(), 0.01, 1e-12);
  EXPECT_FALSE(engine->undoManager()->canUndo());
}

TEST_F(CanvasEditorsTest, AssistiveToolsReadTheEditors) {
  selectClip();
  const EditorTrack drawing = addDrawing({});
  engine->setIsTrackingModeActive(true);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(canvas.get());
  ASSERT_NE(a, nullptr);
  QMap<QString, QRect> items;
  for (int i = 0; i < a->childCount(); ++i) {
    QAccessibleInterface* child = a->child(i);
    if (child && !child->object()) items.insert(child->text(QAccessible::Name), child->rect());
  }
  EXPECT_EQ(items.keys(), (QStringList{"Drawing Layer", "Pan and Scan Window", "Tracking Region", "Tracking Region Handle",
                                       "Zoom Handle"}));
  const auto global = [this](const QRectF& r) { return QRect(canvas->mapToGlobal(r.topLeft().toPoint()), r.size().toSize()); };
  const PanScanWindow w = *canvas->panScanWindow();
  EXPECT_EQ(items.value("Pan and Scan Window"), global(w.rect));
  EXPECT_EQ(items.value("Zoom Handle"), global(w.handleRect()));
  EXPECT_EQ(items.value("Drawing Layer"), global(canvas->geometry().video));
  EXPECT_EQ(items.value("Tracking Region"), global(*canvas->trackingRegionRect()));
  EXPECT_EQ(items.value("Tracking Region Handle"), global(*canvas->trackingHandleRect()));
  // The topmost item under a point: the tracking region over the window.
  const QPoint centre = global(*canvas->trackingRegionRect()).center();
  EXPECT_EQ(a->childAt(centre.x(), centre.y())->text(QAccessible::Name), QStringLiteral("Tracking Region"));
  EXPECT_TRUE(drawing.drawingPayload);
}

// Drawings on another thread, run here in the order the test chooses: the image shown is the
// one last asked for, whichever drawing ends first, and the one before stays until it arrives.
TEST(DrawingLayerImageTest, OnlyTheDrawingLastAskedForIsShown) {
  std::vector<std::function<void()>> started;
  int landed = 0;
  DrawingLayerImage layer([&] { ++landed; }, [&](std::function<void()> task) { started.push_back(std::move(task)); });
  const QSizeF picture(1920, 1080);
  const QList<DrawingStroke> left{zigzag(1500, 0.05, 0.45)};
  const QList<DrawingStroke> both{left[0], zigzag(1500, 0.55, 0.95)};
  const auto shows = [&](double x) { return layer.hits(QPointF(x * 1920, 540), picture, 2); };

  EXPECT_TRUE(layer.image(left, picture, 1, 1).isNull());
  EXPECT_TRUE(layer.image(both, picture, 1, 1).isNull());
  ASSERT_EQ(started.size(), 2u);
  EXPECT_TRUE(layer.drawing());
  started[1]();
  started[0]();
  drainEvents();
  EXPECT_EQ(landed, 1);
  EXPECT_FALSE(layer.drawing());
  EXPECT_TRUE(shows(0.25));
  EXPECT_TRUE(shows(0.75));

  // Back to the left one alone: both stay shown while it is drawn, and asking for both again
  // drops it.
  EXPECT_FALSE(layer.image(left, picture, 1, 1).isNull());
  EXPECT_TRUE(layer.drawing());
  EXPECT_TRUE(shows(0.75));
  layer.image(both, picture, 1, 1);
  EXPECT_FALSE(layer.drawing());
  ASSERT_EQ(started.size(), 3u);
  started[2]();
  drainEvents();
  EXPECT_EQ(landed, 1);
  EXPECT_TRUE(shows(0.75));
  EXPECT_EQ(layer.draws(), 3);
}

TEST(DrawingPaintTest, DamagedStrokesPaintWhatCanBePainted) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const auto painted = [](const DrawingStroke& s) {
    QImage image(2000, 2000, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    DrawingPaint::paintStroke(p, s, QSizeF(2000, 2000), 1);
    p.end();
    return image;
  };
  const auto opaque = [](const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)) == 255; };
  // Entries without two finite numbers are left out; the rest make the line.
  DrawingStroke s(DrawingTool::pen, {1, 0, 0, 1}, 10);
  s.points = {{0.5}, {nan, 0.5}, {0.2, 0.5}, {0.5, inf}, {0.8, 0.5}};
  QImage image = painted(s);
  EXPECT_TRUE(opaque(image, 1000, 1000));
  EXPECT_FALSE(opaque(image, 1000, 1100));
  // A width that is not a number paints nothing; a huge one paints 500 points.
  for (const double width : {nan, inf, -4.0}) {
    s.lineWidth = width;
    image = painted(s);
    EXPECT_FALSE(opaque(image, 1000, 1000)) << width;
  }
  s.lineWidth = 1e9;
  image = painted(s);
  EXPECT_TRUE(opaque(image, 1000, 1000 + 245));
  EXPECT_FALSE(opaque(image, 1000, 1000 + 255));
  // No points at all: nothing.
  s.points.clear();
  image = painted(s);
  EXPECT_FALSE(opaque(image, 1000, 1000));
}

// The canvas paints each tool as the render draws it into the exported frame: on a picture the
// size of the frame, the same pixels within a level.
TEST(DrawingPaintTest, EachToolLaysTheInkTheRenderLays) {
  using overlaytest::stroke;
  const QList<DrawingPointValues> across{{0.1, 0.5}, {0.5, 0.45}, {0.9, 0.55}};
  const DrawingStroke pen = stroke(DrawingTool::pen, 12, across, {0, 0.3, 1, 1});
  struct Case {
    const char* name;
    QList<DrawingStroke> strokes;
  };
  const Case cases[] = {
      {"pen", {pen}},
      {"translucent pen", {stroke(DrawingTool::pen, 12, across, {0, 0.3, 1, 0.5})}},
      {"marker as drawn (its opacity already 0.55 of the colour's)",
       {stroke(DrawingTool::marker, 30, across, {1, 0.85, 0, 0.55})}},
      {"dot", {stroke(DrawingTool::pen, 20, {{0.3, 0.3}}, {1, 0, 0, 1})}},
      {"eraser across a pen", {pen, stroke(DrawingTool::eraser, 4, {{0.5, 0.2}, {0.5, 0.8}})}},
  };
  const QSize frame(1920, 1080);
  for (const Case& c : cases) {
    QImage painted(frame, QImage::Format_ARGB32_Premultiplied);
    painted.fill(Qt::transparent);
    QPainter p(&painted);
    for (const DrawingStroke& s : c.strokes) DrawingPaint::paintStroke(p, s, QSizeF(frame), 1);
    p.end();
    const std::optional<LayerBitmap> layer =
        drawDrawingLayer(overlaytest::drawingTrack(c.strokes), FrameGeometry::make(QSizeF(frame), QSizeF(frame)),
                         MediaTime::zero());
    ASSERT_TRUE(layer) << c.name;
    const QImage rendered =
        overlaytest::placed(*layer, frame.width(), frame.height()).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int gap = 0;
    for (int y = 0; y < frame.height(); ++y) {
      const auto* a = reinterpret_cast<const QRgb*>(painted.constScanLine(y));
      const auto* b = reinterpret_cast<const QRgb*>(rendered.constScanLine(y));
      for (int x = 0; x < frame.width(); ++x)
        gap = std::max({gap, std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                        std::abs(qBlue(a[x]) - qBlue(b[x])), std::abs(qAlpha(a[x]) - qAlpha(b[x]))});
    }
    EXPECT_LE(gap, 1) << c.name;
  }
}

TEST(DrawingPaintTest, ALongStrokeReachesThePainterAsPixelsNotAsOnePath) {
  // A pen zigzagging 3,000 times over the picture: QPainter stroking it as one path takes time
  // that grows far faster than its points, and froze the window for minutes at 25,000.
  DrawingStroke s(DrawingTool::marker, {1, 0, 0, 0.55}, 4);
  for (int i = 0; i < 3000; ++i) s.addPoint({0.05 + 0.9 * i / 2999, i % 2 ? 0.95 : 0.05});
  CountingPaintDevice device;
  QPainter p(&device);
  DrawingPaint::paintStroke(p, s, QSizeF(1920, 1080), 1);
  p.end();
  EXPECT_EQ(device.largestCall(), 1);
  EXPECT_GT(device.images(), 0);
}

}  // namespace
}  // namespace tovalen::test
