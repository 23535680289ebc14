/*
 * Both entry points end in scale(), except where a decoded 4:2:0 picture already has the wanted
 * layout and size and is wrapped as it is. convert() takes a decoder picture and works out its
 * colour and times; scaled() dresses an existing Frame as an AVFrame and copies its times over
 * afterwards, because scale() sets none. The scaler context and the values it was built for are
 * kept between calls without a lock, so calls on one converter must not overlap.
 */
#include "platform/av/frame_converter.h"

#include "platform/av/stream_time.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace tovalen {

namespace {

ColorDescription colorOf(const AVFrame* f) {
  ColorDescription c;
  switch (f->colorspace) {
    case AVCOL_SPC_BT709: c.matrix = ColorDescription::Matrix::BT709; break;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_FCC: c.matrix = ColorDescription::Matrix::BT601; break;
    // Any colour space not listed above lands here too: an untagged 1280x720 picture gets BT709, a
    // 720x576 one BT601.
    default:
      // Unspecified: the usual guess, HD and larger is BT.709, SD is BT.601.
      c.matrix = f->height >= 720 ? ColorDescription::Matrix::BT709 : ColorDescription::Matrix::BT601;
  }
  // The YUVJ formats mean full range by themselves, even when the range field is unset.
  c.fullRange = f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P || f->format == AV_PIX_FMT_YUVJ422P ||
                f->format == AV_PIX_FMT_YUVJ444P;
  return c;
}

int swsColorspace(ColorDescription::Matrix m) { return m == ColorDescription::Matrix::BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601; }

}  // namespace

FrameConverter::~FrameConverter() { sws_freeContext(sws_); }

Frame FrameConverter::convert(const AVFrame* f, PixelFormat format, QSize size, const AVStream* st, int64_t origin) {
  // QSize::isEmpty() holds when either side is zero or less, so 640x0 gives the source size, not a
  // width of 640 with a free height.
  const int outW = size.isEmpty() ? f->width : size.width();
  const int outH = size.isEmpty() ? f->height : size.height();
  const ColorDescription color = colorOf(f);
  Frame out;
  if (format == PixelFormat::YUV420P && outW == f->width && outH == f->height &&
      (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P)) {
    // Pass the decoder's planes through: the frame keeps a reference to the decoded picture.
    std::shared_ptr<AVFrame> ref(av_frame_clone(f), [](AVFrame* p) { av_frame_free(&p); });
    out = Frame::wrap(PixelFormat::YUV420P, f->width, f->height, {ref->data[0], ref->data[1], ref->data[2]},
                      {ref->linesize[0], ref->linesize[1], ref->linesize[2]}, ref);
    // The source's range is kept here, so a passed-through frame may be full range, while scaled
    // YUV is limited.
    out.setColor(color);
  } else {
    out = scale(f, color, format, outW, outH);
    if (out.isNull()) return {};
  }
  const int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
  // AV_NOPTS_VALUE is the smallest int64, so taking the origin from it would overflow or give a
  // false time; a real timestamp of 1000 with origin 200 becomes 800.
  out.setPts(streamTime(st, ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : ts - origin));
  out.setDuration(f->pkt_duration > 0 ? streamTime(st, f->pkt_duration) : MediaTime::invalid());
  return out;
}

