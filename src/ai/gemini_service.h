// GeminiService: the client of the Gemini API's generateContent method, for text and images.
//
// Text: a prompt, optionally with one picture, becomes the text of the model's answer. An answer
// of 503 or 429 moves on along the text model chain at once ("⚠️ Gemini <model>: <code> —
// trying next model…" while a further model follows); any other failure ends the chain; a
// success logs "✅ Gemini: response from <model>". The answer's text comes back unchanged.
// Images: generateImage sends a prompt with up to 14 reference pictures (each as PNG; one that
// cannot be encoded is skipped) and an optional aspect ratio to "gemini-2.5-flash-image" and
// returns the first inline image whose data is strict base64, as the service sent it;
// generateCGImage decodes those bytes as PNG, else as any format Qt reads. Style analysis asks a
// text model to describe a picture's art style, from a file (its bytes as they are, the MIME
// type by the extension) or from a picture in memory, and trims the answer.
//
// The key (HostedApiKey "GeminiAPIKey") is read afresh for every exchange, trimmed of spaces and
// tabs, and travels only in the "x-goog-api-key" header: never in an address, a log line or an
// error text. A key with a character outside visible ASCII fails as noAPIKey before anything is
// sent. The host is the setting "hosts/gemini"; plain http is sent to loopback hosts only (the
// network layer refuses anything else unsent). Idle time-outs: 180 s for text, 120 s for
// images, both through the service's ServiceTiming.
//
// The PNG encoding of reference pictures, the reading of a style file and the base64 of either
// run on a worker; the requests themselves on the main thread, whose event loop is never held.
// Every operation answers once on the main thread (service_call.h). Failures are the
// GeminiError cases below (domain errorDomain, with the HTTP status of httpError) or the
// network's or the JSON reader's errors, passed on unchanged. Main thread only.
#pragma once

#include "ai/service_call.h"
#include "ai/service_timing.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace tovalen {
class SecretStore;
namespace net {
class HttpClient;
}
}  // namespace tovalen

namespace tovalen::ai {

class HostedApiKey;

class GeminiService : public QObject {
  Q_OBJECT
 public:
  static inline const QString errorDomain = QStringLiteral("GeminiService.GeminiError");
  /// The cases of errorDomain, in order.
  enum GeminiError : int {
    httpError = 0,      ///< "Gemini API error (<code>): <body>"
    apiError,           ///< "Gemini: <message>"
    noAPIKey,           ///< "Gemini API key not set. Enter your key in the AI Director settings."
    invalidURL,         ///< "Invalid Gemini API URL."
    invalidImage,       ///< "Could not process the reference image."
    emptyResponse,      ///< "Gemini returned an empty response."
    noImageInResponse,  ///< "Gemini response did not contain an image."
    imageSafety,        ///< "Image blocked by safety filter. Prompt will be rephrased on retry."
  };
  /// The error of case CODE (for httpError with STATUS and BODY, for apiError with MESSAGE in BODY).
  static MediaError makeError(GeminiError code, int status = 0, const QString& body = {});

  /// The text models tried in turn.
  static const QStringList& textModelChain();
  /// The image model.
  static inline const QString imageModel = QStringLiteral("gemini-2.5-flash-image");
  /// The model the style analysis starts its chain from.
  static inline const QString styleModel = QStringLiteral("gemini-3-flash-preview");
  /// The prompt of the style analysis (802 bytes of ASCII).
  static const QString& styleAnalysisPrompt();
  /// The MIME type of an image file by its extension (lower-cased): png, jpg/jpeg, webp, heic,
  /// anything else "image/png".
  static QString mimeType(const QString& path);
  /// The largest style file read (the base64 of it travels in one request).
  static constexpr qint64 maxStyleFileBytes = 20 * 1024 * 1024;
  /// At most this many reference pictures are looked at.
  static constexpr int maxReferenceImages = 14;

  /// One part of a text request: a text, or inline data (MIME type and the bytes themselves).
  struct Part {
    QString text;
    QString mimeType;
    QByteArray data;
    bool isInline = false;

    static Part textPart(QString text) { return Part{std::move(text), {}, {}, false}; }
    static Part inlinePart(QString mimeType, QByteArray bytes) {
      return Part{{}, std::move(mimeType), std::move(bytes), true};
    }
  };

