// Reading and writing a large project document (2,000 tracks with keyframes and drawings), reading
// one of 20,000 plain clips, and copying a large track list the way an undo snapshot does.
// Reading is timed side by side with the tree reader the model had before, on the editor's
// documents and on two inputs that reader was slow to refuse.
#include "legacy_tree_reader.h"

#include "model/editor_track.h"
#include "model/json_coding.h"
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

// What is read: the editor's 2,000-track document with or without its drawings, one object of
// 100,000 keys (1.3 MB, refused for want of "version"), or a valid root whose 6 MB "tracks" list
// holds 3,000,000 numbers (refused at the first; the tree reader reserved room for 3,000,000
// tracks first, 2.6 GB).
enum class Input { drawings, noDrawings, manyKeys, hugeList };

QByteArray makeInput(Input input) {
  switch (input) {
    case Input::drawings: return makeDocument(true).encode();
    case Input::noDrawings: return makeDocument(false).encode();
    case Input::manyKeys: {
      QByteArray out = "{";
      for (int i = 0; i < 100000; ++i) out += "\"key" + QByteArray::number(i).rightJustified(6, '0') + "\":0,";
      return out + "\"tracks\":[]}";
    }
    case Input::hugeList: {
      QByteArray out = R"({"version":1,"isPortraitMode":false,"projectFPS":30,"tracks":[0)";
      for (int i = 1; i < 3000000; ++i) out += ",0";
      return out + "]}";
    }
  }
  return {};
}

using Reader = NoltProjectManifest (*)(const QByteArray&);

NoltProjectManifest readThroughSimdjson(const QByteArray& bytes) { return NoltProjectManifest::decode(bytes); }

void BM_ReadDocument(benchmark::State& state, Reader read, Input input) {
  const QByteArray bytes = makeInput(input);
  // The two readers must agree on the documents that read, or the comparison means nothing.
  if ((input == Input::drawings || input == Input::noDrawings) && read(bytes) != readThroughSimdjson(bytes)) {
    state.SkipWithError("the readers disagree");
    return;
  }
  for (auto _ : state) {
    try {
      const NoltProjectManifest m = read(bytes);
      benchmark::DoNotOptimize(m.tracks.size());
    } catch (const JsonCodingError& e) {
      benchmark::DoNotOptimize(e.what());
    }
  }
  state.counters["bytes"] = double(bytes.size());
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
// BM_ReadDocument/<reader>/<input> for each reader and input, the tree reader before simdjson's.
const bool kReadBenchmarks = [] {
  const std::pair<const char*, Input> inputs[] = {{"drawings", Input::drawings},
                                                  {"no_drawings", Input::noDrawings},
                                                  {"many_keys", Input::manyKeys},
                                                  {"huge_list", Input::hugeList}};
  const std::pair<const char*, Reader> readers[] = {{"tree", legacy::decodeProjectThroughTree},
                                                    {"simdjson", readThroughSimdjson}};
  for (const auto& [inputName, input] : inputs) {
    for (const auto& [readerName, reader] : readers) {
      const std::string name = std::string("BM_ReadDocument/") + readerName + "/" + inputName;
      auto* b = benchmark::RegisterBenchmark(name.c_str(), BM_ReadDocument, reader, input);
      b->Unit(benchmark::kMillisecond);
      // The tree reader takes seconds over the many keys: one read a run is enough.
      if (input == Input::manyKeys && reader != readThroughSimdjson) b->Iterations(1);
    }
  }
  return true;
}();

// A project of 20,000 clips cut from one file, alternately on two lanes (as a long edit of one
// recording is), read as the editor opens it: mostly small track objects that all name one file.
void BM_ReadClipsDocument(benchmark::State& state) {
  constexpr int kClips = 20'000;
  NoltProjectManifest m;
  m.projectFPS = 30;
  m.tracks.reserve(kClips);
  const QUrl file = QUrl::fromLocalFile(QStringLiteral("/media/recordings/take 1.mp4"));
  for (int i = 0; i < kClips; ++i) {
    TrackManifest t;
    t.id = QUuid::createUuid();
    t.sourceURL = file;
    t.timeRangeStart = (i / 2) % 600;
    t.timeRangeDuration = 1;
    t.layerIndex = i % 2;
    t.startTimeInTimeline = double(i / 2);
    m.tracks.append(std::move(t));
  }
  const QByteArray bytes = m.encode();
  for (auto _ : state) {
    const NoltProjectManifest read = NoltProjectManifest::decode(bytes);
    benchmark::DoNotOptimize(read.tracks.size());
  }
  state.counters["bytes"] = double(bytes.size());
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_ReadClipsDocument)->Unit(benchmark::kMillisecond);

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
