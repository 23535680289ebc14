// Timed imports through the whole program: the headless driver imports a subtitle file or a
// slideshow whose "images_manifest.json" times its images, rebuilds the composition and waits
// until the auto-save 3 s later has written the recovery file (`idle`); the session at the limit
// also prints the state (every track and slice), saves the project, undoes and redoes the import,
// each followed by its rebuild. Each reading
// runs the driver in a process of its own, so its peak resident memory (ru_maxrss of that child,
// via wait4) is the reading's alone; wall time is measured beside it, the 3 s of the auto-save's
// wait included. Target: every file, imported or refused, within 240 s and under 2 GB.
//
//   bench_timed_imports [--driver PATH] [--only NAME]
//
// The files:
// - SubRip files of one-character cues, one a second, each shown for half a second: 1,000,000 cues
//   (41 MB), 100,000 cues, and as many as one import takes (kMaxTimedImportEntries);
// - a SubRip file of 1,000 cues that pile up, each shown for 1,000 s (37 KB);
// - manifests of 100,000 scenes and of as many as one import takes, every scene naming the one
//   chosen picture, a scene every 2 s shown for half a second (with its 1 s cross-fade, no two
//   overlap).
// --driver runs another build of the driver on the same files (an older one, for a comparison).
#include "support/bench_support.h"

#include "model/timed_import_limit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

using tovalen::kMaxTimedImportEntries;

QByteArray stamp(qint64 ms) {
  return QByteArray::number(ms / 3'600'000).rightJustified(2, '0') + ':' +
         QByteArray::number(ms / 60'000 % 60).rightJustified(2, '0') + ':' +
         QByteArray::number(ms / 1000 % 60).rightJustified(2, '0') + ',' + QByteArray::number(ms % 1000).rightJustified(3, '0');
}

// COUNT cues of "x", cue I from I s, each SHOWNMS long.
QByteArray subRip(qint64 count, qint64 shownMs) {
  QByteArray out;
  out.reserve(count * 42);
  for (qint64 i = 0; i < count; ++i) {
    out += QByteArray::number(i + 1) + '\n' + stamp(i * 1000) + " --> " + stamp(i * 1000 + shownMs) + "\nx\n\n";
  }
  return out;
}

// COUNT scenes of the picture NAME, scene I from 2I s for half a second.
QByteArray manifest(qint64 count, const QByteArray& name) {
  QByteArray out = "[";
  out.reserve(count * 64);
  for (qint64 i = 0; i < count; ++i) {
    if (i) out += ',';
    out += "{\"filename\":\"" + name + "\",\"startTime\":" + QByteArray::number(2 * i) +
           ",\"endTime\":" + QByteArray::number(2 * i) + ".5}";
  }
  return out + "]";
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The reading's time, peak and outcome: the driver's own failure line when it failed (a refused
// import), else the engine's line of what it imported.
void report(const QString& name, const tovalen::bench::DriverRun& r) {
  if (!r.ran) {
    std::printf("%-58s the driver could not be started\n", qPrintable(name));
    return;
  }
  std::printf("%-58s %7.1f s  peak %6.0f MB", qPrintable(name), r.seconds, double(r.peakKiB) / 1024.0);
  if (r.exitCode != 0) std::printf("  driver exit %d", r.exitCode);
  std::printf("\n");
  for (const QString& line : r.log)
    if (line.startsWith(QStringLiteral("❌")) || line.startsWith(QStringLiteral("✅ Engine: Imported")))
      std::printf("    %s\n", qPrintable(line.left(150)));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString driver = QStringLiteral(TOVALEN_DRIVER_PATH);
  QString only;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--driver") driver = args[i + 1];
    if (args[i] == "--only") only = args[i + 1];
  }
  QTemporaryDir work;
  if (!work.isValid()) return 1;
  const QString picture = work.filePath(QStringLiteral("pictures/a.png"));
  if (!QDir().mkpath(work.filePath(QStringLiteral("pictures"))) || !writeFile(picture, "not decoded")) return 1;
  const QByteArray session = "rebuild-wait\nstate\nsave \"" + QFile::encodeName(work.filePath("out.nolt")) +
                             "\" replace\nundo\nrebuild-wait\nredo\nrebuild-wait\n";

  struct Reading {
    QString name;
    std::function<QByteArray()> subtitles;  // the subtitle file, or none
    std::function<QByteArray()> manifest;   // the manifest beside the picture, or none
    QByteArray after;                       // the commands after the import, before idle
  };
  const QString limit = QString::number(kMaxTimedImportEntries);
  const Reading readings[] = {
      {QStringLiteral("SubRip 1,000,000 cues"), [] { return subRip(1'000'000, 500); }, {}, "rebuild-wait\n"},
      {QStringLiteral("SubRip 100,000 cues"), [] { return subRip(100'000, 500); }, {}, "rebuild-wait\n"},
      {QStringLiteral("SubRip 1,000 cues shown 1,000 s each"), [] { return subRip(1'000, 1'000'000); }, {}, "rebuild-wait\n"},
      {QStringLiteral("SubRip ") + limit + QStringLiteral(" cues: state, save, undo, redo"),
       [] { return subRip(kMaxTimedImportEntries, 500); }, {}, session},
      {QStringLiteral("manifest 100,000 scenes"), {}, [] { return manifest(100'000, "a.png"); }, "rebuild-wait\n"},
      {QStringLiteral("manifest ") + limit + QStringLiteral(" scenes: state, save, undo, redo"), {},
       [] { return manifest(kMaxTimedImportEntries, "a.png"); }, session},
  };
  std::printf("driver: %s\n", qPrintable(driver));
  for (const Reading& r : readings) {
    if (!only.isEmpty() && !r.name.contains(only)) continue;
    QTemporaryDir home(work.filePath(QStringLiteral("home-XXXXXX")));
    const QString manifestPath = work.filePath(QStringLiteral("pictures/images_manifest.json"));
    QFile::remove(manifestPath);
    QByteArray script;
    if (r.subtitles) {
      const QString file = home.filePath(QStringLiteral("talk.srt"));
      if (!writeFile(file, r.subtitles())) return 1;
      script = "import-subtitles \"" + QFile::encodeName(file) + "\"\n";
    } else {
      if (!writeFile(manifestPath, r.manifest())) return 1;
      script = "import-slideshow \"" + QFile::encodeName(picture) + "\"\n";
    }
    script += r.after + "idle\n";
    const QString scriptPath = home.filePath(QStringLiteral("script.txt"));
    if (!writeFile(scriptPath, script)) return 1;
    report(r.name, tovalen::bench::runDriver(driver, scriptPath, home.path()));
  }
  return 0;
}
