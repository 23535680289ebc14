// Page flips: the roles of the clips in a frame, the pairing of held-back curl pictures per lane
// and the curl itself (the kernel is the picture library's).
#include "render/page_flip.h"

#include "platform/image/page_curl.h"
#include "render/nolt_video_compositor.h"
#include "render/nolt_video_instruction.h"

#include <algorithm>
#include <cmath>

namespace tovalen {

namespace {

enum class FlipMode { slide, curl };

// How TRANSITION is drawn: the live preview slides instead of curling.
FlipMode modeOf(ImageTransition transition, bool preview) {
  return transition == ImageTransition::pageCurl && !preview ? FlipMode::curl : FlipMode::slide;
}

}  // namespace

bool NoltVideoCompositor::isPageFlipPredecessor(const EditorTrack& candidate, const EditorTrack& track) {
  return candidate.id() != track.id() && candidate.layerIndex == track.layerIndex && candidate.imageTransition &&
         candidate.imageTransitionDuration > 0 && candidate.startTimeInTimeline < track.startTimeInTimeline &&
         track.startTimeInTimeline.seconds() + 0.01 < candidate.endTimeInTimeline().seconds();
}

PageFlipRole pageFlipRole(const NoltVideoInstruction& instruction, const EditorTrack& track, const MediaTime& time,
                          double slideWidth) {
  PageFlipRole role;
  const double now = time.seconds();
  const double start = track.startTimeInTimeline.seconds();

  // Coming in while a predecessor on the lane is still going out; this wins over going out.
  for (const EditorTrack& before : instruction.imageTracks) {
    if (!NoltVideoCompositor::isPageFlipPredecessor(before, track)) continue;
    if (start <= now && now < before.endTimeInTimeline().seconds()) {
      const double q = std::max((now - start) / before.imageTransitionDuration, 0.0);
      if (modeOf(*before.imageTransition, instruction.isPreview) == FlipMode::curl) {
        role.hold = PageFlipRole::Hold::incoming;
      } else {
        role.slideOffset = q < 1 ? (1 - q) * slideWidth : 0;
      }
      return role;
    }
    break;  // only the first predecessor counts
  }

  // Going out over the last d seconds of the clip.
  const double d = track.imageTransitionDuration;
  if (!track.imageTransition || !(d > 0)) return role;
  const double t = now - start;
  const double length = track.durationInTimeline().seconds();
  if (!(length - d <= t)) return role;
  const double p = std::clamp((t - (length - d)) / d, 0.0, 1.0);
  if (modeOf(*track.imageTransition, instruction.isPreview) == FlipMode::curl) {
    role.hold = PageFlipRole::Hold::outgoing;
    role.progress = p;
  } else {
    role.slideOffset = -p * slideWidth;
  }
  return role;
}

std::optional<image::Picture> NoltVideoCompositor::renderPageCurl(const image::Picture& outgoing,
                                                                  const image::Picture& incoming, double progress,
                                                                  const QRectF& extent) const {
  const int w = int(std::lround(extent.width())), h = int(std::lround(extent.height()));
  if (w <= 0 || h <= 0) return std::nullopt;
  // The ramp is made once per size; frames drawn at once read and replace it under its lock.
  const QSizeF size(w, h);
  std::shared_ptr<const CurlShading> shading = curlShadingCache.get();
  if (!shading || shading->size != size) {
    shading = std::make_shared<const CurlShading>(CurlShading{size, image::horizontalRamp(w)});
    curlShadingCache.set(shading);
  }
  // Both pictures as pixels of the extent, the incoming one becoming the result.
  const QTransform toExtent = QTransform::fromTranslate(-extent.x(), -extent.y());
  QImage sheet(w, h, QImage::Format_RGBA8888_Premultiplied);
  QImage result(w, h, QImage::Format_RGBA8888_Premultiplied);
  if (sheet.isNull() || result.isNull()) return std::nullopt;
  outgoing.transformed(toExtent).renderPremultiplied(sheet.bits(), int(sheet.bytesPerLine()), w, h);
  incoming.transformed(toExtent).renderPremultiplied(result.bits(), int(result.bytesPerLine()), w, h);
  image::PageCurlParams params;
  params.progress = progress;
  params.radius = std::max(0.06 * extent.width(), 50.0);
  params.backsideGain = 0.7;
  image::drawPageCurl(sheet, result, params, shading->ramp);
  return image::Picture::fromImage(result).transformed(QTransform::fromTranslate(extent.x(), extent.y())).cropped(extent);
}

void NoltVideoCompositor::appendPageCurls(const PageCurlPairs& curls, const FrameGeometry& frame,
                                          LayerList& layers) const {
  const QRectF extent(QPointF(0, 0), frame.output);
  for (const auto& [lane, outgoing] : curls.pendingPageCurls) {
    image::Picture result = outgoing.picture;
    const auto target = curls.pageCurlTargets.find(lane);
    if (target != curls.pageCurlTargets.end())
      if (std::optional<image::Picture> curl = renderPageCurl(outgoing.picture, target->second, outgoing.progress, extent))
        result = std::move(*curl);
    layers.append(lane, std::move(result));
  }
  // An incoming picture whose outgoing partner is not on screen is drawn as it is.
  for (const auto& [lane, incoming] : curls.pageCurlTargets)
    if (!curls.pendingPageCurls.contains(lane)) layers.append(lane, incoming);
}

}  // namespace tovalen
