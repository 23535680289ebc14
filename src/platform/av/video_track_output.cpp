// Decoded video frames of one track, as RGBA8 or passed-through YUV 4:2:0, as stored or shown:
// in their samples' shape and turned upright by the track's display matrix.
//
// Demuxing and decoding run on a thread of the output's own, a few frames ahead of the caller,
// so the decoder keeps working while the caller converts (RGBA) and uses a frame. The caller's
// thread converts; the queue between the two is short in count and in bytes (one huge picture at
// a time), so memory stays bounded.
#include "platform/av/asset_reader.h"
#include "platform/av/copied_picture.h"
#include "platform/av/stream_decoder.h"
#include "platform/av/stream_time.h"
#include "platform/av/frame_converter.h"
#include "platform/av/picture_budget.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tovalen {

namespace {

struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// Decoded frames waiting for the caller: at most this many and this many bytes of them.
constexpr size_t kFramesAhead = 4;
constexpr int64_t kReadAheadBytes = int64_t(128) << 20;
// Without an index of key frames, a time this far past the frames decoded is reached faster by
// seeking than by decoding on.
constexpr int64_t kSkipWithoutIndexUs = 2'000'000;

int64_t frameTs(const AVFrame* f) { return f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts; }

// Bytes of the buffers F holds.
int64_t bufferBytes(const AVFrame* f) {
  int64_t bytes = 0;
  for (const AVBufferRef* b : f->buf)
    if (b) bytes += int64_t(b->size);
  for (int i = 0; i < f->nb_extended_buf; ++i) bytes += int64_t(f->extended_buf[i]->size);
  return bytes;
}

}  // namespace

struct VideoTrackOutput::State {
  StreamDecoder decoder;
  FrameConverter converter;            // used on the caller's thread only
  FrameConverter turnedConverter;      // of turned pictures, on the caller's thread only
  PictureQueueBound bound;             // of `ready`
  int64_t start = AV_NOPTS_VALUE;      // range in the stream's time base (origin included)
  int64_t end = AV_NOPTS_VALUE;

  std::thread worker;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<FramePtr> ready;          // frames to hand out, in order
  bool produced = false;               // the worker has finished (end of range, end of file or error)
  std::optional<MediaError> failure;   // why the worker stopped, when it failed
  bool stop = false;                   // the output is going away
  bool reported = false;               // the end was told to the reader
  bool readingAhead = true;            // the worker decodes without a caller waiting
  int waiting = 0;                     // callers waiting in copyNextFrame for a picture
  bool idle = false;                   // the worker waits for a caller, reading ahead being off
  std::optional<int64_t> full;         // while the worker waits for room in `ready`: its picture's bytes
  // The worker's own while it runs (the others touch them only with the worker stopped):
  FramePtr held;                       // the latest frame before the range start, still showing there
  int64_t decodedUpTo = AV_NOPTS_VALUE;  // time of the latest frame decoded since the last seek

  ~State() { stopWorker(); }

  void stopWorker() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
    if (worker.joinable()) worker.join();
  }

  // Hands F to the caller, waiting for room; false when the worker is to stop. A frame decoded
  // is never lost: one pushed while stopping still joins the queue, for a skipTo that goes on.
  bool push(FramePtr f) {
    const int64_t bytes = bufferBytes(f.get());
    std::unique_lock lock(mutex);
    if (!stop && !bound.admits(ready.size(), readyBytes(), bytes)) {
      full = bytes;
      changed.notify_all();
      changed.wait(lock, [&] { return stop || bound.admits(ready.size(), readyBytes(), bytes); });
      full.reset();
    }
    ready.push_back(std::move(f));
    changed.notify_all();
    return !stop;
  }

  // Bytes of the frames waiting; under the mutex.
  int64_t readyBytes() const {
    int64_t bytes = 0;
    for (const FramePtr& f : ready) bytes += bufferBytes(f.get());
    return bytes;
  }

  void finish(std::optional<MediaError> error) {
    std::lock_guard lock(mutex);
    produced = true;
    failure = std::move(error);
    changed.notify_all();
  }

  // The worker: decodes the frames of the range, in presentation order.
  void produce() {
    FramePtr scratch(av_frame_alloc());
    for (;;) {
      {
        std::unique_lock lock(mutex);
        const auto mayDecode = [&] { return stop || readingAhead || (waiting > 0 && ready.empty()); };
        if (!mayDecode()) {
          idle = true;
          changed.notify_all();
          changed.wait(lock, mayDecode);
          idle = false;
        }
        if (stop) return;
      }
      MediaError err;
      const auto step = decoder.next(scratch.get(), &err);
      if (step == StreamDecoder::Step::Error) {
        finish(err);
        return;
      }
      if (step == StreamDecoder::Step::End) {
        if (held && !push(std::move(held))) return;  // the range starts inside the last frame
        finish(std::nullopt);
        return;
      }
      FramePtr f(av_frame_clone(scratch.get()));
      av_frame_unref(scratch.get());
      const int64_t ts = frameTs(f.get());
      if (ts != AV_NOPTS_VALUE && (decodedUpTo == AV_NOPTS_VALUE || ts > decodedUpTo)) decodedUpTo = ts;
      if (end != AV_NOPTS_VALUE && ts != AV_NOPTS_VALUE && ts >= end) {
        // Past the range: what is held still shows at the start, then reading is done.
        if (held && !push(std::move(held))) return;
        finish(std::nullopt);
        return;
      }
      if (start != AV_NOPTS_VALUE && ts != AV_NOPTS_VALUE && ts < start) {
        held = std::move(f);  // may still be the picture showing at the range start
        continue;
      }
      if (held) {
        FramePtr before = std::move(held);
        if (ts != start && !push(std::move(before))) {
          push(std::move(f));
          return;
        }
      }
      if (!push(std::move(f))) return;
    }
  }
};

