// The constant-frame-rate copy of a 60 s 1080p30 H.264 + AAC file, side by side with the ffmpeg
// CLI doing the same conversion (60 fps, libx264 with the same preset and average bit rate,
// stereo 48 kHz AAC at 128 kbit/s) in the same run, reported as a ratio of wall-clock times.
//
// The source is made with the ffmpeg CLI into $TMPDIR/tovalen-bench-media on first use and
// reused afterwards; the copies go to a temporary folder and are removed.
#include "media/vfr_transcoder.h"
#include "support/bench_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>

namespace {

QString g_file;
tovalen::bench::BestTimes g_best;

// Where the copies go; removed with everything in it when the program ends.
QString outPath(const QString& name) {
  static QTemporaryDir out;
  return out.filePath(name);
}

void BM_Transcoder(benchmark::State& state) {
  using namespace tovalen;
  int run = 0;
  for (auto _ : state) {
    const QString out = outPath(QString("ours_%1.mp4").arg(run++));
    const auto t0 = std::chrono::steady_clock::now();
    const auto error = VFRTranscoder::shared().transcodeToCFR(QUrl::fromLocalFile(g_file), QUrl::fromLocalFile(out));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (error) {
      state.SkipWithError(error->description.toStdString().c_str());
      return;
    }
    state.SetIterationTime(s);
    state.counters["x_realtime"] = 60.0 / s;
    g_best.record("transcoder", s);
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
    const QString out = outPath(QString("cli_%1.mp4").arg(run++));
    const auto s = bench::timeCommand("ffmpeg", {"-v", "error", "-nostdin", "-y", "-i", g_file, "-vf", "fps=60", "-c:v", "libx264",
                                                 "-preset", "veryfast", "-b:v", QString::number(bitRate), "-pix_fmt", "yuv420p",
                                                 "-c:a", "aac", "-ac", "2", "-ar", "48000", "-b:a", "128k", out});
    if (!s) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    state.SetIterationTime(*s);
    state.counters["x_realtime"] = 60.0 / *s;
    g_best.record("ffmpeg_cli", *s);
    QFile::remove(out);
  }
}

// Interleaved registration order, so slow drift of the machine affects both sides alike.
BENCHMARK(BM_FfmpegCli)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Transcoder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  return tovalen::bench::benchMain(argc, argv, tovalen::bench::ensureDecodeFile, &g_file,
                                   [] { g_best.printRatio("transcoder", "ffmpeg_cli"); });
}
