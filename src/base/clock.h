// The seam for time: the pauses that pace the music and the timestamps that
// file outputs give their events. A real clock sleeps; a render clock only
// advances, so a capture file renders to files faster than real time.
#ifndef WIRETUNE_BASE_CLOCK_H_
#define WIRETUNE_BASE_CLOCK_H_

#include <cstdint>

namespace wiretune {

class Clock {
 public:
  virtual ~Clock() = default;

  // Waits `milliseconds`. Back-to-back pauses are measured from the end of
  // the previous one, so the work between notes does not add up to drift.
  // Returns early when the run has been interrupted.
  virtual void pause(std::uint32_t milliseconds) = 0;

  // Where a pause of `milliseconds` begun now would end, as nowMicros()
  // counts: a pause may be measured from the end of the one before.
  virtual std::int64_t pauseEndMicros(std::uint32_t milliseconds) {
    return nowMicros() + std::int64_t{milliseconds} * 1000;
  }

  // Waits until the clock reads `micros` (at once if it already does):
  // packets played at their capture's own rhythm start on time, without the
  // drift of adding pauses. Returns early when the run has been interrupted.
  virtual void waitUntil(std::int64_t micros) = 0;

  // Time since the clock was made, in microseconds: real or rendered.
  virtual std::int64_t nowMicros() = 0;

  // The time of day, in microseconds since the epoch, as capture time
  // stamps count it: how long ago a live packet was captured.
  virtual std::int64_t wallMicros() = 0;

  // No note is waiting on the last pause's wake-up any more: whatever the
  // clock took to wake promptly, it may give up now.
  virtual void wakeHandled() {}
};

}  // namespace wiretune

#endif  // WIRETUNE_BASE_CLOCK_H_
