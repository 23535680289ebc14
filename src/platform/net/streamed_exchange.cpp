#include "platform/net/streamed_exchange.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QIODevice>
#include <QNetworkReply>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace tovalen::net {

namespace {

constexpr int kPollMs = 20;
/// The socket is topped up while it holds less than this.
constexpr int64_t kSocketHighWater = 2 * kStreamBlockBytes;
constexpr qsizetype kMaxHeadBytes = 64 * 1024;

MediaError transportError(QNetworkReply::NetworkError code, const QString& text) {
  return MediaError::make(kTransportDomain, static_cast<int>(code), text);
}

QNetworkReply::NetworkError fromSocketError(QAbstractSocket::SocketError error) {
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError: return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError: return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError: return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError: return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyAuthenticationRequiredError: return QNetworkReply::ProxyAuthenticationRequiredError;
    case QAbstractSocket::ProxyConnectionRefusedError: return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError: return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyNotFoundError: return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyConnectionTimeoutError: return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::TemporaryError:
    case QAbstractSocket::NetworkError: return QNetworkReply::TemporaryNetworkFailureError;
    default: return QNetworkReply::UnknownNetworkError;
  }
}

// Reads one HTTP/1.1 answer as its bytes arrive: interim (1xx) answers are skipped; the body is
// framed by chunked transfer coding, Content-Length or the end of the connection.
class AnswerParser {
 public:
  enum class State { Incomplete, Complete, NotHttp, TooLarge, Malformed, SinkStopped };

  AnswerParser(int64_t maxBody, DownloadSink* sink) : maxBody_(maxBody), sink_(sink) {}

  State feed(const char* data, qsizetype size) {
    if (state_ != State::Incomplete) return state_;
    if (pending_.isEmpty() && (phase_ == Phase::Length || phase_ == Phase::UntilClose)) {
      // The common case of a large body: straight from the socket's bytes, no copy kept.
      const qsizetype take = phase_ == Phase::Length ? static_cast<qsizetype>(std::min<int64_t>(remaining_, size)) : size;
      if (!appendBody(data, take)) return state_;
      if (phase_ == Phase::Length) {
        remaining_ -= take;
        if (remaining_ == 0) return state_ = State::Complete;
      }
      data += take;
      size -= take;
      if (size == 0) return State::Incomplete;
    }
    pending_.append(data, size);
    return parse();
  }

  /// The peer closed the connection.
  State closed() {
    if (state_ == State::Incomplete && phase_ == Phase::UntilClose) state_ = State::Complete;
    return state_;
  }

  bool started() const { return phase_ != Phase::Head || !pending_.isEmpty(); }
  int status() const { return status_; }
  QByteArray takeBody() { return std::move(body_); }
  const QByteArray& location() const { return location_; }

 private:
  enum class Phase { Head, Length, ChunkSize, ChunkData, ChunkEnd, Trailer, UntilClose };

  State parse() {
    for (;;) {
      switch (phase_) {
        case Phase::Head: {
          const qsizetype end = pending_.indexOf("\r\n\r\n");
          if (end < 0) return pending_.size() > kMaxHeadBytes ? fail(State::Malformed) : State::Incomplete;
          if (!readHead(pending_.left(end))) return state_;
          pending_.remove(0, end + 4);
          continue;
        }
        case Phase::Length:
        case Phase::ChunkData: {
          const qsizetype take = static_cast<qsizetype>(std::min<int64_t>(remaining_, pending_.size()));
          if (!appendBody(pending_.constData(), take)) return state_;
          pending_.remove(0, take);
          remaining_ -= take;
          if (remaining_ > 0) return State::Incomplete;
          if (phase_ == Phase::Length) return state_ = State::Complete;
          phase_ = Phase::ChunkEnd;
          continue;
        }
        case Phase::ChunkSize: {
          const qsizetype end = pending_.indexOf("\r\n");
          if (end < 0) return pending_.size() > 1024 ? fail(State::Malformed) : State::Incomplete;
          QByteArray line = pending_.left(end);
          pending_.remove(0, end + 2);
          const qsizetype ext = line.indexOf(';');
          if (ext >= 0) line.truncate(ext);
          bool ok = false;
          remaining_ = line.trimmed().toLongLong(&ok, 16);
          if (!ok || remaining_ < 0) return fail(State::Malformed);
          phase_ = remaining_ == 0 ? Phase::Trailer : Phase::ChunkData;
          continue;
        }
        case Phase::ChunkEnd:
          if (pending_.size() < 2) return State::Incomplete;
          if (!pending_.startsWith("\r\n")) return fail(State::Malformed);
          pending_.remove(0, 2);
          phase_ = Phase::ChunkSize;
          continue;
        case Phase::Trailer: {
          const qsizetype end = pending_.indexOf("\r\n");
          if (end < 0) return pending_.size() > kMaxHeadBytes ? fail(State::Malformed) : State::Incomplete;
          pending_.remove(0, end + 2);
          if (end == 0) return state_ = State::Complete;
          continue;
        }
        case Phase::UntilClose:
          if (!appendBody(pending_.constData(), pending_.size())) return state_;
          pending_.clear();
          return State::Incomplete;
      }
    }
  }

