/*
 * Carries a generation from its start to its single ending on the main thread. startTask files the
 * task in tasks_, which owns it while it runs; the steps in between (call, send, wait,
 * offMainThread) pass a raw task pointer from one continuation to the next. A task ends through
 * finish or through cancel, and both set finished_, take the callbacks out of the task and let
 * onEnd_ remove it from tasks_. Removal keeps the object alive until a later turn of the event
 * loop, because the code that ends a task often runs inside a callback the task itself owns.
 */
#include "ai/hosted_image_client.h"

#include "ai/hosted_api_key.h"
#include "platform/system/console_log.h"
#include "platform/system/secret_store.h"
#include "platform/system/worker.h"

#include <QBuffer>
#include <QImageReader>
#include <QStringDecoder>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tovalen::ai {

namespace {

// The largest picture a downloaded image may decode to, in MiB of pixels.
constexpr int kImageDecodeLimitMiB = 256;

// Decodes the whole picture, not just its header, so a matching signature alone does not pass. A
// picture needing more memory than the limit reads as null: 10000 x 10000 pixels at 4 bytes each
// is about 381 MiB, over 256.
bool decodesAsImage(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return false;
  QImageReader reader(&buffer);
  reader.setAllocationLimit(kImageDecodeLimitMiB);
  return !reader.read().isNull();
}

}  // namespace

// ---- errors and texts ----

ImageClientErrors ImageClientErrors::of(QString domain, QString name, int httpError, int noAPIKey, int invalidURL,
                                        int emptyResponse) {
  ImageClientErrors e;
  e.domain = std::move(domain);
  e.name = std::move(name);
  e.httpErrorCode = httpError;
  e.noAPIKeyCode = noAPIKey;
  e.invalidURLCode = invalidURL;
  e.emptyResponseCode = emptyResponse;
  return e;
}

MediaError ImageClientErrors::make(int code, const QString& description) const {
  return MediaError::make(domain, code, description);
}

// A status of 0 still appears in the text as "(0)", but the failure then carries no status, so
// callers can tell a missing HTTP answer from a real code.
ServiceFailure ImageClientErrors::httpError(int status, const QString& message) const {
  return {make(httpErrorCode, name + QStringLiteral(" API error (") + QString::number(status) + QStringLiteral("): ") + message),
          status > 0 ? std::optional<int>(status) : std::nullopt};
}

MediaError ImageClientErrors::noAPIKey() const {
  return make(noAPIKeyCode, name + QStringLiteral(" API key not set. Enter your key in Settings (Ctrl+,)."));
}

MediaError ImageClientErrors::invalidURL() const {
  return make(invalidURLCode, QStringLiteral("Invalid ") + name + QStringLiteral(" API URL."));
}

MediaError ImageClientErrors::emptyResponse() const {
  return make(emptyResponseCode, name + QStringLiteral(" returned no image."));
}

// Stateless makes a sequence cut off at the end of BODY count as an error instead of being held
// for a next chunk. The conversion happens when the result is assigned to text, so hasError must
// be asked after it.
QString utf8OrEmpty(const QByteArray& body) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(body);
  if (decoder.hasError()) return QString();
  return text;
}

