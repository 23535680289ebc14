// YouTubeUploader: signs the user in to YouTube and uploads rendered videos.
//
// Sign-in is OAuth 2.0 for desktop programs: the authorization page opens in the user's browser
// and comes back to a one-shot listener on 127.0.0.1 (a random port and path), with a `state` of
// 256 random bits that must come back unchanged and a PKCE S256 challenge whose verifier goes with
// the code exchange. A sign-in ends after `youtube/signInTimeout` seconds (default 300) or when
// cancelSignIn() is called, both with a cancellation error. The refresh token lives only in the
// secret store (the keyring) under refreshTokenKey; where the keyring refuses it, it is kept in
// memory for this run only. The access token is held in memory. A stored refresh token is deleted
// only when the token endpoint says the grant is dead ("invalid_grant", or 400/401 with an OAuth
// error); a transport failure, a server error or an unreadable answer keeps it and fails.
//
// An upload sends one multipart/related request (youtube_upload_body.h) assembled on a worker,
// streamed from its file, with progress as "Uploading: N%". An answer of 401 refreshes the access
// token once and tries again with a new boundary and body file. Each body file is removed when its
// attempt ends, whatever the end.
//
// Errors of the uploader have the domain "YouTubeUploader" and the codes below; network, file and
// JSON errors pass through in their own domains. Tokens, codes, the verifier and the Authorization
// header are never logged. Destroying the uploader stops what it does without calling back.
// Main thread only.
#pragma once

#include "core/media_error.h"
#include "platform/net/service_hosts.h"
#include "platform/system/cancellable_task.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tovalen {

class Clock;
class SecretStore;

namespace net {
struct HttpResponse;
class HttpCall;
class HttpClient;
class LoopbackListener;
}  // namespace net

class YouTubeUploader : public QObject {
  Q_OBJECT
 public:
  static inline const QString errorDomain = QStringLiteral("YouTubeUploader");
  static inline const QString refreshTokenKey = QStringLiteral("com.tovalen.youtube.refreshToken");
  /// The domain of a sign-in that was cancelled or timed out.
  static inline const QString signInDomain = QStringLiteral("Tovalen.SignIn");

  enum Code : int {
    AuthCode = 0,          ///< "Failed to retrieve auth code" (and the other sign-in set-up errors)
    TokenResponse = 1,     ///< the code exchange gave no access token
    NotAuthenticated = 2,  ///< "User not authenticated"
    UploadFailed = 3,      ///< "Upload failed: ..." (statusCode holds the status)
    NoHttpResponse = 4,    ///< "No HTTP response"
    NoRefreshToken = 6,    ///< "No refresh token stored"
    RefreshFailed = 7,     ///< "Refresh failed: ..."
  };
  /// Codes of signInDomain.
  enum SignInCode : int { SignInCancelled = 1, SignInTimedOut = 2 };

  struct Services {
    std::shared_ptr<SecretStore> secrets;          ///< default: SecretStore::shared()
    std::function<bool(const QUrl&)> openUrl;      ///< default: the desktop's browser
    std::shared_ptr<Clock> clock;                  ///< default: a SystemClock
    std::optional<net::YouTubeHosts> hosts;        ///< default: the configured hosts
    std::optional<net::OAuthClient> client;        ///< default: the configured client
    QString tempFolder;                            ///< default: the private temporary folder
    int signInTimeoutMs = -1;                      ///< default: youtube/signInTimeout seconds, else 300 s
  };

  /// The outcome of a call: the error, if it failed, with the HTTP status of an upload answer.
  struct Failure {
    MediaError error;
    std::optional<int> statusCode;
  };
  using TokenDone = std::function<void(MediaResult<QString>)>;
  using Done = std::function<void(std::optional<Failure>)>;

  explicit YouTubeUploader(QObject* parent = nullptr);
  explicit YouTubeUploader(Services services, QObject* parent = nullptr);
  ~YouTubeUploader() override;

  // Observable state.
  bool isUploading() const { return isUploading_; }
  double uploadProgress() const { return uploadProgress_; }
  const QString& uploadStatus() const { return uploadStatus_; }
  const std::optional<QString>& accessToken() const { return accessToken_; }
  /// A browser sign-in is waiting for its redirect.
  bool isSigningIn() const { return listener_ != nullptr; }

  /// Signs in: with the stored refresh token when there is one, else in the browser. DONE gets
  /// the access token.
  void authenticate(TokenDone done);
  /// A new access token from the stored refresh token (changes no field and stores nothing).
  void refreshAccessToken(TokenDone done);
  /// Ends a browser sign-in under way with a cancellation error.
  void cancelSignIn();
  /// Uploads the MP4 at PATH with TITLE, DESCRIPTION and PRIVACYSTATUS ("public", "unlisted",
  /// "private"); needs an access token (authenticate() first).
  void uploadVideo(const QString& path, const QString& title, const QString& description,
                   const QString& privacyStatus, Done done);

  /// The settings' sign-in limit in milliseconds.
  static int configuredSignInTimeoutMs();

 signals:
  void isUploadingChanged();
  void uploadProgressChanged();
  void uploadStatusChanged();
  void accessTokenChanged();
  void isSigningInChanged();
  /// A browser sign-in opened ADDRESS.
  void signInOpened(const QUrl& address);

 private:
  struct RefreshOutcome {
    MediaResult<QString> token;
    bool grantDead = false;
  };
  struct Attempt;

  void setUploading(bool value);
  void setProgress(double value);
  void setStatus(const QString& text);
  void setAccessToken(std::optional<QString> token);

  std::optional<QString> storedRefreshToken();
  void storeRefreshToken(const QString& token);
  void removeRefreshToken();

  void refresh(std::function<void(RefreshOutcome)> done);
  void startBrowserSignIn(TokenDone done);
  void finishSignIn(MediaResult<QString> result);
  void handleRedirect(const QUrl& target);
  void exchangeCode(const QString& code, const QString& verifier, const QString& redirectUri, TokenDone done);
  void postForm(const QList<QPair<QString, QString>>& fields,
                std::function<void(MediaResult<int>, QByteArray body)> done);
  void performUpload(std::shared_ptr<Attempt> attempt, std::function<void(std::optional<Failure>)> done);
  void endUpload(std::optional<Failure> failure, const Done& done);
  void judgeUpload(MediaResult<net::HttpResponse> answer, const std::function<void(std::optional<Failure>)>& done);

  Services services_;
  net::HttpClient* http_ = nullptr;
  bool isUploading_ = false;
  double uploadProgress_ = 0;
  QString uploadStatus_ = QStringLiteral("Idle");
  std::optional<QString> accessToken_;

  // The browser sign-in under way.
  net::LoopbackListener* listener_ = nullptr;
  QString state_;
  QString verifier_;
  QString redirectUri_;
  uint64_t signInTimer_ = 0;
  TokenDone signInDone_;

  std::unique_ptr<net::HttpCall> tokenCall_;
  std::unique_ptr<net::HttpCall> uploadCall_;
  QString bodyPath_;       // the body file of the attempt under way
  CancelToken bodyToken_;  // its assembly
};

}  // namespace tovalen
