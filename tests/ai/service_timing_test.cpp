// The hosted clients' waits and time-outs: scaled by the time scale, run on the clock they were
// given, and stopped when dropped.
#include "ai/service_timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tovalen::ai {
namespace {

using std::chrono::milliseconds;

// Arguments are seconds and results milliseconds, so 180 at scale 1.0 gives 180'000.
TEST(ServiceTiming, ScalesWaitsAndTimeOuts) {
  auto clock = std::make_shared<ManualClock>();
  const ServiceTiming real(clock, 1.0);
  EXPECT_EQ(real.timeoutMs(180), 180'000);
  EXPECT_EQ(real.scaled(1.5), milliseconds(1500));

  const ServiceTiming quick(clock, 0.001);
  EXPECT_EQ(quick.timeoutMs(120), 120);
  // 0.0001 s at scale 0.001 is 0.0001 ms, which is raised to 1.
  EXPECT_EQ(quick.timeoutMs(0.0001), 1) << "a time-out never becomes 0, which would mean none";
  EXPECT_EQ(quick.scaled(20), milliseconds(20));
  // 180 s times 1e9 is far beyond what an int of milliseconds holds, so the result stops at the
  // maximum.
  EXPECT_EQ(ServiceTiming(clock, 1e9).timeoutMs(180), std::numeric_limits<int>::max());
}

TEST(ServiceTiming, WaitsRunOnTheirClockAndStopWhenDropped) {
  auto clock = std::make_shared<ManualClock>();
  const ServiceTiming timing(clock, 0.5);
  int ran = 0;
  // At scale 0.5 the 40 s wait is due after 20 s on the manual clock.
  ScheduledWait kept = timing.wait(40, [&] { ++ran; });
  {
    // Due after 5 s, but destroyed at the end of this block; had it still run, ran would be 100 at
    // the check after 19 s.
    ScheduledWait dropped = timing.wait(10, [&] { ran += 100; });
    EXPECT_TRUE(dropped.isPending());
  }
  clock->advance(std::chrono::seconds(19));
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(kept.isPending());
  // Reaches 20 s exactly, so a wait runs at its due time, not only past it.
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(kept.isPending());
  kept.cancel();  // after it ran: nothing
}

TEST(ServiceTiming, TheProcessScaleTakesPositiveFiniteFactorsOnly) {
  const double before = ServiceTiming::processTimeScale();
  for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(ServiceTiming::setProcessTimeScale(bad));
    EXPECT_EQ(ServiceTiming::processTimeScale(), before);
  }
  ASSERT_TRUE(ServiceTiming::setProcessTimeScale(0.01));
  auto clock = std::make_shared<ManualClock>();
  EXPECT_EQ(ServiceTiming(clock).timeoutMs(60), 600);
  // 60 s times 2.0 alone; were the process scale of 0.01 applied too, this would be 1200.
  EXPECT_EQ(ServiceTiming(clock, 2.0).timeoutMs(60), 120'000) << "a timing's own scale wins";
  // The scale is shared by the whole process, so later tests would otherwise inherit 0.01.
  ServiceTiming::setProcessTimeScale(before);
}

}  // namespace
}  // namespace tovalen::ai
