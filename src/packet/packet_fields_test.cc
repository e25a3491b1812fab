// The reader of a packet's ends on hand-built frames of every link and
// header it reads, each field exact; on every cut copy of them, each in a
// heap block of exactly its size, which may tell less than the whole frame
// but never anything else. (The real-world corpus is read, and held against
// tshark's reading, in packet_fields_corpus_test.cc.)
#include "packet/packet_fields.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/frames.h"

namespace wiretune {
namespace {

using namespace frames;  // NOLINT(build/namespaces): the builders

// Reads exactly six bytes from `address`, so callers must check the matching has-flag first, as
// fieldGroups does.
std::string hardwareText(const std::uint8_t* address) {
  // Twelve hex digits, five colons and the closing zero make 18.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", address[0],
                address[1], address[2], address[3], address[4], address[5]);
  return text;
}

// The fields in groups, each only when the packet has it: "type 0x0800",
// "10.0.0.1 > 10.0.0.2", "proto 6", "ports 51000 > 443", "flags 0x02",
// and the hardware addresses, "from 00:11:22:33:44:55", "to
// aa:bb:cc:dd:ee:ff".
std::vector<std::string> fieldGroups(const PacketFields& fields) {
  // The order of the pushes below is part of the tests' contract: fieldsText joins the groups in
  // this order and the expected texts in cases() are written to match, so moving a block means
  // rewriting them.
  std::vector<std::string> groups;
  // Shared by the type and the flags: push_back makes a string of it each time, so the second use
  // does not disturb the first. The longest text, "type 0xffff", takes 12 bytes with its closing
  // zero.
  char text[32];
  // Zero stands for no type told. A frame whose type is unknown therefore gives no group here,
  // rather than "type 0x0000".
  if (fields.etherType != 0) {
    std::snprintf(text, sizeof text, "type 0x%04x", fields.etherType);
    groups.push_back(text);
  }
  // One size serves both network addresses, so they are told together or not at all, unlike the
  // hardware ones below. Any size other than 0 and 4 is printed as IPv6, which reads 16 bytes from
  // each address.
  if (fields.addressSize != 0) {
    const int family = fields.addressSize == 4 ? AF_INET : AF_INET6;
    // The IPv6 length is the longer of the two families', so the buffers hold either kind of
    // address.
    char source[INET6_ADDRSTRLEN];
    char destination[INET6_ADDRSTRLEN];
    // inet_ntop shortens runs of zeros in IPv6 addresses, so an expected text has to say
    // "2001:db8::1" and not the address in full.
    inet_ntop(family, fields.source, source, sizeof source);
    inet_ntop(family, fields.destination, destination, sizeof destination);
    groups.push_back(std::string(source) + " > " + destination);
  }
  // A flag and not a test for zero, because 0 is a real protocol number (IPv6 hop-by-hop options).
  // A header chain cut short tells no protocol at all, as in "ipv6 extension header cut".
  if (fields.hasProtocol) {
    groups.push_back("proto " + std::to_string(fields.protocol));
  }
  // Ports come as a pair. A frame with two bytes of UDP, as in "cut before the ports", has the
  // source port but gives no group.
  if (fields.hasPorts) {
    groups.push_back("ports " + std::to_string(fields.sourcePort) + " > " +
                     std::to_string(fields.destinationPort));
  }
  // Separate from the ports, since a cut can fall between them: six captured bytes of TCP give
  // ports and no flags. It also keeps "flags 0x00", a header with no flag set, apart from flags
  // that were not captured.
  if (fields.hasTcpFlags) {
    std::snprintf(text, sizeof text, "flags 0x%02x", fields.tcpFlags);
    groups.push_back(text);
  }
  // Each end on its own: a frame cut after its first address tells one.
  if (fields.hasHardwareSource) {
    groups.push_back("from " + hardwareText(fields.hardwareSource));
  }
  if (fields.hasHardwareDestination) {
    groups.push_back("to " + hardwareText(fields.hardwareDestination));
  }
  return groups;
}

// One line for comparing a whole packet at once: the groups with a single space between them and
// none at either end. A packet that tells nothing gives the empty string, which several cases
// expect.
std::string fieldsText(const PacketFields& fields) {
  std::string text;
  for (const std::string& group : fieldGroups(fields)) {
    // The space goes before each group but the first, which is found by the text still being
    // empty; this works because no group is itself empty.
    text += (text.empty() ? "" : " ") + group;
  }
  return text;
}

// Reads the first `caplen` bytes as a capture of a frame that was `len` bytes on the wire.
// `caplen` must not exceed the size of `bytes`. The copy is released on return, so callers see
// only what the reader left in the fields.
PacketFields readCopy(int linkType, const Bytes& bytes, std::size_t caplen,
                      std::uint32_t len) {
  // Reading from `bytes` directly would hide an overrun in a cut frame, as the rest of the frame
  // lies right behind the cut. In a block of its own size, the first byte past `caplen` is outside
  // the allocation, where AddressSanitizer reports it.
  const auto copy = exactCopy(bytes, caplen);
  // New for each call, so no case sees another's fields. The test of reusing one object must
  // therefore call readPacketFields itself.
  PacketFields fields;
  readPacketFields(linkType, copy.get(), static_cast<std::uint32_t>(caplen),
                   len, &fields);
  return fields;
}

// Link types as pcap numbers them. The three used often have names; the other cases give the bare
// number beside a name that says which link it is.
constexpr int kEthernet = 1;
constexpr int kWifi = 105;
constexpr int kRadiotap = 127;

// A third station, different from the two that ethernet() uses, so that the four-address and
// aggregate cases show which of several addresses the reader picked.
const Bytes kMacC = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
// Source first, then destination. kV4Ends and kV6Ends below spell out the same addresses and must
// change along with these.
const Bytes kV4 = ip4("10.0.0.1", "10.0.0.2");
const Bytes kV6 = ip6("2001:db8::1", "2001:db8::2");
// More than a UDP datagram: it is the LLC/SNAP header, the IPv4 header and the UDP from port 5000
// to 53, which is what an unprotected 802.11 data frame carries. It is built from kV4 when the
// program starts, so it must stay below it.
const Bytes kUdp = snap(0x0800, ipv4(17, kV4, udp(5000, 53, 20)));
// Control frame (type 1), subtype 13, with a single address, the receiver's. Being short and
// having just one end to tell, it also serves as the frame inside the AVS and Prism headers.
const Bytes kAcknowledgment = wifi(1, 13, 0, kMacA);

// Ethernet's ends, as ethernet() addresses its frames.
const std::string kEthernetEnds =
    " from 00:11:22:33:44:55 to aa:bb:cc:dd:ee:ff";
// No space in front, unlike kEthernetEnds, which is made to be appended: the cases put "type
// 0x0800 " or the like before these.
const std::string kV4Ends = "10.0.0.1 > 10.0.0.2";
const std::string kV6Ends = "2001:db8::1 > 2001:db8::2";

// One frame and the exact text it must give. Both table-driven tests take their frames from here,
// so a new case is checked whole and at each shorter length too.
struct Case {
  // Printed when an expectation fails, and the way to find the case, so keep names distinct.
  const char* name;
  int linkType;
  Bytes bytes;
  // In fieldsText's form and order; empty when the reader should tell nothing.
  std::string fields;
  // Set when the bytes are just the captured part of a longer frame, as in the last two cases,
  // where 200 was the length on the wire.
  std::uint32_t len = 0;  // on the wire; 0: the bytes' size
};

// Builds the table anew on each call, so a test may keep or change its copy without touching the
// other's.
std::vector<Case> cases() {
  // Some numbers below are worked out from the headers' rules. An IPv4 fragment field of 0x2000 is
  // offset 0 with more to come; 0x0010 is offset 16 * 8 = 128. In IPv6, 0x0548 is byte offset 1352
  // and the last fragment. Extension headers count eights beyond the first, so length 1 is 16
  // bytes, but the authentication header counts fours less two, so length 4 is (4 + 2) * 4 = 24.
  return {
      // Ethernet and the network and transport headers it carries.
      {"ipv4 tcp syn", kEthernet,
       ethernet(0x0800, ipv4(6, kV4, tcp(51000, 443, kSyn, 1, 0, 64240))),
       "type 0x0800 " + kV4Ends + " proto 6 ports 51000 > 443 flags 0x02" +
           kEthernetEnds},
      {"ipv4 udp, padded frame", kEthernet,
       padded(ethernet(0x0800, ipv4(17, kV4, udp(53, 40000, 0)))),
       "type 0x0800 " + kV4Ends + " proto 17 ports 53 > 40000" + kEthernetEnds},
      {"ipv4 with options", kEthernet,
       ethernet(0x0800, ipv4(17, kV4, udp(123, 123, 48), 0, 8)),
       "type 0x0800 " + kV4Ends + " proto 17 ports 123 > 123" + kEthernetEnds},
      // The Ethernet padding after a datagram with no transport header is
      // not its ports.
      {"ipv4 total length before the padding", kEthernet,
       padded(ethernet(0x0800, ipv4(6, kV4, {}))),
       "type 0x0800 " + kV4Ends + " proto 6" + kEthernetEnds},
      {"ipv4 total length 0, from offload", kEthernet,
       ethernet(0x0800,
                ipv4(6, kV4, tcp(22, 50000, kAck, 1, 2, 3, 100), 0, 0, 0)),
       "type 0x0800 " + kV4Ends + " proto 6 ports 22 > 50000 flags 0x10" +
           kEthernetEnds},
      {"ipv4 first fragment", kEthernet,
       ethernet(0x0800, ipv4(17, kV4, udp(5000, 53, 100), 0x2000)),
       "type 0x0800 " + kV4Ends + " proto 17 ports 5000 > 53" + kEthernetEnds},
      {"ipv4 later fragment", kEthernet,
       ethernet(0x0800, ipv4(17, kV4, udp(5000, 53, 100), 0x0010)),
       "type 0x0800 " + kV4Ends + " proto 17" + kEthernetEnds},
      {"ipv4 header length below 20", kEthernet,
       ethernet(0x0800,
                [] {
                  Bytes ip = ipv4(6, kV4, tcp(1, 2, 0, 0, 0, 0));
                  // Version 4 stays in the high half, but the header length becomes 4 words, 16
                  // bytes, less than the 20 a header must have. The addresses have fixed places
                  // and are still expected; the protocol and the ports are not.
                  ip[0] = 0x44;
                  return ip;
                }()),
       "type 0x0800 " + kV4Ends + kEthernetEnds},
      {"ipv4 type, version 6 inside", kEthernet,
       ethernet(0x0800, ipv6(17, kV6, udp(1, 2, 0))),
       "type 0x0800" + kEthernetEnds},
      {"icmp", kEthernet,
       ethernet(0x0800, ipv4(1, kV4, icmp(8, 0, {0, 1, 0, 1}))),
       "type 0x0800 " + kV4Ends + " proto 1" + kEthernetEnds},
      {"ipv6 tcp", kEthernet,
       ethernet(0x86dd, ipv6(6, kV6, tcp(443, 51000, kSyn | kAck, 1, 2, 3))),
       "type 0x86dd " + kV6Ends + " proto 6 ports 443 > 51000 flags 0x12" +
           kEthernetEnds},
      {"ipv6 extension headers", kEthernet,
       ethernet(0x86dd, ipv6(0, kV6,
                             join({extension(43, 0, 8), extension(60, 1, 16),
                                   extension(17, 0, 8), udp(546, 547, 10)}))),
       "type 0x86dd " + kV6Ends + " proto 17 ports 546 > 547" + kEthernetEnds},
      {"ipv6 authentication header", kEthernet,
       ethernet(0x86dd, ipv6(51, kV6,
                             join({extension(6, 4, 24),
                                   tcp(22, 40000, kAck, 0, 0, 0)}))),
       "type 0x86dd " + kV6Ends + " proto 6 ports 22 > 40000 flags 0x10" +
           kEthernetEnds},
      {"ipv6 first fragment", kEthernet,
       ethernet(0x86dd,
                ipv6(44, kV6,
                     join({{17, 0, 0, 1, 0, 0, 0, 9}, udp(5000, 53, 100)}))),
       "type 0x86dd " + kV6Ends + " proto 17 ports 5000 > 53" + kEthernetEnds},
      {"ipv6 later fragment", kEthernet,
       ethernet(0x86dd, ipv6(44, kV6,
                             join({{17, 0, 0x05, 0x48, 0, 0, 0, 9},
                                   udp(5000, 53, 100)}))),
       "type 0x86dd " + kV6Ends + " proto 17" + kEthernetEnds},
      {"ipv6 esp", kEthernet, ethernet(0x86dd, ipv6(50, kV6, Bytes(24, 0x33))),
       "type 0x86dd " + kV6Ends + " proto 50" + kEthernetEnds},
      {"ipv6 no next header", kEthernet, ethernet(0x86dd, ipv6(59, kV6, {})),
       "type 0x86dd " + kV6Ends + " proto 59" + kEthernetEnds},
      {"ipv6 extension header cut", kEthernet,
       ethernet(0x86dd, ipv6(0, kV6, {17})),
       "type 0x86dd " + kV6Ends + kEthernetEnds},
      {"vlan, ipv6 udp", kEthernet,
       ethernet(0x8100,
                join({vlan(10, 0x86dd), ipv6(17, kV6, udp(5353, 5353, 20))})),
       "type 0x86dd " + kV6Ends + " proto 17 ports 5353 > 5353" +
           kEthernetEnds},
      {"q-in-q, arp", kEthernet,
       ethernet(0x88a8,
                join({vlan(100, 0x8100), vlan(7, 0x0806),
                      arp(1, kMacA, "192.0.2.1", Bytes(6, 0), "192.0.2.9")})),
       "type 0x0806 192.0.2.1 > 192.0.2.9" + kEthernetEnds},
      {"arp reply", kEthernet,
       ethernet(0x0806, arp(2, kMacB, "10.0.0.2", kMacA, "10.0.0.1")),
       "type 0x0806 10.0.0.2 > 10.0.0.1" + kEthernetEnds},
      {"rarp", kEthernet,
       ethernet(0x8035, arp(3, kMacA, "0.0.0.0", kMacA, "0.0.0.0")),
       "type 0x8035 0.0.0.0 > 0.0.0.0" + kEthernetEnds},
      {"arp for another protocol", kEthernet,
       ethernet(0x0806,
                [] {
                  Bytes body = arp(1, kMacA, "10.0.0.1", kMacB, "10.0.0.2");
                  // Bytes 2 and 3 of an ARP body name the protocol whose addresses it resolves.
                  // With anything but IPv4 there, the address fields are not to be read as IPv4
                  // ones, so just the ethertype and the hardware ends remain.
                  put16(body, 2, 0x86dd);
                  return body;
                }()),
       "type 0x0806" + kEthernetEnds},
      {"802.3, llc/snap ipv4", kEthernet,
       [] {
         const Bytes llc = snap(0x0800, ipv4(17, kV4, udp(1, 2, 0)));
         // The size goes where an ethertype would: 8 bytes of LLC/SNAP, 20 of IPv4 and 8 of UDP
         // make 36. A value that small is an 802.3 length, so the type expected below has to come
         // from the SNAP header.
         return ethernet(static_cast<std::uint16_t>(llc.size()), llc);
       }(),
       "type 0x0800 " + kV4Ends + " proto 17 ports 1 > 2" + kEthernetEnds},
      {"802.3, spanning tree", kEthernet,
       padded(ethernet(38, join({{0x42, 0x42, 0x03}, Bytes(35, 0)}))),
       kEthernetEnds.substr(1)},
      {"other ethertype", kEthernet, padded(ethernet(0x88cc, Bytes(20, 1))),
       "type 0x88cc" + kEthernetEnds},
      {"ethernet cut before its type", kEthernet, join({kMacB, kMacA, {8}}),
       ""},

      // Linux cooked headers name only the sender.
      {"cooked, ipv4 udp", 113, sll(0, 0x0800, ipv4(17, kV4, udp(1, 2, 0))),
       "type 0x0800 " + kV4Ends +
           " proto 17 ports 1 > 2 from 00:11:22:33:44:55"},
      {"cooked, no address", 113,
       [] {
         Bytes packet = sll(4, 0x86dd, ipv6(59, kV6, {}));
         // Bytes 4 and 5 of the cooked header hold the length of the sender's address. With length
         // 0 there is no "from", though the address field still takes its eight bytes and the IPv6
         // packet starts where it did.
         put16(packet, 4, 0);
         return packet;
       }(),
       "type 0x86dd " + kV6Ends + " proto 59"},
      {"cooked, an address of another length", 113,
       [] {
         Bytes packet = sll(0, 0x0800, ipv4(1, kV4, {}));
         // An address said to be 8 bytes long is not a six-byte hardware address, so none is told,
         // rather than its first six bytes.
         put16(packet, 4, 8);
         return packet;
       }(),
       "type 0x0800 " + kV4Ends + " proto 1"},
      {"cooked, llc/snap", 113,
       sll(3, 4, snap(0x0806, arp(1, kMacA, "10.0.0.1", kMacB, "10.0.0.2"))),
       "type 0x0806 10.0.0.1 > 10.0.0.2 from 00:11:22:33:44:55"},
      {"cooked v2, ipv6 tcp", 276,
       sll2(4, 0x86dd, ipv6(6, kV6, tcp(1, 2, kFin, 0, 0, 0))),
       "type 0x86dd " + kV6Ends +
           " proto 6 ports 1 > 2 flags 0x01 from 00:11:22:33:44:55"},

      // Links without hardware addresses.
      {"raw ip, version 4", 12, ipv4(17, kV4, udp(1, 2, 0)),
       "type 0x0800 " + kV4Ends + " proto 17 ports 1 > 2"},
      {"raw ip, version 6", 101, ipv6(58, kV6, {128, 0, 0, 0}),
       "type 0x86dd " + kV6Ends + " proto 58"},
      {"raw ip, another version", 14, {0x50, 0, 0, 0}, ""},
      {"ipv4 link type", 228, ipv4(6, kV4, tcp(1, 2, 0, 0, 0, 0)),
       "type 0x0800 " + kV4Ends + " proto 6 ports 1 > 2 flags 0x00"},
      {"ipv4 link type, ipv6 inside", 228, ipv6(59, kV6, {}), "type 0x0800"},
      {"ipv6 link type", 229, ipv6(17, kV6, udp(1, 2, 0)),
       "type 0x86dd " + kV6Ends + " proto 17 ports 1 > 2"},
      {"bsd loopback, host order", 0,
       join({family(2, false), ipv4(17, kV4, udp(1, 2, 0))}),
       "type 0x0800 " + kV4Ends + " proto 17 ports 1 > 2"},
      {"bsd loopback, other order", 0,
       join({family(30, true), ipv6(59, kV6, {})}),
       "type 0x86dd " + kV6Ends + " proto 59"},
      {"openbsd loop", 108, join({family(24, true), ipv6(59, kV6, {})}),
       "type 0x86dd " + kV6Ends + " proto 59"},
      {"loopback, other family", 0, join({family(7, false), Bytes(20, 0)}), ""},
      {"ppp", 9, join({{0xff, 0x03, 0x00, 0x21}, ipv4(17, kV4, udp(1, 2, 0))}),
       "type 0x0800 " + kV4Ends + " proto 17 ports 1 > 2"},
      {"ppp, compressed protocol", 9,
       join({{0x21}, ipv4(17, kV4, udp(1, 2, 0))}),
       "type 0x0800 " + kV4Ends + " proto 17 ports 1 > 2"},
      {"ppp, ipv6", 50, join({{0x00, 0x57}, ipv6(59, kV6, {})}),
       "type 0x86dd " + kV6Ends + " proto 59"},
      {"ppp, other protocol", 9, {0xff, 0x03, 0xc0, 0x21, 1, 1, 0, 4}, ""},
      {"cisco hdlc on a ppp serial link", 50,
       join({{0x0f, 0x00, 0x08, 0x00}, ipv4(17, kV4, udp(1, 2, 0))}),
       "type 0x0800 " + kV4Ends + " proto 17 ports 1 > 2"},
      {"cisco hdlc", 104, join({{0x0f, 0x00, 0x86, 0xdd}, ipv6(59, kV6, {})}),
       "type 0x86dd " + kV6Ends + " proto 59"},
      {"cisco hdlc keepalive", 104,
       join({{0x8f, 0x00, 0x80, 0x35}, Bytes(14, 0)}), ""},
      {"link type not read", 147, ethernet(0x0800, ipv4(17, kV4, {})), ""},

      // 802.11: data frames' ends by their distribution system bits.
      {"data between stations", kWifi, data(0, 0, kUdp),
       "type 0x0800 " + kV4Ends +
           " proto 17 ports 5000 > 53 from 00:11:22:33:44:55 to "
           "aa:bb:cc:dd:ee:ff"},
      {"data to the distribution system", kWifi, data(0, kToDs, kUdp),
       "type 0x0800 " + kV4Ends +
           " proto 17 ports 5000 > 53 from 00:11:22:33:44:55 to "
           "ff:ff:ff:ff:ff:ff"},
      {"qos data from the distribution system", kWifi,
       data(8, kFromDs,
            snap(0x86dd, ipv6(6, kV6, tcp(443, 51000, kAck, 1, 2, 3, 10)))),
       "type 0x86dd " + kV6Ends +
           " proto 6 ports 443 > 51000 flags 0x10 from ff:ff:ff:ff:ff:ff to "
           "aa:bb:cc:dd:ee:ff"},
      {"qos data with ht control", kWifi, data(8, kToDs | kOrder, kUdp),
       "type 0x0800 " + kV4Ends +
           " proto 17 ports 5000 > 53 from 00:11:22:33:44:55 to "
           "ff:ff:ff:ff:ff:ff"},
      {"four-address data", kWifi,
       wifi(2, 0, kToDs | kFromDs,
            join({kMacB, kMacA, kBroadcast, le16(0), kMacC, kUdp})),
       "type 0x0800 " + kV4Ends +
           " proto 17 ports 5000 > 53 from 02:00:5e:10:20:30 to "
           "ff:ff:ff:ff:ff:ff"},
      {"aggregate: the first packet's own ends", kWifi,
       data(8, kToDs,
            join({kMacC, kMacB, be16(static_cast<std::uint16_t>(kUdp.size())),
                  kUdp, Bytes(2, 0), kMacB, kMacA, be16(4), Bytes(4, 0)}),
            0x85),
       "type 0x0800 " + kV4Ends +
           " proto 17 ports 5000 > 53 from aa:bb:cc:dd:ee:ff to "
           "02:00:5e:10:20:30"},
      {"protected data", kWifi, data(0, kToDs | kProtected, Bytes(60, 0x5e)),
       "from 00:11:22:33:44:55 to ff:ff:ff:ff:ff:ff"},
      {"null function", kWifi, data(4, kToDs | 0x10, {}),
       "from 00:11:22:33:44:55 to ff:ff:ff:ff:ff:ff"},
      {"data, other llc", kWifi, data(0, 0, {0x42, 0x42, 0x03, 0, 1}),
       "from 00:11:22:33:44:55 to aa:bb:cc:dd:ee:ff"},
      {"beacon", kWifi, management(8, Bytes(12, 0)),
       "from 00:11:22:33:44:55 to ff:ff:ff:ff:ff:ff"},
      {"acknowledgment: a receiver only", kWifi, kAcknowledgment,
       "to 00:11:22:33:44:55"},
      {"request to send", kWifi, wifi(1, 11, 0, join({kMacB, kMacA})),
       "from 00:11:22:33:44:55 to aa:bb:cc:dd:ee:ff"},
      {"reserved control subtype", kWifi, wifi(1, 1, 0, join({kMacB, kMacA})),
       ""},
      {"other 802.11 version", kWifi, {0xd5, 0, 0, 0, 1, 2, 3, 4, 5, 6}, ""},
      {"radiotap, padded header", kRadiotap,
       radiotap({kRadioFlags, 0, 0, 0}, {kRadioPadded},
                [] {
                  Bytes frame = data(8, kToDs, kUdp);
                  // The QoS data header is 24 + 2 = 26 bytes, and the radiotap flag says it is
                  // padded to a multiple of four, so two bytes go in and the body starts at 28. A
                  // reader that ignored the flag would look for LLC two bytes early and lose the
                  // type, addresses and ports.
                  frame.insert(frame.begin() + 26, {0, 0});
                  return frame;
                }()),
       "type 0x0800 " + kV4Ends +
           " proto 17 ports 5000 > 53 from 00:11:22:33:44:55 to "
           "ff:ff:ff:ff:ff:ff"},
      // The checksum after the frame is not its body: here, the last two
      // bytes of what would be the UDP ports.
      {"radiotap, frame check sequence", kRadiotap,
       radiotap({kRadioFlags, 0, 0, 0}, {kRadioFcs},
                join({data(0, kToDs, snap(0x0800, ipv4(17, kV4, {0, 1}))),
                      {0, 2, 0xfc, 0xfc}})),
       "type 0x0800 " + kV4Ends +
           " proto 17 from 00:11:22:33:44:55 to ff:ff:ff:ff:ff:ff"},
      {"radiotap, header longer than the frame", kRadiotap,
       join({{0, 0, 200, 0}, Bytes(4, 0), kAcknowledgment}), ""},
      {"prism", 119,
       join({{0, 0, 0, 0x44}, Bytes(140, 0), data(0, kToDs, kUdp)}),
       "type 0x0800 " + kV4Ends +
           " proto 17 ports 5000 > 53 from 00:11:22:33:44:55 to "
           "ff:ff:ff:ff:ff:ff"},
      {"avs", 163,
       join({{0x80, 0x21, 0x10, 0x02, 0, 0, 0, 64},
             Bytes(56, 0),
             kAcknowledgment}),
       "to 00:11:22:33:44:55"},
      {"prism holding avs", 119,
       join({{0x80, 0x21, 0x10, 0x01, 0, 0, 0, 64},
             Bytes(56, 0),
             kAcknowledgment}),
       "to 00:11:22:33:44:55"},

      // Captures cut by a snapshot length: what is there.
      {"cut in the tcp header", kEthernet,
       ethernet(0x0800, ipv4(6, kV4, Bytes{0, 80, 0x13, 0x88, 0, 0})),
       "type 0x0800 " + kV4Ends + " proto 6 ports 80 > 5000" + kEthernetEnds,
       200},
      {"cut before the ports", kEthernet,
       ethernet(0x0800, ipv4(17, kV4, Bytes{0, 80})),
       "type 0x0800 " + kV4Ends + " proto 17" + kEthernetEnds, 200},
  };
}

// Compares the complete text, so a group too many fails just as a missing one does. EXPECT rather
// than ASSERT lets the remaining cases run after a failure.
TEST(PacketFieldsTest, EveryKindOfFrameTellsItsEnds) {
  for (const Case& c : cases()) {
    const std::uint32_t len =
        c.len != 0 ? c.len : static_cast<std::uint32_t>(c.bytes.size());
    // All the bytes are captured here, even where `len` is larger; the two cases with a `len` of
    // 200 are thus read as frames already cut by a snapshot length.
    EXPECT_EQ(fieldsText(readCopy(c.linkType, c.bytes, c.bytes.size(), len)),
              c.fields)
        << c.name;
  }
}

// Every cut copy of every frame, from nothing to all of it less a byte:
// each group of fields it tells, the whole frame tells the same, and
// AddressSanitizer sees any read past the copy.
TEST(PacketFieldsTest, ACutCopyTellsNothingTheWholeFrameDoesNot) {
  for (const Case& c : cases()) {
    // Stays the same for all the cuts of a case: the reader is told the frame's real length and
    // has to notice from `caplen` that part is absent.
    const std::uint32_t len =
        c.len != 0 ? c.len : static_cast<std::uint32_t>(c.bytes.size());
    // Read once for each case, as the measure for its cuts. It is the reader's own answer and not
    // c.fields, so an error in an expected text fails the test above and not this one.
    const std::vector<std::string> whole =
        fieldGroups(readCopy(c.linkType, c.bytes, c.bytes.size(), len));
    // Starts at 0, so an empty block must be taken too, and stops one short of the full size,
    // which is `whole` itself.
    for (std::size_t caplen = 0; caplen < c.bytes.size(); ++caplen) {
      for (const std::string& group :
           fieldGroups(readCopy(c.linkType, c.bytes, caplen, len))) {
        // Checked in one direction: a cut may drop groups but not alter or add one. A port pair
        // read half from beyond the cut, say, would be a string that is not in `whole`. Whether a
        // cut copy tells as much as it could is not tested here.
        EXPECT_NE(std::find(whole.begin(), whole.end(), group), whole.end())
            << c.name << " cut to " << caplen << ": " << group;
      }
    }
  }
}

// A reader that is handed one packet after another keeps nothing of the
// one before.
TEST(PacketFieldsTest, EachPacketStartsAfresh) {
  // The first packet fills the type, the network addresses, the protocol, the ports and the flags;
  // the second has just a type and hardware ends. Anything of the first that survived would show
  // as an extra group.
  const Bytes first =
      ethernet(0x0800, ipv4(6, kV4, tcp(51000, 443, kSyn, 1, 0, 64240)));
  const Bytes second = ethernet(0x88cc, Bytes(20, 1));
  // One object for both reads, which is the point of the test; readCopy would make a new one each
  // time and hide whatever was left over.
  PacketFields fields;
  readPacketFields(kEthernet, first.data(),
                   static_cast<std::uint32_t>(first.size()),
                   static_cast<std::uint32_t>(first.size()), &fields);
  readPacketFields(kEthernet, second.data(),
                   static_cast<std::uint32_t>(second.size()),
                   static_cast<std::uint32_t>(second.size()), &fields);
  // The ethertype must be the second packet's, and the addresses, protocol, ports and flags of the
  // first must be gone.
  EXPECT_EQ(fieldsText(fields), "type 0x88cc" + kEthernetEnds);
}

// What TCP and UDP carry begins after their headers (TCP's options
// included) and ends where IP says it does (Ethernet's padding is not
// carried): its first byte, when there is one and it was captured.
TEST(PacketFieldsTest, TheFirstByteCarriedIsAfterTheTransportsHeader) {
  // Marks the byte at `at`, the length of the transport header, so that the first byte carried has
  // a known value. It works on its own copy, and `at` must lie within the segment or datagram.
  const auto first = [](Bytes transport, std::size_t at) {
    transport[at] = 0x42;
    return transport;
  };
  // 36 bytes carried behind 12 bytes of options: the TCP header is 20 + 12 = 32 bytes, so the mark
  // goes at 32. A reader that took the header to be 20 bytes would pick up an option byte instead.
  const Bytes keystroke =
      first(tcp(50022, 22, kPsh | kAck, 7, 9, 501, 36, 12), 32);
  struct Payload {
    const char* name;
    Bytes bytes;
    std::size_t caplen;  // 0: all of it
    // Whether a first byte should be told; where it should, its value is the mark, 0x42.
    bool has;
  } cases[] = {
      {"TCP with options", ethernet(0x0800, ipv4(6, kV4, keystroke)), 0, true},
      {"UDP", ethernet(0x0800, ipv4(17, kV4, first(udp(5000, 443, 3), 8))), 0,
       true},
      {"UDP over IPv6", ethernet(0x86dd, ipv6(17, kV6, first(udp(5, 6, 1), 8))),
       0, true},
      {"an ACK, padded",
       padded(ethernet(0x0800, ipv4(6, kV4, tcp(50022, 22, kAck, 7, 9, 501)))),
       0, false},
      {"cut before it", ethernet(0x0800, ipv4(6, kV4, keystroke)), 14 + 20 + 32,
       false},
      {"a later fragment",
       ethernet(0x0800, ipv4(17, kV4, first(udp(5000, 443, 3), 8), 0x0010)), 0,
       false},
      {"ICMP", ethernet(0x0800, ipv4(1, kV4, icmp(8, 0, Bytes(8, 0x42)))), 0,
       false},
  };
  for (const Payload& c : cases) {
    // The one case with a `caplen` of its own captures 14 + 20 + 32 = 66 bytes: Ethernet, IPv4 and
    // TCP with its options, ending exactly before the marked byte, so a check that is off by one
    // shows here.
    const std::size_t caplen = c.caplen ? c.caplen : c.bytes.size();
    // The length on the wire is the full size even for the cut case, so the reader knows that the
    // segment carried something and still must not tell it.
    const PacketFields fields = readCopy(
        kEthernet, c.bytes, caplen, static_cast<std::uint32_t>(c.bytes.size()));
    // The later fragment and the ICMP message contain 0x42 as well, yet expect no byte: the
    // fragment's data starts in the middle of a datagram, with no header to count from, and ICMP
    // is neither TCP nor UDP.
    EXPECT_EQ(fields.hasPayloadByte, c.has) << c.name;
    // The byte means something only when the flag is set, so it is left unread otherwise.
    if (c.has) {
      EXPECT_EQ(fields.payloadByte, 0x42) << c.name;
    }
  }
}

}  // namespace
}  // namespace wiretune
