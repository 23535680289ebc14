/*
 * Turns a prompt into image bytes by creating a prediction over HTTP and following it until it has
 * an output address. generateImage builds the request once into a shared Run, sendPrediction posts
 * it, and judgePrediction sorts the answer by HTTP status. afterPrediction then downloads at once
 * or starts the poll loop, which re-arms itself through wait. The callbacks capture the Run by
 * shared pointer, so its key, base address and counters last while a call or timer still needs
 * them.
 */
#include "ai/replicate_service.h"

#include "ai/hosted_api_key.h"
#include "ai/hosted_json.h"
#include "platform/net/service_hosts.h"

namespace tovalen::ai {

// The task pointer is raw because a shared one would close a cycle: the task holds its calls, the
// calls hold the run, and the run would hold the task.
struct ReplicateService::Run {
  ImageTask* task = nullptr;  // owns the calls and timers that hold this run
  QString key;
  QUrl base;
  net::HttpRequest request;
  int attempts = 0;
  QUrl pollUrl;
  int polls = 0;
};

ReplicateService::ReplicateService(Services services, QObject* parent)
    : HostedImageClient(kReplicateKeyName, std::move(services),
                        ImageClientErrors::of(errorDomain, QStringLiteral("Replicate"), httpError, noAPIKey, invalidURL, emptyResponse),
                        parent) {}

ReplicateService::~ReplicateService() = default;

QUrl ReplicateService::apiBase() {
  return net::serviceHost(QStringLiteral("replicate"), QStringLiteral("https://api.replicate.com"));
}

// The early exits still return a handle, so the caller has a ServiceCall even when no request was
// sent.
ServiceCallHandle ReplicateService::generateImage(const QString& prompt, bool useSchnell,
                                                           const std::optional<QString>& aspectRatio, ImageDone done) {
  std::shared_ptr<ImageTask> started = startTask(std::move(done));
  auto run = std::make_shared<Run>();
  run->task = started.get();
  const std::optional<QString> key = apiKeyHolder().sendableKey();
  if (!key) {
    failSoon(started, errors().noAPIKey());
    return started->handle();
  }
  run->key = *key;
  // Read once and kept, so afterPrediction compares the poll address with the very host this
  // request was built for.
  run->base = apiBase();
  nlohmann::json input = {{"prompt", prompt.toStdString()}, {"num_outputs", 1}, {"output_format", "png"}};
  if (aspectRatio) input["aspect_ratio"] = aspectRatio->toStdString();
  QUrl url = run->base;
  // Appended to the base's own path, so a configured host with a prefix keeps it: "/proxy" becomes
  // "/proxy/v1/models/black-forest-labs/flux-dev/predictions".
  url.setPath(url.path() + QStringLiteral("/v1/models/") + (useSchnell ? schnellModel : devModel) +
              QStringLiteral("/predictions"));
  if (!url.isValid()) {
    failSoon(started, errors().invalidURL());
    return started->handle();
  }
  run->request = jsonPost(url, run->key, QByteArray::fromStdString(nlohmann::json{{"input", input}}.dump()), {{"Prefer", "wait"}});
  sendPrediction(run);
  return started->handle();
}

// The request is passed without being moved out of the run, because a retry after 429 sends it
// again.
void ReplicateService::sendPrediction(const std::shared_ptr<Run>& run) {
  send(run->task, run->request, [this, run](net::HttpResponse answer) { judgePrediction(run, answer); });
}

void ReplicateService::judgePrediction(const std::shared_ptr<Run>& run, const net::HttpResponse& answer) {
  ImageTask* task = run->task;
  if (answer.status == 0) return finish(task, errors().httpError(0, QStringLiteral("No HTTP response")));
  if (answer.status == 429) {
    return retryAfterRateLimit(
        task, run->attempts, [](int seconds) { return QStringLiteral("⏳ Replicate: Rate limited, retrying in %1s…").arg(seconds); },
        [this, run] { sendPrediction(run); });
  }
  // The failure is built by hand so that it carries both the validationError code and the HTTP
  // status 422.
  if (answer.status == 422)
    return finish(task, ServiceFailure{errors().make(validationError, QStringLiteral("Replicate validation error: ") +
                                                                          utf8OrEmpty(answer.body)),
                                       422});
  if (answer.status != 200 && answer.status != 201) return finish(task, errors().httpError(answer.status, utf8OrEmpty(answer.body)));
  afterPrediction(run, answer.body);
}

// Only a succeeded prediction with an output skips polling. Any other status, even a failed one,
// goes on to poll, which tells the end states apart.
void ReplicateService::afterPrediction(const std::shared_ptr<Run>& run, const QByteArray& body) {
  ImageTask* task = run->task;
  MediaResult<Prediction> prediction = decodePrediction(body);
  if (!prediction) return finish(task, prediction.error());
  if (prediction->status == QStringLiteral("succeeded") && prediction->output && !prediction->output->empty())
    return downloadOutput(task, prediction->output->front());
  if (!prediction->getUrl) return finish(task, errors().emptyResponse());
  const std::optional<QUrl> url = parseServiceAddress(*prediction->getUrl);
  // The key goes to the Replicate host alone.
  if (!url || url->host().isEmpty() || !net::isSameOrigin(*url, run->base)) return finish(task, errors().invalidURL());
  run->pollUrl = *url;
  run->polls = 0;
  wait(task, pollInterval, [this, run] { poll(run); });
}

// Any status other than "succeeded", "failed" or "canceled" counts as still running and leads to
// another fetch.
void ReplicateService::poll(const std::shared_ptr<Run>& run) {
  net::HttpRequest request;
  request.url = run->pollUrl;
  request.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + run->key.toLatin1()));
  request.idleTimeoutMs = timing().timeoutMs(kPollTimeout);
  send(run->task, std::move(request), [this, run](net::HttpResponse answer) {
    ImageTask* task = run->task;
    MediaResult<Prediction> prediction = decodePrediction(answer.body);
    if (!prediction) return finish(task, prediction.error());
    const QString& status = prediction->status;
    if (status == QStringLiteral("succeeded")) {
      if (prediction->output && !prediction->output->empty()) return downloadOutput(task, prediction->output->front());
      return finish(task, errors().emptyResponse());
    }
    if (status == QStringLiteral("failed") || status == QStringLiteral("canceled")) {
      return finish(task, errors().make(generationFailed, QStringLiteral("Image generation failed: ") +
                                                              prediction->error.value_or(QStringLiteral("Unknown error"))));
    }
    // Tested before the increment: polls is 0 at the first answer and 119 at the 120th, which
    // gives up. With one pause before each fetch that makes 120 x 1.5 s = 180 s, the 3 minutes of
    // the message, request time not included.
    if (run->polls == maxPolls - 1)
      return finish(task, errors().make(timeout, QStringLiteral("Image generation timed out after 3 minutes.")));
    ++run->polls;
    wait(task, pollInterval, [this, run] { poll(run); });
  });
}

// The image may lie on another host than the API, so there is no same-origin test here, and no key
// is handed on.
void ReplicateService::downloadOutput(ImageTask* task, const QString& address) {
  const std::optional<QUrl> url = parseServiceAddress(address);
  if (!url) return finish(task, errors().invalidURL());
  downloadImage(task, *url);
}

}  // namespace tovalen::ai
