/*
 * Requests one image from either of two regional endpoints and downloads the picture the answer
 * names. generateImage lets the model decide the key, the body fields and the base address, and
 * stores the finished request in a shared Run. sendRequest posts it, and judge sorts the answer
 * into retry, failure or download. There is no polling: a 200 answer has to name the image
 * already. The international key has its own holder beside the base class's one.
 */
#include "ai/silicon_flow_service.h"

#include "ai/hosted_api_key.h"
#include "ai/hosted_json.h"
#include "platform/net/service_hosts.h"
#include "platform/system/console_log.h"

#include <QBuffer>

namespace tovalen::ai {

namespace {

// A null image, a failed write and an empty result all come back as nullopt, so the caller needs a
// single test.
std::optional<QByteArray> pngOf(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") || png.isEmpty()) return std::nullopt;
  return png;
}

}  // namespace

// Holds what a resend needs: the finished request, key included, and the try count. The task is a
// raw pointer because its calls already hold the run, and sharing it would make a cycle.
struct SiliconFlowService::Run {
  ImageTask* task = nullptr;  // owns the calls and timers that hold this run
  net::HttpRequest request;
  int attempts = 0;
};

// The base class is constructed first, so secrets() can be used for the second key holder. That
// holder is a Qt child of the service and is deleted with it.
SiliconFlowService::SiliconFlowService(Services services, QObject* parent)
    : HostedImageClient(kSiliconFlowKeyName, std::move(services),
                        ImageClientErrors::of(errorDomain, QStringLiteral("SiliconFlow"), httpError, noAPIKey, invalidURL, emptyResponse),
                        parent),
      intlKey_(new HostedApiKey(kSiliconFlowIntlKeyName, secrets(), this)) {
  connect(intlKey_, &HostedApiKey::apiKeyChanged, this, &SiliconFlowService::intlApiKeyChanged);
}

SiliconFlowService::~SiliconFlowService() = default;
const QString& SiliconFlowService::intlApiKey() const { return intlKey_->apiKey(); }
void SiliconFlowService::setIntlApiKey(const QString& value) { intlKey_->setApiKey(value); }
bool SiliconFlowService::hasIntlAPIKey() const { return intlKey_->hasAPIKey(); }

QUrl SiliconFlowService::chinaBase() {
  return net::serviceHost(QStringLiteral("siliconFlowChina"), QStringLiteral("https://api.siliconflow.cn"));
}

QUrl SiliconFlowService::intlBase() {
  return net::serviceHost(QStringLiteral("siliconFlowIntl"), QStringLiteral("https://api.siliconflow.com"));
}

QString SiliconFlowService::modelIdentifier(Model model) {
  switch (model) {
    case Model::kolors: return QStringLiteral("Kwai-Kolors/Kolors");
    case Model::fluxDev: return QStringLiteral("black-forest-labs/FLUX.1-dev");
    case Model::kontextDev: return QStringLiteral("black-forest-labs/FLUX.1-Kontext-dev");
  }
  // Reached only for a value outside the enum. With no default case, a compiler can warn when a
  // new Model is not handled.
  return QString();
}

QString SiliconFlowService::label(Model model) {
  switch (model) {
    case Model::kolors: return QStringLiteral("Kolors");
    case Model::fluxDev: return QStringLiteral("SF Flux Dev");
    case Model::kontextDev: return QStringLiteral("Kontext Dev");
  }
  return QString();
}

// The match is exact and case-sensitive, on the enumerator's spelling rather than the request
// identifier or the log label.
std::optional<SiliconFlowService::Model> SiliconFlowService::modelNamed(const QString& text) {
  if (text == QStringLiteral("kolors")) return Model::kolors;
  if (text == QStringLiteral("fluxDev")) return Model::fluxDev;
  if (text == QStringLiteral("kontextDev")) return Model::kontextDev;
  return std::nullopt;
}

// Only the two widescreen ratios depend on the model: "16:9" gives 1280x720 for Kolors but
// 1344x768 (1.75 to 1) otherwise. A missing ratio becomes an empty string and ends at the square
// size, as "21:9" does.
QString SiliconFlowService::imageSizeForAspectRatio(const std::optional<QString>& aspectRatio, Model model) {
  const bool kolors = model == Model::kolors;
  const QString ratio = aspectRatio.value_or(QString());
  if (ratio == QStringLiteral("16:9")) return kolors ? QStringLiteral("1280x720") : QStringLiteral("1344x768");
  if (ratio == QStringLiteral("9:16")) return kolors ? QStringLiteral("720x1280") : QStringLiteral("768x1344");
  if (ratio == QStringLiteral("4:3")) return QStringLiteral("1024x768");
  if (ratio == QStringLiteral("3:4")) return QStringLiteral("768x1024");
  return QStringLiteral("1024x1024");
}

QString SiliconFlowService::referenceDataUrl(const std::optional<QImage>& reference) {
  std::optional<QByteArray> png = reference ? pngOf(*reference) : std::nullopt;
  // Covers both a missing reference and one that could not be encoded.
  if (!png) {
    QImage white(1024, 1024, QImage::Format_RGB32);
    // A new QImage of a given size has uninitialized pixels, so the fill is what makes it white.
    white.fill(Qt::white);
    png = pngOf(white);
  }
  // If even the white picture cannot be encoded, the result is empty and generateImage leaves out
  // the "image" field.
  if (!png) return QString();
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png->toBase64());
}

