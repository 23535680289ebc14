// The top bar's timecode field scrubbing a real H.264 clip in a real window: the editor window on
// the screen with FFmpegPlayer playing CLIP (a 10 s clip whose key frames are 250 pictures apart),
// the playhead at 2 s; a drag on the readout 50 px to the right, moved through the window system
// in 5 px steps, then released. It must end at 7 s: the readout reads 00:00:07:00, and the screen
// shows the picture of 7 s in the preview: its pixels, read back
// from the X screen, are nearer to frame 210 than to frames 60, 120, 180 and 207 (the pictures in
// REFERENCES, frame-N.png, as the ffmpeg program decodes them). How long after the release the
// picture came is printed; its budget (0.5 s) is held by bench_timecode_scrub, not here, since a
// loaded or sanitized run may take longer without anything being wrong. Writes timecode-scrub.png
// (the window after the drag) into OUTDIR; exits 0 when every check holds.
// Usage: timecode_scrub_showcase CLIP REFERENCES OUTDIR
#include "engine/nolt_editor_engine.h"
#include "platform/av/audio_output.h"
#include "platform/av/ffmpeg_player.h"
#include "platform/system/app_config_manager.h"
#include "platform/system/clock.h"
#include "ui/editor/editor_canvas_view.h"
#include "ui/editor/preview_player_view.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/editor/timecode_field.h"
#include "ui/editor/top_bar.h"
#include "ui/kit/motion.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

using namespace tovalen;

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAIL", what);
  if (!ok) ++failures;
}

