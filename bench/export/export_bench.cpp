// Export of a 60 s 1080p30 timeline of one H.264 clip (with its sound), side by side with the
// ffmpeg program and with MLT's melt (when installed) doing the same work, each with the same
// x264 preset, profile, key-frame interval and bit rate and the sound as 44.1 kHz stereo AAC at
// 192 kbit/s, each writing a file. Five timelines:
//   plain  the clip alone (ffmpeg and melt: a plain transcode)
//   title  a 96 px title over the whole clip (drawtext; melt's dynamictext)
//   inset  the clip again as a picture-in-picture inset (scale + overlay; melt's affine)
//   lut    a 17-point colour lookup table on the clip (lut3d, trilinear; melt's avfilter.lut3d)
//   all    the three at once
// Each export runs as a process of its own (this program started again with --export-one), so
// every reading has its own frames per second, processor seconds ("cpu_s", user and system on
// every core) and peak resident memory ("peak_mib"). Readings are registered interleaved (per
// timeline: ffmpeg, ours, melt; then again) so a slow drift of the shared machine touches every
// reading alike (TOVALEN_BENCH_ROUNDS=1 for one round); the end prints each export's ratios to
// ffmpeg's best time and processor seconds.
// Every command inherits this process's processors: pin the whole run, e.g.
//   taskset -c 0-3 bench_export
// and ffmpeg, melt and the exports run on the same cores (the first line says which).
#include "engine/nolt_editor_engine.h"
#include "export/export_job.h"
#include "platform/av/ffmpeg_log.h"
#include "platform/av/player.h"
#include "platform/system/process_memory.h"
#include "support/bench_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sched.h>
#include <string>

namespace {

using namespace tovalen;

constexpr double kSeconds = 60;
constexpr double kFrames = kSeconds * 30;

QString g_file;
QString g_self;  // this program, started again for each export
bench::BestTimes g_best;
std::map<std::string, double> g_bestCpu;

QString outPath(const QString& name) {
  static QTemporaryDir out;
  return out.filePath(name);
}

// Runs the event loop until DONE, waiting for events as the application's own loop does (a timer
// wakes it now and then to look at DONE). processEvents with a time limit never waits: looping on
// it spins the main thread, whose processor time would be counted as the export's.
void waitUntil(const std::function<bool()>& done) {
  QTimer wake;
  wake.start(20);
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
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

enum class Extra { none, title, inset, lut, all };
constexpr const char* kExtraNames[] = {"plain", "title", "inset", "lut", "all"};
constexpr const char* kTitle = "Tovalen export benchmark";

QUrl lookupTable() { return QUrl::fromLocalFile(bench::warmCubeFile()); }

// An engine whose timeline is the clip with its sound, plus EXTRA, rebuilt.
std::unique_ptr<NoltEditorEngine> timeline(Extra extra) {
  auto engine = std::make_unique<NoltEditorEngine>(EngineServices{});
  QList<EditorTrack> tracks{clip(0, kSeconds, 0, false), clip(0, kSeconds, 1, true)};
  const bool all = extra == Extra::all;
  if (extra == Extra::lut || all) tracks[0].lutURL = lookupTable();
  if (extra == Extra::inset || all) {
    EditorTrack inset = clip(0, kSeconds, 2, false);
    inset.layoutPreference = LayoutPreference::pip;
    tracks.append(inset);
  }
  if (extra == Extra::title || all) {
    EditorTrack title;
    title.textPayload = QString::fromUtf8(kTitle);
    title.fontSize = 96;
    title.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), MediaTime::fromSeconds(kSeconds, 600)};
    title.layerIndex = 3;
    tracks.append(title);
  }
  engine->setTracks(tracks);
  engine->updateMasterDuration();
  bool built = false;
  engine->rebuildComposition([&] { built = true; });
  waitUntil([&] { return built; });
  return engine;
}

