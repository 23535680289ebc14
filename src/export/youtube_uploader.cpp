/*
 * Signs a user in to YouTube by OAuth and uploads a video with the access token that results.
 * authenticate() tries the stored refresh token first and turns to the browser when none is stored
 * or the grant is dead; a loopback listener then receives the code that is exchanged for tokens.
 * uploadVideo() needs that access token: workers lay out and copy the multipart body while the
 * request is already sending it, and a 401 leads to one token refresh and one more attempt.
 * Refusals made before any request are queued, so a caller's callback does not run inside its own
 * call.
 */
#include "export/youtube_uploader.h"

#include "export/youtube_upload_body.h"
#include "platform/net/http_client.h"
#include "platform/net/loopback_listener.h"
#include "platform/system/app_paths.h"
#include "platform/system/clock.h"
#include "platform/system/console_log.h"
#include "platform/system/secret_store.h"
#include "platform/system/worker.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QSettings>
#include <QStringDecoder>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>

namespace tovalen {

namespace {

constexpr int kTokenTimeoutMs = 60'000;
constexpr int kUploadIdleTimeoutMs = 60'000;

MediaError uploaderError(int code, QString text) {
  return MediaError::make(YouTubeUploader::errorDomain, code, std::move(text));
}

// URL-safe base64 without padding of BYTES random bytes from the system's generator.
QString randomToken(int bytes) {
  // BYTES must be a multiple of four, because the generator fills the buffer as whole 32-bit
  // words. The callers pass 12, which gives 16 characters, and 32, which gives 43.
  QByteArray data(bytes, Qt::Uninitialized);
  QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(data.data()),
                                       reinterpret_cast<quint32*>(data.data() + bytes));
  return QString::fromLatin1(data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString challengeOf(const QString& verifier) {
  // The hash is taken over the verifier's text, not over the random bytes behind it, since the
  // token endpoint repeats the computation on the code_verifier string it is sent. The 32-byte
  // digest becomes 43 characters.
  const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
  return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

MediaError jsonError(const std::string& what) {
  return MediaError::make(QStringLiteral("Tovalen.JSON"), 3840,
                          QStringLiteral("The data couldn't be read because it isn't in the correct format. (") +
                              QString::fromStdString(what) + QStringLiteral(")"));
}

// BODY read as JSON: the value, or the reader's error.
MediaResult<nlohmann::json> readJson(const QByteArray& body) {
  // The last argument turns exceptions off: malformed input comes back as a discarded value, which
  // the next line turns into an error result.
  nlohmann::json value = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (value.is_discarded()) return jsonError("not JSON");
  return value;
}

std::optional<QString> stringMember(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  // A member of another type counts as absent, so {"access_token": 5} is handled like {} and get()
  // is not asked for a string it cannot give.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

// A process-wide stand-in for a keyring that refused the refresh token: it lasts this run only.
std::optional<QString>& sessionRefreshToken() {
  static std::optional<QString> token;
  return token;
}

// Removes PATH on a worker: unlinking a file of gigabytes can hold the calling thread for a
// good part of a second.
// THEN runs on the main thread once the file is gone.
void removeSoon(const QString& path, std::function<void()> then = {}) {
  if (!then) then = [] {};
  // The worker has no owner, so the removal does not depend on the uploader still being there;
  // THEN must check for itself that whatever it uses is alive.
  Worker::run(nullptr, [path](const CancelToken&) { QFile::remove(path); }, std::move(then));
}

// Hands CALL to the event loop for deletion: it may be the call whose callback is running.
void retire(std::unique_ptr<net::HttpCall>& call) {
  // release() empties the pointer at once, so the member can take a new call straight away, while
  // the old object lives until control is back in the event loop. Deleting it here could destroy
  // the closure that is still executing.
  if (call) call.release()->deleteLater();
}

}  // namespace

// What one upload needs to be sent again: the body is built anew from the path and metadata for
// each attempt, and only the token is replaced between the first and the second.
struct YouTubeUploader::Attempt {
  QString videoPath;
  QByteArray metadata;
  QString token;
};

int YouTubeUploader::configuredSignInTimeoutMs() {
  QSettings settings;
  bool ok = false;
  const double seconds = settings.value(QStringLiteral("youtube/signInTimeout")).toDouble(&ok);
  // Missing, non-numeric, infinite, zero and negative settings all fall back to five minutes.
  if (!ok || !std::isfinite(seconds) || seconds <= 0) return 300'000;
  // The cap of one day keeps the product within int: 86,400 s gives 86,400,000 ms. A setting of
  // 12.5 gives 12,500.
  return static_cast<int>(std::min(seconds, 86'400.0) * 1000);
}

YouTubeUploader::YouTubeUploader(QObject* parent) : YouTubeUploader(Services(), parent) {}

YouTubeUploader::YouTubeUploader(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)), http_(new net::HttpClient(this)) {
  // Each service left empty gets its default here, so the rest of the class uses them without
  // checking. A sign-in timeout of zero or less means that the setting decides.
  if (!services_.secrets) services_.secrets = SecretStore::shared();
  if (!services_.openUrl) services_.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  if (!services_.clock) services_.clock = SystemClock::create();
  if (!services_.hosts) services_.hosts = net::YouTubeHosts::configured();
  if (!services_.client) services_.client = net::OAuthClient::youTube();
  if (services_.signInTimeoutMs <= 0) services_.signInTimeoutMs = configuredSignInTimeoutMs();
}

YouTubeUploader::~YouTubeUploader() {
  // Dropped first, so that a pending sign-in is forgotten rather than reported while the object is
  // being destroyed.
  signInDone_ = nullptr;
  if (signInTimer_) services_.clock->cancelTimer(signInTimer_);
  // The calls are destroyed directly instead of retired, because the token call's callback
  // captures a bare this and must not outlive it.
  tokenCall_.reset();
  uploadCall_.reset();
  // Cancelling stops a copy still running on a worker. It also tells a layout step that has yet to
  // report that its file is unwanted; performUpload() removes that one, as bodyPath_ does not name
  // it yet.
  bodyToken_.cancel();
  if (!bodyPath_.isEmpty()) QFile::remove(bodyPath_);
}

// ---- observable fields ----

void YouTubeUploader::setUploading(bool value) {
  if (isUploading_ == value) return;
  isUploading_ = value;
  emit isUploadingChanged();
}

void YouTubeUploader::setProgress(double value) {
  if (uploadProgress_ == value) return;
  uploadProgress_ = value;
  emit uploadProgressChanged();
}

void YouTubeUploader::setStatus(const QString& text) {
  // Equal text emits nothing. While uploading, the percentage text changes at most once per whole
  // percent, although the progress value itself changes far more often.
  if (uploadStatus_ == text) return;
  uploadStatus_ = text;
  emit uploadStatusChanged();
}

void YouTubeUploader::setAccessToken(std::optional<QString> token) {
  if (accessToken_ == token) return;
  accessToken_ = std::move(token);
  emit accessTokenChanged();
}

// ---- the stored refresh token ----

std::optional<QString> YouTubeUploader::storedRefreshToken() {
  const SecretReadResult r = services_.secrets->read(refreshTokenKey);
  // Any read that does not find a token, for whatever reason, falls through to the copy kept for
  // this run.
  if (r.found()) return r.value;
  return sessionRefreshToken();
}

void YouTubeUploader::storeRefreshToken(const QString& token) {
  if (services_.secrets->write(refreshTokenKey, token)) {
    // Once the keyring holds the token, a copy from an earlier refusal must go, or
    // storedRefreshToken() could bring it back after the keyring entry is removed.
    sessionRefreshToken().reset();
    return;
  }
  // No keyring: the sign-in lasts as long as this run, and is never written anywhere else.
  sessionRefreshToken() = token;
  ConsoleLog::line(QStringLiteral("⚠️ YouTubeUploader: The keyring refused the sign-in; it lasts until Tovalen quits."));
}

void YouTubeUploader::removeRefreshToken() {
  // Both places are cleared, since storedRefreshToken() falls back from the first to the second.
  services_.secrets->remove(refreshTokenKey);
  sessionRefreshToken().reset();
}

// ---- token requests ----

void YouTubeUploader::postForm(const QList<QPair<QString, QString>>& fields,
                               std::function<void(MediaResult<int>, QByteArray)> done) {
  net::HttpRequest request;
  request.method = "POST";
  QUrl url = services_.hosts->token;
  url.setPath(url.path() + QStringLiteral("/token"));
  request.url = url;
  request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")));
  request.body = net::formEncode(fields);
  request.idleTimeoutMs = kTokenTimeoutMs;
  retire(tokenCall_);
  tokenCall_ = http_->send(std::move(request), [this, done = std::move(done)](MediaResult<net::HttpResponse> r) {
    // The finished call is let go before DONE runs, so DONE may send another token request or end
    // the sign-in and find tokenCall_ empty.
    retire(tokenCall_);
    if (!r) return done(r.error(), QByteArray());
    done(r->status, r->body);
  });
}

void YouTubeUploader::refreshAccessToken(TokenDone done) {
  // Drops the verdict on the grant: a refresh made for an upload reports its error but leaves the
  // stored token in place. Only authenticate() acts on a dead grant.
  refresh([done = std::move(done)](RefreshOutcome outcome) { done(std::move(outcome.token)); });
}

void YouTubeUploader::refresh(std::function<void(RefreshOutcome)> done) {
  const std::optional<QString> stored = storedRefreshToken();
  if (!stored) {
    QMetaObject::invokeMethod(
        this, [done] { done({uploaderError(NoRefreshToken, QStringLiteral("No refresh token stored")), false}); },
        Qt::QueuedConnection);
    return;
  }
  const net::OAuthClient& client = *services_.client;
  postForm({{QStringLiteral("refresh_token"), *stored},
            {QStringLiteral("client_id"), client.clientId},
            {QStringLiteral("client_secret"), client.clientSecret},
            {QStringLiteral("grant_type"), QStringLiteral("refresh_token")}},
           [done](MediaResult<int> status, QByteArray body) {
             if (!status) return done({status.error(), false});
             MediaResult<nlohmann::json> json = readJson(body);
             if (!json) return done({json.error(), false});
             if (json->is_object()) {
               if (auto token = stringMember(*json, "access_token")) return done({*token, false});
             }
             const std::optional<QString> error = json->is_object() ? stringMember(*json, "error") : std::nullopt;
             // Only the token endpoint's own word that the grant is gone deletes the stored token.
             const bool dead = error && (*error == QStringLiteral("invalid_grant") || *status == 400 || *status == 401);
             done({uploaderError(RefreshFailed, QStringLiteral("Refresh failed: ") + error.value_or(QStringLiteral("unknown"))),
                   dead});
           });
}

void YouTubeUploader::exchangeCode(const QString& code, const QString& verifier, const QString& redirectUri,
                                   TokenDone done) {
  const net::OAuthClient& client = *services_.client;
  postForm({{QStringLiteral("code"), code},
            {QStringLiteral("client_id"), client.clientId},
            {QStringLiteral("client_secret"), client.clientSecret},
            {QStringLiteral("redirect_uri"), redirectUri},
            {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
            {QStringLiteral("code_verifier"), verifier}},
           [this, done = std::move(done)](MediaResult<int> status, QByteArray body) {
             if (!status) return done(status.error());
             MediaResult<nlohmann::json> json = readJson(body);
             if (!json) return done(json.error());
             if (!json->is_object()) return done(uploaderError(TokenResponse, QStringLiteral("Malformed token response")));
             // Stored before the access token is looked at, so a refresh token is kept even when
             // the answer lacks an access token and the exchange is reported as failed.
             if (auto refreshToken = stringMember(*json, "refresh_token")) storeRefreshToken(*refreshToken);
             if (auto token = stringMember(*json, "access_token")) return done(*token);
             // The most specific text wins: error_description, then error, then the fixed phrase.
             // An answer of {"error":"invalid_request"} is reported as "invalid_request".
             QString text = stringMember(*json, "error_description")
                                .value_or(stringMember(*json, "error").value_or(QStringLiteral("access_token missing")));
             done(uploaderError(TokenResponse, text));
           });
}

// ---- sign-in ----

void YouTubeUploader::authenticate(TokenDone done) {
  if (isSigningIn()) {
    QMetaObject::invokeMethod(
        this, [done] { done(uploaderError(AuthCode, QStringLiteral("A sign-in is already under way"))); },
        Qt::QueuedConnection);
    return;
  }
  if (!storedRefreshToken()) return startBrowserSignIn(std::move(done));
  setStatus(QStringLiteral("Refreshing session..."));
  QPointer<YouTubeUploader> self(this);
  // The closure is mutable so that DONE can be moved on into the browser sign-in. It goes to
  // exactly one of the three outcomes: a token, an error that keeps the grant, or a fresh sign-in.
  refresh([self, done = std::move(done)](RefreshOutcome outcome) mutable {
    if (!self) return;
    if (outcome.token) {
      self->setAccessToken(*outcome.token);
      self->setStatus(QStringLiteral("Authenticated"));
      return done(*outcome.token);
    }
    if (!outcome.grantDead) return done(outcome.token.error());  // the stored sign-in stays
    // Removed before the browser opens: if the user abandons that sign-in, the next authenticate()
    // goes straight to the browser instead of trying the dead token again.
    self->removeRefreshToken();
    self->setAccessToken(std::nullopt);
    self->startBrowserSignIn(std::move(done));
  });
}

void YouTubeUploader::startBrowserSignIn(TokenDone done) {
  setStatus(QStringLiteral("Authenticating..."));
  // Holds DONE by reference and copies it when called, so it may only be used before DONE is moved
  // into signInDone_ below.
  const auto failLater = [this, &done](MediaError error) {
    QMetaObject::invokeMethod(this, [done, error] { done(error); }, Qt::QueuedConnection);
  };
  const net::YouTubeHosts& hosts = *services_.hosts;
  QString why;
  // Without a client id (or with an address that would go out unencrypted) no sign-in page can be asked for.
  if (services_.client->clientId.isEmpty() || !net::isAllowedAddress(hosts.auth, &why))
    return failLater(uploaderError(AuthCode, QStringLiteral("Invalid Auth URL")));

  // The redirect path is itself random, 16 characters after the slash, and differs for each
  // sign-in.
  auto* listener = new net::LoopbackListener(QStringLiteral("/") + randomToken(12), this);
  if (!listener->listen(&why)) {
    delete listener;
    return failLater(uploaderError(AuthCode, QStringLiteral("Invalid Redirect URI Scheme")));
  }
  // The members are set only once the listener is listening. A non-null listener_ is what
  // handleRedirect() and finishSignIn() take as a sign-in in progress, so the failures above leave
  // nothing to undo.
  listener_ = listener;
  state_ = randomToken(32);
  verifier_ = randomToken(32);
  redirectUri_ = listener->redirectUri();
  signInDone_ = std::move(done);

  const QList<QPair<QString, QString>> items = {
      {QStringLiteral("client_id"), services_.client->clientId},
      {QStringLiteral("redirect_uri"), redirectUri_},
      {QStringLiteral("response_type"), QStringLiteral("code")},
      {QStringLiteral("scope"), hosts.api.toString() + QStringLiteral("/auth/youtube.upload")},
      {QStringLiteral("access_type"), QStringLiteral("offline")},
      {QStringLiteral("prompt"), QStringLiteral("consent")},
      {QStringLiteral("state"), state_},
      {QStringLiteral("code_challenge"), challengeOf(verifier_)},
      {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
  };
  // Joined as encoded bytes and parsed strictly: a malformed address becomes an invalid URL
  // instead of being silently repaired.
  const QByteArray address = hosts.auth.toEncoded() + "/o/oauth2/v2/auth?" + net::formEncode(items);
  const QUrl url = QUrl::fromEncoded(address, QUrl::StrictMode);

  connect(listener, &net::LoopbackListener::received, this, &YouTubeUploader::handleRedirect);
  QPointer<YouTubeUploader> self(this);
  signInTimer_ = services_.clock->startTimer(std::chrono::milliseconds(services_.signInTimeoutMs), [self] {
    if (!self) return;
    // The timer has already fired, so its id is forgotten first and finishSignIn() does not try to
    // cancel it.
    self->signInTimer_ = 0;
    self->finishSignIn(MediaError::make(signInDomain, SignInTimedOut, QStringLiteral("The sign-in timed out.")));
  });
  emit isSigningInChanged();
  emit signInOpened(url);
  // A browser that fails to open does not end the sign-in: signInOpened has already handed out the
  // address, and the listener waits until the redirect, a cancel or the timeout.
  if (!services_.openUrl(url))
    ConsoleLog::line(QStringLiteral("⚠️ YouTubeUploader: Could not open the browser for the sign-in."));
}

void YouTubeUploader::cancelSignIn() {
  if (!isSigningIn()) return;
  // Cancelling and timing out use signInDomain, unlike the other failures of the sign-in, so a
  // caller can tell them apart by domain.
  finishSignIn(MediaError::make(signInDomain, SignInCancelled, QStringLiteral("The sign-in was cancelled.")));
}

// Ends the browser sign-in with RESULT: closes the listener, forgets the state and verifier.
void YouTubeUploader::finishSignIn(MediaResult<QString> result) {
  // Redirect, cancel, timeout and exchange all end here, and the first one to arrive wins: it
  // clears listener_, and later ones return at once.
  if (!listener_) return;
  if (signInTimer_) services_.clock->cancelTimer(signInTimer_);
  signInTimer_ = 0;
  listener_->close();
  listener_->deleteLater();
  listener_ = nullptr;
  state_.clear();
  verifier_.clear();
  // Drops a code exchange still in flight, as when the user cancels after the redirect. When the
  // exchange itself got here, the pointer is already empty.
  retire(tokenCall_);
  // The callback is taken out and the members reset before it is called, so it may start a new
  // sign-in without having its state wiped afterwards.
  TokenDone done = std::move(signInDone_);
  signInDone_ = nullptr;
  emit isSigningInChanged();
  if (done) done(std::move(result));
}

void YouTubeUploader::handleRedirect(const QUrl& target) {
  if (!listener_) return;
  const QUrlQuery query(target);
  const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
  const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
  // The test for an empty state_ matters: a query without "state" yields an empty string, which
  // would equal a state_ that has been cleared.
  if (state_.isEmpty() || state != state_ || code.isEmpty()) {
    return finishSignIn(uploaderError(AuthCode, QStringLiteral("Failed to retrieve auth code")));
  }
  // The redirect has come: the state is spent, the listener gone; the exchange finishes the sign-in.
  listener_->close();
  state_.clear();
  // From here the user has done their part, so the sign-in timer no longer applies; the token
  // request carries its own timeout. listener_ stays set until finishSignIn(), which would
  // otherwise ignore the result.
  if (signInTimer_) services_.clock->cancelTimer(signInTimer_);
  signInTimer_ = 0;
  QPointer<YouTubeUploader> self(this);
  exchangeCode(code, verifier_, redirectUri_, [self](MediaResult<QString> token) {
    if (!self) return;
    if (token) {
      self->setAccessToken(*token);
      self->setStatus(QStringLiteral("Authenticated"));
    }
    self->finishSignIn(std::move(token));
  });
}

// ---- upload ----

void YouTubeUploader::uploadVideo(const QString& path, const QString& title, const QString& description,
                                  const QString& privacyStatus, Done done) {
  if (!accessToken_ || isUploading_) {
    const MediaError error = isUploading_
                                 ? uploaderError(UploadFailed, QStringLiteral("Upload failed: an upload is under way"))
                                 : uploaderError(NotAuthenticated, QStringLiteral("User not authenticated"));
    QMetaObject::invokeMethod(this, [done, error] { done(Failure{error, std::nullopt}); }, Qt::QueuedConnection);
    return;
  }
  setUploading(true);
  setProgress(0);
  setStatus(QStringLiteral("Preparing upload..."));
  auto attempt = std::make_shared<Attempt>();
  attempt->videoPath = path;
  attempt->metadata = youtube::metadataJson(title, description, privacyStatus);
  attempt->token = *accessToken_;
  QPointer<YouTubeUploader> self(this);
  performUpload(attempt, [self, attempt, done = std::move(done)](std::optional<Failure> failure) {
    if (!self) return;
    // statusCode is empty when no HTTP answer was judged, and an empty optional differs from 401,
    // so local and network failures end the upload without a retry.
    if (!failure || failure->statusCode != 401) return self->endUpload(std::move(failure), done);
    self->setStatus(QStringLiteral("Session expired, refreshing..."));
    self->refreshAccessToken([self, attempt, done](MediaResult<QString> token) {
      if (!self) return;
      if (!token) return self->endUpload(Failure{token.error(), std::nullopt}, done);
      self->setAccessToken(*token);
      attempt->token = *token;
      // The second attempt goes straight to endUpload() whatever its result, so another 401 cannot
      // start a loop.
      self->performUpload(attempt, [self, done](std::optional<Failure> second) {
        if (self) self->endUpload(std::move(second), done);
      });
    });
  });
}

void YouTubeUploader::endUpload(std::optional<Failure> failure, const Done& done) {
  if (!failure) setStatus(QStringLiteral("Upload Complete!"));
  // Cleared before DONE is called, so the callback may start the next upload. After a failure the
  // status text stays as it last was.
  setUploading(false);
  done(std::move(failure));
}

void YouTubeUploader::performUpload(std::shared_ptr<Attempt> attempt, std::function<void(std::optional<Failure>)> done) {
  QString folder = services_.tempFolder;
  if (folder.isEmpty()) {
    QString why;
    folder = AppPaths::tempFolder(&why);
    if (folder.isEmpty()) {
      const MediaError error = MediaError::make(QStringLiteral("NSPOSIXErrorDomain"), EACCES, why);
      QMetaObject::invokeMethod(this, [done, error] { done(Failure{error, std::nullopt}); }, Qt::QueuedConnection);
      return;
    }
  }
  const QString boundary = youtube::newBoundary();
  // Each attempt needs a new token, because the one before is cancelled as soon as its request
  // ends. The local copy ties the closures below to this attempt even after the member is
  // replaced.
  bodyToken_ = CancelToken();
  const CancelToken token = bodyToken_;
  QPointer<YouTubeUploader> self(this);
  // The body is laid out on a worker, then copied there while the request already sends what is
  // written. Each step's result always comes back, so that a file made for an uploader that is
  // gone by then is removed.
  Worker::run(
      nullptr,
      [folder, boundary, attempt](const CancelToken&) {
        return youtube::startUploadBody(folder, boundary, attempt->metadata, attempt->videoPath);
      },
      [self, attempt, boundary, done, token](MediaResult<youtube::BodyPlan> plan) {
        if (!self || token.isCancelled()) {
          if (plan) removeSoon(plan->path);
          return;
        }
        if (!plan) return done(Failure{plan.error(), std::nullopt});
        const QString bodyPath = plan->path;
        // Recorded as soon as the file is known here, so that the destructor can remove it if the
        // uploader goes away during the upload.
        self->bodyPath_ = bodyPath;
        auto assembly = std::make_shared<youtube::BodyAssembly>();
        // The reader gets the size of the whole planned body, not of what is written so far, so it
        // must be built before the plan is moved away below.
        auto reader = std::make_shared<youtube::BodyReader>(bodyPath, plan->size, assembly);
        if (!reader->open(QIODevice::ReadOnly)) {
          // Dropping the plan closes its descriptors but leaves the file, so it has to be removed
          // here.
          QFile::remove(bodyPath);
          self->bodyPath_.clear();
          return done(Failure{MediaError::make(QStringLiteral("NSPOSIXErrorDomain"), EIO, reader->errorString()),
                              std::nullopt});
        }
        // The copy stops (and the reader fails) when the token is cancelled: the attempt ended or
        // the uploader went away.
        auto held = std::make_shared<youtube::BodyPlan>(std::move(plan.value()));
        // The result handler is empty because the outcome travels through the assembly: progress
        // lets the reader go on, and a failure is picked up when the request ends.
        Worker::run(
            nullptr,
            [held, assembly, token](const CancelToken&) {
              return youtube::finishUploadBody(std::move(*held), token, assembly.get());
            },
            [](const MediaResult<youtube::UploadBody>&) {});

        net::HttpRequest request;
        request.method = "POST";
        QUrl url = self->services_.hosts->upload;
        url.setPath(url.path() + QStringLiteral("/upload/youtube/v3/videos"));
        // The parts listed match the two top-level members of the metadata, snippet and status.
        url.setQuery(QStringLiteral("uploadType=multipart&part=snippet,status"));
        request.url = url;
        request.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + attempt->token.toUtf8()));
        // This has to be the same boundary that startUploadBody() wrote into the file, or the
        // server cannot find the parts.
        request.headers.append(qMakePair(QByteArray("Content-Type"), "multipart/related; boundary=" + boundary.toUtf8()));
        request.bodyDevice = reader;
        request.idleTimeoutMs = kUploadIdleTimeoutMs;
        self->uploadCall_ = self->http_->send(
            std::move(request),
            [self, done, bodyPath, assembly, token](MediaResult<net::HttpResponse> r) {
              // A copy that failed is the cause of a request that could not read its body.
              const std::optional<MediaError> copyFailure = assembly->failure();
              // Comes after the copy's failure was read, so that a stop caused by this very cancel
              // is not mistaken for the cause of a failed request.
              token.cancel();  // a copy still running has nobody to send to
              if (!self) {
                QFile::remove(bodyPath);
                return;
              }
              // Only a request without an answer takes on the copy's error. An answer from the
              // server stands, so an early 401 still leads to the retry.
              if (!r && copyFailure) r = *copyFailure;
              // From here removeSoon() is responsible for the file, and the destructor no longer
              // needs to know of it.
              self->bodyPath_.clear();
              retire(self->uploadCall_);
              // The attempt ends once its body file is gone.
              removeSoon(bodyPath, [self, done, r = std::move(r)]() mutable {
                if (self) self->judgeUpload(std::move(r), done);
              });
            },
            [self](qint64 sent, qint64 total) {
              // A total below one would make the division meaningless, so such reports are
              // skipped.
              if (!self || total < 1) return;
              // For 1,500,000 of 4,000,000 bytes the progress is 0.375 and the text says 37%.
              // Truncating instead of rounding makes 999 of 1,000 read 99%, not 100%.
              const double fraction = static_cast<double>(sent) / static_cast<double>(total);
              self->setProgress(fraction);
              self->setStatus(QStringLiteral("Uploading: ") +
                              QString::number(static_cast<int64_t>(std::trunc(fraction * 100))) + QStringLiteral("%"));
            });
      });
}

// Judges the answer R of an upload attempt: only 200 counts as success.
void YouTubeUploader::judgeUpload(MediaResult<net::HttpResponse> r,
                                  const std::function<void(std::optional<Failure>)>& done) {
  if (!r) return done(Failure{r.error(), std::nullopt});
  if (r->status == 0) return done(Failure{uploaderError(NoHttpResponse, QStringLiteral("No HTTP response")), std::nullopt});
  // Other 2xx codes fall through and are reported as failures too.
  if (r->status == 200) return done(std::nullopt);
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The explicit QString matters: decode() returns a lazy object that converts only on assignment,
  // and hasError() below is meaningful only after that.
  QString text = decoder.decode(r->body);
  // A body that is not valid UTF-8 is replaced by its status, for example "Upload failed: HTTP
  // 502".
  if (decoder.hasError()) text = QStringLiteral("HTTP ") + QString::number(r->status);
  // The status travels with the failure, because uploadVideo() decides by it whether to refresh
  // the token and try again.
  done(Failure{uploaderError(UploadFailed, QStringLiteral("Upload failed: ") + text), r->status});
}

}  // namespace tovalen
