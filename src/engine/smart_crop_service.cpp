/*
 * Turns a video clip or a list of still images into subject positions over time, and those
 * positions into pan and zoom keyframes. An analysis is a shared run record passed from step to
 * step: nextSample or nextImage starts one worker job, and its answer is appended to the record
 * before the step is called again, so the list's length doubles as the index of the next item.
 * Video pictures reach the worker through a feed that shares its counters with a pool job under
 * one mutex. Keyframes are made in two separate calls, generateKeyframes first and mergeKeyframes
 * on its result.
 */
#include "engine/smart_crop_service.h"

#include "editing/timeline_queries.h"
#include "platform/av/asset.h"
#include "platform/av/image_generator.h"
#include "platform/image/image_file.h"
#include "platform/system/console_log.h"
#include "platform/system/worker.h"
#include "platform/vision/vision_masking.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace tovalen {

namespace {

// The defaults, the middle of the picture and its full extent, are also the answer for a still
// image that cannot be read or shows no subject.
struct Place {
  double centerX = 0.5, centerY = 0.5;
  double minX = 0, maxX = 1, minY = 0, maxY = 1;
};

// QRectF calls its smaller y top(). With the origin at the lower left that is the lower edge, so
// top() fills minY and bottom() fills maxY.
Place placeOfBox(const QRectF& box) {
  return Place{box.center().x(), box.center().y(), box.left(), box.right(), box.top(), box.bottom()};
}

// A missing detector, a null picture, a failed call and an empty result all come back as nothing,
// so the caller has a single case to fall back from.
std::optional<SmartCropService::SalientRegion> salientRegion(
    const std::function<MediaResult<std::optional<vision::SaliencyHeatMap>>(const QImage&)>& heatMap,
    const QImage& image) {
  if (!heatMap || image.isNull()) return std::nullopt;
  const MediaResult<std::optional<vision::SaliencyHeatMap>> map = heatMap(image);
  if (!map || !map.value()) return std::nullopt;
  const vision::SaliencyHeatMap& m = *map.value();
  // The reader below gets a bare pointer and cannot check its length, so the cell count is
  // compared here with stride times height: 256 bytes per row and 64 rows need 64 * 64 = 4096
  // cells. The max with 0 keeps a negative size from turning into a huge size_t.
  if (m.cells.size() < size_t(std::max(0, m.bytesPerRow / 4)) * size_t(std::max(0, m.height))) return std::nullopt;
  return SmartCropService::salientRegionOfHeatMap(m.width, m.height, m.bytesPerRow, m.data());
}

}  // namespace

// The samples' pictures, fetched in order on a pool thread and kept up to kFeedDepth ahead of the
// sample being boxed, so that decoding goes on while the worker boxes (and a slow fetch, a seek to a
// keyframe, is absorbed by the pictures already waiting). One fetch runs at a time, so the frame
// source is called by one thread at a time. A sample whose picture is neither waiting nor being
// fetched fetches it itself: a busy pool never leaves a sample waiting on a queued fetch. Fetching
// stops when the run is cancelled or its service goes away.
class SmartCropFrameFeed : public std::enable_shared_from_this<SmartCropFrameFeed> {
 public:
  using FrameSource = SmartCropService::Analyses::FrameSource;
  // Pictures held ahead: each is at most 960 x 540 RGBA, about 2 MB.
  static constexpr int64_t kFeedDepth = 2;

  // The feed has to be owned by a shared_ptr, because its pool job takes a reference through
  // shared_from_this. SOURCEOF maps a sample index to source seconds.
  SmartCropFrameFeed(FrameSource frames, std::function<double(int64_t)> sourceOf, int64_t count, CancelToken cancel,
                     CancelToken stop)
      : frames_(std::move(frames)), sourceOf_(std::move(sourceOf)), count_(count), cancel_(std::move(cancel)),
        stop_(std::move(stop)) {}

