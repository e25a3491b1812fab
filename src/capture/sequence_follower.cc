#include "capture/sequence_follower.h"

namespace wiretune {
namespace {

static_assert(SequenceFollower::kWindow == 64,
              "the window is one 64-bit word of bits");

// `bits` moved `by` places up, those moved past the top dropped.
std::uint64_t shifted(std::uint64_t bits, std::uint32_t by) {
  return by >= 64 ? 0 : bits << by;
}

// The lowest `count` bits.
std::uint64_t lowest(std::uint32_t count) {
  return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

}  // namespace

void SequenceTally::add(const SequenceArrival& arrival) {
  ++received;
  switch (arrival.step) {
    case SequenceStep::kFirst:
    case SequenceStep::kNext:
    case SequenceStep::kEarlier:
      break;
    case SequenceStep::kGap:
      lost += arrival.skipped;
      break;
    case SequenceStep::kDuplicate:
      ++duplicates;
      break;
    case SequenceStep::kLate:
      // Only a number counted lost comes late; in a sum of sequences the
      // count it was in is there too.
      if (lost > 0) --lost;
      ++late;
      break;
    case SequenceStep::kReset:
      ++resets;
      break;
  }
}

SequenceArrival SequenceFollower::follow(std::uint32_t sequence,
                                         bool restarted) {
  SequenceArrival arrival;
  if (!started_ || restarted) {
    arrival.step = started_ ? SequenceStep::kReset : SequenceStep::kFirst;
    started_ = true;
    furthest_ = sequence;
    followed_ = missing_ = 0;
    return arrival;
  }
  const std::uint32_t ahead = sequence - furthest_;
  if (ahead == 0) {
    arrival.step = SequenceStep::kDuplicate;
    return arrival;
  }
  if (ahead < kHalf) {
    // The old furthest is now `ahead` behind, and the numbers skipped lie
    // between it and this one.
    const std::uint32_t skipped = ahead - 1;
    const std::uint64_t previous =
        ahead <= kWindow ? std::uint64_t{1} << (ahead - 1) : 0;
    followed_ = shifted(followed_, ahead) | previous | lowest(skipped);
    missing_ = shifted(missing_, ahead) | lowest(skipped);
    furthest_ = sequence;
    arrival.step = skipped == 0 ? SequenceStep::kNext : SequenceStep::kGap;
    arrival.skipped = skipped;
    return arrival;
  }
  const std::uint32_t behind = furthest_ - sequence;
  if (behind <= kWindow) {
    const std::uint64_t bit = std::uint64_t{1} << (behind - 1);
    if (missing_ & bit) {
      missing_ &= ~bit;
      arrival.step = SequenceStep::kLate;
    } else if (followed_ & bit) {
      arrival.step = SequenceStep::kDuplicate;
    } else {
      // From before the start: a second copy of it is a duplicate.
      followed_ |= bit;
      arrival.step = SequenceStep::kEarlier;
    }
    return arrival;
  }
  arrival.step = SequenceStep::kReset;
  furthest_ = sequence;
  followed_ = missing_ = 0;
  return arrival;
}

}  // namespace wiretune
