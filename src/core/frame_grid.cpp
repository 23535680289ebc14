#include "core/frame_grid.h"

#include <algorithm>
#include <cmath>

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
// take it, how far after it it may start before the picture before is held over the gap, and how
// far before its start that picture stays.
constexpr double kSlack = 1.1;
constexpr double kHeldBefore = 0.6;

// How sparse pictures count as coming once a frame or less often, for a state not settled.
constexpr double kSparse = 0.99;

// The frames beyond which the delay of dense pictures has grown as far as it goes: it grows by
// 1/p - 1 frames a frame, p frames apart, from none at the run's start to at most 3.1 frames.
int64_t settlingFrames(double spacing, const MediaTime& frame) {
  const double perFrame = 1.0 / spacing - 1.0;
  const double tenSeconds = 10.0 / frame.seconds();
  const double frames = perFrame > 0 ? std::ceil(3.1 / perFrame) + 2 : tenSeconds;
  return int64_t(std::min(frames, tenSeconds));
}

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

MediaTime FrameGrid::timeOf(int64_t k) const { return frame_.multiply(k, 1); }

void FrameGrid::start(int64_t first) {
  origin_ = first;
  next_ = first;
}

double FrameGrid::framesFromRunStart(const MediaTime& start) const {
  // (start - origin x frame) / frame x 2^extra, rounded as av_rescale_q rounds, then the nudge
  // away from the run's start that keeps a picture off a frame's half.
  const Wide num = (Wide(start.value()) * frame_.timescale() - Wide(origin_) * frame_.value() * start.timescale())
                     << extraBits_;
  const Wide den = Wide(start.timescale()) * frame_.value();
  const Wide q = nearestQuotient(num, den);
  double x = double(q) / double(int64_t(1) << extraBits_);
  if (x != 0) x += (x > 0 ? 1.0 : -1.0) / double(1 << 17);
  return x;
}

double FrameGrid::landedDuration(const MediaTime& duration) const {
  const double frameSeconds = double(frame_.value()) / double(frame_.timescale());
  if (duration.isNumeric() && duration.value() > 0) {
    const long frames = std::lrintf(float(double(duration.value()) * (1.0 / double(duration.timescale())) / frameSeconds));
    if (frames > 0) return double(frames);
  }
  // The stream's own frame, at most one output frame (computed as ffmpeg computes both).
  const double rate = double(frame_.timescale()) / double(frame_.value());
  const double one = 1.0 / (rate * frameSeconds);
  if (!nominal_.isNumeric() || !(nominal_.value() > 0)) return std::min(0.0, one);
  const double own = 1.0 / ((double(nominal_.timescale()) / double(nominal_.value())) * frameSeconds);
  return std::min(own, one);
}

std::optional<FrameLanding> FrameGrid::land(const MediaTime& start, const MediaTime& duration) {
  if (!start.isNumeric()) return std::nullopt;
  double delta0 = framesFromRunStart(start) - double(next_ - origin_);
  const double delta = delta0 + landedDuration(duration);
  // A picture that started before the next free frame counts from that frame.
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
  const FrameLanding landing{next_, next_ + heldFrames, next_ + frames};
  next_ += frames;
  return landing;
}

// ---------------------------------------------------------------------------------------------

void PictureChoice::Track::land(int64_t id, const MediaTime& start, const MediaTime& duration) {
  std::optional<FrameLanding> landing = grid.land(start, duration);
  if (!landing) return;
  // The picture before is held over a gap; a run's first picture shows from its first frame.
  if (landing->first > landing->held) {
    if (lastShown >= 0)
      spans.push_back({lastShown, landing->held, landing->first});
    else
      landing->first = landing->held;
  }
  if (landing->end > landing->first) spans.push_back({id, landing->first, landing->end});
  lastShown = id;
}

std::optional<int64_t> PictureChoice::Track::shown(int64_t k, bool ended) const {
  if (spans.empty()) return std::nullopt;
  if (k < spans.front().from) return spans.front().id;
  for (const Span& s : spans)
    if (k < s.end) return s.id;
  if (ended) return spans.back().id;
  return std::nullopt;
}

