// The timeline's media strips.
//
// BM_LoadVisibleStrips: 100 clips of 6 s cut one after another from one 10-minute 1080p30 H.264 +
// AAC file, the timeline zoomed to fit so every clip is in view. Measures the time from the first
// look at the tracks until every clip's waveform and filmstrip are stored, and the longest stall
// of the main thread meanwhile (the longest gap between two turns of a 1 ms timer, while every
// arriving strip is drawn again). Run once per process: a second run would be answered from the
// caches' memory.
//
// BM_PaintStrips: drawing the strips of 500 loaded clips (video with 6 frames, audio-only with
// 600 levels, still images) into a 1400 x 520 lane area at pixel ratio 1 and 2, with the frames
// already scaled to their tile size (every paint after the first at a zoom level).
//
// BM_DragRepaint: the timeline panel with 500 clips; one clip is pressed and dragged, and each
// mouse move is timed until the lanes have been painted again (p95 and longest, in ms).
//
// BM_LaneRepaint: a full repaint of the panel's lanes with 500 clips, with their strips loaded
// (argument 1) and without strips (argument 0), at pixel ratio 1.
//
// The source file is made with the ffmpeg CLI into $TMPDIR/tovalen-bench-media on first use.
#include "ui/timeline/strips/clip_strips.h"
#include "ui/timeline/strips/clip_strip_sources.h"
#include "support/bench_support.h"
#include "engine/nolt_editor_engine.h"
#include "ui/timeline/lane_area.h"
#include "ui/timeline/timeline_panel.h"
#include "ui/timeline/timeline_view_state.h"

#include <QMouseEvent>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

using namespace tovalen;

namespace {

QString g_file;

QString ensureFile() {
  return bench::ensureMedia(QStringLiteral("strips_10min_1080p.mp4"),
                            {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-f", "lavfi", "-i",
                             "sine=frequency=330:sample_rate=48000", "-t", "600", "-c:v", "libx264", "-preset",
                             "ultrafast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "96k", "-f", "mp4"});
}

EditorTrack clipAt(const QUrl& url, double sourceStart, double seconds, double start, int64_t lane) {
  EditorTrack t;
  t.assetURL = url;
  t.timeRangeInAsset = MediaTimeRange{MediaTime::fromSeconds(sourceStart, 600), MediaTime::fromSeconds(seconds, 600)};
  t.startTimeInTimeline = MediaTime::fromSeconds(start, 600);
  t.layerIndex = lane;
  return t;
}

void BM_LoadVisibleStrips(benchmark::State& state) {
  const QUrl url = QUrl::fromLocalFile(g_file);
  QList<EditorTrack> tracks;
  QList<QUuid> visible;
  for (int i = 0; i < 100; ++i) {
    tracks.append(clipAt(url, 6.0 * i, 6, 6.0 * i, i % 2));
    visible.append(tracks.last().id());
  }
  const double pps = 1400.0 * 0.92 / 600.0;  // zoomed to fit
  for (auto _ : state) {
    auto sources = std::make_shared<CacheStripSources>();
    ClipStrips strips(sources, SystemClock::create());
    QImage lanes(1400, 120, QImage::Format_ARGB32_Premultiplied);
    bool dirty = false;
    QObject::connect(&strips, &ClipStrips::stripsChanged, [&] { dirty = true; });
    // The lane area is drawn again at most once per 16 ms frame, as a widget's update() would.
    QTimer frame;
    frame.setInterval(16);
    QObject::connect(&frame, &QTimer::timeout, [&] {
      if (!dirty) return;
      dirty = false;
      lanes.fill(Qt::black);
      QPainter p(&lanes);
      for (const EditorTrack& t : tracks) {
        const QRectF r(t.startTimeInTimeline.seconds() * pps, 4 + 52 * t.layerIndex, 6 * pps, 48);
        strips.paint(p, t, r);
      }
    });
    QElapsedTimer clock;
    double longestStall = 0;
    qint64 lastTick = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      longestStall = std::max(longestStall, (now - lastTick) / 1e6);
      lastTick = now;
    });
    QEventLoop loop;
    QTimer done;
    done.setInterval(5);
    QObject::connect(&done, &QTimer::timeout, [&] {
      if (strips.waveforms().size() == 100 && strips.thumbnails().size() == 100) loop.quit();
      if (clock.elapsed() > 600'000) loop.quit();
    });
    clock.start();
    strips.setVisibleTrackIDs(visible);
    strips.setTracks(tracks);
    lastTick = clock.nsecsElapsed();
    longestStall = lastTick / 1e6;  // the first look at the tracks is a stall too
    tick.start();
    frame.start();
    done.start();
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    state.SetIterationTime(seconds);
    state.counters["loaded_waveforms"] = strips.waveforms().size();
    state.counters["loaded_filmstrips"] = strips.thumbnails().size();
    state.counters["longest_stall_ms"] = longestStall;
  }
}
BENCHMARK(BM_LoadVisibleStrips)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Sources that answer at once with fixed content, for drawing loaded strips.
class ReadySources : public StripSources {
 public:
  CacheFuture<std::vector<float>> waveform(const QUrl&, const MediaTimeRange&, int64_t) override {
    std::vector<float> levels(600);
    for (size_t i = 0; i < levels.size(); ++i) levels[i] = float((i * 37) % 100) / 100.0f;
    return CacheFuture<std::vector<float>>::ready(levels);
  }
  CacheFuture<std::vector<QImage>> thumbnails(const QUrl&, const MediaTimeRange&) override {
    std::vector<QImage> frames;
    for (int i = 0; i < 6; ++i) {
      QImage f(160, 90, QImage::Format_ARGB32_Premultiplied);
      f.fill(QColor::fromHsv(i * 50, 200, 200));
      frames.push_back(f);
    }
    return CacheFuture<std::vector<QImage>>::ready(frames);
  }
  CacheFuture<QImage> image(const QUrl&, const QSize& pixels) override {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::darkYellow);
    return CacheFuture<QImage>::ready(image);
  }
};

void BM_PaintStrips(benchmark::State& state) {
  const double dpr = double(state.range(0));
  QList<EditorTrack> tracks;
  for (int i = 0; i < 500; ++i) {
    EditorTrack t = clipAt(QUrl::fromLocalFile(QStringLiteral("/media/clip%1.mp4").arg(i)), 0, 6, 6.0 * (i / 10), i % 10);
    if (i % 10 == 3) t.isAudioOnly = true;
    if (i % 10 == 7) {
      t.assetURL.reset();
      t.imageURL = QUrl::fromLocalFile(QStringLiteral("/media/still%1.png").arg(i));
    }
    tracks.append(t);
  }
  ClipStrips strips(std::make_shared<ReadySources>(), SystemClock::create());
  strips.setTracks(tracks);
  QImage lanes(int(1400 * dpr), int(520 * dpr), QImage::Format_ARGB32_Premultiplied);
  lanes.setDevicePixelRatio(dpr);
  const double pps = 1400.0 / 300.0;  // 300 s in view: the 50 columns of 10 clips
  const auto paint = [&] {
    QPainter p(&lanes);
    for (const EditorTrack& t : tracks) {
      const QRectF r(t.startTimeInTimeline.seconds() * pps, 4 + 52 * t.layerIndex, 6 * pps, 48);
      strips.paint(p, t, r, QRectF(0, 0, 1400, 520));
    }
  };
  paint();  // frames scaled and images decoded once
  for (auto _ : state) {
    lanes.fill(Qt::black);
    paint();
  }
  state.counters["tiles_scaled"] = strips.tilesScaled();
}
BENCHMARK(BM_PaintStrips)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

QList<EditorTrack> fiveHundredClips() {
  QList<EditorTrack> tracks;
  for (int i = 0; i < 500; ++i) {
    EditorTrack t = clipAt(QUrl::fromLocalFile(QStringLiteral("/media/clip%1.mp4").arg(i % 50)), 0, 5.5,
                           6.0 * (i / 10), i % 10);
    if (i % 10 == 3) t.isAudioOnly = true;
    if (i % 10 == 7) {
      t.assetURL.reset();
      t.imageURL = QUrl::fromLocalFile(QStringLiteral("/media/still%1.png").arg(i));
    }
    tracks.append(t);
  }
  return tracks;
}

struct PanelFixture {
  NoltEditorEngine engine;
  std::unique_ptr<TimelinePanel> panel;
  std::unique_ptr<ClipStrips> strips;

