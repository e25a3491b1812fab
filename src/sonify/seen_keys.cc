#include "sonify/seen_keys.h"

#include <cstring>

#include "base/keyed_hash.h"

namespace wiretune {
namespace {

// Whether more than `limit` microseconds lie between `then` and `now`; a
// `now` before `then` is no time at all. Computed without overflow, as
// time stamps come from files and networks.
bool longerAgo(std::int64_t then, std::int64_t now, std::int64_t limit) {
  if (now <= then) return false;
  return static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(then) >
         static_cast<std::uint64_t>(limit);
}

}  // namespace

// Eight bytes at a time, then the rest: keys are short, and with their
// hashes equal they nearly always match, which a call to memcmp would cost
// more to say.
bool SeenKeys::sameBytes(const Entry& entry, const PacketKey& key) {
  if (entry.size != key.size) return false;
  std::size_t i = 0;
  for (; i + 8 <= key.size; i += 8) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, entry.bytes + i, 8);
    std::memcpy(&b, key.bytes + i, 8);
    if (a != b) return false;
  }
  for (; i < key.size; ++i) {
    if (entry.bytes[i] != key.bytes[i]) return false;
  }
  return true;
}

SeenKeys::SeenKeys(std::size_t capacity, std::int64_t forgetMicros)
    : forgetMicros_(forgetMicros < 0 ? 0 : forgetMicros) {
  if (capacity < 1) capacity = 1;
  if (capacity > kMaxCapacity) capacity = kMaxCapacity;
  // Both written whole here (zeroed, filled with kNone), so that every page
  // is resident from the start.
  entries_.resize(capacity);
  links_.resize(capacity);
  std::size_t slots = 2;
  while (slots < 2 * capacity) slots <<= 1;
  slots_.assign(slots, kNone);
  mask_ = slots - 1;
}

bool SeenKeys::see(const PacketKey& key, std::int64_t nowMicros, bool* again) {
  const auto hash = static_cast<std::uint32_t>(keyedHash(key.bytes, key.size));
  std::size_t slot = hash & mask_;
  for (std::uint32_t index; (index = slots_[slot]) != kNone;
       slot = (slot + 1) & mask_) {
    Entry& entry = entries_[index];
    if (entry.hash != hash || !sameBytes(entry, key)) continue;
    const bool forgotten =
        forgetMicros_ != 0 &&
        longerAgo(entry.seenMicros, nowMicros, forgetMicros_);
    if (nowMicros > entry.seenMicros) entry.seenMicros = nowMicros;
    if (index != newest_) {
      unlink(index);
      pushNewest(index);
    }
    if (again) *again = forgotten;
    return forgotten;
  }

  if (again) *again = false;
  std::uint32_t index;
  if (size_ < entries_.size()) {
    index = static_cast<std::uint32_t>(size_++);
  } else {
    // Full: the least recently seen key makes room.
    index = oldest_;
    const Entry& oldest = entries_[index];
    ++madeRoom_;
    if (forgetMicros_ == 0 ||
        !longerAgo(oldest.seenMicros, nowMicros, forgetMicros_)) {
      ++forgottenEarly_;
    }
    removeSlot(slotOf(index, oldest.hash));
    unlink(index);
    // Moving keys back may have filled the slot found empty.
    slot = hash & mask_;
    while (slots_[slot] != kNone) slot = (slot + 1) & mask_;
  }
  Entry& entry = entries_[index];
  entry.hash = hash;
  entry.seenMicros = nowMicros;
  entry.size = key.size;
  std::memcpy(entry.bytes, key.bytes, key.size);
  slots_[slot] = index;
  pushNewest(index);
  return true;
}

std::size_t SeenKeys::slotOf(std::uint32_t index, std::uint32_t hash) const {
  std::size_t slot = hash & mask_;
  while (slots_[slot] != index) slot = (slot + 1) & mask_;
  return slot;
}

void SeenKeys::unlink(std::uint32_t index) {
  const Links links = links_[index];
  if (links.newer != kNone) {
    links_[links.newer].older = links.older;
  } else {
    newest_ = links.older;
  }
  if (links.older != kNone) {
    links_[links.older].newer = links.newer;
  } else {
    oldest_ = links.newer;
  }
}

void SeenKeys::pushNewest(std::uint32_t index) {
  links_[index] = {kNone, newest_};
  if (newest_ != kNone) {
    links_[newest_].newer = index;
  } else {
    oldest_ = index;
  }
  newest_ = index;
}

void SeenKeys::removeSlot(std::size_t slot) {
  std::size_t hole = slot;
  for (std::size_t at = (slot + 1) & mask_; slots_[at] != kNone;
       at = (at + 1) & mask_) {
    const std::uint32_t index = slots_[at];
    const std::size_t home = entries_[index].hash & mask_;
    // A key whose home lies after the hole, up to where it is, must stay;
    // any other may move back into the hole, which then moves to it.
    const bool stays =
        hole <= at ? hole < home && home <= at : hole < home || home <= at;
    if (!stays) {
      slots_[hole] = index;
      hole = at;
    }
  }
  slots_[hole] = kNone;
}

}  // namespace wiretune
