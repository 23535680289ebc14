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

#include "core/media_error.h"
#include "core/media_time.h"
#include "model/editor_track.h"
#include "platform/av/frame.h"
#include "platform/av/video_composition.h"
#include "platform/image/picture.h"
#include "platform/system/file_identity.h"
#include "platform/system/locked_cache.h"
#include "platform/vision/vision_detectors.h"
#include "render/frame_geometry.h"
#include "render/frame_picture.h"
#include "render/lut_cache.h"

#include <QColor>
#include <QSize>
#include <QSizeF>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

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
    QSizeF size;                ///< the picture size it was made for
    std::vector<uint8_t> ramp;  ///< the grey level of each column, black at the left to white (every row alike)
  };

  /// The pictures of page curls held back while the image tracks of one frame are placed.
  struct PageCurlPairs {
    /// An outgoing picture and how far its curl has come.
    struct Outgoing {
      image::Picture picture;  ///< placed and finished by its look
      double progress = 0;     ///< 0 to 1
    };
    std::map<int64_t, Outgoing> pendingPageCurls;        ///< lane -> the outgoing picture and its progress
    std::map<int64_t, image::Picture> pageCurlTargets;   ///< lane -> the incoming picture
  };

  /// The largest total of decoded image bytes the image cache keeps.
  static constexpr int64_t kImageCacheBytes = int64_t(512) << 20;
  /// The bytes of drawn overlay bitmaps (titles, shapes, drawings, effects, emoji) a frame holds
  /// before it flattens those stacked so far into one bitmap of at most the frame's size.
  static constexpr int64_t kDrawnLayerBytes = int64_t(64) << 20;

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
  /// of domain "Tovalen" (code 1 for a NoltVideoInstruction, 0 for another class), and so does a
  /// frame for output that needs a picture that cannot be read (missingPictureError).
  void startVideoCompositionRequest(std::shared_ptr<VideoCompositionRequest> request) override;

  /// The composition track of the one video clip that makes the whole exported frame at TIME:
  /// full screen, not zoomed, with no look, fade, masking or smoothing (a lookup table is
  /// allowed), and no overlay, image or effect showing. Nothing for the live preview or any other frame.
  std::optional<int32_t> wholeFrameSourceTrack(const VideoCompositionInstruction& instruction,
                                               const MediaTime& time) const override;
  /// SOURCE with the clip's lookup table applied in YUV (compositor_look.cpp); SOURCE itself when
  /// the clip names none or its file holds no usable table (the drawn frame ignores it too).
  std::optional<Frame> finishWholeFrame(const VideoCompositionInstruction& instruction, const MediaTime& time,
                                        const Frame& source) const override;

  /// The picture of INSTRUCTION at composition time TIME, showing the frame in (0, 0, W, H) of its
  /// render size; SOURCEFRAME may be empty (no video clip is drawn then). A picture that cannot be
  /// read is left out (a frame for output is drawn through renderPixelBuffer or a request, which
  /// fail then).
  image::Picture renderFrame(const NoltVideoInstruction& instruction, const MediaTime& time,
                             const SourceFrame& sourceFrame) const;
  /// The frame of INSTRUCTION at TIME drawn in YUV 4:2:0 at SIZE (the render size), into OUT when
  /// it is a YUV420P frame of that size: the topmost video clip that fills the frame unchanged but
  /// for its lookup table (`PlainFrame`) copied or scaled from its decoded planes, its table applied
  /// in YUV, and every layer over it drawn only
  /// within its own bounds (yuv_composition.cpp). Nothing, and nothing drawn, for the live preview
  /// and wherever no such clip fills the frame; the frame then needs renderFrame.
  std::optional<Frame> renderYuvFrame(const NoltVideoInstruction& instruction, const MediaTime& time,
                                      const SourceFrame& sourceFrame, QSize size, Frame out = {}) const;
  /// LAYERS (renderFrame's for a frame of SIZE) drawn in YUV as renderYuvFrame says; nothing when
  /// no plain clip fills the frame. With REST, the layers from the first that is not a decoded
  /// frame placed from its planes on are left undrawn and listed there, lowest first.
  static std::optional<Frame> drawInYuv(const LayerList& layers, QSize size, Frame out = {},
                                        std::vector<const LayerList::Entry*>* rest = nullptr);
  /// LAYERS drawn into OUT (RGBA8, the frame's size) for the screen: the clip that fills the
  /// frame and the insets over it in the clip's own YUV, converted once, then the other layers
  /// blended over the RGBA frame (their chroma kept whole). False, OUT unspecified, when no plain
  /// clip fills the frame (the frame then needs renderFrame).
  static bool drawForDisplay(const LayerList& layers, Frame& out);

  /// A new frame of the instruction's render size (each side truncated, at least 1) holding
  /// INSTRUCTION drawn at TIME without source frames; otherwise the error: no frame could be made,
  /// or a picture an instruction for output needs cannot be read (missingPictureError).
  MediaResult<Frame> renderPixelBuffer(const NoltVideoInstruction& instruction, const MediaTime& time) const;
  /// The error of a frame for output that needs a picture that cannot be read, REASON naming its
  /// file: "Missing or unreadable media: " and REASON (domain "Tovalen", code 2).
  static MediaError missingPictureError(const QString& reason);

  /// True when CANDIDATE is the outgoing clip of a page flip into TRACK: another clip on its lane
  /// with a transition of some length that starts before TRACK and ends more than 0.01 s after
  /// TRACK starts.
  static bool isPageFlipPredecessor(const EditorTrack& candidate, const EditorTrack& track);
  /// OUTGOING curling away over INCOMING at PROGRESS (0 to 1), both rendered within EXTENT,
  /// cropped to it; nothing when the pixels could not be had.
  std::optional<image::Picture> renderPageCurl(const image::Picture& outgoing, const image::Picture& incoming,
                                               double progress, const QRectF& extent) const;

  mutable LockedCache<QUrl, LUTEntry> lutCache;                                ///< parsed lookup tables per file
  mutable LutFailures lutFailures;                                             ///< files that held no usable table, by version
  mutable LockedCache<QUrl, image::Picture> imageCache{50, kImageCacheBytes};  ///< decoded pictures of image tracks per file
  mutable LockedSlot<CurlShading> curlShadingCache;                            ///< the page-curl shading of the last size
  /// The budget of drawn overlay bitmaps a frame holds (kDrawnLayerBytes; tests set less).
  int64_t drawnLayerBytes = kDrawnLayerBytes;
  /// The picture analyses of the masking and the beauty filter (the platform's; tests set their own
  /// before the first frame).
  std::shared_ptr<const vision::Detectors> detectors = vision::platformDetectors();

  /// The side of the pixellation blocks of faces and text, in source pixels.
  static constexpr int kPixellationCell = 20;

  /// The skin-tone table of the beauty filter, built once for the process: 32 x 32 x 32 entries
  /// of red, green, blue and alpha (red varying fastest), white for the colours of skin (in
  /// YCbCr: 0.27 < Cb < 0.53, Y > 0.18, 0.48 < Cr < 0.7), opaque black for the others.
  static const std::vector<float>& skinToneCubeData();
  /// The face mask of the beauty filter, the part of it in REGION (rows of the picture, top row
  /// first): black, white inside the ellipse of INSETFACE, black inside the ellipse of each of
  /// EYECUTOUTS (all three in picture coordinates within EXTENT, origin at the lower left), blurred
  /// by BLURRADIUS when above 0 (edges replicated); white all over when EXTENT is smaller than a
  /// pixel. Premultiplied RGBA8, grey; null when the memory cannot be had.
  static QImage makeFaceMask(const std::vector<QRectF>& eyeCutOuts, const QRectF& insetFace, double blurRadius,
                             const QRectF& extent, const QRect& region);

 private:
  // The source picture of TRACK with its subject removal and its faces and text pixellated
  // (compositor_masking.cpp). PREVIEW: a failed face or text analysis leaves the picture
  // unpixellated; every other render pixellates the whole picture then.
  image::Picture applyAIMasking(image::Picture picture, const EditorTrack& track, bool preview) const;
  // The source picture (covering SOURCEEXTENT) with the faces found in it retouched at INTENSITY
  // (above 0), one face after another (beauty_filter.cpp); faces are looked for in SOURCEFRAME
  // when it is not null (a video clip), else in the picture. Nothing found: the same picture.
  image::Picture applyBeautyFilter(image::Picture picture, float intensity, const QRectF& sourceExtent,
                                   const Frame& sourceFrame) const;
  image::Picture applyLook(image::Picture picture, const EditorTrack& track, const MediaTime& time) const;
  // LAYERS of a frame of INSTRUCTION stacked over the background, within the frame.
  static image::Picture overBackground(const LayerList& layers, const NoltVideoInstruction& instruction);
  // Every layer of the frame at TIME, as renderFrame stacks them over the background.
  LayerList frameLayers(const NoltVideoInstruction& instruction, const MediaTime& time, const SourceFrame& sourceFrame) const;
  // The image tracks of the frame (image_tracks.cpp), holding page-curl pictures back in CURLS,
  // then the curls paired per lane (page_flip.cpp).
  void appendImageTracks(const NoltVideoInstruction& instruction, const MediaTime& time, const FrameGeometry& frame,
                         LayerList& layers, PageCurlPairs& curls) const;
  void appendPageCurls(const PageCurlPairs& curls, const FrameGeometry& frame, LayerList& layers) const;
  // The decoded picture of the image file at URL, through the image cache; null when it cannot be
  // read, with the reason in *REFUSAL when given.
  std::shared_ptr<const image::Picture> loadImage(const QUrl& url, std::optional<QString>* refusal = nullptr) const;

  mutable LockedCache<QString, bool> imageRefusals_{256};  // refusals already reported, one line each
  // The file each picture of imageCache was read from, as it was then, with the picture: the
  // picture is used while the file still holds those bytes.
  struct ImageOrigin {
    FileIdentity identity;
    std::weak_ptr<const image::Picture> picture;
  };
  static constexpr int64_t kImageOriginBytes = 256;  // what one record holds, about
  mutable LockedCache<QUrl, ImageOrigin> imageOrigins_{0, int64_t(128) << 10};
};

}  // namespace tovalen