  bool readHead(const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    const QByteArray statusLine = lines.value(0).trimmed();
    if (!statusLine.startsWith("HTTP/1.")) return fail(State::NotHttp), false;
    bool ok = false;
    const int status = statusLine.mid(9, 3).toInt(&ok);
    if (!ok || status < 100 || status > 999 || (statusLine.size() > 12 && statusLine[12] != ' '))
      return fail(State::Malformed), false;
    std::optional<int64_t> length;
    bool chunked = false;
    QByteArray location;
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines[i].trimmed();
      const qsizetype colon = line.indexOf(':');
      if (colon <= 0) continue;
      const QByteArray name = line.left(colon).trimmed().toLower();
      const QByteArray value = line.mid(colon + 1).trimmed();
      if (name == "content-length") {
        const int64_t n = value.toLongLong(&ok);
        if (!ok || n < 0 || (length && *length != n)) return fail(State::Malformed), false;
        length = n;
      } else if (name == "transfer-encoding") {
        chunked = value.toLower().endsWith("chunked");
      } else if (name == "location") {
        location = value;
      }
    }
    if (status < 200 && status != 101) return true;  // interim: the real answer follows
    status_ = status;
    location_ = location;
    if (status == 204 || status == 304) {
      state_ = State::Complete;
      return false;
    }
    if (toSink()) {
      if (sink_->onStart && !sink_->onStart(chunked || !length ? -1 : *length)) return fail(State::SinkStopped), false;
    }
    if (chunked) {
      phase_ = Phase::ChunkSize;
    } else if (length) {
      if (!toSink() && *length > maxBody_) return fail(State::TooLarge), false;
      remaining_ = *length;
      phase_ = Phase::Length;
      if (remaining_ == 0) {
        state_ = State::Complete;
        return false;
      }
    } else {
      phase_ = Phase::UntilClose;
    }
    return true;
  }

  bool toSink() const { return sink_ && status_ == 200; }

  bool appendBody(const char* data, qsizetype size) {
    if (toSink()) {
      if (size > 0 && !sink_->write(data, size)) return fail(State::SinkStopped), false;
      return true;
    }
    if (body_.size() + size > maxBody_) return fail(State::TooLarge), false;
    body_.append(data, size);
    return true;
  }

  State fail(State state) { return state_ = state; }

  int64_t maxBody_;
  DownloadSink* sink_;
  State state_ = State::Incomplete;
  Phase phase_ = Phase::Head;
  QByteArray pending_;
  QByteArray body_;
  QByteArray location_;
  int status_ = 0;
  int64_t remaining_ = 0;
};

QByteArray requestHead(const HttpRequest& request, int64_t bodySize) {
  const QUrl& url = request.url;
  QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
  if (!target.startsWith('/')) target.prepend('/');
  QByteArray head = request.method + ' ' + target + " HTTP/1.1\r\nHost: " +
                    url.authority(QUrl::RemoveUserInfo | QUrl::FullyEncoded).toLatin1() + "\r\n";
  for (const auto& [name, value] : request.headers) {
    const QByteArray lower = name.toLower();
    if (lower == "host" || lower == "content-length" || lower == "connection" || lower == "transfer-encoding") continue;
    head += name + ": " + value + "\r\n";
  }
  head += "Content-Length: " + QByteArray::number(static_cast<qint64>(bodySize)) + "\r\nConnection: close\r\n\r\n";
  return head;
}

