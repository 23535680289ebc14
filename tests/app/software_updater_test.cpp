// The update check against a local stub feed: a newer, the same and an older release, a feed that
// is not valid, one that cannot be reached, one that never comes whole, the daily schedule on a
// hand-moved clock, and the download page opened only at an address the feed may name.
#include "app/software_updater.h"
#include "platform/system/clock.h"
#include "platform/system/user_defaults.h"
#include "support/http_stub.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace tovalen::test {
namespace {

using Outcome = UpdateCheck::Outcome;

QByteArray feed(const char* version, const char* date = "2026-03-01", const char* page = "https://tovalen.example/get") {
  return QStringLiteral(R"({"version":"%1","date":"%2","page":"%3"})")
      .arg(QLatin1String(version), QLatin1String(date), QLatin1String(page))
      .toUtf8();
}

TEST(UpdateFeed, VersionsCompareNumberByNumber) {
  const auto v = [](const char* text) { return *versionNumbers(QString::fromLatin1(text)); };
  EXPECT_EQ(compareVersions(v("1.2"), v("1.2.0")), 0);
  EXPECT_GT(compareVersions(v("1.10"), v("1.9")), 0);
  EXPECT_LT(compareVersions(v("0.1.0"), v("0.1.1")), 0);
  EXPECT_GT(compareVersions(v("2"), v("1.99.99.99")), 0);
  EXPECT_EQ(v("999999999.0"), (std::vector<uint32_t>{999999999, 0}));
  for (const char* bad : {"", "v1.2", "1..2", "1.2.", ".1", "1.2.3.4.5", "1.2-beta", "1 .2", "1234567890", "١.٢"})
    EXPECT_FALSE(versionNumbers(QString::fromUtf8(bad))) << bad;
}

TEST(UpdateFeed, ReadsOnlyAStrictSmallFeed) {
  const MediaResult<UpdateFeedEntry> good = parseUpdateFeed(feed("0.2.0"));
  ASSERT_TRUE(good.ok()) << good.error().description.toStdString();
  EXPECT_EQ(good->version, "0.2.0");
  EXPECT_EQ(good->date, QDate(2026, 3, 1));
  EXPECT_EQ(good->page, QUrl("https://tovalen.example/get"));
  EXPECT_TRUE(parseUpdateFeed(R"({"page":"http://127.0.0.1:8/x","date":"2026-03-01","version":"1","notes":[1]})").ok());

  QByteArray deep;
  for (int i = 0; i < 20; ++i) deep += R"({"a":)";
  deep += "1";
  for (int i = 0; i < 20; ++i) deep += "}";
  QByteArray large = feed("0.2.0");
  large.insert(1, R"("padding":")" + QByteArray(70 * 1024, 'x') + R"(",)");
  const struct {
    const char* name;
    QByteArray body;
    const char* says;
  } bad[] = {
      {"not JSON", "<html>Moved</html>", ""},
      {"a list", "[1,2]", ""},
      {"no version", R"({"date":"2026-03-01","page":"https://a.example/"})", "version"},
      {"a version of another type", R"({"version":2,"date":"2026-03-01","page":"https://a.example/"})", "version"},
      {"a version that is not one", feed("v2"), "\"v2\" is not a version number"},
      {"a date in another form", feed("1", "2026-3-1"), "is not a date"},
      {"a day that does not exist", feed("1", "2026-02-30"), "is not a date"},
      {"a script for a page", feed("1", "2026-03-01", "javascript:alert(1)"), "refused"},
      {"a local file for a page", feed("1", "2026-03-01", "file:///etc/passwd"), "refused"},
      {"a page in clear text", feed("1", "2026-03-01", "http://tovalen.example/get"), "without encryption"},
      {"a page with a user name and password", feed("1", "2026-03-01", "https://user:secret@tovalen.example/get"),
       "\"https://tovalen.example/get\" is refused: it carries a user name or password."},
      {"a page that passes another host off as ours", feed("1", "2026-03-01", "https://tovalen.example@elsewhere.example/"),
       "user name or password"},
      {"nesting too deep", deep, "nested deeper"},
      {"larger than the cap", large, ""},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    const MediaResult<UpdateFeedEntry> r = parseUpdateFeed(c.body);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().description.startsWith("The update feed is not valid: ")) << r.error().description.toStdString();
    EXPECT_TRUE(r.error().description.contains(QString::fromUtf8(c.says))) << r.error().description.toStdString();
    EXPECT_FALSE(r.error().description.contains("secret")) << r.error().description.toStdString();
  }
}

class SoftwareUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UserDefaults().set(QString::fromLatin1(SoftwareUpdater::kFeedSettingKey), feedAddress());
    QObject::connect(&updater, &SoftwareUpdater::checkFinished, [this](const UpdateCheck& c) { reported.push_back(c); });
  }
  void TearDown() override { UserDefaults().remove(QString::fromLatin1(SoftwareUpdater::kFeedSettingKey)); }
  QString feedAddress() const { return stub.url().toString() + QStringLiteral("/feed.json"); }
  // Asks for a check and waits for its report.
  UpdateCheck checkNow() {
    const size_t before = reported.size();
    updater.checkForUpdates();
    EXPECT_TRUE(waitUntil([&] { return reported.size() > before; }));
    return reported.empty() ? UpdateCheck{} : reported.back();
  }
  size_t requestsSoFar() const { return stub.requests("/feed.json").size(); }

  HttpStub stub;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  SoftwareUpdater updater{clock, QStringLiteral("1.2.0")};
  std::vector<UpdateCheck> reported;
};

TEST_F(SoftwareUpdaterTest, ReportsNewerSameOlderMalformedAndUnreachableFeeds) {
  HttpStub::Reply malformed = jsonReply(200, R"({"version":"1.3.0","date":"soon","page":"https://a.example/"})");
  const struct {
    const char* name;
    HttpStub::Reply reply;
    Outcome outcome;
    const char* message;
    const char* detail;
  } cases[] = {
      {"newer", jsonReply(200, feed("1.10.0")), Outcome::updateAvailable, "Version 1.10.0 is available",
       "Released on 2026-03-01. You have version 1.2.0."},
      {"same", jsonReply(200, feed("1.2")), Outcome::upToDate, "You're up to date (version 1.2.0)",
       "The latest release is version 1.2, of 2026-03-01."},
      {"older", jsonReply(200, feed("1.1.9")), Outcome::upToDate, "You're up to date (version 1.2.0)",
       "The latest release is version 1.1.9, of 2026-03-01."},
      {"malformed", malformed, Outcome::failed, "Could not check for updates.",
       "The update feed is not valid: \"soon\" is not a date (YYYY-MM-DD)."},
      {"missing", jsonReply(404, "{}"), Outcome::failed, "Could not check for updates.",
       "The update feed answered with HTTP status 404."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stub.enqueue("/feed.json", c.reply);
    const UpdateCheck check = checkNow();
    EXPECT_EQ(check.outcome, c.outcome);
    EXPECT_TRUE(check.userStarted);
    EXPECT_EQ(check.message, QString::fromUtf8(c.message));
    EXPECT_EQ(check.detail, QString::fromUtf8(c.detail));
    EXPECT_EQ(check.latest.has_value(), c.outcome != Outcome::failed);
  }
  ASSERT_EQ(requestsSoFar(), 5u);
  EXPECT_EQ(stub.requests("/feed.json")[0].method, "GET");

  // A feed larger than the cap is not read whole.
  HttpStub::Reply large = jsonReply(200, QByteArray(SoftwareUpdater::kMaxFeedBytes + 1, ' ') + feed("9"));
  stub.enqueue("/feed.json", large);
  UpdateCheck check = checkNow();
  EXPECT_EQ(check.outcome, Outcome::failed);
  EXPECT_EQ(check.detail, "The update feed is larger than 64 KiB.");

  // A server that is not there.
  QString gone;
  {
    HttpStub closed;
    gone = closed.url().toString() + QStringLiteral("/feed.json");
  }
  UserDefaults().set(QString::fromLatin1(SoftwareUpdater::kFeedSettingKey), gone);
  check = checkNow();
  EXPECT_EQ(check.outcome, Outcome::failed);
  EXPECT_EQ(check.message, "Could not check for updates.");
  EXPECT_TRUE(check.detail.startsWith("The update feed could not be reached: ")) << check.detail.toStdString();

  // A feed in clear text to another machine is never asked.
  UserDefaults().set(QString::fromLatin1(SoftwareUpdater::kFeedSettingKey), QStringLiteral("http://updates.example/feed"));
  check = checkNow();
  EXPECT_EQ(check.outcome, Outcome::failed);
  EXPECT_TRUE(check.detail.contains("without encryption")) << check.detail.toStdString();

  // No feed: a plain sentence, and nothing asked.
  UserDefaults().remove(QString::fromLatin1(SoftwareUpdater::kFeedSettingKey));
  check = checkNow();
  EXPECT_EQ(check.outcome, Outcome::noFeedConfigured);
  EXPECT_EQ(check.message, "No update feed is configured.");
  EXPECT_TRUE(check.detail.contains("hosts/updateFeed"));
  EXPECT_EQ(requestsSoFar(), 6u);
}

TEST_F(SoftwareUpdaterTest, ChecksAtStartAndDailyAndSpeaksUpOnlyForANewVersion) {
  LogCapture log;
  stub.setDefault("/feed.json", jsonReply(200, feed("1.2.0")));
  updater.start();
  updater.start();  // once
  ASSERT_TRUE(waitUntil([&] { return !updater.isChecking(); }));
  EXPECT_EQ(requestsSoFar(), 1u);
  EXPECT_TRUE(reported.empty());  // up to date goes without saying

  clock->advance(SoftwareUpdater::kCheckInterval - std::chrono::minutes(1));
  EXPECT_FALSE(updater.isChecking());
  EXPECT_EQ(requestsSoFar(), 1u);

  // A newer version is said once, however many checks find it.
  stub.setDefault("/feed.json", jsonReply(200, feed("1.3.0")));
  for (int day = 1; day <= 2; ++day) {
    clock->advance(day == 1 ? std::chrono::minutes(1) : SoftwareUpdater::kCheckInterval);
    EXPECT_TRUE(updater.isChecking());
    ASSERT_TRUE(waitUntil([&] { return !updater.isChecking(); }));
  }
  EXPECT_EQ(requestsSoFar(), 3u);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].outcome, Outcome::updateAvailable);
  EXPECT_FALSE(reported[0].userStarted);
  // The user's own check still says it.
  EXPECT_EQ(checkNow().message, "Version 1.3.0 is available");

  // A scheduled check that fails says so in the log only.
  stub.setDefault("/feed.json", jsonReply(200, "nonsense"));
  clock->advance(SoftwareUpdater::kCheckInterval);
  ASSERT_TRUE(waitUntil([&] { return !updater.isChecking(); }));
  EXPECT_EQ(reported.size(), 2u);
  EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Updates: Could not check for updates. The update feed is not valid")).size(), 1)
      << log.lines().join('\n').toStdString();

  // A check asked for while one runs is answered by it.
  stub.setDefault("/feed.json", jsonReply(200, feed("1.4.0")));
  clock->advance(SoftwareUpdater::kCheckInterval);
  ASSERT_TRUE(updater.isChecking());
  updater.checkForUpdates();
  ASSERT_TRUE(waitUntil([&] { return !updater.isChecking(); }));
  EXPECT_EQ(requestsSoFar(), 6u);
  ASSERT_EQ(reported.size(), 3u);
  EXPECT_TRUE(reported[2].userStarted);
  EXPECT_EQ(reported[2].message, "Version 1.4.0 is available");
}

// A feed that never comes whole (it stalls, or trickles a byte at a time past the inactivity
// limit) fails the check at its deadline on the controller's clock; a user who asked meanwhile,
// joining the scheduled check, is told.
TEST_F(SoftwareUpdaterTest, ACheckFailsAtItsDeadlineAndTellsTheUserWhoJoinedIt) {
  HttpStub::Reply stall;
  stall.stall = true;
  stub.setDefault("/feed.json", stall);
  updater.start();
  ASSERT_TRUE(updater.isChecking());
  ASSERT_TRUE(waitUntil([&] { return requestsSoFar() == 1; }));
  updater.checkForUpdates();
  clock->advance(SoftwareUpdater::kCheckDeadline - std::chrono::milliseconds(1));
  drainEvents();
  EXPECT_TRUE(updater.isChecking());
  EXPECT_TRUE(reported.empty());
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(updater.isChecking());
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].outcome, Outcome::failed);
  EXPECT_TRUE(reported[0].userStarted);
  EXPECT_EQ(reported[0].message, "Could not check for updates.");
  EXPECT_EQ(reported[0].detail, "The update feed did not answer within 30 seconds.");
  EXPECT_EQ(requestsSoFar(), 1u);

