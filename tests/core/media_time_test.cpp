/*
 * Pins the arithmetic of media times kept as a 64-bit tick count over a 32-bit timescale, and of
 * the ranges built from them. Results are checked in two ways: by the time they stand for, with ==
 * and the ordering operators, and by their exact form, with strictlyEqual or a helper that reads
 * value, timescale and rounded flag. Many cases are tables of inputs and expected forms, run
 * through one loop. Between them they fix when a timescale is kept, raised or halved, when a
 * result is marked as rounded, and when an overflow becomes an infinity. The last test builds on
 * this for ranges, which hold a start and a duration and leave out their end.
 */
#include "core/media_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using tovalen::MediaTime;
using tovalen::MediaTimeRange;

namespace {

// Goes through make, so a timescale of zero or below gives an invalid time, which MakeAndConstants
// relies on.
MediaTime T(int64_t value, int32_t timescale) { return MediaTime::make(value, timescale); }

// Value, timescale and flags of a numeric result.
void expectExact(const MediaTime& t, int64_t value, int32_t timescale, bool rounded, const char* what) {
  // A failure below is reported at this helper's own lines, so the trace is what names the table
  // row.
  SCOPED_TRACE(what);
  // Stops before the reads below when the time is invalid, indefinite or infinite. The assertion
  // leaves this helper alone, so the caller's loop goes on to its next row.
  ASSERT_TRUE(t.isNumeric());
  EXPECT_EQ(t.value(), value);
  EXPECT_EQ(t.timescale(), timescale);
  EXPECT_EQ(t.hasBeenRounded(), rounded);
}

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

// The rounded flag concerns the ticks, not the seconds: 1.0 / 30 has no exact double, yet it lands
// on 20 whole ticks and stays unmarked, while 1.0 / 240 gives 2.5 ticks, becomes 3 and is marked.
TEST(MediaTime, FromSecondsRoundsHalfAwayFromZero) {
  struct Case {
    double seconds;
    int32_t timescale;
    int64_t value;
    int32_t resultTimescale;
    bool rounded;
  };
  // In the last row the halving is an integer one: 600000 goes down through 9375, 4687, 2343 and
  // 1171 to 585, the first at which 1e16 s fits. The result counts as rounded because its
  // timescale was lowered, though 1e16 * 585 is itself whole.
  const Case cases[] = {
      // One-frame tolerances at common frame rates; 1/48 s is exactly 12.5 ticks and rounds up.
      {1.0 / 30, 600, 20, 600, false},
      {1.0 / 25, 600, 24, 600, false},
      {1.0 / 48, 600, 13, 600, true},
      {1.0 / 240, 600, 3, 600, true},
      {-2.5, 1, -3, 1, true},
      {2.5, 1, 3, 1, true},
      {-0.4, 1, 0, 1, true},
      {1.16, 25, 29, 25, true},  // 28.999... ticks must still be frame 29
      {7200.0, 600000, 4320000000, 600000, false},
      {3600.5, 600000, 2160300000, 600000, false},
      // 1e22 ticks do not fit 64 bits: the timescale is halved until they do.
      {1e16, 600000, 5850000000000000000, 585, true},
  };
  for (const Case& c : cases) {
    const MediaTime t = MediaTime::fromSeconds(c.seconds, c.timescale);
    expectExact(t, c.value, c.resultTimescale, c.rounded, std::to_string(c.seconds).c_str());
  }
}

TEST(MediaTime, FromSecondsNonFiniteAndOutOfRange) {
  EXPECT_FALSE(MediaTime::fromSeconds(std::nan(""), 600).isValid());
  EXPECT_FALSE(MediaTime::fromSeconds(1.0, 0).isValid());
  EXPECT_FALSE(MediaTime::fromSeconds(1.0, -600).isValid());
  EXPECT_TRUE(MediaTime::fromSeconds(kInf, 600).isPositiveInfinity());
  EXPECT_TRUE(MediaTime::fromSeconds(-kInf, 600).isNegativeInfinity());
  // Too large even at timescale 1: an infinity, never an out-of-range integer conversion.
  EXPECT_TRUE(MediaTime::fromSeconds(1e300, 600).isPositiveInfinity());
  // At timescale 1 nothing is left to halve, and 1e19 is past the 64-bit limit of about 9.22e18.
  EXPECT_TRUE(MediaTime::fromSeconds(-1e19, 1).isNegativeInfinity());
  EXPECT_TRUE(MediaTime::fromSeconds(std::numeric_limits<double>::max(), 600000).isPositiveInfinity());
}

TEST(MediaTime, MakeAndConstants) {
  EXPECT_FALSE(T(5, 0).isValid());
  EXPECT_FALSE(T(5, -1).isValid());
  EXPECT_FALSE(MediaTime().isValid());
  EXPECT_TRUE(MediaTime().strictlyEqual(MediaTime::invalid()));
  expectExact(MediaTime::zero(), 0, 1, false, "zero");
  // Indefinite is valid but not numeric, so a validity check alone does not show that value and
  // timescale can be read.
  EXPECT_TRUE(MediaTime::indefinite().isValid());
  EXPECT_FALSE(MediaTime::indefinite().isNumeric());
  EXPECT_FALSE(MediaTime::positiveInfinity().isNumeric());

  EXPECT_DOUBLE_EQ(T(1, 2).seconds(), 0.5);
  EXPECT_EQ(T(-7, 600).seconds(), -7.0 / 600.0);
  EXPECT_TRUE(std::isnan(MediaTime::invalid().seconds()));
  EXPECT_TRUE(std::isnan(MediaTime::indefinite().seconds()));
  EXPECT_EQ(MediaTime::positiveInfinity().seconds(), kInf);
  EXPECT_EQ(MediaTime::negativeInfinity().seconds(), -kInf);
}

// Equality goes by the time meant, so 1/2 equals 300/600, while strictlyEqual also tells their
// timescales apart. Code that depends on the timescale needs the strict form.
TEST(MediaTime, CompareIsExactAndTotal) {
  EXPECT_TRUE(T(1, 2) == T(300, 600));
  EXPECT_FALSE(T(1, 2).strictlyEqual(T(300, 600)));
  EXPECT_TRUE(T(20, 600) == T(1, 30));
  // Neighbours a double cannot tell apart.
  EXPECT_LT(T(kMax - 1, 1000000000), T(kMax, 1000000000));
  EXPECT_LT(T(kMax, 1000000001), T(kMax, 1000000000));
  // Cross-multiplied, this is 1000000000 against 999999999, a difference that a comparison by
  // rounded ticks could lose.
  EXPECT_GT(T(1, 3), T(333333333, 1000000000));

  // Listed in ascending order; every pair must compare by its position.
  const std::vector<MediaTime> ordered = {MediaTime::negativeInfinity(), T(std::numeric_limits<int64_t>::min(), 1),
                                          T(-1, 600),  MediaTime::zero(), T(1, 600000), T(kMax, 1),
                                          MediaTime::indefinite(), MediaTime::positiveInfinity(),
                                          MediaTime::invalid()};
  for (size_t i = 0; i < ordered.size(); ++i) {
    for (size_t j = 0; j < ordered.size(); ++j) {
      // Both orders of a pair are visited, so a swap must flip the sign, and the diagonal demands
      // that each value, invalid included, compares equal to itself.
      const int expected = i < j ? -1 : i > j ? 1 : 0;
      EXPECT_EQ(MediaTime::compare(ordered[i], ordered[j]), expected) << i << " vs " << j;
    }
  }
  // Unlike a NaN, an invalid time equals itself.
  EXPECT_EQ(MediaTime::invalid(), MediaTime::invalid());

  // Ties keep the first operand, which shows in the timescale.
  EXPECT_TRUE(MediaTime::maximum(T(1, 2), T(300, 600)).strictlyEqual(T(1, 2)));
  EXPECT_TRUE(MediaTime::minimum(T(300, 600), T(1, 2)).strictlyEqual(T(300, 600)));
  EXPECT_TRUE(MediaTime::maximum(T(1, 2), T(2, 3)).strictlyEqual(T(2, 3)));
  EXPECT_TRUE(MediaTime::minimum(T(1, 2), T(2, 3)).strictlyEqual(T(1, 2)));
  EXPECT_FALSE(MediaTime::maximum(T(1, 2), MediaTime::invalid()).isValid());
}

// A sum is taken at the least common timescale: 100/24 + 100/48 is 200/48 + 100/48. In the capped
// row, half a second is 1073741823.5 ticks, which rounds to 1073741824 before the one tick is
// added. The last row adds exactly, 13 + 1, but keeps the flag its first operand already had.
TEST(MediaTime, AddAndSubtractNumeric) {
  struct Case {
    const char* what;
    MediaTime result;
    int64_t value;
    int32_t timescale;
    bool rounded;
  };
  const Case cases[] = {
      {"same timescale keeps it", T(10, 600) + T(20, 600), 30, 600, false},
      {"least common timescale", T(100, 24) + T(100, 48), 300, 48, false},
      {"subtract across timescales", T(1, 30) - T(1, 25), -1, 150, false},
      {"past an hour at 600000", T(3600LL * 600000 + 7, 600000) + T(1, 600000), 3600LL * 600000 + 8, 600000, false},
      // 2147483647 is prime: the LCM does not fit, so the sum is rounded at 0x7fffffff.
      {"capped timescale", T(1, 2147483647) + T(1, 2), 1073741825, 2147483647, true},
      // 2^63 + 1 ticks at timescale 2 do not fit: halved to timescale 1, 2^62 + 0.5 rounds away.
      {"overflow halves", T(kMax, 2) + T(2, 2), 4611686018427387905, 1, true},
      {"rounded flag propagates", MediaTime::fromSeconds(1.0 / 48, 600) + T(1, 600), 14, 600, true},
  };
  for (const Case& c : cases) expectExact(c.result, c.value, c.timescale, c.rounded, c.what);

  EXPECT_TRUE((T(kMax, 1) + T(1, 1)).isPositiveInfinity());
  // Takes away 2 because -kMax - 1 is still the smallest 64-bit integer; one further no longer
  // fits, and timescale 1 cannot be halved.
  EXPECT_TRUE((T(-kMax, 1) - T(2, 1)).isNegativeInfinity());
}

// Invalid wins over everything, then indefinite, then an infinity over a number. Subtraction flips
// the sign of an infinity on the right, so infinities of like sign cancel to invalid when
// subtracted, and those of opposite sign when added.
TEST(MediaTime, AddNonNumeric) {
  const MediaTime inv = MediaTime::invalid(), ind = MediaTime::indefinite();
  const MediaTime pinf = MediaTime::positiveInfinity(), ninf = MediaTime::negativeInfinity();
  const MediaTime one = T(1, 1);
  struct Case {
    const char* what;
    MediaTime result;
    MediaTime expected;
  };
  const Case cases[] = {
      {"invalid + number", inv + one, inv},         {"number - invalid", one - inv, inv},
      {"invalid + indefinite", inv + ind, inv},     {"indefinite + number", ind + one, ind},
      {"indefinite + inf", ind + pinf, ind},        {"+inf + number", pinf + one, pinf},
      {"number - +inf", one - pinf, ninf},          {"+inf + -inf", pinf + ninf, inv},
      {"+inf - +inf", pinf - pinf, inv},            {"-inf - +inf", ninf - pinf, ninf},
      {"+inf + +inf", pinf + pinf, pinf},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.result.strictlyEqual(c.expected)) << c.what;
}

// The product of value and new timescale can pass 64 bits before the division brings it back: the
// last row goes through about 5.5e24 to reach 5534023222112865.48 ticks, rounded down.
TEST(MediaTime, ConvertScaleRoundsExactly) {
  struct Case {
    MediaTime from;
    int32_t timescale;
    int64_t value;
    bool rounded;
  };
  const Case cases[] = {
      {T(1, 3), 600, 200, false},
      {T(1, 7), 600, 86, true},
      {T(-1, 7), 600, -86, true},
      {T(1500, 1000000), 1000, 2, true},    // .5 goes away from zero
      {T(-1500, 1000000), 1000, -2, true},
      {T(1499, 1000000), 1000, 1, true},
      {T(-5, 2), 1, -3, true},
      {T(48 * 1001, 24000), 30000, 60 * 1001, false},  // 48 frames at 23.976 are 60 frames at 29.97
      {T(3600LL * 600000 + 500, 600000), 600, 3600LL * 600 + 1, true},  // half a tick past an hour
      {T(3600LL * 600000 + 499, 600000), 600, 3600LL * 600, true},
      {T(kMax, 1000000000), 600000, 5534023222112865, true},
  };
  for (const Case& c : cases) {
    // The temporary string lives until the end of this full expression, so its pointer stays good
    // throughout the call.
    expectExact(c.from.convertScale(c.timescale), c.value, c.timescale, c.rounded,
                (std::to_string(c.from.value()) + "/" + std::to_string(c.from.timescale())).c_str());
  }
  EXPECT_TRUE(T(5, 600).convertScale(600).strictlyEqual(T(5, 600)));
  EXPECT_FALSE(T(5, 600).convertScale(0).isValid());
  EXPECT_TRUE(MediaTime::positiveInfinity().convertScale(600).isPositiveInfinity());
  EXPECT_TRUE(MediaTime::indefinite().convertScale(600).isIndefinite());
  EXPECT_FALSE(MediaTime::invalid().convertScale(600).isValid());
  // Unlike fromSeconds, a conversion does not lower the timescale to make room: the result is at
  // the timescale asked for or is an infinity.
  EXPECT_TRUE(T(kMax, 1).convertScale(600).isPositiveInfinity());
}

TEST(MediaTime, TwoHoursAt23976DoNotDrift) {
  // Adding one frame at a time must land exactly where the frame count says.
  const MediaTime frame = T(1001, 24000);
  const MediaTime twoHours = T(7200, 1);
  // Zero has timescale 1, so the first addition moves the sum to 24000, where it stays.
  MediaTime t = MediaTime::zero();
  int64_t frames = 0;
  // Tests the next sum before taking it, so t ends on the last frame boundary that is not past two
  // hours.
  while (t + frame <= twoHours) {
    t = t + frame;
    ++frames;
  }
  EXPECT_EQ(frames, 172627);  // floor(7200 * 24000 / 1001)
  // The strict form also demands that 172627 additions left the timescale at 24000 and set no
  // rounded flag.
  EXPECT_TRUE(t.strictlyEqual(T(172627LL * 1001, 24000)));
  expectExact(twoHours.convertScale(600000), 4320000000, 600000, false, "two hours at 600000");
  expectExact(t.convertScale(600000), 172627LL * 1001 * 25, 600000, false, "last frame at 600000");
}

TEST(MediaTime, MultiplyByRationalIsExact) {
  const MediaTime t = T(3600LL * 600000 + 1, 600000);
  // A thousandth of 2160000001 ticks is not whole, so the middle result needs a finer timescale
  // than 600000. The way back is compared with ==, since only the time has to return.
  EXPECT_TRUE(t.multiply(1, 1000).multiply(1000, 1) == t);
  EXPECT_TRUE(t.multiply(2, 3).multiply(3, 2) == t);
  expectExact(T(600, 600).multiply(3, 2), 900, 600, false, "keeps the timescale");
  expectExact(T(1, 2).multiply(1, 3), 1, 6, false, "finer timescale when needed");
  expectExact(T(600, 600).multiply(-1, 2), -300, 600, false, "negative factor");
  // A third of a tick would need a timescale three times the largest 32-bit one, so it rounds to 0
  // and is marked.
  expectExact(T(1, 2147483647).multiply(1, 3), 0, 2147483647, true, "rounded when no timescale fits");
  EXPECT_FALSE(T(1, 2).multiply(1, 0).isValid());
  EXPECT_TRUE(MediaTime::positiveInfinity().multiply(-1, 2).isNegativeInfinity());
  EXPECT_TRUE(T(kMax, 1).multiply(2, 1).isPositiveInfinity());
}

// The expected timescales fit doubling until at least 65536 is reached: 600 takes seven doublings
// to 76800, 30000 takes two to 120000, and 65536 and 600000 stay. Thus 10 s times 0.5 is 5 * 76800
// = 384000 ticks.
TEST(MediaTime, MultiplyByFloat64RaisesTheTimescale) {
  expectExact(T(6000, 600).multiplyByFloat64(0.5), 384000, 76800, false, "600 becomes 76800");
  expectExact(T(30000, 30000).multiplyByFloat64(2.0), 240000, 120000, false, "30000 becomes 120000");
  expectExact(T(600000, 600000).multiplyByFloat64(1.5), 900000, 600000, false, "600000 stays");
  expectExact(T(1, 65536).multiplyByFloat64(0.5), 1, 65536, true, "half a tick rounds away");
  EXPECT_FALSE(T(1, 1).multiplyByFloat64(std::nan("")).isValid());
  EXPECT_TRUE(T(1, 1).multiplyByFloat64(kInf).isPositiveInfinity());
  EXPECT_TRUE(T(kMax / 2, 65536).multiplyByFloat64(1e300).isPositiveInfinity());
  EXPECT_TRUE(MediaTime::positiveInfinity().multiplyByFloat64(-2).isNegativeInfinity());

  // Speed changes divide by the single-precision reciprocal of the rate.
  EXPECT_TRUE(T(600, 600).scaledBySpeed(1.0f).strictlyEqual(T(600, 600)));
  EXPECT_TRUE(T(600, 600).scaledBySpeed(0.0f).strictlyEqual(T(600, 600)));
  EXPECT_TRUE(T(600, 600).scaledBySpeed(std::nanf("")).strictlyEqual(T(600, 600)));
  EXPECT_EQ(T(600, 600).scaledBySpeed(2.0f), T(1, 2));
  // The single-precision third is slightly too large, giving about 25600.0008 ticks, which rounds
  // to 25600.
  EXPECT_EQ(T(600, 600).scaledBySpeed(3.0f).value(), std::llround(76800 * double(1.0f / 3.0f)));
}

TEST(MediaTimeRange, EndsContainsAndSetOperations) {
  // The second member is a duration, not an end: this range runs from 1 s up to 3 s.
  const MediaTimeRange r{T(1, 1), T(2, 1)};
  EXPECT_EQ(r.end(), T(3, 1));
  EXPECT_TRUE(r.isValid());
  EXPECT_FALSE(r.isEmpty());
  EXPECT_TRUE(r.containsTime(T(1, 1)));
  EXPECT_TRUE(r.containsTime(T(1799, 600)));
  EXPECT_FALSE(r.containsTime(T(3, 1)));  // end excluded
  EXPECT_FALSE(r.containsTime(T(599, 600)));
  EXPECT_FALSE(r.containsTime(MediaTime::invalid()));
  // With no length, a range does not contain even its own start. The extra parentheses keep the
  // macro from splitting its argument at the commas inside the braces.
  EXPECT_FALSE((MediaTimeRange{T(0, 1), T(0, 1)}.containsTime(T(0, 1))));
  EXPECT_TRUE((MediaTimeRange{T(5, 1), T(0, 1)}.isEmpty()));
  // A negative duration makes a range invalid, which differs from the empty range of zero duration
  // above.
  EXPECT_FALSE((MediaTimeRange{T(0, 1), T(-1, 1)}.isValid()));
  EXPECT_FALSE(MediaTimeRange::invalid().isValid());
  EXPECT_FALSE(MediaTimeRange::invalid().containsTime(T(0, 1)));

  EXPECT_EQ(r.clampTime(T(0, 1)), T(1, 1));
  EXPECT_EQ(r.clampTime(T(5, 1)), T(3, 1));  // end included
  EXPECT_EQ(r.clampTime(T(2, 1)), T(2, 1));

  // The duration is derived as 3/2 - 1/2 = 1 s.
  EXPECT_EQ(MediaTimeRange::fromStartEnd(T(1, 2), T(3, 2)), (MediaTimeRange{T(1, 2), T(1, 1)}));
  const MediaTimeRange other = MediaTimeRange::fromStartEnd(T(2, 1), T(5, 1));
  // From 1 to 3 s and from 2 to 5 s share 2 to 3 s, and together span 1 to 5 s.
  EXPECT_EQ(r.intersection(other), MediaTimeRange::fromStartEnd(T(2, 1), T(3, 1)));
  EXPECT_EQ(r.unionRange(other), MediaTimeRange::fromStartEnd(T(1, 1), T(5, 1)));
  const MediaTimeRange apart = MediaTimeRange::fromStartEnd(T(3, 1), T(4, 1));  // only touches r
  EXPECT_TRUE(r.intersection(apart).isEmpty());
  EXPECT_EQ(r.unionRange(apart), MediaTimeRange::fromStartEnd(T(1, 1), T(4, 1)));
  EXPECT_FALSE(r.intersection(MediaTimeRange::invalid()).isValid());
  EXPECT_FALSE(r.unionRange(MediaTimeRange::invalid()).isValid());
}
