#include "platform/av/audio_time_stretch.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tovalen {

namespace {

// Input kept beyond what the frames still reach before it is compacted away.
constexpr int64_t kCompactSamples = 1 << 16;

// Inner product of A and B over N samples, every STRIDE-th one.
double dot(const float* a, const float* b, int n, int stride) {
  double sum = 0;
  for (int i = 0; i < n; i += stride) sum += double(a[i]) * b[i];
  return sum;
}

}  // namespace

MediaResult<std::unique_ptr<AudioTimeStretch>> AudioTimeStretch::create(double speed, int rate, int channels) {
  // Speeds beyond these would take frames farther apart than positions can be counted, or make
  // a second of input last for days.
  if (!(speed >= 1e-3 && speed <= 1e3) || rate < 8 || rate > 1'000'000 || channels < 1 || channels > 64)
    return MediaError::make(MediaError::InvalidArgument, QStringLiteral("The speed change is not valid."));
  std::unique_ptr<AudioTimeStretch> s(new AudioTimeStretch);
  s->speed_ = speed;
  s->channels_ = channels;
  s->window_ = std::max(4, rate / 50 / 2 * 2);  // 20 ms
  s->hop_ = s->window_ / 2;
  s->search_ = std::max(1, rate / 80);  // 12.5 ms: half a period of a 40 Hz bass
  s->history_ = std::max(1, rate / 40);  // 25 ms
  // A copy of a sound d samples deep in a frame is heard (d - anchor) x (1 - 1 / speed) from its
  // time. The anchor lies where that lead is 2.5 ms for sound 0.85 of the way into a slowed frame
  // (0.15 into a sped-up one), whose window there still lets through a sixth of it; what lies
  // beyond is fainter. Nearly unchanged speeds keep the middle.
  const double excess = std::abs(1 / speed - 1);
  const double offset = excess > 0 ? std::clamp(0.35 * s->window_ - 0.0025 * rate / excess, 0.0, 0.35 * s->window_) : 0.0;
  s->anchor_ = 0.5 * s->window_ + (speed < 1 ? offset : -offset);
  // A periodic Hann window: two of them half a window apart add up to one everywhere.
  s->hann_.resize(static_cast<size_t>(s->window_));
  for (int i = 0; i < s->window_; ++i)
    s->hann_[static_cast<size_t>(i)] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / s->window_));
  s->tail_.assign(static_cast<size_t>(s->hop_) * static_cast<size_t>(channels), 0.0f);
  return s;
}

AudioTimeStretch::~AudioTimeStretch() = default;

int64_t AudioTimeStretch::nominalStart(int64_t n) const {
  // Frame N lies at output samples [(N - 1) x hop, (N + 1) x hop); the point ANCHOR deep in it
  // carries the input of its own output time.
  const double outputStart = double(n - 1) * hop_;
  return std::llround((outputStart + anchor_) * speed_ - anchor_);
}

float AudioTimeStretch::sampleAt(int64_t i, int c) const {
  if (i < inputBase_ || i >= inputEnd_) return 0.0f;
  return input_[static_cast<size_t>(i - inputBase_) * static_cast<size_t>(channels_) + static_cast<size_t>(c)];
}

float AudioTimeStretch::monoAt(int64_t i) const {
  return i < inputBase_ || i >= inputEnd_ ? 0.0f : mono_[static_cast<size_t>(i - inputBase_)];
}

bool AudioTimeStretch::onsetNear(int64_t from, int64_t to) const {
  // Blocks of 2.5 ms, each against the loudest of those before it back to the history before
  // FROM: sound that starts (from silence, too) is one 9 dB louder than any before it. The
  // history holds a peak of every bass note that a block near its zero crossing is measured by.
  const int block = std::max(1, hop_ / 4);
  double loudest = 0;
  for (int64_t at = from - history_; at + block <= to; at += block) {
    double energy = 0;
    for (int i = 0; i < block; ++i) {
      const double v = monoAt(at + i);
      energy += v * v;
    }
    if (at >= from && energy > 8 * loudest + 1e-9 * block) return true;
    loudest = std::max(loudest, energy);
  }
  return false;
}

