// NoltVideoCompositor: the custom compositor of every video composition the editor builds.
//
// The media layer makes instances by itself and sends each one request per output frame, from
// its rendering threads and several at a time; every request is drawn on the calling thread and
// finished before `startVideoCompositionRequest` returns. What a frame shows is `renderFrame`:
// the dark grey background, then every active clip and overlay of the slice as a layer, stacked
// by lane (frame_composition.cpp). The engine also keeps a private instance and draws image-only
// timelines through `renderPixelBuffer`, without source frames.
//
// Frames share nothing but the instance's caches (decoded images, parsed lookup tables, the
// page-curl shading), each guarded by its own lock that is held only to look up or replace an
// entry.
#pragma once

#include "core/media_time.h"
#include "model/editor_track.h"
#include "platform/av/frame.h"
#include "platform/av/video_composition.h"
#include "platform/image/picture.h"
#include "render/frame_geometry.h"
#include "render/frame_picture.h"
#include "render/locked_cache.h"
#include "render/lut_cache.h"

#include <QColor>
#include <QSizeF>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tovalen {

class NoltVideoInstruction;
namespace ml {
class StyleModel;
}

class NoltVideoCompositor : public VideoCompositing {
 public:
  /// The decoded frame of a composition track at the frame's time, or nothing.
  using SourceFrame = std::function<std::optional<Frame>(int32_t trackID)>;

  /// The shading ramp of the page curl for one picture size.
  struct CurlShading {
    QSizeF size;            ///< the picture size it was made for
    image::Picture image;   ///< the ramp
  };

  NoltVideoCompositor();

  /// The background every frame is drawn over: opaque grey (0.1, 0.1, 0.1).
  static QColor backgroundColor();

  /// The process-wide cartoon models of the looks, each made on first use: the shipped network,
  /// or the classical stylizer when it cannot be loaded (a message says so once per process).
  static std::shared_ptr<const ml::StyleModel> animeGANModel();
  static std::shared_ptr<const ml::StyleModel> colorCartoonGANModel();

  /// YUV 4:2:0 first (converted only where a frame shows it), then RGBA8.
  std::vector<PixelFormat> sourcePixelFormats() const override;
  /// Draws the request's frame and finishes it before returning: an instruction of another
  /// class gives an opaque black frame; without an output frame the request fails with an error
  /// of domain "Tovalen" (code 1 for a NoltVideoInstruction, 0 for another class).
  void startVideoCompositionRequest(std::shared_ptr<VideoCompositionRequest> request) override;

  /// The picture of INSTRUCTION at composition time TIME, showing the frame in (0, 0, W, H) of its
  /// render size; SOURCEFRAME may be empty (no video clip is drawn then).
  image::Picture renderFrame(const NoltVideoInstruction& instruction, const MediaTime& time,
                             const SourceFrame& sourceFrame) const;
  /// A new frame of the instruction's render size (each side truncated, at least 1) holding
  /// INSTRUCTION drawn at TIME without source frames; nothing when no frame could be made.
  std::optional<Frame> renderPixelBuffer(const NoltVideoInstruction& instruction, const MediaTime& time) const;

  mutable LockedCache<QUrl, LUTEntry> lutCache;         ///< parsed lookup tables per file
  mutable LutFailures lutFailures;                      ///< files that held no usable table, by version
  LockedCache<QUrl, image::Picture> imageCache{50};     ///< decoded pictures of image tracks per file
  LockedSlot<CurlShading> curlShadingCache;             ///< the page-curl shading of the last size

 private:
  // The steps of a frame that later work fills in, each in its place of renderFrame.
  image::Picture applyAIMasking(image::Picture picture, const EditorTrack& track) const;
  image::Picture applyBeautyFilter(image::Picture picture, float intensity, const QRectF& sourceExtent,
                                   const Frame& sourceFrame) const;
  image::Picture applyLook(image::Picture picture, const EditorTrack& track, const MediaTime& time) const;
  void appendImageTracks(const NoltVideoInstruction& instruction, const MediaTime& time, const FrameGeometry& frame,
                         LayerList& layers) const;
  void appendPageCurls(const NoltVideoInstruction& instruction, const MediaTime& time, const FrameGeometry& frame,
                       LayerList& layers) const;
};

}  // namespace tovalen
