#include "sonify/pacing.h"

namespace wiretune {
namespace {

constexpr double kDayMicros = 24.0 * 3600 * 1e6;

}  // namespace

std::int64_t Pacer::lagOf(const Packet& packet, Stage& stage) {
  if (pacing_.live) {
    const std::int64_t lag = stage.clock.wallMicros() - packet.timeMicros;
    return lag > 0 ? lag : 0;
  }
  if (!pacing_.captureTime) return 0;
  const std::int64_t now = stage.clock.nowMicros();
  const std::int64_t stamp = packet.timeMicros;
  if (!paced_) {
    paced_ = true;
    firstDueMicros_ = now;
    firstStampMicros_ = stamp;
    latestStampMicros_ = stamp;
    stage.clock.wakeHandled();
    return 0;
  }
  // Earlier than the latest played: another clock's packet, or one with no
  // stamp at all. It plays at once and moves the timeline nowhere.
  if (stamp < latestStampMicros_) {
    stage.clock.wakeHandled();
    return 0;
  }
  const double gap = static_cast<double>(stamp - latestStampMicros_);
  latestStampMicros_ = stamp;
  if (pacing_.maxGapMicros > 0) {
    const double longest =
        static_cast<double>(pacing_.maxGapMicros) * pacing_.tempo;
    if (gap > longest) shortenedMicros_ += gap - longest;
  } else if (jumpNotice_ && gap > kDayMicros) {
    jumpNotice_(static_cast<std::int64_t>(gap));
    jumpNotice_ = nullptr;
  }
  // However slow the tempo or far the stamps, the time due stays in range:
  // at most a century after the first packet's.
  constexpr double kLongestMicros = 100 * 365.25 * 24 * 3600 * 1e6;
  double offset =
      (static_cast<double>(stamp - firstStampMicros_) - shortenedMicros_) /
      pacing_.tempo;
  if (offset > kLongestMicros) offset = kLongestMicros;
  if (offset < 0) offset = 0;
  const std::int64_t due = firstDueMicros_ + static_cast<std::int64_t>(offset);
  if (due > now) {
    waitServingDue(stage, due);
    return 0;
  }
  // Behind the capture's rhythm, the player waits for no wake-up: what it
  // took to wake promptly is given up, so that a backlog of late packets is
  // not worked through ahead of other programs.
  stage.clock.wakeHandled();
  return now - due;
}

void Pacer::skipped(std::int64_t lagMicros, std::int64_t nowMicros) {
  if (!skipNotice_ || nowMicros < nextNoticeMicros_) return;
  constexpr std::int64_t kMinuteMicros = 60000000;
  nextNoticeMicros_ = nowMicros + kMinuteMicros;
  skipNotice_(lagMicros);
}

}  // namespace wiretune
