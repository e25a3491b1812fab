/*
 * Keeps a render's status on one terminal line: draw() is paced by the wall clock but reports
 * music time, and finish() erases what it drew.
 */
#include "control/progress.h"

#include <cstdio>

namespace wiretune {
namespace {

constexpr std::int64_t kRedrawMicros = 200000;

}  // namespace

RenderProgress::RenderProgress(std::ostream& err, Clock& music, Clock& wall)
    : err_(err), music_(music), wall_(wall) {}

void RenderProgress::draw(CaptureHandle& handle, std::uint64_t notes) {
  const std::int64_t now = wall_.nowMicros();
  if (now < nextDrawMicros_) return;
  // Counted from this draw, not the last deadline, so a stall is followed by one redraw, not a
  // burst.
  nextDrawMicros_ = now + kRedrawMicros;
  // Whole seconds: 3725900000 microseconds give 3725, shown as 1:02:05.
  const std::int64_t seconds = music_.nowMicros() / 1000000;
  char line[128];
  const std::optional<double> share = handle.progress();
  // An unknown share prints as 0%.
  std::snprintf(line, sizeof line,
                "\r\033[Kwiretune: %3.0f%% read, %lld:%02lld:%02lld of music, "
                "%llu notes",
                share ? *share * 100 : 0.0,
                static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60),
                static_cast<long long>(seconds % 60),
                static_cast<unsigned long long>(notes));
  err_ << line << std::flush;
  drawn_ = true;
}

void RenderProgress::finish() {
  if (drawn_) err_ << "\r\033[K" << std::flush;
  drawn_ = false;
  // With no handle, hear() ignores further packets until watch() is called again.
  handle_ = nullptr;
  player_ = nullptr;
}

}  // namespace wiretune
