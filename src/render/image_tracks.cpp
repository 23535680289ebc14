// The image-track step of a frame: every still image of the slice, read once through the image
// cache (one that cannot be read is left out, and fails a frame written to a file), then masked, beautified, placed (by its fit box, or covering the canvas with its pan
// and zoom), revealed by the drawing hand, given its look, moved or held back by a page flip,
// animated, and put on its lane.
#include "platform/image/image_file.h"
#include "platform/system/console_log.h"
#include "render/hand_pen.h"
#include "render/nolt_video_compositor.h"
#include "render/nolt_video_instruction.h"
#include "render/overlay_layers.h"
#include "render/page_flip.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tovalen {

namespace {

using image::Picture;

// IMAGE (its extent at the origin) placed for TRACK in frame G at TIME, or nothing when its size
// leaves nothing to draw. P is the track's position, A its anchor.
std::optional<Picture> place(const Picture& image, const EditorTrack& track, const FrameGeometry& g,
                             const MediaTime& time, const QPointF& p, const QPointF& a) {
  const QRectF c = g.content;
  const QSizeF size = image.extent().size();
  const float cs = track.interpolatedCropScale(time);
  const bool keyedPosition = !track.positionKeyframes().isEmpty();
  QTransform map;
  bool panAndScan = false;
  if (!track.cropScaleKeyframes().isEmpty() || cs != 1 || keyedPosition) {
    // Pan and scan: cover the canvas, zoom further by the crop scale, pan within the overhang.
    panAndScan = true;
    const double scale = std::max(c.width() / size.width(), c.height() / size.height()) * usableCropScale(cs);
    const QPointF pan = keyedPosition ? p : QPointF(2 * (p.x() - 0.5), 2 * (p.y() - 0.5));
    const double sw = scale * size.width(), sh = scale * size.height();
    const double x = c.center().x() - sw / 2 - 0.5 * (sw - c.width()) * pan.x();
    const double y = c.center().y() - sh / 2 + 0.5 * (sh - c.height()) * pan.y();
    map = QTransform(scale, 0, 0, scale, x, y);
  } else {
    // Fit box: the box on the canvas, the picture scaled uniformly into it (stretched to it in
    // stretch mode) and centred on the anchor.
    double sx = c.width() * track.boxSize.width() / size.width();
    double sy = c.height() * track.boxSize.height() / size.height();
    if (track.imageFitMode != ImageFitMode::stretch) sx = sy = std::min(sx, sy);
    map = QTransform(sx, 0, 0, sy, a.x() - sx * size.width() / 2, a.y() - sy * size.height() / 2);
  }
  if (!(map.m11() > 0 && map.m22() > 0 && std::isfinite(map.m11() * map.m22() + map.dx() + map.dy()))) return std::nullopt;
  const Picture placed = image.transformed(map);
  return panAndScan ? placed.cropped(QRectF(QPointF(0, 0), g.output)) : placed;
}

// PICTURE revealed from the left up to PROGRESS of its width, with HAND (when not null) drawing
// at the edge, bobbing four times a second of a clip of DURATION seconds.
Picture revealed(const Picture& picture, double progress, double duration, const Picture* hand) {
  const QRectF e = picture.extent();
  Picture out = picture.cropped(QRectF(e.x(), e.y(), progress * e.width(), e.height()));
  const QSizeF handSize = hand ? hand->extent().size() : QSizeF();
  if (handSize.isEmpty()) return out;
  const double scale = 0.4 * e.height() / handSize.height();
  const double handWidth = scale * handSize.width(), handHeight = 0.4 * e.height();
  const double wobble = std::sin(2 * std::numbers::pi * 4 * progress * duration) * 0.5 * 0.85 * e.height();
  const double x = e.x() + progress * e.width() - 0.05 * handWidth;
  const double y = e.center().y() + wobble - 0.75 * handHeight;
  return hand->transformed(QTransform(scale, 0, 0, scale, x, y)).compositedOver(out);
}

}  // namespace

