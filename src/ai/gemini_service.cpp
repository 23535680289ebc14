/*
 * Sends generateContent requests for text and for images and hands each answer to its caller
 * exactly once, unless the service is destroyed first. Each request is an operation kept in
 * textOps_ or imageOps_ from its start until finishGeminiOp() removes it. Bodies that contain
 * pictures are built on a worker, then the exchange is sent from the worker's completion callback.
 * Text operations walk through a list of models when one is overloaded, while image operations
 * have a single attempt. Cancelling goes to the HTTP call when there is one, otherwise it ends the
 * operation directly.
 */
#include "ai/gemini_service.h"

#include "ai/gemini_wire.h"
#include "ai/hosted_api_key.h"
#include "platform/net/http_client.h"
#include "platform/image/png_writer.h"
#include "platform/net/service_hosts.h"
#include "platform/system/console_log.h"
#include "platform/system/regular_file.h"
#include "platform/system/worker.h"

#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <thread>

namespace tovalen::ai {

namespace {

const QString kDefaultGeminiHost = QStringLiteral("https://generativelanguage.googleapis.com");
constexpr double kTextTimeoutSeconds = 180;
constexpr double kImageTimeoutSeconds = 120;
// Both limits are on the raw answer. The image limit is larger because the picture arrives as
// base64 inside the JSON, four characters for three bytes: 64 MiB of answer holds less than 48 MiB
// of image.
constexpr qint64 kMaxTextAnswerBytes = 16 * 1024 * 1024;
constexpr qint64 kMaxImageAnswerBytes = 64 * 1024 * 1024;

MediaError geminiCancelled() {
  return MediaError::make(net::kNetworkDomain, net::Cancelled, QStringLiteral("The request was cancelled."));
}

// The failure of an answer with status STATUS and BODY.
ServiceFailure geminiHttpFailure(int status, const QByteArray& body) {
  // The status is stored beside the error as well as in its text, because isGeminiRetryable()
  // decides by the number.
  return ServiceFailure{GeminiService::makeError(GeminiService::httpError, status, geminiwire::utf8OrNoBody(body)),
                        status};
}

// True only for HTTP 429 (too many requests) and 503 (unavailable), where another model may still
// answer. The domain is compared too, since error codes are only unique within one domain; network
// failures and unreadable answers are therefore not retried.
bool isGeminiRetryable(const ServiceFailure& f) {
  return f.error.domain == GeminiService::errorDomain && f.error.code == GeminiService::httpError && f.statusCode &&
         (*f.statusCode == 503 || *f.statusCode == 429);
}


// Ends OP of OPS with RESULT: its call is finished at once, and the answer comes on a turn of its
// own, outside the network's callbacks, so the caller may drop the service from inside it.
template <class Op, class Result>
void finishGeminiOp(QObject* context, std::vector<std::shared_ptr<Op>>& ops, const std::shared_ptr<Op>& op,
                    Result result) {
  // Several paths can reach the end of one operation, for example a cancel and a late worker
  // result. The first one wins and the others return here, which keeps the answer to a single
  // call.
  if (op->call->isFinished()) return;
  op->call->markFinished();
  // OP must be the caller's own pointer and not a reference to an element of OPS, because the
  // erase shifts the elements and OP is still used below.
  std::erase(ops, op);
  if (auto done = std::move(op->done)) {
    // The timer is bound to CONTEXT, so if the service is destroyed before that turn the answer is
    // dropped.
    QTimer::singleShot(0, context, [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
  }
}

// A generateContent request to ADDRESS with KEY in its header.
net::HttpRequest geminiRequest(const QUrl& address, const QString& key, QByteArray body, int idleTimeoutMs,
                               qint64 maxResponseBytes) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = address;
  // The key travels in a header and so does not become part of the address.
  request.headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", key.toLatin1()}};
  request.body = std::move(body);
  request.idleTimeoutMs = idleTimeoutMs;
  request.maxResponseBytes = maxResponseBytes;
  return request;
}

}  // namespace

// ---- constants and helpers ----

MediaError GeminiService::makeError(GeminiError code, int status, const QString& body) {
  QString text;
  switch (code) {
    // Both values go into one arg() call, which fills the places in a single pass, so a "%1"
    // inside the server's body stays as it is. Status 429 with body "quota" reads "Gemini API
    // error (429): quota".
    case httpError: text = QStringLiteral("Gemini API error (%1): %2").arg(QString::number(status), body); break;
    case apiError: text = QStringLiteral("Gemini: ") + body; break;
    case noAPIKey: text = QStringLiteral("Gemini API key not set. Enter your key in the AI Director settings."); break;
    case invalidURL: text = QStringLiteral("Invalid Gemini API URL."); break;
    case invalidImage: text = QStringLiteral("Could not process the reference image."); break;
    case emptyResponse: text = QStringLiteral("Gemini returned an empty response."); break;
    case noImageInResponse: text = QStringLiteral("Gemini response did not contain an image."); break;
    case imageSafety: text = QStringLiteral("Image blocked by safety filter. Prompt will be rephrased on retry."); break;
  }
  return MediaError::make(errorDomain, code, text);
}

const QStringList& GeminiService::textModelChain() {
  static const QStringList chain = {QStringLiteral("gemini-3-flash-preview"), QStringLiteral("gemini-2.5-flash"),
                                    QStringLiteral("gemini-2.5-flash-lite")};
  return chain;
}

// The example in this text is quoted and models tend to copy that, which is why the style answers
// go through trimStyleAnswer().
const QString& GeminiService::styleAnalysisPrompt() {
  static const QString prompt = QStringLiteral(
      "Analyze this image's visual art style. Write a concise style description (2-3 sentences) that could be "
      "used as a prefix for image generation prompts. Focus on:\n"
      "- Medium and technique (e.g. ink wash, oil painting, digital art, watercolor)\n"
      "- Color palette (e.g. muted earth tones, vibrant neons, monochrome)\n"
      "- Mood and atmosphere (e.g. serene, dramatic, whimsical)\n"
      "- Any distinctive characteristics (e.g. paper texture, thick brushstrokes, flat design)\n"
      "\n"
      "Output ONLY the style description, nothing else. Do not start with \"The image\" or \"This is\". Start "
      "directly with the style characteristics. Example output:\n"
      "\"Traditional Chinese ink wash painting on aged rice paper, muted mineral pigments in teals and ochres, "
      "misty atmospheric perspective, meticulous Gongbi-style linework with subtle paper texture.\"");
  return prompt;
}

QString GeminiService::mimeType(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  // The type is chosen by the file name alone, not by the content. "photo.JPG" gives image/jpeg;
  // ".heic" has its only dot at 0, counts as having no extension and gives image/png, as does any
  // unlisted extension.
  const qsizetype dot = name.lastIndexOf(u'.');
  const QString extension = dot > 0 ? name.mid(dot + 1).toLower() : QString();
  if (extension == QStringLiteral("jpg") || extension == QStringLiteral("jpeg")) return QStringLiteral("image/jpeg");
  if (extension == QStringLiteral("webp")) return QStringLiteral("image/webp");
  if (extension == QStringLiteral("heic")) return QStringLiteral("image/heic");
  return QStringLiteral("image/png");
}

QString GeminiService::trimStyleAnswer(const QString& answer) {
  // Outer whitespace goes first, since it would hide the quotes from the loops below. Every quote
  // at either end is then dropped, but blanks just inside them stay. An answer of quotes alone
  // ends as an empty string, because the second loop stops at begin.
  const QString trimmed = answer.trimmed();
  qsizetype begin = 0;
  qsizetype end = trimmed.size();
  while (begin < end && trimmed[begin] == u'"') ++begin;
  while (end > begin && trimmed[end - 1] == u'"') --end;
  return trimmed.mid(begin, end - begin);
}

QByteArray GeminiService::pngBytes(const QImage& image) { return image::encodePng(image); }

// Encodes the pictures in parallel. Each thread draws the next index from a shared counter and
// writes only to that slot, so no lock is needed and the results keep the order of IMAGES however
// the threads are scheduled. Pictures beyond maxReferenceImages are ignored.
std::vector<QByteArray> GeminiService::referencePngs(const QList<QImage>& images) {
  const size_t count = std::min<size_t>(images.size(), maxReferenceImages);
  std::vector<QByteArray> encoded(count);
  std::atomic<size_t> next{0};
  const auto encodeSome = [&] {
    image::PngEncoder encoder;  // its buffers serve every picture this thread encodes
    for (size_t i = next++; i < count; i = next++) encoded[i] = encoder.encode(images[static_cast<qsizetype>(i)]);
  };
  // The calling thread encodes as well, hence one helper fewer: 3 pictures on 8 cores give min(3,
  // 8) - 1 = 2. With no pictures it is 0 - 0, which keeps the unsigned value from wrapping.
  // hardware_concurrency() may return 0 when unknown, so it is raised to 1.
  const size_t helpers = std::min<size_t>(count, std::max(1u, std::thread::hardware_concurrency())) - (count ? 1 : 0);
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (size_t t = 0; t < helpers; ++t) threads.emplace_back(encodeSome);
  encodeSome();
  // The helpers use this function's locals by reference, so all of them must have ended before the
  // results are read or the function returns.
  for (std::thread& t : threads) t.join();
  // A picture that could not be encoded is left out, so the result may be shorter than the input,
  // and positions in the two lists need not match.
  std::erase_if(encoded, [](const QByteArray& png) { return png.isEmpty(); });
  return encoded;
}

QByteArray GeminiService::imageRequestBody(const QString& prompt, const std::optional<QString>& aspectRatio,
                                           const std::vector<QByteArray>& pngImages) {
  return geminiwire::imageRequestBody(prompt, aspectRatio, pngImages);
}

// ---- the service ----

struct GeminiService::TextOp {
  // Copied into every exchange, not moved, because the next model in the list gets the same body.
  QByteArray body;
  QStringList models;
  // Position in models of the model being asked; it only moves forward.
  int index = 0;
  TextDone done;
  ServiceCallHandle call = std::make_shared<ServiceCall>();
  // Null until the first exchange is sent and again once its answer has come. The canceller uses
  // this to tell whether a network call is left that will report the cancellation.
  std::unique_ptr<net::HttpCall> http;
  CancelToken preparation;
};

// The image counterpart of TextOp. It has no model list, as only imageModel is asked, and its body
// is therefore moved into the one request.
struct GeminiService::ImageOp {
  QByteArray body;
  BytesDone done;
  ServiceCallHandle call = std::make_shared<ServiceCall>();
  std::unique_ptr<net::HttpCall> http;
  CancelToken preparation;
};

GeminiService::GeminiService(QObject* parent) : GeminiService(Services{}, parent) {}

GeminiService::GeminiService(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  // The key holder and the HTTP client are children of the service, so they still exist while the
  // destructor's body ends the operations.
  key_ = new HostedApiKey(kGeminiKeyName, services_.secrets, this);
  http_ = new net::HttpClient(this);
  connect(key_, &HostedApiKey::apiKeyChanged, this, &GeminiService::apiKeyChanged);
}

GeminiService::~GeminiService() {
  // Requests in flight end without answering; their calls hold the operations, so they go first.
  for (const auto& op : textOps_) {
    op->preparation.cancel();
    op->http.reset();
  }
  for (const auto& op : imageOps_) {
    op->preparation.cancel();
    op->http.reset();
  }
}

const QString& GeminiService::apiKey() const { return key_->apiKey(); }
void GeminiService::setApiKey(const QString& value) { key_->setApiKey(value); }
bool GeminiService::hasAPIKey() const { return key_->hasAPIKey(); }

QUrl GeminiService::host() const {
  return services_.host ? *services_.host : net::serviceHost(QStringLiteral("gemini"), kDefaultGeminiHost);
}

std::optional<QUrl> GeminiService::modelAddress(const QString& model) const {
  QUrl url = host();
  // The model's path is appended below, so a host with a query or a fragment is refused instead of
  // being sent along with every request.
  if (!url.isValid() || url.host().isEmpty() || !url.query().isEmpty() || !url.fragment().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != QStringLiteral("https") && scheme != QStringLiteral("http")) return std::nullopt;
  // The path is read decoded and written back in DecodedMode; mixing the modes would encode
  // percent signs twice or not at all. Trailing slashes are dropped before joining, so a host path
  // of "/base//" becomes "/base/v1beta/models/" plus the model.
  QString path = url.path(QUrl::FullyDecoded);
  while (path.endsWith(u'/')) path.chop(1);
  url.setPath(path + QStringLiteral("/v1beta/models/") + model + QStringLiteral(":generateContent"),
              QUrl::DecodedMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

// ---- text ----

ServiceCallHandle GeminiService::generateText(const QString& prompt, const QString& model, TextDone done) {
  return generateTextWithFallback({Part::textPart(prompt)}, model, std::move(done));
}

ServiceCallHandle GeminiService::generateTextWithFallback(QList<Part> parts, const QString& preferredModel,
                                                          TextDone done) {
  auto op = std::make_shared<TextOp>();
  op->done = std::move(done);
  op->models = geminiwire::modelsToTry(preferredModel, textModelChain());
  // The body is built here on the calling thread, unlike in the functions that take a picture or a
  // file, whose encoding is left to a worker.
  op->body = geminiwire::textRequestBody(parts);
  return startChain(op);
}

ServiceCallHandle GeminiService::generateTextWithImage(const QString& prompt, const QImage& image, const QString& model,
                                                       TextDone done) {
  auto op = std::make_shared<TextOp>();
  op->done = std::move(done);
  op->models = geminiwire::modelsToTry(model, textModelChain());
  // startChain() does not fit here, as it would send on the next turn, before the worker has made
  // the body. The operation is only registered, so that a cancel during the encoding finds it.
  watchText(op);
  // PNG and base64 on a worker; the chain starts on the main thread.
  op->preparation = Worker::run(
      this,
      [prompt, image](const CancelToken&) -> std::optional<QByteArray> {
        const QByteArray png = pngBytes(image);
        if (png.isEmpty()) return std::nullopt;
        return geminiwire::textRequestBody({Part::textPart(prompt), Part::inlinePart(QStringLiteral("image/png"), png)});
      },
      [this, op](std::optional<QByteArray> body) {
        // A cancel during the encoding has already finished the operation, since no HTTP call
        // existed yet. Without this check a request would go out whose answer nobody receives.
        if (op->call->isFinished()) return;
        if (!body) return finishText(op, makeError(invalidImage));
        op->body = std::move(*body);
        sendTextExchange(op);
      });
  return op->call;
}

ServiceCallHandle GeminiService::extractStyleFromFile(const QString& path, TextDone done) {
  auto op = std::make_shared<TextOp>();
  op->models = geminiwire::modelsToTry(styleModel, textModelChain());
  // Only a successful answer is trimmed; a failure passes through unchanged.
  op->done = [done = std::move(done)](ServiceResult<QString> r) {
    if (r) r.value() = trimStyleAnswer(r.value());
    done(std::move(r));
  };
  watchText(op);
  // The file is read (and its base64 made) on a worker before the key is looked at.
  op->preparation = Worker::run(
      this,
      [path](const CancelToken&) -> MediaResult<QByteArray> {
        QByteArray bytes;
        // A value returned by the read is the reason it failed, and it becomes the error's text.
        // On success bytes holds the file as stored, which is sent without re-encoding, so its
        // type has to be named by mimeType().
        if (const auto why = RegularFile::read(path, maxStyleFileBytes, &bytes))
          return MediaError::make(QStringLiteral("Tovalen.File"), 1, *why);
        return geminiwire::textRequestBody(
            {Part::textPart(styleAnalysisPrompt()), Part::inlinePart(mimeType(path), std::move(bytes))});
      },
      [this, op](MediaResult<QByteArray> body) {
        if (op->call->isFinished()) return;
        if (!body) return finishText(op, body.error());
        op->body = std::move(body.value());
        sendTextExchange(op);
      });
  return op->call;
}

ServiceCallHandle GeminiService::extractStyleFromImage(const QImage& image, TextDone done) {
  return generateTextWithImage(styleAnalysisPrompt(), image, styleModel,
                               [done = std::move(done)](ServiceResult<QString> r) {
                                 if (r) r.value() = trimStyleAnswer(r.value());
                                 done(std::move(r));
                               });
}

void GeminiService::watchText(const std::shared_ptr<TextOp>& op) {
  textOps_.push_back(op);
  // The canceller is stored in the call, and the operation owns the call. A strong pointer here
  // would close a ring and keep the operation alive after it ended.
  std::weak_ptr<TextOp> weak = op;
  op->call->setCanceller([this, weak] {
    if (auto o = weak.lock()) {
      o->preparation.cancel();
      if (o->http) {
        o->http->cancel();  // the exchange answers with the cancellation
      } else {
        finishText(o, geminiCancelled());
      }
    }
  });
}

ServiceCallHandle GeminiService::startChain(std::shared_ptr<TextOp> op) {
  watchText(op);
  // The first exchange starts on the next turn, so the caller has its handle before any answer.
  QTimer::singleShot(0, this, [this, op] {
    // A cancel before this turn has already finished the operation, because no exchange existed to
    // pass it to, so nothing may be sent for it.
    if (!op->call->isFinished() && !op->call->isCancelled()) sendTextExchange(op);
  });
  return op->call;
}

void GeminiService::sendTextExchange(const std::shared_ptr<TextOp>& op) {
  const QString model = op->models.value(op->index);
  // Key and address are looked up for every attempt, so a fallback uses the values set at that
  // moment.
  const std::optional<QString> key = key_->sendableKey();
  if (!key) return finishText(op, makeError(noAPIKey));
  const std::optional<QUrl> address = modelAddress(model);
  if (!address) return finishText(op, makeError(invalidURL));

  net::HttpRequest request =
      geminiRequest(*address, *key, op->body, services_.timing.timeoutMs(kTextTimeoutSeconds), kMaxTextAnswerBytes);
  op->http = http_->send(std::move(request), [this, op, model](MediaResult<net::HttpResponse> answer) {
    // The call object stays alive until this callback returned.
    QTimer::singleShot(0, this, [keep = std::shared_ptr<net::HttpCall>(std::move(op->http))] {});
    // No answer from the network, a cancelled exchange included, ends the operation at once
    // without trying another model.
    if (!answer) return finishText(op, answer.error());
    const net::HttpResponse& response = answer.value();
    ServiceResult<QString> result = QString();
    // Status 0 is not treated as an HTTP failure: its body goes to the reader just like that of a
    // 200.
    if (response.status != 0 && response.status != 200) {
      result = geminiHttpFailure(response.status, response.body);
    } else {
      result = geminiwire::readTextAnswer(response.body);
    }
    if (result) {
      ConsoleLog::line(QStringLiteral("✅ Gemini: response from ") + ConsoleLog::outside(model));
      return finishText(op, std::move(result));
    }
    // With three models, a 429 from index 0 leads to index 1. At index 2 the test is 3 < 3, so the
    // last model's failure is what the caller receives.
    if (isGeminiRetryable(result.failure()) && op->index + 1 < op->models.size()) {
      ConsoleLog::line(QStringLiteral("⚠️ Gemini %1: %2 — trying next model…")
                           .arg(ConsoleLog::outside(model), QString::number(*result.statusCode())));
      ++op->index;
      // The retry reuses the same operation, so the caller's handle stays valid and cancels
      // whichever exchange is current.
      return sendTextExchange(op);
    }
    finishText(op, std::move(result));
  });
}

void GeminiService::finishText(const std::shared_ptr<TextOp>& op, ServiceResult<QString> result) {
  finishGeminiOp(this, textOps_, op, std::move(result));
}

// ---- images ----

ServiceCallHandle GeminiService::generateImage(const QString& prompt, const std::optional<QString>& aspectRatio,
                                               QList<QImage> referenceImages, BytesDone done) {
  auto op = std::make_shared<ImageOp>();
  op->done = std::move(done);
  // Registered and made cancellable the same way as in watchText(), with the weak pointer for the
  // same reason.
  imageOps_.push_back(op);
  std::weak_ptr<ImageOp> weak = op;
  op->call->setCanceller([this, weak] {
    if (auto o = weak.lock()) {
      o->preparation.cancel();
      if (o->http) {
        o->http->cancel();
      } else {
        finishImage(o, geminiCancelled());
      }
    }
  });
  // Checked before the worker starts, so that no pictures are encoded for a request that cannot be
  // sent. sendImageExchange() asks for the key again because it may change during the encoding.
  // The failure is delivered on a later turn, after the caller has received the handle.
  if (!key_->sendableKey()) {
    finishImage(op, makeError(noAPIKey));
    return op->call;
  }
  // The references' PNG, their base64 and the body are made on a worker.
  if (referenceImages.size() > maxReferenceImages) referenceImages.resize(maxReferenceImages);
  op->preparation = Worker::run(
      this,
      [prompt, aspectRatio, images = std::move(referenceImages)](const CancelToken&) {
        return geminiwire::imageRequestBody(prompt, aspectRatio, referencePngs(images));
      },
      [this, op](QByteArray body) {
        // As with text, a cancel during the encoding has ended the operation, and the body made
        // for it is thrown away.
        if (op->call->isFinished()) return;
        op->body = std::move(body);
        sendImageExchange(op);
      });
  return op->call;
}

void GeminiService::sendImageExchange(const std::shared_ptr<ImageOp>& op) {
  const std::optional<QString> key = key_->sendableKey();
  if (!key) return finishImage(op, makeError(noAPIKey));
  const std::optional<QUrl> address = modelAddress(imageModel);
  if (!address) return finishImage(op, makeError(invalidURL));

  net::HttpRequest request = geminiRequest(*address, *key, std::move(op->body),
                                          services_.timing.timeoutMs(kImageTimeoutSeconds), kMaxImageAnswerBytes);
  op->http = http_->send(std::move(request), [this, op](MediaResult<net::HttpResponse> answer) {
    QTimer::singleShot(0, this, [keep = std::shared_ptr<net::HttpCall>(std::move(op->http))] {});
    if (!answer) return finishImage(op, answer.error());
    const net::HttpResponse& response = answer.value();
    // An overloaded model is a final failure here: there is no second image model to fall back to.
    if (response.status != 0 && response.status != 200) return finishImage(op, geminiHttpFailure(response.status, response.body));
    finishImage(op, geminiwire::readImageAnswer(response.body));
  });
}

void GeminiService::finishImage(const std::shared_ptr<ImageOp>& op, ServiceResult<QByteArray> result) {
  finishGeminiOp(this, imageOps_, op, std::move(result));
}

// Chains two asynchronous steps, the request and then the decoding, behind one outer handle. The
// outer canceller is first the one that forwards to the request, and is replaced when the decoding
// starts. Every path tests or sets the outer handle's finished mark before calling DONE, so it
// runs at most once.
ServiceCallHandle GeminiService::generateCGImage(const QString& prompt, const std::optional<QString>& aspectRatio,
                                                 QList<QImage> referenceImages, ImageDone done) {
  // The decoding runs on a worker too; the outer handle follows the request's.
  auto outer = std::make_shared<ServiceCall>();
  // Shared because the request's callback, the decoder's callback and the canceller each need to
  // reach the same function.
  auto shared = std::make_shared<ImageDone>(std::move(done));
  QPointer<GeminiService> self(this);
  ServiceCallHandle inner = generateImage(prompt, aspectRatio, std::move(referenceImages),
                                          [self, outer, shared](ServiceResult<QByteArray> bytes) {
    if (outer->isFinished()) return;
    // Bytes that arrive after a cancel are not decoded; the caller is told of the cancellation
    // instead.
    if (!bytes || outer->isCancelled()) {
      outer->markFinished();
      return (*shared)(bytes ? ServiceResult<QImage>(geminiCancelled()) : ServiceResult<QImage>(bytes.failure()));
    }
    // self cannot be null here, because finishGeminiOp() delivers this callback through a timer
    // bound to the service.
    CancelToken token = Worker::run(
        self.data(), [data = std::move(bytes.value())](const CancelToken&) { return geminiwire::decodeImage(data); },
        [outer, shared](std::optional<QImage> image) {
          if (outer->isFinished()) return;
          outer->markFinished();
          if (!image) return (*shared)(makeError(invalidImage));
          (*shared)(std::move(*image));
        });
    // The canceller belongs to the outer call, so it holds that call weakly to avoid keeping it
    // alive through itself.
    std::weak_ptr<ServiceCall> weakOuter = outer;
    outer->setCanceller([self, weakOuter, shared, token]() mutable {
      token.cancel();
      if (!self) return;
      // The cancellation is answered on its own turn, not from inside cancel(). If the decoder's
      // callback gets there first, the finished mark is already set and this turn does nothing.
      QTimer::singleShot(0, self.data(), [weakOuter, shared] {
        const ServiceCallHandle o = weakOuter.lock();
        if (!o || o->isFinished()) return;
        o->markFinished();
        (*shared)(geminiCancelled());
      });
    });
  });
  // Set before the request's callback can run, since that comes on a later turn, so it cannot
  // overwrite the decoding step's canceller. Cancelling the inner call makes it answer with a
  // failure, and the callback above then finishes the outer one.
  outer->setCanceller([inner] { inner->cancel(); });
  return outer;
}

}  // namespace tovalen::ai
