// Captions from speech, voice-overs and motion tracking, as the inspector runs them:
//   generate-auto-captions ID LOCALE      the clip's speech as captions (waits for the run)
//   generate-speech TEXT RATE PITCH LANG  a voice-over file; prints {"path": ...}
//   set-tracking-roi X Y W H              the tracking box (normalized, origin top left)
//   set-tracking-duration SECONDS         the length to analyse
//   run-motion-tracking                   tracks the box through the clip under the playhead
// Failures of the runs are the engine's own log lines and the commands still succeed, as the
// inspector shows nothing more; a voice-over that cannot be made fails the command.
#include "driver.h"

#include "engine/nolt_editor_engine.h"
#include "engine/tts_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cmath>

namespace {
using namespace tovalen;
using namespace tovalen::driver;

double finiteNumber(const QString& text) {
  const double v = parseNumber(text);
  if (!std::isfinite(v)) throw CommandError{QStringLiteral("expected a finite number, got ") + text};
  return v;
}

Command generateAutoCaptions("generate-auto-captions", "ID LOCALE", 2, 2, [](const QStringList& args) {
  bool done = false;
  sharedEngine().generateAutoCaptions(parseTrackID(args.at(0)), args.at(1), [&done] { done = true; });
  waitLong(done, "generate-auto-captions");
});

Command generateSpeech("generate-speech", "TEXT RATE PITCH LANGUAGE", 4, 4, [](const QStringList& args) {
  const float rate = float(finiteNumber(args.at(1)));
  const float pitch = float(finiteNumber(args.at(2)));
  std::optional<TTSService::Result> result;
  TTSService::shared()->generateSpeech(args.at(0), rate, pitch, args.at(3), &sharedEngine(),
                                       [&result](TTSService::Result r) { result = std::move(r); });
  QElapsedTimer waited;
  waited.start();
  while (!result) {
    if (waited.elapsed() > 10LL * 60 * 1000) throw CommandError{QStringLiteral("generate-speech did not finish")};
    runEventLoopFor(5);
  }
  if (!result->ok()) throw CommandError{result->error().description};
  printJson(nlohmann::ordered_json{{"path", result->value().toStdString()}});
});

Command setTrackingROI("set-tracking-roi", "X Y W H", 4, 4, [](const QStringList& args) {
  sharedEngine().setActiveTrackingROI(
      QRectF(finiteNumber(args.at(0)), finiteNumber(args.at(1)), finiteNumber(args.at(2)), finiteNumber(args.at(3))));
});

Command setTrackingDuration("set-tracking-duration", "SECONDS", 1, 1, [](const QStringList& args) {
  const double seconds = finiteNumber(args.at(0));
  if (seconds < 0) throw CommandError{QStringLiteral("expected seconds, got ") + args.at(0)};
  sharedEngine().setTrackingDuration(seconds);
});

Command runMotionTracking("run-motion-tracking", "", 0, 0, [](const QStringList&) {
  bool done = false;
  sharedEngine().runMotionTracking([&done] { done = true; });
  waitLong(done, "run-motion-tracking");
});

}  // namespace
