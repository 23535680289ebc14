#include "platform/net/http_client.h"

#include "platform/net/http_answer.h"
#include "platform/net/streamed_exchange.h"
#include "platform/system/worker.h"

#include <QHostAddress>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <thread>

namespace tovalen::net {

namespace {

bool isLoopbackHost(const QString& host) {
  if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

MediaError refusalError(const QString& text) { return MediaError::make(kNetworkDomain, InsecureAddress, text); }

MediaError cancelledError() {
  return MediaError::make(kNetworkDomain, Cancelled, QStringLiteral("The request was cancelled."));
}

/// How much of an answer Qt's client reads ahead of the call: an answer arrives faster than it
/// is taken only up to this.
constexpr qint64 kReadAheadBytes = 1024 * 1024;

int effectivePort(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.port(scheme == QStringLiteral("https") ? 443 : scheme == QStringLiteral("http") ? 80 : -1);
}

// Whether CODE is what Qt's client makes of the error STATUS of a whole answer (an answer to pass
// on) rather than a failure of the transfer.
bool isStatusError(QNetworkReply::NetworkError code, int status) {
  if (status < 400) return false;
  switch (code) {
    case QNetworkReply::ProtocolInvalidOperationError:      // 400, 418
    case QNetworkReply::AuthenticationRequiredError:        // 401
    case QNetworkReply::ContentAccessDenied:                // 403
    case QNetworkReply::ContentNotFoundError:               // 404
    case QNetworkReply::ContentOperationNotPermittedError:  // 405
    case QNetworkReply::ContentConflictError:               // 409
    case QNetworkReply::ContentGoneError:                   // 410
    case QNetworkReply::UnknownContentError:                // other 4xx
    case QNetworkReply::InternalServerError:                // 500
    case QNetworkReply::OperationNotImplementedError:       // 501
    case QNetworkReply::ServiceUnavailableError:            // 503
    case QNetworkReply::UnknownServerError:                 // other 5xx
      return true;
    case QNetworkReply::ProxyAuthenticationRequiredError: return status == 407;
    default: return false;
  }
}

/// What Qt's client may read ahead of a call whose answer is capped at CAP.
qint64 readAheadFor(qint64 cap) { return std::min(kReadAheadBytes, cap + 1); }

/// Moves what REPLY has to BODY; false (taking nothing) when that would pass the body's cap.
bool takeAvailable(AnswerBody& body, QNetworkReply* reply) {
  const qint64 available = reply->bytesAvailable();
  if (available <= 0) return true;
  if (body.wouldPassCap(available)) return false;
  char* to = body.grow(static_cast<qsizetype>(available));
  const qint64 n = reply->read(to, available);
  if (n < available) body.shrinkBy(static_cast<qsizetype>(available - std::max<qint64>(n, 0)));
  return true;
}

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// A device body on its way: the worker's side is `control` (and the thread); `call`, `progress`
// and `total` belong to the client's thread.
struct StreamJob {
  StreamControl control;
  std::atomic<bool> progressPosted{false};
  std::thread thread;
  HttpCall* call = nullptr;
  HttpClient::Progress progress;
  qint64 total = 0;
};

bool isAllowedAddress(const QUrl& url, QString* error) {
  const auto fail = [error](const QString& text) {
    if (error) *error = text;
    return false;
  };
  if (!url.isValid() || url.host().isEmpty()) return fail(QStringLiteral("The address is not valid."));
  const QString scheme = url.scheme().toLower();
  if (scheme == QStringLiteral("https")) return true;
  if (scheme == QStringLiteral("http")) {
    if (isLoopbackHost(url.host())) return true;
    return fail(QStringLiteral("Refusing to send to %1 without encryption (http).").arg(url.host()));
  }
  return fail(QStringLiteral("Unsupported address scheme \"%1\".").arg(url.scheme()));
}

bool isSameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
         a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && effectivePort(a) == effectivePort(b);
}

QList<QPair<QByteArray, QByteArray>> credentialFreeHeaders(const QList<QPair<QByteArray, QByteArray>>& headers) {
  QList<QPair<QByteArray, QByteArray>> kept;
  for (const auto& header : headers) {
    const QByteArray name = header.first.toLower();
    if (name == "content-type" || name == "accept" || name == "accept-language" || name == "user-agent")
      kept.append(header);
  }
  return kept;
}

QByteArray formEncode(const QList<QPair<QString, QString>>& fields) {
  QByteArray out;
  for (const auto& [name, value] : fields) {
    if (!out.isEmpty()) out += '&';
    out += QUrl::toPercentEncoding(name);
    out += '=';
    out += QUrl::toPercentEncoding(value);
  }
  return out;
}

// ---- HttpCall ----

HttpCall::~HttpCall() {
  done_ = nullptr;
  if (job_) {
    job_->control.cancelled.store(true);
    job_->call = nullptr;
  }
  if (reply_) {
    reply_->disconnect(this);
    reply_->abort();
    reply_->deleteLater();
  }
}

void HttpCall::cancel() {
  if (finished_) return;
  cancelled_ = true;
  if (reply_) {
    reply_->abort();  // finished() follows, which reports the cancellation
  } else {
    finish(cancelledError());  // a worker winds down on its own; its result is dropped
  }
}

void HttpCall::finish(MediaResult<HttpResponse> result) {
  if (finished_) return;
  finished_ = true;
  if (reply_) {
    reply_->disconnect(this);
    reply_->deleteLater();
    reply_ = nullptr;
  }
  if (job_) {
    job_->control.cancelled.store(true);
    job_->call = nullptr;
    job_.reset();
  }
  received_.reset();
  if (auto done = std::move(done_)) done(std::move(result));
}

// ---- HttpClient ----

HttpClient::HttpClient(QObject* parent) : QObject(parent), manager_(new QNetworkAccessManager(this)) {}

HttpClient::~HttpClient() {
  for (const auto& job : jobs_) job->control.cancelled.store(true);
  for (const auto& job : jobs_) job->thread.join();
}

bool HttpClient::event(QEvent* event) { return runPostedCall(event) || QObject::event(event); }

void HttpClient::postFromWorker(std::function<void()> call) { postCall(this, std::move(call)); }

void HttpClient::sendStreamed(HttpCall* call, HttpRequest request, Progress progress) {
  auto job = std::make_shared<StreamJob>();
  job->call = call;
  job->progress = std::move(progress);
  job->total = request.bodyDevice->isSequential() ? -1 : request.bodyDevice->size() - request.bodyDevice->pos();
  call->job_ = job;
  // At most one progress report waits in the queue; it reads the latest count when it runs.
  job->control.onProgress = [this, weak = std::weak_ptr<StreamJob>(job), raw = job.get()] {
    if (raw->progressPosted.exchange(true)) return;
    postFromWorker([weak] {
      const std::shared_ptr<StreamJob> j = weak.lock();
      if (!j) return;
      j->progressPosted.store(false);
      if (j->call && j->progress) j->progress(j->control.sent.load(), j->total);
    });
  };
  jobs_.push_back(job);
  // The client outlives the thread (its destructor joins), so the thread may post to it.
  job->thread = std::thread([this, job = job.get(), request = std::move(request)]() mutable {
    MediaResult<HttpResponse> result = streamedExchange(std::move(request), job->control);
    postFromWorker([this, job, box = std::make_shared<MediaResult<HttpResponse>>(std::move(result))] {
      for (const auto& j : jobs_)
        if (j.get() == job) return endJob(j, std::move(*box));
    });
  });
}

void HttpClient::endJob(const std::shared_ptr<StreamJob>& job, MediaResult<HttpResponse> result) {
  const std::shared_ptr<StreamJob> keep = job;
  keep->thread.join();
  std::erase(jobs_, keep);
  HttpCall* call = keep->call;
  if (!call) return;
  // The last progress report comes before the end.
  if (result && keep->progress && keep->control.sent.load() > 0) keep->progress(keep->control.sent.load(), keep->total);
  call->finish(std::move(result));
}

std::unique_ptr<HttpCall> HttpClient::send(HttpRequest request, Done done, Progress progress) {
  std::unique_ptr<HttpCall> call(new HttpCall());
  call->done_ = std::move(done);
  call->maxResponseBytes_ = request.maxResponseBytes;
  HttpCall* raw = call.get();

  QString why;
  if (!isAllowedAddress(request.url, &why)) {
    QPointer<HttpCall> guard(raw);
    QTimer::singleShot(0, raw, [guard, why] {
      if (guard) guard->finish(refusalError(why));
    });
    return call;
  }

  if (request.bodyDevice) {
    sendStreamed(raw, std::move(request), std::move(progress));
    return call;
  }

  call->request_ = std::move(request);
  call->progress_ = std::move(progress);
  sendInMemory(raw);
  return call;
}

void HttpClient::sendInMemory(HttpCall* call) {
  const HttpRequest& request = call->request_;
  QNetworkRequest qreq(request.url);
  for (const auto& [name, value] : request.headers) qreq.setRawHeader(name, value);
  qreq.setTransferTimeout(request.idleTimeoutMs);
  // Redirects are followed here, not by Qt, which would send every header on to any origin.
  qreq.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  qreq.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  qreq.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

  QNetworkReply* reply = nullptr;
  if (!request.body.isEmpty() || request.method != "GET") {
    reply = manager_->sendCustomRequest(qreq, request.method, request.body);
  } else {
    reply = manager_->get(qreq);
  }
  // Qt's client reads no further ahead of the call than this, so an answer that never ends
  // cannot pile up in memory before the cap below is reached.
  reply->setReadBufferSize(readAheadFor(call->maxResponseBytes_));
  call->reply_ = reply;
  call->received_ = std::make_unique<AnswerBody>(call->maxResponseBytes_);

  const auto overCap = [call, reply] {
    call->tooLarge_ = true;
    call->received_->clear();
    reply->abort();
  };
  // Qt hands the limit to its HTTP thread only once that thread works on the request, not
  // before: it is given again as soon as the connection is made or the request is sent (on a
  // connection that was open already), which is before any byte of the answer can arrive.
  const auto limitReadAhead = [call, reply] { reply->setReadBufferSize(readAheadFor(call->maxResponseBytes_)); };
  QObject::connect(reply, &QNetworkReply::socketStartedConnecting, call, limitReadAhead);
  QObject::connect(reply, &QNetworkReply::requestSent, call, limitReadAhead);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, call, [call, reply, overCap] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid()) return;
    if (call->received_->wouldPassCap(length.toLongLong())) return overCap();
    call->received_->expect(length.toLongLong());
  });
  QObject::connect(reply, &QIODevice::readyRead, call, [call, reply, overCap] {
    if (!call->tooLarge_ && !takeAvailable(*call->received_, reply)) overCap();
  });
  if (call->progress_) {
    QObject::connect(reply, &QNetworkReply::uploadProgress, call, [call](qint64 sent, qint64 total) {
      if (call->progress_) call->progress_(sent, total);
    });
  }
  QObject::connect(reply, &QNetworkReply::finished, call, [this, call, reply] { replyFinished(call, reply); });
}

