/*
 * Runs each request on a worker thread and brings its outcome back to the client's thread. send()
 * checks the address, wraps a byte body in a buffer so that both kinds of body take one path, and
 * sendStreamed() starts the thread. The caller's HttpCall and the client's jobs_ share a
 * StreamJob: cancelling or destroying the call only sets a flag and detaches it, while the client
 * keeps the job until the thread is joined. Progress and results return as posted calls, and
 * endJob() joins the worker before finish() runs the callback.
 */
#include "platform/net/http_client.h"

#include "platform/net/streamed_exchange.h"
#include "platform/system/worker.h"

#include <QBuffer>
#include <QHostAddress>
#include <QIODevice>
#include <QPointer>
#include <QTimer>

#include <thread>

namespace tovalen::net {

namespace {

MediaError refusalError(const QString& text) { return MediaError::make(kNetworkDomain, InsecureAddress, text); }

MediaError cancelledError() {
  return MediaError::make(kNetworkDomain, Cancelled, QStringLiteral("The request was cancelled."));
}

int effectivePort(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.port(scheme == QStringLiteral("https") ? 443 : scheme == QStringLiteral("http") ? 80 : -1);
}

}  // namespace

// A request on its way: the worker's side is `control` (and the thread); `call`, `progress` and
// `total` belong to the client's thread.
struct StreamJob {
  StreamControl control;
  // Set by the worker when it posts a report, cleared on the client's thread when that report
  // runs.
  std::atomic<bool> progressPosted{false};
  std::thread thread;
  // Null once the call has finished or been destroyed; reports and results that still arrive are
  // then dropped.
  HttpCall* call = nullptr;
  HttpClient::Progress progress;
  qint64 total = 0;
};

bool isLoopbackHost(const QString& host) {
  if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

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

bool isAllowedRedirect(const QUrl& from, const QUrl& to, QString* error) {
  if (!isAllowedAddress(to, error)) return false;
  if (!isLoopbackHost(to.host()) || isLoopbackHost(from.host())) return true;
  if (error) *error = QStringLiteral("Refusing a redirect from %1 to %2, which is this machine.").arg(from.host(), to.host());
  return false;
}

bool isSameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
         a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && effectivePort(a) == effectivePort(b);
}

QList<QPair<QByteArray, QByteArray>> credentialFreeHeaders(const QList<QPair<QByteArray, QByteArray>>& headers) {
  QList<QPair<QByteArray, QByteArray>> kept;
  for (const auto& header : headers) {
    // A list of what may stay, so a header nobody thought of is dropped rather than sent to the
    // other origin.
    const QByteArray name = header.first.toLower();
    // The part of a file asked for is no credential: the host a redirect names serves the same part.
    if (name == "content-type" || name == "accept" || name == "accept-language" || name == "user-agent" ||
        name == "range" || name == "if-range")
      kept.append(header);
  }
  return kept;
}

// The field "a b" with value "c&d" becomes "a%20b=c%26d": a space is written as %20, not as a plus
// sign.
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
    // The worker may still be running; it is asked to stop, and the job forgets this object before
    // it goes.
    job_->control.cancelled.store(true);
    job_->call = nullptr;
  }
}

void HttpCall::cancel() {
  if (finished_) return;
  finish(cancelledError());  // the worker winds down on its own; its result is dropped
}

void HttpCall::finish(MediaResult<HttpResponse> result) {
  if (finished_) return;
  // Set before the callback runs, so a cancel() from inside it returns at once.
  finished_ = true;
  if (job_) {
    job_->control.cancelled.store(true);
    job_->call = nullptr;
    job_.reset();
  }
  // Moved to a local first because the callback may destroy this call; no member is touched after
  // it.
  if (auto done = std::move(done_)) done(std::move(result));
}

// ---- HttpClient ----

HttpClient::HttpClient(QObject* parent) : QObject(parent) {}

HttpClient::~HttpClient() {
  // All workers are told to stop before the first join, so they wind down side by side rather than
  // one after another.
  for (const auto& job : jobs_) job->control.cancelled.store(true);
  for (const auto& job : jobs_) job->thread.join();
}

bool HttpClient::event(QEvent* event) { return runPostedCall(event) || QObject::event(event); }

void HttpClient::postFromWorker(std::function<void()> call) { postCall(this, std::move(call)); }

void HttpClient::sendStreamed(HttpCall* call, HttpRequest request, Progress progress, bool bytes) {
  auto job = std::make_shared<StreamJob>();
  job->control.bodyIsBytes = bytes;
  job->call = call;
  job->progress = std::move(progress);
  // What is left from the current position: a 1000-byte file at position 200 gives 800. Read here
  // because the device passes to the worker below.
  job->total = request.bodyDevice->isSequential() ? -1 : request.bodyDevice->size() - request.bodyDevice->pos();
  call->job_ = job;
  // At most one progress report waits in the queue; it reads the latest count when it runs.
  job->control.onProgress = [this, weak = std::weak_ptr<StreamJob>(job), raw = job.get()] {
    if (raw->progressPosted.exchange(true)) return;
    postFromWorker([weak] {
      // The report may run after endJob() has dropped the job, hence the weak pointer.
      const std::shared_ptr<StreamJob> j = weak.lock();
      if (!j) return;
      // Cleared before the count is read, so bytes sent from now on can post a report of their
      // own.
      j->progressPosted.store(false);
      if (j->call && j->progress) j->progress(j->control.sent.load(), j->total);
    });
  };
  // The thread holds only a bare pointer to the job; this entry keeps it alive until the join.
  jobs_.push_back(job);
  // The client outlives the thread (its destructor joins), so the thread may post to it.
  job->thread = std::thread([this, job = job.get(), request = std::move(request)]() mutable {
    MediaResult<HttpResponse> result = streamedExchange(std::move(request), job->control);
    postFromWorker([this, job, box = std::make_shared<MediaResult<HttpResponse>>(std::move(result))] {
      // Must return straight after endJob(), which erases from the vector being walked.
      for (const auto& j : jobs_)
        if (j.get() == job) return endJob(j, std::move(*box));
    });
  });
}

void HttpClient::endJob(const std::shared_ptr<StreamJob>& job, MediaResult<HttpResponse> result) {
  // JOB refers to the element of jobs_ erased below; this copy keeps the job alive to the end.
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
  HttpCall* raw = call.get();

  QString why;
  if (!isAllowedAddress(request.url, &why)) {
    QPointer<HttpCall> guard(raw);
    // Tied to the call as its context, so destroying the call first means no callback. No job
    // exists yet, which finish() allows for.
    QTimer::singleShot(0, raw, [guard, why] {
      if (guard) guard->finish(refusalError(why));
    });
    return call;
  }

  const bool bytes = !request.bodyDevice;
  if (bytes) {
    // Bytes go the way a device's do, over the same exchange and its one reader of answers.
    auto buffer = std::make_shared<QBuffer>();
    buffer->setData(std::exchange(request.body, QByteArray()));
    buffer->open(QIODevice::ReadOnly);
    request.bodyDevice = std::move(buffer);
  }
  sendStreamed(raw, std::move(request), std::move(progress), bytes);
  return call;
}

}  // namespace tovalen::net
