#include "platform/av/player_item.h"

namespace tovalen {

namespace {
std::atomic<uint64_t> nextItemSerial{1};
}

PlayerItem::PlayerItem() : serial_(nextItemSerial.fetch_add(1)) {}

PlayerItem::~PlayerItem() = default;

std::optional<QString> PlayerItem::error() const {
  std::lock_guard lock(errorMutex_);
  return error_;
}

void PlayerItem::setStatus(PlayerItemStatus status, std::optional<QString> error) {
  {
    std::lock_guard lock(errorMutex_);
    error_ = std::move(error);
  }
  status_.store(status);
}

}  // namespace tovalen
