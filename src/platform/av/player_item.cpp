/*
 * Keeps the state of one playable item readable while another thread changes it. The status is an
 * atomic; the error, the video composition and the audio mix share one mutex. Settings are handed
 * out as shared pointers to const objects, so a setter swaps the pointer and a reader keeps the
 * object it took.
 */
#include "platform/av/player_item.h"

namespace tovalen {

namespace {
std::atomic<uint64_t> nextItemSerial{1};
}

PlayerItem::PlayerItem() : serial_(nextItemSerial.fetch_add(1)) {}

PlayerItem::PlayerItem(const Composition& asset)
    : serial_(nextItemSerial.fetch_add(1)), composition_(std::make_shared<const Composition>(asset)) {}

PlayerItem::~PlayerItem() = default;

MediaTime PlayerItem::duration() const {
  if (!composition_ || status() != PlayerItemStatus::ReadyToPlay) return MediaTime::indefinite();
  return composition_->duration();
}

std::optional<QString> PlayerItem::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void PlayerItem::setStatus(PlayerItemStatus status, std::optional<QString> error) {
  {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
  }
  // Stored after the error, so a thread that sees Failed finds that failure's error already in
  // place.
  status_.store(status);
}

std::shared_ptr<const VideoComposition> PlayerItem::videoComposition() const {
  std::lock_guard lock(mutex_);
  return videoComposition_;
}

void PlayerItem::setVideoComposition(std::optional<VideoComposition> videoComposition) {
  auto made = videoComposition ? std::make_shared<const VideoComposition>(std::move(*videoComposition)) : nullptr;
  std::lock_guard lock(mutex_);
  videoComposition_ = std::move(made);
}

std::shared_ptr<const AudioMix> PlayerItem::audioMix() const {
  std::lock_guard lock(mutex_);
  return audioMix_;
}

void PlayerItem::setAudioMix(std::optional<AudioMix> mix) {
  auto made = mix ? std::make_shared<const AudioMix>(std::move(*mix)) : nullptr;
  std::lock_guard lock(mutex_);
  audioMix_ = std::move(made);
}

}  // namespace tovalen