  /// On the worker: the next sample's picture (samples are taken in order), then more fetched ahead.
  QImage takeNext() {
    QImage picture;
    {
      std::unique_lock lock(mutex_);
      // A fetch in progress while the queue is empty is for the very sample wanted here, so it is
      // waited for rather than started a second time.
      ready_.wait(lock, [this] { return !waiting_.empty() || !fetching_; });
      if (!waiting_.empty()) {
        picture = std::move(waiting_.front());
        waiting_.pop_front();
      } else if (fetched_ < count_) {
        // Set before the lock is released, this claims the index: a pool job that starts meanwhile
        // finds wantsMore() false and ends without calling the frame source.
        fetching_ = true;
        // The queue is empty and nothing is being fetched, so the next picture to fetch is also
        // the next one to hand out.
        const int64_t index = fetched_;
        lock.unlock();
        picture = fetch(index);
        lock.lock();
        ++fetched_;
        fetching_ = false;
      }
      ++taken_;
    }
    // Called after the lock's scope has closed, since it locks the same non-recursive mutex.
    fetchAheadInPool();
    return picture;
  }

 private:
  bool stopped() const { return cancel_.isCancelled() || stop_.isCancelled(); }
  QImage fetch(int64_t index) const { return frames_ ? frames_(sourceOf_(index)) : QImage(); }

  void fetchAheadInPool() {
    {
      std::lock_guard lock(mutex_);
      // Besides skipping needless jobs, this leaves a running fetch alone: fetchAhead checks
      // wantsMore() again after each picture and so notices the room a take has made.
      if (pumpQueued_ || !wantsMore()) return;
      pumpQueued_ = true;
    }
    // The captured reference keeps the feed alive until the job ends, even if the run and the
    // service are gone by then.
    startInPool(nullptr, [self = shared_from_this()] { self->fetchAhead(); });
  }
  // Under the lock: a picture to fetch ahead and nobody fetching.
  bool wantsMore() const { return !fetching_ && fetched_ < count_ && fetched_ - taken_ < kFeedDepth && !stopped(); }
  // On a pool thread: fetches until kFeedDepth pictures wait or the run ends.
  void fetchAhead() {
    // The lock is held except during the fetch itself, so takeNext can pop waiting pictures while
    // a slow one is decoded. With 3 fetched and 1 taken the loop stops at two waiting; after
    // another take, 3 - 2 = 1 leaves room for one more.
    std::unique_lock lock(mutex_);
    pumpQueued_ = false;
    while (wantsMore()) {
      fetching_ = true;
      const int64_t index = fetched_;
      lock.unlock();
      QImage picture = fetch(index);
      lock.lock();
      // A null picture is queued like any other. Dropping it would shift every later picture to
      // the wrong sample.
      waiting_.push_back(std::move(picture));
      ++fetched_;
      fetching_ = false;
      ready_.notify_all();
    }
  }

  const FrameSource frames_;
  const std::function<double(int64_t)> sourceOf_;
  const int64_t count_;
  const CancelToken cancel_, stop_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<QImage> waiting_;  // fetched, not taken yet, in sample order
  int64_t fetched_ = 0;         // pictures fetched so far (one being fetched counts when it ends)
  // Samples handed out. Under the lock, while samples remain, fetched_ - taken_ is the number of
  // waiting pictures, which wantsMore() limits.
  int64_t taken_ = 0;
  bool fetching_ = false;
  // True from queueing the pool job until it starts, so no second job is queued behind it.
  bool pumpQueued_ = false;
};

namespace {

// The clip's source time shown at timeline time T.
double sourceTimeOf(const SmartCropService::VideoClip& clip, double t) {
  // For a clip placed at 10 s with source start 4 s and rate 2, timeline time 13 shows source time
  // 4 + 3 * 2 = 10.
  return clip.sourceStart + (t - clip.timelineStart) * clip.rate;
}

}  // namespace

