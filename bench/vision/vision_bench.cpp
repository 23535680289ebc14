// The masking and the beauty filter on 1080p frames, and an export with face masking.
//   face masking      a composed frame: one full-screen 1080p clip with its faces pixellated
//   text masking      the same with its lines of text pixellated
//   background        the same with its background removed
//   beauty            the same with the beauty filter at intensity 1 on the one face
//   export            frames per second of a 10 s 1080p30 export of the face clip with face masking
// Each frame reading is ms per frame: one frame at a time (latency) and two frames at a time on
// two threads (ms per frame of the pair's throughput); the picture work pool has 2 threads. The
// face picture is $TOVALEN_BENCH_FACE, or scikit-image's public-domain astronaut photograph
// where Debian's python3-skimage put it; without one, a drawn face stands in (the detector finds
// no face in it, so the face readings then show only the cost of looking). With
// $TOVALEN_BENCH_KEEP naming a folder, one frame of each reading is written there as a PNG.
#include "engine/nolt_editor_engine.h"
#include "export/export_job.h"
#include "platform/image/work_pool.h"
#include "render/frame_picture.h"
#include "render/nolt_video_compositor.h"
#include "render/nolt_video_instruction.h"
#include "support/bench_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace tovalen;

constexpr int kThreads = 2;
constexpr int kW = 1920, kH = 1080;
constexpr int kFrames = 12;

QString facePath() {
  const QString given = qEnvironmentVariable("TOVALEN_BENCH_FACE");
  if (!given.isEmpty()) return given;
  const QString debian = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
  return QFile::exists(debian) ? debian : QString();
}

// The face picture, scaled to the frame's height and centred on grey.
QImage faceFrame(bool* real) {
  QImage frame(kW, kH, QImage::Format_RGBA8888);
  frame.fill(QColor(90, 90, 90));
  QPainter p(&frame);
  const QImage face(facePath());
  *real = !face.isNull();
  if (*real) {
    const QImage scaled = face.scaledToHeight(kH, Qt::SmoothTransformation);
    p.drawImage((kW - scaled.width()) / 2, 0, scaled);
  } else {
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(225, 180, 150));
    p.drawEllipse(QRect(760, 240, 400, 520));
    p.setBrush(Qt::white);
    p.drawEllipse(QRect(850, 420, 80, 40));
    p.drawEllipse(QRect(990, 420, 80, 40));
    p.setBrush(QColor(60, 40, 30));
    p.drawEllipse(QRect(875, 425, 30, 30));
    p.drawEllipse(QRect(1015, 425, 30, 30));
    p.drawRect(QRect(900, 620, 120, 20));
  }
  return frame;
}

QImage textFrame() {
  QImage frame(kW, kH, QImage::Format_RGBA8888);
  frame.fill(QColor(128, 128, 128));
  QPainter p(&frame);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(80);
  p.setFont(font);
  p.setPen(Qt::black);
  p.drawText(QRect(200, 300, 1600, 120), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("SAMPLE TEXT 123"));
  font.setPixelSize(40);
  p.setFont(font);
  p.drawText(QRect(200, 700, 1600, 80), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Licence plate AB 12 CD"));
  return frame;
}

Frame frameOf(const QImage& image) {
  Frame f = Frame::allocate(image.width(), image.height());
  for (int y = 0; y < image.height(); ++y) std::memcpy(f.scanLine(y), image.constScanLine(y), size_t(image.width()) * 4);
  return f;
}

struct Reading {
  double latency = 0;     // ms per frame, one at a time
  double throughput = 0;  // ms per frame, two at a time
};

Reading measure(const char* name, const EditorTrack& track, const Frame& source) {
  const NoltVideoCompositor compositor;
  QHash<QUuid, int32_t> map{{track.id(), 1}};
  const NoltVideoInstruction instruction(MediaTimeRange{MediaTime::zero(), MediaTime::make(10, 1)}, {track}, {}, {}, {},
                                         {}, {}, {}, map, false, MediaTime::zero(), QSizeF(kW, kH), QSizeF(kW, kH));
  const auto draw = [&] {
    Frame out = Frame::allocate(kW, kH);
    renderInto(compositor.renderFrame(instruction, MediaTime::make(1, 1),
                                      [&](int32_t) -> std::optional<Frame> { return source; }),
               out);
  };
  draw();  // detectors and models made before the clock starts
  const QString keep = qEnvironmentVariable("TOVALEN_BENCH_KEEP");
  if (!keep.isEmpty()) {
    Frame out = Frame::allocate(kW, kH);
    renderInto(compositor.renderFrame(instruction, MediaTime::make(1, 1),
                                      [&](int32_t) -> std::optional<Frame> { return source; }),
               out);
    out.toImage().save(keep + QLatin1Char('/') + QString::fromUtf8(name).replace(QLatin1Char(' '), QLatin1Char('_')).remove(QLatin1Char(',')) +
                       QStringLiteral(".png"));
  }
  using Clock = std::chrono::steady_clock;
  auto t0 = Clock::now();
  for (int i = 0; i < kFrames; ++i) draw();
  Reading r;
  r.latency = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kFrames;
  t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      draw();  // this thread's own detectors
    });
  for (auto& t : threads) t.join();
  t0 = Clock::now();
  threads.clear();
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kFrames / kThreads; ++i) draw();
    });
  for (auto& t : threads) t.join();
  r.throughput = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kFrames;
  return r;
}