// One request on a new connection; LOCATION receives the answer's Location header.
MediaResult<HttpResponse> exchangeOnce(const HttpRequest& request, int64_t bodySize, StreamControl& control,
                                       QByteArray* location, DownloadSink* sink) {
  const QUrl& url = request.url;
  const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
  if (tls && !QSslSocket::supportsSsl())
    return transportError(QNetworkReply::SslHandshakeFailedError, QStringLiteral("TLS is not available."));
  QIODevice* device = request.bodyDevice.get();

  // Plain sockets for loopback need no TLS library at all.
  const std::unique_ptr<QTcpSocket> owned = tls ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>();
  QTcpSocket& socket = *owned;
  QEventLoop loop;
  QTimer poll;
  AnswerParser answer(request.maxResponseBytes, sink);
  std::optional<MediaResult<HttpResponse>> result;
  QElapsedTimer idle;
  idle.start();

  const QByteArray head = requestHead(request, bodySize);
  int64_t headLeft = head.size();  // head bytes the socket has not taken yet
  int64_t read = 0;                // body bytes read from the device
  int64_t sent = 0;                // body bytes the socket has taken
  bool connected = false;
  std::array<QByteArray, 3> blocks;

  const auto end = [&](MediaResult<HttpResponse> r) {
    if (result) return;
    result.emplace(std::move(r));
    loop.quit();
  };
  const auto judgeAnswer = [&](AnswerParser::State state) {
    switch (state) {
      case AnswerParser::State::Incomplete: return;
      case AnswerParser::State::Complete: {
        HttpResponse response;
        response.status = answer.status();
        response.body = answer.takeBody();
        *location = answer.location();
        return end(std::move(response));
      }
      case AnswerParser::State::NotHttp:
        return end(HttpResponse{});
      case AnswerParser::State::TooLarge:
        return end(MediaError::make(kNetworkDomain, ResponseTooLarge,
                                    QStringLiteral("The server's answer is larger than %1 bytes.")
                                        .arg(request.maxResponseBytes)));
      case AnswerParser::State::Malformed:
        return end(transportError(QNetworkReply::ProtocolFailure, QStringLiteral("The server's answer is not valid HTTP.")));
      case AnswerParser::State::SinkStopped:
        return end(sink->error.value_or(MediaError::make(kNetworkDomain, Cancelled, QStringLiteral("The download was stopped."))));
    }
  };
  // Keeps the socket's buffer topped up from the device. The socket keeps a written block by
  // reference (no copy) until it is sent, so blocks are reused once the socket let go of them.
  std::function<void()> pump;
  pump = [&] {
    while (!result && connected && read < bodySize && socket.bytesToWrite() < kSocketHighWater) {
      QByteArray* block = nullptr;
      for (QByteArray& b : blocks)
        if (b.isEmpty() || b.isDetached()) block = &b;
      if (!block) return;  // all with the socket: the next bytesWritten comes back here
      block->resize(static_cast<qsizetype>(std::min(kStreamBlockBytes, bodySize - read)));
      const qint64 n = device->read(block->data(), block->size());
      if (n < 0)
        return end(transportError(QNetworkReply::UnknownContentError,
                                  QStringLiteral("The body could not be read: ") + device->errorString()));
      if (n == 0) {
        if (device->atEnd())
          return end(transportError(QNetworkReply::UnknownContentError,
                                    QStringLiteral("The body ended before its announced length.")));
        // More is on its way (a body still being written): wait briefly when the socket has
        // nothing left to send, else the next bytesWritten comes back here.
        if (socket.bytesToWrite() == 0 && device->waitForReadyRead(5)) continue;
        if (socket.bytesToWrite() == 0) QTimer::singleShot(0, &loop, [&pump] { pump(); });
        return;
      }
      block->resize(static_cast<qsizetype>(n));
      socket.write(*block);
      read += n;
      idle.restart();
    }
  };

  const auto start = [&] {
    connected = true;
    idle.restart();
    socket.write(head);
    pump();
  };
  if (tls) {
    QObject::connect(static_cast<QSslSocket*>(&socket), &QSslSocket::encrypted, &loop, start);
  } else {
    QObject::connect(&socket, &QAbstractSocket::connected, &loop, start);
  }
  QObject::connect(&socket, &QAbstractSocket::bytesWritten, &loop, [&](qint64 n) {
    idle.restart();
    const int64_t ofHead = std::min<int64_t>(headLeft, n);
    headLeft -= ofHead;
    if (n > ofHead) {
      sent += n - ofHead;
      control.sent.store(sent);
      if (control.onProgress) control.onProgress();
    }
    pump();
  });
  // The answer is read through one reused block, so a large body costs no allocation per read.
  QByteArray incoming(1 << 20, Qt::Uninitialized);
  QObject::connect(&socket, &QIODevice::readyRead, &loop, [&] {
    idle.restart();
    while (!result && socket.bytesAvailable() > 0) {
      const qint64 n = socket.read(incoming.data(), incoming.size());
      if (n <= 0) break;
      judgeAnswer(answer.feed(incoming.constData(), static_cast<qsizetype>(n)));
    }
  });
  QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError error) {
    if (result) return;
    if (error == QAbstractSocket::RemoteHostClosedError) {
      const QByteArray data = socket.readAll();
      AnswerParser::State state = answer.feed(data.constData(), data.size());
      if (state == AnswerParser::State::Incomplete) state = answer.closed();
      if (state != AnswerParser::State::Incomplete) return judgeAnswer(state);
    }
    end(transportError(fromSocketError(error), socket.errorString()));
  });
  QObject::connect(&socket, &QAbstractSocket::disconnected, &loop, [&] {
    if (result) return;
    AnswerParser::State state = answer.closed();
    if (state != AnswerParser::State::Incomplete) return judgeAnswer(state);
    end(transportError(QNetworkReply::RemoteHostClosedError, QStringLiteral("The server closed the connection.")));
  });
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (control.cancelled.load()) return end(MediaError::make(kNetworkDomain, Cancelled, QStringLiteral("The request was cancelled.")));
    if (idle.elapsed() > request.idleTimeoutMs)
      return end(transportError(QNetworkReply::TimeoutError, QStringLiteral("The request timed out.")));
    pump();
  });
  poll.start(kPollMs);

  const quint16 port = static_cast<quint16>(url.port(tls ? 443 : 80));
  if (tls) {
    static_cast<QSslSocket&>(socket).connectToHostEncrypted(url.host(), port);
  } else {
    socket.connectToHost(url.host(), port);
  }
  if (!result) loop.exec();
  socket.abort();
  return std::move(*result);
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
         a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(-1) == b.port(-1);
}

}  // namespace