// State of one video analysis, kept alive by the callbacks of nextSample. The worker job copies
// just the feed and the detector out of it; samples is changed in the result callback alone.
struct SmartCropService::VideoRun {
  VideoClip clip;
  double start = 0, end = 0, interval = 0;
  int64_t count = 0;
  CancelToken cancel;
  QList<SamplePoint> samples;
  std::shared_ptr<SmartCropFrameFeed> frames;  // the samples' pictures, in order
  std::function<std::optional<QRectF>(const QImage&)> subjectBox;
};

// State of one image analysis. It holds its own copy of the picture functions, so the jobs need
// nothing from the service.
struct SmartCropService::ImageRun {
  QList<ImageItem> items;
  CancelToken cancel;
  QList<CropSegment> segments;
  Analyses analyses;
};

SmartCropService::Analyses SmartCropService::platformAnalyses() {
  Analyses a;
  a.makeFrameSource = [](const std::shared_ptr<Asset>& asset) -> Analyses::FrameSource {
    auto generator = std::make_shared<ImageGenerator>(asset);
    generator->appliesPreferredTrackTransform = true;
    generator->maximumSize = QSize(kMaxFrameWidth, kMaxFrameHeight);
    generator->requestedTimeToleranceBefore = MediaTime::fromSeconds(kFrameTolerance, kTimescale);
    generator->requestedTimeToleranceAfter = MediaTime::fromSeconds(kFrameTolerance, kTimescale);
    // The closure owns the generator, which therefore lives as long as the frame source. A failed
    // fetch becomes a null image, which the sampling treats as a picture without a subject.
    return [generator](double seconds) {
      ImageGenerator::Result r = generator->copyImage(MediaTime::fromSeconds(seconds, kTimescale));
      return r.error ? QImage() : r.image;
    };
  };
  auto masking = std::make_shared<vision::VisionMasking>();
  a.subjectBox = [masking](const QImage& image) { return masking->subjectBoundingBox(image); };
  a.heatMap = [](const QImage& image) { return vision::saliencyHeatMap(image); };
  return a;
}

std::optional<SmartCropService::VideoClip> SmartCropService::firstVideoClip(const QList<EditorTrack>& tracks) {
  const auto clip = std::find_if(tracks.begin(), tracks.end(), [](const EditorTrack& t) { return t.isVideoClip(); });
  if (clip == tracks.end()) return std::nullopt;
  VideoClip video;
  // Reading the URL without a check relies on isVideoClip() holding just for tracks that have one.
  video.asset = Asset::create(*clip->assetURL);
  video.timelineStart = clip->startTimeInTimeline.seconds();
  video.timelineDuration = clip->durationInTimeline().seconds();
  video.sourceStart = clip->timeRangeInAsset.start.seconds();
  // The clip's own mapping: a rate that is 1, 0 or below plays the source as it is.
  video.rate = playbackSpeed(*clip);
  return video;
}

bool SmartCropService::isImageOnlyTimeline(const QList<EditorTrack>& tracks) {
  if (std::any_of(tracks.begin(), tracks.end(), [](const EditorTrack& t) { return t.isVideoClip(); })) return false;
  return std::any_of(tracks.begin(), tracks.end(), [](const EditorTrack& t) { return t.imageURL.has_value(); });
}

QList<SmartCropService::ImageItem> SmartCropService::imageItems(const QList<EditorTrack>& tracks) {
  QList<EditorTrack> ordered = tracks;
  std::stable_sort(ordered.begin(), ordered.end(), [](const EditorTrack& a, const EditorTrack& b) {
    return a.startTimeInTimeline < b.startTimeInTimeline;
  });
  QList<ImageItem> items;
  for (const EditorTrack& t : ordered) {
    if (t.imageURL) items.append({*t.imageURL, t.startTimeInTimeline.seconds(), t.endTimeInTimeline().seconds()});
  }
  return items;
}

SmartCropService::SmartCropService(QObject* parent) : SmartCropService(platformAnalyses(), parent) {}

SmartCropService::SmartCropService(Analyses analyses, QObject* parent) : QObject(parent), analyses_(std::move(analyses)) {}

// The feeds hold copies of this token, so a fetch under way finishes but no further one is started
// ahead.
SmartCropService::~SmartCropService() { stopRuns_.cancel(); }

