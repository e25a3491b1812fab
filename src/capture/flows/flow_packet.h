// A flow record as a packet the voices hear: the headers a packet of that
// conversation would carry, made from the record, so that the capture
// filters voices already use (`tcp port 22`, `tcp[tcpflags] & tcp-syn !=
// 0`, `ip6`, `icmp`) match it through libpcap's compiled filters as they
// match a captured packet, and where it was seen (the exporter as the agent,
// its interfaces), so that `agent=` and `interface=` match it as they match
// an sFlow sample.
//
// The headers, Ethernet first (link type 1, as sFlow's samples are):
//   Ethernet  the record's MAC addresses when it gives both, zeros
//             otherwise; its ethertype IPv4's or IPv6's, or the record's
//             own for a flow of other frames (ARP, say), which then ends
//             there
//   IPv4/IPv6 the addresses, the class of service, the protocol, a hop
//             limit of 64 and, as its length, the flow's mean packet's
//             (bytes / packets, at least the headers, at most 65535)
//   TCP       the ports and the flags every packet of the flow ORed
//             together; sequence numbers, window and checksum 0
//   UDP       the ports and the length
//   ICMP      ICMP's or ICMPv6's type and code
// A packet of another protocol ends after its IP header. The packet's
// length on the wire is the Ethernet header and the mean packet.
#ifndef WIRETUNE_CAPTURE_FLOWS_FLOW_PACKET_H_
#define WIRETUNE_CAPTURE_FLOWS_FLOW_PACKET_H_

#include <cstddef>
#include <cstdint>

#include "capture/flows/flow_reader.h"
#include "packet/packet.h"
#include "packet/sample_source.h"

namespace wiretune {

// Room for the longest headers: Ethernet, IPv6 and TCP.
inline constexpr std::size_t kFlowHeadersSize = 14 + 40 + 20;

// Writes `record`'s headers into `out` (kFlowHeadersSize bytes); returns
// how many, and sets `wireLength` to the packet's length on the wire.
std::uint32_t writeFlowHeaders(const FlowRecord& record, std::uint8_t* out,
                               std::uint32_t* wireLength);

// A record as a packet: its headers and its source, which the packet points
// at (so it is neither copied nor moved once made).
struct FlowPacket {
  FlowPacket() = default;
  FlowPacket(const FlowPacket&) = delete;
  FlowPacket& operator=(const FlowPacket&) = delete;

  // Makes the packet of `record`, which `message` carried, as one that
  // arrived at `timeMicros`.
  void make(const FlowMessage& message, const FlowRecord& record,
            std::int64_t timeMicros);

  std::uint8_t headers[kFlowHeadersSize] = {};
  SampleSource source;
  Packet packet;
};

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_FLOWS_FLOW_PACKET_H_