// The length check already rejects missing padding: "TWE=" has 4 characters and gives "Ma", while
// "TWE" has 3 and gives nothing. At most two "=" are taken as padding, so one anywhere earlier, as
// in "====", fails the alphabet check.
std::optional<QByteArray> strictBase64(const QByteArray& text) {
  if (text.isEmpty() || text.size() % 4 != 0) return std::nullopt;
  const qsizetype padding = text.endsWith("==") ? 2 : text.endsWith('=') ? 1 : 0;
  for (qsizetype i = 0; i < text.size() - padding; ++i) {
    const char c = text[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return std::nullopt;
  }
  auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return *decoded;
}

// The doubling 20, 40, 80, 160 is capped at 60. The range check comes first, which also keeps the
// shift within 0 to 3.
std::optional<int> rateLimitWait(int attempt) {
  if (attempt < 0 || attempt >= 4) return std::nullopt;
  return std::min(20 << attempt, 60);
}

// A relative address such as "/out.png" has no scheme and is refused. Which schemes are acceptable
// is not decided here; downloadImage checks that before it sends anything.
std::optional<QUrl> parseServiceAddress(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (text.isEmpty() || !url.isValid() || url.scheme().isEmpty()) return std::nullopt;
  return url;
}

MediaError jsonDecodingError(const QString& what) {
  return MediaError::make(QStringLiteral("Tovalen.JSON"), 3840,
                          QStringLiteral("The data couldn't be read because it isn't in the correct format. (") + what +
                              QStringLiteral(")"));
}

// ---- ImageTask ----

ImageTask::~ImageTask() { done_ = nullptr; }

MediaError cancellationError() {
  return MediaError::make(net::kNetworkDomain, net::Cancelled, QStringLiteral("The request was cancelled."));
}

// cancelled_ is set before the request is aborted, so a callback arriving from inside
// call_->cancel() already sees it and finishes the task with the cancellation error.
void ImageTask::cancel() {
  if (finished_ || cancelled_) return;
  cancelled_ = true;
  wait_.cancel();
  decoding_.cancel();
  if (call_) call_->cancel();  // calls back with its cancellation, which ends the task
  // Ends the task here when no request callback has done so, for example during a 40 s back-off or
  // while an image is being decoded.
  if (!finished_ && onEnd_) {
    finished_ = true;
    handle_->markFinished();
    auto done = std::move(done_);
    auto end = std::move(onEnd_);
    end(this);  // may drop the client's hold on this task; DONE is a copy
    if (done) done(cancellationError());
  }
}

// ---- HostedImageClient ----

HostedImageClient::HostedImageClient(const QString& keyName, Services services, ImageClientErrors errors, QObject* parent)
    : QObject(parent),
      secrets_(services.secrets ? std::move(services.secrets) : SecretStore::shared()),
      timing_(std::move(services.timing)),
      errors_(std::move(errors)),
      key_(new HostedApiKey(keyName, secrets_, this)),
      http_(std::make_unique<net::HttpClient>()) {
  // secrets_ is declared before key_, so it is already set when the holder receives it; keep that
  // member order.
  connect(key_, &HostedApiKey::apiKeyChanged, this, &HostedImageClient::apiKeyChanged);
}

const QString& HostedImageClient::apiKey() const { return key_->apiKey(); }
void HostedImageClient::setApiKey(const QString& value) { key_->setApiKey(value); }
bool HostedImageClient::hasAPIKey() const { return key_->hasAPIKey(); }

// Both callbacks are cleared before the call is destroyed, so nothing can reach the caller or this
// half-destroyed client. Marking the tasks finished also turns a later cancel into a no-op if
// someone still holds one.
HostedImageClient::~HostedImageClient() {
  for (const std::shared_ptr<ImageTask>& task : tasks_) {
    task->done_ = nullptr;
    task->onEnd_ = nullptr;
    task->call_.reset();
    task->wait_.cancel();
    task->decoding_.cancel();
    task->finished_ = true;
    task->handle_->markFinished();
  }
  tasks_.clear();  // their calls and timers go with them, without calling back
}

std::shared_ptr<ImageTask> HostedImageClient::startTask(ImageDone done) {
  std::shared_ptr<ImageTask> task(new ImageTask());
  task->done_ = std::move(done);
  task->handle_ = std::make_shared<ServiceCall>();
  // The canceller holds the task weakly: the task owns its handle and the handle owns the
  // canceller, so a strong pointer would form a cycle that never frees the task.
  task->handle_->setCanceller([weak = std::weak_ptr<ImageTask>(task)] {
    if (const std::shared_ptr<ImageTask> t = weak.lock()) t->cancel();
  });
  task->onEnd_ = [this](ImageTask* ended) {
    const auto it = std::find_if(tasks_.begin(), tasks_.end(), [ended](const auto& t) { return t.get() == ended; });
    if (it == tasks_.end()) return;
    // Released on the next turn: the task may be the one whose callback is running.
    std::shared_ptr<ImageTask> keep = std::move(*it);
    tasks_.erase(it);
    // Deleting the call directly could destroy the very function that is running, so it is left to
    // the event loop.
    if (keep->call_) keep->call_.release()->deleteLater();
    // The empty function exists only to hold the last reference until the queue reaches it.
    QMetaObject::invokeMethod(http_.get(), [keep] {}, Qt::QueuedConnection);
  };
  tasks_.push_back(task);
  return task;
}

// http_ is the context object, so the queued call is dropped if the client is destroyed first. The
// weak pointer covers a task that was cancelled and released in the meantime.
void HostedImageClient::failSoon(const std::shared_ptr<ImageTask>& task, MediaError error) {
  std::weak_ptr<ImageTask> weak = task;
  QMetaObject::invokeMethod(
      http_.get(),
      [this, weak, error = std::move(error)] {
        if (const std::shared_ptr<ImageTask> t = weak.lock()) finish(t.get(), error);
      },
      Qt::QueuedConnection);
}

// finished_ is set first, so a second ending from any path returns at once. DONE is moved out and
// run last, when the task has already left tasks_, so it may start another generation; nothing of
// the task is touched after it.
void HostedImageClient::finish(ImageTask* task, ServiceResult<QByteArray> result) {
  if (task->finished_) return;
  task->finished_ = true;
  task->handle_->markFinished();
  task->wait_.cancel();
  auto done = std::move(task->done_);
  if (auto end = std::move(task->onEnd_)) end(task);
  if (done) done(std::move(result));
}

// KEY should be the result of sendableKey: toLatin1 cannot carry characters beyond Latin-1, and a
// line break would end up in the header.
net::HttpRequest HostedImageClient::jsonPost(const QUrl& url, const QString& key, const QByteArray& body,
                                             const QList<QPair<QByteArray, QByteArray>>& extra) const {
  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + key.toLatin1()));
  request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
  request.headers.append(extra);
  request.body = body;
  request.idleTimeoutMs = timing_.timeoutMs(kGenerationTimeout);
  return request;
}

