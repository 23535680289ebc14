// The inspector column over 500 tracks: a change of the selection to the painted column (the
// cards made anew, laid out and drawn once, the cards they replace deleted), a change of the
// tracks while a clip plays (the cards refreshed in place, what changed drawn), and the undo step
// of a press over ten clips, as one step of the edit gesture (gesture=1) and as one step per clip
// (gesture=0, the form without gestures), each undone again; a key typed into a title's text
// editor to the editor painted again; the rebuilds a "Temperature" drag asks for; and the undo
// step of a "Brightness" drag, one per drag (gesture=1) or one per move (gesture=0).
#include "engine/nolt_editor_engine.h"
#include "support/bench_main.h"
#include "ui/editor/state/editor_view_state.h"
#include "platform/system/undo_manager.h"
#include "ui/inspector/inspector_controls.h"
#include "ui/inspector/inspector_panel.h"
#include "ui/inspector/mix_effects_cards.h"
#include "ui/inspector/text_shape_cards.h"
#include "ui/kit/motion.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextEdit>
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

// A key typed into the Text Content editor of a title, to the editor painted again (the
// track written, the step of the burst, the rebuild put off, the column refreshed in place).
void BM_KeystrokeToRepaintedTextEditor(benchmark::State& state) {
  Fixture f;
  f.engine->setSelectedTrackID(f.ids[43]);
  QCoreApplication::processEvents();
  auto* card = qobject_cast<TextContentCard*>(f.panel->content(InspectorCardKey::textContent));
  QPlainTextEdit* editor = card->editor();
  editor->setFocus();
  editor->moveCursor(QTextCursor::End);
  QCoreApplication::processEvents();
  const int builds = f.panel->buildCount();
  qint64 slowest = 0;
  int i = 0;
  for (auto _ : state) {
    // A letter, then Backspace: the title keeps its length.
    const bool letter = i++ % 2 == 0;
    QElapsedTimer t;
    t.start();
    QKeyEvent press(QEvent::KeyPress, letter ? Qt::Key_A : Qt::Key_Backspace, Qt::NoModifier,
                    letter ? QStringLiteral("a") : QString());
    QApplication::sendEvent(editor, &press);
    QCoreApplication::processEvents();  // the editor and the column repainted
    slowest = std::max(slowest, t.nsecsElapsed());
  }
  state.counters["slowest_ms"] = double(slowest) / 1e6;
  state.counters["remade"] = f.panel->buildCount() - builds;
}
BENCHMARK(BM_KeystrokeToRepaintedTextEditor)->Unit(benchmark::kMillisecond);

/// The Visual Effects card of a Vivid video clip over the 500 tracks.
VisualEffectsCard* vividCard(Fixture& f) {
  f.engine->updateTrack(f.ids[40], [](EditorTrack& t) { t.style = TrackStyle::vivid; });
  f.engine->setSelectedTrackID(f.ids[40]);
  QCoreApplication::processEvents();
  return qobject_cast<VisualEffectsCard*>(f.panel->content(InspectorCardKey::visualEffects));
}

// A second's drag of "Temperature" at 60 moves a second: how many rebuilds it asks the engine
// for (the engine keeps only the newest of those waiting).
void BM_TemperatureDragRebuildRequests(benchmark::State& state) {
  Fixture f;
  GradingSlider* slider = vividCard(f)->gradingSlider(QStringLiteral("Temperature"));
  double requests = 0;
  int drags = 0;
  for (auto _ : state) {
    const int64_t before = f.engine->rebuildReentrancyCounter();
    slider->onEditingBegan();
    for (int move = 0; move < 60; ++move) {
      slider->onChanged(6500.0f - 50.0f * float(move));
      QCoreApplication::processEvents();
    }
    slider->onEditingEnded();
    QCoreApplication::processEvents();
    requests += double(f.engine->rebuildReentrancyCounter() - before);
    ++drags;
    f.engine->undoManager()->undo();
  }
  state.counters["requests_per_s"] = requests / drags;
}
BENCHMARK(BM_TemperatureDragRebuildRequests)->Unit(benchmark::kMillisecond);

// A "Brightness" drag of 60 moves over the 500 tracks, with its one undo step (gesture=1) or
// with a step per move (gesture=0, the form without gestures), and undone again.
void BM_GradingDragUndoStep(benchmark::State& state) {
  Fixture f;
  GradingSlider* slider = vividCard(f)->gradingSlider(QStringLiteral("Brightness"));
  const bool gesture = state.range(0) == 1;
  const QUuid id = f.ids[40];
  int steps = 0;
  int drags = 0;
  for (auto _ : state) {
    const int before = f.engine->undoManager()->undoCount();
    if (gesture) slider->onEditingBegan();
    for (int move = 0; move < 60; ++move) {
      const float v = float(move) / 60.0f;
      if (gesture) {
        slider->onChanged(v);
      } else {
        f.engine->pushUndo(QStringLiteral("Update Grading"));
        f.engine->updateTrack(id, [v](EditorTrack& t) { t.brightness = v; });
      }
      QCoreApplication::processEvents();
    }
    if (gesture) slider->onEditingEnded();
    QCoreApplication::processEvents();
    steps += f.engine->undoManager()->undoCount() - before;
    ++drags;
    while (f.engine->undoManager()->undoCount() > before) f.engine->undoManager()->undo();
  }
  state.counters["steps_per_drag"] = double(steps) / drags;
}
BENCHMARK(BM_GradingDragUndoStep)->ArgName("gesture")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::drawOffScreenUnlessTold();
  QApplication app(argc, argv);
  ButtonMotion::setAnimationsEnabled(false);
  return bench::runRegisteredBenchmarks(argc, argv);
}
