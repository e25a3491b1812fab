/*
 * Checks that pauses add up in microseconds from zero, without any real waiting.
 */
#include "base/render_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace wiretune {
namespace {

TEST(RenderClockTest, StartsAtZeroAndAdvancesByEachPause) {
  RenderClock clock;
  EXPECT_EQ(clock.nowMicros(), 0);
  clock.pause(250);
  clock.pause(0);
  clock.pause(100);
  EXPECT_EQ(clock.nowMicros(), 350000);
}

TEST(RenderClockTest, LongestPausesAddUpWithoutOverflow) {
  RenderClock clock;
  constexpr std::uint32_t kLongest = std::numeric_limits<std::uint32_t>::max();
  clock.pause(kLongest);
  clock.pause(kLongest);
  // About 8.6e12 microseconds: multiplied in 32 bits this would wrap, so the clock must widen the
  // milliseconds first.
  EXPECT_EQ(clock.nowMicros(), 2 * std::int64_t{kLongest} * 1000);
}

}  // namespace
}  // namespace wiretune
