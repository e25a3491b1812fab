#include "sonify/pitch_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace wiretune {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An IPv4 packet from a.b.c.S to a.b.c.D, UDP (17) or TCP (6), with ports.
Bytes ip4(std::uint8_t source, std::uint8_t destination, std::uint8_t protocol,
          std::uint16_t sourcePort, std::uint16_t destinationPort) {
  Bytes ip = {0x45, 0, 0,   40, 0, 0,      0x40, 0, 64, protocol,
              0,    0, 192, 0,  2, source, 192,  0, 2,  destination};
  const Bytes ports = {static_cast<std::uint8_t>(sourcePort >> 8),
                       static_cast<std::uint8_t>(sourcePort),
                       static_cast<std::uint8_t>(destinationPort >> 8),
                       static_cast<std::uint8_t>(destinationPort),
                       0,
                       20,
                       0,
                       0};
  ip.insert(ip.end(), ports.begin(), ports.end());
  ip.resize(48, 0);
  return ip;
}

Bytes ethernet(const Bytes& payload, std::uint16_t type = 0x0800,
               bool tagged = false) {
  Bytes frame = {2, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 2};
  if (tagged) frame.insert(frame.end(), {0x81, 0x00, 0x00, 0x07});
  frame.push_back(static_cast<std::uint8_t>(type >> 8));
  frame.push_back(static_cast<std::uint8_t>(type));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

std::uint64_t valueOf(const Bytes& bytes, Pitch pitch, int linkType = 1) {
  Packet packet{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
  packet.len = packet.caplen;
  packet.linkType = linkType;
  return pitchValue(packet, pitch, 0x5A);
}

// Each host keeps its value whoever it talks to and whatever it sends, a
// conversation its own either way, the service its port; and what has no
// addresses plays its middle byte.
TEST(PitchKeysTest, EachHostAndConversationKeepsItsValue) {
  const Bytes aToB = ethernet(ip4(1, 2, 17, 40000, 53));
  const Bytes bToA = ethernet(ip4(2, 1, 17, 53, 40000));
  const Bytes aToC = ethernet(ip4(1, 3, 17, 40000, 53));
  const Bytes aToBOther = ethernet(ip4(1, 2, 17, 40001, 53));
  EXPECT_EQ(valueOf(aToB, Pitch::kSource), valueOf(aToC, Pitch::kSource));
  EXPECT_NE(valueOf(aToB, Pitch::kSource), valueOf(bToA, Pitch::kSource));
  EXPECT_EQ(valueOf(aToB, Pitch::kSource), valueOf(bToA, Pitch::kDestination));
  EXPECT_EQ(valueOf(aToB, Pitch::kFlow), valueOf(bToA, Pitch::kFlow));
  EXPECT_NE(valueOf(aToB, Pitch::kFlow), valueOf(aToC, Pitch::kFlow));
  EXPECT_NE(valueOf(aToB, Pitch::kFlow), valueOf(aToBOther, Pitch::kFlow));
  EXPECT_EQ(valueOf(aToB, Pitch::kPort), 53u);
  EXPECT_EQ(valueOf(bToA, Pitch::kPort), 53u);

  struct Case {
    const char* name;
    Bytes bytes;
    int linkType;
    Pitch pitch;
    bool fromAddresses;  // or the middle byte, 0x5A
  };
  const Bytes raw = ip4(1, 2, 6, 443, 50000);
  Bytes cooked = {0, 0, 0, 1, 0, 6, 2, 0, 0, 0, 0, 1, 0, 0, 0x08, 0x00};
  cooked.insert(cooked.end(), raw.begin(), raw.end());
  Bytes ip6 = {0x60, 0, 0, 0, 0, 8, 17, 64};
  for (int i = 0; i < 32; ++i) ip6.push_back(static_cast<std::uint8_t>(i));
  ip6.insert(ip6.end(), {0x13, 0x88, 0x00, 0x35, 0, 8, 0, 0});
  // 192.0.2.1 asking for 192.0.2.2's hardware address.
  const Bytes arp = ethernet({0,   1, 8, 0, 6, 4, 0, 1, 2, 0, 0,   0, 0, 2,
                              192, 0, 2, 1, 0, 0, 0, 0, 0, 0, 192, 0, 2, 2},
                             0x0806);
  // A link's own traffic (LLDP): its hardware addresses stand in.
  const Bytes lldp = ethernet(Bytes(40, 1), 0x88cc);
  Bytes fragment = ip4(1, 2, 17, 40000, 53);
  fragment[7] = 8;  // a later fragment: no ports in it
  Bytes cut = raw;
  cut.resize(10);
  const Case cases[] = {
      {"tagged Ethernet", ethernet(raw, 0x0800, true), 1, Pitch::kSource, true},
      {"raw IP", raw, 101, Pitch::kFlow, true},
      {"Linux cooked", cooked, 113, Pitch::kDestination, true},
      {"IPv6", ethernet(ip6, 0x86dd), 1, Pitch::kFlow, true},
      {"ARP", arp, 1, Pitch::kSource, true},
      {"a link's own traffic", lldp, 1, Pitch::kSource, true},
      {"a header cut short", cut, 101, Pitch::kSource, false},
      {"another link", raw, 147, Pitch::kSource, false},
      {"a later fragment's port", fragment, 12, Pitch::kPort, false},
      {"middle", ethernet(raw), 1, Pitch::kMiddle, false},
  };
  for (const Case& c : cases) {
    const std::uint64_t value = valueOf(c.bytes, c.pitch, c.linkType);
    EXPECT_EQ(value != 0x5A, c.fromAddresses) << c.name;
  }
  EXPECT_EQ(valueOf(ethernet(ip6, 0x86dd), Pitch::kPort), 53u);
  // The same host over tagged and untagged Ethernet, raw IP or cooked.
  EXPECT_EQ(valueOf(ethernet(raw, 0x0800, true), Pitch::kSource),
            valueOf(raw, Pitch::kSource, 101));
  EXPECT_EQ(valueOf(cooked, Pitch::kSource, 113),
            valueOf(raw, Pitch::kSource, 12));
  // A host's note is its own whatever it sends: ARP and IP alike.
  EXPECT_EQ(valueOf(arp, Pitch::kSource), valueOf(raw, Pitch::kSource, 101));
  EXPECT_EQ(valueOf(arp, Pitch::kDestination),
            valueOf(raw, Pitch::kDestination, 101));
}

// An encrypted stream's packets of one size have headers alike (where they
// were sent from, their checksums are not yet filled in): the first byte
// each carries tells them apart; what carries nothing plays its middle byte.
TEST(PitchKeysTest, EachPacketOfAStreamHasItsPayloadsFirstByte) {
  // TCP with 12 bytes of options (a 32-byte header), then what it carries.
  const auto segment = [](std::uint8_t first, std::size_t carried) {
    Bytes ip = ip4(1, 2, 6, 50022, 22);
    ip[2] = 0;
    ip[3] = static_cast<std::uint8_t>(20 + 32 + carried);
    ip.resize(20);
    Bytes tcp = {0xc3, 0x66, 0, 22, 0, 0, 0, 1, 0, 0, 0, 1, 0x80, 0x18};
    tcp.resize(32, 1);
    tcp.push_back(first);
    tcp.resize(32 + carried, 0xEE);
    ip.insert(ip.end(), tcp.begin(), tcp.end());
    return ethernet(ip);
  };
  Bytes udp = ip4(1, 2, 17, 40000, 443);
  udp[3] = 20 + 8 + 1;
  udp.resize(29);
  udp[28] = 0x77;
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint64_t value;
  } cases[] = {
      {"a keystroke", segment(0x31, 36), 0x31},
      {"another of the same size", segment(0xC4, 36), 0xC4},
      {"UDP's", ethernet(udp), 0x77},
      // Ethernet pads a short frame: the padding is nothing IP carried.
      {"an ACK, padded",
       [&] {
         Bytes padded = segment(0, 0);
         padded.resize(80, 0x55);
         return padded;
       }(),
       0x5A},
      {"ARP",
       ethernet({0,   1, 8, 0, 6, 4, 0, 1, 2, 0, 0,   0, 0, 2,
                 192, 0, 2, 1, 0, 0, 0, 0, 0, 0, 192, 0, 2, 2},
                0x0806),
       0x5A},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valueOf(c.bytes, Pitch::kPayload), c.value) << c.name;
  }
}

// Many hosts give many notes: a hundred sources reach nearly every note of
// a scale's range.
TEST(PitchKeysTest, ManyHostsGiveManyNotes) {
  const ScaleNotes notes =
      scaleNotes(*scaleNamed("minor-pentatonic"), 9, NoteRange{57, 81});
  std::set<int> heard;
  for (int host = 1; host <= 100; ++host) {
    const Bytes frame =
        ethernet(ip4(static_cast<std::uint8_t>(host), 200, 6, 50000, 443));
    heard.insert(scaleStep(notes, valueOf(frame, Pitch::kSource)));
  }
  EXPECT_GE(heard.size(), static_cast<std::size_t>(notes.count - 1));
}

}  // namespace
}  // namespace wiretune
