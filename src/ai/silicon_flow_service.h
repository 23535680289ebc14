// SiliconFlowService: one image from a text prompt through SiliconFlow's image generation, in
// two regions with a key each: Kolors and FLUX.1-dev on the China endpoint
// ("hosts/siliconFlowChina", key "SiliconFlowAPIKey"), FLUX.1 Kontext with a reference picture on
// the international one ("hosts/siliconFlowIntl", key "SiliconFlowIntlAPIKey").
//
// An answer of 429 is tried again after 20, 40, 60 and 60 s; the fifth fails; any other answer
// but 200 is an error. Kontext always sends a picture: the reference as PNG, or a white 1024 x
// 1024 one when there is none or it cannot be encoded. The image comes through the clients'
// checked download (hosted_image_client.h). The request's line in the log says whether a key
// was sent, never any of its characters.
// Main thread only.
#pragma once

#include "ai/hosted_image_client.h"

#include <QImage>

namespace tovalen::ai {

class SiliconFlowService : public HostedImageClient {
  Q_OBJECT
 public:
  static inline const QString errorDomain = QStringLiteral("SiliconFlowService.SiliconFlowError");
  /// The error cases, in their order.
  enum Code : int { httpError = 0, noAPIKey, invalidURL, emptyResponse };

  enum class Model { kolors, fluxDev, kontextDev };

  /// apiKey() is the China endpoint's key, filed as "SiliconFlowAPIKey".
  explicit SiliconFlowService(Services services = {}, QObject* parent = nullptr);
  ~SiliconFlowService() override;

  /// The international endpoint's key as typed ("SiliconFlowIntlAPIKey").
  const QString& intlApiKey() const;
  void setIntlApiKey(const QString& value);
  bool hasIntlAPIKey() const;
  HostedApiKey& intlApiKeyHolder() const { return *intlKey_; }

  /// The image for PROMPT (sent as it is) from MODEL; ASPECTRATIO picks the size of Kolors and
  /// FLUX.1-dev; REFERENCE is the picture Kontext works from. DONE gets the image file's bytes or
  /// the error.
  ServiceCallHandle generateImage(const QString& prompt, Model model, const std::optional<QString>& aspectRatio,
                                           const std::optional<QImage>& reference, ImageDone done);

  /// The "image_size" MODEL is asked for in ASPECTRATIO ("1024x1024" for any ratio not listed).
  static QString imageSizeForAspectRatio(const std::optional<QString>& aspectRatio, Model model);
  /// The model's identifier in a request ("Kwai-Kolors/Kolors", ...).
  static QString modelIdentifier(Model model);
  /// The model's name in the log ("Kolors", "SF Flux Dev", "Kontext Dev").
  static QString label(Model model);
  /// The model named TEXT: "kolors", "fluxDev" or "kontextDev".
  static std::optional<Model> modelNamed(const QString& text);
  /// "data:image/png;base64,..." of REFERENCE as PNG, else of a white 1024 x 1024 picture.
  static QString referenceDataUrl(const std::optional<QImage>& reference);

  /// The configured endpoints.
  static QUrl chinaBase();
  static QUrl intlBase();

 signals:
  void intlApiKeyChanged();

 private:
  struct Run;
  void sendRequest(const std::shared_ptr<Run>& run);
  void judge(const std::shared_ptr<Run>& run, const net::HttpResponse& answer);

  HostedApiKey* intlKey_ = nullptr;
};

}  // namespace tovalen::ai
