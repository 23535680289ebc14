/*
 * Drives one export at a time from start to outcome. start() clears the last result, takes a sleep
 * inhibition and creates the job, whose signals then carry progress and the ending back here. Both
 * endings go through finish(), which publishes the result and drops the job. cancel() merely asks
 * the job to stop, so the run stays under way until the job reports its end.
 */
#include "export/local_export_run.h"

#include "engine/nolt_editor_engine.h"
#include "export/export_job.h"
#include "platform/system/console_log.h"
#include "platform/system/display_sleep.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace tovalen {

namespace {

void revealFile(const QString& path) {
  // The folder is opened when the file manager can't select the file; if that fails too, the log
  // gets a line and the export still counts as complete.
  if (revealInFileManager(path)) return;
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath())))
    ConsoleLog::line(QStringLiteral("⚠️ Export: could not show ") + ConsoleLog::outside(path));
}

}  // namespace

LocalExportRun::LocalExportRun(NoltEditorEngine& engine, Services services)
    : engine_(&engine), services_(std::move(services)) {
  if (!services_.preventSleep) {
    services_.preventSleep = [] {
      return DisplaySleepInhibition::inhibit(QStringLiteral("Tovalen"), QStringLiteral("Tovalen Exporting Video"));
    };
  }
  if (!services_.reveal) services_.reveal = revealFile;
}

LocalExportRun::~LocalExportRun() {
  if (job_) {
    // The job's signals would reach a run that no longer exists.
    job_->disconnect(this);
    job_->cancel();
    job_.reset();  // joins the export's thread here, while the inhibition is still held
  }
}

bool LocalExportRun::start(const QString& path, const ExportSettings& settings, double start, double duration) {
  // engine_ turns null once the engine is destroyed, so a run that outlives it refuses to start.
  if (isExporting_ || !engine_) return false;
  path_ = path;
  lastError_.reset();
  outcome_.reset();
  isExporting_ = true;
  emit isExportingChanged();
  exportProgress_ = 0;
  emit exportProgressChanged();
  setErrorMessage(std::nullopt);

  inhibition_ = services_.preventSleep();
  if (inhibition_ && inhibition_->isHeld()) ConsoleLog::line(QStringLiteral("🛡️ Mac Sleep Prevention: ENABLED"));

  job_ = exportTimeline(*engine_, settings, start, duration, path);
  connect(job_.get(), &ExportJob::progress, this, [this](double value) {
    exportProgress_ = value;
    emit exportProgressChanged();
  });
  connect(job_.get(), &ExportJob::finished, this, [this] {
    finish(Outcome::complete, completeText);
    services_.reveal(path_);
  });
  connect(job_.get(), &ExportJob::failed, this, [this](const MediaError& error) {
    lastError_ = error;
    // A cancelled job also reports through failed, so its state tells the two apart. Read it
    // before finish(), which resets job_.
    const bool cancelled = job_ && job_->state() == ExportJob::State::cancelled;
    if (cancelled) finish(Outcome::cancelled, cancelledText);
    else finish(Outcome::failed, failedPrefix + error.description);
  });
  return true;
}

void LocalExportRun::cancel() {
  if (job_) job_->cancel();
}

// outcome_ and isExporting_ change before the first signal, but the text follows later: a listener
// to isExportingChanged can't see it yet.
void LocalExportRun::finish(Outcome outcome, QString text) {
  outcome_ = outcome;
  isExporting_ = false;
  emit isExportingChanged();
  if (inhibition_ && inhibition_->release()) ConsoleLog::line(QStringLiteral("🛡️ Mac Sleep Prevention: DISABLED"));
  inhibition_.reset();
  setErrorMessage(std::move(text));
  job_.reset();
  emit ended();
}

void LocalExportRun::setErrorMessage(std::optional<QString> text) {
  errorMessage_ = std::move(text);
  emit errorMessageChanged();
}

}  // namespace tovalen
