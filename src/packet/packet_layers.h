// What the packet readers of this room share as they walk a packet from
// its link header in: the window each layer reads its header through, the
// numbers that name links and protocols, and the few link headers whose
// layout takes more than a glance (radiotap's fields, 802.11 data headers,
// loopback's address family, PPP's protocol). The line a packet shows
// (packet_text.cc) and the fields its ends are told by (packet_fields.cc)
// walk the same layers; each walk is its own, as one writes text at every
// step and the other stops at the transport header, but where a header's
// layout is worked out, it is worked out here once.
//
// For the readers of a packet's layers only: those two, and the capture's
// reader of UDP datagrams in a capture of them (capture/udp_payload.cc).
#ifndef WIRETUNE_PACKET_PACKET_LAYERS_H_
#define WIRETUNE_PACKET_PACKET_LAYERS_H_

#include <cstdint>

namespace wiretune {
namespace packet_layers {

// Link types, as pcap_datalink gives them.
constexpr int kLinkNull = 0;
constexpr int kLinkEthernet = 1;
constexpr int kLinkPpp = 9;
constexpr int kLinkRaw = 12;
constexpr int kLinkRawOpenBsd = 14;
constexpr int kLinkPppSerial = 50;
constexpr int kLinkRawLinktype = 101;
constexpr int kLinkCiscoHdlc = 104;
constexpr int kLinkIeee80211 = 105;
constexpr int kLinkLoop = 108;
constexpr int kLinkLinuxSll = 113;
constexpr int kLinkPrism = 119;
constexpr int kLinkRadiotap = 127;
constexpr int kLinkAvs = 163;
constexpr int kLinkIpv4 = 228;
constexpr int kLinkIpv6 = 229;
constexpr int kLinkLinuxSll2 = 276;

constexpr std::uint16_t kEtherIpv4 = 0x0800;
constexpr std::uint16_t kEtherArp = 0x0806;
constexpr std::uint16_t kEtherRarp = 0x8035;
constexpr std::uint16_t kEtherVlan = 0x8100;
constexpr std::uint16_t kEtherQinQ = 0x88a8;
constexpr std::uint16_t kEtherQinQOld = 0x9100;
constexpr std::uint16_t kEtherIpv6 = 0x86dd;
// Type fields up to this are 802.3 lengths, an 802.2 LLC header following.
constexpr std::uint16_t kMaxEtherLength = 1500;
// Linux cooked headers' protocol below the ethertypes for 802.2 LLC.
constexpr std::uint16_t kLinuxLlc = 0x0004;

constexpr std::uint8_t kProtoHopByHop = 0;
constexpr std::uint8_t kProtoIcmp = 1;
constexpr std::uint8_t kProtoTcp = 6;
constexpr std::uint8_t kProtoUdp = 17;
constexpr std::uint8_t kProtoRouting = 43;
constexpr std::uint8_t kProtoFragment = 44;
constexpr std::uint8_t kProtoEsp = 50;
constexpr std::uint8_t kProtoAh = 51;
constexpr std::uint8_t kProtoIcmp6 = 58;
constexpr std::uint8_t kProtoNoNext = 59;
constexpr std::uint8_t kProtoDestination = 60;

// Tags read past before the rest is named by its ethertype; IPv6 extension
// headers walked before the rest is given up on. Real packets have one or
// two of either; the bounds keep a crafted packet's walk short.
constexpr int kMaxVlanTags = 8;
constexpr int kMaxExtensionHeaders = 16;

// The bytes of one layer on: `captured` of them at `data`, `wire` on the
// wire (at least as many, as far as the headers tell). Every read checks
// the window; a header asks `has` before it reads.
struct Layer {
  const std::uint8_t* data;
  std::uint32_t captured;
  std::uint32_t wire;

  bool has(std::uint32_t offset, std::uint32_t count) const {
    return offset <= captured && count <= captured - offset;
  }
  // Reads past the window read as zero; callers ask `has` first, so this is
  // the guard that never fires.
  std::uint8_t u8(std::uint32_t offset) const {
    return offset < captured ? data[offset] : 0;
  }
  std::uint16_t u16(std::uint32_t offset) const {
    return static_cast<std::uint16_t>(u8(offset) << 8 | u8(offset + 1));
  }
  std::uint32_t u32(std::uint32_t offset) const {
    return std::uint32_t{u16(offset)} << 16 | u16(offset + 2);
  }
  // Little-endian, as 802.11 and radiotap write their fields.
  std::uint16_t le16(std::uint32_t offset) const {
    return static_cast<std::uint16_t>(u8(offset) | u8(offset + 1) << 8);
  }
  // `count` bytes at `offset`, when they are all there; else null.
  const std::uint8_t* at(std::uint32_t offset, std::uint32_t count) const {
    return has(offset, count) ? data + offset : nullptr;
  }

