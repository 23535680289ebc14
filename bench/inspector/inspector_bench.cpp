// The inspector column over 500 tracks: a change of the selection to the painted column (the
// cards made anew, laid out and drawn once, the cards they replace deleted), a change of the
// tracks while a clip plays (the cards refreshed in place, what changed drawn), and the undo step
// of a press over ten clips, as one step of the edit gesture (gesture=1) and as one step per clip
// (gesture=0, the form without gestures), each undone again.
#include "engine/nolt_editor_engine.h"
#include "support/bench_main.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/inspector/inspector_panel.h"
#include "ui/kit/motion.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QTemporaryDir>

#include <memory>

using namespace tovalen;

namespace {

struct Fixture {
  QTemporaryDir cache;
  std::unique_ptr<NoltEditorEngine> engine;
  std::unique_ptr<EditorViewState> viewState;
  std::unique_ptr<InspectorPanel> panel;
  QList<QUuid> ids;

  /// 500 tracks of 2 s on 10 lanes: video clips, their sounds, pictures and titles.
  Fixture() {
    EngineServices services;
    services.cacheFolder = [this] { return cache.path(); };
    engine = std::make_unique<NoltEditorEngine>(std::move(services));
    QList<EditorTrack> tracks;
    for (int i = 0; i < 500; ++i) {
      EditorTrack t;
      switch (i % 4) {
        case 0: t.assetURL = QUrl::fromLocalFile(QStringLiteral("/media/clip %1.mp4").arg(i)); break;
        case 1:
          t.assetURL = QUrl::fromLocalFile(QStringLiteral("/media/clip %1.mp4").arg(i - 1));
          t.isAudioOnly = true;
          break;
        case 2: t.imageURL = QUrl::fromLocalFile(QStringLiteral("/media/photo %1.jpg").arg(i)); break;
        default: t.textPayload = QStringLiteral("Title %1").arg(i); break;
      }
      t.timeRangeInAsset = {MediaTime::zero(), MediaTime::make(1200, 600)};
      t.startTimeInTimeline = MediaTime::make((i / 10) * 1200, 600);
      t.layerIndex = i % 10;
      tracks.append(t);
      ids.append(t.id());
    }
    engine->setTracks(tracks);
    engine->updateMasterDuration();
    viewState = std::make_unique<EditorViewState>(*engine);
    panel = std::make_unique<InspectorPanel>(*engine, *viewState);
    panel->resize(280, 1000);
    panel->show();
    QCoreApplication::processEvents();
  }
};

// Counts the paint events of the widgets it watches.
class Paints : public QObject {
 public:
  int count = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++count;
    return false;
  }
};

void BM_SelectionChangeToPaintedColumn(benchmark::State& state) {
  Fixture f;
  Paints paints;
  f.panel->scrollArea()->widget()->installEventFilter(&paints);
  int i = 0;
  qint64 build = 0;
  for (auto _ : state) {
    // A video clip, then a picture, then a title: other cards each time. The event loop then
    // lays the column out, paints it once and deletes the cards it replaced.
    static constexpr int kPick[] = {40, 42, 43};
    QElapsedTimer t;
    t.start();
    f.engine->setSelectedTrackID(f.ids[kPick[i++ % 3]]);
    build += t.nsecsElapsed();
    QCoreApplication::processEvents();
  }
  state.counters["build_ms"] = double(build) / 1e6 / double(i);
  state.counters["paints"] = double(paints.count) / double(i);
  state.counters["builds"] = f.panel->buildCount();
}
BENCHMARK(BM_SelectionChangeToPaintedColumn)->Unit(benchmark::kMillisecond);

void BM_TracksChangeDuringPlaybackRefreshesInPlace(benchmark::State& state) {
  Fixture f;
  f.engine->setSelectedTrackID(f.ids[40]);
  QCoreApplication::processEvents();
  const int builds = f.panel->buildCount();
  double seconds = 0;
  int i = 0;
  for (auto _ : state) {
    // The playhead moves and another clip changes: the video clip's cards take the new values.
    seconds += 1.0 / 30;
    f.engine->setCurrentTime(MediaTime::fromSeconds(seconds, 600));
    f.engine->updateTrack(f.ids[(i++ % 400) + 50], [](EditorTrack& t) { t.volume = t.volume == 1 ? 0.5f : 1; });
    QCoreApplication::processEvents();  // what the refresh changed is painted
  }
  state.counters["remade"] = f.panel->buildCount() - builds;
}
BENCHMARK(BM_TracksChangeDuringPlaybackRefreshesInPlace)->Unit(benchmark::kMicrosecond);

void BM_OneUndoStepOverTenClips(benchmark::State& state) {
  Fixture f;
  f.engine->setSelectedTrackID(f.ids[40]);
  const bool gesture = state.range(0) == 1;
  bool on = true;
  for (auto _ : state) {
    on = !on;
    if (gesture) f.engine->beginEditGesture(QStringLiteral("Update AI Masking"));
    for (int k = 0; k < 10; ++k) {
      const QUuid id = f.ids[k * 4];
      if (gesture) {
        f.engine->gestureUpdateTrack(id, [on](EditorTrack& t) { t.maskFaces = on; });
      } else {
        f.engine->pushUndo(QStringLiteral("Update AI Masking"));
        f.engine->updateTrack(id, [on](EditorTrack& t) { t.maskFaces = on; });
      }
    }
    if (gesture) f.engine->endEditGesture();
    QCoreApplication::processEvents();  // the step closes at the next turn of the event loop
    f.engine->undoManager()->undo();
  }
}
BENCHMARK(BM_OneUndoStepOverTenClips)->ArgName("gesture")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::drawOffScreenUnlessTold();
  QApplication app(argc, argv);
  ButtonMotion::setAnimationsEnabled(false);
  return bench::runRegisteredBenchmarks(argc, argv);
}
