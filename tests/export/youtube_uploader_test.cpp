// The YouTube uploader against the local HTTP stub: the browser sign-in with its state and PKCE,
// the token answers, the refresh and when it deletes the stored sign-in, the byte-exact upload
// body, the 401 retry, the upload errors, the body files, and the end of a sign-in nobody finishes.
#include "youtube_support.h"

#include "export/youtube_upload_body.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace tovalen::test {
namespace {

// A file of SIZE bytes of a repeating pattern in FOLDER.
QString makeVideo(const QString& folder, qint64 size, const QString& name = QStringLiteral("video.mp4")) {
  // The folder must already exist, because QFile creates the file but not its directory. The file
  // is flushed and closed when f goes out of scope on return, so callers can open or measure the
  // path at once.
  const QString path = folder + QLatin1Char('/') + name;
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  QByteArray block(64 * 1024, Qt::Uninitialized);
  // 31 is odd, so any 256 neighbouring bytes hold each byte value once: 7, 38, 69 and so on,
  // wrapping at 256. Zero, CR and LF are therefore in every larger file, and a copy that treated
  // the video as text would change it. The pattern repeats every 256 bytes, which divides the
  // block size, so it runs on across blocks without a seam.
  for (int i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 31 + 7) & 0xff);
  qint64 left = size;
  // A size of 0 skips the loop and leaves the empty file that open created. The last block is cut
  // to what is left: 100000 bytes are written as 65536 and then 34464.
  while (left > 0) {
    const qint64 n = std::min<qint64>(left, block.size());
    f.write(block.constData(), n);
    left -= n;
  }
  return path;
}

// Gives bare file names, not paths. An empty list is the sign of a finished clean-up in the tests
// below; BodyFileIsPrivateWhileItsAttemptRuns uses the same filter to find the one file of a
// running upload, which shows that the pattern fits.
QStringList bodyFiles(const QString& folder) {
  return QDir(folder).entryList({QStringLiteral("yt_body_*")}, QDir::Files | QDir::Hidden);
}

TEST(YouTubeUploaderTest, BrowserSignInSendsStateAndChallengeAndExchangesTheCode) {
  UploaderRig rig;
  rig.stub.enqueue(kTokenPath, jsonReply(200, R"({"access_token":"AT1","refresh_token":"RT1","expires_in":3599})"));
  std::vector<QString> statuses;
  // The slot takes no argument, so it reads the property at the moment of the signal. Connecting
  // before the sign-in starts is what lets the exact list below include the first status.
  QObject::connect(rig.uploader.get(), &YouTubeUploader::uploadStatusChanged,
                   [&] { statuses.push_back(rig.uploader->uploadStatus()); });

  const MediaResult<QString> token = rig.authenticate();
  ASSERT_TRUE(token) << token.error().description.toStdString();
  EXPECT_EQ(*token, "AT1");
  EXPECT_EQ(rig.uploader->accessToken(), QString("AT1"));
  EXPECT_EQ(rig.stored(), QString("RT1"));
  EXPECT_EQ(statuses, (std::vector<QString>{"Authenticating...", "Authenticated"}));
  rig.expectSignInPage();

  // The authorization address: the fixed keys in order, then ours.
  ASSERT_EQ(rig.opened.size(), 1u);
  const QUrl auth = rig.opened[0];
  EXPECT_EQ(auth.path(), "/o/oauth2/v2/auth");
  const QList<QPair<QString, QString>> items = QUrlQuery(auth).queryItems(QUrl::FullyDecoded);
  QStringList keys;
  for (const auto& item : items) keys << item.first;
  // Comparing the whole list fixes the order and also catches a key that is sent twice or added
  // later, which the single lookups below would miss.
  EXPECT_EQ(keys, (QStringList{"client_id", "redirect_uri", "response_type", "scope", "access_type", "prompt", "state",
                               "code_challenge", "code_challenge_method"}));
  const auto value = [&](const char* key) { return QUrlQuery(auth).queryItemValue(key, QUrl::FullyDecoded); };
  EXPECT_EQ(value("client_id"), "123-abc.apps.example");
  // Port and path differ on each run, so only their shape can be checked here. The exact address
  // is compared further down, where the exchange has to repeat it.
  EXPECT_TRUE(QRegularExpression("^http://127\\.0\\.0\\.1:\\d+/[A-Za-z0-9_-]+$").match(value("redirect_uri")).hasMatch())
      << value("redirect_uri").toStdString();
  EXPECT_EQ(value("response_type"), "code");
  EXPECT_EQ(value("scope"), "https://www.googleapis.com/auth/youtube.upload");
  EXPECT_EQ(value("access_type"), "offline");
  EXPECT_EQ(value("prompt"), "consent");
  EXPECT_EQ(value("code_challenge_method"), "S256");
  // 256 random bits, URL-safe base64 without padding.
  EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_-]{43}$").match(value("state")).hasMatch());
  // The address is sent fully encoded: ":" and "/" of the redirect are escaped.
  EXPECT_TRUE(auth.toEncoded().contains("redirect_uri=http%3A%2F%2F127.0.0.1%3A"));

  // The exchange: the code decoded once, the verifier that hashes to the challenge, the same
  // redirect address byte for byte.
  const auto requests = rig.stub.requests(kTokenPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  const QByteArray body = requests[0].body;
  // The code holds a space, a plus, a slash and an equals sign, all characters that a second
  // decoding or a missing escape in the form body can change.
  EXPECT_EQ(formValue(body, "code"), "4/auth code+/=");
  EXPECT_EQ(formValue(body, "grant_type"), "authorization_code");
  EXPECT_EQ(formValue(body, "client_id"), "123-abc.apps.example");
  // An empty secret is still sent as a key with an empty value. formValue gives "<absent>" for a
  // key that is not there, as the refresh test relies on, so this line tells the two apart.
  EXPECT_EQ(formValue(body, "client_secret"), "");
  EXPECT_EQ(formValue(body, "redirect_uri"), value("redirect_uri"));
  const QString verifier = formValue(body, "code_verifier");
  EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_-]{43}$").match(verifier).hasMatch());
  // The S256 rule of PKCE: hash the verifier's ASCII text, not the bytes it might decode to, then
  // write the digest as URL-safe base64. 32 digest bytes give 44 characters with one padding sign,
  // so 43 once the padding is left out.
  const QByteArray challenge = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  EXPECT_EQ(QString::fromLatin1(challenge), value("code_challenge"));
  EXPECT_FALSE(rig.uploader->isSigningIn());

  // The listener is gone: a second visit of the redirect finds nobody.
  QTcpSocket probe;
  // The port has to come from the redirect address, the one place where the test can see which
  // port the listener was given.
  probe.connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(QUrl(value("redirect_uri")).port()));
  EXPECT_FALSE(probe.waitForConnected(2000));
}