std::shared_ptr<const Picture> NoltVideoCompositor::loadImage(const QUrl& url, std::optional<QString>* refusal) const {
  // Kept while its file holds the bytes it was read from: a file written again is read again.
  if (std::shared_ptr<const Picture> cached = imageCache.object(url)) {
    const std::shared_ptr<const ImageOrigin> origin = imageOrigins_.object(url);
    if (origin && origin->picture.lock() == cached && origin->identity.matches(url.toLocalFile())) return cached;
    imageCache.removeObject(url);
  }
  QImage decoded;
  std::optional<FileIdentity> readFrom;
  if (const std::optional<QString> refused = image::readImageFileToDraw(url, &decoded, nullptr, &readFrom)) {
    // Tried again on every frame (the file may be fixed), reported once.
    if (!imageRefusals_.object(*refused)) {
      imageRefusals_.setObject(*refused, std::make_shared<const bool>(true));
      ConsoleLog::line(QStringLiteral("⚠️ Compositor: Image not loaded: ") + ConsoleLog::outside(*refused));
    }
    if (refusal) *refusal = refused;
    return nullptr;
  }
  // Shares the decoded pixels; a picture without transparency is drawn as opaque.
  auto pixels = std::make_shared<const QImage>(decoded);
  auto picture = std::make_shared<const Picture>(Picture::fromRgba(pixels->constBits(), pixels->width(), pixels->height(),
                                                                   int(pixels->bytesPerLine()),
                                                                   pixels->format() == QImage::Format_RGBX8888, pixels));
  imageCache.setObject(url, picture, int64_t(decoded.sizeInBytes()));
  if (readFrom) imageOrigins_.setObject(url, std::make_shared<const ImageOrigin>(ImageOrigin{*readFrom, picture}), kImageOriginBytes);
  return picture;
}

void NoltVideoCompositor::appendImageTracks(const NoltVideoInstruction& instruction, const MediaTime& time,
                                            const FrameGeometry& g, LayerList& layers, PageCurlPairs& curls) const {
  for (const EditorTrack& track : instruction.imageTracks) {
    if (!track.imageURL) continue;
    // As for the other overlays: a slice can start a little before the clip does (slices are
    // rounded), and the frame shows only what is on.
    if (time < track.startTimeInTimeline || !(time < track.endTimeInTimeline())) continue;
    std::optional<QString> refused;
    const std::shared_ptr<const Picture> source = loadImage(*track.imageURL, &refused);
    if (!source) {
      // Playback leaves the picture out; a frame written to a file would show it missing.
      if (instruction.needsEveryPicture && refused) layers.setMissingPicture(*refused);
      continue;
    }
    Picture picture = *source;
    if (track.requiresAutoMasking) {
      picture = applyAIMasking(std::move(picture), track, instruction.isPreview);
      imageCache.removeObject(*track.imageURL);  // masked afresh from the file every frame
    }
    if (track.beautyIntensity > 0) {
      const QRectF extent = picture.extent();
      picture = applyBeautyFilter(std::move(picture), track.beautyIntensity, extent, Frame());
    }

    const double elapsed = (time - track.startTimeInTimeline).seconds();
    const double duration = track.durationInTimeline().seconds();
    const double progress = duration > 0 ? std::clamp(elapsed / duration, 0.0, 1.0) : 1.0;
    const QPointF p = track.positionKeyframes().isEmpty() ? track.normalizedTextPosition : track.interpolatedPosition(time);
    const QPointF anchor = g.pointAt(p);
    std::optional<Picture> placed = place(picture, track, g, time, p, anchor);
    if (!placed) continue;
    picture = std::move(*placed);

    if (track.isHandDrawn) {
      static const auto handPen = std::make_shared<const Picture>(Picture::fromImage(handPenImage()));
      std::shared_ptr<const Picture> hand = track.handImageURL ? loadImage(*track.handImageURL) : nullptr;
      if (!hand) hand = handPen;
      picture = revealed(picture, progress, duration, hand.get());
    }

    picture = applyLook(std::move(picture), track, time);

    const PageFlipRole role = pageFlipRole(instruction, track, time, g.content.width());
    if (role.hold == PageFlipRole::Hold::outgoing) {
      curls.pendingPageCurls[track.layerIndex] = {std::move(picture), role.progress};
      continue;
    }
    if (role.hold == PageFlipRole::Hold::incoming) {
      curls.pageCurlTargets[track.layerIndex] = std::move(picture);
      continue;
    }
    if (role.slideOffset != 0) picture = picture.transformed(QTransform::fromTranslate(role.slideOffset, 0));

    if (track.overlayAnimation != TrackAnimation::none) {
      const AnimationParameters a =
          animationParameters(track.overlayAnimation, elapsed, g.content.height() * track.boxSize.height());
      if (!a.isIdentity() && std::isfinite(a.s + a.dx + a.dy + a.r))
        picture = picture.transformed(animationTransform(a, anchor));
    }
    layers.append(track.layerIndex, std::move(picture));
  }
}

}  // namespace tovalen