VideoTrackOutput::VideoTrackOutput(AssetReader* reader, AssetTrack track, VideoOutputSettings settings)
    : AssetReaderOutput(reader, std::move(track)),
      settings_(settings),
      upright_(settings.upright ? track_.orientation() : PictureOrientation()),
      shape_(settings.upright ? track_.sampleAspect : SampleAspectRatio()) {}

QSize VideoTrackOutput::shownSize(const AVFrame* f) const {
  if (!settings_.size.isEmpty()) return settings_.size;
  return upright_.shownSize(shape_.shownSize(QSize(f->width, f->height)));
}

Frame VideoTrackOutput::turnedUpright(const AVFrame* f) {
  State& s = *state_;
  // The decoded planes are turned before anything else, as ffmpeg turns them: turned after a
  // conversion to RGBA, a picture's colours would sit half a chroma sample off its detail. A
  // 4:2:0 picture passes through without a copy until it is turned. Samples that are not square
  // are widened in the same scaling that converts the turned planes.
  Frame planes = s.converter.convert(f, PixelFormat::YUV420P, {}, s.decoder.stream(), s.decoder.origin());
  if (planes.isNull()) return {};
  planes = planes.oriented(upright_);
  const QSize size = shownSize(f);
  if (settings_.pixelFormat == PixelFormat::YUV420P && size == planes.size()) return planes;
  return s.turnedConverter.scaled(planes, size, settings_.pixelFormat);
}

VideoTrackOutput::~VideoTrackOutput() = default;

std::optional<MediaError> VideoTrackOutput::open(const QString& path, const MediaTimeRange& range) {
  state_ = std::make_unique<State>();
  state_->readingAhead = readingAhead_;
  state_->bound = {kFramesAhead, settings_.readAheadBytes > 0 ? settings_.readAheadBytes : kReadAheadBytes};
  if (auto err = state_->decoder.open(path, track_.streamIndex, settings_.threadCount)) return err;
  const AVStream* st = state_->decoder.stream();
  if (range.isValid()) {
    state_->start = toStreamTimestamp(st, range.start) + state_->decoder.origin();
    if (range.duration.isNumeric()) state_->end = toStreamTimestamp(st, range.end()) + state_->decoder.origin();
    if (range.start > MediaTime::zero()) {
      state_->decoder.seekBackward(state_->start);
      state_->decoder.discardBefore(state_->start);
    }
  }
  return std::nullopt;
}

int64_t VideoTrackOutput::stopForMove(const MediaTime& time) {
  if (!state_ || !time.isNumeric() || !reader_->isReading()) return AV_NOPTS_VALUE;
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    // A failure the worker met is left for copyNextFrame to report.
    if (s.reported || s.failure) return AV_NOPTS_VALUE;
  }
  s.stopWorker();
  return toStreamTimestamp(s.decoder.stream(), time) + s.decoder.origin();
}

bool VideoTrackOutput::restartAt(const MediaTime& time) {
  const int64_t start = stopForMove(time);
  if (start == AV_NOPTS_VALUE) return false;
  State& s = *state_;
  const bool sought = s.decoder.seekBackward(start);
  std::lock_guard lock(s.mutex);
  if (!sought) {
    s.reported = true;  // the decoder stands nowhere now: this output gives nothing more
    return false;
  }
  s.decoder.discardBefore(start);
  s.start = start;
  s.ready.clear();
  s.held.reset();
  s.decodedUpTo = AV_NOPTS_VALUE;
  s.produced = false;
  s.stop = false;  // the worker starts again on the next copyNextFrame
  return true;
}