TEST(YouTubeUploaderTest, RedirectWithoutTheRightStateOrCodeFailsWithoutTokenRequest) {
  for (const auto kind : {BrowserAnswer::Kind::wrongState, BrowserAnswer::Kind::noState, BrowserAnswer::Kind::error}) {
    SCOPED_TRACE(static_cast<int>(kind));
    UploaderRig rig;
    rig.answer.kind = kind;
    // The token host would hand out a token if it were asked. The failure below must therefore
    // come from the check of the redirect, not from a missing answer.
    rig.stub.setDefault(kTokenPath, jsonReply(200, R"({"access_token":"AT"})"));
    const MediaResult<QString> token = rig.authenticate();
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().domain, "YouTubeUploader");
    EXPECT_EQ(token.error().code, 0);
    EXPECT_EQ(token.error().description, "Failed to retrieve auth code");
    EXPECT_TRUE(rig.stub.requests(kTokenPath).empty());
    // A failed sign-in leaves the last status standing; the error reaches the caller through the
    // result alone.
    EXPECT_EQ(rig.uploader->uploadStatus(), "Authenticating...");
    EXPECT_FALSE(rig.uploader->accessToken());
    rig.expectSignInPage();  // the browser is told to go back, whatever came of it
  }
}

TEST(YouTubeUploaderTest, NoSignInPageWithoutClientOrWithAClearAddress) {
  // Each round breaks one thing. The first has the stub as authorization host but an empty client
  // id; the second has an id but a plain http address on a named host. Both must end in the same
  // error before a page is opened.
  for (const bool clearAddress : {false, true}) {
    SCOPED_TRACE(clearAddress ? "http auth host" : "no client id");
    UploaderRig rig;
    // Hosts and client are handed over on construction, so the rig's uploader has to be replaced
    // to change them. Secrets and clock stay the rig's own, which keeps its helpers looking at the
    // same objects.
    YouTubeUploader::Services s;
    s.secrets = rig.secrets;
    s.clock = rig.clock;
    net::YouTubeHosts hosts;
    hosts.auth = hosts.token = hosts.upload = hosts.api = rig.stub.url();
    if (clearAddress) hosts.auth = QUrl(QStringLiteral("http://accounts.example.com"));
    s.hosts = hosts;
    s.client = net::OAuthClient{clearAddress ? QStringLiteral("id") : QString(), QString()};
    // Returning true reports that the page was opened, so the expected error cannot come from a
    // browser that failed to start.
    s.openUrl = [&](const QUrl& url) { rig.opened.push_back(url); return true; };
    rig.uploader = std::make_unique<YouTubeUploader>(s);
    const MediaResult<QString> token = rig.authenticate();
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().code, 0);
    EXPECT_EQ(token.error().description, "Invalid Auth URL");
    EXPECT_TRUE(rig.opened.empty());
    EXPECT_FALSE(rig.uploader->isSigningIn());
  }
}

