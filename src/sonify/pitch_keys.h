// What a packet's note is chosen by, for a voice in a named scale whose
// pitch= names a part of the packet (scales.h: Pitch): the value the scale
// steps by, or the share of its range for a length.
//
// Addresses and ports are what the packet says of its ends
// (packet/packet_fields.h), as a voice of what is new reads them, made into
// keys (packet/packet_keys.h): the outermost IPv4 or IPv6 header's, ARP's
// sender and target, or, for a link's own traffic with no network
// addresses, the hardware addresses; so a host keeps its note whatever it
// sends. A packet with none of them (a header cut short, a link not read)
// falls back to its middle byte, as pitch=middle plays it; so does one with
// nothing after its TCP or UDP header, for pitch=payload. Keys are hashed
// under the run's secret key (keyed_hash.h), so each host or conversation
// keeps one note for the whole run, many hosts give many notes, and nobody
// sending packets can choose which.
//
// Every read is bounded by the captured length; nothing is allocated.
#ifndef WIRETUNE_SONIFY_PITCH_KEYS_H_
#define WIRETUNE_SONIFY_PITCH_KEYS_H_

#include <cstdint>

#include "packet/packet.h"
#include "sonify/scales.h"

namespace wiretune {

// The value a note of `pitch` steps by, for `packet`; `middleByte` is the
// byte pitch=middle plays, the fallback.
std::uint64_t pitchValue(const Packet& packet, Pitch pitch,
                         std::uint8_t middleByte);

}  // namespace wiretune

#endif  // WIRETUNE_SONIFY_PITCH_KEYS_H_
