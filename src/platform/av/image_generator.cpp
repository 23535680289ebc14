#include "platform/av/image_generator.h"

#include "core/frame_grid.h"
#include "platform/av/stream_decoder.h"
#include "platform/av/stream_time.h"
#include "platform/system/worker.h"
#include "platform/av/frame_converter.h"

#include <QPointer>
#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>

namespace tovalen {

namespace {

struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

int64_t frameTs(const AVFrame* f) { return f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts; }

struct Settings {
  bool upright = false;
  QSize maximumSize;
  MediaTime before, after;
  int threads = 0;
  bool refusesDamaged = false;
};

// The box images are fitted into; a zero in the maximum size leaves that dimension free.
QSize fitLimit(const Settings& s) {
  return {s.maximumSize.width() > 0 ? s.maximumSize.width() : INT_MAX,
          s.maximumSize.height() > 0 ? s.maximumSize.height() : INT_MAX};
}

}  // namespace

struct ImageGenerator::Impl {
  std::shared_ptr<Asset> asset;
  std::mutex mutex;  // one decode at a time
  std::unique_ptr<StreamDecoder> decoder;
  std::optional<MediaError> openError;
  bool opened = false;
  AssetTrack track;
  std::unique_ptr<FrameConverter> converter;
  FramePtr scratch{av_frame_alloc()};
  FramePtr last;           // the latest picture decoded (the decoder's position)
  bool atEnd = false;      // the decoder has no more pictures after `last`
  std::atomic<int> generation{0};

