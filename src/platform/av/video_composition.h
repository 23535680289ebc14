// Video compositions: how the pictures of a composition's video tracks become one picture per
// frame, drawn by a custom compositor.
//
// Design:
// - A `VideoComposition` names the compositor (a factory that makes an instance per renderer or
//   player item), the render size, the frame duration and a list of instructions, each covering a
//   time range. The instruction for a time is the first whose range holds it; where none does,
//   the frame is opaque black and the compositor is not asked.
// - For every output frame the renderer (or player) makes a `VideoCompositionRequest`: the
//   composition time, the instruction for it, the decoded frame of each composition track the
//   instruction requires at that time (none where the track is empty there), and a render context
//   that hands out output frames from a bounded pool. The compositor finishes each request exactly
//   once: with a composed frame, with an error, or as cancelled. It may finish on another thread
//   than the one that started the request; the requester waits for the finish.
// - Compositors may be given several requests at once from different threads; whatever they
//   share between requests they guard themselves.
// - Instructions are immutable once handed over and shared between threads (`shared_ptr<const>`).
//   Source and output frames are RGBA8 unless the compositor asks for YUV sources; a consumer
//   that encodes YUV again may take YUV 4:2:0 output frames (`acceptsYuvFrames`); one that shows
//   RGBA8 frames may let the compositor draw in YUV and convert the finished frame once
//   (`drawsInYuvForDisplay`).
#pragma once

#include "core/media_error.h"
#include "core/media_time.h"
#include "platform/av/frame.h"

#include <QSize>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tovalen {

/// What a compositor draws over one time range of a composition. Subclasses add their own data.
class VideoCompositionInstruction {
 public:
  virtual ~VideoCompositionInstruction();

  MediaTimeRange timeRange;           ///< the stretch of composition time covered
  bool enablePostProcessing = false;  ///< unused by this media layer; kept for the compositor's own use
  bool containsTweening = false;      ///< false: frames of the range may still differ (every frame is drawn)
  /// The composition tracks whose frames each request of the range carries; absent when none.
  std::optional<std::vector<int32_t>> requiredSourceTrackIDs;
  /// Unused by this media layer: a compositor names frames made of one source alone per time
  /// (`VideoCompositing::wholeFrameSourceTrack`).
  int32_t passthroughTrackID = 0;
};

/// Output frames for the compositor: the render size and a bounded pool of frames.
class VideoCompositionRenderContext {
 public:
  /// A context for frames of SIZE with at most CAPACITY of them handed out and alive at once.
  VideoCompositionRenderContext(QSize size, int capacity);
  ~VideoCompositionRenderContext();
  VideoCompositionRenderContext(const VideoCompositionRenderContext&) = delete;
  VideoCompositionRenderContext& operator=(const VideoCompositionRenderContext&) = delete;

  QSize size() const { return size_; }  ///< the render size (may be empty)
  /// A new frame of size() in FORMAT (RGBA8 or YUV420P), pixels uninitialised; nothing when the
  /// pool is exhausted (every frame handed out still alive) or the size is empty. Thread-safe.
  std::optional<Frame> newPixelBuffer(PixelFormat format = PixelFormat::RGBA8);
  /// True when the consumer takes composed frames in YUV 4:2:0 as well as RGBA8 (it encodes YUV
  /// again): a compositor may then draw a frame in its source's own planes. Off unless set, and
  /// set before the first request.
  bool acceptsYuvFrames() const { return acceptsYuvFrames_; }
  void setAcceptsYuvFrames(bool accepts) { acceptsYuvFrames_ = accepts; }
  /// True when the consumer shows the frames (a player): they stay RGBA8, but a compositor may
  /// draw a frame in its source's own YUV 4:2:0 planes and convert only the finished frame to
  /// RGBA8. Off unless set, and set before the first request.
  bool drawsInYuvForDisplay() const { return drawsInYuvForDisplay_; }
  void setDrawsInYuvForDisplay(bool draws) { drawsInYuvForDisplay_ = draws; }

 private:
  struct Pool;
  QSize size_;
  std::shared_ptr<Pool> pool_;
  bool acceptsYuvFrames_ = false;
  bool drawsInYuvForDisplay_ = false;
};

/// One output frame to compose. Made by the renderer; the compositor reads it and finishes it.
class VideoCompositionRequest {
 public:
  /// How a request ended.
  enum class Outcome { Pending, Composed, Failed, Cancelled };

  VideoCompositionRequest(MediaTime compositionTime,
                          std::shared_ptr<const VideoCompositionInstruction> instruction,
                          std::map<int32_t, Frame> sourceFrames,
                          std::shared_ptr<VideoCompositionRenderContext> renderContext);
  VideoCompositionRequest(const VideoCompositionRequest&) = delete;
  VideoCompositionRequest& operator=(const VideoCompositionRequest&) = delete;

