/*
 * Runs calls under short limits: those that return or throw leave the process alive, a stuck one
 * ends it.
 */
#include "base/stall_watch.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace wiretune {
namespace {

TEST(StallWatchTest, CallsThatReturnPassThrough) {
  StallWatch watch(std::chrono::milliseconds(400));
  int calls = 0;
  for (int i = 0; i < 20; ++i) {
    watch.watch([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++calls;
    });
  }
  EXPECT_EQ(calls, 20);
}

TEST(StallWatchTest, AFailedCallIsNoStall) {
  StallWatch watch(std::chrono::milliseconds(50));
  EXPECT_THROW(watch.watch([] { throw std::runtime_error("device gone"); }),
               std::runtime_error);
  // Three times the limit: had the throw left the start time set, the watcher, waking about every
  // 7 ms, would end the process here.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

TEST(StallWatchDeathTest, ACallThatNeverReturnsEndsTheProcess) {
  // This style runs the child from a fresh start of the test binary, not a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        StallWatch watch(std::chrono::milliseconds(100));
        watch.watch(
            [] { std::this_thread::sleep_for(std::chrono::seconds(60)); });
      },
      ::testing::ExitedWithCode(1), "wiretune: the MIDI output stopped");
}

}  // namespace
}  // namespace wiretune
