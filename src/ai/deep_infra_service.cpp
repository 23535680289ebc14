/*
 * Asks for one image in a single POST and delivers the bytes of the image file. generateImage()
 * opens a task, checks the key and the address, sends the JSON body and returns the task's handle
 * on every path, including the early failures. A 200 answer is parsed off the main thread by a
 * function that returns the closing step as another function: finish the task with bytes or an
 * error, or go on to download a link.
 */
#include "ai/deep_infra_service.h"

#include "ai/hosted_api_key.h"
#include "ai/hosted_json.h"
#include "platform/net/service_hosts.h"

namespace tovalen::ai {

DeepInfraService::DeepInfraService(Services services, QObject* parent)
    : HostedImageClient(kDeepInfraKeyName, std::move(services),
                        ImageClientErrors::of(errorDomain, QStringLiteral("DeepInfra"), httpError, noAPIKey, invalidURL, emptyResponse),
                        parent) {}

DeepInfraService::~DeepInfraService() = default;

QUrl DeepInfraService::apiBase() {
  return net::serviceHost(QStringLiteral("deepInfra"), QStringLiteral("https://api.deepinfra.com"));
}

QString DeepInfraService::sizeForAspectRatio(const std::optional<QString>& aspectRatio) {
  // An absent ratio matches none of the cases below, so it gets the square size like any unlisted
  // one.
  const QString ratio = aspectRatio.value_or(QString());
  if (ratio == QStringLiteral("16:9")) return QStringLiteral("1344x768");
  if (ratio == QStringLiteral("9:16")) return QStringLiteral("768x1344");
  if (ratio == QStringLiteral("4:3")) return QStringLiteral("1024x768");
  if (ratio == QStringLiteral("3:4")) return QStringLiteral("768x1024");
  return QStringLiteral("1024x1024");
}

ServiceCallHandle DeepInfraService::generateImage(const QString& prompt, bool useSchnell,
                                                           const std::optional<QString>& aspectRatio, ImageDone done) {
  std::shared_ptr<ImageTask> started = startTask(std::move(done));
  const std::optional<QString> key = apiKeyHolder().sendableKey();
  if (!key) {
    failSoon(started, errors().noAPIKey());
    return started->handle();
  }
  const nlohmann::json body = {{"model", (useSchnell ? schnellModel : devModel).toStdString()},
                               {"prompt", prompt.toStdString()},
                               {"size", sizeForAspectRatio(aspectRatio).toStdString()},
                               {"n", 1}};
  QUrl url = apiBase();
  // The path is appended to the configured host's own, so a prefix set there is kept.
  url.setPath(url.path() + QStringLiteral("/v1/openai/images/generations"));
  if (!url.isValid()) {
    failSoon(started, errors().invalidURL());
    return started->handle();
  }
  ImageTask* task = started.get();
  send(task, jsonPost(url, *key, QByteArray::fromStdString(body.dump())), [this, task](net::HttpResponse answer) {
    // Status 0 stands for no HTTP answer at all and gets its own text, because there is no body to
    // quote.
    if (answer.status == 0) return finish(task, errors().httpError(0, QStringLiteral("No HTTP response")));
    if (answer.status != 200) return finish(task, errors().httpError(answer.status, utf8OrEmpty(answer.body)));
    // An inline image is megabytes of JSON and base64: read off the main thread.
    offMainThread(task, [this, task, body = std::move(answer.body)]() -> std::function<void()> {
      MediaResult<std::optional<DeepInfraImage>> first = firstDeepInfraImage(body);
      if (!first) return [this, task, error = first.error()] { finish(task, error); };
      if (!first.value()) return [this, task] { finish(task, errors().emptyResponse()); };
      const DeepInfraImage& image = **first;
      if (image.b64) {
        // Inline data that fails the strict decoding does not end the task: control falls through
        // to the link, and only an answer without a usable link either is reported as empty.
        if (std::optional<QByteArray> bytes = strictBase64(*image.b64)) {
          return [this, task, bytes = std::move(*bytes)] { finish(task, bytes); };
        }
      }
      const std::optional<QUrl> link = image.url ? parseServiceAddress(*image.url) : std::nullopt;
      if (!link) return [this, task] { finish(task, errors().emptyResponse()); };
      return [this, task, link = *link] { downloadImage(task, link); };
    });
  });
  return started->handle();
}

}  // namespace tovalen::ai