Frame FrameConverter::scaled(const Frame& yuv, QSize size, PixelFormat format) {
  if (yuv.isNull() || yuv.format() != PixelFormat::YUV420P) return {};
  if (size.isEmpty()) size = yuv.size();
  // The scaler takes frames; this one names the frame's pixels without owning or copying them.
  AVFrame* in = av_frame_alloc();
  if (!in) return {};
  in->format = AV_PIX_FMT_YUV420P;
  in->width = yuv.width();
  in->height = yuv.height();
  for (int p = 0; p < 3; ++p) {
    // constData() leaves the pixel serial alone; data() would mark the source as changed.
    in->data[p] = const_cast<uint8_t*>(yuv.constData(p));
    in->linesize[p] = yuv.stride(p);
  }
  // FFmpeg copies the pixels when it references a frame that has no buffer, so this one-byte
  // buffer with an empty free function stands in for one. YUV keeps the real memory alive during
  // the call.
  in->buf[0] = av_buffer_create(in->data[0], 1, [](void*, uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
  Frame out = in->buf[0] ? scale(in, yuv.color(), format, size.width(), size.height()) : Frame();
  av_frame_free(&in);
  if (out.isNull()) return {};
  out.setPts(yuv.pts());
  out.setDuration(yuv.duration());
  out.setCopied(yuv.copied());
  return out;
}

Frame FrameConverter::scale(const AVFrame* f, const ColorDescription& color, PixelFormat format, int outW, int outH) {
  const AVPixelFormat dstFmt = format == PixelFormat::RGBA8 ? AV_PIX_FMT_RGBA : AV_PIX_FMT_YUV420P;
  const int cs = swsColorspace(color.matrix);
  const int rangeFull = color.fullRange ? 1 : 0;
  // Alternating between two sizes or formats on one converter rebuilds the scaler at each switch.
  if (!sws_ || w_ != f->width || h_ != f->height || fmt_ != f->format || cs_ != cs || range_ != rangeFull ||
      dstFmt_ != dstFmt || outW_ != outW || outH_ != outH) {
    sws_freeContext(sws_);
    sws_ = sws_alloc_context();
    av_opt_set_int(sws_, "srcw", f->width, 0);
    av_opt_set_int(sws_, "srch", f->height, 0);
    av_opt_set_int(sws_, "src_format", f->format, 0);
    av_opt_set_int(sws_, "dstw", outW, 0);
    av_opt_set_int(sws_, "dsth", outH, 0);
    av_opt_set_int(sws_, "dst_format", dstFmt, 0);
    av_opt_set_int(sws_, "sws_flags", SWS_BILINEAR, 0);
    av_opt_set_int(sws_, "threads", threads_, 0);  // slice threads (0: one per core)
    if (sws_init_context(sws_, nullptr, nullptr) < 0) {
      sws_freeContext(sws_);
      // The stored values still describe the previous scaler, so the null pointer is what makes
      // the next call build again.
      sws_ = nullptr;
      return {};
    }
    // Source matrix and range as the stream says; RGB is full range, YUV out keeps the matrix
    // in limited range.
    const int dstFull = dstFmt == AV_PIX_FMT_RGBA ? 1 : 0;
    // Brightness 0 and contrast and saturation of 1 << 16, which is 1.0 in 16.16 fixed point,
    // leave the picture unadjusted.
    sws_setColorspaceDetails(sws_, sws_getCoefficients(cs), rangeFull, sws_getCoefficients(cs), dstFull, 0, 1 << 16, 1 << 16);
    w_ = f->width;
    h_ = f->height;
    fmt_ = f->format;
    cs_ = cs;
    range_ = rangeFull;
    dstFmt_ = dstFmt;
    outW_ = outW;
    outH_ = outH;
  }
  Frame out = Frame::allocate(outW, outH, format);
  AVFrame* dst = av_frame_alloc();
  dst->format = dstFmt;
  dst->width = outW;
  dst->height = outH;
  for (int p = 0; p < out.planeCount(); ++p) {
    dst->data[p] = out.data(p);
    dst->linesize[p] = out.stride(p);
  }
  // sws_scale_frame allocates its own buffers for a frame without any; hand it ours (the
  // Frame owns the memory, so the buffer reference frees nothing).
  dst->buf[0] = av_buffer_create(out.data(0), static_cast<size_t>(out.stride(0)) * outH, [](void*, uint8_t*) {}, nullptr, 0);
  const int rc = sws_scale_frame(sws_, dst, f);
  av_frame_free(&dst);
  if (rc < 0) return {};
  // Matches the limited range set on the scaler, whatever the source range was.
  if (format == PixelFormat::YUV420P) out.setColor({color.matrix, false});
  return out;
}

}  // namespace tovalen
