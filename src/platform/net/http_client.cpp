#include "platform/net/http_client.h"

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
  received_.clear();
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

  QNetworkRequest qreq(request.url);
  for (const auto& [name, value] : request.headers) qreq.setRawHeader(name, value);
  qreq.setTransferTimeout(request.idleTimeoutMs);
  qreq.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  qreq.setMaximumRedirectsAllowed(5);
  qreq.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  qreq.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

  QNetworkReply* reply = nullptr;
  if (!request.body.isEmpty() || request.method != "GET") {
    reply = manager_->sendCustomRequest(qreq, request.method, request.body);
  } else {
    reply = manager_->get(qreq);
  }
  call->reply_ = reply;

  QObject::connect(reply, &QNetworkReply::redirected, raw, [raw, reply](const QUrl& target) {
    QString refusal;
    if (isAllowedAddress(target, &refusal)) {
      emit reply->redirectAllowed();
    } else {
      raw->refusal_ = refusal;
      reply->abort();
    }
  });
  QObject::connect(reply, &QIODevice::readyRead, raw, [raw, reply] {
    if (raw->tooLarge_) return;
    const QByteArray chunk = reply->readAll();
    if (raw->received_.size() + chunk.size() > raw->maxResponseBytes_) {
      raw->tooLarge_ = true;
      raw->received_.clear();
      reply->abort();
      return;
    }
    raw->received_ += chunk;
  });
  if (progress) {
    QObject::connect(reply, &QNetworkReply::uploadProgress, raw,
                     [progress = std::move(progress)](qint64 sent, qint64 total) { progress(sent, total); });
  }
  QObject::connect(reply, &QNetworkReply::finished, raw, [raw, reply] {
    if (raw->cancelled_) {
      raw->finish(MediaError::make(kNetworkDomain, Cancelled, QStringLiteral("The request was cancelled.")));
      return;
    }
    if (!raw->refusal_.isEmpty()) {
      raw->finish(refusalError(raw->refusal_));
      return;
    }
    if (raw->tooLarge_) {
      raw->finish(MediaError::make(kNetworkDomain, ResponseTooLarge,
                                   QStringLiteral("The server's answer is larger than %1 bytes.")
                                       .arg(raw->maxResponseBytes_)));
      return;
    }
    if (!raw->tooLarge_) raw->received_ += reply->readAll();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() > 0) {
      HttpResponse response;
      response.status = status.toInt();
      response.body = std::move(raw->received_);
      raw->finish(std::move(response));
      return;
    }
    QNetworkReply::NetworkError code = reply->error();
    QString text = reply->errorString();
    // Qt reports its inactivity limit as a cancellation; nobody cancelled this one.
    if (code == QNetworkReply::OperationCanceledError) {
      code = QNetworkReply::TimeoutError;
      text = QStringLiteral("The request timed out.");
    }
    if (code == QNetworkReply::NoError) {
      // An answer that is not HTTP at all: status 0, for the caller to judge.
      HttpResponse response;
      response.body = std::move(raw->received_);
      raw->finish(std::move(response));
      return;
    }
    raw->finish(MediaError::make(kTransportDomain, static_cast<int>(code), text));
  });
  return call;
}

}  // namespace tovalen::net
