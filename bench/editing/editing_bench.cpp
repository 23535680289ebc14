// Structure edits through the engine on a 2,000-track timeline: a split, a ripple delete of 500
// selected clips, a multi-clip move of 500, and the lane renumbering of every track; and page
// curls laid along a lane of 500 still images. Each edit is the whole engine member: its undo
// step, the edit itself (the first write copies the track list the undo step shares), the
// timeline length and the queued rebuild (which waits on a clock that never moves, so no rebuild
// runs). "changes" counts the track-list notifications per edit.
//
// Adding an image overlay of a 50-megapixel JPEG (8660 x 5774, made once by the ffmpeg CLI): the
// picture's size comes from its header alone. BM_ImageHeader50MP times that read by itself,
// BM_AddImageOverlay50MP the whole engine member on the 2,000-track timeline, and
// BM_FullDecode50MP the decode the header read avoids, for comparison.
#include "engine/image_header.h"
#include "engine/nolt_editor_engine.h"
#include "platform/system/clock.h"
#include "platform/system/console_log.h"
#include "support/bench_support.h"
#include "support/bench_main.h"

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <benchmark/benchmark.h>

#include <functional>

namespace {

using namespace tovalen;

constexpr int kPairs = 1000;  // a picture and its sound each: 2,000 tracks

// Pictures on lanes 0, 2, 4, 6 with their sound on the lane above, 4 s each, one after another
// on every lane.
QList<EditorTrack> timeline() {
  QList<EditorTrack> tracks;
  for (int i = 0; i < kPairs; ++i) {
    EditorTrack picture;
    picture.assetURL = QUrl::fromLocalFile(QStringLiteral("/media/clip%1.mp4").arg(i % 20));
    picture.timeRangeInAsset = MediaTimeRange{MediaTime::make(i % 5, 1), MediaTime::make(4, 1)};
    picture.startTimeInTimeline = MediaTime::make(4 * (i / 4), 1);
    picture.layerIndex = 2 * (i % 4);
    EditorTrack sound(QUuid::createUuid(), picture);
    sound.isAudioOnly = true;
    sound.layerIndex = picture.layerIndex + 1;
    picture.linkedTrackID = sound.id();
    sound.linkedTrackID = picture.id();
    tracks << picture << sound;
  }
  return tracks;
}

struct Bench {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::unique_ptr<NoltEditorEngine> engine;
  QList<EditorTrack> tracks = timeline();
  int64_t changes = 0;

  Bench() {
    EngineServices services;
    services.clock = clock;
    engine = std::make_unique<NoltEditorEngine>(std::move(services));
    QObject::connect(engine.get(), &NoltEditorEngine::tracksChanged, [this] { ++changes; });
  }

  // Half the pictures (500), every other one on each lane, so that removed and kept clips take
  // turns on every lane and each gap moves the clips after it.
  QSet<QUuid> everyOtherPicture() const {
    QSet<QUuid> ids;
    for (int i = 0; i < kPairs; ++i) {
      if ((i / 4) % 2 == 0) ids.insert(tracks.at(2 * i).id());
    }
    return ids;
  }

