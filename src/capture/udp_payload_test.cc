/*
 * Builds packets byte by byte, from the UDP datagram outward through IP and link headers, and
 * checks what readUdpPayload makes of them. The small builders nest, each prepending its header to
 * the bytes it is given, so a length field is computed from what is already inside. One test runs
 * a table of link types, header variants and malformed packets; the other shortens a good Ethernet
 * frame byte by byte. Both depend on the builders' defaults giving a well-formed datagram, so a
 * changed default shifts many cases at once.
 */
#include "capture/udp_payload.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wiretune {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes the left side by value so it can be extended and returned, which lets headers, tags and
// padding be chained in one expression.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Six bytes, so the default UDP length field is 8 + 6 = 14.
const Bytes kPayload = {'s', 'f', 'l', 'o', 'w', 5};

// A UDP header to port 6343 and `payload`, its length field `length` (the
// real one unless given).
Bytes udp(const Bytes& payload, int length = -1) {
  // A negative `length` asks for the true size; 7 or 100 instead puts a false value in the field
  // while the bytes stay the same. The field has 16 bits, so a payload over 65527 bytes would
  // wrap.
  const auto size =
      static_cast<std::uint16_t>(length < 0 ? 8 + payload.size() : length);
  // Bytes 2 and 3 are the destination port, 0x18c7 = 6343, which the table test expects back. The
  // last two, the checksum, stay zero, as the reader does not look at them.
  return Bytes{0x9c,
               0x40,
               0x18,
               0xc7,
               static_cast<std::uint8_t>(size >> 8),
               static_cast<std::uint8_t>(size),
               0,
               0} +
         payload;
}

// An IPv4 header of `options` words of options before `rest`, of protocol
// `protocol`, with the flags and fragment offset `fragment`.
Bytes ipv4(const Bytes& rest, std::uint8_t protocol = 17,
           std::uint16_t fragment = 0x4000, int optionWords = 0) {
  // Three option words give 20 + 12 = 32 bytes, so the first byte becomes 0x40 | 8 = 0x48. The
  // default `fragment` of 0x4000 is the don't-fragment bit, which the reader's 0x3fff mask lets
  // through.
  const std::size_t header = 20 + 4 * optionWords;
  const auto total = static_cast<std::uint16_t>(header + rest.size());
  Bytes bytes = {static_cast<std::uint8_t>(0x40 | header / 4),
                 0,
                 static_cast<std::uint8_t>(total >> 8),
                 static_cast<std::uint8_t>(total),
                 0,
                 1,
                 static_cast<std::uint8_t>(fragment >> 8),
                 static_cast<std::uint8_t>(fragment),
                 64,
                 protocol,
                 0,
                 0,
                 192,
                 0,
                 2,
                 1,
                 192,
                 0,
                 2,
                 9};
  bytes.resize(header, 1);  // options: no-ops
  return bytes + rest;
}

// An IPv6 header whose next header is `next` before `rest`.
Bytes ipv6(const Bytes& rest, std::uint8_t next = 17) {
  // Counts extension headers as well as the datagram, since the reader subtracts each one from
  // this length as it walks.
  const auto length = static_cast<std::uint16_t>(rest.size());
  Bytes bytes = {0x60,
                 0,
                 0,
                 0,
                 static_cast<std::uint8_t>(length >> 8),
                 static_cast<std::uint8_t>(length),
                 next,
                 64};
  // Fills the 32 bytes of both addresses; their value plays no part in the result.
  bytes.resize(40, 0x20);
  return bytes + rest;
}

// An 8-byte extension header (hop-by-hop, destination options, or a
// fragment header with `fragment` as its offset and flags).
Bytes extension(std::uint8_t next, std::uint16_t fragment = 0) {
  // The zero in the second byte means (0 + 1) * 8 = 8 bytes to the reader's walk.
  return {next,
          0,
          static_cast<std::uint8_t>(fragment >> 8),
          static_cast<std::uint8_t>(fragment),
          0,
          0,
          0,
          0};
}

Bytes ethernet(const Bytes& rest, std::uint16_t type = 0x0800) {
  // Twelve bytes of addresses put the type at offset 12, where the reader looks for it.
  Bytes bytes(12, 0xaa);
  bytes.push_back(static_cast<std::uint8_t>(type >> 8));
  bytes.push_back(static_cast<std::uint8_t>(type));
  return bytes + rest;
}

