#include "platform/av/video_lane_reader.h"

#include "platform/av/media_pump.h"

#include <QThread>

#include <algorithm>
#include <cstring>

namespace tovalen {

namespace {

// A source time this far past the frame read ahead is reached by the output on its own: the
// frames in between are not converted, and it seeks when a key frame lies between.
const MediaTime kSkipAheadDistance = MediaTime::make(1, 4);

// The pictures read ahead by all the lanes of one frame together, when several decode at once.
constexpr int64_t kLanesReadAheadBytes = int64_t(256) << 20;

// Whether A and B, both media segments, read the same track of the same file the same way (a copy
// or proxy that stands for its file is read with its records, that file otherwise as it is).
bool sameSource(const CompositionTrackSegment& a, const CompositionTrackSegment& b) {
  return !a.isEmpty && !b.isEmpty && a.sourceURL == b.sourceURL && a.sourceTrackID == b.sourceTrackID && a.standsIn == b.standsIn;
}

// Where a reader opened for SEGMENT of TRACK reads to: the end of its source, or of the segments
// right after it that go on forward through the same track of the same file from within what is
// read (a clip's first picture held, then the clip; a clip, then its last picture held or the
// next piece of it after a cut), which are then read on rather than opened again.
MediaTime readEndFrom(const CompositionTrack& track, const CompositionTrackSegment& segment) {
  const std::vector<CompositionTrackSegment>& all = track.segments();
  const MediaTimeRange& first = segment.timeMapping.source;
  MediaTime end = first.end();
  for (size_t i = size_t(&segment - all.data()) + 1; i < all.size(); ++i) {
    const CompositionTrackSegment& next = all[i];
    if (!sameSource(next, segment)) break;
    const MediaTimeRange& source = next.timeMapping.source;
    if (source.start < first.start || source.start > end) break;
    end = MediaTime::maximum(end, source.end());
  }
  return end;
}

// Whether NEXT goes on from BEFORE, the segment before it, through the same track of the same file:
// from where BEFORE ends (a held picture's segment stretches the single tick its picture starts
// at or ends with), not back over what was read.
bool goesOn(const CompositionTrackSegment& before, const CompositionTrackSegment& next) {
  if (!sameSource(before, next)) return false;
  const MediaTimeRange& a = before.timeMapping.source;
  const MediaTimeRange& b = next.timeMapping.source;
  return !(b.start < a.end() - MediaTime::minimum(a.duration, b.duration)) && !(b.start > a.end());
}

// The first and last segments of the run that the segment at index AT belongs to: the segments
// each going on from the one before it.
std::pair<size_t, size_t> runOf(const std::vector<CompositionTrackSegment>& all, size_t at) {
  size_t first = at, last = at;
  while (first > 0 && goesOn(all[first - 1], all[first])) --first;
  while (last + 1 < all.size() && goesOn(all[last], all[last + 1])) ++last;
  return {first, last};
}

// How many frames before the one asked for a reader opens in the middle of a run, so that the
// pictures read settle where the frames of the pictures before it end.
constexpr int64_t kSettlingFrames = 4;

}  // namespace

MediaResult<AssetTrack> SegmentLane::openReader(const CompositionTrackSegment& source, const MediaTime& sourceTime,
                                                const MediaTime& readEnd) {
  segment = nullptr;
  reader.reset();
  const auto asset = Asset::create(source.sourceURL);
  const auto info = asset->probe();
  if (!info) return info.error();
  const auto found = info.value()->trackWithID(source.sourceTrackID);
  if (!found) {
    return MediaError::make(MediaError::NoSuchTrack, QStringLiteral("The file \"%1\" has no track %2.")
                                                         .arg(asset->localPath())
                                                         .arg(source.sourceTrackID));
  }
  auto made = AssetReader::create(asset);
  if (!made) return made.error();
  reader = std::move(made.value());
  reader->setTimeRange(
      MediaTimeRange::fromStartEnd(sourceTime, readEnd.isNumeric() ? readEnd : source.timeMapping.source.end()));
  return *found;
}

VideoLaneReader::VideoLaneReader(const CompositionTrack& track, PixelFormat format, const MediaTime& frame, LaneShare share)
    : format_(format), frame_(frame), share_(share) {
  lane_.track = &track;
  if (frame.isNumeric() && frame > MediaTime::zero()) frames_.emplace(frame, MediaTime::invalid());
}

MediaResult<std::optional<Frame>> VideoLaneReader::frameAt(const MediaTime& t, const std::atomic<bool>* stop) {
  const CompositionTrackSegment* segment = lane_.track->segmentForTrackTime(t);
  if (!segment || segment->isEmpty) return std::optional<Frame>{};
  if (frames_) {
    // The frame nearest T among the segment's own.
    const MediaTimeRange& target = segment->timeMapping.target;
    int64_t k = frames_->frameAt(t);
    if (!(frames_->timeOf(k) < target.end())) k = frames_->lastFrameBefore(target.end());
    if (frames_->timeOf(k) < target.start) k = frames_->lastFrameBefore(target.start) + 1;
    return pictureOfFrame(*segment, k, stop);
  }
  // Read for no frame: the picture showing at T.
  const MediaTime s = segment->sourceTimeForTargetTime(t);
  const auto shows = [&s](const Frame& f) { return f.pts() <= s; };
  // A segment that plays within what the open reader reads (a clip after its first picture held,
  // its last picture held after it, its next piece after a cut: the same track of the same file)
  // is read on, not opened again.
  if (lane_.segment && lane_.segment != segment && lane_.reader && sameSource(*segment, *lane_.segment) &&
      segment->timeMapping.source.end() <= readEnd_)
    lane_.segment = segment;
  // Backwards past the picture held (a source whose first picture comes late is not read again
  // for every time before it): read again from the time. Far ahead, the output moves on to the
  // time, by decoding on or seeking, whichever is shorter.
  const bool back = s < lastSourceTime_ && (!current_ || !shows(*current_));
  bool reopen = lane_.segment != segment || !lane_.reader || back;
  // Where the output stands: the picture after the one held, or the one held while the next is
  // not read yet.
  const std::optional<Frame>& ahead = nextUnread_ ? current_ : next_;
  if (!reopen && ahead && s > ahead->pts() + kSkipAheadDistance && !(output_ && output_->skipTo(s))) reopen = true;
  if (reopen) {
    if (auto error = open(*segment, s)) return *error;
  }
  lastSourceTime_ = s;
  for (;;) {
    // Given up half-way, the reader stands on a picture before S, from where any time after it
    // is read on.
    if (stop && stop->load()) return std::optional<Frame>{};
    if (nextUnread_) {
      // No picture after one that starts at S shows: the next is read when a later time asks for
      // it, so an exact seek waits for its own picture alone.
      if (current_ && current_->pts() >= s) break;
      nextUnread_ = false;
      if (auto error = pull(next_)) return *error;
    }
    if (!next_ || (current_ && !shows(*next_))) break;
    current_ = std::move(next_);
    next_.reset();
    nextUnread_ = true;
  }
  return current_;
}

MediaResult<std::optional<Frame>> VideoLaneReader::pictureOfFrame(const CompositionTrackSegment& segment, int64_t k,
                                                                  const std::atomic<bool>* stop) {
  const std::vector<CompositionTrackSegment>& all = lane_.track->segments();
  const size_t at = size_t(&segment - all.data());
  const bool inRun = choice_ && lane_.reader && output_ && at >= runFirst_ && at <= runLast_;
  if (!inRun || (k < lastFrame_ && !choice_->keeps(k))) {
    if (auto error = openRun(segment, k)) return *error;
  } else if (!pictures_.empty() && k > lastFrame_) {
    // Far ahead of the pictures read: on to a few frames before K without converting those in
    // between (the state is then settled again), or sought when a key frame lies between.
    const MediaTime from = frames_->timeOf(k - kSettlingFrames);
    const CompositionTrackSegment& there = *lane_.track->segmentForTrackTime(MediaTime::maximum(from, all[runFirst_].timeMapping.target.start));
    const MediaTime source = there.isEmpty ? MediaTime::invalid() : there.sourceTimeForTargetTime(from);
    if (source.isNumeric() && source > pictures_.back().second.pts() + kSkipAheadDistance) {
      if (output_->skipTo(source)) {
        pictures_.clear();
        pending_.reset();
        lastCopied_ = MediaTime::invalid();
        choice_->resumeRun(runFirstFrame_);
      } else if (auto error = openRun(segment, k)) {
        return *error;
      }
    }
  }
  lastFrame_ = k;
  for (;;) {
    // Given up half-way, the reader stands on a picture before the frame's, from where any later
    // frame is read on.
    if (stop && stop->load()) return std::optional<Frame>{};
    if (choice_->decides(k)) {
      const int64_t id = choice_->shown(k);
      choice_->forgetBefore(k);
      // Pictures no frame from here on shows are let go.
      while (pictures_.size() > 1 && pictures_.front().first < choice_->oldestKept()) pictures_.pop_front();
      for (const auto& [n, picture] : pictures_)
        if (n == id) return std::optional<Frame>(picture);
      return std::optional<Frame>{};
    }
    std::optional<Frame> picture;
    if (auto error = pull(picture)) return *error;
    if (!picture) {
      choice_->endPictures();
      continue;
    }
    // The frames of a constant-frame-rate copy repeat the pictures of the file it was made from:
    // the file's own pictures, at its times and durations, land on the frames.
    if (const std::optional<CopiedPicture>& copied = picture->copied()) {
      if (lastCopied_.isValid() && copied->start == lastCopied_) continue;
      lastCopied_ = copied->start;
      picture->setPts(copied->start);
      picture->setDuration(copied->duration);
      const CompositionTrackSegment& main = mapping(copied->start);
      choice_->setNominal(copied->ownFrame.isNumeric() ? main.targetDuration(copied->ownFrame) : MediaTime::invalid());
    }
    const int64_t n = nextPicture_++;
    choice_->offer(n, targetStart(*picture), targetDuration(*picture));
    pictures_.emplace_back(n, std::move(*picture));
  }
}

std::optional<MediaError> VideoLaneReader::openRun(const CompositionTrackSegment& segment, int64_t k) {
  const std::vector<CompositionTrackSegment>& all = lane_.track->segments();
  std::tie(runFirst_, runLast_) = runOf(all, size_t(&segment - all.data()));
  const CompositionTrackSegment& first = all[runFirst_];
  runFirstFrame_ = frames_->lastFrameBefore(first.timeMapping.target.start) + 1;
  const int64_t from = std::max(runFirstFrame_, k - kSettlingFrames);
  const MediaTime time = frames_->timeOf(from);
  const CompositionTrackSegment* there = &first;
  for (size_t i = runFirst_; i <= runLast_; ++i)
    if (!(time < all[i].timeMapping.target.start)) there = &all[i];
  const MediaTime source = from == runFirstFrame_ ? there->timeMapping.source.start : there->sourceTimeForTargetTime(time);
  // The open reader seeks when it reads this run; another run opens the file anew.
  if (lane_.segment && (size_t(lane_.segment - all.data()) < runFirst_ || size_t(lane_.segment - all.data()) > runLast_))
    lane_.segment = nullptr;
  if (lane_.segment) lane_.segment = there;
  if (auto error = open(*there, source)) {
    choice_.reset();
    return error;
  }
  // Pictures last at the clip's speed, as does the stream's own frame.
  const CompositionTrackSegment& main = mapping(source);
  choice_.emplace(frames_->frame(), guessedFrame_.isNumeric() ? main.targetDuration(guessedFrame_) : MediaTime::invalid());
  if (from == runFirstFrame_)
    choice_->startRun(runFirstFrame_);
  else
    choice_->resumeRun(runFirstFrame_);
  pictures_.clear();
  lastCopied_ = MediaTime::invalid();
  // open() read the first picture ahead: it is read again from there.
  pending_ = std::move(next_);
  next_.reset();
  return std::nullopt;
}

const CompositionTrackSegment& VideoLaneReader::mapping(const MediaTime& sourceTime) const {
  const std::vector<CompositionTrackSegment>& all = lane_.track->segments();
  const CompositionTrackSegment* longest = &all[runFirst_];
  const CompositionTrackSegment* holding = nullptr;
  for (size_t i = runFirst_; i <= runLast_; ++i) {
    const CompositionTrackSegment& s = all[i];
    if (s.isEmpty) continue;
    if (longest->isEmpty || s.timeMapping.source.duration > longest->timeMapping.source.duration) longest = &s;
    if (s.timeMapping.source.containsTime(sourceTime) &&
        (!holding || s.timeMapping.source.duration > holding->timeMapping.source.duration))
      holding = &s;
  }
  return holding ? *holding : *longest;
}

MediaTime VideoLaneReader::targetStart(const Frame& picture) const {
  return mapping(picture.pts()).targetTimeForSourceTime(fileStart(picture));
}

MediaTime VideoLaneReader::fileStart(const Frame& picture) const {
  // A proxy keeps its file's times, but for its first picture: that one starts at the start of its
  // track however much later the file's first picture starts (a DivX AVI's, which its decoder
  // holds back), where the proxy records it.
  if (!statedFirst_ || !statedFirst_->isNumeric() || picture.copied() || !trackStart_.isNumeric() ||
      picture.pts() > trackStart_ || !(*statedFirst_ > picture.pts()))
    return picture.pts();
  if (picture.duration().isNumeric() && !(*statedFirst_ < picture.pts() + picture.duration())) return picture.pts();
  return *statedFirst_;
}

MediaTime VideoLaneReader::targetDuration(const Frame& picture) const {
  // A proxy's pictures last as the file's state, where it records that.
  const MediaTime stated = statedDuration_ && !picture.copied() ? *statedDuration_ : picture.duration();
  return stated.isNumeric() ? mapping(picture.pts()).targetDuration(stated) : MediaTime::invalid();
}

void VideoLaneReader::setReadingAhead(bool on) {
  readingAhead_ = on;
  if (output_) output_->setReadingAhead(on);
}

std::optional<MediaError> VideoLaneReader::open(const CompositionTrackSegment& segment, const MediaTime& sourceTime) {
  current_.reset();
  next_.reset();
  pending_.reset();
  nextUnread_ = false;
  // Within the segment read, the open demuxer and decoder seek: no file is opened again.
  if (output_ && lane_.segment == &segment && output_->restartAt(sourceTime)) return pull(next_);
  output_ = nullptr;
  // From the picture showing at the source time to the end of the segment's source, or of those
  // read on after it.
  const MediaTime readEnd = readEndFrom(*lane_.track, segment);
  const auto track = lane_.openReader(segment, sourceTime, readEnd);
  if (!track) return track.error();
  // A copy or proxy that stands for its file lands its pictures as the file's, by its records of
  // them; any other file's pictures land as the file states them.
  const std::optional<ProxyRecord> record = segment.standsIn ? track->proxyRecord : std::nullopt;
  guessedFrame_ = record && record->ownFrame ? *record->ownFrame : track->guessedFrame;
  statedDuration_ = record ? record->statedPictureDuration : std::nullopt;
  statedFirst_ = record ? record->statedFirstPicture : std::nullopt;
  trackStart_ = track->timeRange.start;
  VideoOutputSettings settings;
  settings.copiedPictures = segment.standsIn;
  settings.pixelFormat = format_;
  settings.upright = true;  // every picture drawn shows as players show it
  settings.threadCount = share_.threads;
  settings.readAheadBytes = share_.readAheadBytes;
  output_ = lane_.reader->addVideoOutput(track.value(), settings);
  if (output_) output_->setReadingAhead(readingAhead_);
  if (!output_ || !lane_.reader->startReading())
    return readingFailure(*lane_.reader)
        .value_or(MediaError::make(MediaError::InvalidArgument, QStringLiteral("The source track cannot be read.")));
  lane_.segment = &segment;
  readEnd_ = readEnd;
  return pull(next_);
}

std::optional<MediaError> VideoLaneReader::pull(std::optional<Frame>& into) {
  if (pending_) {
    into = std::move(pending_);
    pending_.reset();
    return std::nullopt;
  }
  into = output_->copyNextFrame();
  if (into) return std::nullopt;
  // The segment's source ran dry: its last picture stays, unless reading failed.
  if (auto readError = readingFailure(*lane_.reader)) {
    lane_.segment = nullptr;
    return readError;
  }
  return std::nullopt;
}

std::unique_ptr<VideoLaneReader> LaneReaderShelf::take(const CompositionTrack& track, PixelFormat format,
                                                       const MediaTime& frame, const std::atomic<bool>& stop,
                                                       LaneShare share) {
  std::unique_lock lock(mutex_);
  // The stretch before this one was stopped first: it hands the reader back within a picture.
  changed_.wait(lock, [&] { return stop.load() || !lent_.count(&track); });
  if (stop.load()) return nullptr;
  lent_.insert(&track);
  std::unique_ptr<VideoLaneReader> kept = std::move(kept_[&track]);
  kept_.erase(&track);
  if (kept && kept->format() == format && kept->frame().strictlyEqual(frame)) return kept;
  lock.unlock();
  kept.reset();
  return std::make_unique<VideoLaneReader>(track, format, frame, share);
}

void LaneReaderShelf::giveBack(const CompositionTrack& track, std::unique_ptr<VideoLaneReader> reader) {
  {
    std::lock_guard lock(mutex_);
    lent_.erase(&track);
    if (reader) kept_[&track] = std::move(reader);
  }
  changed_.notify_all();
}

void LaneReaderShelf::wakeWaiting() {
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

LaneShare laneShare(size_t lanes) {
  if (lanes <= 1) return {};
  const size_t cores = size_t(std::max(1, QThread::idealThreadCount()));
  // A share too small for any picture still lets one through (the read-ahead always takes one).
  return {int(std::max<size_t>(1, cores / lanes)), std::max<int64_t>(1, kLanesReadAheadBytes / int64_t(lanes))};
}

bool showSamePictures(const CompositionTrack& a, const CompositionTrack& b) {
  const std::vector<CompositionTrackSegment>& x = a.segments();
  const std::vector<CompositionTrackSegment>& y = b.segments();
  if (a.mediaType() != b.mediaType() || x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    const CompositionTrackSegment& s = x[i];
    const CompositionTrackSegment& t = y[i];
    if (s.isEmpty != t.isEmpty || !(s.timeMapping.target == t.timeMapping.target)) return false;
    if (s.isEmpty) continue;
    if (!sameSource(s, t) || !(s.timeMapping.source == t.timeMapping.source)) return false;
  }
  return true;
}

PixelFormat sourceFormatFor(const VideoCompositing& compositor) {
  // The reader delivers RGBA8 or YUV 4:2:0: the first of those the compositor takes.
  for (PixelFormat f : compositor.sourcePixelFormats()) {
    if (f == PixelFormat::RGBA8 || f == PixelFormat::YUV420P) return f;
  }
  return PixelFormat::RGBA8;
}

Frame opaqueBlackFrame(VideoCompositionRenderContext& context) {
  std::optional<Frame> out = context.newPixelBuffer();
  if (!out) {
    const QSize size = context.size();
    out = Frame::allocate(std::max(1, size.width()), std::max(1, size.height()));
  }
  static constexpr uint8_t kBlack[4] = {0, 0, 0, 255};
  for (int y = 0; y < out->height(); ++y) {
    uint8_t* row = out->scanLine(y);
    for (int x = 0; x < out->width(); ++x) std::memcpy(row + 4 * x, kBlack, 4);
  }
  return *out;
}

}  // namespace tovalen
