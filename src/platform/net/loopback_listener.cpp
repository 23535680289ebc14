#include "platform/net/loopback_listener.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace tovalen::net {

namespace {

constexpr qsizetype kMaxRequestBytes = 8 * 1024;

const QByteArray kPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Tovalen</title></head>"
    "<body><p>Sign-in finished. You can close this window and return to Tovalen.</p></body></html>";

void answer(QTcpSocket* socket, const QByteArray& status, const QByteArray& body) {
  QByteArray reply = "HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                     QByteArray::number(body.size()) +
                     "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
  socket->write(reply);
  socket->disconnectFromHost();
}

}  // namespace

LoopbackListener::LoopbackListener(QString path, QObject* parent)
    : QObject(parent), path_(std::move(path)), server_(new QTcpServer(this)) {
  if (!path_.startsWith(QLatin1Char('/'))) path_.prepend(QLatin1Char('/'));
  connect(server_, &QTcpServer::newConnection, this, &LoopbackListener::accept);
}

LoopbackListener::~LoopbackListener() = default;

bool LoopbackListener::listen(QString* error) {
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
  for (QTcpSocket* socket : findChildren<QTcpSocket*>()) socket->abort();
}

void LoopbackListener::accept() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    socket->setParent(this);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
  }
}

void LoopbackListener::readFrom(QTcpSocket* socket) {
  QByteArray buffered = socket->property("request").toByteArray() + socket->readAll();
  const qsizetype end = buffered.indexOf("\r\n\r\n");
  if (end < 0) {
    if (buffered.size() > kMaxRequestBytes) {
      socket->abort();
      socket->deleteLater();
      return;
    }
    socket->setProperty("request", buffered);
    return;
  }
  socket->setProperty("request", QVariant());
  const QByteArray requestLine = buffered.left(buffered.indexOf("\r\n"));
  const QList<QByteArray> words = requestLine.split(' ');
  if (words.size() != 3 || words[0] != "GET" || !words[1].startsWith('/')) {
    answer(socket, "400 Bad Request", QByteArray());
    return;
  }
  const QUrl target = QUrl::fromEncoded(words[1], QUrl::TolerantMode);
  if (done_ || !target.isValid() || target.path() != path_) {
    answer(socket, "404 Not Found", QByteArray());
    return;
  }
  done_ = true;
  answer(socket, "200 OK", kPage);
  server_->close();
  emit received(target);
}

}  // namespace tovalen::net
