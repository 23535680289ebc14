// Huge media through the whole program: the headless driver imports a 1 s H.264 clip and waits
// until its background work (proxy, constant-frame-rate copy) has ended, or imports it and then
// exports the timeline. Each reading runs the driver in a process of its own, so its peak
// resident memory (getrusage's ru_maxrss of that child, via wait4) is the reading's alone; wall
// time is measured beside it. Targets: the 8192 x 8192 import and its export each under 2 GB peak.
//
//   bench_huge_media [--repeat N] [--only NAME]
//
// Sources are made with the ffmpeg CLI into $TMPDIR/tovalen-bench-media on first use and reused.
// The driver gets private XDG folders, so its proxies and copies never touch the user's.
#include "support/bench_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Reading {
  bool ran = false;          // the driver could be started
  int exitCode = -1;         // the driver's exit code (-1: killed by a signal)
  double seconds = 0;        // from start to exit
  double exportSeconds = -1; // from the end of the import to exit, for readings that export
  long peakKiB = 0;          // ru_maxrss of the driver
  std::string lastLines;     // the log's warnings and failures, for the report
};

// Runs the driver on SCRIPT with XDG folders under HOME; stdout is read line by line so the
// moment the first line arrives (the "state" printed after the import) is known.
Reading runDriver(const QString& script, const QString& home, const QString& logPath) {
  Reading r;
  int out[2];
  if (pipe(out) != 0) return r;
  const QByteArray driver = TOVALEN_DRIVER_PATH;
  const QByteArray scriptPath = QFile::encodeName(script);
  const QByteArray log = QFile::encodeName(logPath);
  const QByteArray cache = QFile::encodeName(home + "/cache"), data = QFile::encodeName(home + "/data"),
                   config = QFile::encodeName(home + "/config");
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    const int err = open(log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, 2);
    close(out[0]);
    setenv("XDG_CACHE_HOME", cache.constData(), 1);
    setenv("XDG_DATA_HOME", data.constData(), 1);
    setenv("XDG_CONFIG_HOME", config.constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    execl(driver.constData(), driver.constData(), scriptPath.constData(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return r;
  }
  r.ran = true;
  std::optional<Clock::time_point> imported;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    if (!imported) imported = Clock::now();
  }
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto t1 = Clock::now();
  r.seconds = std::chrono::duration<double>(t1 - t0).count();
  if (imported) r.exportSeconds = std::chrono::duration<double>(t1 - *imported).count();
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.peakKiB = usage.ru_maxrss;
  QFile f(logPath);
  if (f.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : f.readAll().split('\n'))
      if (line.startsWith("⚠️") || line.startsWith("❌") || line.contains("Proxy Generator") || line.contains("swapped"))
        r.lastLines += "    " + line.toStdString() + "\n";
  }
  return r;
}

QString hugeClip(int width, int height) {
  // One second at 30 fps with sound; libx264 writes frames past its highest level with a warning.
  return tovalen::bench::ensureMedia(
      QStringLiteral("huge_%1x%2_1s.mp4").arg(width).arg(height),
      {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1x%2:rate=30:duration=1").arg(width).arg(height), "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-threads", "2", "-pix_fmt",
       "yuv420p", "-c:a", "aac", "-ac", "2", "-shortest"});
}

void report(const char* name, const Reading& r) {
  if (!r.ran) {
    std::printf("%-34s the driver could not be started\n", name);
    return;
  }
  std::printf("%-34s %8.1f s  peak %7.0f MB", name, r.seconds, double(r.peakKiB) / 1024.0);
  if (r.exportSeconds >= 0) std::printf("  (export %.1f s)", r.exportSeconds);
  if (r.exitCode != 0) std::printf("  driver exit %d", r.exitCode);
  std::printf("\n%s", r.lastLines.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int repeat = 1;
  QString only;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--repeat") repeat = std::max(1, args[i + 1].toInt());
    if (args[i] == "--only") only = args[i + 1];
  }
  QTemporaryDir work;
  if (!work.isValid()) return 1;
  struct Case {
    const char* name;
    int width, height;
    bool exportToo;
  };
  const Case cases[] = {
      {"import 8192x8192 1 s", 8192, 8192, false},
      {"import + export 8192x8192 1 s", 8192, 8192, true},
      {"import 7680x4320 1 s", 7680, 4320, false},
  };
  for (int round = 0; round < repeat; ++round) {
    for (const Case& c : cases) {
      if (!only.isEmpty() && !QString::fromLatin1(c.name).contains(only)) continue;
      const QString clip = hugeClip(c.width, c.height);
      if (clip.isEmpty()) {
        std::fprintf(stderr, "ffmpeg could not make the %dx%d clip\n", c.width, c.height);
        return 1;
      }
      QTemporaryDir home(work.filePath("home-XXXXXX"));
      const QString script = home.filePath("script.txt");
      QFile s(script);
      if (!s.open(QIODevice::WriteOnly)) return 1;
      QByteArray text = "import \"" + QFile::encodeName(clip) + "\"\nidle\n";
      if (c.exportToo) text += "state\nexport \"" + QFile::encodeName(home.filePath("out.mp4")) + "\"\n";
      s.write(text);
      s.close();
      report(c.name, runDriver(script, home.path(), home.filePath("driver.log")));
    }
  }
  return 0;
}
