#include "base/stall_watch.h"

#include <unistd.h>

#include "base/exit_status.h"
#include "base/library_threads.h"

namespace wiretune {
namespace {

std::int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

StallWatch::StallWatch(std::chrono::milliseconds limit) : limit_(limit) {
  // The watcher must not take the interrupts meant for the main thread.
  const SignalsHeldBack held;
  watcher_ = std::thread([this] { run(); });
}

StallWatch::~StallWatch() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  watcher_.join();
}

void StallWatch::started() {
  callStartedNanos_.store(steadyNanos(), std::memory_order_relaxed);
}

void StallWatch::ended() {
  callStartedNanos_.store(0, std::memory_order_relaxed);
}

void StallWatch::run() {
  const auto period = limit_ / 8 + std::chrono::milliseconds(1);
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, period, [this] { return stopping_; })) {
    const std::int64_t started =
        callStartedNanos_.load(std::memory_order_relaxed);
    if (started == 0) continue;
    if (steadyNanos() - started < limit_.count() * 1000000) continue;
    static constexpr char kMessage[] =
        "wiretune: the MIDI output stopped responding (a call into it had "
        "not returned for several seconds); ending\n";
    // The main thread is stuck inside the library: nothing can be closed in
    // order, so say why and leave at once.
    [[maybe_unused]] const ssize_t written =
        ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    ::_exit(kExitFailure);
  }
}

}  // namespace wiretune
