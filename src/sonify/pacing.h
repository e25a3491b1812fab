// When packets play. By default each as soon as the one before has played
// (the pauses after its notes alone set the pace). With `captureTime`, each at
// its capture time: the first packet's time plus its distance from the first
// time stamp, divided by `tempo`, with any silence longer than
// `maxGapMicros` (if not 0) shortened to it; a packet due while the one
// before still plays starts right after it. A stamp earlier than the
// latest one played plays at once and adds no silence: captures whose
// clocks disagree, or packets with no stamp, cost nothing.
//
// A packet's lag is how long after its time its turn comes: after its
// capture (live, where packets carry the time of day), or after it was due
// (captureTime). With `maxLagMicros` (if not 0), a packet whose lag is
// greater is skipped: not played, so it costs no pause, and counted.
#ifndef WIRETUNE_SONIFY_PACING_H_
#define WIRETUNE_SONIFY_PACING_H_

#include <cstdint>
#include <functional>

#include "packet/packet.h"
#include "sonify/walk.h"

namespace wiretune {

struct Pacing {
  bool captureTime = false;
  double tempo = 1.0;  // --speed
  std::int64_t maxGapMicros = 0;
  std::int64_t maxLagMicros = 0;
  bool live = false;
};

// Keeps a run's packets to its pacing, one after another, and tells what
// the user should hear of it: packets skipped for their lag, and time
// stamps far apart.
class Pacer {
 public:
  void set(const Pacing& pacing) { pacing_ = pacing; }
  const Pacing& pacing() const { return pacing_; }
  // Whether packets come at their own times (live, or at capture time), so
  // that a voice's rate can hold them back.
  bool timed() const { return pacing_.captureTime || pacing_.live; }

  // Told of a packet skipped for its lag: the first time, then at most once
  // a minute of the clock, with the lag that made it skip.
  void onSkipped(std::function<void(std::int64_t lagMicros)> notice) {
    skipNotice_ = std::move(notice);
  }
  // Told, once, of time stamps that jump ahead by more than a day (with
  // capture time and no --max-gap), with the jump.
  void onLongJump(std::function<void(std::int64_t jumpMicros)> notice) {
    jumpNotice_ = std::move(notice);
  }

  // How late the packet's turn comes, in microseconds (0 when it is on
  // time, or nothing paces it); with capture time, first waits on `stage`
  // for its time, playing what falls due meanwhile (NotesDue).
  std::int64_t lagOf(const Packet& packet, Stage& stage);
  // Whether a packet that late is skipped.
  bool tooLate(std::int64_t lagMicros) const {
    return pacing_.maxLagMicros > 0 && lagMicros > pacing_.maxLagMicros;
  }
  // A packet was skipped at `nowMicros` for its lag.
  void skipped(std::int64_t lagMicros, std::int64_t nowMicros);

 private:
  Pacing pacing_;
  std::function<void(std::int64_t)> skipNotice_;
  std::int64_t nextNoticeMicros_ = 0;
  std::function<void(std::int64_t)> jumpNotice_;
  // Capture time: the clock's time the first packet was due at, its time
  // stamp, the latest stamp played, and the silence taken out so far by
  // --max-gap (in the capture's microseconds).
  bool paced_ = false;
  std::int64_t firstDueMicros_ = 0;
  std::int64_t firstStampMicros_ = 0;
  std::int64_t latestStampMicros_ = 0;
  double shortenedMicros_ = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_SONIFY_PACING_H_
