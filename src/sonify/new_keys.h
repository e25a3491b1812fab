// A voice that plays only what is new (new=): the gate after its filter
// (voice_chooser.h) that takes a packet only when the key its kind names
// (packet/packet_keys.h: its source, its service, its conversation ...) was
// not heard within the voice's forget time. A packet it declines goes on to
// the next voice, as if this voice's filter had not matched; so a voice of
// new hosts put first rings once for each, and leaves all the traffic to
// the voices below it.
//
// Time is the packets' own (the capture's: live, their time of capture; in
// a replay, their stamps), so a replayed day forgets as the day did. A
// run's table starts empty: nothing is kept from one run to the next.
//
// Its memory is the table's (sonify/seen_keys.h), made whole before the
// first packet; nothing is allocated per packet.
#ifndef WIRETUNE_SONIFY_NEW_KEYS_H_
#define WIRETUNE_SONIFY_NEW_KEYS_H_

#include <cstddef>
#include <cstdint>

#include "packet/packet.h"
#include "packet/packet_keys.h"
#include "sonify/new_keys_settings.h"
#include "sonify/seen_keys.h"
#include "sonify/voice_chooser.h"

namespace wiretune {

class NewKeys : public VoiceGate {
 public:
  explicit NewKeys(const NewKeysSettings& settings);

  // Reads the packet's ends and takes it when one of its keys is new (for
  // kHost, either end's).
  bool takes(const Packet& packet) override;

  KeyKind kind() const { return kind_; }
  // The key that made the last packet taken new: what its event tells.
  const PacketKey& lastNew() const { return lastNew_; }

  // Keys heard new (never heard, or not within the forget time), and of
  // those, keys heard again after the forget time.
  std::uint64_t newKeys() const { return newKeys_; }
  std::uint64_t newAgain() const { return newAgain_; }
  // The first keys heard new, with the packets' times.
  static constexpr std::size_t kFirstKept = 5;
  struct Heard {
    PacketKey key;
    std::int64_t timeMicros;
  };
  std::size_t firstCount() const { return firstCount_; }
  const Heard& first(std::size_t i) const { return first_[i]; }
  const SeenKeys& table() const { return seen_; }

 private:
  KeyKind kind_;
  SeenKeys seen_;
  PacketKey lastNew_;
  std::uint64_t newKeys_ = 0;
  std::uint64_t newAgain_ = 0;
  Heard first_[kFirstKept];
  std::size_t firstCount_ = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_SONIFY_NEW_KEYS_H_
