// Full decode of a 60 s 1080p30 H.264 + AAC file through the asset reader, side by side with
// `ffmpeg -i FILE -f null -` in the same run, reported as a ratio of wall-clock times.
//
// The file is made with the ffmpeg CLI into $TMPDIR/tovalen-bench-media on first use (about
// half a minute) and reused afterwards. Four readings:
//   reader/rgba    video converted to RGBA8 (what the compositor and thumbnails take)
//   reader/yuv     video passed through as decoded YUV 4:2:0 (what a re-encode takes; the
//                  same work as ffmpeg's null output, which converts nothing)
//   reader/upright a copy of the file stored with a quarter turn (as a phone stores portrait
//                  video), read as the compositor reads it: YUV 4:2:0 turned upright
//   ffmpeg_cli     the ffmpeg program decoding every stream into the null muxer
// Audio is decoded in both, on a second thread in ours. Besides, the cost of turning one YUV 4:2:0
// picture upright alone, per picture: a quarter turn (turn/1080p, turn/2160p), a half turn
// (turn/half/...), and the mirrors a display matrix may hold besides, left to right (turn/mirror/...), top to bottom
// (turn/flip/...) and across a diagonal (turn/transpose/...).
#include "platform/av/asset_reader.h"
#include "support/bench_support.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

QString g_file;
tovalen::bench::BestTimes g_best;

void readAll(benchmark::State& state, tovalen::PixelFormat format, const std::string& name, bool upright = false) {
  using namespace tovalen;
  const QString file = upright ? tovalen::bench::ensureMedia("decode_1080p30_60s_rot90.mp4",
                                                             {"-i", g_file, "-map", "0", "-c", "copy", "-metadata:s:v:0", "rotate=90"})
                               : g_file;
  if (file.isEmpty()) {
    state.SkipWithError("cannot make the file");
    return;
  }
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto reader = AssetReader::create(Asset::createForPath(file));
    if (!reader) {
      state.SkipWithError("cannot open the file");
      return;
    }
    AssetReader& r = *reader.value();
    auto* video = r.addVideoOutput(r.asset()->tracks(MediaType::Video).value().at(0), {.pixelFormat = format, .upright = upright, .size = {}, .threadCount = 0});
    auto* audio = r.addAudioOutput(r.asset()->tracks(MediaType::Audio).value().at(0), {});
    r.startReading();
    int64_t frames = 0;
    std::thread audioThread([audio] {
      while (audio->copyNextBuffer()) {
      }
    });
    while (auto f = video->copyNextFrame()) {
      benchmark::DoNotOptimize(f->data());
      ++frames;
    }
    audioThread.join();
    if (r.status() != AssetReader::Status::Completed) state.SkipWithError("reader did not complete");
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["fps"] = static_cast<double>(frames) / s;
    g_best.record(name, s);
  }
}

void BM_ReaderRGBA(benchmark::State& state) { readAll(state, tovalen::PixelFormat::RGBA8, "reader/rgba"); }
void BM_ReaderYUV(benchmark::State& state) { readAll(state, tovalen::PixelFormat::YUV420P, "reader/yuv"); }
void BM_ReaderUpright(benchmark::State& state) { readAll(state, tovalen::PixelFormat::YUV420P, "reader/upright", true); }

// One YUV 4:2:0 picture of state.range(0) x state.range(1) turned state.range(2) quarters
// clockwise, after a mirror left to right when state.range(3) is 1.
void BM_Turn(benchmark::State& state) {
  const auto orientation = tovalen::PictureOrientation::turned(int(state.range(2)), state.range(3) != 0);
  const tovalen::bench::TestFrame source = tovalen::bench::testsrcFrame(int(state.range(0)), int(state.range(1)));
  if (source.frame.isNull()) {
    state.SkipWithError("cannot make the picture");
    return;
  }
  for (auto _ : state) {
    const tovalen::Frame turned = source.frame.oriented(orientation);
    benchmark::DoNotOptimize(turned.constData());
  }
}

void BM_FfmpegCli(benchmark::State& state) {
  for (auto _ : state) {
    const auto s = tovalen::bench::timeCommand("ffmpeg", {"-v", "error", "-nostdin", "-i", g_file, "-f", "null", "-"});
    if (!s) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    state.SetIterationTime(*s);
    g_best.record("ffmpeg_cli", *s);
  }
}

// Interleaved registration order, so slow drift of the machine affects both sides alike.
BENCHMARK(BM_FfmpegCli)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReaderYUV)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReaderRGBA)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReaderUpright)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Turn)->Name("turn/1080p")->Args({1920, 1080, 1, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Turn)->Name("turn/2160p")->Args({3840, 2160, 1, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Turn)->Name("turn/half/1080p")->Args({1920, 1080, 2, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Turn)->Name("turn/half/2160p")->Args({3840, 2160, 2, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Turn)->Name("turn/mirror/1080p")->Args({1920, 1080, 0, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Turn)->Name("turn/mirror/2160p")->Args({3840, 2160, 0, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Turn)->Name("turn/flip/1080p")->Args({1920, 1080, 2, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Turn)->Name("turn/flip/2160p")->Args({3840, 2160, 2, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Turn)->Name("turn/transpose/1080p")->Args({1920, 1080, 3, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Turn)->Name("turn/transpose/2160p")->Args({3840, 2160, 3, 1})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return tovalen::bench::benchMain(argc, argv, tovalen::bench::ensureDecodeFile, &g_file, [] {
    for (const char* name : {"reader/yuv", "reader/rgba", "reader/upright"}) g_best.printRatio(name, "ffmpeg_cli");
  });
}
