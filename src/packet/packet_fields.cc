// The reader walks a packet layer by layer as the packet's line does
// (packet_text.cc), each layer a window over the captured bytes that a
// header can only narrow, and keeps what each layer says of the two ends.
// It stops at the transport header: what follows is not about the ends,
// but for its first byte, which tells one packet of a stream from another.
#include "packet/packet_fields.h"

#include <cstring>

#include "packet/packet_layers.h"

namespace wiretune {
namespace {

// The layer window and the numbers that name links and protocols, shared
// with the packet's line. A window is passed by value: it is small enough
// to stay in registers, where a reference would send it through memory at
// every layer of every packet.
using namespace packet_layers;  // NOLINT(build/namespaces)

void copyHardware(const std::uint8_t* address, std::uint8_t* to, bool* has) {
  std::memcpy(to, address, kHardwareAddressSize);
  *has = true;
}

// The hardware addresses at `source` and `destination` of `layer`, each
// when the layer holds it; an offset of -1 for an end the frame lacks.
void readHardware(Layer layer, int source, int destination,
                  PacketFields* fields) {
  if (source >= 0) {
    if (const std::uint8_t* at = layer.at(static_cast<std::uint32_t>(source),
                                          kHardwareAddressSize)) {
      copyHardware(at, fields->hardwareSource, &fields->hasHardwareSource);
    }
  }
  if (destination >= 0) {
    if (const std::uint8_t* at = layer.at(
            static_cast<std::uint32_t>(destination), kHardwareAddressSize)) {
      copyHardware(at, fields->hardwareDestination,
                   &fields->hasHardwareDestination);
    }
  }
}

void setAddresses(const std::uint8_t* source, const std::uint8_t* destination,
                  std::uint8_t size, PacketFields* fields) {
  std::memcpy(fields->source, source, size);
  std::memcpy(fields->destination, destination, size);
  fields->addressSize = size;
}

// What follows the IP header: `transport`, of `protocol`.
void readTransport(std::uint8_t protocol, Layer transport,
                   PacketFields* fields) {
  fields->hasProtocol = true;
  fields->protocol = protocol;
  if (protocol != kProtoTcp && protocol != kProtoUdp) return;
  if (!transport.has(0, 4)) return;
  fields->hasPorts = true;
  fields->sourcePort = transport.u16(0);
  fields->destinationPort = transport.u16(2);
  std::uint32_t header = 8;
  if (protocol == kProtoTcp) {
    if (!transport.has(13, 1)) return;
    fields->hasTcpFlags = true;
    fields->tcpFlags = transport.u8(13);
    header = std::uint32_t{transport.u8(12)} >> 4 << 2;
    if (header < 20) return;
  }
  if (transport.has(header, 1)) {
    fields->hasPayloadByte = true;
    fields->payloadByte = transport.u8(header);
  }
}

void readIpv4(Layer ip, PacketFields* fields) {
  if (!ip.has(0, 20) || ip.u8(0) >> 4 != 4) return;
  setAddresses(ip.data + 12, ip.data + 16, 4, fields);
  const std::uint32_t headerLength = std::uint32_t{ip.u8(0) & 15u} * 4;
  // Segmentation offload leaves the total length 0 in packets captured on
  // the sending host; the wire length is all there is then.
  std::uint32_t totalLength = ip.u16(2);
  if (totalLength == 0) totalLength = ip.wire;
  if (headerLength < 20 || totalLength < headerLength) return;
  const std::uint8_t protocol = ip.u8(9);
  // Only the first fragment carries the transport header.
  if ((ip.u16(6) & 0x1fffu) != 0 || !ip.has(0, headerLength)) {
    fields->hasProtocol = true;
    fields->protocol = protocol;
    return;
  }
  readTransport(protocol, ip.limitedTo(totalLength).after(headerLength),
                fields);
}

void readIpv6(Layer ip, PacketFields* fields) {
  if (!ip.has(0, 40) || ip.u8(0) >> 4 != 6) return;
  setAddresses(ip.data + 8, ip.data + 24, 16, fields);
  // A payload length of 0 is a jumbogram's (or offload's): the wire tells.
  const std::uint32_t payloadLength = ip.u16(4);
  Layer payload = ip.after(40);
  if (payloadLength != 0) payload = payload.limitedTo(payloadLength);
  std::uint8_t next = ip.u8(6);
  for (int headers = 0; headers < kMaxExtensionHeaders; ++headers) {
    std::uint32_t length = 0;
    switch (next) {
      case kProtoHopByHop:
      case kProtoDestination:
      case kProtoRouting:
        if (!payload.has(0, 2)) return;
        length = (std::uint32_t{payload.u8(1)} + 1) * 8;
        break;
      case kProtoFragment:
        if (!payload.has(0, 4)) return;
        // Only the first fragment carries the next header's own header.
        if ((payload.u16(2) & 0xfff8u) != 0) {
          fields->hasProtocol = true;
          fields->protocol = payload.u8(0);
          return;
        }
        length = 8;
        break;
      case kProtoAh:
        if (!payload.has(0, 2)) return;
        length = (std::uint32_t{payload.u8(1)} + 2) * 4;
        break;
      default:
        readTransport(next, payload, fields);
        return;
    }
    next = payload.u8(0);
    payload = payload.after(length);
  }
}

// ARP and RARP for IPv4 (of any hardware with 6-byte addresses): the
// sender and the target are the two ends.
void readArp(Layer arp, PacketFields* fields) {
  if (!arp.has(0, 8) || arp.u16(2) != kEtherIpv4 || arp.u8(4) != 6 ||
      arp.u8(5) != 4) {
    return;
  }
  const std::uint8_t* addresses = arp.at(8, 20);
  if (addresses == nullptr) return;
  setAddresses(addresses + 6, addresses + 16, 4, fields);
}

// The network layer an ethertype names, after any VLAN tags.
void readEtherType(std::uint16_t type, Layer layer, PacketFields* fields) {
  for (int tags = 0; tags < kMaxVlanTags; ++tags) {
    if (type != kEtherVlan && type != kEtherQinQ && type != kEtherQinQOld) {
      break;
    }
    if (!layer.has(0, 4)) return;
    type = layer.u16(2);
    layer = layer.after(4);
  }
  fields->etherType = type;
  switch (type) {
    case kEtherIpv4:
      readIpv4(layer, fields);
      return;
    case kEtherIpv6:
      readIpv6(layer, fields);
      return;
    case kEtherArp:
    case kEtherRarp:
      readArp(layer, fields);
      return;
  }
}

// An 802.2 LLC header: SNAP with an ethertype goes on to that network
// layer; anything else names none.
void readLlc(Layer llc, PacketFields* fields) {
  if (!llc.has(0, 8) || llc.u8(0) != 0xaa || llc.u8(1) != 0xaa ||
      llc.u8(2) != 0x03 || llc.u8(3) != 0 || llc.u8(4) != 0 || llc.u8(5) != 0) {
    return;
  }
  readEtherType(llc.u16(6), llc.after(8), fields);
}

void readEthernet(Layer frame, PacketFields* fields) {
  if (!frame.has(0, 14)) return;
  readHardware(frame, 6, 0, fields);
  const std::uint16_t type = frame.u16(12);
  const Layer rest = frame.after(14);
  if (type <= kMaxEtherLength) {
    readLlc(rest.limitedTo(type), fields);
  } else {
    readEtherType(type, rest, fields);
  }
}

// Linux cooked headers name one address, the sender's, of the length they
// give (an Ethernet address is 6 bytes; other links have others).
void readLinuxCooked(Layer packet, bool version2, PacketFields* fields) {
  const std::uint32_t headerLength = version2 ? 20 : 16;
  if (!packet.has(0, headerLength)) return;
  const std::uint32_t addressLength = version2 ? packet.u8(11) : packet.u16(4);
  if (addressLength == kHardwareAddressSize) {
    readHardware(packet, version2 ? 12 : 6, -1, fields);
  }
  const std::uint16_t protocol = packet.u16(version2 ? 0 : 14);
  const Layer rest = packet.after(headerLength);
  if (protocol >= 0x0600) {
    readEtherType(protocol, rest, fields);
  } else if (protocol == kLinuxLlc) {
    readLlc(rest, fields);
  }
}

// IP as the version nibble says, or only `onlyVersion` when the link type
// has said which.
void readRawIp(Layer packet, int onlyVersion, PacketFields* fields) {
  if (!packet.has(0, 1)) return;
  const int version = onlyVersion != 0 ? onlyVersion : packet.u8(0) >> 4;
  if (version == 4) {
    fields->etherType = kEtherIpv4;
    readIpv4(packet, fields);
  } else if (version == 6) {
    fields->etherType = kEtherIpv6;
    readIpv6(packet, fields);
  }
}

void readLoopback(Layer packet, bool networkOrder, PacketFields* fields) {
  if (!packet.has(0, 4)) return;
  const std::uint32_t family = loopbackFamily(packet, networkOrder);
  if (isLoopbackIpv4(family)) {
    readRawIp(packet.after(4), 4, fields);
  } else if (isLoopbackIpv6(family)) {
    readRawIp(packet.after(4), 6, fields);
  }
}

// Cisco HDLC: address, control, and an ethertype, of which IPv4 and IPv6
// are read (0x8035 is Cisco's own keepalive protocol, not RARP).
void readCiscoHdlc(Layer packet, PacketFields* fields) {
  if (!packet.has(0, 4)) return;
  const std::uint16_t protocol = packet.u16(2);
  if (protocol == kEtherIpv4) {
    readRawIp(packet.after(4), 4, fields);
  } else if (protocol == kEtherIpv6) {
    readRawIp(packet.after(4), 6, fields);
  }
}

// PPP; on serial links a first byte of 0x0f or 0x8f marks Cisco HDLC
// framing instead.
void readPpp(Layer packet, bool serial, PacketFields* fields) {
  if (serial && packet.has(0, 1) &&
      (packet.u8(0) == 0x0f || packet.u8(0) == 0x8f)) {
    readCiscoHdlc(packet, fields);
    return;
  }
  std::uint16_t protocol;
  Layer rest;
  if (!readPppProtocol(packet, &protocol, &rest)) return;
  if (protocol == kPppIpv4) {
    readRawIp(rest, 4, fields);
  } else if (protocol == kPppIpv6) {
    readRawIp(rest, 6, fields);
  }
}

// Where an 802.11 data frame's source and destination are among its
// addresses (at 4, 10, 16 and 24), by its distribution system bits: between
// stations of one network, the receiver and transmitter; to the
// distribution system (through an access point, the receiver), the
// destination third; from it (the access point transmits), the source
// third; between two of its ends (a bridge or mesh), the source fourth.
struct WifiEnds {
  int source;
  int destination;
};
constexpr WifiEnds kWifiDataEnds[4] = {{10, 4}, {10, 16}, {16, 4}, {24, 16}};

void readWifiData(Layer frame, unsigned subtype, std::uint8_t flags, bool pad,
                  PacketFields* fields) {
  // An aggregate of several packets (A-MSDU), each after a header as
  // 802.3's (destination, source, length), names its ends there: its own
  // third address may be the network's, not the destination's. Until QoS
  // control says whether it is one, its ends are not known.
  const bool qos = (subtype & kDataQos) != 0;
  const std::uint32_t qosAt = wifiQosOffset(flags);
  if (qos && !frame.has(qosAt, 1)) return;
  const bool aggregate = qos && (frame.u8(qosAt) & kAggregate) != 0;
  if (!aggregate) {
    const WifiEnds ends = kWifiDataEnds[flags & (kToDs | kFromDs)];
    readHardware(frame, ends.source, ends.destination, fields);
  }
  if ((subtype & kDataNoBody) != 0 || (flags & kProtected) != 0) return;
  const std::uint32_t headerLength = wifiDataHeaderLength(subtype, flags, pad);
  if (!frame.has(0, headerLength)) return;
  const Layer body = frame.after(headerLength);
  if (!aggregate) {
    readLlc(body, fields);
    return;
  }
  // The first packet of the aggregate is read.
  if (!body.has(0, 14)) return;
  readHardware(body, 6, 0, fields);
  readLlc(body.after(14).limitedTo(body.u16(12)), fields);
}

// Control frames address their receiver first; those that name their
// transmitter too (block acks and their requests, polls, requests to send,
// the ends of contention free periods) name it second.
bool controlNamesTransmitter(unsigned subtype) {
  return (subtype >= 8 && subtype <= 11) || subtype == 14 || subtype == 15;
}

// An 802.11 frame, after any radio header; `radio` from that header.
void readIeee80211(Layer frame, RadioFlags radio, PacketFields* fields) {
  if (radio.fcs) frame = frame.limitedTo(frame.wire < 4 ? 0 : frame.wire - 4);
  if (!frame.has(0, 2)) return;
  const std::uint8_t control = frame.u8(0);
  const std::uint8_t flags = frame.u8(1);
  const unsigned type = control >> 2 & 3u;
  const unsigned subtype = control >> 4;
  if ((control & 3u) != 0) return;  // a version not read
  switch (type) {
    case 0:  // management: to the first address, from the second
      readHardware(frame, 10, 4, fields);
      return;
    case 1:
      if (subtype >= 8) {
        readHardware(frame, controlNamesTransmitter(subtype) ? 10 : -1, 4,
                     fields);
      }
      return;
    case 2:
      readWifiData(frame, subtype, flags, radio.pad, fields);
      return;
  }
}

void readRadiotap(Layer packet, PacketFields* fields) {
  if (!packet.has(0, 8)) return;
  const std::uint32_t length = packet.le16(2);
  if (length < 8 || length > packet.wire || !packet.has(0, length)) return;
  const Layer header = packet.limitedTo(length);
  readIeee80211(packet.after(length),
                radiotapFlags(header, radiotapOffsets(header)), fields);
}

// Prism's monitor header, 144 bytes, or AVS's, which Prism captures may
// hold too: a magic number, then its own length, big-endian.
void readPrism(Layer packet, bool avs, PacketFields* fields) {
  constexpr std::uint32_t kPrismLength = 144;
  constexpr std::uint32_t kAvsMagic1 = 0x80211001, kAvsMagic2 = 0x80211002;
  if (!packet.has(0, 4)) return;
  std::uint32_t length = kPrismLength;
  const std::uint32_t magic = packet.u32(0);
  if (avs || magic == kAvsMagic1 || magic == kAvsMagic2) {
    if (!packet.has(0, 8)) return;
    length = packet.u32(4);
    if (length < 8 || length > packet.wire) return;
  }
  if (!packet.has(0, length)) return;
  readIeee80211(packet.after(length), RadioFlags{}, fields);
}

}  // namespace

void readPacketFields(int linkType, const std::uint8_t* data,
                      std::uint32_t caplen, std::uint32_t len,
                      PacketFields* fields) {
  *fields = PacketFields{};
  // A damaged file can say fewer bytes were on the wire than were captured.
  const Layer packet{data, caplen, len > caplen ? len : caplen};
  switch (linkType) {
    case kLinkEthernet:
      readEthernet(packet, fields);
      return;
    case kLinkLinuxSll:
    case kLinkLinuxSll2:
      readLinuxCooked(packet, linkType == kLinkLinuxSll2, fields);
      return;
    case kLinkRaw:
    case kLinkRawOpenBsd:
    case kLinkRawLinktype:
      readRawIp(packet, 0, fields);
      return;
    case kLinkIpv4:
      readRawIp(packet, 4, fields);
      return;
    case kLinkIpv6:
      readRawIp(packet, 6, fields);
      return;
    case kLinkPpp:
    case kLinkPppSerial:
      readPpp(packet, linkType == kLinkPppSerial, fields);
      return;
    case kLinkCiscoHdlc:
      readCiscoHdlc(packet, fields);
      return;
    case kLinkNull:
    case kLinkLoop:
      readLoopback(packet, linkType == kLinkLoop, fields);
      return;
    case kLinkIeee80211:
      readIeee80211(packet, RadioFlags{}, fields);
      return;
    case kLinkRadiotap:
      readRadiotap(packet, fields);
      return;
    case kLinkPrism:
    case kLinkAvs:
      readPrism(packet, linkType == kLinkAvs, fields);
      return;
  }
}

}  // namespace wiretune
