// Decoded video frames of one track, as RGBA8 or passed-through YUV 4:2:0.
#include "platform/av/asset_reader.h"
#include "platform/av/ffmpeg_input.h"
#include "platform/av/frame_converter.h"

#include <deque>



namespace tovalen {

namespace {

struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

}  // namespace

struct VideoTrackOutput::State {
  StreamDecoder decoder;
  FramePtr frame{av_frame_alloc()};
  FrameConverter converter;
  int64_t start = AV_NOPTS_VALUE;  // range in the stream's time base (origin included)
  int64_t end = AV_NOPTS_VALUE;
  FramePtr held;                   // the latest frame before the range start, still showing there
  std::deque<FramePtr> ready;      // frames to hand out, in order
  bool ended = false;
  bool reported = false;           // the clean end was told to the reader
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
  Frame out = s.converter.convert(f.get(), settings_.pixelFormat, settings_.size, s.decoder.stream(), s.decoder.origin());
  if (out.isNull()) {
    reader_->fail(MediaError::make(MediaError::DecodeFailed, QStringLiteral("A video frame could not be converted.")));
    return std::nullopt;
  }
  return out;
}

}  // namespace tovalen
