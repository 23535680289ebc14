#include "core/media_time.h"

#include <cmath>
#include <limits>

namespace tovalen {

namespace {

using Int128 = __int128;

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kMaxTimescale = std::numeric_limits<int32_t>::max();  // 0x7fffffff
// Doubles at or beyond 2^63 in magnitude lie outside int64 (except -2^63 itself).
constexpr double kTwoPow63 = 9223372036854775808.0;
// multiplyByFloat64 works at a timescale of at least this many ticks per second.
constexpr int64_t kFloatMultiplyMinTimescale = 65536;

bool fitsInt64(Int128 v) { return v >= kInt64Min && v <= kInt64Max; }

Int128 abs128(Int128 v) { return v < 0 ? -v : v; }

Int128 gcd128(Int128 a, Int128 b) {
  a = abs128(a);
  b = abs128(b);
  while (b != 0) {
    const Int128 r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// NUM / DEN rounded half away from zero; DEN > 0. Sets *inexact when a remainder was dropped.
Int128 divideRounded(Int128 num, Int128 den, bool* inexact) {
  Int128 q = num / den;
  const Int128 r = num % den;  // C++ keeps the sign of num
  if (r != 0) {
    *inexact = true;
    if (abs128(r) * 2 >= den) q += num < 0 ? -1 : 1;
  }
  return q;
}

// The tick count of P / Q seconds at TIMESCALE, rounded half away from zero, or nothing when it
// does not fit 64 bits. Q > 0 and Q * TIMESCALE stays well inside 128 bits.
bool ticksAt(Int128 p, Int128 q, int64_t timescale, int64_t* out, bool* inexact) {
  // Split off the whole seconds first so that P * TIMESCALE can never leave 128 bits. Both parts
  // carry the sign of P, so rounding the fraction away from zero rounds the sum the same way.
  const Int128 whole = p / q;
  const Int128 rem = p % q;
  if (abs128(whole) > (Int128(1) << 64)) return false;
  const Int128 v = whole * timescale + divideRounded(rem * timescale, q, inexact);
  if (!fitsInt64(v)) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

// Rounds X half away from zero when the result fits int64.
bool roundDouble(double x, int64_t* out, bool* inexact) {
  const double r = std::round(x);  // halfway cases go away from zero
  if (!(r < kTwoPow63) || r < -kTwoPow63) return false;  // NaN fails the first test
  if (r != x) *inexact = true;
  *out = static_cast<int64_t>(r);
  return true;
}

// Order of the kinds of time: -inf < numeric < indefinite < +inf < invalid.
int rank(const MediaTime& t) {
  if (!t.isValid()) return 4;
  if (t.isPositiveInfinity()) return 3;
  if (t.isIndefinite()) return 2;
  if (t.isNegativeInfinity()) return 0;
  return 1;
}

}  // namespace

// Access to MediaTime's private constructor for the arithmetic below.
struct MediaTimeMath {
  static MediaTime numeric(int64_t value, int64_t timescale, bool rounded) {
    return MediaTime(value, static_cast<int32_t>(timescale),
                     MediaTime::Valid | (rounded ? MediaTime::HasBeenRounded : 0u));
  }

  // P / Q seconds (Q > 0) at TIMESCALE; halves the timescale while the value does not fit 64 bits,
  // +/- infinity when even timescale 1 cannot hold it.
  static MediaTime fitRational(Int128 p, Int128 q, int64_t timescale, bool rounded) {
    for (; timescale >= 1; timescale /= 2, rounded = true) {
      int64_t v = 0;
      bool inexact = false;
      if (ticksAt(p, q, timescale, &v, &inexact)) return numeric(v, timescale, rounded || inexact);
    }
    return p < 0 ? MediaTime::negativeInfinity() : MediaTime::positiveInfinity();
  }

  // VALUEAT(timescale) gives the exact double value at a timescale; halves like fitRational.
  template <typename F>
  static MediaTime fitDouble(F valueAt, int64_t timescale, bool rounded) {
    double sign = 0;
    for (; timescale >= 1; timescale /= 2, rounded = true) {
      const double x = valueAt(timescale);
      if (std::isnan(x)) return MediaTime::invalid();
      sign = x;
      int64_t v = 0;
      bool inexact = false;
      if (roundDouble(x, &v, &inexact)) return numeric(v, timescale, rounded || inexact);
    }
    return sign < 0 ? MediaTime::negativeInfinity() : MediaTime::positiveInfinity();
  }

  // A + SIGN * B for two times, SIGN = +1 or -1.
  static MediaTime addSigned(const MediaTime& a, const MediaTime& b, int sign) {
    if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
    if (a.isIndefinite() || b.isIndefinite()) return MediaTime::indefinite();
    // Infinities: the sign B contributes flips with subtraction.
    const int aInf = a.isPositiveInfinity() ? 1 : a.isNegativeInfinity() ? -1 : 0;
    const int bInf = (b.isPositiveInfinity() ? 1 : b.isNegativeInfinity() ? -1 : 0) * sign;
    if (aInf != 0 && bInf != 0 && aInf != bInf) return MediaTime::invalid();
    if (aInf != 0 || bInf != 0) {
      return (aInf != 0 ? aInf : bInf) > 0 ? MediaTime::positiveInfinity() : MediaTime::negativeInfinity();
    }

    const bool rounded = a.hasBeenRounded() || b.hasBeenRounded();
    if (a.timescale_ == b.timescale_) {
      int64_t sum = 0;
      const bool overflow = sign > 0 ? __builtin_add_overflow(a.value_, b.value_, &sum)
                                     : __builtin_sub_overflow(a.value_, b.value_, &sum);
      if (!overflow) return numeric(sum, a.timescale_, rounded);
      const Int128 p = Int128(a.value_) + Int128(sign) * b.value_;
      return fitRational(p, a.timescale_, a.timescale_, rounded);
    }
    const Int128 p = Int128(a.value_) * b.timescale_ + Int128(sign) * Int128(b.value_) * a.timescale_;
    const Int128 q = Int128(a.timescale_) * b.timescale_;
    const Int128 lcm = q / gcd128(a.timescale_, b.timescale_);
    const int64_t timescale = lcm <= kMaxTimescale ? static_cast<int64_t>(lcm) : kMaxTimescale;
    return fitRational(p, q, timescale, rounded);
  }
};

MediaTime MediaTime::make(int64_t value, int32_t timescale) {
  if (timescale <= 0) return invalid();
  return MediaTime(value, timescale, Valid);
}

MediaTime MediaTime::fromSeconds(double seconds, int32_t preferredTimescale) {
  if (std::isnan(seconds) || preferredTimescale <= 0) return invalid();
  if (std::isinf(seconds)) return seconds > 0 ? positiveInfinity() : negativeInfinity();
  // The product is taken in double on purpose: 1/48 s at 600 is 12.5 ticks and rounds to 13.
  return MediaTimeMath::fitDouble([seconds](int64_t ts) { return seconds * static_cast<double>(ts); },
                                  preferredTimescale, false);
}

MediaTime MediaTime::zero() { return MediaTime(0, 1, Valid); }
MediaTime MediaTime::invalid() { return MediaTime(); }
MediaTime MediaTime::positiveInfinity() { return MediaTime(0, 0, Valid | PositiveInfinity); }
MediaTime MediaTime::negativeInfinity() { return MediaTime(0, 0, Valid | NegativeInfinity); }
MediaTime MediaTime::indefinite() { return MediaTime(0, 0, Valid | Indefinite); }

double MediaTime::seconds() const {
  if (!isValid() || isIndefinite()) return std::numeric_limits<double>::quiet_NaN();
  if (isPositiveInfinity()) return std::numeric_limits<double>::infinity();
  if (isNegativeInfinity()) return -std::numeric_limits<double>::infinity();
  return static_cast<double>(value_) / static_cast<double>(timescale_);
}

MediaTime MediaTime::convertScale(int32_t timescale) const {
  if (!isValid()) return invalid();
  if (!isNumeric()) return *this;
  if (timescale <= 0) return invalid();
  if (timescale == timescale_) return *this;
  int64_t v = 0;
  bool inexact = false;
  if (!ticksAt(value_, timescale_, timescale, &v, &inexact)) {
    return value_ < 0 ? negativeInfinity() : positiveInfinity();
  }
  return MediaTimeMath::numeric(v, timescale, hasBeenRounded() || inexact);
}

MediaTime MediaTime::multiplyByFloat64(double m) const {
  if (!isValid() || std::isnan(m)) return invalid();
  if (isIndefinite()) return *this;
  if (!isNumeric()) {
    if (m == 0) return invalid();  // infinity times zero has no value
    return (isPositiveInfinity() == (m > 0)) ? positiveInfinity() : negativeInfinity();
  }
  if (std::isinf(m)) {
    if (value_ == 0) return invalid();
    return ((value_ > 0) == (m > 0)) ? positiveInfinity() : negativeInfinity();
  }
  int64_t target = timescale_;
  while (target < kFloatMultiplyMinTimescale) target *= 2;
  const int64_t from = timescale_;
  const double value = static_cast<double>(value_);
  const auto valueAt = [=](int64_t ts) {
    // At the doubled timescale the factor is an exact power of two; once halved for overflow it
    // no longer matters that the ratio is a double.
    if (ts % from == 0) return value * static_cast<double>(ts / from) * m;
    return value * m * (static_cast<double>(ts) / static_cast<double>(from));
  };
  return MediaTimeMath::fitDouble(valueAt, target, hasBeenRounded());
}

MediaTime MediaTime::multiply(int64_t num, int64_t den) const {
  if (!isValid() || den == 0) return invalid();
  if (isIndefinite()) return *this;
  const bool negative = (num < 0) != (den < 0);
  if (!isNumeric()) {
    if (num == 0) return invalid();
    return (isPositiveInfinity() != negative) ? positiveInfinity() : negativeInfinity();
  }
  Int128 p = Int128(value_) * num;
  Int128 q = Int128(timescale_) * den;
  if (q < 0) {
    p = -p;
    q = -q;
  }
  if (p == 0) return MediaTimeMath::numeric(0, timescale_, hasBeenRounded());
  const Int128 g = gcd128(p, q);
  p /= g;
  q /= g;
  // Exact when a timescale that both the current one and the reduced denominator divide fits.
  const Int128 lcm = Int128(timescale_) / gcd128(timescale_, q) * q;
  if (lcm <= kMaxTimescale) {
    const Int128 v = p * (lcm / q);
    if (fitsInt64(v)) return MediaTimeMath::numeric(static_cast<int64_t>(v), static_cast<int64_t>(lcm), hasBeenRounded());
  }
  return MediaTimeMath::fitRational(p, q, timescale_, hasBeenRounded());
}

MediaTime MediaTime::scaledBySpeed(float rate) const {
  if (rate == 1.0f || !(rate > 0.0f)) return *this;
  return multiplyByFloat64(static_cast<double>(1.0f / rate));
}

int MediaTime::compare(const MediaTime& a, const MediaTime& b) {
  const int ra = rank(a);
  const int rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra != 1) return 0;
  const Int128 left = Int128(a.value_) * b.timescale_;
  const Int128 right = Int128(b.value_) * a.timescale_;
  return left < right ? -1 : left > right ? 1 : 0;
}

MediaTime MediaTime::maximum(const MediaTime& a, const MediaTime& b) { return compare(a, b) >= 0 ? a : b; }

MediaTime MediaTime::minimum(const MediaTime& a, const MediaTime& b) { return compare(a, b) <= 0 ? a : b; }

MediaTime operator+(const MediaTime& a, const MediaTime& b) { return MediaTimeMath::addSigned(a, b, 1); }

MediaTime operator-(const MediaTime& a, const MediaTime& b) { return MediaTimeMath::addSigned(a, b, -1); }

// ---------------------------------------------------------------------------------------------

bool MediaTimeRange::isValid() const {
  if (!start.isValid() || !duration.isValid() || duration.isIndefinite()) return false;
  if (duration.isNegativeInfinity()) return false;
  return duration.isPositiveInfinity() || duration.value() >= 0;
}

bool MediaTimeRange::isEmpty() const { return isValid() && duration.isNumeric() && duration.value() == 0; }

bool MediaTimeRange::containsTime(const MediaTime& t) const {
  return isValid() && t.isValid() && start <= t && t < end();
}

MediaTime MediaTimeRange::clampTime(const MediaTime& t) const {
  if (!isValid() || !t.isValid()) return t;
  if (t < start) return start;
  const MediaTime e = end();
  if (t > e) return e;
  return t;
}

MediaTimeRange MediaTimeRange::fromStartEnd(MediaTime s, MediaTime e) { return {s, e - s}; }

MediaTimeRange MediaTimeRange::intersection(const MediaTimeRange& other) const {
  if (!isValid() || !other.isValid()) return invalid();
  const MediaTime s = MediaTime::maximum(start, other.start);
  const MediaTime e = MediaTime::minimum(end(), other.end());
  if (e <= s) return {MediaTime::zero(), MediaTime::zero()};
  return fromStartEnd(s, e);
}

MediaTimeRange MediaTimeRange::unionRange(const MediaTimeRange& other) const {
  if (!isValid() || !other.isValid()) return invalid();
  return fromStartEnd(MediaTime::minimum(start, other.start), MediaTime::maximum(end(), other.end()));
}

}  // namespace tovalen
