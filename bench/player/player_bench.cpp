// The real-time player on the benchmarks' 60 s 1080p30 H.264 file (x264's default key frame
// interval of 250 frames, so most pictures are far from a key frame). The readings:
//   playback  60 s of two 1080p video lanes (the file from 0 s on each, drawn by
//             NoltVideoCompositor) and its sound, at rate 1 on the wall clock with a silent
//             output: frames shown and frames dropped. Run it pinned to two cores to see the
//             small machine: taskset -c 0,1 bench_player --benchmark_filter=Playback
//   PlaybackOverlays  the same 60 s as an edited timeline looks: the clip full screen with a
//             17-point lookup table, the clip again as a picture-in-picture inset and a title
//             over both, frames shown and dropped (pinned to two cores: 0 dropped is the aim)
//   ProxySeek the seeks below on the clip's ProRes 422 proxy (intra-only, as the import makes it
//             and as playback uses it): p50 and p95 in milliseconds (pinned to two cores: p95
//             under 150 ms is the aim)
//             (first_ms: the first seek of the run, which meets every buffer fresh)
//   seek      40 exact seeks to times spread over the file (paused, one lane), each from the
//             call to the frame at its target on screen (the seek's completion, which comes
//             once that frame is shown): p50 and p95 in milliseconds; the same seeks by the
//             ffmpeg program beside them (FfmpegSeek), as the cost of decoding to those frames.
// The event loop sleeps between events, as the program's does: a loop that polled would take a
// core of the two from the player.
#include "platform/av/ffmpeg_player.h"
#include "platform/system/process_memory.h"
#include "render/nolt_video_compositor.h"
#include "render/nolt_video_instruction.h"
#include "support/bench_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <optional>

namespace {

using namespace tovalen;

QString g_file;

// The file's ProRes 422 proxy as the import writes it (standard profile, 10-bit 4:2:2, PCM sound,
// a QuickTime movie), made once.
QString proxyFile() {
  return bench::ensureMedia(QStringLiteral("proxy_1080p30_60s.mov"), {"-i", g_file, "-c:v", "prores", "-profile:v", "2",
                                                                      "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s16le"});
}

QUrl lookupTable() { return QUrl::fromLocalFile(bench::warmCubeFile()); }

// An item of FILE on LANES video lanes (each from 0 s), with its sound. OVERLAYS: the first lane
// gets a lookup table, the second is a picture-in-picture inset, and a title is over both.
std::shared_ptr<PlayerItem> itemOf(int lanes, const QString& file = g_file, bool overlays = false) {
  auto asset = Asset::createForPath(file);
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
    t.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), length};
    if (overlays && i == 0) t.lutURL = lookupTable();
    if (overlays && i == 1) t.layoutPreference = LayoutPreference::pip;
    lanesOf.insert(t.id(), lane->trackID());
    tracks.append(t);
  }
  QList<EditorTrack> titles;
  if (overlays) {
    EditorTrack title;
    title.textPayload = QStringLiteral("Tovalen playback benchmark");
    title.fontSize = 96;
    title.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), length};
    title.layerIndex = lanes;
    titles.append(title);
  }
  c.addMutableTrack(MediaType::Audio)->insertTimeRange({MediaTime::zero(), length}, *asset, sound, MediaTime::zero());
  auto item = std::make_shared<PlayerItem>(c);
  VideoComposition vc;
  vc.customVideoCompositorClass = [] { return std::make_shared<NoltVideoCompositor>(); };
  vc.renderSize = QSize(1920, 1080);
  vc.frameDuration = MediaTime::make(1, 30);
  vc.instructions = {std::make_shared<NoltVideoInstruction>(
      MediaTimeRange{MediaTime::zero(), length}, tracks, titles, QList<EditorTrack>{}, QList<EditorTrack>{},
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

void BM_Playback(benchmark::State& state, bool overlays) {
  for (auto _ : state) {
    auto clock = SystemClock::create();
    FFmpegPlayer player(clock, std::make_unique<SilentAudioOutput>(clock));
    int64_t shown = 0;
    QObject::connect(&player, &Player::frameChanged, [&] { ++shown; });
    bool ended = false;
    QObject::connect(&player, &Player::didPlayToEnd, [&] { ended = true; });
    player.replaceCurrentItem(itemOf(2, g_file, overlays));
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

void BM_Seek(benchmark::State& state, bool proxy) {
  const QString file = proxy ? proxyFile() : g_file;
  if (file.isEmpty()) {
    state.SkipWithError("the proxy could not be made");
    return;
  }
  for (auto _ : state) {
    auto clock = SystemClock::create();
    FFmpegPlayer player(clock, std::make_unique<SilentAudioOutput>(clock));
    player.replaceCurrentItem(itemOf(1, file));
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
    state.counters["first_ms"] = ms.front();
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

BENCHMARK_CAPTURE(BM_Playback, Playback, false)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Playback, PlaybackOverlays, true)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Seek, Seek, false)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Seek, ProxySeek, true)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FfmpegSeek)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // The allocator as the program sets it up at start.
  tovalen::configureProcessMemory();
  // Titles are laid out with Qt's fonts, which need a GUI application.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QGuiApplication app(argc, argv);
  std::printf("%s\n", tovalen::bench::affinityLine().c_str());
  return tovalen::bench::benchMain(argc, argv, tovalen::bench::ensureDecodeFile, &g_file);
}
