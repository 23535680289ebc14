// The inspector's three long runs on a minute of media, started as their cards start them (the
// window's view state over a headless engine) with the real services:
//   captions   "Generate Captions" on a 60 s clip of eSpeak NG speech (US English)
//   voice      "Generate Voice" on a title whose text takes about a minute to say
//   tracking   "Motion Track (Beta)" over the whole 60 s of a square moving across the picture
// For each: the wall time from the press until the busy flag is down again, and the longest the
// main thread went without turning its event loop meanwhile (a 1 ms precise timer's longest gap;
// the target is under 16 ms, one frame). The media are made once in the benchmark media folder.
#include "engine/nolt_editor_engine.h"
#include "platform/system/clock.h"
#include "support/bench_support.h"
#include "ui/editor/state/editor_view_state.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

using namespace tovalen;

QString minuteOfSpeechAndMotion() {
  const QString spoken = bench::spokenParagraphFile();
  if (spoken.isEmpty()) return {};
  // A 48 x 36 square of test pattern crossing a 640 x 360 picture and back, at 30 fps.
  return bench::ensureMedia(
      QStringLiteral("speech_and_square_60s.mp4"),
      {"-f", "lavfi", "-i", "color=c=0x202020:s=640x360:r=30:d=60", "-f", "lavfi", "-i", "testsrc=size=48x36:rate=30:duration=60",
       "-stream_loop", "-1", "-i", spoken, "-filter_complex",
       "[0][1]overlay=x='296+250*sin(t*PI/30)':y='162+100*sin(t*PI/15)'[v]", "-map", "[v]", "-map", "2:a", "-t", "60",
       "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
}

struct Reading {
  double seconds = 0;
  double longestStallMs = 0;
  double stallEndedAt = 0;  // seconds from the press to the end of the longest stall
};

// Runs START (which calls its argument when the run is over) and measures it.
Reading measure(const std::function<void(std::function<void()>)>& start) {
  Reading r;
  QElapsedTimer wall;
  QElapsedTimer sinceTick;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const double gap = double(sinceTick.nsecsElapsed()) / 1e6;
    if (gap > r.longestStallMs) {
      r.longestStallMs = gap;
      r.stallEndedAt = double(wall.nsecsElapsed()) / 1e9;
    }
    sinceTick.restart();
  });
  bool done = false;
  QEventLoop loop;
  wall.start();
  sinceTick.start();
  ticker.start();
  start([&] {
    done = true;
    loop.quit();
  });
  if (!done) loop.exec();
  r.seconds = double(wall.nsecsElapsed()) / 1e9;
  if (const double gap = double(sinceTick.nsecsElapsed()) / 1e6; gap > r.longestStallMs) {
    r.longestStallMs = gap;
    r.stallEndedAt = r.seconds;
  }
  return r;
}

void waitUntil(const std::function<bool()>& ready) {
  while (!ready()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString file = minuteOfSpeechAndMotion();
  if (file.isEmpty()) {
    std::fprintf(stderr, "could not make the media file\n");
    return 1;
  }
  std::printf("%s\n%s\n", file.toUtf8().constData(), bench::affinityLine().c_str());

  NoltEditorEngine engine{EngineServices{}};
  EditorViewState state(engine);
  bool imported = false;
  engine.loadMedia(QUrl::fromLocalFile(file), MediaTime::zero(), [&imported] { imported = true; });
  waitUntil([&] { return imported && !engine.hasPendingWork(); });
  const auto video = std::find_if(engine.tracks().cbegin(), engine.tracks().cend(),
                                  [](const EditorTrack& t) { return t.assetURL && !t.isAudioOnly; });
  if (video == engine.tracks().cend()) {
    std::fprintf(stderr, "the clip was not imported\n");
    return 1;
  }
  const QUuid clipID = video->id();

  const Reading captions = measure([&](std::function<void()> done) { state.generateCaptions(clipID, done); });
  waitUntil([&] { return !engine.hasPendingWork(); });

  EditorTrack title;
  title.textPayload = (QString::fromUtf8(bench::kSpokenParagraph) + QLatin1Char(' ')).repeated(4);
  title.startTimeInTimeline = MediaTime::fromSeconds(2, 600);
  const Reading voice = measure([&](std::function<void()> done) { state.generateVoice(title, done); });
  waitUntil([&] { return !engine.hasPendingWork(); });

  engine.setCurrentTime(MediaTime::zero());
  engine.setActiveTrackingROI(QRectF(0.4625, 0.45, 0.075, 0.1));  // over the square at 0 s
  engine.setIsTrackingModeActive(true);
  state.clampTrackingDurationToAvailable();
  const double length = engine.trackingDuration();
  const Reading tracking = measure([&](std::function<void()> done) { state.startMotionTracking(done); });

  const auto line = [](const char* what, const Reading& r) {
    std::printf("%-36s %7.2f s wall, longest main-thread stall %7.2f ms (ending %.2f s after the press)\n", what,
                r.seconds, r.longestStallMs, r.stallEndedAt);
  };
  line("captions, 60 s of speech:", captions);
  line("voice, a minute of text:", voice);
  std::printf("(tracking over %.1f s)\n", length);
  line("tracking, 640 x 360 at 30 fps:", tracking);
  return 0;
}
