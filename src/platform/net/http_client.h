// The program's one HTTP client, on QNetworkAccessManager.
//
// - Only https is sent, except plain http to a loopback host (127.0.0.1, ::1, localhost), which
//   local test servers use; anything else is refused before a byte leaves, so that no setting can
//   send a bearer token in clear. TLS peer verification stays as Qt sets it (on).
// - Redirects are followed (at most five) only to addresses that pass the same rule.
// - A request fails after idleTimeoutMs without any byte moving either way (an inactivity limit,
//   not a limit on the whole exchange, so a large upload on a slow line goes on).
// - A body is either bytes or a device read while it is sent (a file is streamed, never loaded).
//   A device body is sent by a worker thread of the client's own, which reads the device in large
//   blocks (see streamed_exchange.h); the device must be random-access, and nobody else may touch
//   it until the callback ran.
// - An answer's body is kept up to maxResponseBytes; a larger one fails the request.
// - A call can be cancelled at any moment; its callback then runs once with a cancellation error.
// - Nothing is logged here: requests carry tokens and codes.
// Main thread (or the thread that made the client) only; the callbacks run there.
#pragma once

#include "core/media_error.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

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

/// Whether URL may be sent to: https, or http to a loopback host. ERROR says why not.
bool isAllowedAddress(const QUrl& url, QString* error = nullptr);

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

  QPointer<QNetworkReply> reply_;
  std::shared_ptr<StreamJob> job_;  ///< the worker sending a device body
  std::function<void(MediaResult<HttpResponse>)> done_;
  QByteArray received_;
  qint64 maxResponseBytes_ = 0;
  bool finished_ = false;
  bool cancelled_ = false;
  bool tooLarge_ = false;
  QString refusal_;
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
  void sendStreamed(HttpCall* call, HttpRequest request, Progress progress);
  void endJob(const std::shared_ptr<StreamJob>& job, MediaResult<HttpResponse> result);

  QNetworkAccessManager* manager_ = nullptr;
  std::vector<std::shared_ptr<StreamJob>> jobs_;  ///< workers not yet joined
};

}  // namespace tovalen::net
