/*
 * Prepares the inputs that benchmarks read, runs outside programs while measuring them, and keeps
 * or prints the resulting figures. Generated files are cached in one folder under the temp
 * directory, where a non-empty file counts as finished and is returned without being made again.
 * Commands are timed through QProcess when wall time is enough, and through fork, exec and wait4
 * when the processor time or peak memory of that one child is wanted. benchMain ties a program
 * together: application, input file, registered benchmarks, then the caller's closing step.
 */
#include "bench_support.h"
#include "bench_main.h"

#include "platform/av/ffmpeg_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovalen::bench {

// The header's extern declaration gives this constant external linkage; a namespace-scope const
// would otherwise be private to this file.
const char* const kSpokenParagraph =
    "The editor cuts the sound into short pieces and reads each one in turn. "
    "Every phrase becomes a caption on a lane of its own, placed where the words are heard. "
    "A long recording takes a while, so the work runs in the background while the timeline stays open. "
    "When it is done the captions can be moved, trimmed and styled like any other text.";

QString spokenParagraphFile() {
  const QString dir = QDir::tempPath() + QStringLiteral("/tovalen-bench-media");
  QDir().mkpath(dir);
  const QString spoken = dir + QStringLiteral("/paragraph_espeak.wav");
  // QFileInfo reports size 0 for a missing file too, so one test covers both an absent and an
  // empty recording.
  if (QFileInfo(spoken).size() == 0) {
    QProcess p;
    p.start(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), spoken, QString::fromUtf8(kSpokenParagraph)});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) return {};
  }
  return spoken;
}

// The cache is keyed by the file name alone: changed arguments under an old name still return the
// old file, so a new recipe needs a new name.
QString ensureMedia(const QString& fileName, const QStringList& ffmpegArgs) {
  const QString dir = QDir::tempPath() + "/tovalen-bench-media";
  QDir().mkpath(dir);
  const QString path = dir + "/" + fileName;
  if (QFileInfo(path).size() > 0) return path;
  std::fprintf(stderr, "making %s ...\n", qPrintable(path));
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  const QFileInfo name(fileName);
  // The suffix stays last because ffmpeg picks the container from it: "decode_1080p30_60s.mp4" is
  // written as "decode_1080p30_60s.partial.mp4". The -y below lets a rerun overwrite a partial
  // left by a stopped one.
  const QString partial = dir + "/" + name.completeBaseName() + ".partial." + name.suffix();
  p.start("ffmpeg", QStringList{"-y", "-v", "error", "-nostdin"} + ffmpegArgs + QStringList{partial});
  // A wait of -1 has no time limit, and it also returns false when ffmpeg could not be started, so
  // both failures give "".
  if (!p.waitForFinished(-1) || p.exitCode() != 0) return {};
  QFile::rename(partial, path);
  return path;
}

