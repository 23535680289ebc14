#include "support/http_stub.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QEventLoop>

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <map>
#include <optional>

namespace tovalen::test {

namespace {

// The parse state of one connection.
struct Connection {
  QByteArray head;
  bool inBody = false;
  HttpStub::Request request;
  int64_t remaining = 0;
  QByteArray buffer;
  std::optional<HttpStub::Reply> reply;  // the request's reply, taken when its head was read
  bool answered = false;                  // an early reply went out
};

}  // namespace

struct HttpStub::State {
  mutable QMutex mutex;
  std::map<QByteArray, std::deque<Reply>> queued;
  std::map<QByteArray, Reply> defaults;
  std::vector<Request> log;
  int64_t keepLimit = 64 * 1024 * 1024;
  std::atomic<bool> hashBodies{true};
  std::unique_ptr<QThread> thread;
  std::mutex startMutex;
  std::condition_variable startCondition;
  bool started = false;
  std::atomic<bool> stopping{false};
  quint16 port = 0;

  Reply replyFor(const QByteArray& path) {
    QMutexLocker lock(&mutex);
    auto q = queued.find(path);
    if (q != queued.end() && !q->second.empty()) {
      Reply r = q->second.front();
      q->second.pop_front();
      return r;
    }
    auto d = defaults.find(path);
    if (d != defaults.end()) return d->second;
    Reply notFound;
    notFound.status = 404;
    notFound.body = "not scripted";
    return notFound;
  }

  void complete(QTcpSocket* socket, Connection& c) {
    const Reply reply = c.reply ? *c.reply : replyFor(c.request.path);
    const bool answered = c.answered;
    c.reply.reset();
    c.answered = false;
    {
      QMutexLocker lock(&mutex);
      log.push_back(std::move(c.request));
    }
    if (!answered) answer(socket, reply);
  }

  static void answer(QTcpSocket* socket, const Reply& reply) {
    if (reply.stall) return;
    QByteArray out = reply.raw;
    if (out.isEmpty()) {
      out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
      for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
      if (reply.endlessChunked) {
        socket->write(out + "Transfer-Encoding: chunked\r\n\r\n");
        return sendEndlessChunks(socket);
      }
      out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: keep-alive\r\n\r\n";
      out += reply.body;
    }
    socket->write(out);
    if (reply.reset) return resetOnceWritten(socket);
    if (reply.close && reply.closeAfterMs > 0) {
      QTimer::singleShot(reply.closeAfterMs, socket, [socket] { socket->disconnectFromHost(); });
    } else if (reply.close) {
      socket->disconnectFromHost();
    }
  }

  // Keeps SOCKET's buffer topped up with chunks of "x" while the client is there.
  static void sendEndlessChunks(QTcpSocket* socket) {
    static const QByteArray chunk = "10000\r\n" + QByteArray(0x10000, 'x') + "\r\n";
    const auto pump = [socket] {
      while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 1024 * 1024)
        socket->write(chunk);
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
    pump();
  }

  // Resets SOCKET (an RST, not an orderly close) once the kernel has taken what was written.
  static void resetOnceWritten(QTcpSocket* socket) {
    const auto reset = [socket] {
      if (socket->bytesToWrite() > 0) return;
      const linger now{1, 0};
      ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
      socket->abort();
    };
    socket->flush();
    if (socket->bytesToWrite() > 0) {
      QObject::connect(socket, &QTcpSocket::bytesWritten, socket, reset);
    } else {
      // After the slot that wrote, so a reader of the same turn never meets a deleted socket.
      QTimer::singleShot(0, socket, reset);
    }
  }