void HostedImageClient::call(ImageTask* task, net::HttpRequest request, std::function<void(MediaResult<net::HttpResponse>)> then) {
  if (task->finished_) return;
  if (task->cancelled_) return finish(task, cancellationError());
  if (task->call_) task->call_.release()->deleteLater();  // it may be the call whose callback runs
  // Whatever an aborted request reports, even a complete answer, a cancelled task ends with the
  // cancellation error and THEN does not run.
  task->call_ = http_->send(std::move(request), [this, task, then = std::move(then)](MediaResult<net::HttpResponse> r) {
    if (task->finished_) return;
    if (task->cancelled_) return finish(task, cancellationError());
    then(std::move(r));
  });
}

void HostedImageClient::send(ImageTask* task, net::HttpRequest request, Answer answer) {
  call(task, std::move(request), [this, task, answer = std::move(answer)](MediaResult<net::HttpResponse> r) {
    if (!r) return finish(task, r.error());
    answer(std::move(r.value()));
  });
}

// THEN is not wrapped in checks as in call; finish and cancel stop wait_ itself instead.
void HostedImageClient::wait(ImageTask* task, double seconds, std::function<void()> then) {
  if (task->finished_) return;
  if (task->cancelled_) return finish(task, cancellationError());
  task->wait_ = timing_.wait(seconds, std::move(then));
}

// ATTEMPTS belongs to the caller and must persist across consecutive 429s. Starting from 0, four
// calls wait 20, 40, 60 and 60 s, 180 s in total, and the fifth ends the task. It is counted up
// before the wait, so the reference is not needed once this returns.
void HostedImageClient::retryAfterRateLimit(ImageTask* task, int& attempts, const std::function<QString(int)>& line,
                                            std::function<void()> again) {
  const std::optional<int> seconds = rateLimitWait(attempts);
  if (!seconds) return finish(task, errors_.httpError(429, QStringLiteral("Rate limited")));
  ConsoleLog::line(line(*seconds));
  ++attempts;
  wait(task, *seconds, std::move(again));
}

void HostedImageClient::downloadImage(ImageTask* task, const QUrl& url) {
  // Ends the task within this call, not on a later turn, so the caller of the generation must
  // already hold its handle.
  if (!url.isValid() || !net::isAllowedAddress(url)) return finish(task, errors_.emptyResponse());
  net::HttpRequest request;
  request.url = url;
  request.idleTimeoutMs = timing_.timeoutMs(kDownloadTimeout);
  request.maxResponseBytes = kMaxImageDownloadBytes;
  call(task, std::move(request), [this, task](MediaResult<net::HttpResponse> r) {
    if (!r) {
      // Too large, or redirected to an address no image may come from.
      if (r.error().domain == net::kNetworkDomain && r.error().code != net::Cancelled)
        return finish(task, errors_.emptyResponse());
      // A cancellation and errors of other domains pass through unchanged.
      return finish(task, r.error());
    }
    const net::HttpResponse& answer = r.value();
    if (answer.status < 200 || answer.status > 299) return finish(task, errors_.httpError(answer.status, utf8OrEmpty(answer.body)));
    // Decoded off the main thread; a cancel meanwhile drops the result.
    offMainThread(task, [this, task, bytes = answer.body]() -> std::function<void()> {
      // Runs on the worker thread and uses only its own copy of the bytes; the task is touched
      // again only in the returned step, back on the main thread.
      const bool isImage = decodesAsImage(bytes);
      return [this, task, bytes, isImage] {
        finish(task, isImage ? ServiceResult<QByteArray>(bytes) : ServiceResult<QByteArray>(errors_.emptyResponse()));
      };
    });
  });
}

void HostedImageClient::offMainThread(ImageTask* task, std::function<std::function<void()>()> work) {
  task->decoding_ = Worker::run(
      this, [work = std::move(work)](const CancelToken&) { return work(); },
      [task](std::function<void()> step) {
        // Cleared before the step runs, since the step may end the task or start another decoding
        // whose token must not be overwritten.
        task->decoding_ = CancelToken();
        step();
      });
}

}  // namespace tovalen::ai
