/*
 * Takes one run through rendering, sign-in and upload, with phase_ recording which step is under
 * way and whether a new start is allowed. Each step begins from the completion callback of the one
 * before: the job's finished signal leads to renderFinished(), which authenticates and then
 * uploads the file at renderPath_. Every ending passes through finish(), which releases the
 * inhibition, sets the outcome text and returns the phase to idle. The texts for the upload are
 * copied at the start, since they are needed long after start() has returned.
 */
#include "export/publish_run.h"

#include "engine/nolt_editor_engine.h"
#include "export/export_job.h"
#include "export/youtube_upload_body.h"
#include "platform/system/app_paths.h"
#include "platform/system/console_log.h"
#include "platform/system/display_sleep.h"

#include <QFile>

#include <unistd.h>

namespace tovalen {

PublishRun::PublishRun(NoltEditorEngine& engine, Services services)
    : engine_(&engine), services_(std::move(services)) {
  if (!services_.preventSleep) {
    services_.preventSleep = [] {
      return DisplaySleepInhibition::inhibit(QStringLiteral("Tovalen"), QStringLiteral("Tovalen Exporting Video"));
    };
  }
}

PublishRun::~PublishRun() {
  if (job_) {
    // The handlers use this run's members, so they are cut off before cancel() can make the job
    // report an ending.
    job_->disconnect(this);
    job_->cancel();
    job_.reset();  // joins the export's thread here
  }
  if (uploader_) uploader_->disconnect(this);
  uploader_.reset();
}

bool PublishRun::isConfigured() const {
  // A client given in the services wins over the default one; having a client id is all that
  // counts as configured.
  const net::OAuthClient client = services_.uploader.client.value_or(net::OAuthClient::youTube());
  return !client.clientId.isEmpty();
}

void PublishRun::setPhase(Phase phase) {
  if (phase_ == phase) return;
  phase_ = phase;
  emit phaseChanged();
}

bool PublishRun::start(const ExportSettings& settings, double start, double duration, const QString& title,
                       const QString& description, const QString& privacyStatus) {
  if (isRunning() || !engine_) return false;
  title_ = title;
  description_ = description;
  privacyStatus_ = privacyStatus;
  cancelled_ = false;
  lastError_.reset();
  outcome_.reset();
  // The last run's uploader is replaced, so none of its status or progress carries over; listeners
  // must connect again on uploaderChanged.
  if (uploader_) uploader_->disconnect(this);
  uploader_ = std::make_unique<YouTubeUploader>(services_.uploader);
  emit uploaderChanged();
  // From here isRunning() is true and a second start is refused, even if it comes from a slot of
  // the signals below.
  setPhase(Phase::rendering);
  exportProgress_ = 0;
  emit exportProgressChanged();
  if (errorMessage_) {
    errorMessage_.reset();
    emit errorMessageChanged();
  }

  inhibition_ = services_.preventSleep();
  if (inhibition_ && inhibition_->isHeld()) ConsoleLog::line(QStringLiteral("🛡️ Mac Sleep Prevention: ENABLED"));

  QString folder = services_.tempFolder;
  QString why;
  if (folder.isEmpty()) folder = AppPaths::tempFolder(&why);
  if (folder.isEmpty()) {
    renderPath_.clear();
    // The run has begun and failed, so start() still returns true. The caller gets phaseChanged
    // and ended() before that return, and must connect beforehand to hear them.
    finish(Outcome::failed, MediaError::make(QStringLiteral("NSPOSIXErrorDomain"), EACCES, why));
    return true;
  }
  renderPath_ = folder + QStringLiteral("/Tovalen_Upload_") + youtube::upperUuid() + QStringLiteral(".mp4");
  // Reserve the name for this run alone; the export then replaces the empty file.
  const int fd = youtube::createPrivateFile(renderPath_, &why);
  if (fd < 0) {
    renderPath_.clear();
    finish(Outcome::failed, MediaError::make(QStringLiteral("NSPOSIXErrorDomain"), EEXIST, why));
    return true;
  }
  ::close(fd);

  job_ = exportTimeline(*engine_, settings, start, duration, renderPath_);
  connect(job_.get(), &ExportJob::progress, this, [this](double value) {
    exportProgress_ = value;
    emit exportProgressChanged();
  });
  connect(job_.get(), &ExportJob::finished, this, [this] {
    job_.reset();
    renderFinished();
  });
  connect(job_.get(), &ExportJob::failed, this, [this](const MediaError& error) {
    // The job's state must be read before job_ is reset. cancelled_ also counts, so a render that
    // fails for another reason after cancel() still ends as cancelled.
    const bool cancelled = cancelled_ || (job_ && job_->state() == ExportJob::State::cancelled);
    job_.reset();
    QFile::remove(renderPath_);  // nothing was rendered: the reserved name goes too
    finish(cancelled ? Outcome::cancelled : Outcome::failed, error);
  });
  return true;
}

void PublishRun::renderFinished() {
  // The rendered file is as private as the name that was reserved for it.
  QFile::setPermissions(renderPath_, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // cancel() can come too late to stop the render, which then reports finished; this check keeps
  // such a run from going on to sign-in.
  if (cancelled_) {
    finish(Outcome::cancelled, std::nullopt);
    return;
  }
  setPhase(Phase::signingIn);
  uploader_->authenticate([this](MediaResult<QString> token) {
    if (!token) {
      // Error codes have meaning just within their domain, so both must match before a sign-in
      // error is taken as the user's cancel.
      const bool cancelled = token.error().domain == YouTubeUploader::signInDomain &&
                             token.error().code == YouTubeUploader::SignInCancelled;
      finish(cancelled ? Outcome::cancelled : Outcome::failed, token.error());
      return;
    }
    setPhase(Phase::uploading);
    uploader_->uploadVideo(renderPath_, title_, description_, privacyStatus_,
                           [this](std::optional<YouTubeUploader::Failure> failure) {
                             if (failure) return finish(Outcome::failed, failure->error);
                             QFile::remove(renderPath_);
                             finish(Outcome::complete, std::nullopt);
                           });
  });
}

void PublishRun::cancel() {
  // Neither branch ends the run itself: the outcome arrives later, through the job's signals or
  // the authenticate callback. In the idle and uploading phases this does nothing.
  if (phase_ == Phase::rendering) {
    cancelled_ = true;
    if (job_) job_->cancel();
  } else if (phase_ == Phase::signingIn && uploader_) {
    uploader_->cancelSignIn();
  }
}

// Result and text are stored before setPhase() emits, so a slot on phaseChanged that sees idle can
// already read them. ended() comes last.
void PublishRun::finish(Outcome outcome, std::optional<MediaError> error) {
  outcome_ = outcome;
  lastError_ = error;
  if (inhibition_ && inhibition_->release()) ConsoleLog::line(QStringLiteral("🛡️ Mac Sleep Prevention: DISABLED"));
  inhibition_.reset();
  switch (outcome) {
    case Outcome::complete: errorMessage_ = completeText; break;
    case Outcome::cancelled: errorMessage_ = cancelledText; break;
    case Outcome::failed: errorMessage_ = failedPrefix + (error ? error->description : QString()); break;
  }
  setPhase(Phase::idle);
  emit errorMessageChanged();
  emit ended();
}

}  // namespace tovalen
