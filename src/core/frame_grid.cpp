#include "core/frame_grid.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tovalen {

namespace {

using Wide = __int128;

Wide commonDivisor(Wide a, Wide b) {
  if (a < 0) a = -a;
  if (b < 0) b = -b;
  while (b != 0) {
    const Wide r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// floor(N / D), D > 0.
Wide floorQuotient(Wide n, Wide d) {
  Wide q = n / d;
  if (n % d != 0 && n < 0) --q;
  return q;
}

// N / D rounded to the nearest, halves away from zero (as av_rescale_q rounds), D > 0.
Wide nearestQuotient(Wide n, Wide d) {
  return n >= 0 ? (2 * n + d) / (2 * d) : -((-2 * n + d) / (2 * d));
}

// The frame rate's time base as ffmpeg's encoder takes it: the frame duration, reduced.
void reduced(const MediaTime& t, int64_t* value, int64_t* timescale) {
  const Wide g = commonDivisor(t.value(), t.timescale());
  *value = int64_t(t.value() / g);
  *timescale = int64_t(t.timescale() / g);
}

// ffmpeg's thresholds, in frames: how far a picture may end before the next free frame and still
// take it, and how far before its start the picture before a gap stays.
constexpr double kSlack = 1.1;
constexpr double kHeldBefore = 0.6;

}  // namespace

FrameGrid::FrameGrid(const MediaTime& frame, const MediaTime& nominal) : frame_(frame), nominal_(nominal) {
  int64_t value = 1, timescale = 1;
  if (frame_.isNumeric() && frame_.value() > 0) reduced(frame_, &value, &timescale);
  // ffmpeg keeps av_clip(29 - log2(time base's denominator), 0, 16) bits of a start in frames.
  int log2 = 0;
  while ((timescale >> (log2 + 1)) > 0) ++log2;
  extraBits_ = std::clamp(29 - log2, 0, 16);
}

int64_t FrameGrid::frameAt(const MediaTime& t) const {
  // ceil(t / frame - 1/2) = floor((2 t - frame) / (2 frame)) + 1 unless exact; in whole ticks.
  const Wide num = 2 * Wide(t.value()) * frame_.timescale() - Wide(frame_.value()) * t.timescale();
  const Wide den = 2 * Wide(t.timescale()) * frame_.value();
  return int64_t(-floorQuotient(-num, den));
}

int64_t FrameGrid::lastFrameBefore(const MediaTime& t) const {
  // ceil(t / frame) - 1.
  const Wide num = Wide(t.value()) * frame_.timescale();
  const Wide den = Wide(t.timescale()) * frame_.value();
  return int64_t(-floorQuotient(-num, den)) - 1;
}

int64_t FrameGrid::frameStarting(const MediaTime& t) const {
  // floor(t / frame + 1/2).
  const Wide num = 2 * Wide(t.value()) * frame_.timescale() + Wide(frame_.value()) * t.timescale();
  const Wide den = 2 * Wide(t.timescale()) * frame_.value();
  return int64_t(floorQuotient(num, den));
}

MediaTime FrameGrid::timeOf(int64_t k) const { return frame_.multiply(k, 1); }

void FrameGrid::start(int64_t first) {
  origin_ = first;
  next_ = first;
  resuming_ = false;
  shown_ = false;
}

void FrameGrid::resume(int64_t first) {
  start(first);
  resuming_ = true;
}

double FrameGrid::framesFromRunStart(const MediaTime& start) const {
  // (start - origin x frame) / frame x 2^extra, rounded as av_rescale_q rounds, then the nudge
  // away from the run's start that keeps a picture off a frame's half.
  const Wide num = (Wide(start.value()) * frame_.timescale() - Wide(origin_) * frame_.value() * start.timescale())
                   << extraBits_;
  const Wide den = Wide(start.timescale()) * frame_.value();
  double x = double(nearestQuotient(num, den)) / double(int64_t(1) << extraBits_);
  if (x != 0) x += (x > 0 ? 1.0 : -1.0) / double(1 << 17);
  return x;
}

double FrameGrid::landedDuration(const MediaTime& duration) const {
  const double frameSeconds = double(frame_.value()) / double(frame_.timescale());
  if (duration.isNumeric() && duration.value() > 0) {
    const long frames = std::lrintf(float(double(duration.value()) * (1.0 / double(duration.timescale())) / frameSeconds));
    if (frames > 0) return double(frames);
  }
  // The stream's own frame, at most one output frame (each computed as ffmpeg computes it).
  const double rate = double(frame_.timescale()) / double(frame_.value());
  const double one = 1.0 / (rate * frameSeconds);
  if (!nominal_.isNumeric() || !(nominal_.value() > 0)) return std::min(0.0, one);
  const double own = 1.0 / ((double(nominal_.timescale()) / double(nominal_.value())) * frameSeconds);
  return std::min(own, one);
}

std::optional<FrameLanding> FrameGrid::land(const MediaTime& start, const MediaTime& duration) {
  if (!start.isNumeric()) return std::nullopt;
  const double x = framesFromRunStart(start);
  if (resuming_) {
    // The frames before a picture whose predecessors are not known end at its start.
    resuming_ = false;
    next_ = origin_ + int64_t(std::floor(x));
  }
  const double free = double(next_ - origin_);
  double delta0 = x - free;
  const double delta = delta0 + landedDuration(duration);
  // Pictures denser than the frames: one that ends by the next free frame and whose nearest frame
  // is decided takes the last frame decided if it starts nearer to it, else shows on none. Not in a
  // stream whose own frame is longer than a frame: its pictures come less often, and one that starts
  // early after one that came late (a phone's, up to 16 ms off its grid, at 60 fps) is no denser.
  const bool denser = !(nominal_.isNumeric() && nominal_.value() > 0 && nominal_ > frame_);
  if (denser && shown_ && !(delta > 0.5) && std::ceil(x - 0.5) < free) {
    const double last = free - 1;
    if (!(std::abs(x - last) < std::abs(lastStart_ - last))) return std::nullopt;
    lastStart_ = x;
    return FrameLanding{next_ - 1, next_ - 1, next_, true};
  }
  // ffmpeg's count of frames for the picture, and of the frames before it that hold the one before.
  if (delta0 < 0 && delta > 0) delta0 = 0;
  int64_t frames = 1, heldFrames = 0;
  if (delta < -kSlack) {
    frames = 0;
  } else if (delta > kSlack) {
    frames = std::lrintf(float(delta));
    if (delta0 > kSlack) heldFrames = std::llrintf(float(delta0 - kHeldBefore));
  }
  if (frames <= 0) return std::nullopt;
  heldFrames = std::clamp<int64_t>(heldFrames, 0, frames);
  const FrameLanding landing{next_, next_ + heldFrames, next_ + frames, false};
  next_ += frames;
  if (heldFrames < frames) {
    shown_ = true;
    lastStart_ = x;
  }
  return landing;
}

// ---------------------------------------------------------------------------------------------

PictureChoice::PictureChoice(const MediaTime& frame, const MediaTime& nominal) : grid_(frame, nominal) {}

void PictureChoice::startRun(int64_t first) {
  grid_.start(first);
  spans_.clear();
  lastOffered_ = -1;
  ended_ = false;
}

void PictureChoice::resumeRun(int64_t first) {
  startRun(first);
  grid_.resume(first);
}

void PictureChoice::offer(int64_t id, const MediaTime& start, const MediaTime& duration) {
  std::optional<FrameLanding> landing = grid_.land(start, duration);
  const int64_t before = std::exchange(lastOffered_, id);
  if (!landing) return;
  if (landing->takesLastFrame && !spans_.empty()) {
    Span& last = spans_.back();
    if (last.end - last.from > 1)
      --last.end;
    else
      spans_.pop_back();
  } else if (landing->first > landing->held) {
    // The picture offered before is held over a gap, as ffmpeg's conversion holds the picture it
    // took last whether or not that showed on a frame of its own (one that lasts a tick, of a
    // stream that states its clock as its rate, may not); a run's first picture shows from its
    // first frame.
    if (before >= 0)
      spans_.push_back({before, landing->held, landing->first});
    else
      landing->first = landing->held;
  }
  if (landing->end > landing->first) {
    spans_.push_back({id, landing->first, landing->end});
  }
}

bool PictureChoice::decides(int64_t k) const { return ended_ || grid_.next() > k + 1; }

int64_t PictureChoice::shown(int64_t k) const {
  if (spans_.empty()) return -1;
  if (k < spans_.front().from) return spans_.front().id;
  for (const Span& s : spans_)
    if (k < s.end) return s.id;
  return spans_.back().id;
}

void PictureChoice::forgetBefore(int64_t k) {
  while (spans_.size() > 1 && spans_.front().end <= k) spans_.pop_front();
}

}  // namespace tovalen
