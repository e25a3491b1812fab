// Frames for tests of what reads packets, built a header at a time: each
// header's fields in order, big-endian (802.11's and radiotap's
// little-endian), with lengths and checksums left to what the readers look
// at; and the exactly sized copy a reader is handed, so that
// AddressSanitizer reports a read of even one byte past a frame.
#ifndef WIRETUNE_TESTING_FRAMES_H_
#define WIRETUNE_TESTING_FRAMES_H_

#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace wiretune {
namespace frames {

using Bytes = std::vector<std::uint8_t>;

// Frame builders: each header's fields in order, big-endian, with lengths
// and checksums left to what the reader looks at.
inline Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}
inline void put16(Bytes& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<std::uint8_t>(value);
}
inline void put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  put16(bytes, at, value >> 16);
  put16(bytes, at + 2, value & 0xffff);
}
inline Bytes be16(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value)};
}

inline const Bytes kMacA = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
inline const Bytes kMacB = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

inline Bytes ethernet(std::uint16_t type, const Bytes& payload) {
  return join({kMacB, kMacA, be16(type), payload});
}
// Padded to Ethernet's 60-byte minimum, as short frames are on the wire.
inline Bytes padded(Bytes frame) {
  if (frame.size() < 60) frame.resize(60, 0);
  return frame;
}
inline Bytes vlan(std::uint16_t id, std::uint16_t type) {
  return join({be16(id), be16(type)});
}

inline Bytes ip4(const char* source, const char* destination) {
  Bytes address(8);
  inet_pton(AF_INET, source, address.data());
  inet_pton(AF_INET, destination, address.data() + 4);
  return address;
}
// An IPv4 header: `addresses` from ip4(), `options` bytes of options, the
// total length from the payload unless `totalLength` is given.
inline Bytes ipv4(std::uint8_t protocol, const Bytes& addresses,
                  const Bytes& payload, std::uint16_t fragment = 0,
                  std::size_t options = 0, int totalLength = -1) {
  Bytes header(20 + options, 0);
  header[0] = static_cast<std::uint8_t>(0x40 | (header.size() / 4));
  put16(header, 2,
        totalLength >= 0 ? totalLength : header.size() + payload.size());
  put16(header, 4, 4321);
  put16(header, 6, fragment);
  header[8] = 64;
  header[9] = protocol;
  std::copy(addresses.begin(), addresses.end(), header.begin() + 12);
  if (options > 0) header[20] = 0x94;  // router alert, read as opaque
  return join({header, payload});
}

inline Bytes ip6(const char* source, const char* destination) {
  Bytes address(32);
  inet_pton(AF_INET6, source, address.data());
  inet_pton(AF_INET6, destination, address.data() + 16);
  return address;
}
inline Bytes address6(const char* text) {
  Bytes address(16);
  inet_pton(AF_INET6, text, address.data());
  return address;
}
inline Bytes ipv6(std::uint8_t next, const Bytes& addresses,
                  const Bytes& payload) {
  Bytes header(40, 0);
  header[0] = 0x60;
  put16(header, 4, payload.size());
  header[6] = next;
  header[7] = 64;
  std::copy(addresses.begin(), addresses.end(), header.begin() + 8);
  return join({header, payload});
}
// An IPv6 extension header of `units` 8-byte units (AH counts 4-byte ones).
inline Bytes extension(std::uint8_t next, std::uint8_t lengthField,
                       std::size_t size) {
  Bytes header(size, 0);
  header[0] = next;
  header[1] = lengthField;
  return header;
}

constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08,
                       kAck = 0x10, kUrg = 0x20;
inline Bytes tcp(std::uint16_t source, std::uint16_t destination,
                 std::uint8_t flags, std::uint32_t sequence, std::uint32_t ack,
                 std::uint16_t window, std::size_t payload = 0,
                 std::size_t options = 0) {
  Bytes segment(20 + options + payload, 0x61);
  put16(segment, 0, source);
  put16(segment, 2, destination);
  put32(segment, 4, sequence);
  put32(segment, 8, ack);
  segment[12] = static_cast<std::uint8_t>((20 + options) / 4 << 4);
  segment[13] = flags;
  put16(segment, 14, window);
  put16(segment, 16, 0);
  put16(segment, 18, flags & kUrg ? 3 : 0);
  return segment;
}
inline Bytes udp(std::uint16_t source, std::uint16_t destination,
                 std::size_t payload, int lengthField = -1) {
  Bytes datagram(8 + payload, 0x75);
  put16(datagram, 0, source);
  put16(datagram, 2, destination);
  put16(datagram, 4, lengthField >= 0 ? lengthField : 8 + payload);
  put16(datagram, 6, 0);
  return datagram;
}
inline Bytes icmp(std::uint8_t type, std::uint8_t code, const Bytes& rest) {
  return join({{type, code, 0, 0}, rest});
}

