#include "platform/system/secret_store.h"

#include "platform/system/console_log.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QEventLoop>
#include <QMutexLocker>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <mutex>
#include <vector>

namespace tovalen {

// ---- the user's words ----

QString keyringFailureText(KeyringFailure failure, const QString& reason) {
  // The keyring's own words, without a closing full stop (the caller's sentence goes on), and
  // none for QtKeychain's placeholder, which says nothing.
  constexpr qsizetype kMaxReason = 200;
  QString said = reason.simplified();
  while (said.endsWith(QLatin1Char('.'))) said.chop(1);
  if (said.compare(QLatin1String("Unknown error"), Qt::CaseInsensitive) == 0) said.clear();
  if (said.size() > kMaxReason) said = said.left(kMaxReason - 1) + QChar(0x2026);
  switch (failure) {
    case KeyringFailure::NoKeyring:
      return QStringLiteral("no keyring (Secret Service) is running");
    case KeyringFailure::Refused:
      return said.isEmpty() ? QStringLiteral("the keyring refused it")
                            : QStringLiteral("the keyring refused it (%1)").arg(said);
    case KeyringFailure::NoAnswer:
      return QStringLiteral("the keyring did not answer in time");
    case KeyringFailure::Failed:
      break;
  }
  return said.isEmpty() ? QStringLiteral("the keyring failed without saying why")
                        : QStringLiteral("the keyring failed (%1)").arg(said);
}

// ---- SecretStore ----

SecretStore::~SecretStore() = default;

QHash<QString, SecretReadResult> SecretStore::readAll(const QStringList& keys) {
  QHash<QString, SecretReadResult> results;
  for (const QString& key : keys) results.insert(key, read(key));
  return results;
}

QString SecretStore::stringValue(const QString& key) {
  const SecretReadResult r = read(key);
  return r.found() ? r.value : QString();
}

namespace {
std::mutex g_sharedMutex;
std::shared_ptr<SecretStore> g_shared;
}  // namespace

std::shared_ptr<SecretStore> SecretStore::shared() {
  std::lock_guard lock(g_sharedMutex);
  if (!g_shared) {
    if (qEnvironmentVariableIsEmpty("TOVALEN_MEMORY_SECRETS"))
      g_shared = std::make_shared<KeychainSecretStore>();
    else
      g_shared = std::make_shared<MemorySecretStore>();
  }
  return g_shared;
}

void SecretStore::setShared(std::shared_ptr<SecretStore> store) {
  std::lock_guard lock(g_sharedMutex);
  g_shared = std::move(store);
}

// ---- KeychainSecretStore ----

namespace {

struct JobOutcome {
  bool done = false;
  QKeychain::Error error = QKeychain::NoError;
  QString errorString;
  QString text;
};

// Starts JOBS and waits until all have finished or TIMEOUTMS passed. Jobs still running after the
// wait delete themselves when they end; nothing of this call is touched by them any more.
std::vector<JobOutcome> runJobs(const std::vector<QKeychain::Job*>& jobs, int timeoutMs) {
  auto outcomes = std::make_shared<std::vector<JobOutcome>>(jobs.size());
  auto remaining = std::make_shared<size_t>(jobs.size());
  QEventLoop loop;
  for (size_t i = 0; i < jobs.size(); ++i) {
    QKeychain::Job* job = jobs[i];
    job->setAutoDelete(true);
    job->setInsecureFallback(false);  // never a clear-text copy in a settings file
    QObject::connect(job, &QKeychain::Job::finished, &loop, [outcomes, remaining, i, &loop](QKeychain::Job* j) {
      JobOutcome& o = (*outcomes)[i];
      o.done = true;
      o.error = j->error();
      o.errorString = j->errorString();
      if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(j); read && o.error == QKeychain::NoError) {
        o.text = read->textData();
      }
      if (--*remaining == 0) loop.quit();
    });
  }
  for (QKeychain::Job* job : jobs) job->start();
  if (*remaining > 0) {
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  return *outcomes;
}

// Whether a keyring service runs, or would be started, on the session bus: the Secret Service
// or one of KDE's wallets. False without a session bus.
bool keyringServiceOnBus() {
  constexpr int kBusAnswerMs = 1000;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QStringList names;
  for (const char* method : {"ListNames", "ListActivatableNames"}) {
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QString::fromLatin1(method));
    const QDBusMessage reply = bus.call(call, QDBus::Block, kBusAnswerMs);
    // A bus that cannot tell has not shown the keyring absent.
    if (reply.type() != QDBusMessage::ReplyMessage) return true;
    names += reply.arguments().value(0).toStringList();
  }
  const char* const keyrings[] = {"org.freedesktop.secrets", "org.kde.kwalletd6", "org.kde.kwalletd5",
                                  "org.kde.kwalletd"};
  return std::any_of(std::begin(keyrings), std::end(keyrings),
                     [&names](const char* name) { return names.contains(QLatin1String(name)); });
}

// Puts the failed outcomes of one wait into the user's words, asking the bus at most once.
class FailureWords {
 public:
  QString of(const JobOutcome& o) {
    if (!o.done) return keyringFailureText(KeyringFailure::NoAnswer);
    switch (o.error) {
      case QKeychain::NoBackendAvailable:
        return keyringFailureText(KeyringFailure::NoKeyring);
      case QKeychain::AccessDenied:
      case QKeychain::AccessDeniedByUser:
        return keyringFailureText(KeyringFailure::Refused, o.errorString);
      default:
        break;
    }
    // QtKeychain does not tell a keyring that is not there apart from any other failure.
    if (!keyringOnBus_) keyringOnBus_ = keyringServiceOnBus();
    return keyringFailureText(*keyringOnBus_ ? KeyringFailure::Failed : KeyringFailure::NoKeyring, o.errorString);
  }

