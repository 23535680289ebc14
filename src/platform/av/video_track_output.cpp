// Decoded video frames of one track, as RGBA8 or passed-through YUV 4:2:0.
#include "platform/av/asset_reader.h"
#include "platform/av/ffmpeg_input.h"

#include <deque>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace tovalen {

namespace {

struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

ColorDescription colorOf(const AVFrame* f) {
  ColorDescription c;
  switch (f->colorspace) {
    case AVCOL_SPC_BT709: c.matrix = ColorDescription::Matrix::BT709; break;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_FCC: c.matrix = ColorDescription::Matrix::BT601; break;
    default:
      // Unspecified: the usual guess, HD and larger is BT.709, SD is BT.601.
      c.matrix = f->height >= 720 ? ColorDescription::Matrix::BT709 : ColorDescription::Matrix::BT601;
  }
  c.fullRange = f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P || f->format == AV_PIX_FMT_YUVJ422P ||
                f->format == AV_PIX_FMT_YUVJ444P;
  return c;
}

int swsColorspace(ColorDescription::Matrix m) { return m == ColorDescription::Matrix::BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601; }

}  // namespace

struct VideoTrackOutput::State {
  StreamDecoder decoder;
  FramePtr frame{av_frame_alloc()};
  SwsContext* sws = nullptr;
  int swsW = 0, swsH = 0, swsFmt = -1, swsCs = -1, swsRange = -1;
  int64_t start = AV_NOPTS_VALUE;  // range in the stream's time base (origin included)
  int64_t end = AV_NOPTS_VALUE;
  FramePtr held;                   // the latest frame before the range start, still showing there
  std::deque<FramePtr> ready;      // frames to hand out, in order
  bool ended = false;
  bool reported = false;           // the clean end was told to the reader

  ~State() { sws_freeContext(sws); }

  Frame convert(const AVFrame* f, const VideoOutputSettings& s, const AVStream* st, int64_t origin);
};

VideoTrackOutput::VideoTrackOutput(AssetReader* reader, AssetTrack track, VideoOutputSettings settings)
    : AssetReaderOutput(reader, std::move(track)), settings_(settings) {}

VideoTrackOutput::~VideoTrackOutput() = default;

std::optional<MediaError> VideoTrackOutput::open(const QString& path, const MediaTimeRange& range) {
  state_ = std::make_unique<State>();
  if (auto err = state_->decoder.open(path, track_.streamIndex, settings_.threadCount)) return err;
  const AVStream* st = state_->decoder.stream();
  if (range.isValid()) {
    state_->start = toStreamTimestamp(st, range.start) + state_->decoder.origin();
    if (range.duration.isNumeric()) state_->end = toStreamTimestamp(st, range.end()) + state_->decoder.origin();
    if (range.start > MediaTime::zero()) state_->decoder.seekBackward(state_->start);
  }
  return std::nullopt;
}

