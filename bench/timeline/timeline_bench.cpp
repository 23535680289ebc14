// The timeline panel's drawing: a full repaint of the ruler and the lanes with 500 clips in view
// at pixel ratios 1 and 2, the ruler of an hour-long timeline at the finest zoom, one playback
// tick that scrolls the 500 clips, and the share of the panel a playhead step repaints on a still
// timeline (reported as the counter "repainted_share", in per cent).
//
// The sample clips name files that do not exist, so their media strips never arrive: the audio
// clips keep their waiting rings. The repaint is measured with the strips' layer (argument
// strips=1, as the panel draws it) and without it (strips=0: the lanes' own drawing); the strips
// with real pictures and waveforms are measured in bench/timeline_strips.
#include "engine/nolt_editor_engine.h"
#include "ui/kit/motion.h"
#include "ui/timeline/lane_area.h"
#include "ui/timeline/playhead_overlay.h"
#include "ui/timeline/strips/clip_strips.h"
#include "ui/timeline/ruler_view.h"
#include "ui/timeline/timeline_panel.h"
#include "ui/timeline/timeline_view_state.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPaintEvent>
#include <QScrollArea>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace tovalen;

namespace {

constexpr int kLanes = 10;
constexpr int kPerLane = 50;

struct Fixture {
  QTemporaryDir cache;
  std::unique_ptr<NoltEditorEngine> engine;
  std::unique_ptr<TimelinePanel> panel;

  /// 500 clips of 2 s, 50 on each of 10 lanes, with names, some muted, hidden, linked or keyed.
  explicit Fixture(QSize size = {1440, 600}) {
    EngineServices services;
    services.cacheFolder = [this] { return cache.path(); };
    engine = std::make_unique<NoltEditorEngine>(std::move(services));
    QList<EditorTrack> tracks;
    for (int lane = 0; lane < kLanes; ++lane) {
      for (int i = 0; i < kPerLane; ++i) {
        EditorTrack t;
        t.assetURL = QUrl::fromLocalFile(QStringLiteral("/media/clip %1-%2.mp4").arg(lane).arg(i));
        t.isAudioOnly = lane % 3 == 1;
        t.timeRangeInAsset = {MediaTime::zero(), MediaTime::make(1200, 600)};
        t.startTimeInTimeline = MediaTime::make(i * 1200, 600);
        t.layerIndex = lane;
        t.volume = i % 7 == 0 ? 0 : 1;
        t.isVisible = i % 11 != 0;
        if (i % 5 == 0) t.linkedTrackID = QUuid::createUuid();
        tracks.append(t);
      }
    }
    engine->setTracks(tracks);
    engine->updateMasterDuration();
    panel = std::make_unique<TimelinePanel>(*engine);
    panel->resize(size);
    panel->show();
    QCoreApplication::processEvents();
    panel->state().zoomToFit();  // every clip in view
    settle();
  }

  /// Lets the strips' loads end (the sample files do not exist, so each fails at once) and the
  /// repaints they ask for happen, so that what is measured is the drawing alone.
  void settle() {
    QElapsedTimer guard;
    guard.start();
    do {
      QCoreApplication::processEvents();
    } while ((panel->strips()->loadsRunning() > 0 || panel->strips()->loadsWaiting() > 0) && guard.elapsed() < 10000);
    QCoreApplication::processEvents();
  }
};

void paintRulerAndLanes(benchmark::State& state, double ratio) {
  Fixture f;
  if (state.range(0) == 0) f.panel->lanes()->clipPainter().setStripHook({}, {});
  QWidget* lanesViewport = f.panel->lanesScrollArea()->viewport();
  QImage ruler((QSizeF(f.panel->ruler()->size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  ruler.setDevicePixelRatio(ratio);
  QImage lanes((QSizeF(lanesViewport->size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  lanes.setDevicePixelRatio(ratio);
  f.panel->lanes()->render(&lanes);  // the chrome is drawn once per colour, state and ratio
  for (auto _ : state) {
    f.panel->ruler()->render(&ruler);
    f.panel->lanes()->render(&lanes, {}, QRegion(lanesViewport->rect()));
    benchmark::DoNotOptimize(lanes.constBits());
  }
  state.counters["clips_drawn"] = f.panel->lanes()->clipsPaintedLastTime();
}

void BM_FullRepaint500ClipsRatio1(benchmark::State& state) { paintRulerAndLanes(state, 1); }
void BM_FullRepaint500ClipsRatio2(benchmark::State& state) { paintRulerAndLanes(state, 2); }
BENCHMARK(BM_FullRepaint500ClipsRatio1)->ArgName("strips")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullRepaint500ClipsRatio2)->ArgName("strips")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RulerOfAnHourAt300pps(benchmark::State& state) {
  Fixture f;
  QList<EditorTrack> hour;
  EditorTrack t;
  t.assetURL = QUrl::fromLocalFile(QStringLiteral("/media/long.mp4"));
  t.timeRangeInAsset = {MediaTime::zero(), MediaTime::make(3600, 1)};
  hour.append(t);
  f.engine->setTracks(hour);
  f.engine->updateMasterDuration();
  f.panel->state().setZoom(300);
  f.panel->state().wheelScrolled(-300 * 1800);  // half way
  QImage ruler(f.panel->ruler()->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    f.panel->ruler()->render(&ruler);
    benchmark::DoNotOptimize(ruler.constBits());
  }
}
BENCHMARK(BM_RulerOfAnHourAt300pps)->Unit(benchmark::kMicrosecond);

void BM_PlaybackTickScrolling500Clips(benchmark::State& state) {
  Fixture f;
  if (state.range(0) == 0) f.panel->lanes()->clipPainter().setStripHook({}, {});
  // Past the middle, so every tick scrolls the lanes under the playhead.
  double seconds = 60;
  f.engine->setCurrentTime(MediaTime::fromSeconds(seconds, 600));
  f.panel->repaint();
  const double before = f.panel->state().scrollOffset();
  for (auto _ : state) {
    seconds += 1.0 / 30;
    f.engine->setCurrentTime(MediaTime::fromSeconds(seconds, 600));
    f.panel->repaint();
  }
  state.counters["scrolled"] = f.panel->state().scrollOffset() > before;
  state.counters["clips_drawn"] = f.panel->lanes()->clipsPaintedLastTime();
}
BENCHMARK(BM_PlaybackTickScrolling500Clips)->ArgName("strips")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Sums the area of every paint event the panel's widgets receive.
class PaintedArea : public QObject {
 public:
  qint64 area = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      for (const QRect& r : static_cast<QPaintEvent*>(e)->region()) area += qint64(r.width()) * r.height();
    }
    return false;
  }
};

void BM_PlayheadStepOnAStillTimeline(benchmark::State& state) {
  Fixture f;
  f.panel->state().setZoom(50);
  double seconds = 2;
  f.engine->setCurrentTime(MediaTime::fromSeconds(seconds, 600));
  f.settle();
  PaintedArea painted;
  for (QWidget* w : f.panel->findChildren<QWidget*>()) w->installEventFilter(&painted);
  f.panel->installEventFilter(&painted);
  qint64 steps = 0;
  for (auto _ : state) {
    seconds += 1.0 / 30;
    f.engine->setCurrentTime(MediaTime::fromSeconds(seconds, 600));
    QCoreApplication::processEvents();
    ++steps;
  }
  const double panelArea = double(f.panel->width()) * f.panel->height();
  state.counters["repainted_share"] = 100.0 * double(painted.area) / double(steps) / panelArea;
}
BENCHMARK(BM_PlayheadStepOnAStillTimeline)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ButtonMotion::setAnimationsEnabled(false);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
