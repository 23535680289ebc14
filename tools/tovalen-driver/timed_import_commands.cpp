// The timed imports, as the editor's "Import Subtitles..." and "Import Slideshow..." panels and
// its Ken Burns menu would run them:
//   import-subtitles PATH     a ".srt", ".vtt" or ".tts.json" file as caption clips from time zero
//   import-slideshow PATH...  pictures and folders of pictures, timed by an "images_manifest.json"
//                             beside the first picture, else one after another
//   apply-ken-burns ID PRESET the preset by its label ("Zoom In", quoted or not)
// Each waits until its import has placed its clips (or changed nothing); failures are the
// engine's own log lines and the command still succeeds, as the panels show nothing more, except
// an import refused for its size: the window shows that in an alert, and the command fails with
// the alert's words.
#include "driver.h"

#include "engine/nolt_editor_engine.h"

#include <QUrl>

namespace {
using namespace tovalen;
using namespace tovalen::driver;

// Fails with the alerts the import showed, if it showed any.
void failOnAlerts() {
  const QStringList alerts = takeAlerts();
  if (!alerts.isEmpty()) throw CommandError{alerts.join(QStringLiteral("; "))};
}

Command importSubtitles("import-subtitles", "PATH", 1, 1, [](const QStringList& args) {
  takeAlerts();
  bool done = false;
  sharedEngine().importSubtitleFile(QUrl::fromLocalFile(resolvePath(args.at(0))), MediaTime::zero(),
                                    [&done] { done = true; });
  waitFor(done, "import-subtitles");
  failOnAlerts();
});

Command importSlideshow("import-slideshow", "PATH...", 1, -1, [](const QStringList& args) {
  QList<QUrl> urls;
  for (const QString& path : args) urls.append(QUrl::fromLocalFile(resolvePath(path)));
  takeAlerts();
  bool done = false;
  sharedEngine().importSlideshowSelection(urls, [&done] { done = true; });
  waitFor(done, "import-slideshow");
  failOnAlerts();
});

Command applyKenBurns("apply-ken-burns", "ID PRESET", 2, -1, [](const QStringList& args) {
  const QUuid id = parseTrackID(args.at(0));
  const QString label = args.mid(1).join(QLatin1Char(' '));
  const std::optional<KenBurnsPreset> preset = enumFromRawValue<KenBurnsPreset>(label);
  if (!preset) {
    QStringList labels;
    for (KenBurnsPreset p : enumAllCases<KenBurnsPreset>()) labels.append(rawValue(p));
    throw CommandError{QStringLiteral("Unknown Ken Burns preset \"") + label + QStringLiteral("\" (one of: ") +
                       labels.join(QStringLiteral(", ")) + QLatin1Char(')')};
  }
  sharedEngine().applyKenBurns(*preset, id);
});

}  // namespace
