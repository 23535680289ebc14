// The top bar's timecode field on a real player: the editor window (offscreen, 1440 x 900) with a
// 20 s 1080p30 H.264 clip whose key frames are 250 pictures apart, made with the ffmpeg program,
// played as it is (no proxy) by FFmpegPlayer with a silent sound output on the wall clock.
// - BM_TimecodeScrub: a drag on the readout from 2 s, 1 px (0.1 s) a mouse move every 8 ms (a
//   125 Hz mouse), 50 px right to 7 s, then held still. "seeks_per_move" is the player seeks the
//   scrub issued over the moves it made; "last_move_ms" the time from the last move to the
//   picture of 7 s on screen (the preview has painted since the player gave it that picture);
//   "seek_ms" one plain seek from 2 s to 7 s to its picture on screen;
//   "ratio" the two (the aim: within 1.2 and under 200 ms). Medians of five drags.
// - BM_TimecodeTypingWhilePlaying: the field's line edit open while the clip plays; 60 keys
//   (digits and backspaces, posted as the window system delivers them, each at a different point
//   between two pictures) from the key to the line edit's repaint: p50, p95 and the slowest, in
//   milliseconds (the aim: under 16 ms).
#include "engine/nolt_editor_engine.h"
#include "platform/av/audio_output.h"
#include "platform/av/ffmpeg_player.h"
#include "platform/system/app_config_manager.h"
#include "platform/system/clock.h"
#include "support/bench_support.h"
#include "ui/editor/editor_canvas_view.h"
#include "ui/editor/preview_player_view.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/editor/timecode_field.h"
#include "ui/editor/top_bar.h"
#include "ui/kit/motion.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace tovalen;

namespace {

QString g_file;
using Steady = std::chrono::steady_clock;

double msSince(Steady::time_point t0) { return std::chrono::duration<double, std::milli>(Steady::now() - t0).count(); }

// Runs the event loop until DONE or LIMIT passed; whether DONE holds.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = Steady::now() + limit;
  QTimer beat;
  beat.start(1);
  while (!done() && Steady::now() < end) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return done();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Counts the paints of the object it watches.
struct PaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

struct Editor {
  QTemporaryDir cache;
  std::unique_ptr<NoltEditorEngine> engine;
  std::unique_ptr<EditorViewState> state;
  std::unique_ptr<EditorCanvasView> view;
  TimecodeField* field = nullptr;
  PaintCounter previewPaints;
  bool ready = false;

  Editor() {
    ButtonMotion::setAnimationsEnabled(false);
    EngineServices services;
    services.clock = SystemClock::create();
    services.cacheFolder = [this] { return cache.path(); };
    // The clip plays as it is, H.264 with its long groups: no proxy and no constant-rate copy.
    services.appConfig = std::make_shared<const AppConfigManager>(AppConfigManager::fromData(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>EnableMediaOptimization</key><false/>"
        "<key>MaxProxySizeBytes</key><integer>1</integer></dict></plist>"));
    services.makePlayer = [clock = services.clock] {
      return std::make_unique<FFmpegPlayer>(clock, std::make_unique<SilentAudioOutput>(clock));
    };
    engine = std::make_unique<NoltEditorEngine>(std::move(services));
    state = std::make_unique<EditorViewState>(*engine);
    view = std::make_unique<EditorCanvasView>(*engine, *state, EditorCanvasView::AboutTexts{});
    view->setWindowTitle(QStringLiteral("Tovalen Video[*]"));
    view->resize(1440, 900);
    view->show();
    field = view->topBar()->timecode();
    view->preview()->installEventFilter(&previewPaints);
    bool imported = false;
    engine->importMedia(QUrl::fromLocalFile(g_file), MediaTime::zero(), [&] { imported = true; });
    ready = runUntil([&] {
      return imported && engine->masterDuration().seconds() > 19 && engine->player()->currentItem() &&
             engine->player()->currentItem()->status() == PlayerItemStatus::ReadyToPlay;
    });
  }

  double shownSeconds() const { return engine->player()->currentFrame().pts().seconds(); }
  // The picture of SECONDS is on screen (within half a frame).
  bool shows(double seconds) const {
    return !engine->player()->currentFrame().isNull() && std::abs(shownSeconds() - seconds) < 0.5 / 30;
  }

  // Runs the event loop until the preview has painted since the player gave it the picture of
  // SECONDS: that picture is on screen.
  bool waitShown(double seconds) {
    std::optional<int> paintsAtPicture;
    return runUntil([&] {
      if (!paintsAtPicture && shows(seconds)) paintsAtPicture = previewPaints.paints;
      return paintsAtPicture && previewPaints.paints > *paintsAtPicture;
    });
  }

  bool seekAndWait(double seconds) {
    engine->seek(MediaTime::fromSeconds(seconds, 600));
    return waitShown(seconds);
  }

