// What a packet says of its two ends: the network addresses, the ports, the
// protocol and TCP's flags, and the hardware addresses where the frame has
// them. What tells a host, a service or a conversation apart (a voice that
// plays only what is new, a pitch chosen by the host) reads them here.
//
// A plain reader of plain data, like the packet's line (packet_text.h),
// over the same links and headers: every read is bounded by the captured
// length, a header cut short gives what came before it, and nothing is
// allocated. The fields are the outermost ones: a tunnel's or an ICMP
// error's inner headers are not read.
//
// What is read:
//   links     Ethernet (1) with 802.1Q/802.1ad tags and 802.2 LLC/SNAP;
//             Linux cooked v1 (113) and v2 (276); raw IP (12, 14, 101, 228,
//             229); BSD loopback (0) and OpenBSD loop (108); PPP (9, 50)
//             and Cisco HDLC (104); 802.11 (105), bare or after a radiotap
//             (127), Prism (119) or AVS (163) header
//   hardware  Ethernet's source and destination; Linux cooked headers'
//             sender (their only address), when it is 6 bytes long;
//             802.11 data frames' source and destination (whichever of
//             the frame's addresses the distribution system bits make
//             them, and an A-MSDU's first packet's own), management
//             frames' sender and receiver, control frames' receiver and
//             transmitter where they have one
//   network   IPv4 and IPv6 (after its extension headers); ARP and RARP
//             for IPv4, whose sender and target addresses are the ends
//   transport TCP and UDP ports, TCP's flags, and the first byte of what
//             they carry; none in a fragment after the first
#ifndef WIRETUNE_PACKET_PACKET_FIELDS_H_
#define WIRETUNE_PACKET_PACKET_FIELDS_H_

#include <cstdint>

#include "packet/packet.h"

namespace wiretune {

// A hardware address (MAC-48) is this long.
inline constexpr int kHardwareAddressSize = 6;

struct PacketFields {
  // The network layer, as the link names it: an ethertype (0x0800 IPv4,
  // 0x86dd IPv6, 0x0806 ARP, ...), whatever the link (raw IP, loopback and
  // PPP name theirs so too); 0 when the link names none, or is not read.
  std::uint16_t etherType = 0;

  // The network addresses, in network order: 4 bytes of each for IPv4 (of
  // an IP header or of ARP's), 16 for IPv6; `addressSize` 0 when the packet
  // has none, or they were not captured.
  std::uint8_t addressSize = 0;
  std::uint8_t source[16] = {};
  std::uint8_t destination[16] = {};

  // IP's protocol: IPv4's, or the header after IPv6's extension headers
  // (that of a fragment header for a fragment, 50 for ESP, 59 for none).
  bool hasProtocol = false;
  std::uint8_t protocol = 0;

  // TCP's and UDP's ports, and TCP's flags (FIN 0x01, SYN 0x02, RST 0x04,
  // PSH 0x08, ACK 0x10, URG 0x20, ECE 0x40, CWR 0x80), when captured.
  bool hasPorts = false;
  std::uint16_t sourcePort = 0;
  std::uint16_t destinationPort = 0;
  bool hasTcpFlags = false;
  std::uint8_t tcpFlags = 0;
  // The first byte TCP or UDP carries after its header (TCP's options
  // included), when the packet has one and it was captured: in a stream
  // encrypted from its first byte (SSH with its default cipher),
  // different in every packet, where the headers of packets of one size
  // may all be alike. What begins in clear (TLS's record header, SSH's
  // length with AES-GCM) begins alike.
  bool hasPayloadByte = false;
  std::uint8_t payloadByte = 0;

  // The link's own addresses of the two ends, where the frame has them.
  bool hasHardwareSource = false;
  bool hasHardwareDestination = false;
  std::uint8_t hardwareSource[kHardwareAddressSize] = {};
  std::uint8_t hardwareDestination[kHardwareAddressSize] = {};
};

// Reads the fields of a packet of `linkType` (pcap_datalink's DLT number)
// from the `caplen` bytes at `data`; `len` is its length on the wire. Every
// field the packet does not have (or whose bytes were not captured) is left
// as a default-constructed PacketFields has it.
void readPacketFields(int linkType, const std::uint8_t* data,
                      std::uint32_t caplen, std::uint32_t len,
                      PacketFields* fields);

inline void readPacketFields(const Packet& packet, PacketFields* fields) {
  readPacketFields(packet.linkType, packet.data, packet.caplen, packet.len,
                   fields);
}

}  // namespace wiretune

#endif  // WIRETUNE_PACKET_PACKET_FIELDS_H_
