// The engine's own playback of image-only timelines: no player draws their picture, so a loop
// on the engine's clock moves the playhead and renders the frame under it through the private
// compositor.
#include "engine/nolt_editor_engine.h"

#include "editing/timeline_queries.h"
#include "platform/av/player.h"

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tovalen {

using namespace std::chrono_literals;

bool NoltEditorEngine::isImageOnlyTimeline() const { return tovalen::isImageOnlyTimeline(tracks_); }

bool NoltEditorEngine::isImagePlaybackRunning() const { return imagePlaybackTask_.isPending(); }

void NoltEditorEngine::setImageOnlyFrame(std::optional<QImage> v) {
  // Frames compare as image objects, not pixel by pixel: every new render is a new frame for the
  // observers, and a full-size frame is never compared byte for byte on the main thread.
  const bool same = imageOnlyFrame_.has_value() == v.has_value() &&
                    (!v || imageOnlyFrame_->cacheKey() == v->cacheKey());
  imageOnlyFrame_ = std::move(v);
  if (!same) emit imageOnlyFrameChanged();
}

void NoltEditorEngine::cancelImagePlayback() {
  if (imagePlaybackTask_.isPending() || imageLoop_.started) {
    imagePlaybackTask_.cancel();
    imageLoop_ = ImageLoop{};
    emit imagePlaybackTaskChanged();
  }
}

void NoltEditorEngine::startImagePlayback() {
  cancelImagePlayback();
  ImageLoop loop;
  loop.frameInterval = 1.0 / double(effectiveFPS());
  loop.total = masterDuration_.seconds();
  loop.instructions = cachedInstructions_;
  loop.compositor = services_.imageOnlyCompositor;
  imageLoop_ = std::move(loop);
  imageLoop_.started = true;
  QPointer<NoltEditorEngine> self(this);
  imagePlaybackTask_.start(0ms, [self] { if (self) self->imagePlaybackTick(); });
  emit imagePlaybackTaskChanged();
}

void NoltEditorEngine::imagePlaybackTick() {
  ImageLoop& loop = imageLoop_;
  if (!loop.started) return;
  if (!loop.begun) {
    loop.begun = true;
    loop.startTime = clock().nowSeconds();
    loop.startPosition = currentTime_.seconds();
  }
  if (!isPlaying_) {
    // Stopped by another writer: the loop ends, leaving its handle as it is.
    loop.started = false;
    return;
  }
  // The playhead follows the clock, not the number of frames drawn: a slow render draws fewer
  // frames but never slows the playhead.
  const double position = loop.startPosition + (clock().nowSeconds() - loop.startTime);
  if (loop.total <= position) {
    player_->pause();
    setIsPlaying(false);
    setImageOnlyFrame(std::nullopt);
    cancelImagePlayback();
    return;
  }
  const MediaTime t = MediaTime::fromSeconds(position, 600);
  setCurrentTime(t);
  renderImageOnlyFrame(t, loop.instructions, loop.compositor);
  QPointer<NoltEditorEngine> self(this);
  const auto interval = std::chrono::milliseconds(std::max<int64_t>(1, std::llround(loop.frameInterval * 1000.0)));
  imagePlaybackTask_.start(interval, [self] { if (self) self->imagePlaybackTick(); });
}

void NoltEditorEngine::renderImageOnlyFrame(const MediaTime& time,
                                            const std::vector<CachedInstruction>& instructions,
                                            const std::shared_ptr<ImageOnlyCompositor>& compositor) {
  const CachedInstruction* match = nullptr;
  for (const CachedInstruction& i : instructions) {
    if (i.timeRange.containsTime(time)) {
      match = &i;
      break;
    }
  }
  if (!match || !compositor) return;
  const std::optional<QImage> image = compositor->renderFrame(*match, time);
  if (!image) return;
  setImageOnlyFrame(image->isNull() ? std::nullopt : image);
}

}  // namespace tovalen
