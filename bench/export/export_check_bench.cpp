// The media check an export runs before it writes anything, over a slideshow of four 8192 x 8192
// PNG pictures of 5 s each (256 MB of pixels each, more than the pictures kept for drawing hold):
// - "check": the whole check of one export, from its start to its first frame being set up;
// - "cancels N": N exports (1, 3 and 12), each cancelled 0.5 s after it started, while its check
//   reads the pictures, the next started 0.5 s after that; the resident memory before the first
//   export and once every check has ended after the last cancel, the peak between, and how long
//   after the last cancel the checks still ran.
// Each reading runs in a process of its own (this program started again with the reading's
// name), so memory one left behind is not the next one's.
//   bench_export_check [check | cancels N]
// The pictures are made with the ffmpeg CLI into $TMPDIR/tovalen-bench-media on first use.
#include "engine/nolt_editor_engine.h"
#include "export/export_job.h"
#include "platform/system/console_log.h"
#include "platform/system/process_memory.h"
#include "platform/system/worker.h"
#include "support/bench_support.h"
#include "support/peak_memory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

using namespace tovalen;

constexpr int kPictures = 4;
constexpr double kPictureSeconds = 5;

// The field "VmRSS" of /proc/self/status in megabytes of 10^6 bytes; -1 when it cannot be read.
double residentMegabytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() * 1024 / 1e6;
  return -1;
}

// Runs the event loop, waiting for events, for MS milliseconds.
void runFor(int ms) {
  QElapsedTimer t;
  t.start();
  QTimer wake;
  wake.start(10);
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Runs the event loop, waiting for events, until DONE.
void runUntil(const std::function<bool()>& done) {
  QTimer wake;
  wake.start(10);
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Until every piece of background work has ended: the checks still running included.
void waitForBackgroundWork(NoltEditorEngine& engine) {
  runUntil([&] { return !engine.hasPendingWork() && backgroundPool()->activeThreadCount() == 0; });
}

// The engine with the slideshow of PICTURES on its timeline, rebuilt and its first frame drawn.
std::unique_ptr<NoltEditorEngine> slideshow(const QStringList& pictures) {
  auto engine = std::make_unique<NoltEditorEngine>(EngineServices{});
  QList<EditorTrack> tracks;
  for (int i = 0; i < pictures.size(); ++i) {
    EditorTrack slide;
    slide.imageURL = QUrl::fromLocalFile(pictures[i]);
    slide.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), MediaTime::fromSeconds(kPictureSeconds, 600)};
    slide.startTimeInTimeline = MediaTime::fromSeconds(i * kPictureSeconds, 600);
    slide.boxSize = QSizeF(1, 1);
    tracks.append(slide);
  }
  engine->setTracks(tracks);
  engine->updateMasterDuration();
  bool rebuilt = false;
  engine->rebuildComposition([&] { rebuilt = true; });
  runUntil([&] { return rebuilt; });
  waitForBackgroundWork(*engine);
  return engine;
}

std::shared_ptr<ExportJob> startExport(NoltEditorEngine& engine, const QString& file) {
  ExportSettings settings;
  settings.resolution = ExportSettings::Resolution::r1080;
  return exportTimeline(engine, settings, 0, kPictures * kPictureSeconds, file);
}

bool ended(const ExportJob& job) {
  return job.state() != ExportJob::State::preparing && job.state() != ExportJob::State::running;
}

int cancels(const QStringList& pictures, int count) {
  QTemporaryDir out;
  const std::unique_ptr<NoltEditorEngine> engine = slideshow(pictures);
  releaseFreedMemory();
  bench::resetPeakMemory();
  const double before = residentMegabytes();
  QElapsedTimer sinceCancel;
  for (int round = 1; round <= count; ++round) {
    if (round > 1) runFor(500);
    const std::shared_ptr<ExportJob> job = startExport(*engine, out.filePath(QStringLiteral("slides.mp4")));
    runFor(500);
    if (job->state() != ExportJob::State::preparing) {
      std::printf("cancels: export %d was no longer checking its media after 0.5 s\n", round);
      return 1;
    }
    job->cancel();
    sinceCancel.start();
    runUntil([&] { return ended(*job); });
  }
  waitForBackgroundWork(*engine);
  const double ranOn = double(sinceCancel.nsecsElapsed()) / 1e9;
  releaseFreedMemory();
  std::printf("cancels: %2d  before %5.0f MB, after %5.0f MB (peak %5.0f MB); the checks ended %.2f s after the last cancel\n",
              count, before, residentMegabytes(), bench::peakMegabytes(), ranOn);
  return 0;
}

int check(const QStringList& pictures) {
  QTemporaryDir out;
  const std::unique_ptr<NoltEditorEngine> engine = slideshow(pictures);
  QElapsedTimer t;
  t.start();
  const std::shared_ptr<ExportJob> job = startExport(*engine, out.filePath(QStringLiteral("slides.mp4")));
  runUntil([&] { return job->state() != ExportJob::State::preparing; });
  const double seconds = double(t.nsecsElapsed()) / 1e9;
  const bool running = job->state() == ExportJob::State::running;
  job->cancel();
  runUntil([&] { return ended(*job); });
  if (!running) {
    std::printf("check: the export did not start: %s\n", job->error() ? qPrintable(job->error()->description) : "");
    return 1;
  }
  std::printf("check: four 8192x8192 pictures       %7.2f s\n", seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  configureProcessMemory();  // as the program does
  ConsoleLog::setSink([](const QString&) {});
  QStringList pictures;
  for (int i = 0; i < kPictures; ++i) {
    // Each its own picture: a moving test pattern at another moment.
    pictures.append(bench::ensureMedia(QStringLiteral("slide_8192_%1.png").arg(i),
                                       {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=8192x8192:rate=1,trim=start_frame=%1").arg(i),
                                        "-frames:v", "1"}));
    if (pictures.last().isEmpty()) {
      std::fprintf(stderr, "ffmpeg could not make the pictures\n");
      return 1;
    }
  }
  const QStringList args = app.arguments();
  if (args.size() > 2 && args[1] == QLatin1String("cancels")) return cancels(pictures, std::max(1, args[2].toInt()));
  if (args.size() > 1 && args[1] == QLatin1String("check")) return check(pictures);
  // Each reading in a process of its own.
  for (const QStringList& reading : {QStringList{"check"}, QStringList{"cancels", "1"}, QStringList{"cancels", "3"},
                                     QStringList{"cancels", "12"}}) {
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(args[0], reading);
    if (!run.waitForFinished(-1) || run.exitCode() != 0) return 1;
  }
  return 0;
}
