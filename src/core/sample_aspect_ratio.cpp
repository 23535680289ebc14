/*
 * Reduces a stated sample ratio to lowest terms, with square samples for one that is unusable, and
 * works out the shown width from it.
 */
#include "core/sample_aspect_ratio.h"

#include <algorithm>
#include <climits>
#include <numeric>

namespace tovalen {

SampleAspectRatio SampleAspectRatio::of(int64_t num, int64_t den, QSize stored) {
  if (num <= 0 || den <= 0) return {};
  const int64_t common = std::gcd(num, den);
  num /= common;
  den /= common;
  if (num == den || num > INT_MAX || den > INT_MAX) return {};
  // The side the ratio shrinks must keep at least one pixel.
  const int64_t shrunk = num < den ? int64_t(stored.width()) * num / den : int64_t(stored.height()) * den / num;
  if (shrunk <= 0) return {};
  SampleAspectRatio r;
  r.num_ = int(num);
  r.den_ = int(den);
  return r;
}

QSize SampleAspectRatio::shownSize(QSize stored) const {
  if (isSquare() || stored.width() <= 0) return stored;
  // Both factors are ints, so the 64-bit product cannot overflow: 720 at 64:45 gives 46080 / 45 =
  // 1024.
  const int64_t width = int64_t(stored.width()) * num_ / den_;
  return {int(std::clamp<int64_t>(width, 1, INT_MAX)), stored.height()};
}

}  // namespace tovalen
