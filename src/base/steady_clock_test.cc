/*
 * Compares the scheduling policy of a playing thread before, during and after a pause, and after
 * wakeHandled, skipping itself where the system refuses real-time priority.
 */
#include "base/steady_clock.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace wiretune {
namespace {

// Real-time priority from the start of a pause until the notes it waited
// for are out, and not beyond.
TEST(SteadyClockTest, PausesRunAtRealTimePriorityUntilTheWakeIsHandled) {
  std::sig_atomic_t interrupted = 0;
  SteadyClock clock(interrupted);
  std::string error;
  if (!clock.wakeAtRealTimePriority(&error)) {
    GTEST_SKIP() << "no real-time priority here: " << error;
  }
  // Linux reports the reset-on-fork flag together with the policy, so comparing with SCHED_FIFO
  // alone would fail.
  constexpr int kRealTime = SCHED_FIFO | SCHED_RESET_ON_FORK;
  std::atomic<pid_t> sleeper{0};
  int afterPause = -1;
  int afterHandling = -1;
  std::thread playing([&] {
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
    sleeper = gettid();
    clock.pause(400);
    afterPause = sched_getscheduler(0);
    clock.wakeHandled();
    afterHandling = sched_getscheduler(0);
  });
  while (sleeper == 0) std::this_thread::yield();
  // 150 ms falls well inside the 400 ms pause, so the check below sees the thread asleep, not
  // already awake.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(sched_getscheduler(sleeper), kRealTime);
  playing.join();
  EXPECT_EQ(afterPause, kRealTime);
  EXPECT_EQ(afterHandling, SCHED_OTHER);
}

}  // namespace
}  // namespace wiretune
