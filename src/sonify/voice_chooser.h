// Which voice plays a packet. The voices' filters, in the order the voices
// were given: the first whose filter matches the packet, and which takes
// it, plays it. A packet plays on one voice only, so the order decides
// between voices that would both claim it; one that no voice takes plays
// on the default voice, or not at all (--unmatched silent).
//
// A voice may decline a packet its filter matched (a voice of what is new,
// say, declines a packet of what it heard lately): its gate is asked once
// the filter has matched, and a packet it declines goes on to the next
// voice. A voice without a gate takes every packet its filter matches, for
// the cost of testing one pointer.
//
// The filters are compiled elsewhere, for the link types the input's
// packets come in (the capture library's compileFilter, which the run
// wires): choosing only runs them, and allocates nothing.
#ifndef WIRETUNE_SONIFY_VOICE_CHOOSER_H_
#define WIRETUNE_SONIFY_VOICE_CHOOSER_H_

#include <cstddef>
#include <memory>
#include <vector>

#include "packet/packet.h"
#include "packet/packet_filter.h"

namespace wiretune {

// The step after a voice's filter: whether the voice takes a packet the
// filter matched.
class VoiceGate {
 public:
  virtual ~VoiceGate() = default;
  // Asked once for each packet the voice's filter matches, in the order
  // they come, whatever the voices after it would say: it may remember
  // what it was asked (what it has heard).
  virtual bool takes(const Packet& packet) = 0;
};

class VoiceChooser {
 public:
  // The next voice: its filter, and its gate (null for none).
  void add(std::unique_ptr<PacketFilter> filter,
           std::unique_ptr<VoiceGate> gate = nullptr);
  // The gate of the voice at `position`, for what it has to tell of what it
  // took (-v); null for none.
  VoiceGate* gate(std::size_t position) const {
    return voices_[position].gate.get();
  }
  // The voice at `position` leaves the run: those after it move up one.
  void erase(std::size_t position);
  std::size_t size() const { return voices_.size(); }

  // The position of the first voice that takes `packet`; -1 when none does.
  int choose(const Packet& packet);

 private:
  struct Voice {
    std::unique_ptr<PacketFilter> filter;
    std::unique_ptr<VoiceGate> gate;
  };
  std::vector<Voice> voices_;
};

}  // namespace wiretune

#endif  // WIRETUNE_SONIFY_VOICE_CHOOSER_H_