// Runs the event loop until DONE holds or LIMITMS passed (on the wall clock); whether DONE holds.
// IMAGE as the pictures are compared: 160 x 90, RGB32.
QImage small(const QImage& image) {
  return image.scaled(160, 90, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
}

// The mean difference of the small pictures SA and SB, 0 to 255 a channel.
double difference(const QImage& sa, const QImage& sb) {
  if (sa.size() != QSize(160, 90) || sb.size() != QSize(160, 90)) return 255;
  double sum = 0;
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 160; ++x) {
      const QRgb p = sa.pixel(x, y), q = sb.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  return sum / (160.0 * 90 * 3);
}

// The frame of REFERENCES nearest to PICTURE, and the differences to each.
int nearest(const QImage& picture, const std::map<int, QImage>& references, QString* differences = nullptr) {
  int best = -1;
  double least = 1e9;
  for (const auto& [n, image] : references) {
    const double d = difference(picture, image);
    if (differences) *differences += QStringLiteral(" %1:%2").arg(n).arg(d, 0, 'f', 2);
    if (d < least) least = d, best = n;
  }
  return best;
}

// Counts the paints of the object it watches.
struct PaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

bool waitFor(const std::function<bool()>& done, int limitMs) {
  QElapsedTimer timer;
  timer.start();
  QTimer beat;
  beat.start(1);
  while (!done() && timer.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return done();
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each check's line is in the log, whatever ends the run
  QApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: timecode_scrub_showcase CLIP REFERENCES OUTDIR\n");
    return 2;
  }
  const QString clip = QString::fromLocal8Bit(argv[1]);
  std::map<int, QImage> references;
  for (int n : {60, 120, 180, 207, 210}) {
    references[n] = small(QImage(QDir(QString::fromLocal8Bit(argv[2])).filePath(QStringLiteral("frame-%1.png").arg(n))));
    if (references[n].size() != QSize(160, 90)) return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[3]));
  if (!out.mkpath(QStringLiteral("."))) return 2;
  ButtonMotion::setAnimationsEnabled(false);

  QTemporaryDir cache;
  EngineServices services;
  services.clock = SystemClock::create();
  services.cacheFolder = [&cache] { return cache.path(); };
  // The clip plays as it is: no proxy and no constant-rate copy replace it under the drag.
  services.appConfig = std::make_shared<const AppConfigManager>(AppConfigManager::fromData(
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>EnableMediaOptimization</key><false/>"
      "<key>MaxProxySizeBytes</key><integer>1</integer></dict></plist>"));
  services.makePlayer = [clock = services.clock] {
    return std::make_unique<FFmpegPlayer>(clock, std::make_unique<SilentAudioOutput>(clock));
  };
  NoltEditorEngine engine(std::move(services));
  EditorViewState state(engine);
  EditorCanvasView view(engine, state, EditorCanvasView::AboutTexts{});
  view.setWindowTitle(QStringLiteral("Tovalen Video[*]"));
  view.resize(1440, 900);
  view.show();
  if (!QTest::qWaitForWindowExposed(&view)) {
    std::fprintf(stderr, "the window was not shown\n");
    return 1;
  }

  // The picture on screen is the player's current one (the preview draws each as it comes).
  const auto shows = [&](double seconds) {
    const Frame frame = engine.player()->currentFrame();
    return !frame.isNull() && std::abs(frame.pts().seconds() - seconds) < 0.5 / 30;
  };
  bool imported = false;
  engine.importMedia(QUrl::fromLocalFile(clip), MediaTime::zero(), [&] { imported = true; });
  if (!waitFor([&] { return imported && engine.masterDuration().seconds() > 9 && engine.player()->currentItem() &&
                            engine.player()->currentItem()->status() == PlayerItemStatus::ReadyToPlay; },
               30000)) {
    std::fprintf(stderr, "the clip did not load\n");
    return 1;
  }
  bool seeked = false;
  engine.seek(MediaTime::fromSeconds(2, 600), [&] { seeked = true; });
  check(waitFor([&] { return seeked && shows(2); }, 30000), "the picture of 2 s shows before the drag");
  TimecodeField* field = view.topBar()->timecode();
  check(waitFor([&] { return field->text() == QStringLiteral("00:00:02:00"); }, 5000), "the readout reads 00:00:02:00");

  // The preview's picture as the X screen has it.
  PreviewPlayerView* preview = view.preview();
  const auto onScreen = [&] {
    const QRect r = preview->pictureRect().translated(preview->mapTo(&view, QPoint(0, 0)));
    return small(view.screen()->grabWindow(view.winId(), r.x(), r.y(), r.width(), r.height()).toImage());
  };
  check(waitFor([&] { return nearest(onScreen(), references) == 60; }, 5000), "the screen shows frame 60 before the drag");
  QString before;
  nearest(onScreen(), references, &before);
  PaintCounter previewPaints;
  preview->installEventFilter(&previewPaints);

  // The drag, through the window system as the mouse gives it.
  QWindow* window = view.windowHandle();
  const QPoint start = field->mapTo(&view, field->rect().center());
  QTest::mouseMove(window, start);
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
  const int64_t seeksBefore = engine.scrubSeeksStarted();
  for (int dx = 5; dx <= 50; dx += 5) {
    QTest::mouseMove(window, start + QPoint(dx, 0));
    QCoreApplication::processEvents();
  }
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, start + QPoint(50, 0));
  QElapsedTimer sinceRelease;
  sinceRelease.start();
  // The screen is read back (which costs a few ms) once the preview has painted since the player
  // had the picture.
  qint64 playerMs = -1;
  int paintsAtPlayer = 0;
  const bool shown = waitFor([&] {
    if (!shows(7)) return false;
    if (playerMs < 0) {
      playerMs = sinceRelease.elapsed();
      paintsAtPlayer = previewPaints.paints;
    }
    return previewPaints.paints > paintsAtPlayer && nearest(onScreen(), references) == 210;
  }, 30000);
  const qint64 tookMs = sinceRelease.elapsed();
  std::printf("the picture of 7 s showed %lld ms after the release, the player had it after %lld ms (%lld seeks for 10 moves)\n",
              static_cast<long long>(tookMs), static_cast<long long>(playerMs), static_cast<long long>(engine.scrubSeeksStarted() - seeksBefore));
  QString after;
  nearest(onScreen(), references, &after);
  std::printf("the screen's differences to the frames: before the drag%s; after it%s\n", qPrintable(before), qPrintable(after));
  check(shown, "the picture of 7 s is on screen after the release");
  check(shows(7), "the player's picture is the one of 7 s");
  check(std::abs(engine.currentTime().seconds() - 7) < 1e-9, "the playhead is at 7 s");
  check(field->text() == QStringLiteral("00:00:07:00"), "the readout reads 00:00:07:00");
  check(engine.scrubSeeksStarted() > seeksBefore, "the drag scrubbed");
  check(!state.isEditingTimecode(), "the drag opened no line edit");

  // The window as it shows the end of the drag.
  const QImage shot = view.screen()->grabWindow(view.winId()).toImage();
  check(!shot.isNull() && shot.save(out.filePath(QStringLiteral("timecode-scrub.png"))), "the window was photographed");
  return failures == 0 ? 0 : 1;
}
