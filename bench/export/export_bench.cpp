// Export of a 60 s 1080p30 timeline of one H.264 clip (with its sound), side by side with the
// ffmpeg CLI decoding the same file, scaling it to the same size and encoding it with the same
// x264 preset, profile, key-frame interval and bit rate, and the sound as 44.1 kHz stereo AAC at
// 192 kbit/s; both write a file and use every core. Then the same timeline with a title over
// it, with a second clip as a picture-in-picture, and with a 17-point colour lookup table on the
// clip. Readings are registered interleaved (ffmpeg, plain, title, inset, lookup table, and
// again) so a slow drift of the shared machine touches every reading alike; each reports frames
// per second and the processor seconds it used on every core ("cpu_s": the export's own process,
// the CLI as a child), which tell more than the wall clock when the machine is busy; the end
// prints each export's ratio to the ffmpeg CLI's best time.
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

#include <algorithm>
#include <chrono>
#include <sys/resource.h>
#include <memory>

namespace {

using namespace tovalen;

constexpr double kSeconds = 60;
constexpr double kFrames = kSeconds * 30;

QString g_file;
bench::BestTimes g_best;

// Processor seconds (user and system) of WHO so far.
double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  const auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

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

enum class Extra { none, title, inset, lut };

// A warming 17-point table: red up, blue down a little.
QUrl lookupTable() {
  const QString path = outPath(QStringLiteral("warm.cube"));
  if (!QFile::exists(path)) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    QByteArray text = "LUT_3D_SIZE 17\n";
    for (int b = 0; b < 17; ++b)
      for (int g = 0; g < 17; ++g)
        for (int r = 0; r < 17; ++r)
          text += QByteArray::number(std::min(1.0, r / 16.0 * 1.08), 'f', 6) + ' ' + QByteArray::number(g / 16.0, 'f', 6) +
                  ' ' + QByteArray::number(b / 16.0 * 0.92, 'f', 6) + '\n';
    f.write(text);
  }
  return QUrl::fromLocalFile(path);
}

// An engine whose timeline is the clip with its sound, plus EXTRA, rebuilt.
std::unique_ptr<NoltEditorEngine> timeline(Extra extra) {
  auto engine = std::make_unique<NoltEditorEngine>(EngineServices{});
  QList<EditorTrack> tracks{clip(0, kSeconds, 0, false), clip(0, kSeconds, 1, true)};
  if (extra == Extra::lut) tracks[0].lutURL = lookupTable();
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
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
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
    state.counters["cpu_s"] = cpuSeconds(RUSAGE_SELF) - cpu0;
    g_best.record(name, s);
    QFile::remove(out);
  }
}

void BM_FfmpegCli(benchmark::State& state) {
  int run = 0;
  for (auto _ : state) {
    const QString out = outPath(QStringLiteral("cli_%1.mp4").arg(run++));
    const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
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
    state.counters["cpu_s"] = cpuSeconds(RUSAGE_CHILDREN) - cpu0;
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
    timed(benchmark::RegisterBenchmark("export_lut", BM_Export, Extra::lut, "export_lut"));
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
    g_best.printRatio("export_lut", "ffmpeg_cli");
  });
}