  // Reads what SOCKET has; answers every request that is complete.
  void read(QTcpSocket* socket, Connection& c) {
    while (socket->bytesAvailable() > 0) {
      if (c.inBody) {
        // Straight into one reused buffer: the stub must not be what limits a client's speed.
        c.buffer.resize(1024 * 1024);
        const qint64 n = socket->read(c.buffer.data(), std::min<int64_t>(c.remaining, c.buffer.size()));
        if (n <= 0) return;
        consumeBody(socket, c, c.buffer.constData(), n);
        continue;
      }
      c.head += socket->read(std::min<int64_t>(64 * 1024, socket->bytesAvailable()));
      const qsizetype end = c.head.indexOf("\r\n\r\n");
      if (end < 0) {
        if (c.head.size() > 1024 * 1024) socket->abort();
        return;
      }
      const QByteArray rest = c.head.mid(end + 4);
      c.request = Request();
      c.request.head = c.head.left(end);
      c.head.clear();
      const QList<QByteArray> lines = c.request.head.split('\n');
      const QList<QByteArray> words = lines.value(0).trimmed().split(' ');
      c.request.method = words.value(0);
      c.request.target = words.value(1);
      const qsizetype q = c.request.target.indexOf('?');
      c.request.path = q < 0 ? c.request.target : c.request.target.left(q);
      c.request.query = q < 0 ? QByteArray() : c.request.target.mid(q + 1);
      for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) c.request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
      }
      c.request.bodyHash = fnvStart;
      c.remaining = c.request.header("Content-Length").toLongLong();
      c.reply = replyFor(c.request.path);
      if (c.reply->early) {
        answer(socket, *c.reply);
        c.answered = true;
        if (c.reply->close) return;
      }
      // A client that waits for leave to send its body (curl does, for large ones) gets it.
      if (c.request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0)
        socket->write("HTTP/1.1 100 Continue\r\n\r\n");
      c.inBody = true;
      consumeBody(socket, c, rest.constData(), rest.size());
    }
  }

  void consumeBody(QTcpSocket* socket, Connection& c, const char* data, int64_t size) {
    const int64_t take = std::min(size, c.remaining);
    const int64_t keep = std::max<int64_t>(0, std::min<int64_t>(take, keepLimit - c.request.body.size()));
    if (keep > 0) c.request.body.append(data, keep);
    if (hashBodies) c.request.bodyHash = fnv(c.request.bodyHash, data, static_cast<size_t>(take));
    c.request.bodySize += take;
    c.remaining -= take;
    if (c.remaining == 0) {
      c.inBody = false;
      complete(socket, c);
      c.request = Request();
      if (take < size) c.head = QByteArray(data + take, size - take);  // a pipelined next request
    }
  }
};

QByteArray HttpStub::Request::header(const QByteArray& name) const {
  for (const auto& [n, v] : headers)
    if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
  return {};
}

uint64_t HttpStub::fnv(uint64_t hash, const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= 1099511628211ull;
  }
  return hash;
}

HttpStub::HttpStub() : state_(std::make_shared<State>()) {
  State* s = state_.get();
  // The server lives and dies on the stub's own thread; the start and the join order everything
  // the thread does with what the test does before and after (plain thread primitives, which
  // ThreadSanitizer sees).
  s->thread.reset(QThread::create([s] {
    QEventLoop loop;
    auto* server = new QTcpServer();
    QObject::connect(server, &QTcpServer::newConnection, server, [s, server] {
      while (QTcpSocket* socket = server->nextPendingConnection()) {
        // Bounded, as a server's would be: a fast client waits on the socket, not in our memory.
        socket->setReadBufferSize(4 * 1024 * 1024);
        auto connection = std::make_shared<Connection>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [s, socket, connection] { s->read(socket, *connection); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    server->listen(QHostAddress(QHostAddress::LocalHost), 0);
    QTimer stop;
    QObject::connect(&stop, &QTimer::timeout, &loop, [s, &loop] {
      if (s->stopping.load()) loop.quit();
    });
    stop.start(10);
    {
      std::lock_guard lock(s->startMutex);
      s->port = server->serverPort();
      s->started = true;
    }
    s->startCondition.notify_all();
    loop.exec();
    delete server;  // and its connections with it
    std::lock_guard lock(s->startMutex);  // the destructor takes it after the thread ended
  }));
  s->thread->setObjectName(QStringLiteral("HttpStub"));
  s->thread->start();
  std::unique_lock lock(s->startMutex);
  s->startCondition.wait(lock, [s] { return s->started; });
}

HttpStub::~HttpStub() {
  state_->stopping = true;
  state_->thread->wait();
  // QThread::wait() is a hand-off that ThreadSanitizer cannot see; the mutex the thread took last is.
  std::lock_guard lock(state_->startMutex);
}

QUrl HttpStub::url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(state_->port)); }

void HttpStub::enqueue(const QByteArray& path, Reply reply) {
  QMutexLocker lock(&state_->mutex);
  state_->queued[path].push_back(std::move(reply));
}

void HttpStub::setDefault(const QByteArray& path, Reply reply) {
  QMutexLocker lock(&state_->mutex);
  state_->defaults[path] = std::move(reply);
}

void HttpStub::setBodyKeepLimit(int64_t bytes) {
  QMutexLocker lock(&state_->mutex);
  state_->keepLimit = bytes;
}

void HttpStub::setHashBodies(bool on) { state_->hashBodies = on; }

std::vector<HttpStub::Request> HttpStub::requests() const {
  QMutexLocker lock(&state_->mutex);
  return state_->log;
}

std::vector<HttpStub::Request> HttpStub::requests(const QByteArray& path) const {
  QMutexLocker lock(&state_->mutex);
  std::vector<Request> out;
  for (const Request& r : state_->log)
    if (r.path == path) out.push_back(r);
  return out;
}

void HttpStub::clearLog() {
  QMutexLocker lock(&state_->mutex);
  state_->log.clear();
}

}  // namespace tovalen::test
