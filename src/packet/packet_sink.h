// Where the capture phase hands the packets it reads. Capture knows nothing
// of who plays them: the packet player is one sink, a test's recorder
// another.
#ifndef WIRETUNE_PACKET_PACKET_SINK_H_
#define WIRETUNE_PACKET_PACKET_SINK_H_

#include <cstdint>

#include "packet/packet.h"

namespace wiretune {

// A wait with no end of its own: as long as the input likes.
inline constexpr std::uint32_t kWaitForever = UINT32_MAX;

class PacketSink {
 public:
  virtual ~PacketSink() = default;
  // A packet read; valid for the length of the call. The next packet is
  // read once this returns.
  virtual void play(const Packet& packet) = 0;
  // The next read may wait for packets (a live adapter, a pipe): whatever
  // the sink holds for the screen is best shown first. Returns how long,
  // in milliseconds, the read may wait before the sink is called again, for
  // something due at a time of its own (a note to end); kWaitForever for as
  // long as the input likes.
  virtual std::uint32_t waiting() = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_PACKET_PACKET_SINK_H_
