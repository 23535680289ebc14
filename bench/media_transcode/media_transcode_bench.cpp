// The constant-frame-rate copy of a 60 s 1080p30 H.264 + AAC file, side by side with the ffmpeg
// CLI doing the same conversion (60 fps, libx264 with the same preset and average bit rate,
// stereo 48 kHz AAC at 128 kbit/s) in the same run, reported as a ratio of wall-clock times.
//
// The source is made with the ffmpeg CLI into $TMPDIR/tovalen-bench-media on first use and
// reused afterwards; the copies go to a temporary folder and are removed.
#include "media/vfr_transcoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace {

QString g_file;
QTemporaryDir* g_out = nullptr;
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

void record(const std::string& name, double seconds) {
  auto it = g_seconds.find(name);
  if (it == g_seconds.end() || seconds < it->second) g_seconds[name] = seconds;
}

void BM_Transcoder(benchmark::State& state) {
  using namespace tovalen;
  int run = 0;
  for (auto _ : state) {
    const QString out = g_out->filePath(QString("ours_%1.mp4").arg(run++));
    const auto t0 = std::chrono::steady_clock::now();
    const auto error = VFRTranscoder::shared().transcodeToCFR(QUrl::fromLocalFile(g_file), QUrl::fromLocalFile(out));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (error) {
      state.SkipWithError(error->description.toStdString().c_str());
      return;
    }
    state.SetIterationTime(s);
    state.counters["x_realtime"] = 60.0 / s;
    record("transcoder", s);
    QFile::remove(out);
  }
}

void BM_FfmpegCli(benchmark::State& state) {
  using namespace tovalen;
  // The same average bit rate the transcoder picks for this source.
  const auto tracks = Asset::createForPath(g_file)->tracks(MediaType::Video);
  const int64_t bitRate = VFRTranscoder::averageBitRate(tracks.ok() ? tracks->front().estimatedDataRate : 0.f);
  int run = 0;
  for (auto _ : state) {
    const QString out = g_out->filePath(QString("cli_%1.mp4").arg(run++));
    const auto t0 = std::chrono::steady_clock::now();
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-nostdin", "-y", "-i", g_file, "-vf", "fps=60", "-c:v", "libx264", "-preset", "veryfast",
                       "-b:v", QString::number(bitRate), "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", "-ar", "48000",
                       "-b:a", "128k", out});
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    state.counters["x_realtime"] = 60.0 / s;
    record("ffmpeg_cli", s);
    QFile::remove(out);
  }
}

// Interleaved registration order, so slow drift of the machine affects both sides alike.
BENCHMARK(BM_FfmpegCli)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Transcoder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  av_log_set_level(AV_LOG_ERROR);
  g_file = ensureFile();
  if (g_file.isEmpty()) {
    std::fprintf(stderr, "could not make the benchmark file (is ffmpeg installed?)\n");
    return 1;
  }
  QTemporaryDir out;
  g_out = &out;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto cli = g_seconds.find("ffmpeg_cli");
  const auto ours = g_seconds.find("transcoder");
  if (cli != g_seconds.end() && ours != g_seconds.end())
    std::printf("ratio transcoder / ffmpeg_cli = %.3f (best of runs: %.3f s vs %.3f s)\n", ours->second / cli->second,
                ours->second, cli->second);
  return 0;
}
