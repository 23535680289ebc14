// Turns decoded FFmpeg pictures into `Frame`s (libswscale, slice-threaded), keeping one scaler
// for as long as the source geometry and colour stay the same.
#pragma once

#include "platform/av/frame.h"

#include <QSize>

struct AVFrame;
struct AVStream;
struct SwsContext;

namespace tovalen {

class FrameConverter {
 public:
  /// THREADS: slice threads of the scaler (0: one per core).
  explicit FrameConverter(int threads = 0) : threads_(threads) {}
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  /// SRC as FORMAT at SIZE (empty: the source size), with the pts and duration of ST's time base
  /// minus ORIGIN. YUV 4:2:0 sources asked for as YUV420P at their own size are passed through
  /// without copying. A null frame when the conversion fails.
  Frame convert(const AVFrame* src, PixelFormat format, QSize size, const AVStream* st, int64_t origin);
  /// The YUV 4:2:0 frame YUV as FORMAT at SIZE (empty: its own size; YUV in the limited range, its
  /// matrix kept; same times); a null frame when YUV is not 4:2:0 or the conversion fails.
  Frame scaled(const Frame& yuv, QSize size, PixelFormat format = PixelFormat::YUV420P);

 private:
  Frame scale(const AVFrame* src, const ColorDescription& color, PixelFormat format, int outW, int outH);

  int threads_ = 0;
  SwsContext* sws_ = nullptr;
  int w_ = 0, h_ = 0, fmt_ = -1, cs_ = -1, range_ = -1, dstFmt_ = -1, outW_ = 0, outH_ = 0;
};

}  // namespace tovalen
