// Following one sender's sequence numbers in arrival order: what a collector
// can tell of what it did not get, and of what it got twice, from the
// numbers of what it got. Any protocol whose sender numbers what it sends,
// one up each time (an sFlow agent's datagrams and each of its sources'
// samples, a NetFlow or IPFIX exporter's packets), follows it the same way.
//
// Each number that arrives is placed against the furthest one so far,
// modulo 2^32 (a number that wraps to 0 is the next one):
//   ahead by 1         the next one
//   ahead by n > 1     a gap: the n - 1 numbers skipped are counted lost
//   the same           a duplicate
//   behind by 1 to kWindow
//                      one of the last kWindow numbers, each remembered:
//                      a duplicate when it came before; a late arrival when
//                      it was counted lost (it is taken back from the lost,
//                      which never go below 0); and, older than the first
//                      number followed, an earlier one, of which nothing is
//                      known (neither lost nor seen before)
//   anything else      (behind by more, or ahead by 2^31 or more) the
//                      sender renumbered: numbering starts afresh from it,
//                      one reset, nothing counted lost
// Losses counted before a reset stay counted.
//
// The caller may know more than the numbers: a sender whose clock went
// back restarted (an uptime, an export time), and one that sent a number
// behind after a later clock renumbered. Told so (`restarted`), the follower
// starts afresh at that number whatever it is: one reset, nothing lost.
//
// So what arrived is never counted lost, a repeat never hides a loss
// (arrivals 1 2 3 5 6 3: 4 lost, 3 duplicated), and a duplicate is told as
// one, so that the caller can leave out what it holds rather than play or
// count it twice. What the window cannot tell: a number more than kWindow
// behind is a reset, not a late arrival; and after a restart the follower
// was not told of, the sender's new numbers read as duplicates (or earlier
// ones) until they pass the old ones.
//
// Plain data of a fixed size: nothing is allocated, every step costs the
// same whatever arrives.
#ifndef WIRETUNE_CAPTURE_SEQUENCE_FOLLOWER_H_
#define WIRETUNE_CAPTURE_SEQUENCE_FOLLOWER_H_

#include <cstdint>

namespace wiretune {

enum class SequenceStep : std::uint8_t {
  kFirst,      // the first number followed
  kNext,       // ahead by 1
  kGap,        // ahead by more: SequenceArrival::skipped counted lost
  kDuplicate,  // arrived before
  kLate,       // counted lost before, taken back now
  kEarlier,    // older than the first number followed, within the window
  kReset,      // started afresh: renumbered, or a restart the caller saw
};

struct SequenceArrival {
  SequenceStep step = SequenceStep::kFirst;
  std::uint32_t skipped = 0;  // kGap: the numbers skipped, now lost

  // Whether it brings anything not had before: all but a duplicate.
  bool fresh() const { return step != SequenceStep::kDuplicate; }
};

// What one sequence, or several summed, came to.
struct SequenceTally {
  std::uint64_t received = 0;
  std::uint64_t lost = 0;  // missing now: skipped, less those come late
  std::uint64_t late = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t resets = 0;

  void add(const SequenceArrival& arrival);
};

class SequenceFollower {
 public:
  // How many numbers behind the furthest are remembered.
  static constexpr std::uint32_t kWindow = 64;

  // One number as it arrives; `restarted` when the caller knows that the
  // sender started afresh with it.
  SequenceArrival follow(std::uint32_t sequence, bool restarted = false);

  bool started() const { return started_; }
  std::uint32_t furthest() const { return furthest_; }
  // Whether `sequence` lies behind the furthest so far (by 1 to 2^31),
  // where it could be late, repeated or renumbered: what a caller weighs
  // against its sender's clock before it calls follow().
  bool behind(std::uint32_t sequence) const {
    return started_ && sequence - furthest_ >= kHalf;
  }

 private:
  static constexpr std::uint32_t kHalf = 0x80000000u;

  bool started_ = false;
  std::uint32_t furthest_ = 0;
  // Bit b - 1 stands for the number b behind the furthest, b from 1 to
  // kWindow: in `followed_` when it is at or after the first number
  // followed (so it arrived, or was counted lost), in `missing_` when it
  // was counted lost and has not come.
  std::uint64_t followed_ = 0;
  std::uint64_t missing_ = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_SEQUENCE_FOLLOWER_H_
