#include "base/bounded_work.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace wiretune {
namespace {

struct Ran {
  WorkEnd end;
  std::string result;
  std::string error;
};

Ran run(const std::function<std::string()>& work, const WorkLimits& limits,
        const volatile std::sig_atomic_t* interrupted = nullptr) {
  Ran ran;
  ran.end = runBounded(work, limits, interrupted, &ran.result, &ran.error);
  return ran;
}

// The answer comes back whole, however long.
TEST(BoundedWorkTest, AnswersComeBackWhole) {
  // 200 KB: more than a pipe holds at once.
  const Ran long_answer =
      run([] { return std::string(200000, 'a'); }, WorkLimits{});
  EXPECT_EQ(long_answer.end, WorkEnd::kDone) << long_answer.error;
  EXPECT_EQ(long_answer.result, std::string(200000, 'a'));
}

// Memory the parent holds does not count against the child's ceiling, and
// memory beyond it is refused to the child alone.
TEST(BoundedWorkTest, MemoryBeyondTheCeilingIsRefusedToTheChild) {
  WorkLimits limits;
  limits.memoryBytes = std::uint64_t{64} << 20;
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer ends the program on a failed allocation";
#endif
  // A parent that already holds more than the child's ceiling.
  std::unique_ptr<char[]> held(new char[std::size_t{128} << 20]);
  std::memset(held.get(), 1, std::size_t{128} << 20);
  const Ran allocations = run(
      [] {
        std::string answer;
        for (std::size_t mebibytes : {16, 256}) {
          void* taken = std::malloc(mebibytes << 20);
          answer += taken ? "y" : "n";
          std::free(taken);
        }
        return answer;
      },
      limits);
  EXPECT_EQ(allocations.end, WorkEnd::kDone) << allocations.error;
  EXPECT_EQ(allocations.result, "yn");
  // The parent's own allocations are as before.
  void* after = std::malloc(std::size_t{256} << 20);
  EXPECT_NE(after, nullptr);
  std::free(after);
}

TEST(BoundedWorkTest, WorkThatRunsTooLongIsEnded) {
  WorkLimits limits;
  limits.cpuSeconds = 1;
  const Ran spun = run(
      [] {
        for (volatile unsigned long i = 0;; ++i) {
        }
        return std::string();
      },
      limits);
  EXPECT_EQ(spun.end, WorkEnd::kTime);
}

TEST(BoundedWorkTest, ADeadChildSaysHowItDied) {
  const Ran aborted = run([]() -> std::string { std::abort(); }, WorkLimits{});
  EXPECT_EQ(aborted.end, WorkEnd::kFailed);
  EXPECT_EQ(aborted.error, "it ended with signal 6 (Aborted)");
  const Ran failed = run([]() -> std::string { _exit(1); }, WorkLimits{});
  EXPECT_EQ(failed.end, WorkEnd::kFailed);
  EXPECT_EQ(failed.error, "its answer was lost");
}

// An interrupt ends the wait however long the work would go on, and the
// child with it; one recorded before the work starts, before it starts.
TEST(BoundedWorkTest, AnInterruptEndsTheWork) {
  volatile std::sig_atomic_t interrupted = 0;
  std::thread interrupter([&interrupted] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    interrupted = SIGTERM;
  });
  const Ran sleeper = run(
      [] {
        for (;;) pause();
        return std::string();
      },
      WorkLimits{}, &interrupted);
  interrupter.join();
  EXPECT_EQ(sleeper.end, WorkEnd::kInterrupted);
  const Ran never =
      run([] { return std::string("ran"); }, WorkLimits{}, &interrupted);
  EXPECT_EQ(never.end, WorkEnd::kInterrupted);
  EXPECT_EQ(never.result, "");
}

}  // namespace
}  // namespace wiretune
