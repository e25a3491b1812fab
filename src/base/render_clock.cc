#include "base/render_clock.h"

namespace wiretune {

void RenderClock::pause(std::uint32_t milliseconds) {
  nowMicros_ += std::int64_t{milliseconds} * 1000;
}

void RenderClock::waitUntil(std::int64_t micros) {
  if (micros > nowMicros_) nowMicros_ = micros;
}

std::int64_t RenderClock::nowMicros() { return nowMicros_; }

}  // namespace wiretune
