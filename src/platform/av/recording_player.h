// A player without media: it keeps time by its Clock (the wall clock in the program, a manual
// one in tests), completes seeks on a timer of that clock due at once and records every call,
// so the engine's transport can run and be tested before (and without) real decoding. It takes
// RecordingPlayerItem, whose status a test drives, and items over a composition, which it makes
// ready on a timer of its clock due at once (it opens nothing), or holds until a test prepares them.
#pragma once

#include "platform/av/player.h"
#include "platform/system/clock.h"

#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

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
  /// A stopped player without an item whose time and timers follow CLOCK.
  explicit RecordingPlayer(std::shared_ptr<Clock> clock, QObject* parent = nullptr);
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
  /// When true, items over a composition stay unknown until prepareCurrentItem() instead of
  /// becoming ready on their own.
  void setHoldItems(bool hold) { holdItems_ = hold; }
  /// Moves the current item, when it waits to be prepared, to ready, or to failed with FAILURE;
  /// false when no item waits.
  bool prepareCurrentItem(std::optional<QString> failure = std::nullopt);
  /// Number of seeks asked for so far.
  int seekCount() const { return seekCount_; }
  /// True once stopAndRelease() ran; thread-safe.
  bool wasReleased() const { return released_.load(); }

 private:
  void record(const QString& call);
  void tick();
  void rebase();
  void updateTicker();
  double elapsedSeconds() const;
  MediaTime itemEnd() const;
  void later(std::function<void()> call);
  void startTicker();

  std::shared_ptr<Clock> clock_;
  mutable std::mutex mutex_;  // guards what stopAndRelease() touches from another thread
  std::shared_ptr<PlayerItem> item_;
  float rate_ = 0.0f;
  double basePosition_ = 0.0;  // seconds at the last rebase
  Clock::Duration baseTime_{};  // the clock's time at the last rebase
  Clock::TimerId ticker_ = 0;
  SeekCompletion pendingCompletion_;
  MediaTime pendingTarget_;
  bool holdSeeks_ = false;
  bool holdItems_ = false;
  std::atomic<bool> released_{false};
  int seekCount_ = 0;
  QStringList calls_;
};

}  // namespace tovalen