int64_t AudioTimeStretch::bestStart(int64_t nominal) const {
  // What follows the previous frame's second half in the input: the new frame's first half, laid
  // over that second half, sounds seamless where it looks like it.
  const int n = hop_;
  std::vector<float> target(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) target[static_cast<size_t>(i)] = monoAt(previousStart_ + hop_ + i);
  const int64_t first = nominal - search_;
  // A frame near an onset goes where its time says: a search for continuity there picks the
  // candidate that brings the onset closest to what came before, early by up to the search range
  // (a faint continuation, such as a codec's pre-echo before a beat, matches the previous frame's
  // own continuation exactly). The onset itself covers the seam.
  if (onsetNear(std::min(previousStart_ + hop_, first), nominal + search_ + window_)) return nominal;
  std::vector<float> span(static_cast<size_t>(2 * search_ + n));
  for (size_t i = 0; i < span.size(); ++i) span[i] = monoAt(first + static_cast<int64_t>(i));

  // Elsewhere the candidate whose difference from the target, squared, is least, plus the
  // target's energy times the square of its distance from the nominal start in search ranges:
  // among candidates that match about as well the nearest wins, so slowed sound does not drift to
  // the end of the range, where the previous frame's own continuation lies.
  auto score = [&](int offset, int stride, double targetEnergy) {
    const float* c = span.data() + offset;
    const double distance = double(offset - search_) / search_;
    return 2 * dot(c, target.data(), n, stride) - dot(c, c, n, stride) - targetEnergy * distance * distance;
  };
  // Every few candidates over every other sample, then the best one's neighbours in full.
  const int step = std::max(1, n / 120);
  const double coarseEnergy = dot(target.data(), target.data(), n, 2);
  if (!(coarseEnergy > 0)) return nominal;  // silence matches anything
  int best = search_;
  double bestScore = -std::numeric_limits<double>::infinity();
  for (int offset = 0; offset <= 2 * search_; offset += step) {
    const double s = score(offset, 2, coarseEnergy);
    if (s > bestScore) {
      bestScore = s;
      best = offset;
    }
  }
  const int coarse = best;
  const double energy = dot(target.data(), target.data(), n, 1);
  bestScore = -std::numeric_limits<double>::infinity();
  for (int offset = std::max(0, coarse - step); offset <= std::min(2 * search_, coarse + step); ++offset) {
    const double s = score(offset, 1, energy);
    if (s > bestScore) {
      bestScore = s;
      best = offset;
    }
  }
  return first + best;
}

void AudioTimeStretch::run() {
  const size_t channels = static_cast<size_t>(channels_);
  for (;;) {
    const int64_t total = ended_ ? std::llround(double(inputEnd_) / speed_) : std::numeric_limits<int64_t>::max();
    if (produced_ >= total) return;
    const int64_t nominal = nominalStart(frame_);
    if (!ended_ && nominal + search_ + window_ > inputEnd_) return;  // wait for more input
    const int64_t start = frame_ == 0 ? nominal : bestStart(nominal);
    // Output [(frame - 1) x hop, frame x hop): the previous frame's second half and this one's
    // first, each under its half of the window.
    if (frame_ > 0) {
      const int64_t count = std::min<int64_t>(hop_, total - produced_);
      for (int64_t i = 0; i < count; ++i) {
        const float w = hann_[static_cast<size_t>(i)];
        for (size_t c = 0; c < channels; ++c)
          ready_.push_back(tail_[static_cast<size_t>(i) * channels + c] + w * sampleAt(start + i, static_cast<int>(c)));
      }
      produced_ += count;
    }
    for (int i = 0; i < hop_; ++i) {
      const float w = hann_[static_cast<size_t>(hop_ + i)];
      for (size_t c = 0; c < channels; ++c)
        tail_[static_cast<size_t>(i) * channels + c] = w * sampleAt(start + hop_ + i, static_cast<int>(c));
    }
    previousStart_ = start;
    ++frame_;
  }
}

void AudioTimeStretch::dropConsumed() {
  // The next frame reads from its search range and matches against what follows this one, and
  // looks for onsets from a history before both.
  const int64_t keepFrom = std::min(nominalStart(frame_) - search_, previousStart_ + hop_) - history_;
  const int64_t drop = std::min(keepFrom, inputEnd_) - inputBase_;
  if (drop < kCompactSamples) return;
  input_.erase(input_.begin(), input_.begin() + static_cast<ptrdiff_t>(drop * channels_));
  mono_.erase(mono_.begin(), mono_.begin() + static_cast<ptrdiff_t>(drop));
  inputBase_ += drop;
}

std::optional<MediaError> AudioTimeStretch::push(const float* samples, int frames) {
  if (frames <= 0) {
    ended_ = true;
  } else if (!ended_) {
    const size_t channels = static_cast<size_t>(channels_);
    input_.insert(input_.end(), samples, samples + static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i) {
      float sum = 0;
      for (size_t c = 0; c < channels; ++c) sum += samples[static_cast<size_t>(i) * channels + c];
      mono_.push_back(sum);
    }
    inputEnd_ += frames;
  }
  run();
  dropConsumed();
  return std::nullopt;
}

std::optional<MediaError> AudioTimeStretch::pull(std::vector<float>& out) {
  out.insert(out.end(), ready_.begin(), ready_.end());
  ready_.clear();
  return std::nullopt;
}

}  // namespace tovalen
