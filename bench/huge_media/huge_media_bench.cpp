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

#include <cstdio>

namespace {

QString hugeClip(int width, int height) {
  // One second at 30 fps with sound; libx264 writes frames past its highest level with a warning.
  return tovalen::bench::ensureMedia(
      QStringLiteral("huge_%1x%2_1s.mp4").arg(width).arg(height),
      {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1x%2:rate=30:duration=1").arg(width).arg(height), "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-threads", "2", "-pix_fmt",
       "yuv420p", "-c:a", "aac", "-ac", "2", "-shortest"});
}

// The reading's time and peak; for a reading that exports, the export's share (from the "state"
// printed after the import to the exit); the log's warnings and failures below.
void report(const char* name, const tovalen::bench::DriverRun& r, bool exported) {
  if (!r.ran) {
    std::printf("%-34s the driver could not be started\n", name);
    return;
  }
  std::printf("%-34s %8.1f s  peak %7.0f MB", name, r.seconds, double(r.peakKiB) / 1024.0);
  if (exported && r.firstOutputSeconds >= 0) std::printf("  (export %.1f s)", r.seconds - r.firstOutputSeconds);
  if (r.exitCode != 0) std::printf("  driver exit %d", r.exitCode);
  std::printf("\n");
  for (const QString& line : r.log)
    if (line.startsWith(QStringLiteral("⚠️")) || line.startsWith(QStringLiteral("❌")) ||
        line.contains(QStringLiteral("Proxy Generator")) || line.contains(QStringLiteral("swapped")))
      std::printf("    %s\n", qPrintable(line));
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
      report(c.name, tovalen::bench::runDriver(QStringLiteral(TOVALEN_DRIVER_PATH), script, home.path()), c.exportToo);
    }
  }
  return 0;
}
