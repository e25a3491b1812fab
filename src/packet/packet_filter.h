// A test that a packet passes or fails: a capture filter compiled for one
// link type (the capture library makes them, see capture_library.h), or
// what a voice asks of where an sFlow agent sampled a packet. Voices choose
// their packets with them (sonify/voice_chooser.h), the sFlow inputs apply
// -f's with one.
#ifndef WIRETUNE_PACKET_PACKET_FILTER_H_
#define WIRETUNE_PACKET_PACKET_FILTER_H_

#include "packet/packet.h"

namespace wiretune {

class PacketFilter {
 public:
  virtual ~PacketFilter() = default;
  // Whether the packet matches; allocates nothing.
  virtual bool matches(const Packet& packet) const = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_PACKET_PACKET_FILTER_H_