TEST(YouTubeUploaderTest, CodeExchangeAnswers) {
  // With a token set, domain, code and description are not looked at. An empty description in a
  // failing case means that the text is not compared, as for the JSON parser's own message. The
  // stored value is checked in both outcomes.
  struct Case {
    const char* name;
    int status;
    QByteArray body;
    std::optional<QString> token;  // else the error below
    QString domain;
    int code;
    QString description;
    std::optional<QString> stored;
  };
  // The body decides, not the HTTP status: a 400 that carries an access token still signs in.
  // error_description wins over error, and error over the fixed text. A refresh token is stored
  // even when the access token is missing and the sign-in fails, as "refresh token only" shows
  // with R2.
  const Case cases[] = {
      {"plain", 200, R"({"access_token":"A","refresh_token":"R"})", "A", {}, 0, {}, "R"},
      {"status 400 with a token", 400, R"({"access_token":"A"})", "A", {}, 0, {}, std::nullopt},
      {"array", 200, R"([1,2])", std::nullopt, "YouTubeUploader", 1, "Malformed token response", std::nullopt},
      {"both texts", 400, R"({"error":"invalid_grant","error_description":"Bad code"})", std::nullopt,
       "YouTubeUploader", 1, "Bad code", std::nullopt},
      {"error only", 400, R"({"error":"invalid_grant"})", std::nullopt, "YouTubeUploader", 1, "invalid_grant",
       std::nullopt},
      {"neither", 200, R"({"token_type":"Bearer"})", std::nullopt, "YouTubeUploader", 1, "access_token missing",
       std::nullopt},
      {"refresh token only", 200, R"({"refresh_token":"R2"})", std::nullopt, "YouTubeUploader", 1,
       "access_token missing", "R2"},
      {"not JSON", 200, "<html>oops</html>", std::nullopt, "Tovalen.JSON", 3840, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UploaderRig rig;
    rig.stub.enqueue(kTokenPath, jsonReply(c.status, c.body));
    const MediaResult<QString> token = rig.authenticate();
    if (c.token) {
      ASSERT_TRUE(token) << token.error().description.toStdString();
      EXPECT_EQ(*token, *c.token);
      EXPECT_EQ(rig.uploader->uploadStatus(), "Authenticated");
    } else {
      ASSERT_FALSE(token);
      EXPECT_EQ(token.error().domain, c.domain);
      EXPECT_EQ(token.error().code, c.code);
      if (!c.description.isEmpty()) {
        EXPECT_EQ(token.error().description, c.description);
      }
      EXPECT_FALSE(rig.uploader->accessToken());
    }
    EXPECT_EQ(rig.stored(), c.stored);
  }
}

TEST(YouTubeUploaderTest, RefreshKeepsTheStoredSignInUnlessTheGrantIsDead) {
  struct Case {
    const char* name;
    std::optional<HttpStub::Reply> reply;  // none: the token host does not answer at all
    bool ok;
    bool deleted;  // the stored token is gone and the browser opened
    QString description;
  };
  HttpStub::Reply stall;
  stall.stall = true;
  // Two things end the stored sign-in: invalid_grant under either status tried here, 400 or 200,
  // and a 401 whose body names an OAuth error. A 503, an answer without an error, unreadable text
  // or no connection say nothing certain about the grant, so the token stays for a later try.
  const Case cases[] = {
      {"valid", jsonReply(200, R"({"access_token":"NEW","refresh_token":"IGNORED"})"), true, false, {}},
      {"invalid_grant", jsonReply(400, R"({"error":"invalid_grant","error_description":"Token revoked"})"), false, true, {}},
      {"invalid_grant on 200", jsonReply(200, R"({"error":"invalid_grant"})"), false, true, {}},
      {"401 with an OAuth error", jsonReply(401, R"({"error":"unauthorized_client"})"), false, true, {}},
      {"server error", jsonReply(503, R"({"error":"backend_error"})"), false, false, "Refresh failed: backend_error"},
      {"no error named", jsonReply(200, R"({})"), false, false, "Refresh failed: unknown"},
      {"unreadable", jsonReply(400, "not json"), false, false, {}},
      {"no answer", std::nullopt, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UploaderRig rig;
    // Nobody answers the page in the cases that open the browser, so the test can look at the
    // state while the new sign-in is still waiting.
    rig.answer.kind = BrowserAnswer::Kind::nothing;
    rig.secrets->write(YouTubeUploader::refreshTokenKey, QString());  // an empty string counts as stored
    std::vector<QString> statuses;
    QObject::connect(rig.uploader.get(), &YouTubeUploader::uploadStatusChanged,
                     [&] { statuses.push_back(rig.uploader->uploadStatus()); });
    if (c.reply) {
      rig.stub.enqueue(kTokenPath, *c.reply);
    } else {
      // A token host with nothing listening: the transport fails.
      QTcpServer closed;
      // Port 0 lets the system choose a free port. Closing the server again leaves a port number
      // on which a connection is refused at once, with no need to wait for a time-out.
      closed.listen(QHostAddress(QHostAddress::LocalHost), 0);
      const quint16 port = closed.serverPort();
      closed.close();
      YouTubeUploader::Services s;
      s.secrets = rig.secrets;
      s.clock = rig.clock;
      net::YouTubeHosts hosts;
      hosts.auth = hosts.upload = hosts.api = rig.stub.url();
      hosts.token = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
      s.hosts = hosts;
      s.client = net::OAuthClient{QStringLiteral("id"), QString()};
      s.openUrl = [&](const QUrl& u) { rig.opened.push_back(u); return true; };
      // The replaced uploader takes its signal connection with it, so the status list stays empty
      // in this round. That does no harm, as the list is read only for the case that succeeds,
      // which keeps the first uploader.
      rig.uploader = std::make_unique<YouTubeUploader>(s);
    }
    std::optional<MediaResult<QString>> result;
    rig.uploader->authenticate([&](MediaResult<QString> r) { result.emplace(std::move(r)); });
    // When the grant is dead the callback does not come, because authenticate goes on to the
    // browser sign-in. Waiting for the result alone would then run into the limit, so an opened
    // page ends the wait too.
    ASSERT_TRUE(waitUntil([&] { return result.has_value() || !rig.opened.empty(); }, 30'000));
    if (c.reply) {
      const auto requests = rig.stub.requests(kTokenPath);
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(formValue(requests[0].body, "grant_type"), "refresh_token");
      EXPECT_EQ(formValue(requests[0].body, "refresh_token"), "");
      EXPECT_EQ(formValue(requests[0].body, "client_secret"), "");
      // A refresh has no redirect address. Here the key itself must be missing, unlike the empty
      // refresh_token and client_secret above, which are sent with no text.
      EXPECT_EQ(formValue(requests[0].body, "redirect_uri"), "<absent>");
    }
    if (c.ok) {
      // Two layers: the optional tells whether the callback ran, the MediaResult inside it whether
      // the refresh succeeded. The double star below unwraps both.
      ASSERT_TRUE(result && *result);
      EXPECT_EQ(**result, "NEW");
      EXPECT_TRUE(rig.opened.empty());
      EXPECT_EQ(statuses, (std::vector<QString>{"Refreshing session...", "Authenticated"}));
      EXPECT_EQ(rig.stored(), QString(""));  // a refresh's own refresh token is ignored
    } else if (c.deleted) {
      EXPECT_FALSE(result.has_value());  // the refresh error is never shown: the browser is open
      EXPECT_EQ(rig.opened.size(), 1u);
      EXPECT_EQ(rig.stored(), std::nullopt);
      EXPECT_EQ(rig.uploader->uploadStatus(), "Authenticating...");
      EXPECT_FALSE(rig.uploader->accessToken());
      // The new sign-in still waits, and its callback writes to result, which is destroyed before
      // the rig. Cancelling calls it back here, while result exists.
      rig.uploader->cancelSignIn();
    } else {
      ASSERT_TRUE(result.has_value());
      ASSERT_FALSE(*result);
      if (!c.description.isEmpty()) {
        EXPECT_EQ(result->error().description, c.description);
      }
      EXPECT_TRUE(rig.opened.empty());
      EXPECT_EQ(rig.stored(), QString(""));
    }
  }
}

TEST(YouTubeUploaderTest, RefreshWithoutStoredTokenFails) {
  UploaderRig rig;
  std::optional<MediaResult<QString>> result;
  rig.uploader->refreshAccessToken([&](MediaResult<QString> r) { result.emplace(std::move(r)); });
  // The callback is not assumed to run inside the call, so the test waits for it even though no
  // request is sent.
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 5000));
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().code, 6);
  EXPECT_EQ(result->error().description, "No refresh token stored");
  EXPECT_TRUE(rig.stub.requests().empty());
}

TEST(YouTubeUploaderTest, SignInEndsOnTimeOutOrCancel) {
  for (const bool timeOut : {true, false}) {
    SCOPED_TRACE(timeOut ? "time-out" : "cancel");
    UploaderRig rig;
    rig.answer.kind = BrowserAnswer::Kind::nothing;
    std::optional<MediaResult<QString>> result;
    rig.uploader->authenticate([&](MediaResult<QString> r) { result.emplace(std::move(r)); });
    // Nothing is stored, so authenticate goes straight to the browser. The page is already open
    // when it returns: no event loop runs between the call and these checks.
    ASSERT_TRUE(rig.uploader->isSigningIn());
    const QUrl redirect(QUrlQuery(rig.opened.at(0)).queryItemValue("redirect_uri", QUrl::FullyDecoded));
    // The rig's clock moves only when told to, so five minutes pass at once. After 299 seconds the
    // sign-in must still wait; one more second reaches the limit of 300 exactly, and the callback
    // has to run inside advance.
    rig.clock->advance(std::chrono::seconds(299));
    EXPECT_FALSE(result.has_value());
    if (timeOut) rig.clock->advance(std::chrono::seconds(1));
    else rig.uploader->cancelSignIn();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().domain, YouTubeUploader::signInDomain);
    EXPECT_EQ(result->error().code, timeOut ? YouTubeUploader::SignInTimedOut : YouTubeUploader::SignInCancelled);
    EXPECT_FALSE(rig.uploader->isSigningIn());
    EXPECT_EQ(rig.uploader->uploadStatus(), "Authenticating...");
    QTcpSocket probe;
    probe.connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(redirect.port()));
    EXPECT_FALSE(probe.waitForConnected(2000));
    // The limit's timer must go with the sign-in. In the cancel round it still has one second to
    // run and could otherwise fire into a sign-in that has ended.
    EXPECT_EQ(rig.clock->pendingTimerCount(), 0);
  }
}

