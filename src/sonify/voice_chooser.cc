/*
 * Scans one vector in order for each packet; its indexes are the positions callers use, and
 * erase() shifts the later ones.
 */
#include "sonify/voice_chooser.h"

#include <utility>

namespace wiretune {

void VoiceChooser::add(std::unique_ptr<PacketFilter> filter,
                       std::unique_ptr<VoiceGate> gate) {
  voices_.push_back({std::move(filter), std::move(gate)});
}

void VoiceChooser::erase(std::size_t position) {
  // `position` must be below size().
  voices_.erase(voices_.begin() + static_cast<std::ptrdiff_t>(position));
}

int VoiceChooser::choose(const Packet& packet) {
  for (std::size_t position = 0; position < voices_.size(); ++position) {
    const Voice& voice = voices_[position];
    // The filter is tested first because asking a gate may change what it remembers.
    if (voice.filter->matches(packet) &&
        (!voice.gate || voice.gate->takes(packet))) {
      return static_cast<int>(position);
    }
  }
  return -1;
}

}  // namespace wiretune