inline Bytes arp(std::uint16_t operation, const Bytes& senderMac,
                 const char* senderIp, const Bytes& targetMac,
                 const char* targetIp, std::uint16_t hardware = 1) {
  Bytes ips = ip4(senderIp, targetIp);
  return join({be16(hardware),
               be16(0x0800),
               {6, 4},
               be16(operation),
               senderMac,
               Bytes(ips.begin(), ips.begin() + 4),
               targetMac,
               Bytes(ips.begin() + 4, ips.end())});
}

inline Bytes sll(std::uint16_t direction, std::uint16_t protocol,
                 const Bytes& payload) {
  Bytes header(16, 0);
  put16(header, 0, direction);
  put16(header, 2, 1);  // ARPHRD_ETHER
  put16(header, 4, 6);
  std::copy(kMacA.begin(), kMacA.end(), header.begin() + 6);
  put16(header, 14, protocol);
  return join({header, payload});
}
inline Bytes sll2(std::uint8_t direction, std::uint16_t protocol,
                  const Bytes& payload) {
  Bytes header(20, 0);
  put16(header, 0, protocol);
  put32(header, 4, 2);  // interface index
  put16(header, 8, 1);
  header[10] = direction;
  header[11] = 6;
  std::copy(kMacA.begin(), kMacA.end(), header.begin() + 12);
  return join({header, payload});
}
inline Bytes family(std::uint32_t value, bool bigEndian) {
  Bytes header(4);
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<std::uint8_t>(value >> 8 * (bigEndian ? 3 - i : i));
  }
  return header;
}

// 802.11 frames, little-endian: frame control (type, subtype, flags),
// duration, then the addresses and fields of each kind.
constexpr std::uint8_t kToDs = 0x01, kFromDs = 0x02, kProtected = 0x40,
                       kOrder = 0x80;
inline const Bytes kBroadcast(6, 0xff);

inline Bytes le16(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value),
          static_cast<std::uint8_t>(value >> 8)};
}
inline Bytes wifi(std::uint8_t type, std::uint8_t subtype, std::uint8_t flags,
                  const Bytes& rest) {
  return join(
      {{static_cast<std::uint8_t>(type << 2 | subtype << 4), flags, 0x3a, 0x01},
       rest});
}
// Sent by kMacA in kMacB's network; `body` after the header, and the HT
// control field with the order flag.
inline Bytes management(std::uint8_t subtype, const Bytes& body,
                        std::uint8_t flags = 0) {
  return wifi(0, subtype, flags,
              join({kBroadcast, kMacA, kMacB, le16(0x0120),
                    flags & kOrder ? Bytes(4, 0) : Bytes(), body}));
}
// A data frame of `subtype` with the addresses its DS flags call for, QoS
// control (its first byte `qos`) when the subtype has it, and HT control
// with the order flag on QoS data.
inline Bytes data(std::uint8_t subtype, std::uint8_t flags, const Bytes& body,
                  std::uint8_t qos = 5) {
  const bool fourAddresses = (flags & (kToDs | kFromDs)) == (kToDs | kFromDs);
  const bool hasQos = (subtype & 8) != 0;
  return wifi(
      2, subtype, flags,
      join({kMacB, kMacA, kBroadcast, le16(0x0340),
            fourAddresses ? kMacA : Bytes(), hasQos ? Bytes{qos, 0} : Bytes(),
            hasQos && (flags & kOrder) ? Bytes(4, 0) : Bytes(), body}));
}
inline Bytes snap(std::uint16_t type, const Bytes& payload) {
  return join({{0xaa, 0xaa, 0x03, 0, 0, 0}, be16(type), payload});
}
// A radiotap header: presence words, then fields laid out by the caller
// (aligned from the header's start), then the frame.
inline Bytes radiotap(const Bytes& present, const Bytes& fields,
                      const Bytes& frame) {
  return join(
      {{0, 0},
       le16(static_cast<std::uint32_t>(4 + present.size() + fields.size())),
       present,
       fields,
       frame});
}
constexpr std::uint8_t kRadioFlags = 0x02, kRadioRate = 0x04,
                       kRadioChannel = 0x08, kRadioSignal = 0x20;
constexpr std::uint8_t kRadioFcs = 0x10, kRadioPadded = 0x20;
// Flags, rate, channel (2437 MHz, 2 GHz OFDM) and signal, all aligned as
// they fall: the channel at 10.
inline Bytes radioFields(std::uint8_t flags, std::uint8_t rate,
                         std::int8_t signal) {
  return join({{flags, rate},
               le16(2437),
               le16(0x00c0),
               {static_cast<std::uint8_t>(signal)}});
}

// An exactly sized heap copy of the first `caplen` bytes, so that
// AddressSanitizer reports a read of even one byte past them.
inline std::unique_ptr<std::uint8_t[]> exactCopy(const Bytes& bytes,
                                                 std::size_t caplen) {
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[caplen]);
  if (caplen > 0) std::memcpy(copy.get(), bytes.data(), caplen);
  return copy;
}

}  // namespace frames
}  // namespace wiretune

#endif  // WIRETUNE_TESTING_FRAMES_H_
