#include "base/render_clock.h"

#include <cstdint>

namespace wiretune {

void RenderClock::pause(std::uint32_t milliseconds) {
  // Rendered time may already stand at its end, after silences of
  // centuries: it stays there.
  if (__builtin_add_overflow(nowMicros_, std::int64_t{milliseconds} * 1000,
                             &nowMicros_)) {
    nowMicros_ = INT64_MAX;
  }
}

void RenderClock::waitUntil(std::int64_t micros) {
  if (micros > nowMicros_) nowMicros_ = micros;
}

std::int64_t RenderClock::nowMicros() { return nowMicros_; }

}  // namespace wiretune
