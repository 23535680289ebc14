// The preview canvas in a real window, photographed from the screen: labelled shapes with one
// box selected, the layout picker of a selected video clip, and the output badge over a selected
// text box. Writes canvas-<scene>-<ratio>x.png into OUTDIR and exits 0 when every picture shows
// the shapes' fill where it belongs.
// Usage: canvas_showcase OUTDIR
#include "engine/nolt_editor_engine.h"
#include "platform/system/clock.h"
#include "ui/editor/preview_canvas.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/kit/motion.h"

#include <QApplication>
#include <QDir>
#include <QImage>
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

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: canvas_showcase OUTDIR\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!out.mkpath(QStringLiteral("."))) return 2;
  ButtonMotion::setAnimationsEnabled(false);

  QTemporaryDir cache;
  EngineServices services;
  services.clock = std::make_shared<ManualClock>();
  services.cacheFolder = [&cache] { return cache.path(); };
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
  engine.setTracks({video, rect, arrow, ellipse, text});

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
  };
  const Scene scenes[] = {{"editing", false, rect.id()}, {"layout-picker", false, video.id()},
                          {"output-preview", true, text.id()}};
  const int ratio = qRound(canvas.devicePixelRatioF());
  int status = 0;
  for (const Scene& scene : scenes) {
    if (engine.isOutputPreview() != scene.outputPreview) engine.toggleOutputPreview();
    engine.setSelectedTrackID(scene.selected);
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
    const QString path = out.filePath(QStringLiteral("canvas-%1-%2x.png").arg(QLatin1String(scene.name)).arg(ratio));
    if (!shot.save(path)) return 1;
    std::printf("%s: %dx%d, fill %s%s\n", qPrintable(path), shot.width(), shot.height(), qPrintable(fill.name()),
                violet ? "" : " (not the shape's fill)");
    if (!violet || shot.size() != canvas.size() * ratio) status = 1;
  }
  return status;
}