 private:
  std::optional<bool> keyringOnBus_;
};

void logFailure(const QString& what, const QString& key, const QString& error) {
  // The key's name and the keyring's message only: the secret itself never reaches a log.
  ConsoleLog::line(QStringLiteral("⚠️ SecretStore: Keyring %1 of \"%2\" failed: %3")
                       .arg(what, ConsoleLog::outside(key), ConsoleLog::outside(error)));
}

bool haveApplication() { return QCoreApplication::instance() != nullptr; }

// Why KEY cannot be asked of the keyring at all, or an empty string.
QString refusal(const QString& key) {
  if (key.isEmpty()) return QStringLiteral("A secret needs a name.");
  if (!haveApplication()) return QStringLiteral("No application is running.");
  return {};
}

// Runs the job MAKEJOB makes for KEY (a write or a delete, named WHAT in the log) and reports a
// failure through ERROR. With MISSINGISFINE an entry that is not there counts as done.
bool runChange(const QString& what, const QString& key, QString* error, int timeoutMs, bool missingIsFine,
               const std::function<QKeychain::Job*()>& makeJob) {
  QString message = refusal(key);
  if (message.isEmpty()) {
    const JobOutcome o = runJobs({makeJob()}, timeoutMs).front();
    if (o.done && (o.error == QKeychain::NoError || (missingIsFine && o.error == QKeychain::EntryNotFound))) return true;
    message = FailureWords().of(o);
  }
  logFailure(what, key, message);
  if (error) *error = message;
  return false;
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(QString service, int timeoutMs)
    : service_(std::move(service)), timeoutMs_(timeoutMs > 0 ? timeoutMs : 5000) {}

SecretReadResult KeychainSecretStore::read(const QString& key) { return readAll({key}).value(key); }

QHash<QString, SecretReadResult> KeychainSecretStore::readAll(const QStringList& keys) {
  QHash<QString, SecretReadResult> results;
  std::vector<QKeychain::Job*> jobs;
  QStringList asked;
  for (const QString& key : keys) {
    if (results.contains(key) || asked.contains(key)) continue;
    if (const QString why = refusal(key); !why.isEmpty()) {
      SecretReadResult r;
      r.status = SecretReadResult::Status::Failed;
      r.error = why;
      results.insert(key, r);
      continue;
    }
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(key);
    jobs.push_back(job);
    asked << key;
  }
  const std::vector<JobOutcome> outcomes = runJobs(jobs, timeoutMs_);
  FailureWords words;
  for (qsizetype i = 0; i < asked.size(); ++i) {
    const JobOutcome& o = outcomes[static_cast<size_t>(i)];
    SecretReadResult r;
    if (o.done && o.error == QKeychain::NoError) {
      r.status = SecretReadResult::Status::Found;
      r.value = o.text;
    } else if (o.done && o.error == QKeychain::EntryNotFound) {
      r.status = SecretReadResult::Status::NotFound;
    } else {
      r.status = SecretReadResult::Status::Failed;
      r.error = words.of(o);
      logFailure(QStringLiteral("read"), asked[i], r.error);
    }
    results.insert(asked[i], r);
  }
  return results;
}

bool KeychainSecretStore::write(const QString& key, const QString& value, QString* error) {
  return runChange(QStringLiteral("write"), key, error, timeoutMs_, false, [&]() -> QKeychain::Job* {
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setKey(key);
    job->setTextData(value);
    return job;
  });
}

bool KeychainSecretStore::remove(const QString& key, QString* error) {
  // Removing a secret that is not there leaves the wanted state: it counts as done.
  return runChange(QStringLiteral("delete"), key, error, timeoutMs_, true, [&]() -> QKeychain::Job* {
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setKey(key);
    return job;
  });
}

// ---- MemorySecretStore ----

SecretReadResult MemorySecretStore::read(const QString& key) {
  QMutexLocker lock(&mutex_);
  SecretReadResult r;
  auto it = secrets_.constFind(key);
  if (it != secrets_.constEnd()) {
    r.status = SecretReadResult::Status::Found;
    r.value = *it;
  }
  return r;
}

bool MemorySecretStore::write(const QString& key, const QString& value, QString* error) {
  if (key.isEmpty()) {
    if (error) *error = QStringLiteral("A secret needs a name.");
    return false;
  }
  QMutexLocker lock(&mutex_);
  if (writeRefusal_) {
    if (error) *error = *writeRefusal_;
    return false;
  }
  secrets_.insert(key, value);
  return true;
}

void MemorySecretStore::refuseWrites(std::optional<QString> reason) {
  QMutexLocker lock(&mutex_);
  writeRefusal_ = std::move(reason);
}

bool MemorySecretStore::remove(const QString& key, QString* /*error*/) {
  QMutexLocker lock(&mutex_);
  secrets_.remove(key);
  return true;
}

}  // namespace tovalen
