// Export of a 60 s 1080p30 timeline of one H.264 clip (with its sound), side by side with the
// ffmpeg CLI decoding the same file, scaling it to the same size and encoding it with the same
// x264 preset, profile, key-frame interval and bit rate, and the sound as 44.1 kHz stereo AAC at
// 192 kbit/s. Then the same timeline with a title over it, and with a second clip as a
// picture-in-picture. Readings are registered interleaved (ffmpeg, plain, title, inset, and again)
// so a slow drift of the shared machine touches every reading alike; each reports frames per
// second, and the end prints each export's ratio to the ffmpeg CLI's best time.
#include "engine/nolt_editor_engine.h"
#include "export/export_job.h"
#include "platform/av/player.h"
#include "support/bench_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using namespace tovalen;

constexpr double kSeconds = 60;
constexpr double kFrames = kSeconds * 30;

QString g_file;
bench::BestTimes g_best;

QString outPath(const QString& name) {
  static QTemporaryDir out;
  return out.filePath(name);
}

void waitUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

EditorTrack clip(double start, double seconds, int64_t lane, bool sound) {
  EditorTrack t;
  t.assetURL = QUrl::fromLocalFile(g_file);
  t.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), MediaTime::fromSeconds(seconds, 600)};
  t.startTimeInTimeline = MediaTime::fromSeconds(start, 600);
  t.layerIndex = lane;
  t.isAudioOnly = sound;
  if (sound) t.audioTrackIndex = 0;
  return t;
}

enum class Extra { none, title, inset };

// An engine whose timeline is the clip with its sound, plus EXTRA, rebuilt.
std::unique_ptr<NoltEditorEngine> timeline(Extra extra) {
  auto engine = std::make_unique<NoltEditorEngine>(EngineServices{});
  QList<EditorTrack> tracks{clip(0, kSeconds, 0, false), clip(0, kSeconds, 1, true)};
  if (extra == Extra::title) {
    EditorTrack title;
    title.textPayload = QStringLiteral("Tovalen export benchmark");
    title.fontSize = 96;
    title.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), MediaTime::fromSeconds(kSeconds, 600)};
    title.layerIndex = 2;
    tracks.append(title);
  } else if (extra == Extra::inset) {
    EditorTrack inset = clip(0, kSeconds, 2, false);
    inset.layoutPreference = LayoutPreference::pip;
    tracks.append(inset);
  }
  engine->setTracks(tracks);
  engine->updateMasterDuration();
  bool built = false;
  engine->rebuildComposition([&] { built = true; });
  waitUntil([&] { return built; });
  return engine;
}

void BM_Export(benchmark::State& state, Extra extra, const char* name) {
  auto engine = timeline(extra);
  int run = 0;
  for (auto _ : state) {
    const QString out = outPath(QStringLiteral("%1_%2.mp4").arg(QString::fromUtf8(name)).arg(run++));
    ExportSettings settings;  // the sheet's first choices: the project's 1080p30, 20 Mbps
    QElapsedTimer timer;
    timer.start();
    auto job = exportTimeline(*engine, settings, 0, kSeconds, out);
    bool ended = false;
    std::optional<MediaError> error;
    QObject::connect(job.get(), &ExportJob::finished, [&] { ended = true; });
    QObject::connect(job.get(), &ExportJob::failed, [&](const MediaError& e) {
      ended = true;
      error = e;
    });
    waitUntil([&] { return ended; });
    const double s = double(timer.nsecsElapsed()) / 1e9;
    if (error) {
      state.SkipWithError(error->description.toStdString().c_str());
      return;
    }
    state.SetIterationTime(s);
    state.counters["fps"] = kFrames / s;
    g_best.record(name, s);
    QFile::remove(out);
  }
}

void BM_FfmpegCli(benchmark::State& state) {
  int run = 0;
  for (auto _ : state) {
    const QString out = outPath(QStringLiteral("cli_%1.mp4").arg(run++));
    const auto s = bench::timeCommand(
        "ffmpeg", {"-v", "error", "-nostdin", "-y", "-i", g_file, "-vf", "scale=1920:1080", "-c:v", "libx264", "-preset",
                   "veryfast", "-profile:v", "high", "-g", "30", "-b:v", "20M", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ar",
                   "44100", "-ac", "2", "-b:a", "192k", out});
    if (!s) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    state.SetIterationTime(*s);
    state.counters["fps"] = kFrames / *s;
    g_best.record("ffmpeg_cli", *s);
    QFile::remove(out);
  }
}

const bool registered = [] {
  for (int round = 0; round < 2; ++round) {
    const auto timed = [](benchmark::internal::Benchmark* b) {
      b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
    };
    timed(benchmark::RegisterBenchmark("ffmpeg_cli", BM_FfmpegCli));
    timed(benchmark::RegisterBenchmark("export_plain", BM_Export, Extra::none, "export_plain"));
    timed(benchmark::RegisterBenchmark("export_title", BM_Export, Extra::title, "export_title"));
    timed(benchmark::RegisterBenchmark("export_inset", BM_Export, Extra::inset, "export_inset"));
  }
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  // Titles are laid out with Qt's fonts, which need a GUI application.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QGuiApplication app(argc, argv);
  return bench::benchMain(argc, argv, bench::ensureDecodeFile, &g_file, [] {
    g_best.printRatio("export_plain", "ffmpeg_cli");
    g_best.printRatio("export_title", "ffmpeg_cli");
    g_best.printRatio("export_inset", "ffmpeg_cli");
  });
}