  // The next check asks afresh, and one that ends in time leaves no deadline behind.
  stub.setDefault("/feed.json", jsonReply(200, feed("1.3.0")));
  EXPECT_EQ(checkNow().message, "Version 1.3.0 is available");
  clock->advance(SoftwareUpdater::kCheckDeadline);
  drainEvents();
  EXPECT_EQ(reported.size(), 2u);
}

TEST_F(SoftwareUpdaterTest, WithoutAFeedNothingIsAskedUntilOneIsSet) {
  UserDefaults().remove(QString::fromLatin1(SoftwareUpdater::kFeedSettingKey));
  stub.setDefault("/feed.json", jsonReply(200, feed("2.0")));
  updater.start();
  EXPECT_FALSE(updater.isChecking());
  clock->advance(SoftwareUpdater::kCheckInterval);
  EXPECT_FALSE(updater.isChecking());
  EXPECT_TRUE(reported.empty());
  // Set while the program runs: the next scheduled check uses it.
  UserDefaults().set(QString::fromLatin1(SoftwareUpdater::kFeedSettingKey), feedAddress());
  clock->advance(SoftwareUpdater::kCheckInterval);
  ASSERT_TRUE(waitUntil([&] { return !reported.empty(); }));
  EXPECT_EQ(reported[0].message, "Version 2.0 is available");
  EXPECT_EQ(requestsSoFar(), 1u);
}

TEST_F(SoftwareUpdaterTest, OpensOnlyAPageTheFeedMayName) {
  QList<QUrl> opened;
  updater.setOpener([&](const QUrl& url) {
    opened << url;
    return true;
  });
  EXPECT_TRUE(updater.openDownloadPage(QUrl("https://tovalen.example/get")));
  EXPECT_TRUE(updater.openDownloadPage(QUrl("http://127.0.0.1:9/get")));
  for (const char* refused : {"javascript:alert(1)", "file:///etc/passwd", "http://tovalen.example/get", "ftp://a.example/",
                               "https://user:secret@tovalen.example/get"})
    EXPECT_FALSE(updater.openDownloadPage(QUrl(QString::fromLatin1(refused)))) << refused;
  EXPECT_EQ(opened, (QList<QUrl>{QUrl("https://tovalen.example/get"), QUrl("http://127.0.0.1:9/get")}));
}

}  // namespace
}  // namespace tovalen::test
