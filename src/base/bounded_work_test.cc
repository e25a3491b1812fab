#include "base/bounded_work.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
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
// memory beyond it is refused to the child alone; with /proc or without it
// (a chroot or container may not mount it: as root, a mount namespace of a
// child's own without it stands for one).
TEST(BoundedWorkTest, MemoryBeyondTheCeilingIsRefusedToTheChild) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer ends the program on a failed allocation";
#endif
  // What the work answers, and what the parent then holds: "y" or "n" for
  // each allocation, 16 MiB and 256 MiB, the child's first, the parent's
  // last.
  const auto allocations = [] {
    WorkLimits limits;
    limits.memoryBytes = std::uint64_t{64} << 20;
    // A parent that already holds more than the child's ceiling.
    std::unique_ptr<char[]> held(new char[std::size_t{128} << 20]);
    std::memset(held.get(), 1, std::size_t{128} << 20);
    const Ran ran = run(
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
    // The parent's own allocations are as before.
    void* after = std::malloc(std::size_t{256} << 20);
    const bool parentAllocates = after != nullptr;
    std::free(after);
    return (ran.end == WorkEnd::kDone ? ran.result : "failed: " + ran.error) +
           (parentAllocates ? " y" : " n");
  };
  EXPECT_EQ(allocations(), "yn y");

  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  int answer[2];
  ASSERT_EQ(pipe(answer), 0);
  const pid_t child = fork();
  if (child == 0) {
    ::close(answer[0]);
    std::string told = "no namespace without /proc";
    if (unshare(CLONE_NEWNS) == 0 &&
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount("none", "/proc", "tmpfs", 0, nullptr) == 0) {
      told = access("/proc/self/statm", F_OK) == 0 ? "/proc is still there"
                                                   : allocations();
    }
    const ssize_t written = ::write(answer[1], told.data(), told.size());
    _exit(written == static_cast<ssize_t>(told.size()) ? 0 : 1);
  }
  ::close(answer[1]);
  char buffer[256];
  std::string told;
  for (ssize_t got; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;) {
    told.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(answer[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(told, "yn y") << "without /proc";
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
