#include "platform/net/streamed_exchange.h"

#include "platform/net/http_answer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QIODevice>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace tovalen::net {

MediaError transportError(QNetworkReply::NetworkError code, const QString& text) {
  return MediaError::make(kTransportDomain, static_cast<int>(code), text);
}

namespace {

constexpr int kPollMs = 20;
/// The socket is topped up while it holds less than this.
constexpr int64_t kSocketHighWater = 2 * kStreamBlockBytes;
/// The answer is read in blocks of this.
constexpr qsizetype kReadBlockBytes = 1024 * 1024;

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

QByteArray requestHead(const HttpRequest& request, int64_t bodySize) {
  const QUrl& url = request.url;
  QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
  if (!target.startsWith('/')) target.prepend('/');
  QByteArray head = request.method + ' ' + target + " HTTP/1.1\r\nHost: " +
                    url.authority(QUrl::RemoveUserInfo | QUrl::FullyEncoded).toLatin1() + "\r\n";
  bool agent = false;
  for (const auto& [name, value] : request.headers) {
    const QByteArray lower = name.toLower();
    if (lower == "host" || lower == "content-length" || lower == "connection" || lower == "transfer-encoding") continue;
    agent = agent || lower == "user-agent";
    head += name + ": " + value + "\r\n";
  }
  // Some hosts refuse a request that names no client.
  if (!agent) head += "User-Agent: Tovalen\r\n";
  // A GET or HEAD without a body says nothing of one.
  if (bodySize > 0 || (request.method != "GET" && request.method != "HEAD"))
    head += "Content-Length: " + QByteArray::number(static_cast<qint64>(bodySize)) + "\r\n";
  head += "Connection: close\r\n\r\n";
  return head;
}

// The proxy the system settings (https_proxy and the like) name for URL, as a browser would take
// it: one that can tunnel the connection, none for a loopback host. A socket left to choose on its
// own asks for a raw TCP connection, for which those settings name no proxy.
QNetworkProxy proxyFor(const QUrl& url) {
  if (isLoopbackHost(url.host())) return QNetworkProxy(QNetworkProxy::NoProxy);
  for (const QNetworkProxy& proxy : QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url))) {
    if (proxy.type() == QNetworkProxy::NoProxy || proxy.capabilities().testFlag(QNetworkProxy::TunnelingCapability))
      return proxy;
  }
  return QNetworkProxy(QNetworkProxy::NoProxy);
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
  socket.setProxy(proxyFor(url));
  // Qt's socket takes no more from the system than is read from it at a time: an answer that
  // never ends is held to its cap plus this.
  socket.setReadBufferSize(kReadBlockBytes);
  QEventLoop loop;
  QTimer poll;
  HttpAnswerParser answer(request.maxResponseBytes, sink);
  if (request.method == "HEAD") answer.expectNoBody();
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
  const auto judgeAnswer = [&](HttpAnswerParser::State state) {
    switch (state) {
      case HttpAnswerParser::State::Incomplete: return;
      case HttpAnswerParser::State::Complete: {
        HttpResponse response;
        response.status = answer.status();
        response.body = answer.takeBody();
        *location = answer.location();
        return end(std::move(response));
      }
      case HttpAnswerParser::State::NotHttp:
        return end(HttpResponse{});
      case HttpAnswerParser::State::TooLarge:
        return end(MediaError::make(kNetworkDomain, ResponseTooLarge,
                                    QStringLiteral("The server's answer is larger than %1 bytes.")
                                        .arg(request.maxResponseBytes)));
      case HttpAnswerParser::State::Malformed:
        return end(transportError(QNetworkReply::ProtocolFailure, QStringLiteral("The server's answer is not valid HTTP.")));
      case HttpAnswerParser::State::SinkStopped:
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
  QByteArray incoming(kReadBlockBytes, Qt::Uninitialized);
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
      HttpAnswerParser::State state = answer.feed(data.constData(), data.size());
      if (state == HttpAnswerParser::State::Incomplete) state = answer.closed();
      if (state != HttpAnswerParser::State::Incomplete) return judgeAnswer(state);
    }
    end(transportError(fromSocketError(error), socket.errorString()));
  });
  QObject::connect(&socket, &QAbstractSocket::disconnected, &loop, [&] {
    if (result) return;
    HttpAnswerParser::State state = answer.closed();
    if (state != HttpAnswerParser::State::Incomplete) return judgeAnswer(state);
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

}  // namespace

MediaResult<HttpResponse> streamedExchange(HttpRequest request, StreamControl& control) {
  QIODevice* device = request.bodyDevice.get();
  if (!device || !device->isOpen() || device->isSequential())
    return transportError(QNetworkReply::UnknownContentError, QStringLiteral("The body cannot be read from its start."));
  const qint64 start = device->pos();
  for (int redirects = 0;; ++redirects) {
    QByteArray location;
    MediaResult<HttpResponse> r =
        exchangeOnce(request, request.bodyDevice ? request.bodyDevice->size() - start : 0, control, &location, nullptr);
    if (!r || location.isEmpty()) return r;
    const bool repeat = r->status == 307 || r->status == 308;
    const bool other = r->status == 301 || r->status == 302 || r->status == 303;
    if (!repeat && !(other && control.bodyIsBytes)) return r;
    const QUrl target = request.url.resolved(QUrl::fromEncoded(location));
    const QString scheme = target.scheme().toLower();
    if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) return r;  // not ours to follow
    QString why;
    if (!isAllowedRedirect(request.url, target, &why)) return MediaError::make(kNetworkDomain, InsecureAddress, why);
    if (redirects == 5) return transportError(QNetworkReply::TooManyRedirectsError, QStringLiteral("Too many redirects."));
    if (r->status == 303 || (other && request.method == "POST")) {
      request.method = "GET";
      request.bodyDevice.reset();
      request.headers.removeIf([](const auto& h) { return h.first.compare("Content-Type", Qt::CaseInsensitive) == 0; });
    } else if (request.bodyDevice && !request.bodyDevice->seek(start)) {
      return r;  // the body cannot be sent again: the answer as it is
    }
    if (!isSameOrigin(request.url, target)) request.headers = credentialFreeHeaders(request.headers);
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
    if (!isAllowedRedirect(request.url, target, &why)) return MediaError::make(kNetworkDomain, InsecureAddress, why);
    if (redirects == 5) return transportError(QNetworkReply::TooManyRedirectsError, QStringLiteral("Too many redirects."));
    if (!isSameOrigin(request.url, target)) request.headers = credentialFreeHeaders(request.headers);
    request.url = target;
  }
}

}  // namespace tovalen::net
