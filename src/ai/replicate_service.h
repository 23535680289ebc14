// ReplicateService: one image from a text prompt through Replicate's predictions, with the FLUX
// dev or schnell model.
//
// The prediction request asks the service to wait ("Prefer: wait"); a prediction still running
// in its answer is fetched again from its "urls.get" address every 1.5 s, at most 120 times. An
// answer of 429 is tried again after 20, 40, 60 and 60 s; the fifth fails. The key goes only to
// the configured Replicate host ("hosts/replicate"): a poll address of another scheme, host or
// port is refused before anything is sent. The image comes through the clients' checked download
// (hosted_image_client.h).
// Main thread only.
#pragma once

#include "ai/hosted_image_client.h"

namespace tovalen::ai {

class ReplicateService : public HostedImageClient {
  Q_OBJECT
 public:
  static inline const QString errorDomain = QStringLiteral("ReplicateService.ReplicateError");
  /// The error cases, in their order.
  enum Code : int { httpError = 0, validationError, generationFailed, noAPIKey, invalidURL, emptyResponse, timeout };

  static inline const QString devModel = QStringLiteral("black-forest-labs/flux-dev");
  static inline const QString schnellModel = QStringLiteral("black-forest-labs/flux-schnell");
  /// Fetches of a running prediction before it counts as timed out.
  static constexpr int maxPolls = 120;
  static constexpr double pollInterval = 1.5;

  /// The key is filed as "ReplicateAPIKey".
  explicit ReplicateService(Services services = {}, QObject* parent = nullptr);
  ~ReplicateService() override;

  /// The image for PROMPT (sent as it is) from the schnell model (USESCHNELL) or the dev model,
  /// in ASPECTRATIO when given; DONE gets the image file's bytes or the error.
  ServiceCallHandle generateImage(const QString& prompt, bool useSchnell,
                                           const std::optional<QString>& aspectRatio, ImageDone done);

  /// The configured Replicate host.
  static QUrl apiBase();

 private:
  struct Run;
  void sendPrediction(const std::shared_ptr<Run>& run);
  void judgePrediction(const std::shared_ptr<Run>& run, const net::HttpResponse& answer);
  void afterPrediction(const std::shared_ptr<Run>& run, const QByteArray& body);
  void poll(const std::shared_ptr<Run>& run);
  void downloadOutput(ImageTask* task, const QString& address);
};

}  // namespace tovalen::ai