EditorTrack clipTrack() {
  EditorTrack t;
  t.assetURL = QUrl::fromLocalFile(QStringLiteral("/bench/clip.mp4"));
  return t;
}

void waitUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// Frames per second of a 10 s export of the face clip with face masking; 0 on failure.
double exportFps(const QImage& face) {
  QTemporaryDir dir;
  const QString still = dir.filePath(QStringLiteral("face.png"));
  face.save(still);
  const QString clip = bench::ensureMedia(QStringLiteral("face_10s_1080p30.mp4"),
                                          {"-loop", "1", "-i", still, "-t", "10", "-r", "30", "-c:v", "libx264", "-preset",
                                           "veryfast", "-pix_fmt", "yuv420p"});
  if (clip.isEmpty()) return 0;
  NoltEditorEngine engine{EngineServices{}};
  EditorTrack t;
  t.assetURL = QUrl::fromLocalFile(clip);
  t.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), MediaTime::make(10, 1)};
  t.requiresAutoMasking = true;
  t.maskFaces = true;
  engine.setTracks({t});
  engine.updateMasterDuration();
  bool built = false;
  engine.rebuildComposition([&] { built = true; });
  waitUntil([&] { return built; });
  QElapsedTimer timer;
  timer.start();
  auto job = exportTimeline(engine, ExportSettings{}, 0, 10, dir.filePath(QStringLiteral("out.mp4")));
  bool ended = false, failed = false;
  QObject::connect(job.get(), &ExportJob::finished, [&] { ended = true; });
  QObject::connect(job.get(), &ExportJob::failed, [&](const MediaError& e) {
    std::printf("export failed: %s\n", e.description.toUtf8().constData());
    ended = failed = true;
  });
  waitUntil([&] { return ended; });
  return failed ? 0 : 300.0 / (double(timer.nsecsElapsed()) / 1e9);
}

std::string loadAverage() {
  QFile f(QStringLiteral("/proc/loadavg"));
  return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toStdString() : std::string("?");
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QGuiApplication app(argc, argv);
  image::WorkPool::shared().setThreadCount(kThreads);
  bool real = false;
  const QImage face = faceFrame(&real);
  const Frame faceSource = frameOf(face), textSource = frameOf(textFrame());
  std::printf("threads %d, %d frames per reading, 1920 x 1080\nface picture: %s\nload average before: %s\n", kThreads,
              kFrames, real ? facePath().toUtf8().constData() : "none found, a drawn face", loadAverage().c_str());

  struct Case {
    const char* name;
    EditorTrack track;
    const Frame* source;
  };
  EditorTrack faces = clipTrack(), text = clipTrack(), background = clipTrack(), beauty = clipTrack(), plain = clipTrack();
  faces.requiresAutoMasking = text.requiresAutoMasking = background.requiresAutoMasking = true;
  faces.maskFaces = true;
  text.maskText = true;
  background.setRemoveBackground(true);
  beauty.beautyIntensity = 1;
  const Case cases[] = {{"plain frame", plain, &faceSource},   {"face masking", faces, &faceSource},
                        {"text masking", text, &textSource},   {"background removal", background, &faceSource},
                        {"beauty, one face", beauty, &faceSource}};
  for (const Case& c : cases) {
    const Reading r = measure(c.name, c.track, *c.source);
    std::printf("%-20s %8.1f ms/frame one at a time, %8.1f ms/frame two at a time\n", c.name, r.latency, r.throughput);
    std::fflush(stdout);
  }
  const double fps = exportFps(face);
  std::printf("%-20s %8.1f frames/s (10 s 1080p30 export with face masking)\n", "export", fps);
  std::printf("load average after: %s\n", loadAverage().c_str());
  return 0;
}
