#include <gtest/gtest.h>

#include "Timer.h"

namespace tandor {
namespace {

using namespace std::chrono_literals;

TEST(TimerTest, FiresOncePerIntervalOnlyWhileEnabled) {
  TTimer timer(1000ms);
  int fired = 0;
  timer.OnTimer = [&] { ++fired; };
  const auto t0 = TTimer::Clock::time_point{} + 100s;
  EXPECT_FALSE(timer.Poll(t0 + 5s));  // disabled
  timer.SetEnabled(true, t0);
  EXPECT_FALSE(timer.Poll(t0 + 999ms));
  EXPECT_TRUE(timer.Poll(t0 + 1000ms));
  // A loop that fell behind gets one call, not a burst.
  EXPECT_TRUE(timer.Poll(t0 + 10s));
  EXPECT_FALSE(timer.Poll(t0 + 10s + 500ms));
  EXPECT_EQ(fired, 2);
  // Enabling again while enabled keeps the phase.
  timer.SetEnabled(true, t0 + 10s + 900ms);
  EXPECT_TRUE(timer.Poll(t0 + 11s));
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.Poll(t0 + 20s));
  EXPECT_EQ(fired, 3);
}

}  // namespace
}  // namespace tandor
