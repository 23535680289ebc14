// The preview canvas in a real window, photographed from the screen: labelled shapes with one
// box selected, the layout picker and the pan-and-scan window of a selected video clip (zoomed
// and panned), the window of a picture-in-picture inset over its cell, the output badge over a selected text box, a drawing selected in draw mode, and
// the tracking region box. Writes canvas-<scene>-<ratio>x.png into OUTDIR and exits 0 when every picture shows
// the shapes' fill where it belongs.
// Usage: canvas_showcase OUTDIR
#include "showcase_start.h"

#include "engine/nolt_editor_engine.h"
#include "platform/av/recording_player.h"
#include "platform/system/clock.h"
#include "ui/editor/preview_canvas.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/kit/motion.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdio>

using namespace tovalen;

namespace {

EditorTrack overlay(int lane, QPointF centre, QSizeF size) {
  EditorTrack t;
  t.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), MediaTime::fromSeconds(10, 600)};
  t.layerIndex = lane;
  t.normalizedTextPosition = centre;
  t.boxSize = size;
  return t;
}

// A player that shows one picture: a sky over a field with a sun, so that the dimming shows.
class PicturePlayer : public RecordingPlayer {
 public:
  using RecordingPlayer::RecordingPlayer;
  Frame currentFrame() const override { return frame_; }
  void showPicture() {
    QImage image(1920, 1080, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(QRect(0, 0, 1920, 700), QColor(90, 150, 220));
    p.fillRect(QRect(0, 700, 1920, 380), QColor(70, 140, 60));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 210, 80));
    p.drawEllipse(QPointF(1400, 300), 120, 120);
    p.end();
    frame_ = Frame::fromImage(image);
    emit frameChanged();
  }

 private:
  Frame frame_;
};

DrawingStroke stroke(DrawingTool tool, RGBColor colour, double width, const QList<QPointF>& points) {
  DrawingStroke s(tool, colour, width);
  for (const QPointF& p : points) s.addPoint(p);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const std::optional<QDir> out = test::showcaseOutput(argc, argv, "canvas_showcase");
  if (!out) return 2;

  QTemporaryDir cache;
  EngineServices services = test::showcaseServices(cache);
  PicturePlayer* player = nullptr;
  services.makePlayer = [&player, clock = services.clock] {
    auto made = std::make_unique<PicturePlayer>(clock);
    player = made.get();
    return made;
  };
  NoltEditorEngine engine(std::move(services));
  EditorViewState state(engine);

  EditorTrack video = overlay(0, {0.5, 0.5}, {1, 1});
  video.assetURL = QUrl::fromLocalFile(QStringLiteral("/media/clip.mp4"));
  EditorTrack rect = overlay(1, {0.3, 0.3}, {0.3, 0.15});
  rect.shapePayload = ShapePayload(ShapeType::roundedRectangle);
  rect.textPayload = QStringLiteral("Sale today");
  EditorTrack arrow = overlay(2, {0.7, 0.3}, {0.3, 0.1});
  arrow.shapePayload = ShapePayload(ShapeType::arrow);
  arrow.shapePayload->arrowDoubleHeaded = true;
  EditorTrack ellipse = overlay(3, {0.3, 0.7}, {0.15, 0.2});
  ellipse.shapePayload = ShapePayload(ShapeType::ellipse);
  ellipse.textPayload = QStringLiteral("Hi");
  EditorTrack text = overlay(4, {0.7, 0.7}, {0.2, 0.1});
  text.textPayload = QStringLiteral("Title");
  video.cropScale = 1.6f;
  video.setPositionKeyframes({PositionKeyframe(MediaTime::zero(), QPointF(0.6, -0.4))});
  EditorTrack drawing = overlay(5, {0.5, 0.5}, {1, 1});
  drawing.drawingPayload = DrawingPayload{{
      stroke(DrawingTool::pen, {1, 0.27, 0.23, 1}, 6, {{0.55, 0.45}, {0.62, 0.5}, {0.7, 0.48}, {0.78, 0.56}, {0.85, 0.5}}),
      stroke(DrawingTool::marker, {1, 0.9, 0, 0.55}, 18, {{0.5, 0.9}, {0.95, 0.9}}),
      stroke(DrawingTool::eraser, {1, 1, 1, 1}, 4, {{0.72, 0.86}, {0.72, 0.94}}),
      stroke(DrawingTool::pen, {0.2, 0.5, 1, 1}, 12, {{0.9, 0.15}}),
  }};
  // A second clip shown as a picture-in-picture inset, zoomed in.
  EditorTrack inset = overlay(6, {0.5, 0.5}, {1, 1});
  inset.assetURL = QUrl::fromLocalFile(QStringLiteral("/media/inset.mp4"));
  inset.layoutPreference = LayoutPreference::pip;
  inset.cropScale = 1.5f;
  engine.setTracks({video, rect, arrow, ellipse, text, drawing, inset});
  player->showPicture();

  PreviewCanvas canvas(engine, state);
  canvas.setWindowTitle(QStringLiteral("Preview Canvas"));
  canvas.resize(960, 540);
  canvas.move(0, 0);
  canvas.show();
  if (!QTest::qWaitForWindowExposed(&canvas)) return 1;

  struct Scene {
    const char* name;
    bool outputPreview;
    QUuid selected;
    bool drawMode = false;
    bool tracking = false;
  };
  const Scene scenes[] = {{"editing", false, rect.id()},
                          {"layout-picker", false, video.id()},
                          {"output-preview", true, text.id()},
                          {"drawing", false, drawing.id(), true},
                          {"tracking", false, rect.id(), false, true},
                          {"inset-pan-scan", false, inset.id()}};
  engine.setActiveTrackingROI(QRectF(0.58, 0.22, 0.18, 0.3));
  const int ratio = qRound(canvas.devicePixelRatioF());
  int status = 0;
  for (const Scene& scene : scenes) {
    if (engine.isOutputPreview() != scene.outputPreview) engine.toggleOutputPreview();
    engine.setSelectedTrackID(scene.selected);
    state.setIsDrawMode(scene.drawMode);
    engine.setIsTrackingModeActive(scene.tracking);
    canvas.repaint();
    // The window server shows the new picture some time after the paint: photograph until the
    // shape's fill is there (a busy machine only makes this slower).
    const QPointF at = (canvas.box(rect.id(), CanvasLayerKind::shapeBox)->rect.center() + QPointF(0, 30)) * ratio;
    QImage shot;
    QColor fill;
    bool violet = false;
    for (int attempt = 0; attempt < 100 && !violet; ++attempt) {
      QTest::qWait(50);
      shot = canvas.screen()->grabWindow(canvas.winId()).toImage();
      fill = shot.pixelColor(at.toPoint());
      // The rounded rectangle's violet fill, below its label.
      violet = fill.blue() > fill.green() + 60 && fill.red() > fill.green();
    }
    const QString path = out->filePath(QStringLiteral("canvas-%1-%2x.png").arg(QLatin1String(scene.name)).arg(ratio));
    if (!shot.save(path)) return 1;
    std::printf("%s: %dx%d, fill %s%s\n", qPrintable(path), shot.width(), shot.height(), qPrintable(fill.name()),
                violet ? "" : " (not the shape's fill)");
    if (!violet || shot.size() != canvas.size() * ratio) status = 1;
  }
  return status;
}
