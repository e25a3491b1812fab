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

// A piece of a fragmented datagram: where its bytes start in the IP
// payload, and whether more follow.
struct Piece {
  std::size_t offset;
  Bytes bytes;
  bool more;
};

// `whole` (a UDP header and payload) cut into pieces of `size` bytes, a
// multiple of 8, as a sender fragments it.
std::vector<Piece> cut(const Bytes& whole, std::size_t size) {
  std::vector<Piece> pieces;
  for (std::size_t at = 0; at < whole.size(); at += size) {
    const std::size_t end = std::min(whole.size(), at + size);
    pieces.push_back({at, Bytes(whole.begin() + at, whole.begin() + end),
                      end < whole.size()});
  }
  return pieces;
}

// A piece as a captured packet: IPv4 with identification `id`, or IPv6
// with a fragment header of that identification, on Ethernet.
Bytes packetOf(const Piece& piece, bool v6, std::uint8_t id = 1) {
  if (v6) {
    const auto field = static_cast<std::uint16_t>(piece.offset | piece.more);
    Bytes fragment = extension(17, field);
    fragment[7] = id;
    return ethernet(ipv6(fragment + piece.bytes, 44), 0x86dd);
  }
  const auto field =
      static_cast<std::uint16_t>(piece.offset / 8 | (piece.more ? 0x2000 : 0));
  Bytes packet = ethernet(ipv4(piece.bytes, 17, field));
  packet[14 + 5] = id;
  return packet;
}

// Pieces in any order, repeated or not, become their datagram once all
// have come, and only then; what cannot be whole (a piece missing, too
// old, cut short, past the largest datagram, ends that disagree) is told
// as such and counted as unread pieces, never as a datagram.
TEST(UdpPayloadTest, FragmentsAreJoinedIntoTheirDatagram) {
  // 5,000 bytes of sFlow in four pieces: three of 1,480, as over Ethernet,
  // and the rest.
  Bytes sflow(4992);
  for (std::size_t i = 0; i < sflow.size(); ++i) {
    sflow[i] = static_cast<std::uint8_t>(i * 7);
  }
  const Bytes whole = udp(sflow);
  const std::vector<Piece> pieces = cut(whole, 1480);
  ASSERT_EQ(pieces.size(), 4u);
  // A piece of the datagram (by its index, `id` its identification), at a
  // time in seconds; or a piece of its own.
  struct Arrival {
    int piece;
    double second = 0;
    std::uint8_t id = 1;
    std::size_t cutBy = 0;  // bytes the capture left out of it
  };
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    const char* reads;  // d datagram, f fragment, c cut short, n not UDP
    std::uint64_t joined, piecesJoined, piecesUnread;
  };
  const Case cases[] = {
      {"in order", {{0}, {1}, {2}, {3}}, "fffd", 1, 4, 0},
      {"last first", {{3}, {2}, {1}, {0}}, "fffd", 1, 4, 0},
      {"a piece twice", {{0}, {1}, {1}, {3}, {2}}, "ffffd", 1, 5, 0},
      {"a piece missing", {{0}, {1}, {3}}, "fff", 0, 0, 3},
      {"two datagrams interleaved",
       {{0, 0, 1},
        {0, 0, 2},
        {1, 0, 2},
        {1, 0, 1},
        {2, 0, 1},
        {3, 0, 1},
        {2, 0, 2},
        {3, 0, 2}},
       "fffffdfd",
       2,
       8,
       0},
      {"pieces 31 s apart: the first given up",
       {{0, 0}, {1, 31}, {2, 31}, {3, 31}},
       "ffff",
       0,
       0,
       4},
      {"within 30 s", {{0, 0}, {1, 10}, {2, 20}, {3, 29}}, "fffd", 1, 4, 0},
      {"a piece cut short", {{0}, {1, 0, 1, 100}, {2}, {3}}, "fcff", 0, 0, 3},
      {"more in flight than there is room for: the oldest gives way",
       {{0, 0, 1},
        {0, 1, 2},
        {0, 2, 3},
        {0, 3, 4},
        {0, 4, 5},
        {1, 4, 1},
        {2, 4, 1},
        {3, 4, 1}},
       "ffffffff",
       0,
       0,
       8},
  };
  for (bool v6 : {false, true}) {
    for (const Case& c : cases) {
      UdpFragments fragments;
      std::string reads;
      std::vector<Bytes> datagrams;
      for (const Arrival& arrival : c.arrivals) {
        Bytes packet = packetOf(pieces[arrival.piece], v6, arrival.id);
        packet.resize(packet.size() - arrival.cutBy);
        UdpPayload payload;
        UdpRead read =
            readUdpPayload(1, packet.data(),
                           static_cast<std::uint32_t>(packet.size()), &payload);
        ASSERT_EQ(read, UdpRead::kFragment) << c.name;
        read = fragments.add(payload.fragment,
                             static_cast<std::int64_t>(arrival.second * 1e6),
                             &payload);
        reads += "dnfc"[static_cast<int>(read)];
        if (read == UdpRead::kDatagram) {
          datagrams.emplace_back(payload.payload,
                                 payload.payload + payload.size);
          EXPECT_EQ(payload.destinationPort, 6343) << c.name;
        }
      }
      const std::string name = std::string(v6 ? "IPv6, " : "IPv4, ") + c.name;
      EXPECT_EQ(reads, c.reads) << name;
      EXPECT_EQ(fragments.joined(), c.joined) << name;
      EXPECT_EQ(fragments.piecesJoined(), c.piecesJoined) << name;
      EXPECT_EQ(fragments.piecesUnread(), c.piecesUnread) << name;
      for (const Bytes& datagram : datagrams)
        EXPECT_EQ(datagram, sflow) << name;
    }
  }
}

TEST(UdpPayloadTest, PiecesThatMakeNoDatagramAreRefused) {
  const Bytes whole = udp(Bytes(100, 5));
  const Bytes lying = udp(Bytes(100, 5), 200);
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
  };
  const Case cases[] = {
      {"past the largest datagram", {{65528, Bytes(16, 0), false}}},
      {"a piece with more after it, not ending on a block",
       {{0, Bytes(whole.begin(), whole.begin() + 13), true}}},
      {"two last pieces that disagree",
       {{64, Bytes(whole.begin() + 64, whole.end()), false},
        {64, Bytes(8, 0), false}}},
      {"a piece past the end the last one gave",
       {{64, Bytes(whole.begin() + 64, whole.end()), false},
        {104, Bytes(16, 0), true}}},
      {"a UDP length the pieces do not hold",
       {{0, Bytes(lying.begin(), lying.begin() + 64), true},
        {64, Bytes(lying.begin() + 64, lying.end()), false}}},
  };
  for (const Case& c : cases) {
    UdpFragments fragments;
    UdpRead last = UdpRead::kFragment;
    for (const Piece& piece : c.pieces) {
      const Bytes packet = packetOf(piece, false);
      UdpPayload payload;
      ASSERT_EQ(
          readUdpPayload(1, packet.data(),
                         static_cast<std::uint32_t>(packet.size()), &payload),
          UdpRead::kFragment)
          << c.name;
      last = fragments.add(payload.fragment, 0, &payload);
    }
    EXPECT_EQ(last, UdpRead::kNotUdp) << c.name;
    EXPECT_EQ(fragments.joined(), 0u) << c.name;
    EXPECT_EQ(fragments.piecesUnread(), c.pieces.size()) << c.name;
  }
}

}  // namespace
}  // namespace wiretune
