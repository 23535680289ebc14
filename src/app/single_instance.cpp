#include "app/single_instance.h"

#include "platform/system/console_log.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <unistd.h>

#include <utility>

namespace tovalen {
namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr int kClaimTimeoutMs = 10000;
const QByteArray kAcknowledgement = QByteArrayLiteral("OK\n");

}  // namespace

QString SingleInstance::defaultServerName() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) folder = QDir::tempPath();
  return QDir(folder).filePath(QStringLiteral("tovalen-%1").arg(static_cast<qulonglong>(::getuid())));
}

QStringList SingleInstance::urlArguments(const QStringList& arguments) {
  // A scheme, then a colon (RFC 3986). A line break can never be part of a URL; it would also
  // split the message.
  static const QRegularExpression kScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]*:"));
  QStringList urls;
  for (const QString& argument : arguments) {
    if (urls.size() >= kMaxURLs) break;
    if (!kScheme.match(argument).hasMatch()) continue;
    if (argument.contains(u'\n') || argument.contains(u'\r')) continue;
    if (const qsizetype bytes = argument.toUtf8().size(); bytes > kMaxURLBytes) {
      // Said, not dropped unseen: the link's beginning shows which one it was.
      ConsoleLog::line(QStringLiteral("❌ App Error: Refused a URL of ") + QString::number(bytes) +
                       QStringLiteral(" bytes (at most ") + QString::number(kMaxURLBytes) + QStringLiteral("): ") +
                       ConsoleLog::outside(argument.left(64)) + QStringLiteral("…"));
      continue;
    }
    urls.append(argument);
  }
  return urls;
}

SingleInstance::SingleInstance(QString serverName, QObject* parent)
    : QObject(parent), serverName_(std::move(serverName)), lock_(serverName_ + QStringLiteral(".lock")) {
  // The primary keeps the lock for its whole life: it goes stale only when its process is gone.
  lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
  // QLockFile releases the lock when it is destroyed.
}

SingleInstance::Role SingleInstance::claim(const QStringList& urls, QString* error) {
  if (role_ != Role::Undecided) return role_;
  const QDeadlineTimer deadline(kClaimTimeoutMs);
  for (;;) {
    switch (send(urls, error)) {
      case SendResult::Delivered:
        return role_ = Role::Forwarded;
      case SendResult::NoAnswer:
        return role_ = Role::Failed;
      case SendResult::NoPrimary:
        break;
    }
    // No primary answers: become it, unless another start holds the lock and is still getting
    // ready to listen; then try it again.
    if (lock_.tryLock(100)) break;
    if (lock_.error() != QLockFile::LockFailedError) {
      if (error) *error = QStringLiteral("the lock file beside %1 cannot be created").arg(serverName_);
      return role_ = Role::Failed;
    }
    if (deadline.hasExpired()) {
      if (error) *error = QStringLiteral("another instance holds the lock but does not answer");
      return role_ = Role::Failed;
    }
  }
  listen();
  return role_ = Role::Primary;
}

SingleInstance::SendResult SingleInstance::send(const QStringList& urls, QString* error) {
  QLocalSocket socket;
  socket.connectToServer(serverName_);
  if (!socket.waitForConnected(kConnectTimeoutMs)) return SendResult::NoPrimary;
  QByteArray message;
  for (const QString& url : urls) message += url.toUtf8() + '\n';
  message += '\n';
  socket.write(message);
  const QDeadlineTimer deadline(kAnswerTimeoutMs);
  QByteArray answer;
  while (answer.size() < kAcknowledgement.size() && !deadline.hasExpired()) {
    if (socket.bytesToWrite() > 0) socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) break;
    answer += socket.readAll();
  }
  if (answer.startsWith(kAcknowledgement)) {
    socket.disconnectFromServer();
    return SendResult::Delivered;
  }
  if (error) *error = QStringLiteral("the running instance did not acknowledge (%1)").arg(socket.errorString());
  return SendResult::NoAnswer;
}

void SingleInstance::listen() {
  // We hold the lock, so a socket left in place belongs to a process that is gone.
  QLocalServer::removeServer(serverName_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(serverName_)) {
    ConsoleLog::line(QStringLiteral("⚠️ App: Later starts cannot reach this one: ") +
                     ConsoleLog::outside(server_->errorString()));
    return;
  }
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

void SingleInstance::holdMessages() { holding_ = true; }

void SingleInstance::releaseMessages() {
  holding_ = false;
  const QList<QStringList> held = std::exchange(held_, {});
  for (const QStringList& urls : held) emit messageReceived(urls);
}

void SingleInstance::deliver(const QStringList& urls) {
  if (holding_) {
    held_.append(urls);
    return;
  }
  emit messageReceived(urls);
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A sender that stalls is dropped, so it cannot hold the connection open.
    auto* stall = new QTimer(socket);
    stall->setSingleShot(true);
    connect(stall, &QTimer::timeout, socket, [socket] { socket->abort(); });
    stall->start(kAnswerTimeoutMs);

    auto urls = std::make_shared<QStringList>();
    auto pending = std::make_shared<QByteArray>();
    auto done = std::make_shared<bool>(false);
    auto read = [this, socket, urls, pending, done, stall] {
      if (*done) return;
      *pending += socket->readAll();
      for (;;) {
        const qsizetype end = pending->indexOf('\n');
        if (end < 0) break;
        const QByteArray line = pending->left(end);
        pending->remove(0, end + 1);
        if (line.isEmpty()) {
          // The empty line ends the message: acknowledge it, then hand it on from the event
          // loop, so a handler that takes long (a dialog) cannot make the sender give up.
          *done = true;
          stall->stop();
          socket->write(kAcknowledgement);
          socket->flush();
          socket->disconnectFromServer();
          QMetaObject::invokeMethod(
              this, [this, message = *urls] { deliver(message); }, Qt::QueuedConnection);
          return;
        }
        if (urls->size() >= kMaxURLs || line.size() > kMaxURLBytes) {
          *done = true;
          socket->abort();
          return;
        }
        urls->append(QString::fromUtf8(line));
      }
      if (pending->size() > kMaxURLBytes) {
        *done = true;
        socket->abort();
      }
    };
    connect(socket, &QLocalSocket::readyRead, socket, read);
    if (socket->bytesAvailable() > 0) read();
  }
}

}  // namespace tovalen
