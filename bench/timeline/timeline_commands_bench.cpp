// The timeline by command: building a clip's context menu (entries and QMenu) in a project of
// 2,000 tracks; the "," key with 500 clips selected, from the key press to the repainted panel;
// and saving every image of a lane of 200 images (200 KiB each) with its manifest.
#include "engine/nolt_editor_engine.h"
#include "platform/system/console_log.h"
#include "ui/kit/motion.h"
#include "ui/timeline/clip_menu.h"
#include "ui/timeline/lane_area.h"
#include "ui/timeline/timeline_commands.h"
#include "ui/timeline/timeline_panel.h"
#include "ui/timeline/timeline_view_state.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace tovalen;

namespace {

void quietLog(const QString&) {}

struct Fixture {
  QTemporaryDir cache;
  std::unique_ptr<NoltEditorEngine> engine;
  std::unique_ptr<TimelinePanel> panel;

  /// LANES lanes of PERLANE clips of 2 s each; every third lane holds images.
  Fixture(int lanes, int perLane) {
    EngineServices services;
    services.cacheFolder = [this] { return cache.path(); };
    engine = std::make_unique<NoltEditorEngine>(std::move(services));
    QList<EditorTrack> tracks;
    for (int lane = 0; lane < lanes; ++lane) {
      for (int i = 0; i < perLane; ++i) {
        EditorTrack t;
        if (lane % 3 == 2) {
          t.imageURL = QUrl::fromLocalFile(QStringLiteral("/media/still %1-%2.png").arg(lane).arg(i));
        } else {
          t.assetURL = QUrl::fromLocalFile(QStringLiteral("/media/clip %1-%2.mp4").arg(lane).arg(i));
        }
        t.timeRangeInAsset = {MediaTime::zero(), MediaTime::make(1200, 600)};
        t.startTimeInTimeline = MediaTime::make(i * 1200, 600);
        t.layerIndex = lane;
        tracks.append(t);
      }
    }
    engine->setTracks(tracks);
    engine->updateMasterDuration();
    panel = std::make_unique<TimelinePanel>(*engine);
    panel->resize(1440, 600);
    panel->show();
    QCoreApplication::processEvents();
    panel->state().zoomToFit();
    QCoreApplication::processEvents();
  }
};

void BM_ClipMenuIn2000Tracks(benchmark::State& state) {
  Fixture f(40, 50);
  // An image clip (the longest menu) with ten clips selected.
  const EditorTrack clip = f.engine->tracks()[2 * 50 + 25];
  QSet<QUuid> selected;
  for (int i = 0; i < 10; ++i) selected.insert(f.engine->tracks()[i].id());
  f.engine->setSelection(*selected.begin(), selected);
  for (auto _ : state) {
    QMenu* menu = makeClipMenu(clipMenuEntries(f.panel->commands(), clip), f.panel.get());
    benchmark::DoNotOptimize(menu->actions().size());
    delete menu;
  }
}
BENCHMARK(BM_ClipMenuIn2000Tracks)->Unit(benchmark::kMicrosecond);

void BM_NudgeKey500Selected(benchmark::State& state) {
  Fixture f(10, 50);
  QSet<QUuid> all;
  for (const EditorTrack& t : f.engine->tracks()) all.insert(t.id());
  f.engine->setSelection(f.engine->tracks().first().id(), all);
  // Nudge later then earlier, so the clips stay where they are over the run.
  bool later = true;
  for (auto _ : state) {
    QKeyEvent press(QEvent::KeyPress, later ? Qt::Key_Period : Qt::Key_Comma, Qt::NoModifier,
                    later ? QStringLiteral(".") : QStringLiteral(","));
    QApplication::sendEvent(f.panel->lanes(), &press);
    f.panel->repaint();
    later = !later;
  }
  state.counters["clips_drawn"] = f.panel->lanes()->clipsPaintedLastTime();
}
BENCHMARK(BM_NudgeKey500Selected)->Unit(benchmark::kMillisecond);

void BM_ExportLaneOf200Images(benchmark::State& state) {
  QTemporaryDir work;
  const QByteArray bytes(200 * 1024, 'x');
  QList<EditorTrack> tracks;
  for (int i = 0; i < 200; ++i) {
    const QString path = QDir(work.path()).filePath(QStringLiteral("source %1.png").arg(i));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) state.SkipWithError("cannot write the sources");
    file.write(bytes);
    EditorTrack t;
    t.imageURL = QUrl::fromLocalFile(path);
    t.timeRangeInAsset = {MediaTime::zero(), MediaTime::make(1800, 600)};
    t.startTimeInTimeline = MediaTime::make(i * 1800, 600);
    tracks.append(t);
  }
  int run = 0;
  for (auto _ : state) {
    const QString folder = QDir(work.path()).filePath(QStringLiteral("out %1").arg(run++));
    QDir().mkpath(folder);
    const int saved = timelinecmd::exportLaneImages(timelinecmd::laneImages(tracks, 0), folder);
    if (saved != 200) state.SkipWithError("not every image was saved");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 200 * bytes.size());
}
BENCHMARK(BM_ExportLaneOf200Images)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ButtonMotion::setAnimationsEnabled(false);
  // The sample clips name files that do not exist: their strips' failures are not the measure.
  ConsoleLog::setSink(&quietLog);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
