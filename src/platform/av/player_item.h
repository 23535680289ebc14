// A player item: one playable timeline handed to a Player.
//
// The item's status goes from unknown to ready-to-play or failed once its sources are opened;
// status and error are readable from any thread (the engine's status watch polls them off the
// main thread). The duration is indefinite until the item is ready. Each item carries a serial
// number that is unique in the process, so the end-of-playback notification can name the item it
// belongs to without handing out pointers.
#pragma once

#include "core/media_time.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace tovalen {

enum class PlayerItemStatus { Unknown, ReadyToPlay, Failed };

class PlayerItem {
 public:
  PlayerItem();
  virtual ~PlayerItem();
  PlayerItem(const PlayerItem&) = delete;
  PlayerItem& operator=(const PlayerItem&) = delete;

  /// Process-wide unique number of this item (never 0).
  uint64_t serial() const { return serial_; }

  /// Unknown, ready to play or failed; thread-safe.
  PlayerItemStatus status() const { return status_.load(); }
  /// The failure's description when the item failed with an error; thread-safe.
  std::optional<QString> error() const;
  /// The length of the item; indefinite until it is ready.
  virtual MediaTime duration() const = 0;

 protected:
  /// Moves the item to STATUS (with ERROR for a failure); thread-safe.
  void setStatus(PlayerItemStatus status, std::optional<QString> error = std::nullopt);

 private:
  const uint64_t serial_;
  std::atomic<PlayerItemStatus> status_{PlayerItemStatus::Unknown};
  mutable std::mutex errorMutex_;
  std::optional<QString> error_;
};

}  // namespace tovalen