TEST(YouTubeUploaderTest, SignInLimitComesFromTheSettings) {
  QSettings settings;
  const struct {
    const char* value;  // nullptr: not set
    // The setting is in seconds and may have a fraction: "0.5" gives 500 ms. Text that is no
    // number, a negative value and zero fall back to the 300 seconds used when nothing is set.
    int ms;
  } cases[] = {{nullptr, 300'000}, {"60", 60'000}, {"0.5", 500}, {"abc", 300'000}, {"-5", 300'000}, {"0", 300'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    if (c.value) settings.setValue(QStringLiteral("youtube/signInTimeout"), QString::fromLatin1(c.value));
    else settings.remove(QStringLiteral("youtube/signInTimeout"));
    EXPECT_EQ(YouTubeUploader::configuredSignInTimeoutMs(), c.ms);
  }
  // QSettings outlives the test, so a value left here would change the time limit of later tests
  // and runs.
  settings.remove(QStringLiteral("youtube/signInTimeout"));
}

// Signs RIG in with access token "AT" and refresh token "RT".
void signIn(UploaderRig& rig) {
  // The log is cleared at the end so that a test counts only its own requests. The function
  // returns void because the ASSERT macros need that; a failed one leaves this helper, not the
  // test that called it.
  rig.stub.enqueue(kTokenPath, jsonReply(200, R"({"access_token":"AT","refresh_token":"RT"})"));
  ASSERT_TRUE(rig.authenticate());
  rig.stub.clearLog();
}

TEST(YouTubeUploaderTest, UploadBodyIsByteExactAndItsFileIsGone) {
  // Sizes around the 4 MiB chunk: empty, exactly one chunk, one chunk and a bit.
  for (const int64_t size : {int64_t(0), youtube::kUploadChunkBytes, youtube::kUploadChunkBytes + 3}) {
    SCOPED_TRACE(size);
    UploaderRig rig;
    signIn(rig);
    QTemporaryDir media;
    const QString video = makeVideo(media.path(), size);
    rig.stub.enqueue(kUploadPath, jsonReply(200, R"({"id":"v1"})"));
    std::vector<QString> statuses;
    QObject::connect(rig.uploader.get(), &YouTubeUploader::uploadStatusChanged,
                     [&] { statuses.push_back(rig.uploader->uploadStatus()); });
    // The title has a quote, a backslash, a line break and letters outside ASCII; the description
    // has CR LF, a tab and a slash. The expected JSON below escapes the first two and the control
    // characters, but leaves the slash and the UTF-8 letters as they are.
    const QString title = QStringLiteral("Say \"hi\"\\ \n – ünïcode");
    const auto failure = rig.upload(video, title, QStringLiteral("line1\r\nline2\t/"), QStringLiteral("unlisted"));
    ASSERT_FALSE(failure) << failure->error.description.toStdString();

    const auto requests = rig.stub.requests(kUploadPath);
    ASSERT_EQ(requests.size(), 1u);
    const HttpStub::Request& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.query, "uploadType=multipart&part=snippet,status");
    EXPECT_EQ(r.header("Authorization"), "Bearer AT");
    const QByteArray contentType = r.header("Content-Type");
    // The boundary is new for each body, so it is read from the header and then used to build the
    // expected bytes. The pattern asks for an upper-case UUID without braces.
    const QRegularExpressionMatch m = QRegularExpression(
        "^multipart/related; boundary=(Boundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$")
        .match(QString::fromLatin1(contentType));
    ASSERT_TRUE(m.hasMatch()) << contentType.toStdString();
    const QByteArray b = m.captured(1).toLatin1();
    QFile f(video);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The CR LF before a boundary belongs to the boundary, not to the part before it. An empty
    // video therefore still gives a blank line, the CR LF and the closing boundary with its two
    // extra dashes.
    const QByteArray expected =
        "--" + b + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" +
        QByteArray(R"({"snippet":{"title":"Say \"hi\"\\ \n – ünïcode","description":"line1\r\nline2\t/","categoryId":"22"},"status":{"privacyStatus":"unlisted"}})") +
        "\r\n--" + b + "\r\nContent-Type: video/mp4\r\n\r\n" + f.readAll() + "\r\n--" + b + "--\r\n";
    EXPECT_EQ(r.bodySize, expected.size());
    EXPECT_TRUE(r.body == expected);
    EXPECT_EQ(r.header("Content-Length").toLongLong(), expected.size());

    // Only the ends of the list are fixed, as the number of percent steps in between depends on
    // how the connection takes the data.
    EXPECT_EQ(statuses.front(), "Preparing upload...");
    EXPECT_EQ(statuses.back(), "Upload Complete!");
    EXPECT_FALSE(rig.uploader->isUploading());
    EXPECT_TRUE(bodyFiles(rig.temp.path()).isEmpty());
    EXPECT_TRUE(QFile::exists(video));  // the caller's file stays
  }
}

