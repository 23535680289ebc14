// What the three hosted image clients (Replicate, SiliconFlow, DeepInfra) share: their error
// cases and texts, the bearer-key request, the waits on the injected clock, and the download of
// the generated image.
//
// A generation is an ImageTask: one request or wait at a time, ended once, with the image's bytes
// or the failure (service_call.h). Cancelling its ServiceCall ends it at once with the network's
// cancellation error (a running request is aborted, a running wait stops). Destroying the client
// ends its tasks without calling back.
//
// The download of an image named by a service's answer is held to what an image can be: an https
// address, or http to a loopback host (test servers); never file:, qrc: or data:. Only a 2xx
// answer counts, at most kMaxImageDownloadBytes, and its bytes must decode as an image. A refused
// address, an oversized answer or bytes that are no image are the client's emptyResponse; another
// status is its httpError with the answer as text. The download sends no key and no header of
// its own.
//
// Keys are never logged and never part of an address or an error text.
// Main thread only.
#pragma once

#include "ai/service_call.h"
#include "ai/service_timing.h"
#include "core/media_error.h"
#include "platform/net/http_client.h"
#include "platform/system/cancellable_task.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovalen {
class SecretStore;
}

namespace tovalen::ai {

class HostedApiKey;

/// The answer of a generation: the image file's bytes, or why there is none.
using ImageDone = std::function<void(ServiceResult<QByteArray>)>;

/// The largest image a download accepts.
inline constexpr qint64 kMaxImageDownloadBytes = 64LL * 1024 * 1024;

/// The error cases an image client shares, with the service's name in their texts.
struct ImageClientErrors {
  /// Cases of DOMAIN in NAME's texts, with their codes.
  static ImageClientErrors of(QString domain, QString name, int httpError, int noAPIKey, int invalidURL, int emptyResponse);

  QString domain;  ///< the error domain of the client
  QString name;    ///< "Replicate", "SiliconFlow", "DeepInfra"
  int httpErrorCode = 0;
  int noAPIKeyCode = 0;
  int invalidURLCode = 0;
  int emptyResponseCode = 0;

  /// "<name> API error (<status>): <message>", with the status (none for 0: no HTTP answer)
  ServiceFailure httpError(int status, const QString& message) const;
  /// "<name> API key not set. Enter your key in Settings (Ctrl+,)."
  MediaError noAPIKey() const;
  /// "Invalid <name> API URL."
  MediaError invalidURL() const;
  /// "<name> returned no image."
  MediaError emptyResponse() const;
  MediaError make(int code, const QString& description) const;
};

/// BODY as UTF-8 text, or the empty text when it is not valid UTF-8.
QString utf8OrEmpty(const QByteArray& body);

/// TEXT decoded as standard Base64 with its padding, nothing else tolerated (no line breaks, no
/// URL alphabet, no missing "="); nothing for anything else or for no bytes at all.
std::optional<QByteArray> strictBase64(const QByteArray& text);

/// The error a JSON answer that does not hold what it must gives: the decoder's, as is.
MediaError jsonDecodingError(const QString& what);

/// The wait before trying again after the ATTEMPT-th 429 in a row (from 0): 20, 40, 60 and 60 s;
/// nothing once four waits were spent.
std::optional<int> rateLimitWait(int attempt);

/// An address as a service's answer gives it, or nothing when it does not read as one.
std::optional<QUrl> parseServiceAddress(const QString& text);

/// The error a cancelled generation ends with: the network's.
MediaError cancellationError();

/// One generation in flight, run by its client.
class ImageTask {
 public:
  ~ImageTask();
  ImageTask(const ImageTask&) = delete;
  ImageTask& operator=(const ImageTask&) = delete;

  /// What the caller holds: cancelling it ends the task.
  const ServiceCallHandle& handle() const { return handle_; }

 private:
  friend class HostedImageClient;
  ImageTask() = default;
  /// Ends the generation with the cancellation error (nothing once it ended).
  void cancel();

