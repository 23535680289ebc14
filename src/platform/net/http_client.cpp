#include "platform/net/http_client.h"

#include <QHostAddress>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace tovalen::net {

namespace {

bool isLoopbackHost(const QString& host) {
  if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

MediaError refusalError(const QString& text) { return MediaError::make(kNetworkDomain, InsecureAddress, text); }

}  // namespace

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
    finish(MediaError::make(kNetworkDomain, Cancelled, QStringLiteral("The request was cancelled.")));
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
  bodyDevice_.reset();
  received_.clear();
  if (auto done = std::move(done_)) done(std::move(result));
}

// ---- HttpClient ----

HttpClient::HttpClient(QObject* parent) : QObject(parent), manager_(new QNetworkAccessManager(this)) {}

HttpClient::~HttpClient() = default;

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

  QNetworkRequest qreq(request.url);
  for (const auto& [name, value] : request.headers) qreq.setRawHeader(name, value);
  qreq.setTransferTimeout(request.idleTimeoutMs);
  qreq.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  qreq.setMaximumRedirectsAllowed(5);
  qreq.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  qreq.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

  QNetworkReply* reply = nullptr;
  if (request.bodyDevice) {
    call->bodyDevice_ = request.bodyDevice;
    if (!qreq.hasRawHeader("Content-Length") && !request.bodyDevice->isSequential()) {
      qreq.setHeader(QNetworkRequest::ContentLengthHeader,
                     request.bodyDevice->size() - request.bodyDevice->pos());
    }
    reply = manager_->sendCustomRequest(qreq, request.method, request.bodyDevice.get());
  } else if (!request.body.isEmpty() || request.method != "GET") {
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