ServiceCallHandle SiliconFlowService::generateImage(const QString& prompt, Model model,
                                                             const std::optional<QString>& aspectRatio,
                                                             const std::optional<QImage>& reference, ImageDone done) {
  std::shared_ptr<ImageTask> started = startTask(std::move(done));
  // This one flag selects the key, the body and the address. They must change together, or one
  // region's key would go to the other region's host.
  const bool intl = model == Model::kontextDev;
  const std::optional<QString> key = (intl ? *intlKey_ : apiKeyHolder()).sendableKey();
  if (!key) {
    failSoon(started, errors().noAPIKey());
    return started->handle();
  }
  nlohmann::json body = {{"model", modelIdentifier(model).toStdString()}, {"prompt", prompt.toStdString()}};
  // Beyond model and prompt the two bodies share no field: the aspect ratio is ignored for
  // Kontext, and the reference for the other models.
  if (intl) {
    body["prompt_enhancement"] = false;
    const QString image = referenceDataUrl(reference);
    if (!image.isEmpty()) body["image"] = image.toStdString();
  } else {
    body["image_size"] = imageSizeForAspectRatio(aspectRatio, model).toStdString();
    body["batch_size"] = 1;
    body["num_inference_steps"] = 25;
    if (model == Model::kolors) body["guidance_scale"] = 7.5;
  }
  QUrl url = intl ? intlBase() : chinaBase();
  url.setPath(url.path() + QStringLiteral("/v1/images/generations"));
  if (!url.isValid()) {
    failSoon(started, errors().invalidURL());
    return started->handle();
  }
  // A missing key has already returned above, so the fixed text "key: set" holds whenever this
  // line is logged.
  ConsoleLog::line(QStringLiteral("🔗 SiliconFlow: ") + label(model) + QStringLiteral(" → ") +
                   ConsoleLog::outside(url.toString(QUrl::FullyEncoded)) + QStringLiteral(" (key: set)"));
  auto run = std::make_shared<Run>();
  run->task = started.get();
  run->request = jsonPost(url, *key, QByteArray::fromStdString(body.dump()));
  sendRequest(run);
  return started->handle();
}

void SiliconFlowService::sendRequest(const std::shared_ptr<Run>& run) {
  send(run->task, run->request, [this, run](net::HttpResponse answer) { judge(run, answer); });
}

void SiliconFlowService::judge(const std::shared_ptr<Run>& run, const net::HttpResponse& answer) {
  ImageTask* task = run->task;
  if (answer.status == 0) return finish(task, errors().httpError(0, QStringLiteral("No HTTP response")));
  if (answer.status == 429) {
    return retryAfterRateLimit(
        task, run->attempts, [](int) { return QStringLiteral("⏳ SiliconFlow: Rate limited, retrying…"); },
        [this, run] { sendRequest(run); });
  }
  if (answer.status != 200) return finish(task, errors().httpError(answer.status, utf8OrEmpty(answer.body)));
  // An error in the outer result is passed on as it is, while an empty inner value becomes
  // emptyResponse. Both tests must come before the double dereference below.
  MediaResult<std::optional<QString>> address = firstImageAddress(answer.body);
  if (!address) return finish(task, address.error());
  if (!address.value()) return finish(task, errors().emptyResponse());
  const std::optional<QUrl> url = parseServiceAddress(**address);
  // An address that cannot be parsed is reported as emptyResponse; invalidURL is used above for
  // the request's own address.
  if (!url) return finish(task, errors().emptyResponse());
  downloadImage(task, *url);
}

}  // namespace tovalen::ai
