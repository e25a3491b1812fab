#include "base/steady_clock.h"

#include <sched.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace wiretune {
namespace {

constexpr std::int64_t kNanosPerMilli = 1000000;
constexpr std::int64_t kNanosPerSecond = 1000000000;

// A pause that starts later than this after the previous one woke up
// follows an idle wait (for a packet, say) and is measured from now instead.
// Counted from the wake-up rather than the deadline: a busy machine that
// wakes us late must not break the chain, or the time lost would shift every
// later note.
constexpr std::int64_t kContinuationNanos = 5 * kNanosPerMilli;

std::int64_t monotonicNanos() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * kNanosPerSecond + now.tv_nsec;
}

// Threads started by a thread at real-time priority keep the ordinary one.
bool enterRealTime() {
  sched_param parameters{};
  parameters.sched_priority = sched_get_priority_min(SCHED_FIFO);
  return sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &parameters) ==
         0;
}

void leaveRealTime() {
  sched_param parameters{};
  sched_setscheduler(0, SCHED_OTHER, &parameters);
}

}  // namespace

SteadyClock::SteadyClock(const volatile std::sig_atomic_t& interrupted)
    : interrupted_(interrupted) {
  clock_gettime(CLOCK_MONOTONIC, &start_);
}

std::int64_t SteadyClock::pauseDeadline(std::int64_t now,
                                        std::uint32_t milliseconds) const {
  const std::int64_t length = milliseconds * kNanosPerMilli;
  // After a wake-up later than a whole pause, starting afresh beats rushing
  // notes out to catch up.
  const bool continues = lastDeadlineNanos_ >= 0 &&
                         now - lastWakeNanos_ < kContinuationNanos &&
                         lastDeadlineNanos_ + length > now;
  return (continues ? lastDeadlineNanos_ : now) + length;
}

void SteadyClock::pause(std::uint32_t milliseconds) {
  if (milliseconds == 0 || interrupted_) return;
  sleepUntil(pauseDeadline(monotonicNanos(), milliseconds));
}

std::int64_t SteadyClock::pauseEndMicros(std::uint32_t milliseconds) {
  return (pauseDeadline(monotonicNanos(), milliseconds) -
          (start_.tv_sec * kNanosPerSecond + start_.tv_nsec)) /
         1000;
}

void SteadyClock::waitUntil(std::int64_t micros) {
  if (interrupted_) return;
  // Past some 140 years from the start the deadline's nanoseconds would not
  // fit: a wait that long is one for ever in practice.
  constexpr std::int64_t kLongestMicros = INT64_MAX / 1000 / 2;
  if (micros > kLongestMicros) micros = kLongestMicros;
  const std::int64_t deadline =
      start_.tv_sec * kNanosPerSecond + start_.tv_nsec + micros * 1000;
  if (deadline <= monotonicNanos()) return;
  sleepUntil(deadline);
}

void SteadyClock::sleepUntil(std::int64_t deadline) {
  lastDeadlineNanos_ = deadline;
  timespec until;
  until.tv_sec = deadline / kNanosPerSecond;
  until.tv_nsec = deadline % kNanosPerSecond;
  if (realTimeWakeUps_ && !inRealTime_) inRealTime_ = enterRealTime();
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) ==
             EINTR &&
         !interrupted_) {
  }
  lastWakeNanos_ = monotonicNanos();
}

void SteadyClock::wakeHandled() {
  if (!inRealTime_) return;
  leaveRealTime();
  inRealTime_ = false;
}

bool SteadyClock::wakeAtRealTimePriority(std::string* error) {
  if (!enterRealTime()) {
    *error = std::strerror(errno);
    return false;
  }
  leaveRealTime();
  realTimeWakeUps_ = true;
  return true;
}

std::int64_t SteadyClock::wallMicros() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * std::int64_t{1000000} + now.tv_nsec / 1000;
}

std::int64_t SteadyClock::nowMicros() {
  return (monotonicNanos() -
          (start_.tv_sec * kNanosPerSecond + start_.tv_nsec)) /
         1000;
}

}  // namespace wiretune
