// A player without media: it keeps time by the wall clock, completes seeks on a later turn of
// the event loop and records every call, so the engine's transport can run and be tested before
// (and without) real decoding. Its items are RecordingPlayerItem, whose status a test can drive.
#pragma once

#include "platform/av/player.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <mutex>
#include <vector>

namespace tovalen {

class RecordingPlayerItem : public PlayerItem {
 public:
  /// An item of DURATION that starts in STATUS.
  explicit RecordingPlayerItem(MediaTime duration,
                               PlayerItemStatus status = PlayerItemStatus::ReadyToPlay,
                               std::optional<QString> error = std::nullopt);

  /// The duration when ready, indefinite before.
  MediaTime duration() const override;
  /// The duration the item will have once ready.
  MediaTime plannedDuration() const { return duration_; }
  /// Moves the item to ready to play.
  void makeReady() { setStatus(PlayerItemStatus::ReadyToPlay); }
  /// Moves the item to failed with ERROR (none: a failure without an error object).
  void fail(std::optional<QString> error) { setStatus(PlayerItemStatus::Failed, std::move(error)); }

 private:
  MediaTime duration_;
};

class RecordingPlayer : public Player {
  Q_OBJECT

 public:
  explicit RecordingPlayer(QObject* parent = nullptr);
  ~RecordingPlayer() override;

  std::shared_ptr<PlayerItem> currentItem() const override;
  void replaceCurrentItem(std::shared_ptr<PlayerItem> item) override;
  float rate() const override { return rate_; }
  void setRate(float rate) override;
  MediaTime currentTime() const override;
  void seek(const MediaTime& target, const MediaTime& toleranceBefore,
            const MediaTime& toleranceAfter, SeekCompletion completion) override;
  void stopAndRelease() override;

  /// Every call so far, one line each ("seek 1/1 tol 20/600 20/600", "rate 1", "replace #5").
  QStringList calls() const;
  /// Forgets the recorded calls.
  void clearCalls();
  /// When true, seeks wait for completePendingSeek() instead of completing on their own.
  void setHoldSeeks(bool hold) { holdSeeks_ = hold; }
  /// Completes the pending seek (finished = true); false when none is pending.
  bool completePendingSeek();
  /// True while a seek waits for its completion.
  bool hasPendingSeek() const { return static_cast<bool>(pendingCompletion_); }
  /// Number of seeks asked for so far.
  int seekCount() const { return seekCount_; }
  /// True once stopAndRelease() ran.
  bool wasReleased() const { return released_; }

 private:
  void record(const QString& call);
  void tick();
  void rebase();
  void updateTicker();
  MediaTime itemEnd() const;

  mutable std::mutex mutex_;  // guards what stopAndRelease() touches from another thread
  std::shared_ptr<PlayerItem> item_;
  float rate_ = 0.0f;
  double basePosition_ = 0.0;  // seconds at the last rebase
  QElapsedTimer clock_;
  QTimer ticker_;
  SeekCompletion pendingCompletion_;
  MediaTime pendingTarget_;
  bool holdSeeks_ = false;
  bool released_ = false;
  int seekCount_ = 0;
  QStringList calls_;
};

}  // namespace tovalen