Frame VideoTrackOutput::State::convert(const AVFrame* f, const VideoOutputSettings& s, const AVStream* st, int64_t origin) {
  const int outW = s.size.isEmpty() ? f->width : s.size.width();
  const int outH = s.size.isEmpty() ? f->height : s.size.height();
  const ColorDescription color = colorOf(f);
  Frame out;
  if (s.pixelFormat == PixelFormat::YUV420P && outW == f->width && outH == f->height &&
      (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P)) {
    // Pass the decoder's planes through: the frame keeps a reference to the decoded picture.
    std::shared_ptr<AVFrame> ref(av_frame_clone(f), [](AVFrame* p) { av_frame_free(&p); });
    out = Frame::wrap(PixelFormat::YUV420P, f->width, f->height, {ref->data[0], ref->data[1], ref->data[2]},
                      {ref->linesize[0], ref->linesize[1], ref->linesize[2]}, ref);
    out.setColor(color);
  } else {
    const AVPixelFormat dstFmt = s.pixelFormat == PixelFormat::RGBA8 ? AV_PIX_FMT_RGBA : AV_PIX_FMT_YUV420P;
    const int cs = swsColorspace(color.matrix);
    const int rangeFull = color.fullRange ? 1 : 0;
    if (!sws || swsW != f->width || swsH != f->height || swsFmt != f->format || swsCs != cs || swsRange != rangeFull) {
      sws_freeContext(sws);
      sws = sws_alloc_context();
      av_opt_set_int(sws, "srcw", f->width, 0);
      av_opt_set_int(sws, "srch", f->height, 0);
      av_opt_set_int(sws, "src_format", f->format, 0);
      av_opt_set_int(sws, "dstw", outW, 0);
      av_opt_set_int(sws, "dsth", outH, 0);
      av_opt_set_int(sws, "dst_format", dstFmt, 0);
      av_opt_set_int(sws, "sws_flags", SWS_BILINEAR, 0);
      av_opt_set_int(sws, "threads", 0, 0);  // slice threads, one per core
      if (sws_init_context(sws, nullptr, nullptr) < 0) {
        sws_freeContext(sws);
        sws = nullptr;
        return {};
      }
      // Source matrix and range as the stream says; RGB is full range, YUV out keeps the matrix
      // in limited range.
      const int dstFull = dstFmt == AV_PIX_FMT_RGBA ? 1 : 0;
      sws_setColorspaceDetails(sws, sws_getCoefficients(cs), rangeFull, sws_getCoefficients(cs), dstFull, 0, 1 << 16, 1 << 16);
      swsW = f->width;
      swsH = f->height;
      swsFmt = f->format;
      swsCs = cs;
      swsRange = rangeFull;
    }
    out = Frame::allocate(outW, outH, s.pixelFormat);
    AVFrame* dst = av_frame_alloc();
    dst->format = dstFmt;
    dst->width = outW;
    dst->height = outH;
    for (int p = 0; p < out.planeCount(); ++p) {
      dst->data[p] = out.data(p);
      dst->linesize[p] = out.stride(p);
    }
    const int rc = sws_scale_frame(sws, dst, f);
    av_frame_free(&dst);
    if (rc < 0) return {};
    if (s.pixelFormat == PixelFormat::YUV420P) out.setColor({color.matrix, false});
  }
  const int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
  out.setPts(streamTime(st, ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : ts - origin));
  out.setDuration(f->pkt_duration > 0 ? streamTime(st, f->pkt_duration) : MediaTime::invalid());
  return out;
}

std::optional<Frame> VideoTrackOutput::copyNextFrame() {
  if (!state_ || !reader_->isReading()) return std::nullopt;
  State& s = *state_;
  while (s.ready.empty() && !s.ended) {
    MediaError err;
    const auto step = s.decoder.next(s.frame.get(), &err);
    if (step == StreamDecoder::Step::Error) {
      s.ended = true;
      reader_->fail(err);
      return std::nullopt;
    }
    if (step == StreamDecoder::Step::End) {
      s.ended = true;
      if (s.held) s.ready.push_back(std::move(s.held));  // the range starts inside the last frame
      break;
    }
    FramePtr f(av_frame_clone(s.frame.get()));
    av_frame_unref(s.frame.get());
    const int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    if (s.end != AV_NOPTS_VALUE && ts != AV_NOPTS_VALUE && ts >= s.end) {
      // Past the range: what is held still shows at the start, then reading is done.
      if (s.held) s.ready.push_back(std::move(s.held));
      s.ended = true;
      break;
    }
    if (s.start != AV_NOPTS_VALUE && ts != AV_NOPTS_VALUE && ts < s.start) {
      s.held = std::move(f);  // may still be the picture showing at the range start
      continue;
    }
    if (s.held) {
      if (ts != s.start) s.ready.push_back(std::move(s.held));
      s.held.reset();
    }
    s.ready.push_back(std::move(f));
  }
  if (s.ready.empty()) {
    if (!s.reported) reader_->outputFinished();
    s.reported = true;
    return std::nullopt;
  }
  FramePtr f = std::move(s.ready.front());
  s.ready.pop_front();
  Frame out = s.convert(f.get(), settings_, s.decoder.stream(), s.decoder.origin());
  if (out.isNull()) {
    reader_->fail(MediaError::make(MediaError::DecodeFailed, QStringLiteral("A video frame could not be converted.")));
    return std::nullopt;
  }
  return out;
}

}  // namespace tovalen
