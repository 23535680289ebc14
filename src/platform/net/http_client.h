// The program's one HTTP client: every request is one HTTP/1.1 exchange on a connection of its
// own, run by a worker thread of the client's (streamed_exchange.h), whose answer one reader
// reads (http_answer.h). Qt's network access manager is not used: it can take a chunked answer
// cut by its connection's end for a whole one.
//
// - Each request opens a connection of its own (no keep-alive, no HTTP/2), through the proxy the
//   system settings name for its address (https_proxy and the like) as a tunnel, never for a
//   loopback host. A request that names no User-Agent is sent with "Tovalen".
// - Only https is sent, except plain http to a loopback host (127.0.0.1, ::1, localhost), which
//   local test servers use; anything else is refused before a byte leaves, so that no setting can
//   send a bearer token in clear. TLS peer verification stays as Qt sets it (on).
// - Redirects are followed (at most five) only to addresses that pass the same rule, and to a
//   loopback host only from a loopback host: plain http to loopback is there for local stand-in
//   servers, and a server elsewhere must not reach this machine's services through it. 307 and 308
//   repeat the request as it was, 303 (and 301 or 302 after a POST) turn it into a GET without
//   its body, unless the body is a device: an upload is never turned into a GET, and such a
//   redirect is its answer. A redirect to another origin (scheme, host or port) carries none of
//   the caller's headers but those that describe the body, what is accepted or the part of the
//   file asked for (credentialFreeHeaders): an API key, a bearer token or a cookie goes only to
//   the origin it was set for, while a ranged read stays ranged on the host that serves the file.
//   A redirect to an address that is not http(s) at all is not followed; it is the answer.
// - A request fails after idleTimeoutMs without any byte moving either way (an inactivity limit,
//   not a limit on the whole exchange, so a large upload on a slow line goes on).
// - An answer cut short (the connection reset or closed before its body's end as its length or
//   chunks announce it, or silent past the inactivity limit) fails as a transport error whatever
//   its status: a part of a body is never handed on as the whole.
// - A body is either bytes or a device read while it is sent (a file is streamed, never loaded),
//   in large blocks; the device must be random-access, and nobody else may touch it until the
//   callback ran.
// - An answer's body is kept up to maxResponseBytes; a larger one fails the request as soon as
//   its announced length or the bytes read pass the cap, and no more than a block is read from
//   the connection at a time, so an endless answer costs little more than the cap.
// - A call can be cancelled at any moment; its callback then runs once with a cancellation error.
// - Nothing is logged here: requests carry tokens and codes.
// Main thread (or the thread that made the client) only; the callbacks run there.
#pragma once

#include "core/media_error.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class QIODevice;

namespace tovalen::net {

struct StreamJob;

/// The error domain of refusals made here ("Tovalen.Network"); transport errors keep Qt's
/// "QNetworkReply" domain with its error code.
inline const QString kNetworkDomain = QStringLiteral("Tovalen.Network");
inline const QString kTransportDomain = QStringLiteral("QNetworkReply");

enum NetworkCode : int {
  InsecureAddress = 1,  ///< plain http to a host that is not loopback, or not http(s) at all
  ResponseTooLarge = 2, ///< the answer's body is larger than the request allows
  Cancelled = 3,        ///< cancelled by the caller
};

struct HttpRequest {
  QByteArray method = "GET";
  QUrl url;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;                        ///< sent when bodyDevice is null
  std::shared_ptr<QIODevice> bodyDevice;  ///< open for reading; streamed from its current position to its size
  int idleTimeoutMs = 60'000;
  qint64 maxResponseBytes = 16 * 1024 * 1024;
};

struct HttpResponse {
  int status = 0;     ///< the HTTP status; 0 when the answer was not HTTP
  QByteArray body;    ///< the answer's body
};

/// Whether HOST is this machine: "localhost" or a loopback address.
bool isLoopbackHost(const QString& host);

/// Whether URL may be sent to: https, or http to a loopback host. ERROR says why not.
bool isAllowedAddress(const QUrl& url, QString* error = nullptr);

/// Whether a redirect from FROM (the address that answered) to TO may be followed: TO may be sent
/// to, and when it is a loopback host, FROM is one too. ERROR says why not.
bool isAllowedRedirect(const QUrl& from, const QUrl& to, QString* error = nullptr);

/// Whether A and B are one origin: the same scheme, host and port (the scheme's own when none is given).
bool isSameOrigin(const QUrl& a, const QUrl& b);

/// HEADERS without the ones that may carry a credential, for a redirect to another origin: only
/// Content-Type, Accept, Accept-Language, User-Agent, Range and If-Range stay.
QList<QPair<QByteArray, QByteArray>> credentialFreeHeaders(const QList<QPair<QByteArray, QByteArray>>& headers);

/// "application/x-www-form-urlencoded" of FIELDS: every byte outside ALPHA / DIGIT / "-._~"
/// percent-encoded in names and values, pairs joined by "&".
QByteArray formEncode(const QList<QPair<QString, QString>>& fields);

/// One request in flight. Destroying it cancels the request without calling back.
class HttpCall : public QObject {
  Q_OBJECT
 public:
  ~HttpCall() override;
  /// Cancels the request; the callback runs (once) with a cancellation error.
  void cancel();
  bool isFinished() const { return finished_; }

 private:
  friend class HttpClient;
  HttpCall() = default;
  void finish(MediaResult<HttpResponse> result);

  std::shared_ptr<StreamJob> job_;  ///< the worker that runs the exchange
  std::function<void(MediaResult<HttpResponse>)> done_;
  bool finished_ = false;
};

class HttpClient : public QObject {
  Q_OBJECT
 public:
  explicit HttpClient(QObject* parent = nullptr);
  ~HttpClient() override;

  using Done = std::function<void(MediaResult<HttpResponse>)>;
  /// Bytes of the body sent so far and the body's size (-1 or 0 when unknown).
  using Progress = std::function<void(qint64 sent, qint64 total)>;

  /// Sends REQUEST; DONE runs once with the answer (any status) or the error that stopped it.
  /// A refused address calls DONE on the next turn of the event loop, never from inside send().
  std::unique_ptr<HttpCall> send(HttpRequest request, Done done, Progress progress = {});

 private:
  bool event(QEvent* event) override;
  /// Runs CALL on this client's thread; safe from its workers, which it outlives.
  void postFromWorker(std::function<void()> call);
  /// Runs REQUEST (its body a device; BYTES: made of the caller's bytes) on a worker for CALL.
  void sendStreamed(HttpCall* call, HttpRequest request, Progress progress, bool bytes);
  void endJob(const std::shared_ptr<StreamJob>& job, MediaResult<HttpResponse> result);

  std::vector<std::shared_ptr<StreamJob>> jobs_;  ///< workers not yet joined
};

}  // namespace tovalen::net
