/*
 * Fetches a JSON update feed from the address in the user's settings, compares its version with
 * the running one and reports the outcome through checkFinished. Timed and user-started checks
 * both go through check(), which keeps at most one request under way in call_. The answer passes
 * parseUpdateFeed() and outcomeOf() to finish(), which decides whether it is shown, logged or
 * dropped. userWaiting_ links the two ends: it records that someone asked, even if a timed check
 * was already running. The timed checks begin with start(), while checkForUpdates() works without
 * it.
 */
#include "app/software_updater.h"

#include "model/json_coding.h"
#include "platform/net/http_client.h"
#include "platform/system/cancellable_task.h"
#include "platform/system/clock.h"
#include "platform/system/console_log.h"
#include "platform/system/user_defaults.h"

#include <QDesktopServices>

#include <algorithm>
#include <utility>

namespace tovalen {

namespace {

// Texts from outside (a server's error, a value of the feed) are cut to this many characters.
constexpr qsizetype kMaxQuotedLength = 200;

// The ellipsis comes on top of the limit, so a cut text is 201 characters long.
QString quoted(const QString& text) {
  return text.size() > kMaxQuotedLength ? text.left(kMaxQuotedLength) + QStringLiteral("…") : text;
}

MediaError feedError(const QString& why) {
  return MediaError::make(QStringLiteral("Tovalen.Updates"), 1, QStringLiteral("The update feed is not valid: ") + why);
}

// A whole day written as YYYY-MM-DD, nothing else.
std::optional<QDate> isoDay(const QString& text) {
  // The length is tested first, which makes the fixed indexes here and in the loop valid.
  if (text.size() != 10 || text[4] != QLatin1Char('-') || text[7] != QLatin1Char('-')) return std::nullopt;
  for (qsizetype i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9')) return std::nullopt;
  }
  // The shape alone does not make a day: 2023-02-30 passes the digit test and is refused here.
  const QDate day = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
  if (!day.isValid()) return std::nullopt;
  return day;
}

QString dayText(const QDate& day) { return day.toString(Qt::ISODate); }

}  // namespace

// Takes one to four dot-separated groups of digits: "1.10.2" gives {1, 10, 2}. The empty string,
// "1..2" and "1.2-beta" give nullopt, so suffixes are refused rather than ignored.
std::optional<std::vector<uint32_t>> versionNumbers(const QString& version) {
  const QStringList parts = version.split(QLatin1Char('.'));
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint32_t> numbers;
  for (const QString& part : parts) {
    // Nine digits give at most 999999999, which fits in 32 bits, so the sum below cannot overflow.
    if (part.isEmpty() || part.size() > 9) return std::nullopt;
    uint32_t n = 0;
    for (const QChar c : part) {
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
      n = n * 10 + uint32_t(c.unicode() - u'0');
    }
    numbers.push_back(n);
  }
  return numbers;
}

// Returns -1, 0 or 1. Groups compare as numbers from the left and missing ones count as 0: 1.10 is
// above 1.9, and 1.2 equals 1.2.0.
int compareVersions(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const uint32_t x = i < a.size() ? a[i] : 0;
    const uint32_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool isAllowedDownloadPage(const QUrl& page, QString* why) {
  if (!net::isAllowedAddress(page, why)) return false;
  if (!page.userInfo().isEmpty()) {
    if (why) *why = QStringLiteral("it carries a user name or password.");
    return false;
  }
  return true;
}

// An entry is returned only if its version parses, its date is a real day and its page is allowed;
// outcomeOf() relies on the first of these. JSON errors thrown as JsonCodingError come back as an
// error result.
MediaResult<UpdateFeedEntry> parseUpdateFeed(const QByteArray& body) {
  try {
    const JsonDocument document =
        parseJsonDocument(body, JsonLimits{SoftwareUpdater::kMaxFeedBytes, SoftwareUpdater::kMaxFeedDepth});
    const JsonReader root(document);
    root.expectObject();
    UpdateFeedEntry entry;
    entry.version = root.get<QString>("version");
    if (!versionNumbers(entry.version))
      return feedError(QStringLiteral("\"%1\" is not a version number.").arg(quoted(entry.version)));
    const QString date = root.get<QString>("date");
    const std::optional<QDate> day = isoDay(date);
    if (!day) return feedError(QStringLiteral("\"%1\" is not a date (YYYY-MM-DD).").arg(quoted(date)));
    entry.date = *day;
    entry.page = root.get<QUrl>("page");
    QString refusal;
    if (!isAllowedDownloadPage(entry.page, &refusal))
      return feedError(QStringLiteral("the download page \"%1\" is refused: %2")
                           .arg(quoted(entry.page.toString(QUrl::RemoveUserInfo)), refusal));
    return entry;
  } catch (const JsonCodingError& e) {
    return feedError(quoted(e.description()));
  }
}

SoftwareUpdater::SoftwareUpdater(std::shared_ptr<Clock> clock, QString currentVersion, QObject* parent)
    : QObject(parent),
      clock_(std::move(clock)),
      currentVersion_(std::move(currentVersion)),
      client_(std::make_unique<net::HttpClient>()),
      schedule_(std::make_unique<DelayedTask>(clock_, this)),
      deadline_(std::make_unique<DelayedTask>(clock_, this)),
      opener_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {}

SoftwareUpdater::~SoftwareUpdater() {
  schedule_->cancel();
  deadline_->cancel();
  call_.reset();  // cancels a check under way without calling back
}

// A second call does nothing, so only one chain of timed checks runs. The first check is made at
// once.
void SoftwareUpdater::start() {
  if (started_) return;
  started_ = true;
  scheduledCheck();
}

// Read anew for each check, so a changed address counts from the next one. A setting of only
// spaces is the same as none.
QString SoftwareUpdater::feedURL() const {
  return UserDefaults().stringValue(QString::fromLatin1(kFeedSettingKey)).trimmed();
}

void SoftwareUpdater::checkForUpdates() { check(true); }

// The page is tested again here because the caller passes the URL in. False means it was refused,
// there is no opener, or the opener failed.
bool SoftwareUpdater::openDownloadPage(const QUrl& page) {
  if (!isAllowedDownloadPage(page)) return false;
  return opener_ && opener_(page);
}

// The next round is set before this check begins, so the chain goes on whatever the outcome, even
// while no feed is configured.
void SoftwareUpdater::scheduledCheck() {
  schedule_->start(std::chrono::duration_cast<std::chrono::milliseconds>(kCheckInterval), [this] { scheduledCheck(); });
  // Without a feed there is nothing to check, and nobody asked: nothing to say.
  if (!feedURL().isEmpty()) check(false);
}

void SoftwareUpdater::check(bool userStarted) {
  // Must come before the early return: a user who asks during a timed check then gets that check's
  // outcome, which finish() might otherwise keep quiet.
  if (userStarted) userWaiting_ = true;
  if (call_) return;  // the check under way answers
  const QString address = feedURL();
  if (address.isEmpty()) {
    UpdateCheck none;
    none.outcome = UpdateCheck::Outcome::noFeedConfigured;
    none.message = QStringLiteral("No update feed is configured.");
    none.detail = QStringLiteral("Set the address of an update feed in the setting \"%1\" to check for new versions.")
                      .arg(QLatin1String(kFeedSettingKey));
    finish(std::move(none));
    return;
  }
  net::HttpRequest request;
  request.url = QUrl(address, QUrl::StrictMode);
  request.headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
  request.idleTimeoutMs = 30'000;
  request.maxResponseBytes = kMaxFeedBytes;
  call_ = client_->send(std::move(request), [this](MediaResult<net::HttpResponse> result) {
    // Stopped first, so the deadline cannot report a second outcome. call_ is emptied before
    // finish() too, so a slot of checkFinished may start a new check.
    deadline_->cancel();
    // This runs inside the call's own callback: it goes once the callback is over.
    if (call_) call_.release()->deleteLater();
    if (!result) {
      const MediaError& e = result.error();
      MediaError why = e;
      // Error codes have meaning only within their domain, so both are compared. Errors matching
      // neither branch keep their own description.
      if (e.domain == net::kNetworkDomain && e.code == net::ResponseTooLarge) {
        why.description = QStringLiteral("The update feed is larger than %1 KiB.").arg(kMaxFeedBytes / 1024);
      } else if (e.domain == net::kTransportDomain) {
        why.description = QStringLiteral("The update feed could not be reached: ") + quoted(e.description);
      }
      finish(outcomeOf(why));
      return;
    }
    if (result->status < 200 || result->status > 299) {
      finish(outcomeOf(MediaError::make(QStringLiteral("Tovalen.Updates"), result->status,
                                        QStringLiteral("The update feed answered with HTTP status %1.")
                                            .arg(result->status))));
      return;
    }
    finish(outcomeOf(parseUpdateFeed(result->body)));
  });
  // A feed that comes a byte at a time keeps the inactivity limit from ever tripping: the check
  // as a whole has its limit, and whoever waits for it is told.
  deadline_->start(std::chrono::duration_cast<std::chrono::milliseconds>(kCheckDeadline), [this] {
    // Emptying call_ also lets the next check send a request.
    call_.reset();  // stops the request without calling back
    finish(outcomeOf(MediaError::make(QStringLiteral("Tovalen.Updates"), 2,
                                      QStringLiteral("The update feed did not answer within %1 seconds.")
                                          .arg(kCheckDeadline.count()))));
  });
}

// Failures and parsed feeds share this path, as a MediaError converts to a failed result.
UpdateCheck SoftwareUpdater::outcomeOf(const MediaResult<UpdateFeedEntry>& feed) const {
  UpdateCheck check;
  if (!feed) {
    check.outcome = UpdateCheck::Outcome::failed;
    check.message = QStringLiteral("Could not check for updates.");
    check.detail = feed.error().description;
    return check;
  }
  const UpdateFeedEntry& latest = *feed;
  check.latest = latest;
  // A running version that does not parse counts as 0, so a feed offering 1.0 is then an update.
  const std::vector<uint32_t> running = versionNumbers(currentVersion_).value_or(std::vector<uint32_t>{0});
  // Dereferenced without a test because parseUpdateFeed() accepted the version. A feed older than
  // the running version ends as up to date.
  if (compareVersions(*versionNumbers(latest.version), running) > 0) {
    check.outcome = UpdateCheck::Outcome::updateAvailable;
    check.message = QStringLiteral("Version %1 is available").arg(latest.version);
    check.detail = QStringLiteral("Released on %1. You have version %2.").arg(dayText(latest.date), currentVersion_);
  } else {
    check.outcome = UpdateCheck::Outcome::upToDate;
    check.message = QStringLiteral("You're up to date (version %1)").arg(currentVersion_);
    check.detail = QStringLiteral("The latest release is version %1, of %2.").arg(latest.version, dayText(latest.date));
  }
  return check;
}

void SoftwareUpdater::finish(UpdateCheck check) {
  // Reading and clearing in one step keeps one request by the user from marking later timed checks
  // as user-started.
  check.userStarted = std::exchange(userWaiting_, false);
  if (!check.userStarted) {
    if (check.outcome == UpdateCheck::Outcome::failed) {
      ConsoleLog::line(QStringLiteral("⚠️ Updates: ") + check.message + QLatin1Char(' ') +
                       ConsoleLog::outside(check.detail));
      return;
    }
    // A newer version is said once a run; being up to date goes without saying.
    if (check.outcome != UpdateCheck::Outcome::updateAvailable || check.latest->version == announced_) return;
  }
  // Set for user-started checks too, so a timed check does not repeat a version the user has just
  // been shown. Asking again still reports it.
  if (check.outcome == UpdateCheck::Outcome::updateAvailable) announced_ = check.latest->version;
  emit checkFinished(check);
}

}  // namespace tovalen