  // Runs EDIT once per iteration on a fresh copy of the timeline, PREPARE having set it up.
  void run(benchmark::State& state, const std::function<void()>& prepare, const std::function<void()>& edit) {
    int64_t edits = 0;
    int64_t editChanges = 0;
    for (auto _ : state) {
      state.PauseTiming();
      QCoreApplication::processEvents();  // close the undo step and start the queued rebuild
      engine->setTracks(tracks);
      prepare();
      const int64_t before = changes;
      state.ResumeTiming();
      edit();
      state.PauseTiming();
      editChanges += changes - before;
      ++edits;
      state.ResumeTiming();
    }
    state.counters["changes"] = double(editChanges) / double(edits);
    state.counters["tracks"] = double(tracks.size());
  }
};

void BM_Split(benchmark::State& state) {
  Bench b;
  const EditorTrack& middle = std::as_const(b.tracks)[kPairs];  // a picture in the middle, with its sound
  const MediaTime inside = middle.startTimeInTimeline + MediaTime::make(1, 1);
  int64_t cuts = 0;
  b.run(
      state,
      [&] {
        b.engine->setSelectedTrackID(middle.id());
        b.engine->setCurrentTime(inside);
      },
      [&] { cuts += b.engine->splitTrack() ? 1 : 0; });
  if (cuts != int64_t(state.iterations())) state.SkipWithError("a split cut nothing");
}
BENCHMARK(BM_Split)->Unit(benchmark::kMicrosecond);

void BM_RippleDelete500(benchmark::State& state) {
  Bench b;
  const QSet<QUuid> selection = b.everyOtherPicture();
  b.run(
      state,
      [&] {
        b.engine->setSelectedTrackID(std::as_const(b.tracks)[0].id());
        b.engine->setSelectedTrackIDs(selection);
      },
      [&] { b.engine->rippleDeleteClips(); });
}
BENCHMARK(BM_RippleDelete500)->Unit(benchmark::kMicrosecond);

void BM_MoveClips500(benchmark::State& state) {
  Bench b;
  const QSet<QUuid> selection = b.everyOtherPicture();
  QHash<QUuid, MediaTime> dragStarts;
  for (const EditorTrack& t : b.tracks) {
    if (selection.contains(t.id())) dragStarts.insert(t.id(), t.startTimeInTimeline);
  }
  b.run(state, [&] { b.engine->setSelectedTrackIDs(selection); }, [&] { b.engine->moveClips(dragStarts, 1.5); });
}
BENCHMARK(BM_MoveClips500)->Unit(benchmark::kMicrosecond);

void BM_CompactLayerIndices(benchmark::State& state) {
  Bench b;
  // Lanes 0, 10, 20 ... 70: every track is renumbered.
  for (EditorTrack& t : b.tracks) t.layerIndex *= 10;
  b.run(state, [] {}, [&] { b.engine->compactLayerIndices(); });
}
BENCHMARK(BM_CompactLayerIndices)->Unit(benchmark::kMicrosecond);

// 500 still images of 3 s, one every 4 s on one lane (so every one but the first moves), laid end
// to end with a 1 s page curl between every two.
void BM_PageFlipLane500(benchmark::State& state) {
  Bench b;
  b.tracks.clear();
  for (int i = 0; i < 500; ++i) {
    EditorTrack image;
    image.imageURL = QUrl::fromLocalFile(QStringLiteral("/media/photo%1.png").arg(i));
    image.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), MediaTime::make(1800, 600)};
    image.startTimeInTimeline = MediaTime::make(2400 * i, 600);
    b.tracks.append(image);
  }
  b.run(state, [] {}, [&] { b.engine->applyPageFlipTransitionToLane(ImageTransition::pageCurl, 0, 1.0); });
  if (b.engine->tracks().last().startTimeInTimeline != MediaTime::make(3 * 499, 1)) state.SkipWithError("the lane was not laid out");
}
BENCHMARK(BM_PageFlipLane500)->Unit(benchmark::kMicrosecond);

// The 50-megapixel photo, made on first use; "" when ffmpeg could not make it.
const QString& photo50MP() {
  static const QString path = bench::ensureMedia(
      QStringLiteral("photo_50mp.jpg"),
      {"-f", "lavfi", "-i", "testsrc2=size=8660x5774", "-frames:v", "1", "-q:v", "3", "-pix_fmt", "yuvj420p"});
  return path;
}

void BM_ImageHeader50MP(benchmark::State& state) {
  if (photo50MP().isEmpty()) return state.SkipWithError("ffmpeg could not make the photo");
  const QUrl url = QUrl::fromLocalFile(photo50MP());
  for (auto _ : state) {
    const std::optional<QSize> size = readImagePixelSize(url);
    if (!size || size->width() != 8660) return state.SkipWithError("the header was not read");
  }
}
BENCHMARK(BM_ImageHeader50MP)->Unit(benchmark::kMillisecond);

void BM_AddImageOverlay50MP(benchmark::State& state) {
  if (photo50MP().isEmpty()) return state.SkipWithError("ffmpeg could not make the photo");
  Bench b;
  const QUrl url = QUrl::fromLocalFile(photo50MP());
  b.run(state, [] {}, [&] { b.engine->addImageOverlay(url, MediaTime::zero()); });
  if (b.engine->tracks().constLast().imageFitMode != ImageFitMode::fit) state.SkipWithError("the photo was not sized");
}
BENCHMARK(BM_AddImageOverlay50MP)->Unit(benchmark::kMillisecond);

void BM_FullDecode50MP(benchmark::State& state) {
  if (photo50MP().isEmpty()) return state.SkipWithError("ffmpeg could not make the photo");
  for (auto _ : state) {
    QImageReader reader(photo50MP());
    reader.setAllocationLimit(0);  // no limit: this reading decodes the whole picture on purpose
    const QImage image = reader.read();
    if (image.isNull()) return state.SkipWithError("the photo could not be decoded");
  }
}
BENCHMARK(BM_FullDecode50MP)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  tovalen::ConsoleLog::setSink([](const QString&) {});  // the split's line, once per iteration
  return tovalen::bench::runRegisteredBenchmarks(argc, argv);
}