  void mouse(QEvent::Type type, QPointF global, Qt::MouseButtons buttons) {
    const QPointF local = field->mapFromGlobal(global);
    QMouseEvent e(type, local, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(field, &e);
  }
};

void BM_TimecodeScrub(benchmark::State& s) {
  Editor w;
  if (!w.ready) return s.SkipWithError("the clip did not load");
  std::vector<double> perMove, lastMove, plain;
  for (auto _ : s) {
    for (int round = 0; round < 5; ++round) {
      if (!w.seekAndWait(2)) return s.SkipWithError("the seek to 2 s did not show");
      const QPointF start = w.field->mapToGlobal(QPointF(w.field->width() / 2.0, w.field->height() / 2.0));
      w.mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
      const int64_t seeksBefore = w.engine->scrubSeeksStarted();
      int moved = 0;
      Steady::time_point lastAt;
      QTimer mouse;
      QObject::connect(&mouse, &QTimer::timeout, [&] {
        if (moved >= 50) return;
        ++moved;
        w.mouse(QEvent::MouseMove, start + QPointF(moved, 0), Qt::LeftButton);
        lastAt = Steady::now();
      });
      mouse.setTimerType(Qt::PreciseTimer);
      mouse.start(8);
      runUntil([&] { return moved >= 50; });
      mouse.stop();
      const bool shown = w.waitShown(7);
      lastMove.push_back(msSince(lastAt));
      w.mouse(QEvent::MouseButtonRelease, start + QPointF(50, 0), Qt::NoButton);
      if (!shown) return s.SkipWithError("the scrub did not end on 7 s");
      perMove.push_back(double(w.engine->scrubSeeksStarted() - seeksBefore) / moved);

      if (!w.seekAndWait(2)) return s.SkipWithError("the seek to 2 s did not show");
      const auto t0 = Steady::now();
      if (!w.seekAndWait(7)) return s.SkipWithError("the seek to 7 s did not show");
      plain.push_back(msSince(t0));
    }
  }
  s.counters["seeks_per_move"] = median(perMove);
  s.counters["last_move_ms"] = median(lastMove);
  s.counters["seek_ms"] = median(plain);
  s.counters["ratio"] = median(lastMove) / median(plain);
}

void BM_TimecodeTypingWhilePlaying(benchmark::State& s) {
  Editor w;
  if (!w.ready) return s.SkipWithError("the clip did not load");
  int frames = 0;
  QObject::connect(w.engine->player(), &Player::frameChanged, [&] { ++frames; });
  w.engine->togglePlayPause();
  if (!runUntil([&] { return w.engine->isPlaying() && frames > 5; })) return s.SkipWithError("the clip did not play");
  w.state->beginTimecodeEdit(w.field->text());
  QLineEdit* edit = w.field->editor();
  if (!runUntil([&] { return edit->isVisible() && edit->hasFocus(); })) return s.SkipWithError("the line edit did not open");
  PaintCounter counter;
  edit->installEventFilter(&counter);
  const int& paints = counter.paints;
  std::vector<double> ms;
  for (auto _ : s) {
    for (int i = 0; i < 60 && w.engine->isPlaying(); ++i) {
      // Somewhere between two pictures: after a picture, wait 0 to 30 ms.
      const int frame = frames;
      runUntil([&] { return frames > frame; }, std::chrono::milliseconds(100));
      const auto wait = Steady::now() + std::chrono::milliseconds((i * 7) % 31);
      runUntil([&] { return Steady::now() >= wait; }, std::chrono::milliseconds(40));
      const bool digit = i % 2 == 0;
      const QString before = edit->text();
      const int paintsBefore = paints;
      const auto t0 = Steady::now();
      QCoreApplication::postEvent(edit, new QKeyEvent(QEvent::KeyPress, digit ? Qt::Key_5 : Qt::Key_Backspace, Qt::NoModifier,
                                                      digit ? QStringLiteral("5") : QString()));
      runUntil([&] { return edit->text() != before && paints > paintsBefore; }, std::chrono::seconds(2));
      ms.push_back(msSince(t0));
    }
  }
  w.engine->togglePlayPause();
  if (ms.empty()) return s.SkipWithError("no key was timed");
  std::sort(ms.begin(), ms.end());
  s.counters["keys"] = double(ms.size());
  s.counters["p50_ms"] = ms[ms.size() / 2];
  s.counters["p95_ms"] = ms[ms.size() * 95 / 100];
  s.counters["max_ms"] = ms.back();
}

BENCHMARK(BM_TimecodeScrub)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TimecodeTypingWhilePlaying)->Unit(benchmark::kMillisecond)->Iterations(1);

QString scrubClip() {
  return bench::ensureMedia(QStringLiteral("scrub_1080p30_gop250_20s.mp4"),
                            {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t", "20", "-c:v", "libx264", "-preset",
                             "veryfast", "-g", "250", "-keyint_min", "250", "-sc_threshold", "0", "-pix_fmt", "yuv420p"});
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return bench::benchMain(argc, argv, scrubClip, &g_file);
}