  ServiceCallHandle handle_;
  ImageDone done_;
  std::unique_ptr<net::HttpCall> call_;
  ScheduledWait wait_;
  CancelToken decoding_;  ///< the decoding of an answer or the check of a downloaded image under way
  bool finished_ = false;
  bool cancelled_ = false;
  std::function<void(ImageTask*)> onEnd_;  ///< tells the client the task ended
};

/// The idle time-outs of the requests, in the services' seconds.
inline constexpr double kGenerationTimeout = 120;  ///< a generation request
inline constexpr double kPollTimeout = 60;         ///< a poll of a running prediction
inline constexpr double kDownloadTimeout = 60;     ///< the download of the image

/// The base of the image clients: the service's key and the steps of a generation.
class HostedImageClient : public QObject {
  Q_OBJECT
 public:
  struct Services {
    std::shared_ptr<SecretStore> secrets;  ///< where the keys live; default: SecretStore::shared()
    ServiceTiming timing;                  ///< the waits and time-outs; default: the process's
  };

  ~HostedImageClient() override;

  /// The key as typed (filed in the secret store under the service's name for it).
  const QString& apiKey() const;
  void setApiKey(const QString& value);
  /// The key, trimmed of spaces and tabs, is not empty.
  bool hasAPIKey() const;
  HostedApiKey& apiKeyHolder() const { return *key_; }

 signals:
  void apiKeyChanged();

 protected:
  /// A client whose key is filed under KEYNAME; ERRORS are its error cases.
  HostedImageClient(const QString& keyName, Services services, ImageClientErrors errors, QObject* parent);

  using Answer = std::function<void(net::HttpResponse)>;

  /// A new task that ends through DONE.
  std::shared_ptr<ImageTask> startTask(ImageDone done);
  /// Ends TASK with RESULT (once).
  void finish(ImageTask* task, ServiceResult<QByteArray> result);
  /// Ends TASK with ERROR on the next turn of the event loop (for failures found before the
  /// caller holds the task).
  void failSoon(const std::shared_ptr<ImageTask>& task, MediaError error);

  /// A POST of the JSON text BODY to URL with "Authorization: Bearer KEY" and "Content-Type:
  /// application/json", EXTRA headers after them.
  net::HttpRequest jsonPost(const QUrl& url, const QString& key, const QByteArray& body,
                            const QList<QPair<QByteArray, QByteArray>>& extra = {}) const;
  /// Sends REQUEST for TASK (unless it ended or was cancelled); THEN gets the outcome.
  void call(ImageTask* task, net::HttpRequest request, std::function<void(MediaResult<net::HttpResponse>)> then);
  /// Sends REQUEST for TASK; ANSWER gets any HTTP answer (status 0: not HTTP); a transport error
  /// ends the task with that error, unchanged.
  void send(ImageTask* task, net::HttpRequest request, Answer answer);
  /// Runs THEN after SECONDS of the service's time, unless TASK is cancelled first.
  void wait(ImageTask* task, double seconds, std::function<void()> then);
  /// After a 429: logs LINE(wait in seconds), waits the next back-off (rateLimitWait of
  /// ATTEMPTS, which counts up) and runs AGAIN; once the waits are spent, ends TASK with
  /// httpError(429, "Rate limited").
  void retryAfterRateLimit(ImageTask* task, int& attempts, const std::function<QString(int)>& line,
                           std::function<void()> again);
  /// Downloads the image at URL for TASK and ends it with the bytes or the download's error.
  void downloadImage(ImageTask* task, const QUrl& url);
  /// Runs WORK on a worker thread (an answer's decoding) and the step it returns on the main
  /// thread, unless TASK ends first (then the step is dropped).
  void offMainThread(ImageTask* task, std::function<std::function<void()>()> work);

  const ImageClientErrors& errors() const { return errors_; }
  const ServiceTiming& timing() const { return timing_; }
  /// The secret store the keys of this client live in.
  const std::shared_ptr<SecretStore>& secrets() const { return secrets_; }

 private:
  std::shared_ptr<SecretStore> secrets_;
  ServiceTiming timing_;
  ImageClientErrors errors_;
  HostedApiKey* key_ = nullptr;
  std::unique_ptr<net::HttpClient> http_;
  std::vector<std::shared_ptr<ImageTask>> tasks_;
};

}  // namespace tovalen::ai
