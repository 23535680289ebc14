#include "platform/net/loopback_listener.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace tovalen::net {

namespace {

/// How long an answered peer has to take its page before its connection is cut.
constexpr int kLingerMs = 5'000;
/// The waits before accepting again after a failure: doubled from the first up to the last.
constexpr int kFirstBackOffMs = 50;
constexpr int kLastBackOffMs = 2'000;
constexpr int kListenBacklog = 256;

const QByteArray kPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Tovalen</title></head>"
    "<body><p>Sign-in finished. You can close this window and return to Tovalen.</p></body></html>";

// The bytes a peer sent so far, kept on its socket.
const char* const kReceived = "tovalenRequest";

}  // namespace

LoopbackRequest readLoopbackRequest(const QByteArray& received, const QString& path) {
  LoopbackRequest request;
  const qsizetype end = received.indexOf("\r\n\r\n");
  if (end < 0) {
    if (received.size() > LoopbackRequest::kMaxBytes) request.kind = LoopbackRequest::Kind::TooLarge;
    return request;
  }
  if (end > LoopbackRequest::kMaxBytes) {
    request.kind = LoopbackRequest::Kind::TooLarge;
    return request;
  }
  const QByteArray requestLine = received.left(received.indexOf("\r\n"));
  const QList<QByteArray> words = requestLine.split(' ');
  if (words.size() != 3 || words[0] != "GET" || !words[1].startsWith('/')) {
    request.kind = LoopbackRequest::Kind::BadRequest;
    return request;
  }
  const QUrl target = QUrl::fromEncoded(words[1], QUrl::TolerantMode);
  if (!target.isValid() || target.path() != path) {
    request.kind = LoopbackRequest::Kind::OtherPath;
    return request;
  }
  request.kind = LoopbackRequest::Kind::Redirect;
  request.target = target;
  return request;
}

LoopbackListener::LoopbackListener(QString path, QObject* parent) : LoopbackListener(std::move(path), Limits{}, parent) {}

LoopbackListener::LoopbackListener(QString path, Limits limits, QObject* parent)
    : QObject(parent), path_(std::move(path)), limits_(limits), server_(new QTcpServer(this)), resume_(new QTimer(this)) {
  if (!path_.startsWith(QLatin1Char('/'))) path_.prepend(QLatin1Char('/'));
  limits_.maxPeers = std::max(1, limits_.maxPeers);
  resume_->setSingleShot(true);
  connect(resume_, &QTimer::timeout, this, [this] {
    if (server_->isListening()) server_->resumeAccepting();
  });
  connect(server_, &QTcpServer::newConnection, this, &LoopbackListener::accept);
  connect(server_, &QTcpServer::acceptError, this, &LoopbackListener::acceptFailed);
}

LoopbackListener::~LoopbackListener() { close(); }

bool LoopbackListener::listen(QString* error) {
  // Connections the system has made wait in its queue, not in our descriptors; a longer queue
  // keeps a crowd of them from turning the browser's connection away while this thread is busy.
  server_->setListenBacklogSize(kListenBacklog);
  if (server_->listen(QHostAddress(QHostAddress::LocalHost), 0)) return true;
  if (error) *error = server_->errorString();
  return false;
}

QString LoopbackListener::redirectUri() const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(server_->serverPort()).arg(path_);
}

bool LoopbackListener::isListening() const { return server_->isListening(); }

void LoopbackListener::close() {
  server_->close();
  resume_->stop();
  while (!waiting_.empty()) drop(waiting_.front());
}

void LoopbackListener::accept() {
  backOffMs_ = 0;
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    if (static_cast<int>(waiting_.size()) >= limits_.maxPeers) drop(waiting_.front());
    socket->setParent(this);
    // A request is 8 KiB at most: Qt's socket need not take more from the system at a time.
    socket->setReadBufferSize(LoopbackRequest::kMaxBytes);
    waiting_.push_back(socket);
    auto* timeout = new QTimer(socket);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, this, [this, socket] { drop(socket); });
    timeout->start(limits_.requestTimeoutMs);
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
  }
}

// Accepting failed (Qt has paused it): try again later, a little later each time in a row.
void LoopbackListener::acceptFailed() {
  server_->pauseAccepting();
  backOffMs_ = backOffMs_ == 0 ? kFirstBackOffMs : std::min(2 * backOffMs_, kLastBackOffMs);
  resume_->start(backOffMs_);
}

void LoopbackListener::readFrom(QTcpSocket* socket) {
  const QByteArray buffered = socket->property(kReceived).toByteArray() + socket->readAll();
  const LoopbackRequest request = readLoopbackRequest(buffered, path_);
  switch (request.kind) {
    case LoopbackRequest::Kind::Incomplete: socket->setProperty(kReceived, buffered); return;
    case LoopbackRequest::Kind::TooLarge: return drop(socket);
    case LoopbackRequest::Kind::BadRequest: return answer(socket, "400 Bad Request", QByteArray());
    case LoopbackRequest::Kind::OtherPath: return answer(socket, "404 Not Found", QByteArray());
    case LoopbackRequest::Kind::Redirect:
      if (done_) return answer(socket, "404 Not Found", QByteArray());
      done_ = true;
      answer(socket, "200 OK", kPage);
      server_->close();
      emit received(request.target);
      return;
  }
}

void LoopbackListener::answer(QTcpSocket* socket, const QByteArray& status, const QByteArray& body) {
  release(socket);
  // The socket outlives the listener until its page is out: a sign-in closes the listener as
  // soon as the redirect arrives.
  socket->setParent(QCoreApplication::instance());
  socket->disconnect(this);
  socket->setProperty(kReceived, QVariant());
  // Whatever else the peer sends is read and dropped: unread bytes would turn the close into a
  // reset that can cost the browser the page.
  connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  QTimer::singleShot(kLingerMs, socket, [socket] {
    socket->abort();
    socket->deleteLater();
  });
  socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
  socket->disconnectFromHost();  // once the page is sent
}

void LoopbackListener::drop(QTcpSocket* socket) {
  if (std::find(waiting_.begin(), waiting_.end(), socket) == waiting_.end()) return;
  release(socket);
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

void LoopbackListener::release(QTcpSocket* socket) {
  waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), socket), waiting_.end());
  // Its request timer is a child of the socket; stopped here, it cannot fire after the answer.
  for (QTimer* timer : socket->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) timer->stop();
}

}  // namespace tovalen::net
