// Rendered time: a pause advances the clock at once and never sleeps, so a
// capture file renders to a MIDI or WAV file as fast as the machine allows
// while every message keeps the time it would have had when played live.
#ifndef WIRETUNE_BASE_RENDER_CLOCK_H_
#define WIRETUNE_BASE_RENDER_CLOCK_H_

#include <cstdint>

#include "base/clock.h"

namespace wiretune {

class RenderClock : public Clock {
 public:
  void pause(std::uint32_t milliseconds) override;
  void waitUntil(std::int64_t micros) override;
  std::int64_t nowMicros() override;
  // Rendered time has no time of day: the epoch.
  std::int64_t wallMicros() override { return nowMicros_; }

 private:
  std::int64_t nowMicros_ = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_BASE_RENDER_CLOCK_H_
