// The real-time player on the benchmarks' 60 s 1080p30 H.264 file (x264's default key frame
// interval of 250 frames, so most pictures are far from a key frame). Two readings:
//   playback  60 s of two 1080p video lanes (the file from 0 s on each, drawn by
//             NoltVideoCompositor) and its sound, at rate 1 on the wall clock with a silent
//             output: frames shown and frames dropped. Run it pinned to two cores to see the
//             small machine: taskset -c 0,1 bench_player --benchmark_filter=Playback
//   seek      40 exact seeks to times spread over the file (paused, one lane), each from the
//             call to the frame at its target on screen (the seek's completion, which comes
//             once that frame is shown): p50 and p95 in milliseconds; the same seeks by the
//             ffmpeg program beside them (FfmpegSeek), as the cost of decoding to those frames.
// The event loop sleeps between events, as the program's does: a loop that polled would take a
// core of the two from the player.
#include "platform/av/ffmpeg_player.h"
#include "render/nolt_video_compositor.h"
#include "render/nolt_video_instruction.h"
#include "support/bench_support.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <optional>

namespace {

using namespace tovalen;

QString g_file;

// An item of the file on LANES video lanes (each from 0 s), with its sound.
std::shared_ptr<PlayerItem> itemOf(int lanes) {
  auto asset = Asset::createForPath(g_file);
  const AssetTrack picture = asset->tracks(MediaType::Video).value().at(0);
  const AssetTrack sound = asset->tracks(MediaType::Audio).value().at(0);
  const MediaTime length = MediaTime::make(60, 1);
  MutableComposition c;
  QList<EditorTrack> tracks;
  QHash<QUuid, int32_t> lanesOf;
  for (int i = 0; i < lanes; ++i) {
    MutableCompositionTrack* lane = c.addMutableTrack(MediaType::Video);
    lane->insertTimeRange({MediaTime::zero(), length}, *asset, picture, MediaTime::zero());
    EditorTrack t;
    t.assetURL = asset->url();
    t.layerIndex = i;
    lanesOf.insert(t.id(), lane->trackID());
    tracks.append(t);
  }
  c.addMutableTrack(MediaType::Audio)->insertTimeRange({MediaTime::zero(), length}, *asset, sound, MediaTime::zero());
  auto item = std::make_shared<PlayerItem>(c);
  VideoComposition vc;
  vc.customVideoCompositorClass = [] { return std::make_shared<NoltVideoCompositor>(); };
  vc.renderSize = QSize(1920, 1080);
  vc.frameDuration = MediaTime::make(1, 30);
  vc.instructions = {std::make_shared<NoltVideoInstruction>(
      MediaTimeRange{MediaTime::zero(), length}, tracks, QList<EditorTrack>{}, QList<EditorTrack>{}, QList<EditorTrack>{},
      QList<EditorTrack>{}, QList<EditorTrack>{}, QList<EditorTrack>{}, lanesOf, false, MediaTime::zero(),
      QSizeF(1920, 1080), QSizeF(1920, 1080))};
  item->setVideoComposition(vc);
  return item;
}

// Runs the event loop until DONE (looked at after every event and every 5 ms) or LIMIT passed.
void runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  QTimer beat;
  beat.start(5);
  while (!done() && std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void BM_Playback(benchmark::State& state) {
  for (auto _ : state) {
    auto clock = SystemClock::create();
    FFmpegPlayer player(clock, std::make_unique<SilentAudioOutput>(clock));
    int64_t shown = 0;
    QObject::connect(&player, &Player::frameChanged, [&] { ++shown; });
    bool ended = false;
    QObject::connect(&player, &Player::didPlayToEnd, [&] { ended = true; });
    player.replaceCurrentItem(itemOf(2));
    const auto t0 = std::chrono::steady_clock::now();
    player.play();
    runUntil([&] { return ended; }, std::chrono::seconds(90));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    state.counters["shown"] = static_cast<double>(shown);
    state.counters["dropped"] = static_cast<double>(player.droppedFrameCount());
    if (!ended) state.SkipWithError("playback did not reach the end within 90 s");
  }
}

void BM_Seek(benchmark::State& state) {
  for (auto _ : state) {
    auto clock = SystemClock::create();
    FFmpegPlayer player(clock, std::make_unique<SilentAudioOutput>(clock));
    player.replaceCurrentItem(itemOf(1));
    runUntil([&] { return player.currentItem()->status() != PlayerItemStatus::Unknown; }, std::chrono::seconds(30));
    std::vector<double> ms;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; ++i) {
      // Frame numbers spread over the file by a fixed stride, so most lie deep inside a group.
      const MediaTime target = MediaTime::make((i * 877 + 131) % 1790, 30);
      bool done = false;
      const auto s0 = std::chrono::steady_clock::now();
      auto s1 = s0;
      player.seek(target, MediaTime::zero(), MediaTime::zero(), [&](bool) {
        done = true;
        s1 = std::chrono::steady_clock::now();
      });
      runUntil([&] { return done; }, std::chrono::seconds(30));
      ms.push_back(std::chrono::duration<double, std::milli>(s1 - s0).count());
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
    state.counters["max_ms"] = ms.back();
  }
}

// The same 40 exact seeks done by the ffmpeg program, one process each (its "-ss" before the
// input decodes from the key frame before the time and drops the frames before it): what a frame
// deep in a 250-picture group costs to reach by decoding on this machine.
void BM_FfmpegSeek(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<double> ms;
    for (int i = 0; i < 40; ++i) {
      const double seconds = double((i * 877 + 131) % 1790) / 30;
      const std::optional<double> took =
          bench::timeCommand(QStringLiteral("ffmpeg"), {"-v", "error", "-nostdin", "-threads", "0", "-ss", QString::number(seconds, 'f', 4), "-i",
                                                   g_file, "-an", "-frames:v", "1", "-f", "null", "-"});
      if (!took) {
        state.SkipWithError("ffmpeg did not run");
        return;
      }
      ms.push_back(*took * 1000);
    }
    std::sort(ms.begin(), ms.end());
    state.SetIterationTime(0.001 * std::accumulate(ms.begin(), ms.end(), 0.0));
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
    state.counters["max_ms"] = ms.back();
  }
}

BENCHMARK(BM_Playback)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Seek)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FfmpegSeek)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return tovalen::bench::benchMain(argc, argv, tovalen::bench::ensureDecodeFile, &g_file);
}