// The body is sent while it is copied: a reader gets only what the copy wrote, all of it once the
// copy ended, and an error (never a short body) when the copy stopped.
TEST(YouTubeUploadBodyTest, ReaderFollowsTheCopyAndFailsWithIt) {
  QTemporaryDir folder;
  const QString video = makeVideo(folder.path(), youtube::kUploadChunkBytes + 5);
  const QByteArray metadata = youtube::metadataJson(QStringLiteral("T"), QString(), QStringLiteral("private"));
  // A read of 0 ends the loop, yet the reader also gives 0 while it waits for the copy. The helper
  // is thus of use only after finishUploadBody has returned. A negative read becomes a marker
  // text, which keeps a failure distinct from an empty body.
  const auto readAll = [](QIODevice& device) {
    QByteArray out;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
      const qint64 n = device.read(block.data(), block.size());
      if (n <= 0) return n < 0 ? QByteArray("<failed>") : out;
      out.append(block.constData(), n);
    }
  };

  MediaResult<youtube::BodyPlan> plan = youtube::startUploadBody(folder.path(), youtube::newBoundary(), metadata, video);
  ASSERT_TRUE(plan) << plan.error().description.toStdString();
  // Path and size are copied out because the plan is moved into finishUploadBody below. The size
  // is already final although the video is not copied yet, which is what lets a request name its
  // length before the body is complete.
  const QString path = plan->path;
  const int64_t size = plan->size;
  // The link between the two sides: the copy reports its progress or failure here, and the reader
  // takes from it how far it may read. The shared pointer keeps it alive for the reader, while the
  // copy gets a plain pointer.
  auto assembly = std::make_shared<youtube::BodyAssembly>();
  youtube::BodyReader reader(path, size, assembly);
  ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
  EXPECT_EQ(reader.size(), size);
  char byte = 0;
  EXPECT_EQ(reader.read(&byte, 1), 0);  // nothing reported written yet: not the end either
  EXPECT_FALSE(reader.atEnd());
  const MediaResult<youtube::UploadBody> body = youtube::finishUploadBody(std::move(plan.value()), CancelToken(), assembly.get());
  ASSERT_TRUE(body) << body.error().description.toStdString();
  EXPECT_EQ(body->size, size);
  QFile written(path);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_TRUE(readAll(reader) == written.readAll());
  EXPECT_TRUE(reader.atEnd());
  // A successful copy leaves its file to the caller. A failed one removes it itself, as the last
  // check of the loop shows.
  QFile::remove(path);

  // A copy that stops early: a cancel, or a video that grew since the body was laid out.
  for (const bool grow : {false, true}) {
    SCOPED_TRACE(grow ? "grown" : "cancelled");
    plan = youtube::startUploadBody(folder.path(), youtube::newBoundary(), metadata, video);
    ASSERT_TRUE(plan);
    const QString failedPath = plan->path;
    auto failing = std::make_shared<youtube::BodyAssembly>();
    youtube::BodyReader follower(failedPath, plan->size, failing);
    ASSERT_TRUE(follower.open(QIODevice::ReadOnly));
    CancelToken token;
    if (grow) {
      // The video has to grow after startUploadBody has measured it. The inner scope closes the
      // file, which flushes the four bytes before the copy begins; otherwise they might still sit
      // in the buffer.
      QFile v(video);
      ASSERT_TRUE(v.open(QIODevice::Append));
      v.write("more");
    } else {
      token.cancel();
    }
    EXPECT_FALSE(youtube::finishUploadBody(std::move(plan.value()), token, failing.get()));
    EXPECT_TRUE(failing->failure().has_value());
    EXPECT_EQ(readAll(follower), "<failed>");
    EXPECT_FALSE(QFile::exists(failedPath));
  }
}