TEST(UdpPayloadTest, FindsThePayloadBehindEachLinkAndIpHeader) {
  const Bytes dgram = udp(kPayload);
  // `name` labels a failure, as all rows share the same expectations.
  struct Case {
    const char* name;
    int linkType;
    Bytes packet;
    UdpRead read;
  };
  const Case cases[] = {
      {"Ethernet, IPv4", 1, ethernet(ipv4(dgram)), UdpRead::kDatagram},
      {"Ethernet padded to 60 bytes", 1, ethernet(ipv4(dgram)) + Bytes(20, 0),
       UdpRead::kDatagram},
      {"IPv4 with options", 1, ethernet(ipv4(dgram, 17, 0, 3)),
       UdpRead::kDatagram},
      {"two VLAN tags", 1,
       ethernet(Bytes{0, 5, 0x81, 0, 0, 7, 0x08, 0} + ipv4(dgram), 0x88a8),
       UdpRead::kDatagram},
      {"Ethernet, IPv6", 1, ethernet(ipv6(dgram), 0x86dd), UdpRead::kDatagram},
      {"IPv6 after hop-by-hop and destination options", 229,
       ipv6(extension(60) + extension(17) + dgram, 0), UdpRead::kDatagram},
      {"IPv6 atomic fragment", 229, ipv6(extension(17, 0) + dgram, 44),
       UdpRead::kDatagram},
      {"Linux cooked v1", 113,
       Bytes{0, 0, 0, 1, 0, 6, 1, 2, 3, 4, 5, 6, 0, 0, 0x08, 0} + ipv4(dgram),
       UdpRead::kDatagram},
      {"Linux cooked v2", 276,
       Bytes{0x86, 0xdd, 0, 0, 0, 0, 0, 1, 0, 1, 4, 6, 1, 2, 3, 4, 5, 6, 0, 0} +
           ipv6(dgram),
       UdpRead::kDatagram},
      {"raw IP, either version", 12, ipv6(dgram), UdpRead::kDatagram},
      {"LINKTYPE_IPV4", 228, ipv4(dgram), UdpRead::kDatagram},
      {"BSD loopback, little-endian family", 0, Bytes{2, 0, 0, 0} + ipv4(dgram),
       UdpRead::kDatagram},
      {"BSD loopback, IPv6 as FreeBSD numbers it", 0,
       Bytes{28, 0, 0, 0} + ipv6(dgram), UdpRead::kDatagram},
      {"OpenBSD loop, network order", 108, Bytes{0, 0, 0, 2} + ipv4(dgram),
       UdpRead::kDatagram},
      // What holds no whole datagram.
      {"TCP", 1, ethernet(ipv4(dgram, 6)), UdpRead::kNotUdp},
      {"ARP", 1, ethernet(Bytes(28, 0), 0x0806), UdpRead::kNotUdp},
      {"link type not read", 105, ethernet(ipv4(dgram)), UdpRead::kNotUdp},
      {"IPv4 header cut short", 1, ethernet(Bytes{0x45, 0, 0}),
       UdpRead::kNotUdp},
      {"IPv4 header length below 20", 228,
       [&dgram] {
         Bytes packet = ipv4(dgram);
         // Version 4 with a header length of 4 words, 16 bytes, is less than the fixed header; the
         // builder cannot produce this, so the byte is patched afterwards.
         packet[0] = 0x44;
         return packet;
       }(),
       UdpRead::kNotUdp},
      {"UDP length below its header", 228, ipv4(udp(kPayload, 7)),
       UdpRead::kNotUdp},
      {"UDP length past the IP packet", 228, ipv4(udp(kPayload, 100)),
       UdpRead::kNotUdp},
      {"a first fragment", 228, ipv4(dgram, 17, 0x2000), UdpRead::kFragment},
      {"a later fragment", 228, ipv4(dgram, 17, 0x0010), UdpRead::kFragment},
      {"an IPv6 fragment", 229, ipv6(extension(17, 0x0001) + dgram, 44),
       UdpRead::kFragment},
      {"IPv6 extension header past the end", 229, ipv6(Bytes{17, 9}, 0),
       UdpRead::kNotUdp},
      {"too many VLAN tags", 1, ethernet(Bytes(40, 0x81), 0x8100),
       UdpRead::kNotUdp},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so a result left by an earlier row cannot satisfy the checks.
    UdpPayload payload;
    const Bytes packet = c.packet;  // exactly sized, for the sanitizers
    EXPECT_EQ(
        readUdpPayload(c.linkType, packet.data(),
                       static_cast<std::uint32_t>(packet.size()), &payload),
        c.read)
        << c.name;
    // The reader fills `payload` just for a whole datagram, so other results have nothing more to
    // compare.
    if (c.read != UdpRead::kDatagram) continue;
    // If the read failed unexpectedly, the null pointer and zero size make an empty vector, and
    // this reports a mismatch instead of crashing.
    EXPECT_EQ(Bytes(payload.payload, payload.payload + payload.size), kPayload)
        << c.name;
    EXPECT_EQ(payload.destinationPort, 6343) << c.name;
  }
}

// A capture whose snapshot length cut the datagram: not a datagram to read.
TEST(UdpPayloadTest, ADatagramTheCaptureCutShortIsNoDatagram) {
  const Bytes whole = ethernet(ipv4(udp(kPayload)));
  // The frame is 14 + 20 + 8 + 6 = 48 bytes, so sizes run from 47 down to 42. The floor keeps the
  // UDP header whole: the reader needs its length field to tell a cut datagram, and with fewer
  // bytes answers kNotUdp.
  for (std::size_t size = whole.size() - 1; size >= 14 + 20 + 8; --size) {
    // A copy of exactly `size` bytes, so a read past the cut leaves the buffer instead of finding
    // the rest of `whole`.
    const Bytes cut(whole.begin(), whole.begin() + size);
    UdpPayload payload;
    EXPECT_EQ(readUdpPayload(1, cut.data(), static_cast<std::uint32_t>(size),
                             &payload),
              UdpRead::kCutShort)
        << size;
  }
}

}  // namespace
}  // namespace wiretune
