// The UDP payload of a captured packet: how a capture of sFlow datagrams
// (tcpdump's, of what agents sent a collector) gives the datagrams back.
//
// A plain reader of plain data, bounded by the captured bytes: every header
// is checked against them before it is read, and the payload it hands out
// lies inside them. What is read:
//   links     Ethernet (1), with 802.1Q/802.1ad tags; Linux cooked v1 (113)
//             and v2 (276); raw IP (12, 14, 101, 228, 229); BSD loopback
//             (0, the family in either byte order) and OpenBSD loop (108)
//   IPv4      any header length; a fragment is no whole datagram
//   IPv6      hop-by-hop, routing and destination options headers walked
//             (a few of them), a fragment header only when it fragments
//             nothing
//   UDP       the payload its length field gives, which the IP lengths and
//             the captured bytes must hold
#ifndef WIRETUNE_CAPTURE_UDP_PAYLOAD_H_
#define WIRETUNE_CAPTURE_UDP_PAYLOAD_H_

#include <cstddef>
#include <cstdint>

namespace wiretune {

enum class UdpRead : std::uint8_t {
  kDatagram,  // `payload` and `size` hold it
  kNotUdp,    // another protocol, a link type not read, or headers cut
              // short or malformed
  kFragment,  // a piece of a fragmented datagram: not whole
  kCutShort,  // a UDP datagram the capture kept only part of
};

struct UdpPayload {
  const std::uint8_t* payload = nullptr;
  std::size_t size = 0;
  std::uint16_t destinationPort = 0;
};

// Finds the UDP payload in the `caplen` bytes at `data`, a packet of
// `linkType` (pcap_datalink's numbers).
UdpRead readUdpPayload(int linkType, const std::uint8_t* data,
                       std::uint32_t caplen, UdpPayload* out);

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_UDP_PAYLOAD_H_
