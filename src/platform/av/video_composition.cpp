#include "platform/av/video_composition.h"

#include <utility>

namespace tovalen {

VideoCompositionInstruction::~VideoCompositionInstruction() = default;

struct VideoCompositionRenderContext::Pool {
  explicit Pool(int limit) : capacity(limit) {}
  std::mutex mutex;
  const int capacity;
  int handedOut = 0;
};

VideoCompositionRenderContext::VideoCompositionRenderContext(QSize size, int capacity)
    : size_(size), pool_(std::make_shared<Pool>(capacity)) {}

VideoCompositionRenderContext::~VideoCompositionRenderContext() = default;

std::optional<Frame> VideoCompositionRenderContext::newPixelBuffer(PixelFormat format) {
  if (size_.width() < 1 || size_.height() < 1) return std::nullopt;
  {
    std::lock_guard lock(pool_->mutex);
    if (pool_->handedOut >= pool_->capacity) return std::nullopt;
    ++pool_->handedOut;
  }
  // The frame counts as handed out until its last copy is gone; the pixels themselves come from
  // the frame buffers' own reuse.
  struct Loan {
    Loan(Frame f, std::shared_ptr<Pool> p) : frame(std::move(f)), pool(std::move(p)) {}
    Loan(const Loan&) = delete;
    Loan& operator=(const Loan&) = delete;
    Frame frame;
    std::shared_ptr<Pool> pool;
    ~Loan() {
      std::lock_guard lock(pool->mutex);
      --pool->handedOut;
    }
  };
  Frame pixels;
  try {
    pixels = Frame::allocate(size_.width(), size_.height(), format);
  } catch (const std::bad_alloc&) {
    std::lock_guard lock(pool_->mutex);
    --pool_->handedOut;
    return std::nullopt;
  }
  auto loan = std::make_shared<Loan>(pixels, pool_);
  if (pixels.isNull()) return std::nullopt;  // the loan gives its place back
  return Frame::wrap(format, size_.width(), size_.height(), {pixels.data(0), pixels.data(1), pixels.data(2)},
                     {pixels.stride(0), pixels.stride(1), pixels.stride(2)}, loan);
}

VideoCompositionRequest::VideoCompositionRequest(MediaTime compositionTime,
                                                 std::shared_ptr<const VideoCompositionInstruction> instruction,
                                                 std::map<int32_t, Frame> sourceFrames,
                                                 std::shared_ptr<VideoCompositionRenderContext> renderContext)
    : compositionTime_(compositionTime),
      instruction_(std::move(instruction)),
      sourceFrames_(std::move(sourceFrames)),
      renderContext_(std::move(renderContext)) {}

std::optional<Frame> VideoCompositionRequest::sourceFrameByTrackID(int32_t trackID) const {
  const auto it = sourceFrames_.find(trackID);
  if (it == sourceFrames_.end()) return std::nullopt;
  return it->second;
}

bool VideoCompositionRequest::finish(Outcome outcome, Frame frame, MediaError error) {
  {
    std::lock_guard lock(mutex_);
    if (outcome_ != Outcome::Pending) return false;
    outcome_ = outcome;
    frame_ = std::move(frame);
    error_ = std::move(error);
  }
  finished_.notify_all();
  return true;
}

void VideoCompositionRequest::finishWithComposedVideoFrame(Frame frame) { finish(Outcome::Composed, std::move(frame), {}); }

void VideoCompositionRequest::finishWithError(MediaError error) { finish(Outcome::Failed, {}, std::move(error)); }

void VideoCompositionRequest::finishCancelledRequest() { finish(Outcome::Cancelled, {}, {}); }

VideoCompositionRequest::Outcome VideoCompositionRequest::waitUntilFinished() const {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return outcome_ != Outcome::Pending; });
  return outcome_;
}

VideoCompositionRequest::Outcome VideoCompositionRequest::outcome() const {
  std::lock_guard lock(mutex_);
  return outcome_;
}

Frame VideoCompositionRequest::composedFrame() const {
  std::lock_guard lock(mutex_);
  return frame_;
}

MediaError VideoCompositionRequest::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

VideoCompositing::~VideoCompositing() = default;

std::vector<PixelFormat> VideoCompositing::sourcePixelFormats() const { return {PixelFormat::RGBA8}; }

void VideoCompositing::cancelAllPendingVideoCompositionRequests() {}

std::optional<int32_t> VideoCompositing::wholeFrameSourceTrack(const VideoCompositionInstruction&,
                                                               const MediaTime&) const {
  return std::nullopt;
}

std::optional<Frame> VideoCompositing::finishWholeFrame(const VideoCompositionInstruction&, const MediaTime&,
                                                        const Frame& source) const {
  return source;
}

std::shared_ptr<const VideoCompositionInstruction> VideoComposition::instructionForTime(const MediaTime& t) const {
  for (const auto& i : instructions)
    if (i && i->timeRange.containsTime(t)) return i;
  return nullptr;
}

MediaTime shownFrameTime(const MediaTime& t, const MediaTime& end, const MediaTime& frame) {
  if (!(t >= end)) return t;
  const MediaTime last = frame.isNumeric() && frame > MediaTime::zero() ? end - frame : end;
  return MediaTime::maximum(MediaTime::zero(), last);
}

}  // namespace tovalen
