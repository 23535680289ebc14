// The software-update controller: it reads a small feed and says whether a newer version exists.
//
// The feed's address is the setting "hosts/updateFeed" (empty by default: then nothing is
// checked, and a check the user asks for says that no feed is configured). The feed is one JSON
// object:
//
//   {"version": "0.2.0", "date": "2026-03-01", "page": "https://tovalen.example/download"}
//
// "version" is one to four whole numbers joined by dots, compared number by number (a missing
// number counts as 0, so "1.2" is "1.2.0"); "date" is the release day as YYYY-MM-DD; "page" is
// where the release can be downloaded, an https address (plain http only to this machine, for
// tests) without a user name or password. Other members are ignored. The feed is fetched through
// the program's HTTP client (https, or http to loopback only), read up to kMaxFeedBytes and
// parsed strictly with a nesting limit; anything else is a failed check.
//
// start() checks at once and then every kCheckInterval on the controller's clock, reading the
// setting afresh each time, so a feed set while the program runs is used from the next check on.
// checkForUpdates() checks now for the menu. One check runs at a time: a check asked for while
// one runs is answered by it. A check fails once kCheckDeadline has passed on the controller's
// clock without the whole feed (a server that sends a byte now and then never trips the
// client's inactivity limit). Every check the user started is reported (checkFinished); a
// scheduled one only when it finds a newer version not reported before in this run, and its
// failures go to the log. Nothing is ever downloaded, installed or run: the download page is
// only opened in the browser when the user asks (openDownloadPage).
// Main thread only.
#pragma once

#include "core/media_error.h"

#include <QDate>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovalen {

class Clock;
class DelayedTask;

namespace net {
class HttpCall;
class HttpClient;
}  // namespace net

/// The latest release as the feed describes it.
struct UpdateFeedEntry {
  QString version;  ///< "0.2.0"
  QDate date;       ///< the release day
  QUrl page;        ///< where to download it: https, or http to a loopback host
};

/// The numbers of VERSION ("1.2.3": one to four whole numbers of at most nine digits, joined by
/// dots); nothing for any other text.
std::optional<std::vector<uint32_t>> versionNumbers(const QString& version);
/// <0, 0 or >0 as A is older than, the same as or newer than B (both valid, see versionNumbers).
int compareVersions(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);
/// Whether PAGE may be a release's download page: an address the HTTP client may send to, with
/// no user name or password in it (which can pass another host off as ours:
/// "https://tovalen.example@elsewhere.example/"). WHY says why not.
bool isAllowedDownloadPage(const QUrl& page, QString* why = nullptr);
/// The feed of BODY (see the note at the top), or why it cannot be read.
MediaResult<UpdateFeedEntry> parseUpdateFeed(const QByteArray& body);

/// What one check came to.
struct UpdateCheck {
  enum class Outcome { noFeedConfigured, upToDate, updateAvailable, failed };

  Outcome outcome = Outcome::failed;
  bool userStarted = false;
  /// The headline: "No update feed is configured.", "You're up to date (version X)",
  /// "Version Y is available" or "Could not check for updates."
  QString message;
  /// The sentence below it: the release day and the running version, what to set, or why the
  /// check failed.
  QString detail;
  /// The feed's latest release, when it was read.
  std::optional<UpdateFeedEntry> latest;
};

class SoftwareUpdater : public QObject {
  Q_OBJECT
 public:
  /// The setting holding the feed's address.
  static constexpr const char* kFeedSettingKey = "hosts/updateFeed";
  /// The time between scheduled checks.
  static constexpr std::chrono::hours kCheckInterval{24};
  /// The longest a check may take, from its request to the whole feed.
  static constexpr std::chrono::seconds kCheckDeadline{30};
  /// The largest feed read.
  static constexpr qint64 kMaxFeedBytes = 64 * 1024;
  /// The deepest nesting of the feed's JSON accepted.
  static constexpr int kMaxFeedDepth = 8;

  /// A controller that checks on CLOCK, for the running version CURRENTVERSION ("0.1.0").
  SoftwareUpdater(std::shared_ptr<Clock> clock, QString currentVersion, QObject* parent = nullptr);
  ~SoftwareUpdater() override;

  /// Starts checking: at once, then every kCheckInterval (idempotent).
  void start();
  /// True once start() ran.
  bool isStarted() const { return started_; }
  /// True while a check waits for the feed.
  bool isChecking() const { return call_ != nullptr; }
  /// The feed's address from the settings; empty when none is set.
  QString feedURL() const;
  /// The running version.
  const QString& currentVersion() const { return currentVersion_; }

  /// Checks now, as the user asked: its outcome is always reported.
  void checkForUpdates();
  /// Opens PAGE in the browser when it is an address the feed may give (isAllowedDownloadPage);
  /// false when refused or when the browser could not be asked.
  bool openDownloadPage(const QUrl& page);
  /// Replaces what opens a page (tests record instead of starting a browser).
  void setOpener(std::function<bool(const QUrl&)> opener) { opener_ = std::move(opener); }

 signals:
  /// A check the user started ended, or a scheduled one found a newer version.
  void checkFinished(const tovalen::UpdateCheck& check);

 private:
  void scheduledCheck();
  void check(bool userStarted);
  void finish(UpdateCheck check);
  UpdateCheck outcomeOf(const MediaResult<UpdateFeedEntry>& feed) const;

  std::shared_ptr<Clock> clock_;
  QString currentVersion_;
  std::unique_ptr<net::HttpClient> client_;
  std::unique_ptr<DelayedTask> schedule_;
  std::unique_ptr<DelayedTask> deadline_;  ///< of the check under way
  std::unique_ptr<net::HttpCall> call_;
  std::function<bool(const QUrl&)> opener_;
  bool started_ = false;
  bool userWaiting_ = false;  ///< a user asked while the running check goes on
  QString announced_;         ///< the newest version a scheduled check reported
};

}  // namespace tovalen