  std::optional<MediaError> ensureOpen(int threads);
  bool seekTo(int64_t ts);
  // Decodes the next picture into `last`; false at the end; an error stops with ERROR set.
  bool decodeNext(MediaError* error);
  // The size to convert a picture of SIZE to so that, in the samples' shape SHAPE and turned by
  // TURN, it fits S's maximum size.
  static QSize convertedSize(QSize size, const SampleAspectRatio& shape, const PictureOrientation& turn, const Settings& s);
  Result generate(const MediaTime& time, const Settings& s);
};

std::optional<MediaError> ImageGenerator::Impl::ensureOpen(int threads) {
  if (opened) return openError;
  opened = true;
  auto tracks = asset->tracks(MediaType::Video);
  if (!tracks) return openError = tracks.error();
  if (tracks.value().empty())
    return openError = MediaError::make(MediaError::NoSuchTrack, QStringLiteral("The media has no video track."));
  track = tracks.value().front();
  decoder = std::make_unique<StreamDecoder>();
  if (auto err = decoder->open(asset->localPath(), track.streamIndex, threads)) return openError = err;
  converter = std::make_unique<FrameConverter>(threads);
  return std::nullopt;
}

bool ImageGenerator::Impl::seekTo(int64_t ts) {
  last.reset();
  atEnd = false;
  return decoder->seekBackward(ts);
}

bool ImageGenerator::Impl::decodeNext(MediaError* error) {
  if (atEnd) return false;
  const auto step = decoder->next(scratch.get(), error);
  if (step != StreamDecoder::Step::Frame) {
    atEnd = true;
    return false;
  }
  last.reset(av_frame_clone(scratch.get()));
  av_frame_unref(scratch.get());
  return true;
}

QSize ImageGenerator::Impl::convertedSize(QSize size, const SampleAspectRatio& shape, const PictureOrientation& turn,
                                          const Settings& s) {
  const QSize shaped = shape.shownSize(size);
  const QSize upright = turn.shownSize(shaped);
  const QSize fit = fitLimit(s);
  if (upright.width() <= fit.width() && upright.height() <= fit.height()) return shaped;
  // A turn across a diagonal exchanges the sides back.
  return turn.shownSize(upright.scaled(fit, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
}

ImageGenerator::Result ImageGenerator::Impl::generate(const MediaTime& time, const Settings& s) {
  Result r;
  r.requestedTime = time;
  if (auto err = ensureOpen(s.threads)) {
    r.error = err;
    return r;
  }
  if (!time.isNumeric()) {
    r.error = MediaError::make(MediaError::InvalidArgument, QStringLiteral("Cannot make an image at a time that is not a number."));
    return r;
  }
  AVStream* st = decoder->stream();
  const int64_t origin = decoder->origin();
  const int64_t target = toStreamTimestamp(st, time) + origin;
  const auto bound = [&](const MediaTime& tolerance, int sign) -> int64_t {
    if (!tolerance.isNumeric()) return sign < 0 ? INT64_MIN : INT64_MAX;
    const MediaTime edge = time + (sign < 0 ? MediaTime::zero() - tolerance : tolerance);
    int64_t ts = toStreamTimestamp(st, edge);  // rounded down: the earliest bound rounds up
    if (sign < 0 && ts != AV_NOPTS_VALUE && streamTime(st, ts) < edge) ++ts;
    return ts + origin;
  };
  const int64_t lo = bound(s.before, -1);
  const int64_t hi = bound(s.after, +1);

  // The keyframe before the target, from the demuxer's index (when it has one), passing over
  // those the decoder found to be false starts (flagged as keyframes, but needing earlier pictures).
  const int64_t before = decoder->usableKeyFrameAtOrBefore(target);

  MediaError err;
  FramePtr chosen;
  // Pictures before the target are only needed as references: those that nothing refers to may
  // be passed over.
  decoder->discardBefore(target);
  // Go on from where the decoder stands when that is before the target and no keyframe lies
  // between (ascending requests); else seek to the keyframe before the target.
  const bool canContinue =
      last && !atEnd && frameTs(last.get()) <= target && (before == AV_NOPTS_VALUE || before <= frameTs(last.get()));
  if (!canContinue) {
    seekTo(target);
    bool decoded = decodeNext(&err);
    // The keyframe before the time may show after it (the index holds decoding times, and pictures
    // are reordered around it): the picture showing at the time then follows the keyframe before.
    if (decoded && frameTs(last.get()) > target && before != AV_NOPTS_VALUE) {
      const int64_t earlier = decoder->usableKeyFrameAtOrBefore(before - 1);
      if (earlier != AV_NOPTS_VALUE) {
        seekTo(earlier);
        decoded = decodeNext(&err);
      }
    }
    if (!decoded && !err.description.isEmpty()) {
      r.error = err;
      return r;
    }
  }
  // `last` is the latest picture at or before the target (or the first one after a seek). The
  // picture showing at the time is the last one at or before it: decoding goes on to the first
  // picture after the time, or to the end of the stream.
  FramePtr showing;
  FramePtr firstAfter;
  if (last) (frameTs(last.get()) <= target ? showing : firstAfter).reset(av_frame_clone(last.get()));
  while (last && frameTs(last.get()) <= target) {
    if (!decodeNext(&err)) break;
    if (frameTs(last.get()) <= target)
      showing.reset(av_frame_clone(last.get()));
    else
      firstAfter.reset(av_frame_clone(last.get()));
  }
  if (!err.description.isEmpty()) {
    r.error = err;
    return r;
  }
  // The picture a frame at the time shows, by the rule every reader follows over frames of the
  // track's own rate, one of them at the time (frame K, the pictures near it after the start of
  // the frames, as a file's are): from the picture showing at the time on, as far as the frame is
  // decided.
  const MediaTime ownFrame = track.guessedFrame.isNumeric() ? track.guessedFrame : pictureDuration(track);
  if (ownFrame.isNumeric() && ownFrame > MediaTime::zero() && (showing || firstAfter)) {
    constexpr int64_t k = 16;
    const MediaTime frameK = time - ownFrame.multiply(k, 1);
    PictureChoice choice(ownFrame, ownFrame);
    choice.resumeRun(0);
    std::vector<FramePtr> read;
    const auto offer = [&](FramePtr picture) {
      choice.offer(int64_t(read.size()), streamTime(st, frameTs(picture.get()) - origin) - frameK,
                   picture->pkt_duration > 0 ? streamTime(st, picture->pkt_duration) : MediaTime::invalid());
      read.push_back(std::move(picture));
    };
    if (showing) offer(FramePtr(av_frame_clone(showing.get())));
    if (firstAfter) offer(FramePtr(av_frame_clone(firstAfter.get())));
    while (!choice.decides(k)) {
      if (!firstAfter || !decodeNext(&err)) {
        choice.endPictures();
        break;
      }
      offer(FramePtr(av_frame_clone(last.get())));
    }
    if (!err.description.isEmpty()) {
      r.error = err;
      return r;
    }
    const int64_t id = choice.shown(k);
    if (id >= 0 && frameTs(read[size_t(id)].get()) > target && frameTs(read[size_t(id)].get()) <= hi) {
      showing = std::move(read[size_t(id)]);
      firstAfter.reset();
    } else if (id >= 0 && frameTs(read[size_t(id)].get()) <= target) {
      showing = std::move(read[size_t(id)]);
    }
  }
  if (showing) {
    const int64_t ts = frameTs(showing.get());
    // It shows at the time when a later picture follows it or the time lies within its duration;
    // after the last picture of the stream, it stands within the tolerance.
    const bool showsAtTarget = firstAfter || (showing->pkt_duration > 0 && target < ts + showing->pkt_duration);
    if (ts >= lo || showsAtTarget) chosen = std::move(showing);
  }
  // A time before the first picture: the first one, within the tolerance.
  if (!chosen && firstAfter && frameTs(firstAfter.get()) <= hi) chosen = std::move(firstAfter);
  // A damaged picture refused: the next clean one within the tolerance after the time stands in
  // for it, or there is none.
  while (s.refusesDamaged && chosen && StreamDecoder::isDamaged(chosen.get())) {
    chosen.reset();
    const bool clean = last && frameTs(last.get()) > target && frameTs(last.get()) <= hi && !StreamDecoder::isDamaged(last.get());
    if (clean) {
      chosen.reset(av_frame_clone(last.get()));
      break;
    }
    while (decodeNext(&err) && frameTs(last.get()) <= hi) {
      if (!StreamDecoder::isDamaged(last.get())) {
        chosen.reset(av_frame_clone(last.get()));
        break;
      }
    }
    if (!chosen) {
      r.error = MediaError::make(MediaError::DecodeFailed,
                                 QStringLiteral("The picture at the requested time is damaged."));
      return r;
    }
  }
  if (!chosen) {
    r.error = MediaError::make(MediaError::InvalidArgument,
                               QStringLiteral("There is no picture within the tolerance of the requested time."));
    return r;
  }

  // Widened to its samples' shape and scaled while it is converted, then turned and mirrored as
  // every reader of the track shows it.
  const PictureOrientation turn = s.upright ? track.orientation() : PictureOrientation();
  const Frame frame = converter->convert(chosen.get(), PixelFormat::RGBA8,
                                         convertedSize(QSize(chosen->width, chosen->height), track.sampleAspect, turn, s),
                                         st, origin)
                          .oriented(turn);
  if (frame.isNull()) {
    r.error = MediaError::make(MediaError::DecodeFailed, QStringLiteral("The picture could not be converted."));
    return r;
  }
  QImage image = frame.toImage();
  const QSize fit = fitLimit(s);
  if (image.width() > fit.width() || image.height() > fit.height())
    image = image.scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  if (image.format() != QImage::Format_RGBA8888) image = image.convertToFormat(QImage::Format_RGBA8888);
  r.image = image;
  r.actualTime = frame.pts();
  return r;
}

ImageGenerator::ImageGenerator(std::shared_ptr<Asset> asset) : impl_(std::make_shared<Impl>()), asset_(std::move(asset)) {
  impl_->asset = asset_;
}

ImageGenerator::~ImageGenerator() { cancelAllImageGeneration(); }

ImageGenerator::Result ImageGenerator::copyImage(const MediaTime& time) {
  const Settings s{appliesPreferredTrackTransform, maximumSize, requestedTimeToleranceBefore, requestedTimeToleranceAfter,
                   threadCount, refusesDamagedPictures};
  std::lock_guard lock(impl_->mutex);
  return impl_->generate(time, s);
}

void ImageGenerator::generateImages(std::vector<MediaTime> times, QObject* context, std::function<void(const Result&)> each,
                                    std::function<void()> done) {
  std::sort(times.begin(), times.end());
  const Settings s{appliesPreferredTrackTransform, maximumSize, requestedTimeToleranceBefore, requestedTimeToleranceAfter,
                   threadCount, refusesDamagedPictures};
  auto impl = impl_;
  const int generation = impl->generation.load();
  QPointer<QObject> guard(context);
  auto post = [impl, generation, guard](std::function<void()> call) {
    postToMainThread([impl, generation, guard, call = std::move(call)]() {
      if (guard && impl->generation.load() == generation) call();
    });
  };
  startInPool(nullptr, [impl, generation, times = std::move(times), s, post, each = std::move(each),
                                        done = std::move(done)]() {
    for (const MediaTime& t : times) {
      if (impl->generation.load() != generation) return;
      Result r;
      {
        std::lock_guard lock(impl->mutex);
        r = impl->generate(t, s);
      }
      if (each) post([each, r]() { each(r); });
    }
    if (done) post(done);
  });
}

void ImageGenerator::cancelAllImageGeneration() { ++impl_->generation; }

}  // namespace tovalen
