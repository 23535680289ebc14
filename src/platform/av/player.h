// The playback player: plays one PlayerItem at a rate, seeks with tolerances and reports its
// time to periodic observers.
//
// Semantics the editor relies on:
// - A new player has no item and rate 0. replaceCurrentItem() keeps the current rate and starts
//   the new item at time zero.
// - play() sets the rate to 1, pause() to 0; any rate >= 0 may be set.
// - seek() lands within [target - toleranceBefore, target + toleranceAfter] (zero tolerance means
//   exact) and calls its completion on the main thread with finished = true; a newer seek
//   completes a pending one first, with finished = false. Every seek gets exactly one completion.
// - A periodic time observer is called on the main thread every interval of the player's clock
//   while the rate is not 0, and once after each completed seek and each rate change.
// - When playback reaches the item's duration at a positive rate, the rate becomes 0 and the
//   player emits didPlayToEnd with the item's serial (on the main thread). Only this player's
//   items are reported: whoever cares about the end of its playback connects to its player.
// - When the item fails (its sources cannot be opened or read), the rate becomes 0 and the player
//   emits failedToPlayToEnd with the item's serial (on the main thread).
// - stopAndRelease() is the one call that is safe from another thread: it pauses, drops the
//   observers and the item, so that a replaced player can be wound down off the main thread; a
//   seek still pending then completes (on the main thread) with finished = false.
// - Players that make pictures show one frame at a time (currentFrame) and say when it changes.
// Main thread only otherwise.
#pragma once

#include "core/media_time.h"
#include "platform/av/frame.h"
#include "platform/av/player_item.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace tovalen {

class Player : public QObject {
  Q_OBJECT

 public:
  using SeekCompletion = std::function<void(bool finished)>;
  using TimeObserver = std::function<void(const MediaTime& time)>;
  using TimeObserverToken = uint64_t;

  explicit Player(QObject* parent = nullptr);
  ~Player() override;

  /// The item being played, or null.
  virtual std::shared_ptr<PlayerItem> currentItem() const = 0;
  /// Plays ITEM (or nothing) from time zero, keeping the rate.
  virtual void replaceCurrentItem(std::shared_ptr<PlayerItem> item) = 0;

  /// The playback rate (0 = paused).
  virtual float rate() const = 0;
  /// Sets the playback rate; negative values are treated as 0.
  virtual void setRate(float rate) = 0;
  /// setRate(1).
  void play() { setRate(1.0f); }
  /// setRate(0).
  void pause() { setRate(0.0f); }

  /// The current position in the item (zero without an item).
  virtual MediaTime currentTime() const = 0;
  /// Seeks to TARGET within the tolerances; COMPLETION runs on the main thread.
  virtual void seek(const MediaTime& target, const MediaTime& toleranceBefore,
                    const MediaTime& toleranceAfter, SeekCompletion completion) = 0;

  /// Adds a periodic observer called every INTERVAL of playback; returns its token.
  TimeObserverToken addPeriodicTimeObserver(const MediaTime& interval, TimeObserver observer);
  /// Removes the observer with TOKEN; unknown tokens are ignored.
  void removeTimeObserver(TimeObserverToken token);
  /// Number of installed time observers.
  int timeObserverCount() const { return static_cast<int>(observers_.size()); }

  /// Pauses and drops the item and observers; safe from any thread.
  virtual void stopAndRelease() = 0;

  /// The picture shown now (null before the first, and for players without pictures).
  virtual Frame currentFrame() const { return {}; }
  /// Pictures that were composed but passed over because their time had gone by when they came.
  virtual int64_t droppedFrameCount() const { return 0; }

 signals:
  /// Playback reached the end of the item with serial ITEMSERIAL.
  void didPlayToEnd(quint64 itemSerial);
  /// The item with serial ITEMSERIAL failed, and playback stopped before its end.
  void failedToPlayToEnd(quint64 itemSerial);
  /// currentFrame() changed.
  void frameChanged();

 protected:
  struct ObserverEntry {
    MediaTime interval;
    TimeObserver callback;
  };
  /// Calls every observer with TIME (main thread).
  void notifyTimeObservers(const MediaTime& time);
  /// Shortest observer interval, or invalid when there is none.
  MediaTime shortestObserverInterval() const;
  /// Drops every observer.
  void clearTimeObservers() { observers_.clear(); }
  /// Moves ITEM to STATUS (with ERROR for a failure) once its sources are opened or have failed.
  static void setItemStatus(PlayerItem& item, PlayerItemStatus status, std::optional<QString> error = std::nullopt) {
    item.setStatus(status, std::move(error));
  }

 private:
  std::map<TimeObserverToken, ObserverEntry> observers_;
  TimeObserverToken nextToken_ = 1;
};

}  // namespace tovalen
