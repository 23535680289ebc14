// Offline rendering of a 1080p composition of two video lanes through NoltVideoCompositor: 10 s of
// the benchmarks' 60 s 1080p30 H.264 file on each lane (from 0 s and from 20 s), one instruction
// that requires both, frames at 1/30 s. Two readings:
//   video        every output frame pulled on one thread (both lanes decoded, converted to RGBA
//                and handed to the compositor, which draws the lower one)
//   video+audio  the same with the file's sound on an audio lane, mixed on a second thread as an
//                export's pump does
// Reported as output frames per second of wall-clock time.
#include "platform/av/composition_renderer.h"
#include "render/nolt_video_compositor.h"
#include "render/nolt_video_instruction.h"
#include "support/bench_support.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace {

using namespace tovalen;

QString g_file;

struct TwoLanes {
  std::shared_ptr<Composition> composition;
  std::shared_ptr<VideoComposition> video;
};

TwoLanes twoLanes(bool withAudio) {
  auto asset = Asset::createForPath(g_file);
  const AssetTrack picture = asset->tracks(MediaType::Video).value().at(0);
  const MediaTime ten = MediaTime::make(10, 1);
  MutableComposition c;
  MutableCompositionTrack* lower = c.addMutableTrack(MediaType::Video);
  MutableCompositionTrack* upper = c.addMutableTrack(MediaType::Video);
  lower->insertTimeRange({MediaTime::zero(), ten}, *asset, picture, MediaTime::zero());
  upper->insertTimeRange({MediaTime::make(20, 1), ten}, *asset, picture, MediaTime::zero());
  if (withAudio)
    c.addMutableTrack(MediaType::Audio)->insertTimeRange({MediaTime::zero(), ten}, *asset,
                                                         asset->tracks(MediaType::Audio).value().at(0), MediaTime::zero());
  EditorTrack a, b;
  a.assetURL = b.assetURL = asset->url();
  b.layerIndex = 1;
  auto vc = std::make_shared<VideoComposition>();
  vc->customVideoCompositorClass = [] { return std::make_shared<NoltVideoCompositor>(); };
  vc->renderSize = QSize(1920, 1080);
  vc->frameDuration = MediaTime::make(1, 30);
  vc->instructions = {std::make_shared<NoltVideoInstruction>(
      MediaTimeRange{MediaTime::zero(), ten}, QList<EditorTrack>{a, b}, QList<EditorTrack>{}, QList<EditorTrack>{},
      QList<EditorTrack>{}, QList<EditorTrack>{}, QList<EditorTrack>{}, QList<EditorTrack>{},
      QHash<QUuid, int32_t>{{a.id(), lower->trackID()}, {b.id(), upper->trackID()}}, false, MediaTime::zero(),
      QSizeF(1920, 1080), QSizeF(1920, 1080))};
  return {std::make_shared<Composition>(c), vc};
}

void render(benchmark::State& state, bool withAudio) {
  const TwoLanes lanes = twoLanes(withAudio);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    CompositionRenderer renderer(lanes.composition, lanes.video, nullptr);
    std::thread audio;
    if (withAudio) {
      audio = std::thread([&renderer] {
        while (std::holds_alternative<AudioBuffer>(renderer.nextAudioBuffer())) {
        }
      });
    }
    int64_t frames = 0;
    for (;;) {
      MediaPull pull = renderer.nextVideoFrame();
      if (auto* f = std::get_if<Frame>(&pull)) {
        benchmark::DoNotOptimize(f->constData());
        ++frames;
        continue;
      }
      if (std::holds_alternative<MediaError>(pull)) state.SkipWithError("rendering failed");
      break;
    }
    if (audio.joinable()) audio.join();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["fps"] = static_cast<double>(frames) / s;
  }
}

void BM_RenderTwoLanes(benchmark::State& state) { render(state, false); }
void BM_RenderTwoLanesWithAudio(benchmark::State& state) { render(state, true); }

BENCHMARK(BM_RenderTwoLanes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RenderTwoLanesWithAudio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return tovalen::bench::benchMain(argc, argv, tovalen::bench::ensureDecodeFile, &g_file);
}