  struct Services {
    std::shared_ptr<SecretStore> secrets;  ///< default: SecretStore::shared()
    ServiceTiming timing;                  ///< default: the process's clock and time scale
    std::optional<QUrl> host;              ///< default: the setting "hosts/gemini"
  };

  using TextDone = std::function<void(ServiceResult<QString>)>;
  using BytesDone = std::function<void(ServiceResult<QByteArray>)>;
  using ImageDone = std::function<void(ServiceResult<QImage>)>;

  explicit GeminiService(QObject* parent = nullptr);
  explicit GeminiService(Services services, QObject* parent = nullptr);
  ~GeminiService() override;

  /// The key holder (the settings window edits it).
  HostedApiKey& key() const { return *key_; }
  const QString& apiKey() const;
  void setApiKey(const QString& value);
  bool hasAPIKey() const;

  /// The host the requests go to.
  QUrl host() const;

  /// PROMPT alone, through the model chain from MODEL.
  ServiceCallHandle generateText(const QString& prompt, const QString& model, TextDone done);
  /// PROMPT followed by IMAGE as PNG (invalidImage, unsent, when it cannot be encoded).
  ServiceCallHandle generateTextWithImage(const QString& prompt, const QImage& image, const QString& model,
                                          TextDone done);
  /// PARTS through the model chain from PREFERREDMODEL.
  ServiceCallHandle generateTextWithFallback(QList<Part> parts, const QString& preferredModel, TextDone done);

  /// The bytes of an image generated from PROMPT, ASPECTRATIO (none: no image configuration) and
  /// the first 14 of REFERENCEIMAGES (null pictures skipped).
  ServiceCallHandle generateImage(const QString& prompt, const std::optional<QString>& aspectRatio,
                                  QList<QImage> referenceImages, BytesDone done);
  /// The same, decoded: PNG first, then any format Qt reads, else invalidImage.
  ServiceCallHandle generateCGImage(const QString& prompt, const std::optional<QString>& aspectRatio,
                                    QList<QImage> referenceImages, ImageDone done);

  /// The art style of the image file at PATH (read first; its bytes sent as they are).
  ServiceCallHandle extractStyleFromFile(const QString& path, TextDone done);
  /// The art style of IMAGE (invalidImage, unsent, when it cannot be encoded as PNG).
  ServiceCallHandle extractStyleFromImage(const QImage& image, TextDone done);

  /// A style answer trimmed: white space and line breaks at both ends, then double quotes.
  static QString trimStyleAnswer(const QString& answer);

  /// The body of an image request, exactly as sent (reference pictures already PNG): built on a
  /// worker by generateImage, and by the benchmark.
  static QByteArray imageRequestBody(const QString& prompt, const std::optional<QString>& aspectRatio,
                                     const std::vector<QByteArray>& pngImages);
  /// PNG bytes of IMAGE as the requests carry them (empty when it cannot be encoded).
  static QByteArray pngBytes(const QImage& image);
  /// The PNG bytes of each of the first 14 IMAGES that can be encoded, in order, encoded side by
  /// side on the calling thread and the global pool.
  static std::vector<QByteArray> referencePngs(const QList<QImage>& images);

 signals:
  void apiKeyChanged();

 private:
  struct TextOp;
  struct ImageOp;

  /// Keeps OP until it answers and lets its call cancel it at any step.
  void watchText(const std::shared_ptr<TextOp>& op);
  ServiceCallHandle startChain(std::shared_ptr<TextOp> op);
  void sendTextExchange(const std::shared_ptr<TextOp>& op);
  void sendImageExchange(const std::shared_ptr<ImageOp>& op);
  void finishText(const std::shared_ptr<TextOp>& op, ServiceResult<QString> result);
  void finishImage(const std::shared_ptr<ImageOp>& op, ServiceResult<QByteArray> result);
  /// The address of MODEL's generateContent, or nothing when the host makes none.
  std::optional<QUrl> modelAddress(const QString& model) const;

  Services services_;
  HostedApiKey* key_ = nullptr;
  net::HttpClient* http_ = nullptr;
  std::vector<std::shared_ptr<TextOp>> textOps_;
  std::vector<std::shared_ptr<ImageOp>> imageOps_;
};

}  // namespace tovalen::ai