void SmartCropService::setAnalyzing(bool v) {
  if (isAnalyzing_ == v) return;
  isAnalyzing_ = v;
  emit isAnalyzingChanged();
}

void SmartCropService::setProgress(double v) {
  if (progress_ == v) return;
  progress_ = v;
  emit progressChanged();
}

void SmartCropService::setError(std::optional<QString> v) {
  if (error_ == v) return;
  error_ = std::move(v);
  emit errorChanged();
}

// Segments are not compared: any non-empty list, or the clearing of one, is announced as a change.
// Replacing empty with empty stays silent.
void SmartCropService::setSegments(QList<CropSegment> v) {
  const bool bothEmpty = v.isEmpty() && cropSegments_.isEmpty();
  cropSegments_ = std::move(v);
  if (!bothEmpty) emit cropSegmentsChanged();
}

void SmartCropService::reset() {
  setAnalyzing(true);
  setProgress(0);
  setError(std::nullopt);
  setSegments({});
}

// Both callers run reset() first, so the busy flag goes on and off again and finished is emitted
// before analyze or analyzeImages returns. Listeners have to be connected before the call.
void SmartCropService::refuse(const QString& text) {
  setError(text);
  setAnalyzing(false);
  emit finished();
}

void SmartCropService::analyze(const VideoClip& clip, double start, double end, double interval, CancelToken cancel) {
  reset();
  // The range is timeline time, held to the part of the timeline the clip plays in: sampling
  // past its end would only ask for pictures that are not there (and a huge End for billions).
  const double clipEnd = clip.timelineStart + clip.timelineDuration;
  const bool finite = std::isfinite(start) && std::isfinite(end) && std::isfinite(clip.timelineStart) &&
                      std::isfinite(clip.timelineDuration) && std::isfinite(clip.sourceStart) &&
                      std::isfinite(clip.rate) && clip.rate > 0;
  // A clip playing from 10 to 15 s and asked for 8 to 20 s is sampled from 10 to 15 s. Non-finite
  // input gives 0 for both ends and never reaches the arithmetic.
  const double from = finite ? std::max(start, clip.timelineStart) : 0;
  const double to = finite ? std::min(end, clipEnd) : 0;
  const double duration = to - from;
  // The negated comparisons also reject NaN, for which a plain "<= 0" would be false.
  if (!finite || !(duration > 0) || !(interval > 0) || !std::isfinite(interval) || !clip.asset) {
    refuse(kInvalidRangeText);
    return;
  }
  auto run = std::make_shared<VideoRun>();
  run->clip = clip;
  run->start = from;
  run->end = to;
  run->interval = interval;
  // A rest shorter than the interval gets no sample of its own: 5 s at an interval of 2 s gives
  // two samples, at 0 and 2 s, and the last segment still runs to the end of the range. A range
  // shorter than one interval gets one sample.
  run->count = std::max<int64_t>(1, int64_t(std::trunc(duration / interval)));
  run->cancel = std::move(cancel);
  run->subjectBox = analyses_.subjectBox;
  const double first = from;
  run->frames = std::make_shared<SmartCropFrameFeed>(
      analyses_.makeFrameSource ? analyses_.makeFrameSource(clip.asset) : Analyses::FrameSource(),
      [clip, first, interval](int64_t i) { return sourceTimeOf(clip, first + interval * double(i)); }, run->count,
      run->cancel, stopRuns_);
  nextSample(std::move(run));
}