void HttpClient::replyFinished(HttpCall* call, QNetworkReply* reply) {
  if (call->cancelled_) return call->finish(cancelledError());
  if (call->tooLarge_ || !takeAvailable(*call->received_, reply)) {
    return call->finish(MediaError::make(kNetworkDomain, ResponseTooLarge,
                                         QStringLiteral("The server's answer is larger than %1 bytes.")
                                             .arg(call->received_->cap())));
  }
  QNetworkReply::NetworkError code = reply->error();
  const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
  if (code != QNetworkReply::NoError && !isStatusError(code, status)) {
    QString text = reply->errorString();
    // Qt reports its inactivity limit as a cancellation; nobody cancelled this one.
    if (code == QNetworkReply::OperationCanceledError) {
      code = QNetworkReply::TimeoutError;
      text = QStringLiteral("The request timed out.");
    }
    return call->finish(transportError(code, text));
  }
  if (status <= 0) {
    // An answer that is not HTTP at all: status 0, for the caller to judge.
    HttpResponse response;
    response.body = call->received_->take();
    return call->finish(std::move(response));
  }
  // Qt drops the announced length of an answer it decompresses; what is left counts body bytes.
  const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
  if (length.isValid() && call->request_.method != "HEAD" && status >= 200 && status != 204 && status != 304 &&
      int64_t(call->received_->size()) < length.toLongLong()) {
    return call->finish(transportError(QNetworkReply::RemoteHostClosedError,
                                       QStringLiteral("The server's answer ended before its announced length.")));
  }
  if (isRedirectStatus(status)) {
    const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    const QUrl target = call->request_.url.resolved(location);
    const QString scheme = target.scheme().toLower();
    if (!location.isEmpty() && (scheme == QStringLiteral("http") || scheme == QStringLiteral("https"))) {
      QString why;
      if (!isAllowedAddress(target, &why)) return call->finish(refusalError(why));
      if (call->redirects_ == 5)
        return call->finish(transportError(QNetworkReply::TooManyRedirectsError, QStringLiteral("Too many redirects.")));
      ++call->redirects_;
      HttpRequest& next = call->request_;
      if (!isSameOrigin(next.url, target)) next.headers = credentialFreeHeaders(next.headers);
      if (status == 303 ? next.method != "HEAD" : (status == 301 || status == 302) && next.method == "POST") {
        next.method = "GET";
        next.body.clear();
        next.headers.removeIf([](const auto& h) { return h.first.compare("Content-Type", Qt::CaseInsensitive) == 0; });
      }
      next.url = target;
      reply->disconnect(call);
      reply->deleteLater();
      call->reply_ = nullptr;
      return sendInMemory(call);
    }
  }
  HttpResponse response;
  response.status = status;
  response.body = call->received_->take();
  call->finish(std::move(response));
}

}  // namespace tovalen::net