  // The layer after a header of `count` bytes.
  Layer after(std::uint32_t count) const {
    const std::uint32_t skipped = count < captured ? count : captured;
    return {data + skipped, captured - skipped,
            count < wire ? wire - count : 0};
  }
  // The same bytes cut to `length` on the wire (a header's own length
  // field), dropping link-layer padding after them.
  Layer limitedTo(std::uint32_t length) const {
    return {data, captured < length ? captured : length, length};
  }
};

// Loopback headers hold the address family: in the capturing host's byte
// order for BSD loopback (guessed, as a family fits in 16 bits), in network
// order for OpenBSD's. The header's 4 bytes must be there.
inline std::uint32_t loopbackFamily(const Layer& packet, bool networkOrder) {
  std::uint32_t family = packet.u32(0);
  if (!networkOrder && (family & 0xffff0000u) != 0) {
    family = (family >> 24) | ((family >> 8) & 0xff00u) |
             ((family << 8) & 0xff0000u) | (family << 24);
  }
  return family;
}
// The families loopback headers name IPv4 and IPv6 by; IPv6's differs
// between systems.
inline bool isLoopbackIpv4(std::uint32_t family) { return family == 2; }
inline bool isLoopbackIpv6(std::uint32_t family) {
  return family == 10      // Linux
         || family == 24   // NetBSD, OpenBSD, BSD/OS
         || family == 28   // FreeBSD
         || family == 30;  // macOS
}

// PPP's protocol, after an optional address and control field (0xff 0x03),
// in one byte (odd) or two; `rest` is what follows it. False when the
// header is cut before two bytes or before the protocol is whole.
inline bool readPppProtocol(const Layer& packet, std::uint16_t* protocol,
                            Layer* rest) {
  if (!packet.has(0, 2)) return false;
  Layer at = packet;
  if (at.u8(0) == 0xff && at.u8(1) == 0x03) at = at.after(2);
  if (!at.has(0, 1)) return false;
  if ((at.u8(0) & 1) != 0) {
    *protocol = at.u8(0);
    *rest = at.after(1);
    return true;
  }
  if (!at.has(0, 2)) return false;
  *protocol = at.u16(0);
  *rest = at.after(2);
  return true;
}
constexpr std::uint16_t kPppIpv4 = 0x0021;
constexpr std::uint16_t kPppIpv6 = 0x0057;

// 802.11: frame control first, little-endian like every 802.11 field. Its
// first byte holds the version, type and subtype; its second the flags.
constexpr std::uint8_t kToDs = 0x01;
constexpr std::uint8_t kFromDs = 0x02;
constexpr std::uint8_t kProtected = 0x40;
// On QoS data and management frames: an HT control field, 4 bytes, ends
// the header.
constexpr std::uint8_t kOrder = 0x80;
// Data subtypes: with QoS control; without a body (null functions, polls).
constexpr unsigned kDataQos = 8;
constexpr unsigned kDataNoBody = 4;
// QoS control's first byte: the body is an aggregate of several packets
// (A-MSDU), each after a header as 802.3's.
constexpr std::uint8_t kAggregate = 0x80;

// What the radio header before an 802.11 frame says of it.
struct RadioFlags {
  bool fcs = false;  // the frame ends with its 4-byte checksum
  bool pad = false;  // its header is padded to a multiple of 4 bytes
};

// Where a data frame's QoS control is: after three addresses, or four when
// the frame goes between two distribution system ends (a wireless bridge or
// mesh).
inline std::uint32_t wifiQosOffset(std::uint8_t flags) {
  return (flags & (kToDs | kFromDs)) == (kToDs | kFromDs) ? 30 : 24;
}
// A data frame's header length, up to its body.
inline std::uint32_t wifiDataHeaderLength(unsigned subtype, std::uint8_t flags,
                                          bool pad) {
  std::uint32_t length = wifiQosOffset(flags);
  if ((subtype & kDataQos) != 0) length += (flags & kOrder) != 0 ? 6 : 2;
  if (pad) length = (length + 3) & ~3u;
  return length;
}

// Radiotap's first fields, by presence bit: the TSF timer, the flags, the
// rate, the channel, the FHSS hop, the antenna signal. Each is aligned to
// its own alignment from the header's start; those up to the signal have
// fixed sizes, so a walk that stops there never needs to know a later
// field's.
enum RadiotapField {
  kRadiotapTsf,
  kRadiotapFlags,
  kRadiotapRate,
  kRadiotapChannel,
  kRadiotapFhss,
  kRadiotapSignal,
  kRadiotapFields
};

// Where each of those fields is in `header` (the radiotap header alone):
// its offset, or -1 when the header does not have it or is cut before it
// (and before every field after it).
struct RadiotapOffsets {
  int offset[kRadiotapFields];
};
inline RadiotapOffsets radiotapOffsets(const Layer& header) {
  static constexpr std::uint8_t kSize[kRadiotapFields] = {8, 1, 1, 4, 2, 1};
  static constexpr std::uint8_t kAlign[kRadiotapFields] = {8, 1, 1, 2, 2, 1};
  RadiotapOffsets found;
  for (int& offset : found.offset) offset = -1;
  // Presence words, each with bit 31 set when another follows; the fields
  // begin after the last. Only the first word's bits name the fields read.
  std::uint32_t offset = 4;
  while (header.has(offset, 4) && (header.u8(offset + 3) & 0x80) != 0) {
    offset += 4;
  }
  offset += 4;
  const std::uint8_t present = header.u8(4);
  for (int field = 0; field < kRadiotapFields; ++field) {
    if ((present & (1u << field)) == 0) continue;
    offset = (offset + kAlign[field] - 1) & ~(kAlign[field] - 1u);
    if (!header.has(offset, kSize[field])) break;
    found.offset[field] = static_cast<int>(offset);
    offset += kSize[field];
  }
  return found;
}
inline RadioFlags radiotapFlags(const Layer& header,
                                const RadiotapOffsets& offsets) {
  RadioFlags radio;
  const int at = offsets.offset[kRadiotapFlags];
  if (at >= 0) {
    const std::uint8_t flags = header.u8(static_cast<std::uint32_t>(at));
    radio.fcs = (flags & 0x10) != 0;
    radio.pad = (flags & 0x20) != 0;
  }
  return radio;
}

}  // namespace packet_layers
}  // namespace wiretune

#endif  // WIRETUNE_PACKET_PACKET_LAYERS_H_