  explicit PanelFixture(bool withStrips) {
    engine.setTracks(fiveHundredClips());
    engine.updateMasterDuration();
    panel = std::make_unique<TimelinePanel>(engine);
    panel->resize(1458, 620);
    panel->show();
    QCoreApplication::processEvents();
    panel->state().setZoom(1400.0 / 120.0);  // two minutes in view: 200 clips
    strips = std::make_unique<ClipStrips>(std::make_shared<ReadySources>(), SystemClock::create());
    strips->setTracks(engine.tracks());
    if (withStrips) {
      panel->lanes()->clipPainter().setStripHook(&ClipStrips::drawsStrip,
                                                 [s = strips.get()](QPainter& p, const EditorTrack& t, const QRectF& r) {
                                                   s->paint(p, t, r, QRectF(0, 0, 1400, 620));
                                                 });
    } else {
      panel->lanes()->clipPainter().setStripHook({}, {});
    }
    panel->lanes()->repaint();  // first paint: chrome, tiles and images made once
  }
};

void BM_DragRepaint(benchmark::State& state) {
  PanelFixture f(true);
  LaneArea* lanes = f.panel->lanes();
  const auto send = [&](QEvent::Type type, QPointF at) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, at, lanes->mapToGlobal(at), button, held, {});
    QApplication::sendEvent(lanes, &e);
  };
  std::vector<double> ms;
  for (auto _ : state) {
    const QPointF from = lanes->clipRect(f.engine.tracks()[120].id())->center();
    send(QEvent::MouseButtonPress, from);
    for (int step = 1; step <= 200; ++step) {
      QElapsedTimer t;
      t.start();
      send(QEvent::MouseMove, from + QPointF(step * 1.5, (step % 40) * 2.0));
      lanes->repaint();
      ms.push_back(t.nsecsElapsed() / 1e6);
    }
    send(QEvent::MouseButtonRelease, from + QPointF(300, 0));
    f.engine.undoManager()->undo();
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p95_ms"] = ms[size_t(double(ms.size()) * 0.95)];
  state.counters["max_ms"] = ms.back();
}
BENCHMARK(BM_DragRepaint)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LaneRepaint(benchmark::State& state) {
  PanelFixture f(state.range(0) != 0);
  for (auto _ : state) f.panel->lanes()->repaint();
  state.counters["clips_painted"] = f.panel->lanes()->clipsPaintedLastTime();
}
BENCHMARK(BM_LaneRepaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return bench::benchMain(argc, argv, ensureFile, &g_file);
}
