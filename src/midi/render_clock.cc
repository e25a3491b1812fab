/*
 * Pauses add to a counted time and return at once, without sleeping.
 */
#include "midi/render_clock.h"

namespace wiretune {

void RenderClock::pause(std::uint32_t milliseconds) {
  // Widened before multiplying: in 32 bits the product would wrap from 4,294,968 ms on.
  nowMicros_ += std::int64_t{milliseconds} * 1000;
}

std::int64_t RenderClock::nowMicros() { return nowMicros_; }

}  // namespace wiretune
