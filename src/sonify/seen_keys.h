// What a voice that plays only what is new has seen: the keys of hosts,
// services or conversations (packet/packet_keys.h), each with the time it
// was last seen, in a table of a capacity fixed when it is made.
//
// A key is new when it was never seen, or when it was last seen longer ago
// than the forget time (0: never forgotten within the run); seeing it
// again, new or not, makes it the most recently seen. Time is the packets'
// own (the capture's, in microseconds), so a replayed day forgets as the
// day did; a time before the last one seen (captures whose clocks
// disagree) counts as no time passed.
//
// Whatever arrives, the table's memory stays what it was made with: when
// it is full, a new key takes the place of the least recently seen one,
// which is forgotten early if it was seen within the forget time (a flood
// of spoofed sources does that: "new" then means "not seen lately"), and
// counted. Nothing is allocated after it is made, and every page of it is
// written then, so a flood does not grow the process's resident memory
// either. Keys are placed by keyedHash (base/keyed_hash.h), which senders
// cannot aim at, in an open-addressed table at most half full, so a lookup
// stays a probe or two whatever is sent.
#ifndef WIRETUNE_SONIFY_SEEN_KEYS_H_
#define WIRETUNE_SONIFY_SEEN_KEYS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "packet/packet_keys.h"

namespace wiretune {

class SeenKeys {
 public:
  // The most a table may hold: its slots and links are 32-bit.
  static constexpr std::size_t kMaxCapacity = std::size_t{1} << 30;

  // Holds up to `capacity` keys (1 to kMaxCapacity); forgets a key not
  // seen for `forgetMicros` (0: never).
  SeenKeys(std::size_t capacity, std::int64_t forgetMicros);
  SeenKeys(const SeenKeys&) = delete;
  SeenKeys& operator=(const SeenKeys&) = delete;
  SeenKeys(SeenKeys&&) = default;
  SeenKeys& operator=(SeenKeys&&) = default;

  // Whether `key` is new at `nowMicros`; either way it is seen now. With
  // `again`, also whether it is new as it was last seen longer ago than the
  // forget time (rather than never, as far as the table knows).
  bool see(const PacketKey& key, std::int64_t nowMicros, bool* again = nullptr);

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return entries_.size(); }
  std::int64_t forgetMicros() const { return forgetMicros_; }
  // Keys that made room for others, the table being full; and of those,
  // the ones still within the forget time, forgotten early.
  std::uint64_t madeRoom() const { return madeRoom_; }
  std::uint64_t forgottenEarly() const { return forgottenEarly_; }

 private:
  static constexpr std::uint32_t kNone = 0xffffffffu;

  // One key, and when it was last seen: 56 bytes.
  struct Entry {
    std::int64_t seenMicros;
    // The key's hash, of which the slots' mask keeps at most 31 bits.
    std::uint32_t hash;
    std::uint8_t size;
    std::uint8_t bytes[kMaxPacketKeySize];
  };
  static_assert(sizeof(Entry) <= 56, "a key takes 72 bytes in all");
  // Each entry's place in the list from the most recently seen to the
  // least, kept apart from the entries: moving a key to the front touches
  // its neighbours' links, which a few cache lines hold for many keys.
  struct Links {
    std::uint32_t newer;  // kNone for the most recent
    std::uint32_t older;  // kNone for the least recent
  };

  static bool sameBytes(const Entry& entry, const PacketKey& key);
  // The slot that holds entry `index`, whose hash is `hash`.
  std::size_t slotOf(std::uint32_t index, std::uint32_t hash) const;
  void unlink(std::uint32_t index);
  void pushNewest(std::uint32_t index);
  // Empties slot `slot`, moving the keys after it in its run back so that
  // every key stays reachable from its home slot.
  void removeSlot(std::size_t slot);

  std::vector<Entry> entries_;
  std::vector<Links> links_;
  // Entry index in each slot, kNone for an empty one; twice as many slots
  // as entries, a power of two.
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
  std::int64_t forgetMicros_ = 0;
  std::size_t size_ = 0;
  std::uint32_t newest_ = kNone;
  std::uint32_t oldest_ = kNone;
  std::uint64_t madeRoom_ = 0;
  std::uint64_t forgottenEarly_ = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_SONIFY_SEEN_KEYS_H_