TEST(YouTubeUploaderTest, BodyFileIsPrivateWhileItsAttemptRuns) {
  UploaderRig rig;
  signIn(rig);
  QTemporaryDir media;
  const QString video = makeVideo(media.path(), 1000);
  HttpStub::Reply stall;
  // An upload without an answer keeps its attempt running, and with it the body file that is to be
  // examined.
  stall.stall = true;
  rig.stub.enqueue(kUploadPath, stall);
  bool ended = false;
  rig.uploader->uploadVideo(video, "T", "D", "private", [&](auto) { ended = true; });
  ASSERT_TRUE(waitUntil([&] { return !rig.stub.requests(kUploadPath).empty(); }, 20'000));
  const QStringList files = bodyFiles(rig.temp.path());
  ASSERT_EQ(files.size(), 1);
  EXPECT_TRUE(QRegularExpression("^yt_body_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.tmp$")
                  .match(files[0]).hasMatch());
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(rig.temp.path() + "/" + files[0]).constData(), &st), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so the check asks for read
  // and write by the owner and nothing else.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The uploader goes away mid-upload (its sheet's run ended): no call back, no file left.
  rig.uploader.reset();
  EXPECT_FALSE(ended);
  EXPECT_TRUE(bodyFiles(rig.temp.path()).isEmpty());
}

TEST(YouTubeUploaderTest, UnauthorisedUploadRefreshesOnceAndRetriesWithANewBoundary) {
  struct Case {
    const char* name;
    bool secondOk;
    bool haveRefreshToken;
  };
  for (const Case c : {Case{"retry succeeds", true, true}, Case{"second 401", false, true},
                       Case{"nothing stored", false, false}}) {
    SCOPED_TRACE(c.name);
    UploaderRig rig;
    signIn(rig);
    // The access token stays in memory, so the upload still starts and gets its 401. Only the
    // refresh that follows finds nothing, fails with code 6 and leaves the other queued answers
    // unused.
    if (!c.haveRefreshToken) rig.secrets->remove(YouTubeUploader::refreshTokenKey);
    QTemporaryDir media;
    const QString video = makeVideo(media.path(), 5000);
    rig.stub.enqueue(kUploadPath, jsonReply(401, R"({"error":{"code":401}})"));
    rig.stub.enqueue(kTokenPath, jsonReply(200, R"({"access_token":"AT2"})"));
    rig.stub.enqueue(kUploadPath, c.secondOk ? jsonReply(200, "{}") : jsonReply(401, "again"));
    std::vector<QString> statuses;
    QObject::connect(rig.uploader.get(), &YouTubeUploader::uploadStatusChanged,
                     [&] { statuses.push_back(rig.uploader->uploadStatus()); });
    const auto failure = rig.upload(video);
    const auto uploads = rig.stub.requests(kUploadPath);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Session expired, refreshing..."), statuses.end());
    if (!c.haveRefreshToken) {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->error.code, 6);
      EXPECT_EQ(uploads.size(), 1u);
    } else {
      ASSERT_EQ(uploads.size(), 2u);
      EXPECT_EQ(uploads[0].header("Authorization"), "Bearer AT");
      EXPECT_EQ(uploads[1].header("Authorization"), "Bearer AT2");
      // The boundary is part of this header, so different values prove that the second attempt
      // built a new body.
      EXPECT_NE(uploads[0].header("Content-Type"), uploads[1].header("Content-Type"));
      EXPECT_EQ(rig.uploader->accessToken(), QString("AT2"));
      if (c.secondOk) {
        EXPECT_FALSE(failure);
        EXPECT_EQ(rig.uploader->uploadStatus(), "Upload Complete!");
      } else {
        ASSERT_TRUE(failure);
        // A second 401 counts as an ordinary upload error with the answer's text. It must not
        // start another refresh, or a server that keeps refusing would hold the upload in a loop.
        EXPECT_EQ(failure->error.code, 3);
        EXPECT_EQ(failure->error.description, "Upload failed: again");
        EXPECT_EQ(failure->statusCode, 401);
      }
    }
    EXPECT_FALSE(rig.uploader->isUploading());
    EXPECT_TRUE(bodyFiles(rig.temp.path()).isEmpty());
  }
}

