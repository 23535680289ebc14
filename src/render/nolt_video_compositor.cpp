#include "render/nolt_video_compositor.h"

#include "render/nolt_video_instruction.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace tovalen {

namespace {

MediaError noFrameError(int code) {
  return MediaError::make(QStringLiteral("Tovalen"), code, QStringLiteral("No output frame could be made."));
}

// A side of a frame the compositor makes itself: truncated, at least 1 (and within what an int
// and the memory can hold).
int frameSide(double v) { return static_cast<int>(std::clamp(std::isfinite(v) ? v : 1.0, 1.0, 16384.0)); }

// A frame of W x H, or nothing when the memory cannot be had.
std::optional<Frame> newFrame(int w, int h) {
  try {
    Frame f = Frame::allocate(w, h);
    if (!f.isNull()) return f;
  } catch (const std::bad_alloc&) {
  }
  return std::nullopt;
}

}  // namespace

NoltVideoCompositor::NoltVideoCompositor() = default;

QColor NoltVideoCompositor::backgroundColor() { return QColor::fromRgbF(0.1f, 0.1f, 0.1f); }

std::vector<PixelFormat> NoltVideoCompositor::sourcePixelFormats() const {
  return {PixelFormat::YUV420P, PixelFormat::RGBA8};
}

void NoltVideoCompositor::startVideoCompositionRequest(std::shared_ptr<VideoCompositionRequest> request) {
  VideoCompositionRenderContext& context = request->renderContext();
  const auto instruction = std::dynamic_pointer_cast<const NoltVideoInstruction>(request->videoCompositionInstruction());
  if (!instruction) {
    std::optional<Frame> out = context.newPixelBuffer();
    if (!out) return request->finishWithError(noFrameError(0));
    renderInto(image::Picture::color(Qt::black).cropped(QRectF(0, 0, out->width(), out->height())), *out);
    return request->finishWithComposedVideoFrame(std::move(*out));
  }
  const SourceFrame sources = [&request](int32_t trackID) { return request->sourceFrameByTrackID(trackID); };
  const LayerList layers = frameLayers(*instruction, request->compositionTime(), sources);
  if (layers.missingPicture()) return request->finishWithError(missingPictureError(*layers.missingPicture()));
  // A consumer of YUV gets the layers over one clip drawn in that clip's own planes; one that
  // shows the frames gets such a drawing converted once to RGBA.
  std::optional<Frame> out;
  if (context.acceptsYuvFrames() && !instruction->isPreview && !context.size().isEmpty()) {
    if (std::optional<Frame> yuv =
            drawInYuv(layers, context.size(), context.newPixelBuffer(PixelFormat::YUV420P).value_or(Frame())))
      return request->finishWithComposedVideoFrame(std::move(*yuv));
  } else if (context.drawsInYuvForDisplay() && !context.size().isEmpty()) {
    out = context.newPixelBuffer();
    if (out && drawForDisplay(layers, *out)) return request->finishWithComposedVideoFrame(std::move(*out));
  }
  if (!out) out = context.newPixelBuffer();
  // The pool is exhausted (or the size empty): a frame of our own, each side at least 1.
  if (!out) out = newFrame(std::max(1, context.size().width()), std::max(1, context.size().height()));
  if (!out) return request->finishWithError(noFrameError(1));
  renderInto(overBackground(layers, *instruction), *out);
  request->finishWithComposedVideoFrame(std::move(*out));
}

MediaResult<Frame> NoltVideoCompositor::renderPixelBuffer(const NoltVideoInstruction& instruction,
                                                          const MediaTime& time) const {
  const LayerList layers = frameLayers(instruction, time, {});
  if (layers.missingPicture()) return missingPictureError(*layers.missingPicture());
  std::optional<Frame> out =
      newFrame(frameSide(instruction.renderSize.width()), frameSide(instruction.renderSize.height()));
  if (!out) return noFrameError(1);
  renderInto(overBackground(layers, instruction), *out);
  return std::move(*out);
}

MediaError NoltVideoCompositor::missingPictureError(const QString& reason) {
  return MediaError::make(QStringLiteral("Tovalen"), 2, QStringLiteral("Missing or unreadable media: ") + reason);
}

}  // namespace tovalen
