// Where the capture phase hands the packets it reads. The capture knows
// nothing of who plays them: the sonifier's packet player is one sink, a
// test's recorder another.
#ifndef WIRETUNE_CAPTURE_PACKET_SINK_H_
#define WIRETUNE_CAPTURE_PACKET_SINK_H_

#include <cstdint>

#include "capture/capture_library.h"
#include "packet/packet.h"

namespace wiretune {

class PacketSink {
 public:
  virtual ~PacketSink() = default;
  // A packet read, with the voice it matched (Packet::voice); valid for the
  // length of the call. The next packet is read once this returns.
  virtual void play(const Packet& packet) = 0;
  // The next read may wait for packets (a live adapter, a pipe): whatever
  // the sink holds for the screen is best shown first. Returns how long,
  // in milliseconds, the read may wait before the sink is called again, for
  // something due at a time of its own (a note to end); kWaitForever for as
  // long as the input likes.
  virtual std::uint32_t waiting() = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_PACKET_SINK_H_
