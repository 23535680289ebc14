// The Create Short sheet in a real window, photographed from the screen in its ready state and
// after an analysis (fake pictures: the subject left, then right). Writes create-short-<state>-
// <ratio>x.png into OUTDIR and exits 0 when the done picture shows the segments' cyan dots.
// Usage: create_short_showcase OUTDIR
#include "showcase_start.h"

#include "engine/nolt_editor_engine.h"
#include "platform/system/clock.h"
#include "ui/editor/create_short_sheet.h"
#include "ui/kit/motion.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace tovalen;

namespace {

// Pixels that look like the marker's cyan dot.
int cyanPixels(const QImage& shot) {
  int n = 0;
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      n += c.blue() > 180 && c.green() > 150 && c.red() < 120;
    }
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const std::optional<QDir> out = test::showcaseOutput(argc, argv, "create_short_showcase");
  if (!out) return 2;

  QTemporaryDir cache;
  EngineServices services = test::showcaseServices(cache);
  NoltEditorEngine engine(std::move(services));
  EditorTrack video;
  video.assetURL = QUrl::fromLocalFile(QStringLiteral("/media/clip.mp4"));
  video.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), MediaTime::fromSeconds(95.5, 600)};
  engine.setTracks({video});
  engine.updateMasterDuration();

  SmartCropService::Analyses fakes;
  fakes.makeFrameSource = [](const std::shared_ptr<Asset>&) -> SmartCropService::Analyses::FrameSource {
    return [](double source) {
      QImage frame(16, 9, QImage::Format_RGBA8888);
      frame.fill(source < 30 ? Qt::red : (source < 60 ? Qt::green : Qt::blue));
      return frame;
    };
  };
  fakes.subjectBox = [](const QImage& f) -> std::optional<QRectF> {
    const QColor c = f.pixelColor(0, 0);
    const double x = c.red() > 200 ? 0.1 : (c.green() > 200 ? 0.45 : 0.8);
    return QRectF(x, 0.4, 0.1, 0.2);
  };
  CreateShortSheet sheet(engine, fakes);
  sheet.setWindowTitle(QStringLiteral("Create Short (9:16)"));
  sheet.move(0, 0);
  sheet.show();
  if (!QTest::qWaitForWindowExposed(&sheet)) return 1;
  const int ratio = qRound(sheet.devicePixelRatioF());
  int status = 0;
  // The slider handles are blue too: the done picture must show clearly more of it (three dots).
  int before = 0;
  const auto photograph = [&](const char* name, bool wantDots) {
    QImage shot;
    int dots = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      sheet.repaint();
      QTest::qWait(50);
      shot = sheet.screen()->grabWindow(sheet.winId()).toImage();
      dots = cyanPixels(shot) - before;
      if (!wantDots || dots > 150 * ratio * ratio) break;
    }
    if (!wantDots) before = dots;
    const QString path = out->filePath(QStringLiteral("create-short-%1-%2x.png").arg(QLatin1String(name)).arg(ratio));
    if (!shot.save(path)) status = 1;
    std::printf("%s: %dx%d, %d blue pixels%s\n", qPrintable(path), shot.width(), shot.height(), dots,
                wantDots ? " more than ready" : "");
    if (shot.size() != sheet.size() * ratio || (wantDots && dots <= 150 * ratio * ratio)) status = 1;
  };
  photograph("ready", false);
  sheet.startAnalysis();
  for (int i = 0; i < 400 && sheet.smartCrop().isAnalyzing(); ++i) QTest::qWait(25);
  if (sheet.state() != CreateShortSheet::State::done) {
    std::fprintf(stderr, "the analysis did not finish\n");
    return 1;
  }
  photograph("done", true);
  return status;
}