void SmartCropService::nextSample(std::shared_ptr<VideoRun> run) {
  const int64_t i = run->samples.size();
  if (i >= run->count || run->cancel.isCancelled()) {
    // Cancelled runs end here too, and their last segment also extends to the end of the range.
    // The segments are set before the busy flag drops and finished is emitted, so listeners read
    // the final result.
    setSegments(buildSegments(run->samples, run->end, kSegmentThreshold));
    ConsoleLog::line(QStringLiteral("📐 SmartCrop: Analyzed %1 frames → %2 segments")
                         .arg(run->samples.size())
                         .arg(cropSegments_.size()));
    setAnalyzing(false);
    emit finished();
    return;
  }
  // The feed computes its source times from the same start and interval. The two stay in step
  // because each job takes exactly one picture.
  const double t = run->start + run->interval * double(i);
  Worker::run(
      this,
      [frames = run->frames, subjectBox = run->subjectBox, t](const CancelToken&) {
        SamplePoint sample{t};
        // The picture is taken before the detector is checked, so the feed advances for each
        // sample. Without a picture or a box the sample keeps the default centre and full extent.
        const QImage frame = frames->takeNext();
        if (frame.isNull() || !subjectBox) return sample;
        if (const std::optional<QRectF> box = subjectBox(frame)) {
          const Place p = placeOfBox(*box);
          sample = SamplePoint{t, p.centerX, p.centerY, p.minX, p.maxX, p.minY, p.maxY};
        }
        return sample;
      },
      [this, run](SamplePoint sample) {
        // The append has to come before nextSample, which reads the list's length as the next
        // index.
        run->samples.append(sample);
        setProgress(double(run->samples.size()) / double(run->count));
        nextSample(run);
      });
}

void SmartCropService::analyzeImages(const QList<ImageItem>& items, CancelToken cancel) {
  reset();
  if (items.isEmpty()) {
    refuse(kNoImagesText);
    return;
  }
  auto run = std::make_shared<ImageRun>();
  run->items = items;
  run->cancel = std::move(cancel);
  run->analyses = analyses_;
  nextImage(std::move(run));
}

void SmartCropService::nextImage(std::shared_ptr<ImageRun> run) {
  const qsizetype i = run->segments.size();
  if (i >= run->items.size() || run->cancel.isCancelled()) {
    setSegments(run->segments);
    ConsoleLog::line(QStringLiteral("📐 SmartCrop: Analyzed %1 images → %2 segments")
                         .arg(run->items.size())
                         .arg(cropSegments_.size()));
    setAnalyzing(false);
    emit finished();
    return;
  }
  const ImageItem item = run->items.at(i);
  Worker::run(
      this,
      [analyses = run->analyses, url = item.url](const CancelToken&) {
        Place p;
        QImage picture;
        // readImageFile answers with an error, so a true result means failure. An unreadable or
        // non-local image still yields a segment, centred and full size, which keeps segments and
        // items aligned by index.
        if (!url.isLocalFile() || image::readImageFile(url.toLocalFile(), &picture) || picture.isNull()) return p;
        // Saliency in the dead zone counts as no answer, so a nearly centred picture goes on to
        // the subject detector.
        if (const std::optional<SalientRegion> region = salientRegion(analyses.heatMap, picture)) {
          const QRectF& r = region->rect;
          return Place{region->center.x(), region->center.y(), r.left(), r.right(), r.top(), r.bottom()};
        }
        if (analyses.subjectBox) {
          if (const std::optional<QRectF> box = analyses.subjectBox(picture)) return placeOfBox(*box);
        }
        return p;
      },
      [this, run, item](Place p) {
        run->segments.append(CropSegment{QUuid::createUuid(), item.startTime, item.endTime, p.centerX, p.centerY,
                                         p.minX, p.maxX, p.minY, p.maxY});
        setProgress(double(run->segments.size()) / double(run->items.size()));
        nextImage(run);
      });
}

std::optional<SmartCropService::SalientRegion> SmartCropService::detectSalientRegion(const QImage& image) const {
  return salientRegion(analyses_.heatMap, image);
}

