// Engine costs on the main thread: recording an undo step over a large timeline with drawings
// (the snapshot must share the track list, so its cost does not grow with the payloads), and
// saving a large project (manifest, bookmarks, encoding and the atomic write).
#include "engine/nolt_editor_engine.h"
#include "platform/system/console_log.h"
#include "support/bench_main.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

using namespace tovalen;

// Tracks start 1 s apart and last 5 s, over 8 layers, so those sharing a layer never overlap:
// track 0 covers 0 to 5 s and track 8 starts at 8 s.
EditorTrack drawingTrack(int i, int strokes, int points) {
  EditorTrack t;
  t.textPayload = QStringLiteral("Note %1").arg(i);
  t.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), MediaTime::make(5, 1)};
  t.startTimeInTimeline = MediaTime::make(i, 1);
  t.layerIndex = i % 8;
  DrawingPayload drawing;
  for (int s = 0; s < strokes; ++s) {
    QList<DrawingPointValues> path;
    // Dividing as double keeps the fractions: 200 points run from 0 to 0.995 across, and 10
    // strokes sit at 0 to 0.9.
    for (int p = 0; p < points; ++p) path.append(DrawingPointValues{p / double(points), s / double(strokes)});
    drawing.strokes.append(DrawingStroke(QUuid::createUuid(), DrawingTool::pen, RGBColor::white, 3.0, path));
  }
  t.drawingPayload = drawing;
  return t;
}

void BM_PushUndo(benchmark::State& state) {
  const int trackCount = int(state.range(0));
  NoltEditorEngine engine;
  QList<EditorTrack> tracks;
  for (int i = 0; i < trackCount; ++i) tracks.append(drawingTrack(i, 10, 200));
  engine.setTracks(tracks);
  // QList shares its storage until a write detaches it, so an unchanged address after the loop
  // shows that no push forced a deep copy.
  const void* storage = engine.tracks().constData();
  int steps = 0;
  for (auto _ : state) {
    engine.pushUndo(QStringLiteral("Draw"));
    // Pausing the timer has a cost of its own, so it is done once per 64 pushes instead of after
    // each.
    if (++steps % 64 == 0) {
      state.PauseTiming();
      QCoreApplication::processEvents();  // close the step, as the event loop does between edits
      state.ResumeTiming();
    }
  }
  if (engine.tracks().constData() != storage) state.SkipWithError("the track list was copied");
  state.counters["points"] = double(trackCount) * 10 * 200;
}
BENCHMARK(BM_PushUndo)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

// With 2000 tracks, every fourth is a drawing of 4 x 50 points (500 in all) and the other 1500 are
// clips with two position keyframes.
void BM_SaveProject(benchmark::State& state) {
  const int trackCount = int(state.range(0));
  QTemporaryDir dir;
  QStringList media;
  for (int f = 0; f < 20; ++f) {
    const QString path = dir.filePath(QStringLiteral("clip%1.mp4").arg(f));
    QFile file(path);
    // An error set before the loop makes it run no iterations, though the rest of the setup still
    // executes.
    if (!file.open(QIODevice::WriteOnly) || file.write("media") != 5) state.SkipWithError("cannot make media files");
    media.append(path);
  }
  QList<EditorTrack> tracks;
  for (int i = 0; i < trackCount; ++i) {
    EditorTrack t;
    if (i % 4 == 3) {
      t = drawingTrack(i, 4, 50);
    } else {
      t.assetURL = QUrl::fromLocalFile(media[i % media.size()]);
      t.timeRangeInAsset = MediaTimeRange{MediaTime::make(i, 10), MediaTime::make(4, 1)};
      // Starts are 4 s apart and each clip lasts 4 s, so clips never overlap, whatever their
      // layer.
      t.startTimeInTimeline = MediaTime::make(i * 4, 1);
      t.layerIndex = i % 4;
      t.setPositionKeyframes({PositionKeyframe{MediaTime::make(0, 1), QPointF(0, 0)},
                              PositionKeyframe{MediaTime::make(2, 1), QPointF(0.5, -0.5)}});
    }
    tracks.append(t);
  }
  NoltEditorEngine engine;
  engine.setTracks(tracks);
  const QString path = dir.filePath(QStringLiteral("Big.nolt"));
  engine.setCurrentProjectURL(QUrl::fromLocalFile(path));
  // An empty sink keeps the cost of printing log lines out of the timing.
  ConsoleLog::setSink([](const QString&) {});
  for (auto _ : state) {
    bool saved = false;
    // The result is read right after the call, so the callback has to run before saveProject
    // returns.
    engine.saveProject([&](bool ok) { saved = ok; });
    if (!saved) state.SkipWithError("save failed");
  }
  ConsoleLog::setSink(nullptr);
  state.counters["bytes"] = double(QFile(path).size());
}
BENCHMARK(BM_SaveProject)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The application object must exist before BM_PushUndo processes events, and outlive the run.
  QCoreApplication app(argc, argv);
  return tovalen::bench::runRegisteredBenchmarks(argc, argv);
}
