// Reading and writing a large project document (2,000 tracks with keyframes and drawings), and
// copying a large track list the way an undo snapshot does.
#include "model/editor_track.h"
#include "model/project_document.h"

#include <benchmark/benchmark.h>

namespace tovalen {
namespace {

constexpr int kTracks = 2000;

TrackManifest makeTrack(int i, bool withDrawings = true) {
  TrackManifest t;
  t.id = QUuid::createUuid();
  t.timeRangeStart = i * 0.5;
  t.timeRangeDuration = 4.0 + (i % 7) / 3.0;
  t.startTimeInTimeline = i * 1.25;
  t.layerIndex = i % 6;
  t.volume = 0.8f;
  t.styleRawValue = QStringLiteral("Cinematic");
  t.playbackRate = 1.0f + float(i % 3) * 0.25f;
  t.normalizedPositionX = 0.5;
  t.normalizedPositionY = 0.5;
  t.boxSizeWidth = 0.6;
  t.boxSizeHeight = 0.2;
  t.fontName = QStringLiteral("Helvetica-Bold");
  t.fontSize = 72;
  t.textColor = RGBColor::white;
  t.backgroundColor = RGBColor::clear;
  t.isTypewriter = false;
  // Every track carries 10 position and 10 crop-scale keyframes.
  QList<PositionKeyframe> positions;
  QList<CropScaleKeyframe> crops;
  for (int k = 0; k < 10; ++k) {
    positions.append({MediaTime::make(int64_t(i) * 750 + k * 60, 600), QPointF(k / 10.0 - 0.5, 0.3 - k / 20.0)});
    crops.append({MediaTime::make(int64_t(i) * 750 + k * 60, 600), 1.0f + float(k) * 0.1f});
  }
  t.positionKeyframes = positions;
  t.cropScaleKeyframes = crops;
  switch (i % 4) {
    case 0:  // video clip
      t.sourceURL = QUrl::fromLocalFile(QStringLiteral("/media/clip %1.mp4").arg(i % 50));
      t.sourceBookmark = QByteArray(120, char('a' + i % 26));
      break;
    case 1: {  // drawing: 4 strokes of 100 points
      if (!withDrawings) break;
      DrawingPayload drawing;
      for (int s = 0; s < 4; ++s) {
        DrawingStroke stroke(DrawingTool::pen, RGBColor{0.2, 0.4, 0.6, 1}, 4);
        for (int p = 0; p < 100; ++p) stroke.addPoint(QPointF(p / 100.0, 0.5 + s / 10.0 + p / 1000.0));
        drawing.strokes.append(stroke);
      }
      t.drawingPayload = drawing;
      break;
    }
    case 2:  // text
      t.textPayload = QStringLiteral("Caption number %1 with a little text").arg(i);
      break;
    default:  // effect and shape
      t.effectPayload = EffectPayload(EffectType::snow, 0.7f, 1.2f, RGBColor::white, 0);
      t.shapePayload = ShapePayload(ShapeType::roundedRectangle);
      break;
  }
  return t;
}

// 2,000 tracks, each with 10 position and 10 crop-scale keyframes; with WITHDRAWINGS every
// fourth track is a drawing of 4 strokes x 100 points (most of the document's bytes).
NoltProjectManifest makeDocument(bool withDrawings = true) {
  NoltProjectManifest m;
  m.projectFPS = 30;
  m.tracks.reserve(kTracks);
  for (int i = 0; i < kTracks; ++i) m.tracks.append(makeTrack(i, withDrawings));
  return m;
}

void BM_EncodeDocument(benchmark::State& state) {
  const NoltProjectManifest m = makeDocument(state.range(0) != 0);
  qsizetype bytes = 0;
  for (auto _ : state) {
    const QByteArray out = m.encode();
    bytes = out.size();
    benchmark::DoNotOptimize(out.constData());
  }
  state.counters["bytes"] = double(bytes);
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_EncodeDocument)->ArgName("drawings")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_DecodeDocument(benchmark::State& state) {
  const QByteArray bytes = makeDocument(state.range(0) != 0).encode();
  for (auto _ : state) {
    const NoltProjectManifest m = NoltProjectManifest::decode(bytes);
    benchmark::DoNotOptimize(m.tracks.size());
  }
  state.counters["bytes"] = double(bytes.size());
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_DecodeDocument)->ArgName("drawings")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// An undo snapshot copies the whole track list; large contents must be shared, not copied.
void BM_CopyTrackList(benchmark::State& state) {
  const NoltProjectManifest m = makeDocument();
  std::vector<EditorTrack> tracks;
  tracks.reserve(kTracks);
  for (const TrackManifest& t : m.tracks) {
    EditorTrack e(t.id);
    e.drawingPayload = t.drawingPayload;
    e.textPayload = t.textPayload;
    e.setPositionKeyframes(*t.positionKeyframes);
    e.setCropScaleKeyframes(*t.cropScaleKeyframes);
    tracks.push_back(e);
  }
  for (auto _ : state) {
    std::vector<EditorTrack> snapshot = tracks;
    benchmark::DoNotOptimize(snapshot.data());
  }
}
BENCHMARK(BM_CopyTrackList)->Unit(benchmark::kMicrosecond);

// One frame's interpolation work for a track with 10 keys of each kind.
void BM_Interpolate(benchmark::State& state) {
  const TrackManifest t = makeTrack(0);
  EditorTrack e;
  e.setPositionKeyframes(*t.positionKeyframes);
  e.setCropScaleKeyframes(*t.cropScaleKeyframes);
  int64_t tick = 0;
  for (auto _ : state) {
    const MediaTime at = MediaTime::make(tick++ % 700, 600);
    benchmark::DoNotOptimize(e.interpolatedCropScale(at));
    benchmark::DoNotOptimize(e.interpolatedPosition(at));
  }
}
BENCHMARK(BM_Interpolate);

}  // namespace
}  // namespace tovalen

BENCHMARK_MAIN();