TEST(YouTubeUploaderTest, UploadAnswersOtherThan200Fail) {
  struct Case {
    int status;
    QByteArray body;
    QString description;
  };
  // Success means exactly 200, so even a 201 fails. The answer's text is passed on unchanged, and
  // an empty body leaves the bare prefix. Bytes that are not valid UTF-8 are replaced by the
  // status. In that last case the space also ends the hex escape, since b, a and d would count as
  // hex digits.
  const Case cases[] = {
      {201, R"({"id":"x"})", R"(Upload failed: {"id":"x"})"},
      {403, R"({"error": {"message": "quota <b>exceeded</b>"}})", R"(Upload failed: {"error": {"message": "quota <b>exceeded</b>"}})"},
      {500, "", "Upload failed: "},
      {500, QByteArray("\xff\xfe bad", 6), "Upload failed: HTTP 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    UploaderRig rig;
    signIn(rig);
    QTemporaryDir media;
    const QString video = makeVideo(media.path(), 100);
    rig.stub.enqueue(kUploadPath, jsonReply(c.status, c.body));
    const auto failure = rig.upload(video);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error.domain, "YouTubeUploader");
    EXPECT_EQ(failure->error.code, 3);
    EXPECT_EQ(failure->error.description, c.description);
    EXPECT_EQ(failure->statusCode, c.status);
    EXPECT_FALSE(rig.uploader->isUploading());
    EXPECT_TRUE(bodyFiles(rig.temp.path()).isEmpty());
  }
}

