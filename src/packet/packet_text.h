// A packet as one line of text, the way packet tools print it with numeric
// addresses and ports (tcpdump -nn): when it was captured, and what it is.
//
//   14:02:11.204518
//   IP 192.0.2.1.53 > 192.0.2.9.51724: UDP, length 48
//
// Both functions are plain readers of plain data: the bytes come from any
// network, so every read is bounded by the captured length, a header cut
// short prints what it has and a "[|proto]" mark, and nothing is allocated:
// the text goes into the caller's buffer, cut to fit it and always
// NUL-terminated (unless the buffer has no room at all, size 0).
//
// What is read:
//   links     Ethernet (1) with 802.1Q/802.1ad VLAN tags, stacked (shown as
//             "vlan N, ", which tcpdump shows only with -e), and 802.2
//             LLC/SNAP; Linux cooked v1 (113) and v2 (276, with the
//             direction: "In ", "Out ", "B ", "M ", "P "); raw IP (12, 14,
//             101, 228, 229); BSD loopback (0) and OpenBSD loop (108); PPP
//             (9, 50) and Cisco HDLC (104); 802.11 (105), bare or after a
//             radiotap (127), Prism (119) or AVS (163) header, of which
//             radiotap's rate, frequency and signal are shown first, as
//             tcpdump shows them ("54.0 Mb/s 2437 MHz -40dBm signal ")
//   802.11    management frames by kind, with a beacon's or probe's SSID
//             (escaped as tcpdump escapes it: "M-" for bytes past ASCII,
//             "^" for control characters); control frames with the address
//             tcpdump shows; data frames by the packet in their LLC/SNAP
//             header, encrypted ones by kind and length ("QoS Data,
//             protected, length 108"), those without a body by kind
//   network   IPv4 (options skipped, fragments marked
//             "(frag ID:SIZE@OFFSET+)"), IPv6 and its extension headers
//             (hop-by-hop, routing, fragment, destination options, AH), ARP
//             and RARP
//   transport TCP (flags as [S.], absolute sequence numbers, window,
//             payload length), UDP, ICMP, ICMPv6
// Anything else is named by its number and length: "link type 147, length
// 30", "ethertype 0x88cc, length 60", "IP 10.0.0.1 > 10.0.0.2: ip-proto-47,
// length 24". Lengths are those on the wire, as the headers and `len` give
// them, not the captured ones.
#ifndef WIRETUNE_PACKET_PACKET_TEXT_H_
#define WIRETUNE_PACKET_PACKET_TEXT_H_

#include <cstddef>
#include <cstdint>

#include "packet/packet_keys.h"
#include "packet/sample_source.h"

namespace wiretune {

// Room for any time formatCaptureTime writes, with its NUL.
constexpr std::size_t kCaptureTimeSize = 16;
// Room for the description of any packet but the most contrived (dozens of
// VLAN tags or IPv6 extension headers), whose text is cut.
constexpr std::size_t kPacketTextSize = 256;

// Writes "HH:MM:SS.uuuuuu", the local time of `timeMicros` since the epoch,
// into `out`; returns the characters written, without the NUL. The time zone
// is read once; each thread keeps the last second it converted, so the
// packets of one second cost one conversion.
std::size_t formatCaptureTime(std::int64_t timeMicros, char* out,
                              std::size_t size);

// Writes what the packet is into `out`, reading only the `caplen` bytes at
// `data`; `len` is its length on the wire and `linkType` the capture's link
// type (pcap_datalink's DLT number). Returns the characters written, without
// the NUL; never 0 when `size` is 2 or more.
std::size_t describePacket(int linkType, const std::uint8_t* data,
                           std::uint32_t caplen, std::uint32_t len, char* out,
                           std::size_t size);

// The names packet tools give ICMP's messages that are told by their type
// alone (source quench, time stamp request, ...: not echo, unreachable,
// redirect, time exceeded or parameter problem, which tell more), and
// ICMPv6's by their type; null for a type without one.
const char* icmpTypeName(std::uint8_t type);
const char* icmp6TypeName(std::uint8_t type);

// Room for any text describeSampleSource writes, with its NUL.
constexpr std::size_t kSampleSourceTextSize = 112;

// Writes an address as inet_ntop would: IPv4 dotted, IPv6 as RFC 5952 has it
// ("2001:db8::1"); nothing for an address of no known size. Returns the
// characters written, without the NUL.
std::size_t formatSampleAddress(const SampleAddress& address, char* out,
                                std::size_t size);

// Writes where an agent sampled a packet, the prefix of a sample's --show
// line: the agent (and its sub-agent when not 0), the interfaces it came in
// and went out on, and the sampling rate:
//
//   10.0.0.2 if 3>7 1:1000
//   2001:db8::2 sub 1 if 3>multi:2 1:400
//
// An interface is its ifIndex, "local" for the agent itself, "drop" for a
// packet the agent discarded, "multi" (and how many, when known) for one
// sent out of several, "?" and the value for anything else. Returns the
// characters written, without the NUL.
std::size_t describeSampleSource(const SampleSource& source, char* out,
                                 std::size_t size);

// Room for any text describePacketKey writes, with its NUL.
constexpr std::size_t kPacketKeyTextSize = 112;

// Writes a key (packet_keys.h) as its ends are written on a packet's line:
//
//   10.0.0.1                      an address (source, destination, host)
//   00:11:22:33:44:55             a hardware one standing in
//   10.0.0.9.443 tcp              a service
//   10.0.0.1 <> 10.0.0.9          a pair
//   10.0.0.1.51724 <> 10.0.0.9.443 tcp
//   10.0.0.1 <> 10.0.0.2 icmp     flows
//   10.0.0.1 <> 10.0.0.2 arp
//   00:11:22:33:44:55 <> 01:80:c2:00:00:0e ethertype 0x88cc
//
// Returns the characters written, without the NUL.
std::size_t describePacketKey(const PacketKey& key, char* out,
                              std::size_t size);

}  // namespace wiretune

#endif  // WIRETUNE_PACKET_PACKET_TEXT_H_
