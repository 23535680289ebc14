// An uploader wired to the local HTTP stub, a browser stand-in that follows the redirect of a
// sign-in, and the stub's token and upload paths.
#pragma once

#include "export/publish_run.h"
#include "export/youtube_uploader.h"
#include "platform/system/display_sleep.h"
#include "platform/system/clock.h"
#include "platform/system/secret_store.h"
#include "support/http_stub.h"
#include "support/wait_until.h"

#include <QDir>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QTimer>
#include <QNetworkReply>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tovalen::test {

inline const QByteArray kTokenPath = "/token";
inline const QByteArray kUploadPath = "/upload/youtube/v3/videos";

// The page the browser got back from the listener: its reply, owned by the browser and read on
// this thread once it is finished. Nothing is connected to the reply, so nothing of the test is
// held, run or destroyed on the thread where Qt's network access runs HTTP.
struct BrowserPage {
  QPointer<QNetworkReply> reply;

  bool finished() const { return reply && reply->isFinished(); }
  int status() const { return finished() ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0; }
  QByteArray body() const { return finished() ? reply->peek(reply->bytesAvailable()) : QByteArray(); }
};

// The browser's way back from the sign-in page AUTH: a GET of its redirect address with QUERY,
// in which "{state}" stands for the page's state; what it gets back.
inline BrowserPage browseBack(QNetworkAccessManager& browser, const QUrl& auth, QString query) {
  const QUrlQuery q(auth);
  query.replace(QStringLiteral("{state}"), q.queryItemValue(QStringLiteral("state"), QUrl::FullyEncoded));
  QUrl target(q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
  target.setQuery(query, QUrl::StrictMode);
  return BrowserPage{browser.get(QNetworkRequest(target))};
}

// What the browser does with the sign-in page: how it comes back to the listener.
struct BrowserAnswer {
  enum class Kind { code, wrongState, noState, error, nothing } kind = Kind::code;
  QString code = QStringLiteral("4/auth code+/=");
};

struct UploaderRig {
  HttpStub stub;
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  QTemporaryDir temp;
  QNetworkAccessManager browser;
  std::vector<QUrl> opened;
  BrowserAnswer answer;
  BrowserPage page;  ///< of the last visit back
  std::unique_ptr<YouTubeUploader> uploader;

  UploaderRig() {
    YouTubeUploader::Services s;
    s.secrets = secrets;
    s.clock = clock;
    net::YouTubeHosts hosts;
    hosts.auth = hosts.token = hosts.upload = stub.url();
    hosts.api = QUrl(QStringLiteral("https://www.googleapis.com"));
    s.hosts = hosts;
    s.client = net::OAuthClient{QStringLiteral("123-abc.apps.example"), QString()};
    s.tempFolder = temp.path();
    s.signInTimeoutMs = 300'000;
    s.openUrl = [this](const QUrl& url) {
      opened.push_back(url);
      follow(url);
      return true;
    };
    uploader = std::make_unique<YouTubeUploader>(s);
  }

  // The browser: signs in at once and is sent to the redirect address.
  void follow(const QUrl& url) {
    page = {};
    switch (answer.kind) {
      case BrowserAnswer::Kind::nothing: return;
      case BrowserAnswer::Kind::code:
        page = browseBack(browser, url, QStringLiteral("code=") + QUrl::toPercentEncoding(answer.code) + QStringLiteral("&state={state}"));
        return;
      case BrowserAnswer::Kind::wrongState: page = browseBack(browser, url, QStringLiteral("code=c&state={state}x")); return;
      case BrowserAnswer::Kind::noState: page = browseBack(browser, url, QStringLiteral("code=c")); return;
      case BrowserAnswer::Kind::error: page = browseBack(browser, url, QStringLiteral("error=access_denied&state={state}")); return;
    }
  }

  // The browser got the listener's whole page.
  void expectSignInPage() {
    ASSERT_TRUE(waitUntil([&] { return page.finished(); }, 60'000));
    EXPECT_EQ(page.status(), 200);
    EXPECT_TRUE(page.body().contains("Sign-in finished.")) << page.body().toStdString();
  }

  MediaResult<QString> authenticate() {
    std::optional<MediaResult<QString>> result;
    uploader->authenticate([&](MediaResult<QString> r) { result.emplace(std::move(r)); });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 30'000));
    if (!result) return MediaError::make(-1, QStringLiteral("no answer"));
    return std::move(*result);
  }

  std::optional<YouTubeUploader::Failure> upload(const QString& path, const QString& title = QStringLiteral("T"),
                                                 const QString& description = QStringLiteral("D"),
                                                 const QString& privacy = QStringLiteral("private")) {
    std::optional<std::optional<YouTubeUploader::Failure>> result;
    uploader->uploadVideo(path, title, description, privacy,
                          [&](std::optional<YouTubeUploader::Failure> f) { result.emplace(std::move(f)); });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 60'000));
    if (!result) return YouTubeUploader::Failure{MediaError::make(-1, QStringLiteral("no answer")), std::nullopt};
    return std::move(*result);
  }

  std::optional<QString> stored() {
    const SecretReadResult r = secrets->read(YouTubeUploader::refreshTokenKey);
    return r.found() ? std::optional<QString>(r.value) : std::nullopt;
  }
};

// A publish run's services on the stub: a browser that signs in at once (unless followBrowser is
// off), secrets in memory, the sign-in's limit on a manual clock, files in a folder of its own.
struct PublishRig {
  HttpStub stub;
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  std::shared_ptr<ManualClock> signInClock = std::make_shared<ManualClock>();
  QTemporaryDir temp;
  QNetworkAccessManager browser;
  std::vector<QUrl> opened;
  bool followBrowser = true;

  PublishRun::Services services(std::function<std::unique_ptr<DisplaySleepInhibition>()> preventSleep) {
    PublishRun::Services s;
    s.preventSleep = std::move(preventSleep);
    s.tempFolder = temp.path();
    s.uploader.secrets = secrets;
    s.uploader.clock = signInClock;
    net::YouTubeHosts hosts;
    hosts.auth = hosts.token = hosts.upload = hosts.api = stub.url();
    s.uploader.hosts = hosts;
    s.uploader.client = net::OAuthClient{QStringLiteral("id"), QString()};
    s.uploader.tempFolder = temp.path();
    s.uploader.openUrl = [this](const QUrl& url) {
      opened.push_back(url);
      if (followBrowser) browseBack(browser, url, QStringLiteral("code=C&state={state}"));
      return true;
    };
    return s;
  }

  QStringList tempFiles(const QString& pattern) const {
    return QDir(temp.path()).entryList({pattern}, QDir::Files | QDir::Hidden);
  }
};

// The fields of a form body, decoded, in order.
inline QList<QPair<QString, QString>> formFields(const QByteArray& body) {
  QList<QPair<QString, QString>> out;
  for (const QByteArray& pair : body.split('&')) {
    const qsizetype eq = pair.indexOf('=');
    out.append({QUrl::fromPercentEncoding(pair.left(eq)), QUrl::fromPercentEncoding(pair.mid(eq + 1))});
  }
  return out;
}

inline QString formValue(const QByteArray& body, const QString& name) {
  for (const auto& [n, v] : formFields(body))
    if (n == name) return v;
  return QStringLiteral("<absent>");
}

}  // namespace tovalen::test