  MediaTime compositionTime() const { return compositionTime_; }  ///< the time of the frame
  /// The instruction whose range holds the time.
  const std::shared_ptr<const VideoCompositionInstruction>& videoCompositionInstruction() const { return instruction_; }
  /// The decoded frame of composition track TRACKID at the time; nothing where that track is
  /// empty there or was not required.
  std::optional<Frame> sourceFrameByTrackID(int32_t trackID) const;
  /// Where output frames come from.
  VideoCompositionRenderContext& renderContext() const { return *renderContext_; }

  /// Finishes with the composed FRAME (the requester sets its time). Only the first finish counts.
  void finishWithComposedVideoFrame(Frame frame);
  /// Finishes with ERROR.
  void finishWithError(MediaError error);
  /// Finishes without a frame, after cancelAllPendingVideoCompositionRequests().
  void finishCancelledRequest();

  /// Waits until the request is finished; thread-safe.
  Outcome waitUntilFinished() const;
  /// The outcome so far; thread-safe.
  Outcome outcome() const;
  /// The composed frame (Composed only).
  Frame composedFrame() const;
  /// The error (Failed only).
  MediaError error() const;

 private:
  bool finish(Outcome outcome, Frame frame, MediaError error);

  MediaTime compositionTime_;
  std::shared_ptr<const VideoCompositionInstruction> instruction_;
  std::map<int32_t, Frame> sourceFrames_;
  std::shared_ptr<VideoCompositionRenderContext> renderContext_;
  mutable std::mutex mutex_;
  mutable std::condition_variable finished_;
  Outcome outcome_ = Outcome::Pending;
  Frame frame_;
  MediaError error_;
};

/// A custom compositor: draws the frames of a video composition.
class VideoCompositing {
 public:
  virtual ~VideoCompositing();
  /// The pixel formats source frames may come in, preferred first (RGBA8 unless overridden).
  virtual std::vector<PixelFormat> sourcePixelFormats() const;
  /// Draws REQUEST's frame and finishes it, now or later, on any thread.
  virtual void startVideoCompositionRequest(std::shared_ptr<VideoCompositionRequest> request) = 0;
  /// Finishes every request not finished yet as cancelled, soon (the renderer stops). Default:
  /// nothing (a compositor that finishes each request before returning has none pending).
  virtual void cancelAllPendingVideoCompositionRequests();
  /// The composition track whose source frame alone is INSTRUCTION's frame at TIME: shown whole
  /// and opaque, scaled to cover the render size and centred, with nothing over it, and changed
  /// at most by what finishWholeFrame does. A renderer that may hand out source frames then takes
  /// that frame (scaled to the render size when its shape is the frame's, then finished) instead
  /// of asking for a drawing. Default: nothing.
  virtual std::optional<int32_t> wholeFrameSourceTrack(const VideoCompositionInstruction& instruction,
                                                       const MediaTime& time) const;
  /// The frame that SOURCE, the YUV 4:2:0 source frame wholeFrameSourceTrack named for INSTRUCTION
  /// at TIME at the render size, becomes: SOURCE itself when it is shown unchanged, a new frame
  /// (coded in BT.709 video range, as encoders take pictures) when the compositor changes its
  /// samples in YUV, nothing when it must be drawn after all. SOURCE's pixels may be shared with
  /// the decoder and are never written. Default: SOURCE.
  virtual std::optional<Frame> finishWholeFrame(const VideoCompositionInstruction& instruction, const MediaTime& time,
                                                const Frame& source) const;
};

/// Makes a compositor instance (the composition's "custom compositor class").
using VideoCompositorClass = std::function<std::shared_ptr<VideoCompositing>()>;

/// How a composition's video tracks become pictures. A plain value.
struct VideoComposition {
  VideoCompositorClass customVideoCompositorClass;  ///< the compositor; required to render
  QSize renderSize;                                 ///< pixels of each output frame
  MediaTime frameDuration;                          ///< time between output frames (1 / frame rate)
  /// The instructions in time order, each covering its own range.
  std::vector<std::shared_ptr<const VideoCompositionInstruction>> instructions;

  /// The first instruction whose range holds T, or null.
  std::shared_ptr<const VideoCompositionInstruction> instructionForTime(const MediaTime& t) const;
};

/// The time whose picture shows at T on a timeline that ends at END, in frames of FRAME: T
/// itself, or, at or past the end, where nothing follows, the timeline's last frame, which
/// starts a frame before the end (not before zero), as playback to the end leaves it. A clip
/// whose picture ends less than a frame before the end shows its last picture there; one whose
/// picture ends earlier leaves what is beneath it.
MediaTime shownFrameTime(const MediaTime& t, const MediaTime& end, const MediaTime& frame);

}  // namespace tovalen