void PictureChoice::Track::forgetBefore(int64_t k) {
  while (spans.size() > 1 && spans.front().end <= k) spans.pop_front();
}

PictureChoice::PictureChoice(const MediaTime& frame, const MediaTime& nominal) : followed_{FrameGrid(frame, nominal), {}} {}

void PictureChoice::startRun(int64_t first) {
  followed_.grid.start(first);
  followed_.spans.clear();
  followed_.lastShown = -1;
  delayed_.reset();
  awaitingFirst_ = false;
  ended_ = false;
  runFirst_ = first;
  offered_ = 0;
}

void PictureChoice::resumeRun(int64_t runFirst) {
  startRun(runFirst);
  awaitingFirst_ = true;
}

void PictureChoice::offer(int64_t id, const MediaTime& start, const MediaTime& duration) {
  if (!start.isNumeric()) return;
  const double at = followed_.grid.framesFromRunStart(start);
  if (awaitingFirst_) {
    // The pictures before this one are not known. Without delay, this picture lands as if the
    // frames before it had ended where it starts; with the most, the frames are decided up to
    // beyond the last it could take, so that it is dropped and the next takes the frame after.
    awaitingFirst_ = false;
    const int64_t at0 = int64_t(std::floor(at)) + runFirst_;
    followed_.grid.assume(at0);
    Track delayed = followed_;
    const double reach = at + followed_.grid.landedDuration(duration) + kSlack;
    delayed.grid.assume(int64_t(std::floor(reach)) + 1 + runFirst_);
    delayed_ = std::move(delayed);
    firstStart_ = at;
  }
  lastStart_ = at;
  ++offered_;
  followed_.land(id, start, duration);
  if (delayed_) delayed_->land(id, start, duration);
}

void PictureChoice::follow(Track&& track) {
  followed_ = std::move(track);
  delayed_.reset();
}

PictureChoice::Answer PictureChoice::decide(int64_t k, int64_t* id) {
  *id = -1;
  // A state has decided frame K once a picture has landed on it or after it.
  const auto decided = [&](const Track& t) { return ended_ || (t.grid.next() > k && !t.spans.empty()); };
  if (!decided(followed_) || (delayed_ && !decided(*delayed_))) return Answer::More;
  const std::optional<int64_t> plain = followed_.shown(k, ended_);
  if (delayed_) {
    const std::optional<int64_t> late = delayed_->shown(k, ended_);
    if (plain != late) {
      // Not settled by the pictures read: sparse pictures have no delay; dense ones carry as much
      // as they can, once far enough from the run's start for it to have grown.
      const double spacing = offered_ > 1 ? (lastStart_ - firstStart_) / double(offered_ - 1) : 1.0;
      if (spacing >= kSparse) {
        delayed_.reset();
      } else if (k - runFirst_ <= settlingFrames(spacing, followed_.grid.frame())) {
        return Answer::Restart;
      } else {
        follow(std::move(*delayed_));
        *id = followed_.shown(k, ended_).value_or(-1);
        followed_.forgetBefore(k);
        return Answer::Shown;
      }
    } else if (delayed_->grid.next() == followed_.grid.next() && delayed_->lastShown == followed_.lastShown) {
      // Both states are the same from here on; the frames already decided agree too.
      bool same = true;
      for (int64_t f = k; f < followed_.grid.next() && same; ++f) same = followed_.shown(f, ended_) == delayed_->shown(f, ended_);
      if (same) delayed_.reset();
    }
  }
  *id = plain.value_or(-1);
  followed_.forgetBefore(k);
  if (delayed_) delayed_->forgetBefore(k);
  return Answer::Shown;
}

int64_t PictureChoice::oldestKept() const {
  int64_t oldest = -1;
  const auto consider = [&oldest](const Track& t) {
    const int64_t id = t.spans.empty() ? t.lastShown : t.spans.front().id;
    if (id >= 0 && (oldest < 0 || id < oldest)) oldest = id;
  };
  consider(followed_);
  if (delayed_) consider(*delayed_);
  return oldest;
}

}  // namespace tovalen
