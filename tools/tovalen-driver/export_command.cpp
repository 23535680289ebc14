// `export PATH [START DURATION]`: renders the timeline (or START to START + DURATION seconds of
// it) into PATH with the export sheet's first settings (the project's size and frame rate,
// 20 Mbps, an MP4; an ".m4a" PATH exports the sound only), as the sheet's local run does. Prints
// {"progress": F} for every progress report, then {"outcome": TEXT} with the run's outcome text;
// a failed or cancelled run then fails the command with that text. The finished file is not
// shown in a file manager.
#include "driver.h"

#include "engine/nolt_editor_engine.h"
#include "export/local_export_run.h"
#include "platform/system/number_format.h"

#include <QFileInfo>

namespace {

using namespace tovalen;
using namespace tovalen::driver;

double parseSeconds(const QString& text) {
  const std::optional<double> value = parseDouble(text);
  if (!value) throw CommandError{QStringLiteral("expected a number of seconds, got ") + text};
  return *value;
}

Command exportCommand("export", "PATH [START DURATION]", 1, 3, [](const QStringList& args) {
  if (args.size() == 2) throw CommandError{QStringLiteral("expected a duration after the start")};
  NoltEditorEngine& engine = sharedEngine();
  const QString path = resolvePath(args[0]);
  ExportSettings settings;
  if (QFileInfo(path).suffix().compare(QStringLiteral("m4a"), Qt::CaseInsensitive) == 0)
    settings.fileType = ExportSettings::FileType::audio;
  const double start = args.size() == 3 ? parseSeconds(args[1]) : 0.0;
  const double duration = args.size() == 3 ? parseSeconds(args[2]) : engine.masterDuration().seconds();

  LocalExportRun::Services services;
  services.reveal = [](const QString&) {};
  LocalExportRun run(engine, services);
  bool ended = false;
  QObject::connect(&run, &LocalExportRun::exportProgressChanged, &run,
                   [&run] { printJson({{"progress", run.exportProgress()}}); });
  QObject::connect(&run, &LocalExportRun::ended, &run, [&ended] { ended = true; });
  if (!run.start(path, settings, start, duration)) throw CommandError{QStringLiteral("an export is under way")};
  // An export takes as long as it takes: no time limit here.
  while (!ended) runEventLoopFor(20);
  const QString outcome = run.errorMessage().value_or(QString());
  printJson({{"outcome", outcome.toStdString()}});
  if (run.lastError()) throw CommandError{outcome};
});

}  // namespace
