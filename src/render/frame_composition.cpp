// NoltVideoCompositor::renderFrame: one frame of an instruction, layer by layer.
//
// The steps run in a fixed order, each over its list of the instruction in the list's order:
// video clips (placed full screen, in split or quad cells or as picture-in-picture insets), image
// tracks, page curls, text, shapes, drawings, effects, emoji. Each step appends (lane, picture)
// entries; the entries are then stacked over the background in ascending lane order, stable
// within a lane, so on one lane the step order decides what is in front.
//
// Everything is in frame coordinates (origin at the lower left, y up). Pictures stay lazy: each
// source is resampled once, when the frame is rendered into its output buffer.
#include "render/nolt_video_compositor.h"

#include "render/effect_renderer.h"
#include "render/layout_cells.h"
#include "render/look_renderer.h"
#include "render/lut_entry.h"
#include "render/nolt_video_instruction.h"
#include "render/overlay_layers.h"

#include <algorithm>
#include <cmath>

namespace tovalen {

namespace {

using image::Picture;

// The map that scales a picture by K and moves its lower-left corner to (X, Y).
QTransform scaleThenMove(double k, double x, double y) { return QTransform(k, 0, 0, k, x, y); }

// True when TRACK's span [start, end) holds TIME. Overlays are listed per slice, and a slice can
// start a little before an overlay does (slices are rounded); the frame shows only what is on.
bool holds(const EditorTrack& track, const MediaTime& time) {
  return track.startTimeInTimeline <= time && time < track.endTimeInTimeline();
}

// True when a picture of extent E scaled by K fills CELL exactly (within a thousandth of a pixel).
bool fillsExactly(const QSizeF& e, double k, const QRectF& cell) {
  return std::abs(k * e.width() - cell.width()) < 1e-3 && std::abs(k * e.height() - cell.height()) < 1e-3;
}

// PICTURE (extent E at the origin) covering CELL, zoomed by CS and panned by PAN, cropped to CELL.
Picture placeInCell(const Picture& picture, const QSizeF& e, const QRectF& cell, double cs, const QPointF& pan) {
  const double k0 = std::max(cell.width() / e.width(), cell.height() / e.height()) * cs;
  const double sw = k0 * e.width(), sh = k0 * e.height();
  const double cx = cell.center().x() - pan.x() * (sw - cell.width()) / 2;
  const double cy = cell.center().y() + pan.y() * (sh - cell.height()) / 2;
  return picture.transformed(scaleThenMove(k0, cx - sw / 2, cy - sh / 2)).cropped(cell);
}

}  // namespace

Picture NoltVideoCompositor::renderFrame(const NoltVideoInstruction& instruction, const MediaTime& time,
                                         const SourceFrame& sourceFrame) const {
  return overBackground(frameLayers(instruction, time, sourceFrame), instruction);
}

Picture NoltVideoCompositor::overBackground(const LayerList& layers, const NoltVideoInstruction& instruction) {
  const QRectF frameRect(0, 0, instruction.renderSize.width(), instruction.renderSize.height());
  return layers.stacked(Picture::color(backgroundColor()).cropped(frameRect));
}

LayerList NoltVideoCompositor::frameLayers(const NoltVideoInstruction& instruction, const MediaTime& time,
                                           const SourceFrame& sourceFrame) const {
  const FrameGeometry g = FrameGeometry::make(instruction.renderSize, instruction.projectRenderSize);
  const double W = g.output.width(), H = g.output.height();
  const QRectF frameRect(0, 0, W, H);
  const bool preview = instruction.isPreview;
  LayerList layers;

  // Video clips.
  const QList<EditorTrack> tiled = videoClipsByLane(instruction.videoTracks, {LayoutPreference::split, LayoutPreference::quad});
  const QList<EditorTrack> insets = videoClipsByLane(instruction.videoTracks, {LayoutPreference::pip});
  for (const EditorTrack& track : instruction.videoTracks) {
    if (!sourceFrame) break;
    const auto mapped = instruction.trackMap.constFind(track.id());
    if (mapped == instruction.trackMap.constEnd()) continue;
    const std::optional<Frame> frame = sourceFrame(mapped.value());
    if (!frame || frame->isNull()) continue;
    Picture picture = pictureOfFrame(*frame);
    const QSizeF e(frame->width(), frame->height());
    if (track.requiresAutoMasking) picture = applyAIMasking(std::move(picture), track, preview);
    if (track.beautyIntensity > 0)
      picture = applyBeautyFilter(std::move(picture), track.beautyIntensity, QRectF(QPointF(0, 0), e), *frame);

    const double cs = usableCropScale(track.interpolatedCropScale(time));
    const QPointF pan = track.interpolatedPosition(time);
    // Shown as decoded (no masking or retouching, and no finish but a lookup table): a frame that
    // fills its cell exactly is also named as it is, for a drawing in YUV.
    const bool asIs = !track.requiresAutoMasking && !(track.beautyIntensity > 0) && looks::changesOnlyByTable(track, time);
    std::optional<PlainFrame> plain;
    const auto named = [&](const QRectF& target) {
      std::shared_ptr<const LUTEntry> table = track.lutURL ? cachedLookupTable(*track.lutURL, lutCache, lutFailures) : nullptr;
      if (table && table->cube().isNull()) table = nullptr;
      plain = PlainFrame{*frame, target, std::move(table)};
    };
    const auto inCell = [&](const QRectF& cell) {
      if (asIs && fillsExactly(e, std::max(cell.width() / e.width(), cell.height() / e.height()) * cs, cell)) named(cell);
      picture = placeInCell(picture, e, cell, cs, pan);
    };
    switch (track.layoutPreference) {
      case LayoutPreference::fullScreen:
        if (preview) {
          // The whole source, fitted and centred; zoom and pan are left to the canvas.
          const double k0 = std::min(W / e.width(), H / e.height());
          if (asIs && fillsExactly(e, k0, frameRect)) named(frameRect);
          picture = picture.transformed(scaleThenMove(k0, (W - k0 * e.width()) / 2, (H - k0 * e.height()) / 2));
        } else {
          const double k0 = std::max(W / e.width(), H / e.height()) * cs;
          const double sw = k0 * e.width(), sh = k0 * e.height();
          const double x = (W - sw) / 2 - pan.x() * (sw - W) / 2;
          const double y = (H - sh) / 2 + pan.y() * (sh - H) / 2;
          if (asIs && fillsExactly(e, k0, frameRect)) named(frameRect);
          picture = picture.transformed(scaleThenMove(k0, x, y)).cropped(frameRect);
        }
        break;
      case LayoutPreference::pip:
        inCell(pipCell(g.content, positionIn(insets, track)));
        break;
      case LayoutPreference::split:
      case LayoutPreference::quad:
        inCell(tiledCell(g.content, g.project, positionIn(tiled, track), int(tiled.size())));
        break;
    }
    layers.append(track.layerIndex, applyLook(std::move(picture), track, time), std::move(plain));
  }

  PageCurlPairs curls;
  appendImageTracks(instruction, time, g, layers, curls);
  appendPageCurls(curls, g, layers);

  // The drawn overlays, one layer each, taken in the order they are stacked: by lane, and within
  // a lane text, shapes, drawings, effects, then emoji, each in its list's order. Drawn in that
  // order, nothing drawn later can go under what is already drawn, so once the bitmaps held pass
  // the budget, what lies below is flattened into one: a frame of many titles at one moment holds
  // a bounded number of bytes however many there are.
  enum class Drawn { text, shape, drawing, effect, emoji };
  struct Overlay {
    int64_t lane;
    Drawn kind;
    const EditorTrack* track;
  };
  std::vector<Overlay> overlays;
  for (const EditorTrack& track : instruction.textTracks)
    if (holds(track, time)) overlays.push_back({track.layerIndex, Drawn::text, &track});
  for (const EditorTrack& track : instruction.shapeTracks) {
    // The live preview leaves static shapes to the editor canvas, which draws them editable.
    if (preview && track.overlayAnimation == TrackAnimation::none) continue;
    if (holds(track, time)) overlays.push_back({track.layerIndex, Drawn::shape, &track});
  }
  if (!instruction.leavesDrawingsToCanvas())  // else the canvas paints them over the frame
    for (const EditorTrack& track : instruction.drawingTracks)
      if (holds(track, time)) overlays.push_back({track.layerIndex, Drawn::drawing, &track});
  for (const EditorTrack& track : instruction.effectTracks) {
    if (!track.effectPayload) continue;
    const double e = (time - track.startTimeInTimeline).seconds();
    if (e >= 0 && e <= track.durationInTimeline().seconds()) overlays.push_back({track.layerIndex, Drawn::effect, &track});
  }
  for (const EditorTrack& track : instruction.emojiTracks)
    if (holds(track, time)) overlays.push_back({track.layerIndex, Drawn::emoji, &track});
  std::stable_sort(overlays.begin(), overlays.end(), [](const Overlay& a, const Overlay& b) { return a.lane < b.lane; });

  int64_t settled = layers.heldBytes();
  for (const Overlay& o : overlays) {
    const EditorTrack& track = *o.track;
    std::optional<LayerBitmap> bitmap;
    switch (o.kind) {
      case Drawn::text: bitmap = drawTextLayer(track, g, time); break;
      case Drawn::shape: bitmap = drawShapeLayer(track, g, time); break;
      case Drawn::drawing: bitmap = drawDrawingLayer(track, g, time); break;
      case Drawn::effect: {
        const double e = (time - track.startTimeInTimeline).seconds();
        bitmap = EffectRenderer::render(*track.effectPayload, e, track.durationInTimeline().seconds(), int(W), int(H));
        break;
      }
      case Drawn::emoji: bitmap = drawEmojiLayer(track, g, time); break;
    }
    if (!bitmap || bitmap->image.isNull()) continue;
    image::Picture picture = pictureOfLayer(*bitmap);
    if (o.kind == Drawn::emoji) picture = applyLook(std::move(picture), track, time);
    layers.append(track.layerIndex, std::move(picture), std::nullopt, bitmap->image.sizeInBytes());
    if (layers.heldBytes() - settled > drawnLayerBytes) {
      layers.flattenThrough(track.layerIndex, frameRect);
      settled = layers.heldBytes();
    }
  }

  return layers;
}

std::optional<int32_t> NoltVideoCompositor::wholeFrameSourceTrack(const VideoCompositionInstruction& base,
                                                                  const MediaTime& time) const {
  const auto* instruction = dynamic_cast<const NoltVideoInstruction*>(&base);
  if (!instruction || instruction->isPreview || instruction->videoTracks.size() != 1) return std::nullopt;
  const EditorTrack& track = instruction->videoTracks.front();
  if (track.layoutPreference != LayoutPreference::fullScreen || track.requiresAutoMasking || track.beautyIntensity > 0 ||
      usableCropScale(track.interpolatedCropScale(time)) != 1.0 || !looks::changesOnlyByTable(track, time))
    return std::nullopt;
  // Anything renderFrame would lay over the clip.
  const auto showing = [&](const QList<EditorTrack>& list) {
    return std::any_of(list.begin(), list.end(), [&](const EditorTrack& t) { return holds(t, time); });
  };
  if (showing(instruction->imageTracks) || showing(instruction->textTracks) || showing(instruction->shapeTracks) ||
      showing(instruction->drawingTracks) || showing(instruction->emojiTracks))
    return std::nullopt;
  for (const EditorTrack& t : instruction->effectTracks) {
    if (!t.effectPayload) continue;
    const double e = (time - t.startTimeInTimeline).seconds();
    if (e >= 0 && e <= t.durationInTimeline().seconds()) return std::nullopt;
  }
  const auto mapped = instruction->trackMap.constFind(track.id());
  if (mapped == instruction->trackMap.constEnd()) return std::nullopt;
  return mapped.value();
}

}  // namespace tovalen
