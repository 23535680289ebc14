#include "engine/proxy_generator.h"

#include "platform/av/asset.h"
#include "platform/av/export_session.h"
#include "platform/system/app_paths.h"
#include "platform/system/background_jobs.h"
#include "platform/system/console_log.h"
#include "platform/system/own_files.h"
#include "platform/system/quit_sequence.h"
#include "platform/system/worker.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <mutex>
#include <vector>

namespace tovalen {

namespace {

// Exports under way, known to cancelRunning until they end. It lives as long as the process: an
// export still running on a worker when the process exits must not find it destroyed.
struct RunningExports {
  std::mutex mutex;
  std::vector<std::weak_ptr<ExportSession>> sessions;
};
RunningExports& runningExports() {
  static RunningExports* exports = new RunningExports();
  return *exports;
}

// False once the program quits: a session prepared after the cancel would run on unseen.
bool enlist(const std::shared_ptr<ExportSession>& session) {
  RunningExports& r = runningExports();
  std::lock_guard lock(r.mutex);
  if (QuitSequence::isUnderWay()) return false;
  r.sessions.push_back(session);
  return true;
}

void discharge(const std::shared_ptr<ExportSession>& session) {
  RunningExports& r = runningExports();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.sessions, [&session](const std::weak_ptr<ExportSession>& w) {
    const std::shared_ptr<ExportSession> s = w.lock();
    return !s || s == session;
  });
}

using Done = std::function<void(const ProxyGenerator::Result&)>;

void deliver(const QPointer<QObject>& context, const Done& done, ProxyGenerator::Result result) {
  detail::deliverToMainThread(true, context, CancelToken(), [done, result = std::move(result)] { done(result); });
}

ProxyGenerator::ProxyError exportFailed(std::optional<MediaError> underlying) {
  return {ProxyGenerator::ProxyError::Case::exportFailed, std::move(underlying)};
}

// What a proxy's export holds while it runs: the decoded pictures and the 10-bit 4:2:2 ones
// queued for and inside the encoder's threads, at the source's size (measured: about 480 MB for
// 1920 x 1080, 60 such pictures).
int64_t proxyJobBytes(const QUrl& sourceURL) {
  QSize size;
  if (const auto tracks = Asset::create(sourceURL)->tracks(MediaType::Video); tracks.ok() && !tracks->empty())
    size = tracks->front().naturalSize;
  return BackgroundJobs::pictureBytes(size, 4.0, 60);
}

// Runs on the actor: makes the folder and the session, then hands the export to the background
// jobs, where it waits for its turn among the heavy ones.
void prepareAndExport(const QUrl& sourceURL, const std::shared_ptr<ProxyGenerator::Job>& job,
                      const QPointer<QObject>& context, const Done& done) {
  if (job->isCancelled()) {
    deliver(context, done, exportFailed(MediaError::make(MediaError::Cancelled, QStringLiteral("The proxy was cancelled."))));
    return;
  }
  QString tempError;
  const QString temp = AppPaths::tempFolder(&tempError);
  if (temp.isEmpty()) {
    ConsoleLog::line(QStringLiteral("❌ Proxy Generator: Export failed. Error: ") + ConsoleLog::outside(tempError));
    deliver(context, done, exportFailed(MediaError::make(MediaError::Unknown, tempError)));
    return;
  }
  const QString folder = QDir(temp).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
  const QString output = QDir(folder).filePath(ProxyGenerator::proxyFileName(sourceURL));
  // A folder that cannot be made fails the export below, which reports it.
  QDir().mkpath(folder);
  QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

  const std::shared_ptr<ExportSession> session =
      ExportSession::create(Asset::create(sourceURL), ExportSession::presetAppleProRes422LPCM);
  if (!session) {
    QDir().rmdir(folder);
    deliver(context, done, ProxyGenerator::ProxyError{ProxyGenerator::ProxyError::Case::exportCreationFailed, {}});
    return;
  }
  session->setOutputURL(QUrl::fromLocalFile(output));
  session->setShouldOptimizeForNetworkUse(false);
  // Refused while the program quits or once the job is cancelled: the export then ends at once,
  // cancelled, writing nothing.
  if (!enlist(session)) session->cancelExport();
  job->attach(session);
  BackgroundJobs::shared().submit(BackgroundJobs::Kind::Heavy, proxyJobBytes(sourceURL), [session, folder, output, context, done](const CancelToken& token) {
    // A proxy cancelled while it waited ends at once with the cancel's error.
    if (token.isCancelled()) session->cancelExport();
    const std::optional<MediaError> error = session->exportBlocking();
    discharge(session);
    if (error) {
      ConsoleLog::line(QStringLiteral("❌ Proxy Generator: Export failed. Error: ") + ConsoleLog::outside(error->description));
      // The writer leaves nothing at the output; the empty folder goes too.
      QDir().rmdir(folder);
      deliver(context, done, exportFailed(error));
      return;
    }
    ConsoleLog::line(QStringLiteral("✅ Proxy Generator: Successfully created proxy at ") + ConsoleLog::outside(output));
    deliver(context, done, QUrl::fromLocalFile(output));
  }, [session] { session->cancelExport(); });
}

}  // namespace

