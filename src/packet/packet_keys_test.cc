// The keys of each kind that packets of every sort give, as their text
// shows them; a conversation's keys the same both ways; and keys of IPv4,
// IPv6 and hardware addresses told apart whatever their bytes.
#include "packet/packet_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "packet/packet_fields.h"
#include "packet/packet_text.h"
#include "testing/frames.h"

namespace wiretune {
namespace {

using namespace frames;  // NOLINT(build/namespaces): the builders

// Ethernet's link type as pcap_datalink numbers it, equal to kLinkEthernet in packet_layers.h. The
// other numbers in the table are of the same numbering, such as 105 for 802.11 and 113 for Linux
// cooked headers.
constexpr int kEthernet = 1;
// The order here is the order of the parts in every expected text of the table, so moving a kind
// breaks all of those texts. A kind is tested by the loops below only once it is listed here.
constexpr KeyKind kKinds[] = {KeyKind::kSource, KeyKind::kDestination,
                              KeyKind::kHost,   KeyKind::kService,
                              KeyKind::kPair,   KeyKind::kFlow};

PacketFields fieldsOf(int linkType, const Bytes& frame) {
  PacketFields fields;
  // The frame's full size goes in for both lengths, so no test here gives two that differ.
  readPacketFields(linkType, frame.data(),
                   static_cast<std::uint32_t>(frame.size()),
                   static_cast<std::uint32_t>(frame.size()), &fields);
  return fields;
}

// Gives the keys in the order packetKeys wrote them, which the expected texts rely on: "host"
// shows the source before the destination. A packet without a key of this kind gives an empty
// vector.
std::vector<PacketKey> keysOf(KeyKind kind, int linkType, const Bytes& frame) {
  // packetKeys is not told the array's size, so it must have room for kMaxKeysPerPacket whatever
  // the kind.
  PacketKey keys[kMaxKeysPerPacket];
  const int count = packetKeys(kind, fieldsOf(linkType, frame), keys);
  // Only the first `count` entries were filled in; the rest must not be read.
  return std::vector<PacketKey>(keys, keys + count);
}

std::string text(const PacketKey& key) {
  char line[kPacketKeyTextSize];
  // The call fills `line` before the string's constructor reads it, as arguments are evaluated
  // first. The length it returns bounds the string, so nothing here depends on a terminator.
  return std::string(line, describePacketKey(key, line, sizeof line));
}

// The keys of every kind, as text: "source: 10.0.0.1; ...; flow: ...",
// each key of a kind after a comma, "-" for none.
std::string keysText(int linkType, const Bytes& frame) {
  std::string all;
  for (const KeyKind kind : kKinds) {
    std::string keys;
    for (const PacketKey& key : keysOf(kind, linkType, frame)) {
      // EXPECT rather than ASSERT: an ASSERT returns without a value, which does not compile in a
      // function that returns a string.
      EXPECT_EQ(key.kind, kind);
      EXPECT_LE(key.size, kMaxPacketKeySize);
      keys += (keys.empty() ? "" : ", ") + text(key);
    }
    all += std::string(all.empty() ? "" : "; ") + keyKindName(kind) + ": " +
           (keys.empty() ? "-" : keys);
  }
  return all;
}

// Source first, then destination. The source sorts first, so a packet built on these already runs
// the way its pair is shown; the reply cases swap the two to test the ordering.
const Bytes kV4 = ip4("10.0.0.1", "10.0.0.9");
const Bytes kV6 = ip6("2001:db8::1", "2001:db8::9");

struct Case {
  const char* name;
  int linkType;
  Bytes frame;
  // The whole of what keysText returns, compared exactly: a kind without a key must still be
  // written, as in "service: -".
  const char* keys;
};

std::vector<Case> cases() {
  // Some cases are about what is missing. A packet to itself has one host key, not two alike. The
  // raw IP packet carries two bytes after its header, too few for both TCP ports, so it has a pair
  // but neither service nor flow.
  return {
      {"tcp syn", kEthernet,
       ethernet(0x0800, ipv4(6, kV4, tcp(51724, 443, kSyn, 1, 0, 64240))),
       "source: 10.0.0.1; destination: 10.0.0.9; host: 10.0.0.1, 10.0.0.9; "
       "service: 10.0.0.9.443 tcp; pair: 10.0.0.1 <> 10.0.0.9; "
       "flow: 10.0.0.1.51724 <> 10.0.0.9.443 tcp"},
      // The connection's acceptance is of the service it opens.
      {"tcp syn and ack", kEthernet,
       ethernet(0x0800, ipv4(6, ip4("10.0.0.9", "10.0.0.1"),
                             tcp(443, 51724, kSyn | kAck, 1, 2, 64240))),
       "source: 10.0.0.9; destination: 10.0.0.1; host: 10.0.0.9, 10.0.0.1; "
       "service: 10.0.0.9.443 tcp; pair: 10.0.0.1 <> 10.0.0.9; "
       "flow: 10.0.0.1.51724 <> 10.0.0.9.443 tcp"},
      // A syn to a high port from a low one is still the connection's
      // destination.
      {"tcp syn to a high port", kEthernet,
       ethernet(0x0800, ipv4(6, kV4, tcp(22, 60000, kSyn, 1, 0, 64240))),
       "source: 10.0.0.1; destination: 10.0.0.9; host: 10.0.0.1, 10.0.0.9; "
       "service: 10.0.0.9.60000 tcp; pair: 10.0.0.1 <> 10.0.0.9; "
       "flow: 10.0.0.1.22 <> 10.0.0.9.60000 tcp"},
      // A reply, mid-connection: the service is the end with the low port.
      {"tcp reply", kEthernet,
       ethernet(0x0800, ipv4(6, ip4("10.0.0.9", "10.0.0.1"),
                             tcp(443, 51724, kAck, 1, 2, 501, 100))),
       "source: 10.0.0.9; destination: 10.0.0.1; host: 10.0.0.9, 10.0.0.1; "
       "service: 10.0.0.9.443 tcp; pair: 10.0.0.1 <> 10.0.0.9; "
       "flow: 10.0.0.1.51724 <> 10.0.0.9.443 tcp"},
      {"udp answer", kEthernet,
       ethernet(0x0800,
                ipv4(17, ip4("192.0.2.53", "10.0.0.1"), udp(53, 40000, 48))),
       "source: 192.0.2.53; destination: 10.0.0.1; host: 192.0.2.53, "
       "10.0.0.1; service: 192.0.2.53.53 udp; pair: 10.0.0.1 <> 192.0.2.53; "
       "flow: 10.0.0.1.40000 <> 192.0.2.53.53 udp"},
      {"udp, the same port both ends", kEthernet,
       ethernet(0x0800, ipv4(17, kV4, udp(123, 123, 48))),
       "source: 10.0.0.1; destination: 10.0.0.9; host: 10.0.0.1, 10.0.0.9; "
       "service: 10.0.0.9.123 udp; pair: 10.0.0.1 <> 10.0.0.9; "
       "flow: 10.0.0.1.123 <> 10.0.0.9.123 udp"},
      {"to itself", kEthernet,
       ethernet(0x0800,
                ipv4(17, ip4("127.0.0.1", "127.0.0.1"), udp(40000, 53, 0))),
       "source: 127.0.0.1; destination: 127.0.0.1; host: 127.0.0.1; "
       "service: 127.0.0.1.53 udp; pair: 127.0.0.1 <> 127.0.0.1; "
       "flow: 127.0.0.1.53 <> 127.0.0.1.40000 udp"},
      {"icmp", kEthernet,
       ethernet(0x0800, ipv4(1, kV4, icmp(8, 0, {0, 1, 0, 1}))),
       "source: 10.0.0.1; destination: 10.0.0.9; host: 10.0.0.1, 10.0.0.9; "
       "service: -; pair: 10.0.0.1 <> 10.0.0.9; "
       "flow: 10.0.0.1 <> 10.0.0.9 icmp"},
      // A later fragment has no ports: it is of a flow it does not tell.
      {"later fragment", kEthernet,
       ethernet(0x0800, ipv4(17, kV4, Bytes(40, 0), 0x0010)),
       "source: 10.0.0.1; destination: 10.0.0.9; host: 10.0.0.1, 10.0.0.9; "
       "service: -; pair: 10.0.0.1 <> 10.0.0.9; flow: -"},
      {"ipv6 udp", kEthernet,
       ethernet(0x86dd, ipv6(17, kV6, udp(5353, 5353, 20))),
       "source: 2001:db8::1; destination: 2001:db8::9; host: 2001:db8::1, "
       "2001:db8::9; service: 2001:db8::9.5353 udp; pair: 2001:db8::1 <> "
       "2001:db8::9; flow: 2001:db8::1.5353 <> 2001:db8::9.5353 udp"},
      {"ipv6 icmp6", kEthernet, ethernet(0x86dd, ipv6(58, kV6, {128, 0, 0, 0})),
       "source: 2001:db8::1; destination: 2001:db8::9; host: 2001:db8::1, "
       "2001:db8::9; service: -; pair: 2001:db8::1 <> 2001:db8::9; "
       "flow: 2001:db8::1 <> 2001:db8::9 icmp6"},
      {"arp: its addresses are the host's", kEthernet,
       ethernet(0x0806, arp(1, kMacA, "10.0.0.1", Bytes(6, 0), "10.0.0.9")),
       "source: 10.0.0.1; destination: 10.0.0.9; host: 10.0.0.1, 10.0.0.9; "
       "service: -; pair: 10.0.0.1 <> 10.0.0.9; "
       "flow: 10.0.0.1 <> 10.0.0.9 arp"},
      // A link's own traffic: its hardware addresses stand in.
      {"lldp", kEthernet,
       padded(join({{0x01, 0x80, 0xc2, 0, 0, 0x0e}, kMacA, be16(0x88cc)})),
       "source: 00:11:22:33:44:55; destination: 01:80:c2:00:00:0e; host: "
       "00:11:22:33:44:55, 01:80:c2:00:00:0e; service: -; pair: "
       "00:11:22:33:44:55 <> 01:80:c2:00:00:0e; flow: 00:11:22:33:44:55 <> "
       "01:80:c2:00:00:0e ethertype 0x88cc"},
      {"802.11 beacon", 105, management(8, Bytes(12, 0)),
       "source: 00:11:22:33:44:55; destination: ff:ff:ff:ff:ff:ff; host: "
       "00:11:22:33:44:55, ff:ff:ff:ff:ff:ff; service: -; pair: "
       "00:11:22:33:44:55 <> ff:ff:ff:ff:ff:ff; flow: 00:11:22:33:44:55 <> "
       "ff:ff:ff:ff:ff:ff ethertype 0x0000"},
      // One end only: no pair, no flow.
      {"cooked, a link's own traffic", 113, sll(0, 0x88cc, Bytes(20, 0)),
       "source: 00:11:22:33:44:55; destination: -; host: 00:11:22:33:44:55; "
       "service: -; pair: -; flow: -"},
      {"802.11 acknowledgment", 105, wifi(1, 13, 0, kMacB),
       "source: -; destination: aa:bb:cc:dd:ee:ff; host: aa:bb:cc:dd:ee:ff; "
       "service: -; pair: -; flow: -"},
      {"raw ip: no hardware addresses", 12, ipv4(6, kV4, Bytes(2, 0)),
       "source: 10.0.0.1; destination: 10.0.0.9; host: 10.0.0.1, 10.0.0.9; "
       "service: -; pair: 10.0.0.1 <> 10.0.0.9; flow: -"},
      {"nothing known", 147, Bytes(40, 1),
       "source: -; destination: -; host: -; service: -; pair: -; flow: -"},
  };
}

TEST(PacketKeysTest, EveryKindOfKeyFromEveryKindOfPacket) {
  // The loop keeps the temporary vector alive until it ends, so `c` stays valid throughout.
  for (const Case& c : cases()) {
    // All six kinds are compared as one string, and a mismatch does not stop the loop, so one run
    // names every failing case.
    EXPECT_EQ(keysText(c.linkType, c.frame), c.keys) << c.name;
  }
}

// A conversation is one pair and one flow whichever way its packets go, and
// whichever end's address sorts first; each direction's own keys differ.
TEST(PacketKeysTest, AConversationIsTheSameBothWays) {
  // Each `back` swaps the ends of its `there`, and the ports where there are any. Other fields may
  // differ and must not reach the key: the IPv6 frames are an echo request (128) and its reply
  // (129), yet one flow. Ethernet writes the destination first, so the hardware `there` goes from
  // kMacA to kMacB.
  const struct {
    const char* name;
    Bytes there;
    Bytes back;
  } conversations[] = {
      {"tcp", ethernet(0x0800, ipv4(6, kV4, tcp(51724, 443, kAck, 1, 2, 3))),
       ethernet(0x0800, ipv4(6, ip4("10.0.0.9", "10.0.0.1"),
                             tcp(443, 51724, kAck, 2, 1, 3)))},
      // The same address both ends: the ports order them.
      {"loopback udp",
       ethernet(0x0800,
                ipv4(17, ip4("127.0.0.1", "127.0.0.1"), udp(40000, 53, 0))),
       ethernet(0x0800,
                ipv4(17, ip4("127.0.0.1", "127.0.0.1"), udp(53, 40000, 0)))},
      {"ipv6", ethernet(0x86dd, ipv6(58, kV6, {128, 0, 0, 0})),
       ethernet(0x86dd,
                ipv6(58, ip6("2001:db8::9", "2001:db8::1"), {129, 0, 0, 0}))},
      {"hardware", padded(join({kMacB, kMacA, be16(0x88cc)})),
       padded(join({kMacA, kMacB, be16(0x88cc)}))},
  };
  for (const auto& c : conversations) {
    for (const KeyKind kind : {KeyKind::kPair, KeyKind::kFlow}) {
      const std::vector<PacketKey> there = keysOf(kind, kEthernet, c.there);
      const std::vector<PacketKey> back = keysOf(kind, kEthernet, c.back);
      // Asserted because indexing an empty vector below would be undefined. A failure ends the
      // whole test, later conversations included.
      ASSERT_EQ(there.size(), 1u) << c.name;
      ASSERT_EQ(back.size(), 1u) << c.name;
      EXPECT_EQ(there[0], back[0]) << c.name << " " << keyKindName(kind);
    }
    if (std::string(c.name) == "loopback udp") continue;
    // Without this, keys that ignored the packet's addresses altogether would pass the equalities
    // above.
    EXPECT_NE(keysOf(KeyKind::kSource, kEthernet, c.there)[0],
              keysOf(KeyKind::kSource, kEthernet, c.back)[0])
        << c.name;
  }
}

// 10.0.0.1, ::ffff:10.0.0.1 and a hardware address that begins with the
// same bytes are three hosts, and so are their services, pairs and flows.
TEST(PacketKeysTest, Ipv4Ipv6AndHardwareAddressesAreToldApart) {
  const Bytes v4 = ethernet(
      0x0800, ipv4(17, ip4("10.0.0.1", "10.0.0.2"), udp(40000, 53, 0)));
  const Bytes v6 = ethernet(
      0x86dd,
      ipv6(17, ip6("::ffff:10.0.0.1", "::ffff:10.0.0.2"), udp(40000, 53, 0)));
  // These addresses are twelve zero bytes and then the IPv4 address's four, so a key that merely
  // padded IPv4 with leading zeros to 16 bytes would collide with them.
  const Bytes v6Compatible = ethernet(
      0x86dd, ipv6(17, ip6("::10.0.0.1", "::10.0.0.2"), udp(40000, 53, 0)));
  // Hardware addresses 0a:00:00:01:00:00 and 0a:00:00:02:00:00, a link's
  // own frame between them.
  const Bytes hardware = padded(
      join({{0x0a, 0, 0, 2, 0, 0}, {0x0a, 0, 0, 1, 0, 0}, be16(0x0800 + 1)}));
  for (const KeyKind kind : kKinds) {
    // Emptied for each kind, so only keys of the same kind are compared with each other.
    std::vector<PacketKey> keys;
    for (const Bytes* frame : {&v4, &v6, &v6Compatible, &hardware}) {
      for (const PacketKey& key : keysOf(kind, kEthernet, *frame)) {
        // Each key is checked against all before it, those of its own frame too: two hosts from
        // each of four frames make 8 keys and 28 comparisons.
        for (const PacketKey& other : keys) {
          EXPECT_NE(key, other) << keyKindName(kind) << " " << text(key);
        }
        // Added after the comparisons, or the key would be compared with itself and fail.
        keys.push_back(key);
      }
    }
    // With no keys the loops above would check nothing and pass. One is enough, as the hardware
    // frame has no ports and so adds no service.
    EXPECT_FALSE(keys.empty()) << keyKindName(kind);
  }
}

TEST(PacketKeysTest, KindsAreReadByTheirNames) {
  for (const KeyKind kind : kKinds) {
    // Starts as the last kind of the list, so a parse that returned true without storing its
    // result would fail for every kind before it.
    KeyKind read = KeyKind::kFlow;
    EXPECT_TRUE(parseKeyKind(keyKindName(kind), &read)) << keyKindName(kind);
    EXPECT_EQ(read, kind);
  }
  KeyKind read;
  // Names must match whole and in case: a longer word, a capital and an abbreviation are refused,
  // and so is empty text. Only the return value is checked, as `read` has no value of its own
  // here.
  for (const char* wrong : {"", "sources", "Source", "src", "port"}) {
    EXPECT_FALSE(parseKeyKind(wrong, &read)) << wrong;
  }
}

}  // namespace
}  // namespace wiretune
