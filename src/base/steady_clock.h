// Real time: pauses sleep on the monotonic clock.
//
// On a busy machine an ordinary thread can wake several milliseconds after
// its pause ends, and its note with it. Audio programs ask for a real-time
// policy for this reason; the clock can take the lowest real-time priority,
// below the audio servers' own threads, for its pauses: the thread sleeps
// and wakes at that priority and keeps it while notes and pauses follow each
// other, until no note waits on the wake-up any more (wakeHandled), so no
// long stretch of work (a flood of packets that play no note, say) runs
// ahead of other programs.
#ifndef WIRETUNE_BASE_STEADY_CLOCK_H_
#define WIRETUNE_BASE_STEADY_CLOCK_H_

#include <time.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "base/clock.h"

namespace wiretune {

class SteadyClock : public Clock {
 public:
  // `interrupted` is the flag an interrupt handler sets; a pause ends early
  // once it is non-zero.
  explicit SteadyClock(const volatile std::sig_atomic_t& interrupted);

  void pause(std::uint32_t milliseconds) override;
  std::int64_t pauseEndMicros(std::uint32_t milliseconds) override;
  void waitUntil(std::int64_t micros) override;
  std::int64_t nowMicros() override;
  std::int64_t wallMicros() override;
  void wakeHandled() override;

  // From now on, pauses end at real-time priority. False, with the reason,
  // where the system does not allow it (without root or a real-time limit).
  bool wakeAtRealTimePriority(std::string* error);

 private:
  bool realTimeWakeUps_ = false;
  bool inRealTime_ = false;
  const volatile std::sig_atomic_t& interrupted_;
  timespec start_;
  // End of the previous pause; the next one is measured from it when it
  // follows closely, so a stream of notes keeps its tempo exactly.
  std::int64_t lastDeadlineNanos_ = -1;
  // When the previous pause actually ended, which is later than its deadline
  // on a busy machine.
  std::int64_t lastWakeNanos_ = -1;

  // Where a pause of `milliseconds` begun at `now` ends, in monotonic
  // nanoseconds.
  std::int64_t pauseDeadline(std::int64_t now,
                             std::uint32_t milliseconds) const;
  // Sleeps until `deadline` (monotonic nanoseconds) unless interrupted.
  void sleepUntil(std::int64_t deadline);
};

}  // namespace wiretune

#endif  // WIRETUNE_BASE_STEADY_CLOCK_H_
