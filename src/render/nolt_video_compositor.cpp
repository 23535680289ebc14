#include "render/nolt_video_compositor.h"

#include "render/nolt_video_instruction.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace tovalen {

namespace {

// Every pixel of OUT (RGBA8) set to COLOR, opaque.
void fill(Frame& out, const QColor& color) {
  const uint8_t px[4] = {static_cast<uint8_t>(color.red()), static_cast<uint8_t>(color.green()),
                         static_cast<uint8_t>(color.blue()), 255};
  uint8_t* row0 = out.scanLine(0);
  for (int x = 0; x < out.width(); ++x) std::memcpy(row0 + 4 * x, px, 4);
  for (int y = 1; y < out.height(); ++y) std::memcpy(out.scanLine(y), row0, static_cast<size_t>(out.width()) * 4);
}

// SOURCE scaled to fit OUT keeping its aspect ratio, centred, drawn over what OUT holds.
void drawFitted(Frame& out, const Frame& source) {
  const Frame src = source.toRGBA();
  if (src.isNull() || src.width() < 1 || src.height() < 1) return;
  const double scale = std::min(double(out.width()) / src.width(), double(out.height()) / src.height());
  const int w = std::max(1, static_cast<int>(std::lround(src.width() * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(src.height() * scale)));
  const int x = (out.width() - w) / 2;
  const int y = (out.height() - h) / 2;
  if (w == src.width() && h == src.height()) {
    // Same size: a plain copy of the rows (decoded video is opaque).
    for (int row = 0; row < h; ++row)
      std::memcpy(out.scanLine(y + row) + 4 * x, src.constScanLine(row), static_cast<size_t>(w) * 4);
    return;
  }
  // Both pictures are opaque: as RGBX, painting needs no alpha arithmetic. The source view reads
  // the frame's pixels without copying them.
  QImage target(out.data(), out.width(), out.height(), out.stride(), QImage::Format_RGBX8888);
  const QImage picture(src.constData(), src.width(), src.height(), src.stride(), QImage::Format_RGBX8888);
  QPainter painter(&target);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRect(x, y, w, h), picture);
}

MediaError noFrameError(int code) {
  return MediaError::make(QStringLiteral("Tovalen"), code, QStringLiteral("No output frame could be made."));
}

}  // namespace

QColor NoltVideoCompositor::backgroundColor() { return QColor::fromRgbF(0.1f, 0.1f, 0.1f); }

std::vector<PixelFormat> NoltVideoCompositor::sourcePixelFormats() const { return {PixelFormat::RGBA8}; }

void NoltVideoCompositor::startVideoCompositionRequest(std::shared_ptr<VideoCompositionRequest> request) {
  VideoCompositionRenderContext& context = request->renderContext();
  std::optional<Frame> out = context.newPixelBuffer();
  const auto instruction = std::dynamic_pointer_cast<const NoltVideoInstruction>(request->videoCompositionInstruction());
  if (!instruction) {
    if (!out) return request->finishWithError(noFrameError(0));
    fill(*out, Qt::black);
    return request->finishWithComposedVideoFrame(std::move(*out));
  }
  if (!out) {
    // The pool is exhausted (or the size empty): a frame of our own, each side at least 1.
    try {
      out = Frame::allocate(std::max(1, context.size().width()), std::max(1, context.size().height()));
    } catch (const std::bad_alloc&) {
      return request->finishWithError(noFrameError(1));
    }
  }
  renderFrame(*out, *instruction, request->compositionTime(),
              [&request](int32_t trackID) { return request->sourceFrameByTrackID(trackID); });
  request->finishWithComposedVideoFrame(std::move(*out));
}

void NoltVideoCompositor::renderFrame(Frame& out, const NoltVideoInstruction& instruction, const MediaTime&,
                                      const SourceFrame& sourceFrame) const {
  fill(out, backgroundColor());
  if (!sourceFrame) return;
  for (const EditorTrack& track : instruction.videoTracks) {
    const auto it = instruction.trackMap.constFind(track.id());
    if (it == instruction.trackMap.constEnd()) continue;
    const std::optional<Frame> picture = sourceFrame(it.value());
    if (!picture || picture->isNull()) continue;
    drawFitted(out, *picture);
    return;
  }
}

std::optional<Frame> NoltVideoCompositor::renderPixelBuffer(const NoltVideoInstruction& instruction,
                                                            const MediaTime& time) const {
  // Truncated, each side at least 1 (and within what an int and the memory can hold).
  const auto side = [](double v) { return static_cast<int>(std::clamp(std::isfinite(v) ? v : 1.0, 1.0, 16384.0)); };
  const int w = side(instruction.renderSize.width());
  const int h = side(instruction.renderSize.height());
  Frame out;
  try {
    out = Frame::allocate(w, h);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  renderFrame(out, instruction, time, {});
  return out;
}

}  // namespace tovalen