QString ensureDecodeFile() {
  return ensureMedia("decode_1080p30_60s.mp4",
                     {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=48000", "-t", "60", "-c:v", "libx264", "-preset", "veryfast", "-b:v",
                      "12M", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2"});
}

// The result holds either all the clips or none, since one failure discards the list. The clip
// number sets both the name and the tone: clip 3 sounds at 300 + 20 * 3 = 360 Hz.
std::vector<QString> ensureSmallClips(int count) {
  std::vector<QString> files;
  for (int f = 0; f < count; ++f) {
    const QString file = ensureMedia(QStringLiteral("rebuild_source_%1.mp4").arg(f),
                                     {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=320x180:rate=30:duration=10"), "-f", "lavfi",
                                      "-i", QStringLiteral("sine=frequency=%1:duration=10").arg(300 + 20 * f), "-c:v", "libx264",
                                      "-preset", "ultrafast", "-c:a", "aac"});
    if (file.isEmpty()) return {};
    files.push_back(file);
  }
  return files;
}

QString warmCubeFile() {
  const QString dir = QDir::tempPath() + "/tovalen-bench-media";
  QDir().mkpath(dir);
  const QString path = dir + "/warm17.cube";
  if (QFileInfo(path).size() > 0) return path;
  // The 17 * 17 * 17 = 4,913 rows run with red changing fastest and blue slowest, the order the
  // .cube format prescribes. Red is scaled by 1.08 and clamped: step 14 gives 0.945, while steps
  // 15 and 16 both give 1.0. Blue at step 16 gives 0.92.
  QByteArray text = "LUT_3D_SIZE 17\n";
  for (int b = 0; b < 17; ++b)
    for (int g = 0; g < 17; ++g)
      for (int r = 0; r < 17; ++r)
        text += QByteArray::number(std::min(1.0, r / 16.0 * 1.08), 'f', 6) + ' ' + QByteArray::number(g / 16.0, 'f', 6) + ' ' +
                QByteArray::number(b / 16.0 * 0.92, 'f', 6) + '\n';
  const QString partial = path + ".partial";
  QFile f(partial);
  if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) return {};
  // Closing flushes the buffered text, so the final name appears on a fully written table.
  f.close();
  QFile::rename(partial, path);
  return path;
}

TestFrame testsrcFrame(int width, int height) {
  TestFrame s;
  s.rawFile = ensureMedia(QStringLiteral("testsrc2_%1x%2.yuv").arg(width).arg(height),
                          {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1x%2:rate=1").arg(width).arg(height), "-frames:v",
                           "1", "-vf", "scale=out_color_matrix=bt709:out_range=tv", "-pix_fmt", "yuv420p", "-f", "rawvideo"});
  QFile f(s.rawFile);
  if (!f.open(QIODevice::ReadOnly)) return s;
  const QByteArray raw = f.readAll();
  // A 4:2:0 frame takes one and a half bytes per pixel, 3,110,400 for 1920x1080. A shorter file
  // returns with the frame still null, which keeps the copy below inside the buffer.
  if (raw.size() < qsizetype(width) * height * 3 / 2) return s;
  s.frame = Frame::allocate(width, height, PixelFormat::YUV420P);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(raw.constData());
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane ? width / 2 : width, h = plane ? height / 2 : height;
    // Rows are packed tightly in the file, so the source advances by the row's width, while the
    // destination steps by the plane's stride, which may be larger.
    for (int y = 0; y < h; ++y, p += w) std::memcpy(s.frame.data(plane) + ptrdiff_t(y) * s.frame.stride(plane), p, size_t(w));
  }
  s.frame.setColor({ColorDescription::Matrix::BT709, false});
  return s;
}

std::optional<double> timeCommand(const QString& program, const QStringList& args) {
  const auto t0 = std::chrono::steady_clock::now();
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(-1) || p.exitCode() != 0) return std::nullopt;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Forks directly because wait4 reports the resource usage of exactly this child. The argument
// strings are built before the fork, leaving the child little more than redirection and exec.
std::optional<CommandCost> measureCommand(const QString& program, const QStringList& args) {
  std::vector<QByteArray> texts{program.toLocal8Bit()};
  for (const QString& a : args) texts.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  // Pointers are taken after the vector of texts is complete, since growing it could move the
  // strings they point into.
  for (QByteArray& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  // The command's own errors go to a file, shown only when it fails.
  char errors[] = "/tmp/tovalen-bench-command-XXXXXX";
  const int errorFile = mkstemp(errors);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(errorFile >= 0 ? errorFile : null, 2);
    execvp(argv[0], argv.data());
    // Reached when exec fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent, and the non-zero code makes the parent report no cost.
    _exit(127);
  }
  std::optional<CommandCost> cost;
  int status = 0;
  rusage usage{};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    const auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    // Linux gives ru_maxrss in KiB, so 512,000 becomes 500 MiB.
    cost = CommandCost{std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                       s(usage.ru_utime) + s(usage.ru_stime), double(usage.ru_maxrss) / 1024};
  } else if (errorFile >= 0) {
    std::fprintf(stderr, "%s failed:\n", qPrintable(program));
    QFile f(QString::fromLocal8Bit(errors));
    if (f.open(QIODevice::ReadOnly)) std::fprintf(stderr, "%s\n", f.read(4000).constData());
  }
  if (errorFile >= 0) {
    close(errorFile);
    unlink(errors);
  }
  return cost;
}