std::optional<SmartCropService::SalientRegion> SmartCropService::salientRegionOfHeatMap(int width, int height,
                                                                                        int bytesPerRow,
                                                                                        const float* cells) {
  // Rows may be padded: the stride in floats can exceed the width but must not be smaller.
  if (!cells || width < 1 || height < 1 || bytesPerRow / 4 < width) return std::nullopt;
  const int stride = bytesPerRow / 4;
  double sumX = 0, sumY = 0, total = 0;
  // The extremes start inverted, so the first counted cell sets all four, and a map without one
  // leaves max below min.
  int minX = width, maxX = 0, minY = height, maxY = 0;
  for (int y = 0; y < height; ++y) {
    const float* row = cells + size_t(y) * size_t(stride);
    for (int x = 0; x < width; ++x) {
      const double v = row[x];
      // Written as a negation so that NaN cells are skipped as well.
      if (!(v > kHeatCutOff)) continue;
      sumX += x * v;
      sumY += y * v;
      total += v;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
    }
  }
  if (!(total > 0) || maxX < minX || maxY < minY) return std::nullopt;
  const double cx = sumX / total / width;
  const double cy = 1.0 - (sumY / total) / height;
  // Both axes have to be near the middle to be dropped: a centroid at (0.51, 0.70) is kept.
  if (std::abs(cx - 0.5) < kDeadZone && std::abs(cy - 0.5) < kDeadZone) return std::nullopt;
  // The + 1 takes in the whole of the last cell, and y is flipped from row 0 on top to a
  // lower-left origin. Rows 2 to 4 of 10 give a lower edge of 1 - 5/10 = 0.5 and a height of 0.3.
  const QRectF rect(double(minX) / width, 1.0 - double(maxY + 1) / height, double(maxX - minX + 1) / width,
                    double(maxY - minY + 1) / height);
  return SalientRegion{QPointF(cx, cy), rect};
}

// Each sample is compared with the mean of the open stretch, not with its neighbour. With a
// threshold of 0.08 and equal y, centres at x 0.50, 0.54 and 0.62 give distances 0.04 (joins, mean
// 0.52) and 0.10 (starts a new stretch).
QList<SmartCropService::CropSegment> SmartCropService::buildSegments(const QList<SamplePoint>& samples,
                                                                     double endTime, double threshold) {
  QList<CropSegment> out;
  if (samples.isEmpty()) return out;
  struct Open {
    double start, sumX, sumY;
    int64_t count;
    double minX, maxX, minY, maxY;
  };
  auto open = [](const SamplePoint& s) { return Open{s.time, s.centerX, s.centerY, 1, s.minX, s.maxX, s.minY, s.maxY}; };
  // The centre is the mean of the samples, while the extent is the union of their boxes, so it
  // covers the subject wherever it was seen in the stretch.
  auto close = [&out](const Open& o, double end) {
    out.append(CropSegment{QUuid::createUuid(), o.start, end, o.sumX / double(o.count), o.sumY / double(o.count),
                           o.minX, o.maxX, o.minY, o.maxY});
  };
  Open current = open(samples.first());
  for (qsizetype i = 1; i < samples.size(); ++i) {
    const SamplePoint& s = samples.at(i);
    const double mx = current.sumX / double(current.count), my = current.sumY / double(current.count);
    const double d = std::sqrt((s.centerX - mx) * (s.centerX - mx) + (s.centerY - my) * (s.centerY - my));
    if (d < threshold) {
      current.sumX += s.centerX;
      current.sumY += s.centerY;
      current.count += 1;
      current.minX = std::min(current.minX, s.minX);
      current.maxX = std::max(current.maxX, s.maxX);
      current.minY = std::min(current.minY, s.minY);
      current.maxY = std::max(current.maxY, s.maxY);
    } else {
      // The old stretch ends at the time the new one starts, so segments neither overlap nor leave
      // gaps.
      close(current, s.time);
      current = open(s);
    }
  }
  close(current, endTime);
  return out;
}

