// A captured packet as every room sees it: the capture phase reads it, the
// packet player plays it on a voice, and outputs that describe packets (not
// only notes) hear of it. Plain data pointing into the capture library's
// memory: valid until the next read, never copied. A packet an sFlow agent
// sampled is one too: its bytes are the header the agent sent, and it says
// where it was seen.
#ifndef WIRETUNE_PACKET_PACKET_H_
#define WIRETUNE_PACKET_PACKET_H_

#include <cstdint>

namespace wiretune {

struct SampleSource;  // packet/sample_source.h

struct Packet {
  const std::uint8_t* data = nullptr;
  std::uint32_t caplen = 0;  // bytes captured, the ones `data` holds
  std::uint32_t len = 0;     // bytes on the wire
  // When it was captured, in microseconds since the epoch (the capture
  // library's timestamp); a sample has none of its own, and carries the time
  // its datagram arrived (or, replayed, was captured).
  std::int64_t timeMicros = 0;
  // How its first header is to be read: the capture's link type, as
  // pcap_datalink numbers it (1 for Ethernet).
  int linkType = 1;
  // Where an agent sampled it (valid as long as `data`); null for a packet
  // captured here.
  const SampleSource* source = nullptr;
  // The packets it stands for: 1 for a packet captured here, the sampling
  // rate for a sample (one packet in so many was sampled).
  std::uint32_t weight = 1;
};

}  // namespace wiretune

#endif  // WIRETUNE_PACKET_PACKET_H_