DriverRun runDriver(const QString& driver, const QString& script, const QString& home) {
  DriverRun r;
  int out[2];
  if (pipe(out) != 0) return r;
  const QByteArray program = QFile::encodeName(driver);
  const QByteArray scriptPath = QFile::encodeName(script);
  const QByteArray logPath = QFile::encodeName(home + QStringLiteral("/driver.log"));
  const QByteArray cache = QFile::encodeName(home + "/cache"), data = QFile::encodeName(home + "/data"),
                   config = QFile::encodeName(home + "/config");
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    const int err = open(logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, 2);
    close(out[0]);
    setenv("XDG_CACHE_HOME", cache.constData(), 1);
    setenv("XDG_DATA_HOME", data.constData(), 1);
    setenv("XDG_CONFIG_HOME", config.constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    execl(program.constData(), program.constData(), scriptPath.constData(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent gives up its copy of the write end; while it stayed open, the read loop below would
  // not see end of file.
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return r;
  }
  r.ran = true;
  char buf[4096];
  // Reads until end of file so that the driver cannot stall on a full pipe. The bytes are dropped;
  // what is kept is the arrival time of the first chunk.
  for (;;) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    if (r.firstOutputSeconds < 0)
      r.firstOutputSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // A driver that could not be executed shows up here as exit code 127 with ran already true,
  // because the fork itself succeeded.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.peakKiB = usage.ru_maxrss;
  QFile f(QString::fromLocal8Bit(logPath));
  if (f.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : f.readAll().split('\n')) r.log.append(QString::fromUtf8(line));
  }
  return r;
}

// Lists each processor by number, so a process held to the first and third gives "cores: 2 (0,2)".
std::string affinityLine() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "cores: unknown";
  std::string list;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set)) {
      if (!list.empty()) list += ',';
      list += std::to_string(i);
    }
  return "cores: " + std::to_string(CPU_COUNT(&set)) + " (" + list + ")";
}

void BestTimes::record(const std::string& name, double seconds) {
  auto it = seconds_.find(name);
  if (it == seconds_.end() || seconds < it->second) seconds_[name] = seconds;
}

// A ratio below 1 means NAME was faster: 1.5 s against a baseline of 3 s prints 0.500.
void BestTimes::printRatio(const std::string& name, const std::string& baseline) const {
  const auto base = seconds_.find(baseline);
  const auto it = seconds_.find(name);
  if (base == seconds_.end() || it == seconds_.end()) return;
  std::printf("ratio %s / %s = %.3f (best of runs: %.3f s vs %.3f s)\n", name.c_str(), baseline.c_str(),
              it->second / base->second, it->second, base->second);
}

int benchMain(int argc, char** argv, const std::function<QString()>& makeFile, QString* file,
              const std::function<void()>& after) {
  // Constructed in place only when no application exists, and kept until benchMain returns, so it
  // outlives the benchmarks and AFTER.
  std::optional<QCoreApplication> app;
  if (!QCoreApplication::instance()) app.emplace(argc, argv);
  quietFFmpegLog();
  *file = makeFile();
  if (file->isEmpty()) {
    std::fprintf(stderr, "could not make the benchmark file (is ffmpeg installed?)\n");
    return 1;
  }
  const int code = runRegisteredBenchmarks(argc, argv);
  if (after) after();
  return code;
}

// A blocked event loop delays the tick, so the time between ticks shows the stall: with a 5 ms
// interval, a 40 ms block yields a gap of at least 40 ms. An idle loop reads about the interval
// itself, not zero.
EventLoopGapMeter::EventLoopGapMeter(std::function<void()> onTick, int intervalMs)
    : intervalMs_(intervalMs), onTick_(std::move(onTick)) {
  ticker_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticker_, &QTimer::timeout, [this] {
    const int64_t now = clock_.nsecsElapsed();
    lastGapNs_ = now - lastTick_;
    longestGapNs_ = std::max(longestGapNs_, lastGapNs_);
    // Stored before the callback runs, so time spent in the callback counts towards the next gap.
    lastTick_ = now;
    if (onTick_) onTick_();
  });
}

// Clock and last tick restart together, which makes the first gap run from this call to the first
// tick.
void EventLoopGapMeter::start() {
  clock_.start();
  lastTick_ = 0;
  ticker_.start(intervalMs_);
}

}  // namespace tovalen::bench