MediaResult<HttpResponse> streamedExchange(HttpRequest request, StreamControl& control) {
  QIODevice* device = request.bodyDevice.get();
  if (!device || !device->isOpen() || device->isSequential())
    return transportError(QNetworkReply::UnknownContentError, QStringLiteral("The body cannot be read from its start."));
  const qint64 start = device->pos();
  const int64_t bodySize = device->size() - start;
  for (int redirects = 0;; ++redirects) {
    QByteArray location;
    MediaResult<HttpResponse> r = exchangeOnce(request, bodySize, control, &location, nullptr);
    if (!r || (r->status != 307 && r->status != 308) || location.isEmpty()) return r;
    const QUrl target = request.url.resolved(QUrl::fromEncoded(location));
    QString why;
    if (!isAllowedAddress(target, &why)) return MediaError::make(kNetworkDomain, InsecureAddress, why);
    if (redirects == 5) return transportError(QNetworkReply::TooManyRedirectsError, QStringLiteral("Too many redirects."));
    if (!device->seek(start)) return r;  // the body cannot be sent again: the answer as it is
    if (!sameOrigin(request.url, target)) {
      request.headers.removeIf([](const auto& h) { return h.first.compare("Authorization", Qt::CaseInsensitive) == 0; });
    }
    request.url = target;
    control.sent.store(0);
  }
}

MediaResult<HttpResponse> streamedDownload(HttpRequest request, StreamControl& control, DownloadSink* sink) {
  request.bodyDevice.reset();
  request.body.clear();
  request.method = "GET";
  QString why;
  if (!isAllowedAddress(request.url, &why)) return MediaError::make(kNetworkDomain, InsecureAddress, why);
  for (int redirects = 0;; ++redirects) {
    QByteArray location;
    MediaResult<HttpResponse> r = exchangeOnce(request, 0, control, &location, sink);
    const bool redirect = r && (r->status == 301 || r->status == 302 || r->status == 303 || r->status == 307 ||
                                r->status == 308);
    if (!redirect || location.isEmpty()) return r;
    const QUrl target = request.url.resolved(QUrl::fromEncoded(location));
    if (!isAllowedAddress(target, &why)) return MediaError::make(kNetworkDomain, InsecureAddress, why);
    if (redirects == 5) return transportError(QNetworkReply::TooManyRedirectsError, QStringLiteral("Too many redirects."));
    if (!sameOrigin(request.url, target)) {
      request.headers.removeIf([](const auto& h) { return h.first.compare("Authorization", Qt::CaseInsensitive) == 0; });
    }
    request.url = target;
  }
}

}  // namespace tovalen::net