// One export of EXTRA's timeline to OUT in this process (the child of a reading): 0 when written.
int exportOne(Extra extra, const QString& out) {
  auto engine = timeline(extra);
  ExportSettings settings;  // the sheet's first choices: the project's 1080p30, 20 Mbps
  auto job = exportTimeline(*engine, settings, 0, kSeconds, out);
  bool ended = false;
  std::optional<MediaError> error;
  QObject::connect(job.get(), &ExportJob::finished, [&] { ended = true; });
  QObject::connect(job.get(), &ExportJob::failed, [&](const MediaError& e) {
    ended = true;
    error = e;
  });
  waitUntil([&] { return ended; });
  if (error) std::fprintf(stderr, "export failed: %s\n", qPrintable(error->description));
  return error ? 1 : 0;
}

// Registers one run of PROGRAM ARGS as a reading of NAME.
void measure(benchmark::State& state, const std::string& name, const QString& program, const QStringList& args) {
  const std::optional<bench::CommandCost> cost = bench::measureCommand(program, args);
  if (!cost) {
    state.SkipWithError((name + " failed").c_str());
    return;
  }
  state.SetIterationTime(cost->seconds);
  state.counters["fps"] = kFrames / cost->seconds;
  state.counters["cpu_s"] = cost->cpuSeconds;
  state.counters["peak_mib"] = cost->peakMiB;
  g_best.record(name, cost->seconds);
  auto& cpu = g_bestCpu[name];
  if (cpu == 0 || cost->cpuSeconds < cpu) cpu = cost->cpuSeconds;
}

void BM_Export(benchmark::State& state, Extra extra) {
  const std::string name = std::string("export_") + kExtraNames[int(extra)];
  int run = 0;
  for (auto _ : state) {
    const QString out = outPath(QStringLiteral("%1_%2.mp4").arg(QString::fromStdString(name)).arg(run++));
    measure(state, name, g_self, {"--export-one", QString::fromUtf8(kExtraNames[int(extra)]), g_file, out});
    QFile::remove(out);
  }
}

// The same encoder settings for ffmpeg: x264 veryfast (the export's), High, a key frame a
// second, 20 Mbit/s; AAC 44.1 kHz stereo at 192 kbit/s.
const QStringList kFfmpegEncoding{"-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high", "-g", "30", "-b:v",
                                  "20M", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ar", "44100", "-ac", "2", "-b:a", "192k"};

// The ffmpeg program's filters for EXTRA: the title centred in white DejaVu Sans, the inset at
// the export's place (35 % of the frame, 5 % in from the top right), the table trilinear.
QString ffmpegFilters(Extra extra) {
  const bool all = extra == Extra::all;
  QString graph = QStringLiteral("[0:v]scale=1920:1080");
  if (extra == Extra::lut || all) graph += QStringLiteral(",lut3d=file=%1:interp=trilinear").arg(lookupTable().toLocalFile());
  if (extra == Extra::inset || all)
    graph = QStringLiteral("[0:v]split[a][b];[b]scale=672:378[pip];") + graph.replace("[0:v]", "[a]") +
            QStringLiteral("[bg];[bg][pip]overlay=1152:54");
  if (extra == Extra::title || all)
    graph += QStringLiteral(",drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:text='%1':fontsize=96:"
                            "fontcolor=white:x=(w-text_w)/2:y=(h-text_h)/2")
                 .arg(QString::fromUtf8(kTitle));
  return graph + QStringLiteral("[v]");
}

void BM_FfmpegCli(benchmark::State& state, Extra extra) {
  const std::string name = std::string("ffmpeg_") + kExtraNames[int(extra)];
  int run = 0;
  for (auto _ : state) {
    const QString out = outPath(QStringLiteral("%1_%2.mp4").arg(QString::fromStdString(name)).arg(run++));
    measure(state, name, "ffmpeg",
            QStringList{"-v", "error", "-nostdin", "-y", "-i", g_file, "-filter_complex", ffmpegFilters(extra), "-map", "[v]",
                        "-map", "0:a"} +
                kFfmpegEncoding + QStringList{out});
    QFile::remove(out);
  }
}

// MLT's melt on the same work: the 1080p30 profile, as many render threads as processors (frames
// never dropped), the same encoder settings through its avformat consumer.
void BM_Melt(benchmark::State& state, Extra extra) {
  const std::string name = std::string("melt_") + kExtraNames[int(extra)];
  const bool all = extra == Extra::all;
  cpu_set_t cores;
  CPU_ZERO(&cores);
  sched_getaffinity(0, sizeof cores, &cores);
  int run = 0;
  for (auto _ : state) {
    const QString out = outPath(QStringLiteral("%1_%2.mp4").arg(QString::fromStdString(name)).arg(run++));
    QStringList args{"-quiet", "-profile", "atsc_1080p_30", g_file, "out=1799"};
    if (extra == Extra::lut || all)
      args << "-attach" << "avfilter.lut3d" << "av.file=" + lookupTable().toLocalFile() << "av.interp=trilinear";
    if (extra == Extra::title || all)
      args << "-attach" << QStringLiteral("dynamictext:%1").arg(QString::fromUtf8(kTitle)) << "size=96" << "fgcolour=white"
           << "halign=centre" << "valign=middle";
    if (extra == Extra::inset || all)
      args << "-track" << g_file << "out=1799" << "-transition" << "affine" << "a_track=0" << "b_track=1"
           << "rect=1152 54 672 378 1";
    args << "-consumer" << "avformat:" + out << "vcodec=libx264" << "preset=veryfast" << "vprofile=high" << "g=30"
         << "vb=20M" << "acodec=aac" << "ar=44100" << "channels=2" << "ab=192k"
         << QStringLiteral("real_time=-%1").arg(CPU_COUNT(&cores));
    measure(state, name, "melt", args);
    QFile::remove(out);
  }
}

bool hasMelt() { return !QStandardPaths::findExecutable(QStringLiteral("melt")).isEmpty(); }

void registerReadings() {
  const auto timed = [](benchmark::internal::Benchmark* b) { b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1); };
  // Two rounds unless TOVALEN_BENCH_ROUNDS says otherwise.
  const int asked = qEnvironmentVariableIntValue("TOVALEN_BENCH_ROUNDS");
  const int rounds = asked > 0 ? asked : 2;
  for (int round = 0; round < rounds; ++round)
    for (Extra extra : {Extra::none, Extra::title, Extra::inset, Extra::lut, Extra::all}) {
      const std::string kind = kExtraNames[int(extra)];
      timed(benchmark::RegisterBenchmark(("ffmpeg_" + kind).c_str(), BM_FfmpegCli, extra));
      timed(benchmark::RegisterBenchmark(("export_" + kind).c_str(), BM_Export, extra));
      if (hasMelt()) timed(benchmark::RegisterBenchmark(("melt_" + kind).c_str(), BM_Melt, extra));
    }
}

