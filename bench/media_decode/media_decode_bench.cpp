// Full decode of a 60 s 1080p30 H.264 + AAC file through the asset reader, side by side with
// `ffmpeg -i FILE -f null -` in the same run, reported as a ratio of wall-clock times.
//
// The file is made with the ffmpeg CLI into $TMPDIR/tovalen-bench-media on first use (about
// half a minute) and reused afterwards. Three readings:
//   reader/rgba   video converted to RGBA8 (what the compositor and thumbnails take)
//   reader/yuv    video passed through as decoded YUV 4:2:0 (what a re-encode takes; the
//                 same work as ffmpeg's null output, which converts nothing)
//   ffmpeg_cli    the ffmpeg program decoding every stream into the null muxer
// Audio is decoded in both, on a second thread in ours.
#include "platform/av/asset_reader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

namespace {

QString g_file;
std::map<std::string, double> g_seconds;  // best wall-clock time per benchmark

QString ensureFile() {
  const QString dir = QDir::tempPath() + "/tovalen-bench-media";
  QDir().mkpath(dir);
  const QString path = dir + "/decode_1080p30_60s.mp4";
  if (QFileInfo(path).size() > 0) return path;
  std::fprintf(stderr, "making %s ...\n", qPrintable(path));
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  const QString partial = dir + "/decode_1080p30_60s.partial.mp4";
  p.start("ffmpeg", {"-y", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-f", "lavfi",
                     "-i", "sine=frequency=440:sample_rate=48000", "-t", "60", "-c:v", "libx264", "-preset", "veryfast",
                     "-b:v", "12M", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", partial});
  if (!p.waitForFinished(-1) || p.exitCode() != 0) return {};
  QFile::rename(partial, path);
  return path;
}

void record(const benchmark::State& state, const std::string& name, double seconds) {
  (void)state;
  auto it = g_seconds.find(name);
  if (it == g_seconds.end() || seconds < it->second) g_seconds[name] = seconds;
}

void readAll(benchmark::State& state, tovalen::PixelFormat format, const std::string& name) {
  using namespace tovalen;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto reader = AssetReader::create(Asset::createForPath(g_file));
    if (!reader) {
      state.SkipWithError("cannot open the file");
      return;
    }
    AssetReader& r = *reader.value();
    auto* video = r.addVideoOutput(r.asset()->tracks(MediaType::Video).value().at(0), {.pixelFormat = format, .size = {}, .threadCount = 0});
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
    record(state, name, s);
  }
}

void BM_ReaderRGBA(benchmark::State& state) { readAll(state, tovalen::PixelFormat::RGBA8, "reader/rgba"); }
void BM_ReaderYUV(benchmark::State& state) { readAll(state, tovalen::PixelFormat::YUV420P, "reader/yuv"); }

void BM_FfmpegCli(benchmark::State& state) {
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-nostdin", "-i", g_file, "-f", "null", "-"});
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    record(state, "ffmpeg_cli", s);
  }
}

// Interleaved registration order, so slow drift of the machine affects both sides alike.
BENCHMARK(BM_FfmpegCli)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReaderYUV)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReaderRGBA)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  av_log_set_level(AV_LOG_ERROR);
  g_file = ensureFile();
  if (g_file.isEmpty()) {
    std::fprintf(stderr, "could not make the benchmark file (is ffmpeg installed?)\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto cli = g_seconds.find("ffmpeg_cli");
  if (cli != g_seconds.end()) {
    for (const char* name : {"reader/yuv", "reader/rgba"}) {
      auto it = g_seconds.find(name);
      if (it != g_seconds.end())
        std::printf("ratio %s / ffmpeg_cli = %.3f (best of runs: %.3f s vs %.3f s)\n", name, it->second / cli->second, it->second,
                    cli->second);
    }
  }
  return 0;
}
