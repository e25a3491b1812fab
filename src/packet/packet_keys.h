// What tells one host, service or conversation from another, as a key of a
// few bytes made from a packet's ends (packet_fields.h): what a voice that
// plays only what is new keeps, and what anything that gives each host or
// conversation its own treatment can hash.
//
// A key names its kind of address first, so that an IPv4 address, an IPv6
// address and a hardware address are three keys whatever their bytes
// (10.0.0.1 is not ::ffff:10.0.0.1). Where a packet has no network
// addresses (a link's own traffic: spanning tree, LLDP, 802.11 management)
// its hardware addresses stand in. A conversation's key is the same both
// ways: the answer to a packet is of the same pair and the same flow.
//
// Plain functions over plain data: nothing is allocated, a key is at most
// kMaxPacketKeySize bytes.
#ifndef WIRETUNE_PACKET_PACKET_KEYS_H_
#define WIRETUNE_PACKET_PACKET_KEYS_H_

#include <cstddef>
#include <cstdint>

#include "packet/packet_fields.h"

namespace wiretune {

// What must be new:
//   kSource       the source address
//   kDestination  the destination address
//   kHost         either address: two keys, one for each end
//   kService      a server's address and port, of TCP or UDP: the
//                 destination of a connection being opened (SYN), the
//                 source of its acceptance (SYN and ACK), and otherwise the
//                 end with the lower port (the destination on a tie), as
//                 servers listen on low ports and clients take theirs from
//                 high ones; so a reply is of the service it answers, not
//                 a service of the client's
//   kPair         the two addresses, either way round
//   kFlow         the addresses, ports and protocol, either way round
enum class KeyKind : std::uint8_t {
  kSource,
  kDestination,
  kHost,
  kService,
  kPair,
  kFlow,
};

// A name for each kind, as users write it ("source", "service", ...);
// false for a name that is none.
bool parseKeyKind(const char* name, KeyKind* kind);
const char* keyKindName(KeyKind kind);

// The kinds of address a key begins with.
enum class KeyAddress : std::uint8_t { kIpv4 = 4, kIpv6 = 6, kHardware = 'h' };

// The longest key: a flow of IPv6 addresses (the address kind, the
// protocol, two addresses and two ports).
inline constexpr std::size_t kMaxPacketKeySize = 1 + 1 + 2 * (16 + 2);

// A key's bytes, laid out by its kind (all in network order):
//   address  KeyAddress, the address
//   service  KeyAddress, the address, the port, the IP protocol
//   pair     KeyAddress, the lesser address, the greater one
//   flow     KeyAddress, the IP protocol (for another network layer, such as
//            ARP, or a link's own traffic: the ethertype, two bytes), then
//            each end (the address, and the port when TCP or UDP has one),
//            the lesser end first. Of each kind of address, the flows of IP
//            and of another network layer differ in size (IPv4: 10 or 14
//            bytes, ARP 11), so they are never the same key.
// Only the first `size` bytes mean anything; the rest are left as they
// were (a key is made for every packet, and is not zeroed for it).
struct PacketKey {
  KeyKind kind = KeyKind::kSource;
  std::uint8_t size = 0;
  std::uint8_t bytes[kMaxPacketKeySize];
};

// The keys of `kind` that `fields` give, into `keys`: one, or for kHost one
// for each end that has an address (one when both are the same); none when
// the packet lacks what the kind names (a service of a packet without TCP
// or UDP ports, a pair of a frame with one hardware address, the flow of a
// later fragment, whose ports only the first has). Returns how many.
inline constexpr int kMaxKeysPerPacket = 2;
int packetKeys(KeyKind kind, const PacketFields& fields,
               PacketKey keys[kMaxKeysPerPacket]);

bool operator==(const PacketKey& a, const PacketKey& b);
inline bool operator!=(const PacketKey& a, const PacketKey& b) {
  return !(a == b);
}

}  // namespace wiretune

#endif  // WIRETUNE_PACKET_PACKET_KEYS_H_