void printRatios() {
  for (const char* kind : kExtraNames) {
    const std::string ours = std::string("export_") + kind;
    g_best.printRatio(ours, std::string("ffmpeg_") + kind);
    const auto a = g_bestCpu.find(ours), b = g_bestCpu.find(std::string("ffmpeg_") + kind);
    if (a != g_bestCpu.end() && b != g_bestCpu.end())
      std::printf("cpu ratio %s / ffmpeg_%s = %.3f (%.1f s vs %.1f s)\n", ours.c_str(), kind, a->second / b->second, a->second,
                  b->second);
    if (hasMelt()) g_best.printRatio(ours, std::string("melt_") + kind);
  }
  g_best.printRatio("export_all", "export_plain");
}

}  // namespace

int main(int argc, char** argv) {
  // The allocator as the program sets it up at start: an export here allocates as one there.
  tovalen::configureProcessMemory();
  // Titles are laid out with Qt's fonts, which need a GUI application.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  if (argc == 5 && std::strcmp(argv[1], "--export-one") == 0) {
    QGuiApplication app(argc, argv);
    tovalen::quietFFmpegLog();
    g_file = QString::fromLocal8Bit(argv[3]);
    const auto kind = std::find_if(std::begin(kExtraNames), std::end(kExtraNames), [&](const char* k) { return std::strcmp(k, argv[2]) == 0; });
    if (kind == std::end(kExtraNames)) return 2;
    return exportOne(Extra(kind - std::begin(kExtraNames)), QString::fromLocal8Bit(argv[4]));
  }
  QGuiApplication app(argc, argv);
  g_self = QCoreApplication::applicationFilePath();
  std::printf("%s\n", bench::affinityLine().c_str());
  registerReadings();
  return bench::benchMain(argc, argv, bench::ensureDecodeFile, &g_file, printRatios);
}
