// DeepInfraService: one image from a text prompt through DeepInfra's OpenAI-style image
// generation ("hosts/deepInfra", key "DeepInfraAPIKey"), with the FLUX-1 dev or schnell model.
//
// One request, no retry: any answer but 200 is an error. The image comes inline ("b64_json",
// strict Base64) when the answer has it, else through the clients' checked download of its "url"
// (hosted_image_client.h).
// Main thread only.
#pragma once

#include "ai/hosted_image_client.h"

namespace tovalen::ai {

class DeepInfraService : public HostedImageClient {
  Q_OBJECT
 public:
  static inline const QString errorDomain = QStringLiteral("DeepInfraService.DeepInfraError");
  /// The error cases, in their order.
  enum Code : int { httpError = 0, noAPIKey, invalidURL, emptyResponse };

  static inline const QString devModel = QStringLiteral("black-forest-labs/FLUX-1-dev");
  static inline const QString schnellModel = QStringLiteral("black-forest-labs/FLUX-1-schnell");

  /// The key is filed as "DeepInfraAPIKey".
  explicit DeepInfraService(Services services = {}, QObject* parent = nullptr);
  ~DeepInfraService() override;

  /// The image for PROMPT (sent as it is) from the schnell model (USESCHNELL) or the dev model,
  /// in the size of ASPECTRATIO; DONE gets the image file's bytes or the error.
  ServiceCallHandle generateImage(const QString& prompt, bool useSchnell,
                                           const std::optional<QString>& aspectRatio, ImageDone done);

  /// The "size" asked for in ASPECTRATIO ("1024x1024" for any ratio not listed).
  static QString sizeForAspectRatio(const std::optional<QString>& aspectRatio);

  /// The configured DeepInfra host.
  static QUrl apiBase();
};

}  // namespace tovalen::ai
