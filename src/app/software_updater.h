// The software-update controller.
//
// Started once at launch; "Check for Updates..." asks it to check at once. The feed address is a
// user setting (kFeedURLKey); with no feed set nothing is checked, and a check asked for by the
// user reports that no feed is configured. This controller never downloads or runs anything:
// fetching the feed and reporting a newer version is still to come, so for now a check with a
// feed reports that checking is unavailable, and the menu lists the item disabled.
#pragma once

#include <QObject>
#include <QString>

namespace tovalen {

class SoftwareUpdater : public QObject {
  Q_OBJECT
 public:
  /// The settings key holding the feed address.
  static constexpr const char* kFeedURLKey = "SoftwareUpdateFeedURL";

  /// What a check came to.
  enum class CheckOutcome { NoFeedConfigured, Unavailable };

  explicit SoftwareUpdater(QObject* parent = nullptr);

  /// Starts scheduled checking (idempotent); nothing is scheduled while no feed is set.
  void start();
  /// True once start() ran.
  bool isStarted() const { return started_; }
  /// The feed address from the settings; empty when none is set.
  QString feedURL() const;
  /// Checks now, for the menu command; emits checkFinished with the outcome and its text.
  CheckOutcome checkForUpdates();
  /// The user-readable text of OUTCOME.
  static QString describe(CheckOutcome outcome);

 signals:
  /// A check ended; TEXT is user-readable.
  void checkFinished(tovalen::SoftwareUpdater::CheckOutcome outcome, const QString& text);

 private:
  bool started_ = false;
};

}  // namespace tovalen