bool VideoTrackOutput::skipTo(const MediaTime& time) {
  const int64_t target = stopForMove(time);
  if (target == AV_NOPTS_VALUE) return false;
  State& s = *state_;
  AVStream* st = s.decoder.stream();
  std::lock_guard lock(s.mutex);
  s.stop = false;  // the worker starts again on the next copyNextFrame
  // Decoding on passes through every frame up to TIME; a seek starts at the key frame before it.
  if (!s.produced && s.decodedUpTo == AV_NOPTS_VALUE) return false;
  if (!s.produced && target > s.decodedUpTo) {
    // The last key frame showing at or before TIME is decoded by TIME - delay. The delay comes
    // from the packets read (decoded frames carry no trustworthy decoding time).
    const int64_t delay = s.decoder.keyFrameDelay();
    const int64_t key = s.decoder.usableKeyFrameAtOrBefore(target - delay);
    const bool seekShorter = key != AV_NOPTS_VALUE
                                 ? key + delay > s.decodedUpTo
                                 : target - s.decodedUpTo > av_rescale_q(kSkipWithoutIndexUs, AV_TIME_BASE_Q, st->time_base);
    if (seekShorter) return false;
  }
  // Of the frames decoded and not handed out, those before TIME go but the last of them, which
  // shows at TIME unless a frame starts right there (as the worker does at a range start).
  std::deque<FramePtr> waiting;
  if (s.held) waiting.push_back(std::move(s.held));
  for (FramePtr& f : s.ready) waiting.push_back(std::move(f));
  s.ready.clear();
  FramePtr before;
  for (FramePtr& f : waiting) {
    const int64_t ts = frameTs(f.get());
    if (ts != AV_NOPTS_VALUE && ts < target) {
      before = std::move(f);
      continue;
    }
    if (before && ts != target) s.ready.push_back(std::move(before));
    before.reset();
    s.ready.push_back(std::move(f));
  }
  if (before) {
    // With the worker done, nothing later comes to show it before.
    if (s.produced)
      s.ready.push_back(std::move(before));
    else
      s.held = std::move(before);
  }
  s.start = target;
  s.decoder.discardBefore(target);
  return true;
}

void VideoTrackOutput::setReadingAhead(bool on) {
  readingAhead_ = on;
  if (!state_) return;  // applied when reading starts
  {
    std::lock_guard lock(state_->mutex);
    state_->readingAhead = on;
    if (on) state_->idle = false;  // the worker goes on at once
  }
  state_->changed.notify_all();
}

VideoTrackOutput::ReadAhead VideoTrackOutput::waitForReadAhead() {
  if (!state_) return {};
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.worker.joinable())
    s.changed.wait(lock, [&] {
      return s.produced || s.stop || s.idle || (s.full && !s.bound.admits(s.ready.size(), s.readyBytes(), *s.full));
    });
  return {s.ready.size(), s.readyBytes()};
}

std::optional<Frame> VideoTrackOutput::copyNextFrame() {
  if (!state_ || !reader_->isReading()) return std::nullopt;
  State& s = *state_;
  FramePtr f;
  {
    std::unique_lock lock(s.mutex);
    if (s.reported) return std::nullopt;
    if (!s.worker.joinable() && !s.produced) s.worker = std::thread([state = &s] { state->produce(); });
    ++s.waiting;
    if (s.ready.empty()) {
      s.idle = false;  // a worker that does not read ahead decodes now
      s.changed.notify_all();
    }
    s.changed.wait(lock, [&] { return !s.ready.empty() || s.produced; });
    --s.waiting;
    if (s.ready.empty()) {
      // Everything was handed out: report how reading ended, once.
      s.reported = true;
      const std::optional<MediaError> failure = s.failure;
      lock.unlock();
      if (failure)
        reader_->fail(*failure);
      else
        reader_->outputFinished();
      return std::nullopt;
    }
    f = std::move(s.ready.front());
    s.ready.pop_front();
    s.changed.notify_all();
  }
  Frame out = upright_.isUpright() ? s.converter.convert(f.get(), settings_.pixelFormat, shownSize(f.get()), s.decoder.stream(), s.decoder.origin())
                                   : turnedUpright(f.get());
  if (out.isNull()) {
    s.reported = true;
    reader_->fail(MediaError::make(MediaError::DecodeFailed, QStringLiteral("A video frame could not be converted.")));
    return std::nullopt;
  }
  // A copy's picture records, at the file's time, the picture it repeats; the copy keeps the file's
  // times, so the record counts from the copy's origin as its own times do.
  if (settings_.copiedPictures) {
    if (std::optional<CopiedPicture> copied = copiedPictureOf(f.get())) {
      copied->start = copied->start - streamTime(s.decoder.stream(), s.decoder.origin());
      out.setCopied(std::move(copied));
    }
  }
  return out;
}

}  // namespace tovalen