TEST(YouTubeUploaderTest, UploadNeedsSignInAndAReadableFile) {
  UploaderRig rig;
  int changes = 0;
  QObject::connect(rig.uploader.get(), &YouTubeUploader::uploadStatusChanged, [&] { ++changes; });
  QObject::connect(rig.uploader.get(), &YouTubeUploader::isUploadingChanged, [&] { ++changes; });
  // Neither a sign-in nor the file exists. Error 2 shows that the sign-in is checked first, and
  // the zero count that this refusal comes before any status or uploading flag changes.
  auto failure = rig.upload(QStringLiteral("/nonexistent.mp4"));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->error.code, 2);
  EXPECT_EQ(failure->error.description, "User not authenticated");
  EXPECT_EQ(changes, 0);

  signIn(rig);
  failure = rig.upload(rig.temp.path() + QStringLiteral("/missing.mp4"));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->error.domain, "NSPOSIXErrorDomain");
  EXPECT_TRUE(rig.stub.requests(kUploadPath).empty());
  EXPECT_FALSE(rig.uploader->isUploading());
  EXPECT_TRUE(bodyFiles(rig.temp.path()).isEmpty());
}

TEST(YouTubeUploaderTest, ProgressShowsWholePercent) {
  UploaderRig rig;
  signIn(rig);
  QTemporaryDir media;
  const QString video = makeVideo(media.path(), 3 * 1024 * 1024);
  rig.stub.enqueue(kUploadPath, jsonReply(200, "{}"));
  std::vector<QString> statuses;
  QObject::connect(rig.uploader.get(), &YouTubeUploader::uploadStatusChanged,
                   [&] { statuses.push_back(rig.uploader->uploadStatus()); });
  ASSERT_FALSE(rig.upload(video));
  const QRegularExpression percent("^Uploading: (\\d+)%$");
  int seen = 0;
  for (const QString& s : statuses) {
    const auto m = percent.match(s);
    if (!m.hasMatch()) continue;
    ++seen;
    EXPECT_LE(m.captured(1).toInt(), 100);
  }
  // Without this check the loop would pass on a list with no percentages at all, since statuses
  // that do not match are skipped.
  EXPECT_GT(seen, 0);
  EXPECT_GT(rig.uploader->uploadProgress(), 0.99);
}

}  // namespace
}  // namespace tovalen::test
