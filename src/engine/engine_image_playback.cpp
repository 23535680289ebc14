// The engine's own playback of image-only timelines: no player draws their picture, so a loop
// on the engine's clock moves the playhead and renders the frame under it through the private
// compositor. The loop alone moves the playhead while it runs; the player plays only the sound.
// At the end of the timeline playback stops with the playhead at the end and the timeline's last
// frame on screen.
//
// A frame is drawn on a worker, never on the main thread (a large photo or a long stroke takes
// a good part of a second), one at a time: the picture before stays until the new one arrives,
// and a frame that arrives after a newer one was asked for, or after the picture was set
// otherwise, is dropped. While a frame is drawn the loop moves the playhead on and asks for no
// other; the next tick after it arrives draws the time the playhead then shows.
//
// The frame lies beneath the editor canvas, which paints every drawing over it (editable, at the
// screen's resolution), as it does over the player's picture: the frame leaves the drawings out,
// or they would be laid down twice (a translucent stroke twice as dense, every edge thicker).
#include "engine/nolt_editor_engine.h"

#include "editing/timeline_queries.h"
#include "platform/av/player.h"
#include "platform/av/player_item.h"
#include "platform/av/video_composition.h"
#include "platform/system/worker.h"
#include "render/nolt_video_instruction.h"

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace tovalen {

using namespace std::chrono_literals;

bool NoltEditorEngine::isImageOnlyTimeline() const { return tovalen::isImageOnlyTimeline(tracks_); }

bool NoltEditorEngine::isImagePlaybackRunning() const { return imagePlaybackTask_.isPending(); }

void NoltEditorEngine::setImageOnlyFrame(std::optional<QImage> v) {
  // Newer than any frame still being drawn.
  ++frameSerial_;
  frameWaiting_.reset();
  storeImageOnlyFrame(std::move(v));
}

void NoltEditorEngine::storeImageOnlyFrame(std::optional<QImage> v) {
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
  loop.end = masterDuration_;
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
    finishImagePlayback();
    return;
  }
  const MediaTime t = MediaTime::fromSeconds(position, 600);
  setCurrentTime(t);
  if (!frameDrawing_) renderImageOnlyFrame(t, loop.instructions, loop.compositor);
  QPointer<NoltEditorEngine> self(this);
  const auto interval = std::chrono::milliseconds(std::max<int64_t>(1, std::llround(loop.frameInterval * 1000.0)));
  imagePlaybackTask_.start(interval, [self] { if (self) self->imagePlaybackTick(); });
}

void NoltEditorEngine::finishImagePlayback() {
  const MediaTime end = imageLoop_.end;
  const std::vector<CachedInstruction> instructions = std::move(imageLoop_.instructions);
  const std::shared_ptr<ImageOnlyCompositor> compositor = imageLoop_.compositor;
  // Paused while the loop still runs, so that the player's own time does not move the playhead.
  player_->pause();
  cancelImagePlayback();
  // The playhead stops at the end, not at the tick before it.
  if (currentTime_ < end) setCurrentTime(end);
  setIsPlaying(false);
  // A frame still being drawn, for an earlier time, is dropped when it arrives: the timeline's
  // last frame is drawn after it, the picture before staying on screen meanwhile.
  renderImageOnlyFrame(end, instructions, compositor);
}

void NoltEditorEngine::renderImageOnlyFrame(const MediaTime& playhead,
                                            const std::vector<CachedInstruction>& instructions,
                                            const std::shared_ptr<ImageOnlyCompositor>& compositor) {
  // At the end of the timeline (the item's, whose silence lasts as long), its last frame, as the
  // player shows a timeline with video there.
  const std::shared_ptr<PlayerItem> item = player_ ? player_->currentItem() : nullptr;
  const MediaTime end = item && item->composition() ? item->composition()->duration() : masterDuration_;
  const MediaTime time = shownFrameTime(playhead, end, MediaTime::make(1, effectiveFPS()));
  const CachedInstruction* match = nullptr;
  for (const CachedInstruction& i : instructions) {
    if (i.timeRange.containsTime(time)) {
      match = &i;
      break;
    }
  }
  if (!match || !compositor) return;
  FrameRequest request{time, {match->timeRange, beneathCanvas(match->instruction)}, compositor, ++frameSerial_};
  if (frameDrawing_) {
    frameWaiting_ = std::move(request);
    return;
  }
  startFrameDrawing(std::move(request));
}

void NoltEditorEngine::startFrameDrawing(FrameRequest request) {
  frameDrawing_ = true;
  beginWork();
  const uint64_t serial = request.serial;
  // The request keeps the compositor and the instruction alive; a frame that arrives after the
  // engine has gone is not handed over.
  Worker::run(
      this,
      [request = std::move(request)](const CancelToken&) {
        return request.compositor->renderFrame(request.instruction, request.time);
      },
      [this, serial](MediaResult<QImage> image) {
        imageOnlyFrameDrawn(serial, image ? std::optional<QImage>(std::move(image.value())) : std::nullopt);
      });
}

void NoltEditorEngine::imageOnlyFrameDrawn(uint64_t serial, std::optional<QImage> image) {
  frameDrawing_ = false;
  // No frame keeps the picture before; a null image (the conversion failed) clears it.
  if (serial == frameSerial_ && image) storeImageOnlyFrame(image->isNull() ? std::nullopt : std::move(image));
  if (frameWaiting_) startFrameDrawing(*std::exchange(frameWaiting_, std::nullopt));
  endWork();
}

}  // namespace tovalen
