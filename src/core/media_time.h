// Media time: an exact rational time (value / timescale) with flags for the non-numeric times.
//
// Design:
// - A time is a 64-bit value over a 32-bit timescale (ticks per second). Numeric times are exact
//   rationals; nothing is compared or added through doubles, so 1/2 == 300/600 and slice
//   boundaries round the same way every time.
// - Non-numeric times are invalid, indefinite and +/- infinity. They have one total order:
//   -inf < every numeric time < indefinite < +inf < invalid, and invalid equals invalid.
// - Rounding is always half away from zero (-2.5 -> -3). Intermediate products use 128-bit
//   integers. When a value does not fit 64 bits, the timescale is halved until it does (the result
//   is marked rounded); when even timescale 1 cannot hold it, the result is +/- infinity.
// - Conversions from double check the range before converting (an out-of-range double-to-integer
//   cast is undefined behaviour).
#pragma once

#include <cstdint>

namespace tovalen {

class MediaTime {
 public:
  /// Flag bits of a time.
  enum Flag : uint32_t {
    Valid = 1u << 0,
    HasBeenRounded = 1u << 1,
    PositiveInfinity = 1u << 2,
    NegativeInfinity = 1u << 3,
    Indefinite = 1u << 4,
  };

  /// The invalid time (all fields zero).
  MediaTime() = default;

  /// VALUE / TIMESCALE; a timescale <= 0 gives the invalid time.
  static MediaTime make(int64_t value, int32_t timescale);
  /// SECONDS at PREFERREDTIMESCALE, rounded half away from zero; NaN gives invalid, +/-inf the
  /// infinities; a value too large for 64 bits halves the timescale (then +/- infinity).
  static MediaTime fromSeconds(double seconds, int32_t preferredTimescale);

  /// 0/1.
  static MediaTime zero();
  /// The invalid time.
  static MediaTime invalid();
  /// Later than every numeric and indefinite time.
  static MediaTime positiveInfinity();
  /// Earlier than every other valid time.
  static MediaTime negativeInfinity();
  /// A valid time of unknown length; orders between the numeric times and +infinity.
  static MediaTime indefinite();

  /// The tick count (0 for non-numeric times).
  int64_t value() const { return value_; }
  /// Ticks per second (0 for non-numeric times).
  int32_t timescale() const { return timescale_; }
  /// The raw flag bits.
  uint32_t flags() const { return flags_; }

  /// True for every time except the invalid one.
  bool isValid() const { return (flags_ & Valid) != 0; }
  /// True for a valid, finite, definite time.
  bool isNumeric() const {
    return (flags_ & (Valid | PositiveInfinity | NegativeInfinity | Indefinite)) == Valid;
  }
  /// True for the indefinite time.
  bool isIndefinite() const { return isValid() && (flags_ & Indefinite) != 0; }
  /// True for +infinity.
  bool isPositiveInfinity() const { return isValid() && (flags_ & PositiveInfinity) != 0; }
  /// True for -infinity.
  bool isNegativeInfinity() const { return isValid() && (flags_ & NegativeInfinity) != 0; }
  /// True when some arithmetic that produced this time could not keep it exact.
  bool hasBeenRounded() const { return (flags_ & HasBeenRounded) != 0; }

  /// value / timescale as a double; NaN for invalid and indefinite, +/-inf for the infinities.
  double seconds() const;

  /// The same time at TIMESCALE, exact through 128-bit integers, rounding half away from zero.
  /// Non-numeric times come back unchanged; a timescale <= 0 gives invalid.
  MediaTime convertScale(int32_t timescale) const;
  /// This time times M. The timescale is doubled until it is at least 65536 (600 -> 76800), then
  /// the value is rounded half away from zero.
  MediaTime multiplyByFloat64(double m) const;
  /// This time times NUM / DEN, exact whenever a timescale up to 0x7fffffff can hold the result
  /// (the current timescale is kept when it can); otherwise rounded at the current timescale.
  MediaTime multiply(int64_t num, int64_t den) const;
  /// This time played at speed RATE: divided by RATE through the single-precision reciprocal
  /// (the rounding the editor's speed changes have always used). Unchanged when RATE is 1 or not > 0.
  MediaTime scaledBySpeed(float rate) const;

  /// -1, 0 or 1 by the total order (exact for numeric times across timescales).
  static int compare(const MediaTime& a, const MediaTime& b);
  /// The later of A and B; A when they compare equal.
  static MediaTime maximum(const MediaTime& a, const MediaTime& b);
  /// The earlier of A and B; A when they compare equal.
  static MediaTime minimum(const MediaTime& a, const MediaTime& b);

  /// Exact sum on the least common timescale (capped at 0x7fffffff); invalid is contagious,
  /// +inf + -inf is invalid.
  friend MediaTime operator+(const MediaTime& a, const MediaTime& b);
  /// Exact difference, with the rules of +.
  friend MediaTime operator-(const MediaTime& a, const MediaTime& b);

  friend bool operator==(const MediaTime& a, const MediaTime& b) { return compare(a, b) == 0; }
  friend bool operator!=(const MediaTime& a, const MediaTime& b) { return compare(a, b) != 0; }
  friend bool operator<(const MediaTime& a, const MediaTime& b) { return compare(a, b) < 0; }
  friend bool operator<=(const MediaTime& a, const MediaTime& b) { return compare(a, b) <= 0; }
  friend bool operator>(const MediaTime& a, const MediaTime& b) { return compare(a, b) > 0; }
  friend bool operator>=(const MediaTime& a, const MediaTime& b) { return compare(a, b) >= 0; }

  /// Same value, timescale and flags (20/600 is not strictly equal to 1/30).
  bool strictlyEqual(const MediaTime& other) const {
    return value_ == other.value_ && timescale_ == other.timescale_ && flags_ == other.flags_;
  }

 private:
  friend struct MediaTimeMath;
  MediaTime(int64_t value, int32_t timescale, uint32_t flags)
      : value_(value), timescale_(timescale), flags_(flags) {}

  int64_t value_ = 0;
  int32_t timescale_ = 0;
  uint32_t flags_ = 0;
};

/// A span of media time: START plus DURATION, the end excluded.
struct MediaTimeRange {
  MediaTime start;
  MediaTime duration;

  /// start + duration.
  MediaTime end() const { return start + duration; }
  /// Start and duration valid, the duration numeric and not negative (or +infinity).
  bool isValid() const;
  /// A valid range of zero duration.
  bool isEmpty() const;
  /// Valid and start <= T < end.
  bool containsTime(const MediaTime& t) const;
  /// T limited to [start, end] (the end included); T unchanged when the range is not valid.
  MediaTime clampTime(const MediaTime& t) const;

  /// The range from S to E (duration E - S).
  static MediaTimeRange fromStartEnd(MediaTime s, MediaTime e);
  /// The overlap of both ranges; an empty range at zero when they do not overlap; invalid when
  /// either range is invalid.
  MediaTimeRange intersection(const MediaTimeRange& other) const;
  /// The smallest range that holds both; invalid when either range is invalid.
  MediaTimeRange unionRange(const MediaTimeRange& other) const;

  /// A range of two invalid times.
  static MediaTimeRange invalid() { return {}; }
  /// Same start and duration by compare.
  friend bool operator==(const MediaTimeRange& a, const MediaTimeRange& b) {
    return a.start == b.start && a.duration == b.duration;
  }
  friend bool operator!=(const MediaTimeRange& a, const MediaTimeRange& b) { return !(a == b); }
};

}  // namespace tovalen