// A pure function of the index, with unsigned arithmetic that wraps by definition, so the same
// segment list gets the same moves each time. Without the + 1, index 0 would stay 0 through all
// the mixing.
uint64_t SmartCropService::splitMix64(uint64_t index) {
  uint64_t z = (index + 1) * 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

QList<SmartCropService::SegmentKeyframes> SmartCropService::generateKeyframes(const QList<CropSegment>& segments) {
  QList<SegmentKeyframes> out;
  auto at = [](double seconds) { return MediaTime::fromSeconds(seconds, kTimescale); };
  for (qsizetype i = 0; i < segments.size(); ++i) {
    const CropSegment& s = segments.at(i);
    const double d = s.endTime - s.startTime;
    // Skipped segments make the result shorter than the input, but the draw below uses the
    // original index, so the others keep their moves.
    if (!(d > 0.01)) continue;
    const uint64_t u = splitMix64(uint64_t(i));
    // Maps a fraction of the width to the pan range: 0.3 becomes -0.4 and 0.6 becomes 0.2. The
    // limits at 0.85 hold the left end from below and the right end from above.
    const double lo = std::max(2.0 * (s.subjectMinX - 0.5), -0.85);
    const double hi = std::min(2.0 * (s.subjectMaxX - 0.5), 0.85);
    const double span = std::abs(hi - lo);
    // Limits the pan to 0.12 units per second. A 2 s segment with a span of 0.6 travels 0.24, or
    // 0.12 out and back, since the return trip has half the time each way.
    const double maxTravel = 0.12 * d;
    const double travel = std::min(span, maxTravel);
    const double half = std::min(span, maxTravel / 2);
    SegmentKeyframes e{s.startTime, s.endTime, {}, {}};
    // Pan left to right, right to left, or out and back. The zoom is drawn from higher bits of the
    // same number, so the pan does not dictate it.
    switch (u % 3) {
      case 0:
        e.positionKeyframes = {{at(s.startTime), QPointF(lo, 0)}, {at(s.endTime), QPointF(lo + travel, 0)}};
        break;
      case 1:
        e.positionKeyframes = {{at(s.startTime), QPointF(hi, 0)}, {at(s.endTime), QPointF(hi - travel, 0)}};
        break;
      default:
        e.positionKeyframes = {{at(s.startTime), QPointF(lo, 0)},
                               {at(s.startTime + d / 2), QPointF(lo + half, 0)},
                               {at(s.endTime), QPointF(lo, 0)}};
        break;
    }
    switch ((u >> 8) % 3) {
      case 0: e.cropScaleKeyframes = {{at(s.startTime), 1.0f}, {at(s.endTime), 1.12f}}; break;
      case 1: e.cropScaleKeyframes = {{at(s.startTime), 1.12f}, {at(s.endTime), 1.0f}}; break;
      // Even without a zoom both ends are written, so the joined list has this segment's own scale
      // instead of carrying on the previous one's.
      default: e.cropScaleKeyframes = {{at(s.startTime), 1.0f}, {at(s.endTime), 1.0f}}; break;
    }
    out.append(std::move(e));
  }
  return out;
}

// ENTRIES have to be in time order, as their keyframes are appended without sorting or removing
// equal times.
std::pair<QList<PositionKeyframe>, QList<CropScaleKeyframe>> SmartCropService::mergeKeyframes(
    const QList<SegmentKeyframes>& entries, double transitionDuration) {
  QList<PositionKeyframe> positions;
  QList<CropScaleKeyframe> scales;
  for (qsizetype k = 0; k < entries.size(); ++k) {
    const SegmentKeyframes& e = entries.at(k);
    if (k > 0 && transitionDuration > 0) {
      // The hold repeats the last value so that the move to the next entry takes just the
      // transition time. With entries at 0 to 4 s and from 6 s and a transition of 1 s, it lands
      // at 5 s. If the second starts at 4 s, the hold would fall at 3 s, before the last keyframe,
      // and is left out.
      const MediaTime t =
          MediaTime::fromSeconds(std::max(entries.at(k - 1).startTime, e.startTime - transitionDuration), kTimescale);
      if (!positions.isEmpty() && t > positions.last().time) positions.append({t, positions.last().value});
      if (!scales.isEmpty() && t > scales.last().time) scales.append({t, scales.last().value});
    }
    positions.append(e.positionKeyframes);
    scales.append(e.cropScaleKeyframes);
  }
  return {std::move(positions), std::move(scales)};
}

}  // namespace tovalen