ProxyActor& ProxyActor::shared() {
  static ProxyActor* actor = new ProxyActor();  // lives as long as the process
  return *actor;
}

ProxyActor::ProxyActor() {
  pool_.setMaxThreadCount(1);
  // At quit the exports stop, and what is still being prepared ends (cancelled at once) before
  // the program does.
  QuitSequence::add(QuitSequence::Step::cancel, nullptr, [] { ProxyGenerator::cancelRunning(); });
  QuitSequence::add(QuitSequence::Step::wait, nullptr, [this] {
    pool_.waitForDone();
    BackgroundJobs::shared().waitForDone();
  });
}

void ProxyActor::run(std::function<void()> work) { startInPool(&pool_, std::move(work)); }

QString ProxyGenerator::ProxyError::localizedDescription() const {
  if (kind == Case::exportCreationFailed) return QStringLiteral("Failed to initialize the proxy export session.");
  return QStringLiteral("Proxy generation failed: ") +
         (underlying ? underlying->description : QStringLiteral("Unknown error"));
}

void ProxyGenerator::Job::cancel() {
  std::shared_ptr<ExportSession> session;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    session = session_;
  }
  if (session) session->cancelExport();
}

bool ProxyGenerator::Job::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool ProxyGenerator::Job::attach(const std::shared_ptr<ExportSession>& session) {
  {
    std::lock_guard lock(mutex_);
    if (!cancelled_) {
      session_ = session;
      return true;
    }
  }
  session->cancelExport();
  return false;
}

std::shared_ptr<ProxyGenerator::Job> ProxyGenerator::generateProxy(const QUrl& sourceURL, QObject* context,
                                                                   std::function<void(const Result&)> done) {
  QPointer<QObject> guard(context);  // made here, on the main thread, where CONTEXT lives
  auto job = std::make_shared<Job>();
  ProxyActor::shared().run([sourceURL, job, guard, done = std::move(done)] { prepareAndExport(sourceURL, job, guard, done); });
  return job;
}

QString ProxyGenerator::proxyFileName(const QUrl& sourceURL) {
  const QString name = sourceURL.fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return (dot > 0 ? name.left(dot) : name) + QStringLiteral("_proxy.mov");
}

namespace {

// Where proxies are made: "<UUID>/<base name>_proxy.mov" in the private temporary folder (none
// when that folder cannot be had).
OwnFiles::Place proxyPlace() {
  static const QString pattern = OwnFiles::uuidPattern() + QStringLiteral("/[^/]*_proxy\\.mov");
  return OwnFiles::Place(AppPaths::tempFolder(), pattern);
}

}  // namespace

bool ProxyGenerator::isOwnProxy(const QUrl& url) {
  return url.isLocalFile() && OwnFiles::isOwn(url.toLocalFile(), proxyPlace());
}

void ProxyGenerator::removeProxy(const QUrl& url) {
  if (!url.isLocalFile()) return;
  // Its UUID folder goes with it once empty, so nothing else that lies beside the proxy can go.
  OwnFiles::removeOwnFile(url.toLocalFile(), proxyPlace());
}

void ProxyGenerator::cancelRunning() {
  std::vector<std::shared_ptr<ExportSession>> sessions;
  {
    RunningExports& r = runningExports();
    std::lock_guard lock(r.mutex);
    for (const std::weak_ptr<ExportSession>& w : r.sessions) {
      if (std::shared_ptr<ExportSession> s = w.lock()) sessions.push_back(std::move(s));
    }
  }
  for (const std::shared_ptr<ExportSession>& s : sessions) s->cancelExport();
}

}  // namespace tovalen
