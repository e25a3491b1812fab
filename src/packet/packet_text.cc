// The reader walks a packet layer by layer, from the link header in, each
// layer a window over the captured bytes (`Layer`) that a header can only
// narrow: a read outside the window is refused by the window itself, so no
// printer checks a bound of its own beyond asking whether its header is
// there. Text goes through `Line`, which fills the caller's buffer and drops
// whatever does not fit. Numbers are written by hand: printf's family costs
// more than the rest of a line together.
//
// The forms follow tcpdump -nn without -v or -e where they are simple (its
// TCP line with absolute sequence numbers, as -S prints them, and without
// options); where tcpdump prints a protocol's contents at length, this
// reader names the protocol and stops.
#include "packet/packet_text.h"

#include <ctime>

#include "packet/packet_layers.h"
#include "packet/text_line.h"

namespace wiretune {
namespace {

// The layer window and the numbers that name links and protocols, shared
// with the reader of a packet's fields.
using namespace packet_layers;  // NOLINT(build/namespaces)

using text::Line;

// The two ends of a transport conversation, for printers above IP: the
// addresses, written once, with ports when the transport header is the first
// thing after the IP header.
struct Hosts {
  const std::uint8_t* source;
  const std::uint8_t* destination;
  bool ipv6;
  bool written = false;  // "src > dst: " is on the line already
};

void writeAddress(Line& line, const Hosts& hosts, const std::uint8_t* address) {
  if (hosts.ipv6) {
    line.ipv6(address);
  } else {
    line.ipv4(address);
  }
}

// "src > dst: ", unless already written.
void writeHosts(Line& line, Hosts& hosts) {
  if (hosts.written) return;
  writeAddress(line, hosts, hosts.source);
  line.put(" > ");
  writeAddress(line, hosts, hosts.destination);
  line.put(": ");
  hosts.written = true;
}

// "src.port > dst.port: ", or "port > port: " after extension headers,
// which wrote the addresses before them.
void writeEndpoints(Line& line, Hosts& hosts, std::uint16_t sourcePort,
                    std::uint16_t destinationPort) {
  if (!hosts.written) {
    writeAddress(line, hosts, hosts.source);
    line.put('.');
  }
  line.decimal(sourcePort);
  line.put(" > ");
  if (!hosts.written) {
    writeAddress(line, hosts, hosts.destination);
    line.put('.');
  }
  line.decimal(destinationPort);
  line.put(": ");
  hosts.written = true;
}

void writeLength(Line& line, std::uint32_t length) {
  line.put(", length ");
  line.decimal(length);
}

void describeTcp(Line& line, Layer tcp, Hosts& hosts) {
  if (!tcp.has(0, 4)) {
    writeHosts(line, hosts);
    line.put("[|tcp]");
    return;
  }
  writeEndpoints(line, hosts, tcp.u16(0), tcp.u16(2));
  if (!tcp.has(0, 20)) {
    line.put("[|tcp]");
    return;
  }
  const std::uint32_t headerLength =
      static_cast<std::uint32_t>(tcp.u8(12) >> 4) * 4;
  const std::uint8_t flags = tcp.u8(13);
  line.put("Flags [");
  // tcpdump's letters, in its order: FIN, SYN, RST, PSH, ACK, URG, ECE, CWR.
  static constexpr char kFlagLetters[] = "FSRP.UEW";
  if (flags == 0) line.put("none");
  for (int bit = 0; bit < 8; ++bit) {
    if (flags & (1 << bit)) line.put(kFlagLetters[bit]);
  }
  line.put(']');
  if (headerLength < 20) {
    line.put(", bad header length ");
    line.decimal(headerLength);
    return;
  }
  if (headerLength > tcp.wire) {
    line.put(", bad header length ");
    line.decimal(headerLength);
    line.put(" > ");
    line.decimal(tcp.wire);
    return;
  }
  const std::uint32_t payload = tcp.wire - headerLength;
  constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kAck = 0x10,
                         kUrg = 0x20;
  const std::uint32_t sequence = tcp.u32(4);
  if (payload > 0 || (flags & (kFin | kSyn | kRst))) {
    line.put(", seq ");
    line.decimal(sequence);
    if (payload > 0) {
      line.put(':');
      line.decimal(std::uint32_t(sequence + payload));
    }
  }
  if (flags & kAck) {
    line.put(", ack ");
    line.decimal(tcp.u32(8));
  }
  line.put(", win ");
  line.decimal(tcp.u16(14));
  if (flags & kUrg) {
    line.put(", urg ");
    line.decimal(tcp.u16(18));
  }
  writeLength(line, payload);
}

void describeUdp(Line& line, Layer udp, Hosts& hosts, bool fragmented) {
  if (!udp.has(0, 4)) {
    writeHosts(line, hosts);
    line.put("[|udp]");
    return;
  }
  writeEndpoints(line, hosts, udp.u16(0), udp.u16(2));
  if (!udp.has(0, 6)) {
    line.put("[|udp]");
    return;
  }
  // The UDP length field; a first fragment carries only part of what it
  // counts.
  const std::uint32_t length = udp.u16(4);
  if (length < 8) {
    line.put("UDP, bad length ");
    line.decimal(length);
  } else if (!fragmented && length > udp.wire) {
    line.put("UDP, bad length ");
    line.decimal(length - 8);
    line.put(" > ");
    line.decimal(udp.wire < 8 ? 0 : udp.wire - 8);
  } else {
    line.put("UDP");
    writeLength(line, length - 8);
  }
}

// "ICMP host 10.0.0.3 unreachable" and its kin: the words around the
// destination of the datagram that could not be delivered, by code.
struct UnreachableText {
  const char* before;
  const char* after;
};
constexpr UnreachableText kUnreachable[] = {
    {"net ", " unreachable"},
    {"host ", " unreachable"},
    {"", " protocol"},  // the protocol number and " unreachable" follow
    {"", ""},           // port: told from the datagram's own header
    {"", " unreachable - need to frag"},
    {"", " unreachable - source route failed"},
    {"net ", " unreachable - unknown"},
    {"host ", " unreachable - unknown"},
    {"", " unreachable - source host isolated"},
    {"net ", " unreachable - admin prohibited"},
    {"host ", " unreachable - admin prohibited"},
    {"net ", " unreachable - tos prohibited"},
    {"host ", " unreachable - tos prohibited"},
    {"host ", " unreachable - admin prohibited filter"},
    {"host ", " unreachable - host precedence violation"},
    {"host ", " unreachable - precedence cutoff"},
};

// The ICMP types told by name alone, by type number.
const char* icmpName(std::uint8_t type) {
  switch (type) {
    case 4:
      return "source quench";
    case 9:
      return "router advertisement";
    case 10:
      return "router solicitation";
    case 13:
      return "time stamp request";
    case 14:
      return "time stamp reply";
    case 15:
      return "information request";
    case 16:
      return "information reply";
    case 17:
      return "address mask request";
    case 18:
      return "address mask reply";
    case 42:
      return "extended echo request";
    case 43:
      return "extended echo reply";
  }
  return nullptr;
}

// Unreachable and redirect messages name the datagram they answer, whose IP
// header follows the 8 bytes of their own; false when it is cut short.
bool describeIcmpAboutDatagram(Line& line, const Layer& icmp, std::uint8_t type,
                               std::uint8_t code) {
  const Layer inner = icmp.after(8);
  const std::uint8_t* destination = inner.at(16, 4);
  if (destination == nullptr) return false;
  if (type == 5) {
    const std::uint8_t* gateway = icmp.at(4, 4);
    static constexpr const char* kRedirects[] = {
        "redirect ", "redirect ", "redirect-tos ", "redirect-tos "};
    static constexpr const char* kTo[] = {" to net ", " to host ", " to net ",
                                          " to host "};
    if (code > 3) {
      line.put("redirect ");
      line.ipv4(destination);
      line.put(" code ");
      line.decimal(code);
      return true;
    }
    line.put(kRedirects[code]);
    line.ipv4(destination);
    line.put(kTo[code]);
    line.ipv4(gateway);
    return true;
  }
  const std::uint8_t protocol = inner.u8(9);
  if (code == 3) {
    const std::uint32_t innerHeader = std::uint32_t{inner.u8(0) & 15u} * 4;
    if (!inner.has(innerHeader, 4)) return false;
    line.ipv4(destination);
    line.put(protocol == kProtoTcp   ? " tcp port "
             : protocol == kProtoUdp ? " udp port "
                                     : " protocol ");
    if (protocol != kProtoTcp && protocol != kProtoUdp) {
      line.decimal(protocol);
      line.put(" port ");
    }
    line.decimal(inner.u16(innerHeader + 2));
    line.put(" unreachable");
    return true;
  }
  if (code >= sizeof kUnreachable / sizeof kUnreachable[0]) {
    line.ipv4(destination);
    line.put(" unreachable - code ");
    line.decimal(code);
    return true;
  }
  line.put(kUnreachable[code].before);
  line.ipv4(destination);
  line.put(kUnreachable[code].after);
  if (code == 2) {
    line.put(' ');
    line.decimal(protocol);
    line.put(" unreachable");
  } else if (code == 4) {
    line.put(" (mtu ");
    line.decimal(icmp.u16(6));
    line.put(')');
  }
  return true;
}

void describeIcmp(Line& line, Layer icmp, Hosts& hosts) {
  writeHosts(line, hosts);
  if (!icmp.has(0, 2)) {
    line.put("[|icmp]");
    return;
  }
  const std::uint8_t type = icmp.u8(0);
  const std::uint8_t code = icmp.u8(1);
  line.put("ICMP ");
  switch (type) {
    case 0:
    case 8:
      line.put(type == 0 ? "echo reply" : "echo request");
      if (!icmp.has(0, 8)) {
        line.put(" [|icmp]");
        return;
      }
      line.put(", id ");
      line.decimal(icmp.u16(4));
      line.put(", seq ");
      line.decimal(icmp.u16(6));
      break;
    case 3:
    case 5:
      if (!describeIcmpAboutDatagram(line, icmp, type, code)) {
        line.put(type == 3 ? "unreachable [|icmp]" : "redirect [|icmp]");
        return;
      }
      break;
    case 11:
      line.put(code == 0   ? "time exceeded in-transit"
               : code == 1 ? "ip reassembly time exceeded"
                           : "time exceeded");
      break;
    case 12:
      line.put("parameter problem");
      if (icmp.has(4, 1)) {
        line.put(" - octet ");
        line.decimal(icmp.u8(4));
      }
      break;
    default:
      if (const char* name = icmpName(type)) {
        line.put(name);
      } else {
        line.put("type-#");
        line.decimal(type);
      }
  }
  writeLength(line, icmp.wire);
}

const char* icmp6Name(std::uint8_t type) {
  switch (type) {
    case 1:
      return "destination unreachable";
    case 2:
      return "packet too big";
    case 3:
      return "time exceeded in-transit";
    case 4:
      return "parameter problem";
    case 128:
      return "echo request";
    case 129:
      return "echo reply";
    case 130:
      return "multicast listener query";
    case 131:
      return "multicast listener report";
    case 132:
      return "multicast listener done";
    case 133:
      return "router solicitation";
    case 134:
      return "router advertisement";
    case 135:
      return "neighbor solicitation";
    case 136:
      return "neighbor advertisement";
    case 137:
      return "redirect";
    case 138:
      return "router renumbering";
    case 139:
      return "who-are-you request";
    case 140:
      return "who-are-you reply";
    case 141:
      return "inverse neighbor solicitation";
    case 142:
      return "inverse neighbor advertisement";
    case 143:
      return "multicast listener report v2";
    case 144:
      return "ha discovery request";
    case 145:
      return "ha discovery reply";
    case 146:
      return "mobile router solicitation";
    case 147:
      return "mobile router advertisement";
    case 160:
      return "extended echo request";
    case 161:
      return "extended echo reply";
  }
  return nullptr;
}

void describeIcmp6(Line& line, Layer icmp, Hosts& hosts) {
  writeHosts(line, hosts);
  line.put("ICMP6, ");
  if (!icmp.has(0, 1)) {
    line.put("[|icmp6]");
    return;
  }
  const std::uint8_t type = icmp.u8(0);
  if (const char* name = icmp6Name(type)) {
    line.put(name);
  } else {
    line.put("unknown icmp6 type (");
    line.decimal(type);
    line.put(')');
  }
  switch (type) {
    case 2:  // packet too big
      if (!icmp.has(4, 4)) {
        line.put(" [|icmp6]");
        return;
      }
      line.put(", mtu ");
      line.decimal(icmp.u32(4));
      break;
    case 128:  // echo request, reply
    case 129:
      if (!icmp.has(4, 4)) {
        line.put(" [|icmp6]");
        return;
      }
      line.put(", id ");
      line.decimal(icmp.u16(4));
      line.put(", seq ");
      line.decimal(icmp.u16(6));
      break;
    case 135:  // neighbor solicitation, advertisement: the target
    case 136:
      if (const std::uint8_t* target = icmp.at(8, 16)) {
        line.put(type == 135 ? ", who has " : ", tgt is ");
        line.ipv6(target);
      } else {
        line.put(" [|icmp6]");
        return;
      }
      break;
  }
  writeLength(line, icmp.wire);
}

// What follows an IP header, once its addresses are known.
void describeProtocol(Line& line, std::uint8_t protocol, Layer payload,
                      Hosts& hosts, bool fragmented) {
  switch (protocol) {
    case kProtoTcp:
      describeTcp(line, payload, hosts);
      return;
    case kProtoUdp:
      describeUdp(line, payload, hosts, fragmented);
      return;
    case kProtoIcmp:
      if (!hosts.ipv6) {
        describeIcmp(line, payload, hosts);
        return;
      }
      break;
    case kProtoIcmp6:
      if (hosts.ipv6) {
        describeIcmp6(line, payload, hosts);
        return;
      }
      break;
  }
  writeHosts(line, hosts);
  line.put("ip-proto-");
  line.decimal(protocol);
  writeLength(line, payload.wire);
}

// Writes the start of an IP line ("IP " or "IP6 "), and false with the line
// finished when the header is cut before `fixedLength` bytes or is of
// another version.
bool beginIp(Line& line, const Layer& ip, unsigned version,
             std::uint32_t fixedLength) {
  const char* cut = version == 4 ? "[|ip]" : "[|ip6]";
  line.put(version == 4 ? "IP" : "IP6");
  if (!ip.has(0, 1)) {
    line.put(' ');
    line.put(cut);
    return false;
  }
  if (ip.u8(0) >> 4 != version) {
    line.put(", bad version ");
    line.decimal(ip.u8(0) >> 4);
    writeLength(line, ip.wire);
    return false;
  }
  line.put(' ');
  if (!ip.has(0, fixedLength)) {
    line.put(cut);
    return false;
  }
  return true;
}

void describeIpv4(Line& line, Layer ip) {
  if (!beginIp(line, ip, 4, 20)) return;
  Hosts hosts{ip.data + 12, ip.data + 16, false};
  const std::uint32_t headerLength = std::uint32_t{ip.u8(0) & 15u} * 4;
  if (headerLength < 20) {
    writeHosts(line, hosts);
    line.put("bad header length ");
    line.decimal(headerLength);
    return;
  }
  // Segmentation offload leaves the total length 0 in packets captured on
  // the sending host; the wire length is all there is then.
  std::uint32_t totalLength = ip.u16(2);
  if (totalLength == 0) totalLength = ip.wire;
  if (totalLength < headerLength) {
    writeHosts(line, hosts);
    line.put("bad length ");
    line.decimal(totalLength);
    return;
  }
  if (!ip.has(0, headerLength)) {
    writeHosts(line, hosts);
    line.put("[|ip]");
    return;
  }
  const Layer payload = ip.limitedTo(totalLength).after(headerLength);
  const std::uint8_t protocol = ip.u8(9);
  const std::uint16_t fragment = ip.u16(6);
  const std::uint32_t offset = std::uint32_t{fragment & 0x1fffu} * 8;
  const bool moreFragments = (fragment & 0x2000) != 0;
  if (offset == 0) {
    describeProtocol(line, protocol, payload, hosts, moreFragments);
  } else {
    // Only the first fragment carries the next header.
    writeHosts(line, hosts);
    line.put("ip-proto-");
    line.decimal(protocol);
  }
  if (offset != 0 || moreFragments) {
    line.put(" (frag ");
    line.decimal(ip.u16(4));
    line.put(':');
    line.decimal(payload.wire);
    line.put('@');
    line.decimal(offset);
    if (moreFragments) line.put('+');
    line.put(')');
  }
}

// IPsec's "AH(spi=0x...,seq=0x...)" (or ESP's) from the two words at `at`;
// false with `cut` written when the header ends before them.
bool writeSecurity(Line& line, const Layer& header, std::uint32_t at,
                   const char* name, const char* cut) {
  if (!header.has(0, at + 8)) {
    line.put(cut);
    return false;
  }
  line.put(name);
  line.put("(spi=0x");
  line.hex(header.u32(at), 8);
  line.put(",seq=0x");
  line.hex(header.u32(at + 4), 1);
  line.put(')');
  return true;
}

void describeIpv6(Line& line, Layer ip) {
  if (!beginIp(line, ip, 6, 40)) return;
  Hosts hosts{ip.data + 8, ip.data + 24, true};
  // A payload length of 0 is a jumbogram's (or offload's): the wire tells.
  const std::uint32_t payloadLength = ip.u16(4);
  Layer payload = ip.after(40);
  if (payloadLength != 0) payload = payload.limitedTo(payloadLength);
  std::uint8_t next = ip.u8(6);
  bool fragmented = false;
  for (int headers = 0;; ++headers) {
    // Transport headers first after IP carry the addresses with their
    // ports; anything else has them written before it.
    if (next != kProtoTcp && next != kProtoUdp) writeHosts(line, hosts);
    if (headers == kMaxExtensionHeaders) {
      line.put("[|ip6]");
      return;
    }
    std::uint32_t length = 0;
    switch (next) {
      case kProtoHopByHop:
      case kProtoDestination:
      case kProtoRouting:
        if (!payload.has(0, 4)) {
          line.put(next == kProtoHopByHop  ? "[|hbhopt]"
                   : next == kProtoRouting ? "[|srcrt]"
                                           : "[|dstopt]");
          return;
        }
        if (next == kProtoRouting) {
          line.put("srcrt (len=");
          line.decimal(payload.u8(1));
          line.put(", type=");
          line.decimal(payload.u8(2));
          line.put(", segleft=");
          line.decimal(payload.u8(3));
          line.put(") ");
        } else {
          line.put(next == kProtoHopByHop ? "HBH " : "DSTOPT ");
        }
        length = (std::uint32_t{payload.u8(1)} + 1) * 8;
        break;
      case kProtoFragment: {
        if (!payload.has(0, 8)) {
          line.put("[|frag]");
          return;
        }
        const std::uint32_t offset = payload.u16(2) & 0xfff8u;
        line.put("frag (");
        line.decimal(offset);
        line.put('|');
        line.decimal(payload.wire < 8 ? 0 : payload.wire - 8);
        line.put(')');
        // Only the first fragment carries the next header.
        if (offset != 0) return;
        line.put(' ');
        fragmented = true;
        length = 8;
        break;
      }
      case kProtoAh:
        if (!writeSecurity(line, payload, 4, "AH", "[|ah]")) return;
        line.put(": ");
        length = (std::uint32_t{payload.u8(1)} + 2) * 4;
        break;
      case kProtoEsp:
        if (!writeSecurity(line, payload, 0, "ESP", "[|esp]")) return;
        writeLength(line, payload.wire);
        return;
      case kProtoNoNext:
        line.put("no next header");
        return;
      default:
        describeProtocol(line, next, payload, hosts, fragmented);
        return;
    }
    next = payload.u8(0);
    payload = payload.after(length);
  }
}

// ARP and RARP for IPv4 over Ethernet, the only kind seen in practice;
// others by their numbers.
void describeArp(Line& line, Layer arp, bool reverse) {
  line.put(reverse ? "RARP, " : "ARP, ");
  if (!arp.has(0, 8)) {
    line.put("[|arp]");
    return;
  }
  const std::uint16_t hardware = arp.u16(0);
  const std::uint16_t protocol = arp.u16(2);
  const std::uint16_t operation = arp.u16(6);
  if ((hardware != 1 && hardware != 6) || protocol != kEtherIpv4 ||
      arp.u8(4) != 6 || arp.u8(5) != 4) {
    line.put("hardware type ");
    line.decimal(hardware);
    line.put(", protocol 0x");
    line.hex(protocol, 4);
    line.put(", opcode ");
    line.decimal(operation);
    writeLength(line, arp.wire);
    return;
  }
  const std::uint8_t* fields = arp.at(8, 20);
  if (fields == nullptr) {
    line.put("[|arp]");
    return;
  }
  const std::uint8_t* senderMac = fields;
  const std::uint8_t* senderIp = fields + 6;
  const std::uint8_t* targetMac = fields + 10;
  const std::uint8_t* targetIp = fields + 16;
  switch (operation) {
    case 1: {
      line.put("Request who-has ");
      line.ipv4(targetIp);
      bool known = false;
      for (int i = 0; i < 6; ++i) known = known || targetMac[i] != 0;
      if (known) {
        line.put(" (");
        line.mac(targetMac);
        line.put(')');
      }
      line.put(" tell ");
      line.ipv4(senderIp);
      break;
    }
    case 2:
      line.put("Reply ");
      line.ipv4(senderIp);
      line.put(" is-at ");
      line.mac(senderMac);
      break;
    case 3:
      line.put("Reverse Request who-is ");
      line.mac(targetMac);
      line.put(" tell ");
      line.mac(senderMac);
      break;
    case 4:
      line.put("Reverse Reply ");
      line.mac(targetMac);
      line.put(" at ");
      line.ipv4(targetIp);
      break;
    default:
      line.put("opcode ");
      line.decimal(operation);
  }
  writeLength(line, arp.wire);
}

// The network layer an ethertype names, after any VLAN tags. `frameLength`
// is the whole packet's, which unknown types are told with.
void describeEthertype(Line& line, std::uint16_t type, Layer layer,
                       std::uint32_t frameLength) {
  for (int tags = 0; tags < kMaxVlanTags; ++tags) {
    if (type != kEtherVlan && type != kEtherQinQ && type != kEtherQinQOld) {
      break;
    }
    if (!layer.has(0, 4)) {
      line.put("[|vlan]");
      return;
    }
    line.put("vlan ");
    line.decimal(layer.u16(0) & 0x0fffu);
    line.put(", ");
    type = layer.u16(2);
    layer = layer.after(4);
  }
  switch (type) {
    case kEtherIpv4:
      describeIpv4(line, layer);
      return;
    case kEtherIpv6:
      describeIpv6(line, layer);
      return;
    case kEtherArp:
    case kEtherRarp:
      describeArp(line, layer, type == kEtherRarp);
      return;
  }
  line.put("ethertype 0x");
  line.hex(type, 4);
  writeLength(line, frameLength);
}

// An 802.2 LLC header, as after an 802.3 length field: SNAP with an
// ethertype goes on to that network layer, anything else is named by its
// service access points. `length` is the LLC part's length on the wire.
void describeLlc(Line& line, Layer llc, std::uint32_t frameLength) {
  if (!llc.has(0, 3)) {
    line.put("[|llc]");
    return;
  }
  const std::uint8_t destination = llc.u8(0);
  const std::uint8_t source = llc.u8(1);
  if (destination == 0xaa && source == 0xaa && llc.u8(2) == 0x03) {
    if (!llc.has(0, 8)) {
      line.put("[|snap]");
      return;
    }
    if (llc.u8(3) == 0 && llc.u8(4) == 0 && llc.u8(5) == 0) {
      describeEthertype(line, llc.u16(6), llc.after(8), frameLength);
      return;
    }
  }
  line.put("LLC, dsap 0x");
  line.hex(destination, 2);
  line.put(", ssap 0x");
  line.hex(source, 2);
  writeLength(line, llc.wire);
}

void describeEthernet(Line& line, Layer frame) {
  if (!frame.has(0, 14)) {
    line.put("[|ether]");
    return;
  }
  const std::uint16_t type = frame.u16(12);
  const Layer rest = frame.after(14);
  if (type <= kMaxEtherLength) {
    describeLlc(line, rest.limitedTo(type), frame.wire);
  } else {
    describeEthertype(line, type, rest, frame.wire);
  }
}

// Linux cooked headers: the protocol, an ethertype from 0x0600 up; below
// it, Linux's own numbers, of which 802.2 LLC is the one worth reading.
// Version 2 also says which way the packet went, as tcpdump shows it (its
// interface index names an interface of the capturing host, not this one).
void describeLinuxCooked(Line& line, Layer packet, bool version2) {
  const std::uint32_t headerLength = version2 ? 20 : 16;
  if (!packet.has(0, headerLength)) {
    line.put(version2 ? "[|sll2]" : "[|sll]");
    return;
  }
  if (version2) {
    static constexpr const char* kDirections[] = {"In ", "B ", "M ", "P ",
                                                  "Out "};
    const std::uint8_t direction = packet.u8(10);
    if (direction < 5) line.put(kDirections[direction]);
  }
  const std::uint16_t protocol = packet.u16(version2 ? 0 : 14);
  const Layer rest = packet.after(headerLength);
  if (protocol >= 0x0600) {
    describeEthertype(line, protocol, rest, packet.wire);
  } else if (protocol == kLinuxLlc) {
    describeLlc(line, rest, packet.wire);
  } else {
    line.put("Linux cooked protocol 0x");
    line.hex(protocol, 4);
    writeLength(line, packet.wire);
  }
}

// Loopback headers hold the address family (see loopbackFamily).
void describeLoopback(Line& line, Layer packet, bool networkOrder) {
  if (!packet.has(0, 4)) {
    line.put(networkOrder ? "[|loop]" : "[|null]");
    return;
  }
  const std::uint32_t family = loopbackFamily(packet, networkOrder);
  const Layer rest = packet.after(4);
  if (isLoopbackIpv4(family)) {
    describeIpv4(line, rest);
    return;
  }
  if (isLoopbackIpv6(family)) {
    describeIpv6(line, rest);
    return;
  }
  line.put("AF ");
  line.decimal(family);
  writeLength(line, packet.wire);
}

// Raw IP: the version nibble says which, unless the link type already has.
void describeRawIp(Line& line, Layer packet, int onlyVersion) {
  if (!packet.has(0, 1)) {
    line.put("[|ip]");
    return;
  }
  const int version = onlyVersion != 0 ? onlyVersion : packet.u8(0) >> 4;
  switch (version) {
    case 4:
      describeIpv4(line, packet);
      return;
    case 6:
      describeIpv6(line, packet);
      return;
  }
  line.put("raw IP version ");
  line.decimal(packet.u8(0) >> 4);
  writeLength(line, packet.wire);
}

// Cisco HDLC: address, control, and an ethertype, where 0x8035 is Cisco's
// own keepalive protocol (SLARP), not RARP.
void describeCiscoHdlc(Line& line, Layer packet) {
  if (!packet.has(0, 4)) {
    line.put("[|chdlc]");
    return;
  }
  const std::uint16_t protocol = packet.u16(2);
  const Layer rest = packet.after(4);
  if (protocol == kEtherIpv4) {
    describeIpv4(line, rest);
  } else if (protocol == kEtherIpv6) {
    describeIpv6(line, rest);
  } else {
    line.put("Cisco HDLC protocol 0x");
    line.hex(protocol, 4);
    writeLength(line, packet.wire);
  }
}

// PPP: an optional address and control field (0xff 0x03), then the
// protocol in one byte (odd) or two. On serial links a first byte of 0x0f
// or 0x8f marks Cisco HDLC framing instead.
void describePpp(Line& line, Layer packet, bool serial) {
  if (!packet.has(0, 2)) {
    line.put("[|ppp]");
    return;
  }
  if (serial && (packet.u8(0) == 0x0f || packet.u8(0) == 0x8f)) {
    describeCiscoHdlc(line, packet);
    return;
  }
  std::uint16_t protocol;
  Layer rest;
  if (!readPppProtocol(packet, &protocol, &rest)) {
    line.put("[|ppp]");
    return;
  }
  if (protocol == kPppIpv4) {
    describeIpv4(line, rest);
  } else if (protocol == kPppIpv6) {
    describeIpv6(line, rest);
  } else {
    line.put("PPP protocol 0x");
    line.hex(protocol, 4);
    writeLength(line, packet.wire);
  }
}

// The longest SSID the standard allows; of a longer one, as much is shown.
constexpr std::uint32_t kMaxSsid = 32;

// "Beacon [|802.11]" and its kin: a frame's name, cut after it.
void writeCut80211(Line& line, const char* name) {
  line.put(name);
  line.put(" [|802.11]");
}

// What is named of a frame whose body is encrypted: its kind and the
// body's length, as the contents are not to be read.
void writeProtected(Line& line, const char* name, const Layer& body) {
  line.put(name);
  line.put(", protected");
  writeLength(line, body.wire);
}

// " (ADDRESS)", the sender of a management frame, as tcpdump shows it after
// some frames' names.
void writeSender(Line& line, const Layer& frame) {
  line.put(" (");
  line.mac(frame.data + 10);
  line.put(')');
}

void writeStatus(Line& line, std::uint16_t status) {
  if (status == 0) {
    line.put("Successful");
  } else {
    line.put("status ");
    line.decimal(status);
  }
}

// The elements after a management frame's fixed fields, walked to their
// end: the first SSID and the channel of the DS parameter set.
struct Elements {
  const std::uint8_t* ssid = nullptr;
  std::uint32_t ssidLength = 0;
  int channel = -1;
  bool cut = false;  // the captured bytes end before the elements do
};

Elements readElements(const Layer& elements) {
  constexpr std::uint8_t kSsid = 0, kDsParameters = 3;
  Elements found;
  std::uint32_t offset = 0;
  while (offset < elements.captured) {
    if (!elements.has(offset, 2) ||
        !elements.has(offset + 2, elements.u8(offset + 1))) {
      found.cut = true;
      return found;
    }
    const std::uint8_t id = elements.u8(offset);
    const std::uint8_t length = elements.u8(offset + 1);
    if (id == kSsid && found.ssid == nullptr) {
      found.ssid = elements.data + offset + 2;
      found.ssidLength = length < kMaxSsid ? length : kMaxSsid;
    } else if (id == kDsParameters && length >= 1 && found.channel < 0) {
      found.channel = elements.u8(offset + 2);
    }
    offset += 2 + length;
  }
  found.cut = elements.captured < elements.wire;
  return found;
}

// " (SSID)", when the frame has one.
void writeSsid(Line& line, const Elements& elements) {
  if (elements.ssid == nullptr) return;
  line.put(" (");
  line.escaped(elements.ssid, elements.ssidLength);
  line.put(')');
}

const char* actionCategoryName(std::uint8_t category) {
  static constexpr const char* kNames[] = {"Spectrum Management",
                                           "QoS",
                                           "DLS",
                                           "BA",
                                           "Public",
                                           "Radio Measurement",
                                           "Fast BSS Transition",
                                           "HT",
                                           "SA Query",
                                           "Protected Public",
                                           "WNM",
                                           "Unprotected WNM",
                                           "TDLS",
                                           "Mesh",
                                           "Multihop",
                                           "Self-protected",
                                           "DMG",
                                           nullptr,
                                           "Fast Session Transfer",
                                           "Robust AV Streaming",
                                           "Unprotected DMG",
                                           "VHT"};
  if (category < sizeof kNames / sizeof kNames[0]) return kNames[category];
  if (category == 126) return "Vendor Protected";
  if (category == 127) return "Vendor";
  return nullptr;
}

// Management frames: the forms of tcpdump -nn, without the rates it lists
// and with status and reason codes as numbers.
void describeManagement(Line& line, const Layer& frame, unsigned subtype,
                        std::uint8_t flags, bool pad) {
  static constexpr const char* kNames[16] = {"Assoc Request",
                                             "Assoc Response",
                                             "ReAssoc Request",
                                             "ReAssoc Response",
                                             "Probe Request",
                                             "Probe Response",
                                             "Timing Advertisement",
                                             nullptr,
                                             "Beacon",
                                             "ATIM",
                                             "Disassociation",
                                             "Authentication",
                                             "DeAuthentication",
                                             "Action",
                                             "Action No Ack",
                                             nullptr};
  const char* name = kNames[subtype];
  if (name == nullptr) {
    line.put("Management subtype ");
    line.decimal(subtype);
    writeLength(line, frame.wire);
    return;
  }
  std::uint32_t headerLength = (flags & kOrder) != 0 ? 28 : 24;
  if (pad) headerLength = (headerLength + 3) & ~3u;
  if (!frame.has(0, headerLength)) {
    writeCut80211(line, name);
    return;
  }
  const Layer body = frame.after(headerLength);
  if ((flags & kProtected) != 0) {
    writeProtected(line, name, body);
    return;
  }
  // The fixed fields before the elements, by subtype; 0 for the frames
  // that are only named.
  static constexpr std::uint8_t kFixed[16] = {4,  6, 10, 6, 0, 12, 0, 0,
                                              12, 0, 2,  6, 2, 2,  2, 0};
  line.put(name);
  if (!body.has(0, kFixed[subtype])) {
    line.put(" [|802.11]");
    return;
  }
  switch (subtype) {
    case 0:  // association, reassociation and probe requests
    case 2:
    case 4: {
      const Elements elements = readElements(body.after(kFixed[subtype]));
      writeSsid(line, elements);
      if (subtype == 2) {
        line.put(" AP : ");
        line.mac(body.data + 4);
      }
      if (elements.cut) line.put(" [|802.11]");
      return;
    }
    case 1:  // association and reassociation responses
    case 3:
      line.put(" AID(");
      line.hex(body.le16(4) & 0x3fffu, 1);
      line.put("): ");
      writeStatus(line, body.le16(2));
      return;
    case 5:  // probe response, beacon
    case 8: {
      const Elements elements = readElements(body.after(12));
      const std::uint16_t capabilities = body.le16(10);
      writeSsid(line, elements);
      if (subtype == 8) line.put((capabilities & 1) != 0 ? " ESS" : " IBSS");
      if (elements.channel >= 0) {
        line.put(" CH: ");
        line.decimal(static_cast<std::uint64_t>(elements.channel));
      }
      if ((capabilities & 0x10) != 0) line.put(", PRIVACY");
      if (elements.cut) line.put(" [|802.11]");
      return;
    }
    case 10:  // disassociation, deauthentication
    case 12:
      if (subtype == 12) writeSender(line, frame);
      line.put(": reason ");
      line.decimal(body.le16(0));
      return;
    case 11: {
      static constexpr const char* kAlgorithms[] = {
          "Open System", "Shared Key", "Fast BSS Transition", "SAE"};
      const std::uint16_t algorithm = body.le16(0);
      line.put(" (");
      if (algorithm < sizeof kAlgorithms / sizeof kAlgorithms[0]) {
        line.put(kAlgorithms[algorithm]);
      } else {
        line.put("algorithm ");
        line.decimal(algorithm);
      }
      line.put(")-");
      line.decimal(body.le16(2));
      // A status of 0 goes unsaid: success, or a request's unused field.
      if (body.le16(4) != 0) {
        line.put(": ");
        writeStatus(line, body.le16(4));
      }
      return;
    }
    case 13:  // action, with or without an acknowledgement
    case 14: {
      writeSender(line, frame);
      line.put(": ");
      const std::uint8_t category = body.u8(0);
      if (const char* categoryName = actionCategoryName(category)) {
        line.put(categoryName);
      } else {
        line.put("Reserved(");
        line.decimal(category);
        line.put(')');
      }
      line.put(" Act#");
      line.decimal(body.u8(1));
      return;
    }
  }
}

// Control frames: named, with the address tcpdump -nn shows of each.
void describeControl(Line& line, const Layer& frame, unsigned subtype) {
  struct Kind {
    const char* name;
    const char* label;  // before the address shown; null: none shown
    std::uint8_t at;    // where that address is
  };
  static constexpr Kind kKinds[16] = {{nullptr, nullptr, 0},
                                      {nullptr, nullptr, 0},
                                      {"Trigger", nullptr, 0},
                                      {"TACK", nullptr, 0},
                                      {"Beamforming Report Poll", nullptr, 0},
                                      {"VHT NDP Announcement", nullptr, 0},
                                      {"Control Frame Extension", nullptr, 0},
                                      {"Control Wrapper", nullptr, 0},
                                      {"BAR", " RA:", 4},
                                      {"BA", " RA:", 4},
                                      {"Power Save-Poll", nullptr, 0},
                                      {"Request-To-Send", " TA:", 10},
                                      {"Clear-To-Send", " RA:", 4},
                                      {"Acknowledgment", " RA:", 4},
                                      {"CF-End", " RA:", 4},
                                      {"CF-End+CF-Ack", " RA:", 4}};
  constexpr unsigned kBlockAckRequest = 8, kPsPoll = 10;
  const Kind& kind = kKinds[subtype];
  if (kind.name == nullptr) {
    line.put("Control subtype ");
    line.decimal(subtype);
    writeLength(line, frame.wire);
    return;
  }
  // Only the fields shown are asked for: the block ack request's control
  // and starting sequence end at 20, the poll's association ID is at 2.
  const std::uint32_t needed = subtype == kBlockAckRequest ? 20
                               : subtype == kPsPoll        ? 4
                               : kind.label != nullptr     ? kind.at + 6u
                                                           : 0;
  if (!frame.has(0, needed)) {
    writeCut80211(line, kind.name);
    return;
  }
  line.put(kind.name);
  if (kind.label != nullptr) {
    line.put(kind.label);
    line.mac(frame.data + kind.at);
  }
  if (subtype == kBlockAckRequest) {
    line.put(" TA:");
    line.mac(frame.data + 10);
    line.put(" CTL(");
    line.hex(frame.le16(16), 1);
    line.put(") SEQ(");
    line.decimal(frame.le16(18));
    line.put(')');
  } else if (subtype == kPsPoll) {
    line.put(" AID(");
    line.hex(frame.le16(2), 1);
    line.put(')');
  }
}

// Data frames: what they carry, in its 802.2 LLC/SNAP header, read as an
// Ethernet payload is; those without a body (null functions, polls) by
// name; those with an encrypted body by name and length.
void describeData(Line& line, const Layer& frame, unsigned subtype,
                  std::uint8_t flags, bool pad) {
  static constexpr const char* kNames[16] = {"Data",
                                             "Data+CF-Ack",
                                             "Data+CF-Poll",
                                             "Data+CF-Ack+CF-Poll",
                                             "Null function",
                                             "CF-Ack",
                                             "CF-Poll",
                                             "CF-Ack+CF-Poll",
                                             "QoS Data",
                                             "QoS Data+CF-Ack",
                                             "QoS Data+CF-Poll",
                                             "QoS Data+CF-Ack+CF-Poll",
                                             "QoS Null function",
                                             nullptr,
                                             "QoS CF-Poll",
                                             "QoS CF-Ack+CF-Poll"};
  const char* name = kNames[subtype];
  if (name == nullptr) {
    line.put("Data subtype ");
    line.decimal(subtype);
    writeLength(line, frame.wire);
    return;
  }
  if ((subtype & kDataNoBody) != 0) {
    line.put(name);
    return;
  }
  const std::uint32_t headerLength = wifiDataHeaderLength(subtype, flags, pad);
  if (!frame.has(0, headerLength)) {
    writeCut80211(line, name);
    return;
  }
  const Layer body = frame.after(headerLength);
  if ((flags & kProtected) != 0) {
    writeProtected(line, name, body);
    return;
  }
  if (body.wire == 0) {
    line.put(name);
    return;
  }
  // An aggregate of several packets, each after a header as 802.3's
  // (destination, source, length): the first is shown.
  if ((subtype & kDataQos) != 0 &&
      (frame.u8(wifiQosOffset(flags)) & kAggregate) != 0) {
    line.put("A-MSDU, ");
    if (!body.has(0, 14)) {
      line.put("[|802.11]");
      return;
    }
    describeLlc(line, body.after(14).limitedTo(body.u16(12)), frame.wire);
    return;
  }
  describeLlc(line, body, frame.wire);
}

// An 802.11 frame, after any radio header; `radio` from that header.
void describeIeee80211(Line& line, Layer frame, RadioFlags radio) {
  if (radio.fcs) frame = frame.limitedTo(frame.wire < 4 ? 0 : frame.wire - 4);
  if (!frame.has(0, 2)) {
    line.put("[|802.11]");
    return;
  }
  const std::uint8_t control = frame.u8(0);
  const std::uint8_t flags = frame.u8(1);
  const unsigned version = control & 3u;
  const unsigned type = control >> 2 & 3u;
  const unsigned subtype = control >> 4;
  if (version != 0) {
    line.put("802.11 version ");
    line.decimal(version);
    writeLength(line, frame.wire);
    return;
  }
  switch (type) {
    case 0:
      describeManagement(line, frame, subtype, flags, radio.pad);
      return;
    case 1:
      describeControl(line, frame, subtype);
      return;
    case 2:
      describeData(line, frame, subtype, flags, radio.pad);
      return;
  }
  line.put("Extension subtype ");
  line.decimal(subtype);
  writeLength(line, frame.wire);
}

// Of the fields tcpdump shows first, the rate, the channel's frequency and
// the signal ("54.0 Mb/s 2437 MHz -40dBm signal "); and the flags that tell
// how to read the frame. `header` is the radiotap header alone.
RadioFlags describeRadiotapFields(Line& line, const Layer& header) {
  const RadiotapOffsets offsets = radiotapOffsets(header);
  if (const int at = offsets.offset[kRadiotapRate]; at >= 0) {
    const std::uint8_t rate = header.u8(static_cast<std::uint32_t>(at));
    // Some drivers put an MCS index here, not a rate.
    if (rate >= 0x80 && rate <= 0x8f) {
      line.put("MCS ");
      line.decimal(rate & 0x7fu);
      line.put(' ');
    } else {
      line.decimal(rate / 2u);
      line.put(rate & 1 ? ".5" : ".0");
      line.put(" Mb/s ");
    }
  }
  if (const int at = offsets.offset[kRadiotapChannel]; at >= 0) {
    line.decimal(header.le16(static_cast<std::uint32_t>(at)));
    line.put(" MHz ");
  }
  if (const int at = offsets.offset[kRadiotapSignal]; at >= 0) {
    const int signal =
        static_cast<std::int8_t>(header.u8(static_cast<std::uint32_t>(at)));
    if (signal < 0) line.put('-');
    line.decimal(static_cast<std::uint64_t>(signal < 0 ? -signal : signal));
    line.put("dBm signal ");
  }
  return radiotapFlags(header, offsets);
}

// Radiotap: a header of its own length, little-endian, then the frame.
//
// This and describePrism are called from describePacket alone, which the
// compiler would take as a reason to inline them there; not inlined, they
// leave its registers alone, which every packet of every link type would
// otherwise save and restore (8 instructions of Ethernet's 1800 a line).
[[gnu::noinline]] void describeRadiotap(Line& line, Layer packet) {
  if (!packet.has(0, 8)) {
    line.put("[|802.11_radio]");
    return;
  }
  const std::uint32_t length = packet.le16(2);
  if (length < 8 || length > packet.wire) {
    line.put("bad radiotap header length ");
    line.decimal(length);
    return;
  }
  if (!packet.has(0, length)) {
    line.put("[|802.11_radio]");
    return;
  }
  const RadioFlags radio =
      describeRadiotapFields(line, packet.limitedTo(length));
  describeIeee80211(line, packet.after(length), radio);
}

// Prism's monitor header, 144 bytes, or AVS's, which Prism captures may
// hold too: a magic number, then its own length, big-endian. Nothing in
// either is shown.
[[gnu::noinline]] void describePrism(Line& line, Layer packet, bool avs) {
  constexpr std::uint32_t kPrismLength = 144;
  constexpr std::uint32_t kAvsMagic1 = 0x80211001, kAvsMagic2 = 0x80211002;
  const char* cut = avs ? "[|802.11_radio_avs]" : "[|prism]";
  if (!packet.has(0, 4)) {
    line.put(cut);
    return;
  }
  std::uint32_t length = kPrismLength;
  const std::uint32_t magic = packet.u32(0);
  if (avs || magic == kAvsMagic1 || magic == kAvsMagic2) {
    cut = "[|802.11_radio_avs]";
    if (!packet.has(0, 8)) {
      line.put(cut);
      return;
    }
    length = packet.u32(4);
    if (length < 8 || length > packet.wire) {
      line.put("bad AVS header length ");
      line.decimal(length);
      return;
    }
  }
  if (!packet.has(0, length)) {
    line.put(cut);
    return;
  }
  describeIeee80211(line, packet.after(length), RadioFlags{});
}

void writeTwoDigits(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

std::size_t formatCaptureTime(std::int64_t timeMicros, char* out,
                              std::size_t size) {
  std::int64_t seconds = timeMicros / 1000000;
  std::int64_t micros = timeMicros % 1000000;
  if (micros < 0) {
    micros += 1000000;
    --seconds;
  }
  // "HH:MM:SS" of the last second converted; packets come in order, many
  // to a second.
  thread_local std::int64_t cachedSecond = 0;
  thread_local bool cached = false;
  thread_local char clock[8];
  if (!cached || seconds != cachedSecond) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local;
    int hour, minute, second;
    if (localtime_r(&time, &local) != nullptr) {
      hour = local.tm_hour;
      minute = local.tm_min;
      second = local.tm_sec;
    } else {
      // Beyond what the C library converts (years past 2^31): the UTC
      // clock time, which needs no calendar.
      const std::int64_t ofDay = (seconds % 86400 + 86400) % 86400;
      hour = static_cast<int>(ofDay / 3600);
      minute = static_cast<int>(ofDay / 60 % 60);
      second = static_cast<int>(ofDay % 60);
    }
    writeTwoDigits(clock, hour);
    clock[2] = ':';
    writeTwoDigits(clock + 3, minute);
    clock[5] = ':';
    // A leap second reads as 60, as localtime gives it.
    writeTwoDigits(clock + 6, second);
    cachedSecond = seconds;
    cached = true;
  }
  char text[15];
  for (int i = 0; i < 8; ++i) text[i] = clock[i];
  text[8] = '.';
  std::int64_t rest = micros;
  for (int i = 14; i >= 9; --i) {
    text[i] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  Line line(out, size);
  for (char c : text) line.put(c);
  return line.finish();
}

std::size_t describePacket(int linkType, const std::uint8_t* data,
                           std::uint32_t caplen, std::uint32_t len, char* out,
                           std::size_t size) {
  Line line(out, size);
  // A damaged file can say fewer bytes were on the wire than were captured.
  const Layer packet{data, caplen, len > caplen ? len : caplen};
  switch (linkType) {
    case kLinkEthernet:
      describeEthernet(line, packet);
      break;
    case kLinkLinuxSll:
    case kLinkLinuxSll2:
      describeLinuxCooked(line, packet, linkType == kLinkLinuxSll2);
      break;
    case kLinkRaw:
    case kLinkRawOpenBsd:
    case kLinkRawLinktype:
      describeRawIp(line, packet, 0);
      break;
    case kLinkIpv4:
      describeRawIp(line, packet, 4);
      break;
    case kLinkIpv6:
      describeRawIp(line, packet, 6);
      break;
    case kLinkPpp:
    case kLinkPppSerial:
      describePpp(line, packet, linkType == kLinkPppSerial);
      break;
    case kLinkCiscoHdlc:
      describeCiscoHdlc(line, packet);
      break;
    case kLinkNull:
    case kLinkLoop:
      describeLoopback(line, packet, linkType == kLinkLoop);
      break;
    case kLinkIeee80211:
      describeIeee80211(line, packet, RadioFlags{});
      break;
    case kLinkRadiotap:
      describeRadiotap(line, packet);
      break;
    case kLinkPrism:
    case kLinkAvs:
      describePrism(line, packet, linkType == kLinkAvs);
      break;
    default:
      line.put("link type ");
      if (linkType < 0) line.put('-');
      line.decimal(linkType < 0 ? 0 - static_cast<std::uint64_t>(linkType)
                                : static_cast<std::uint64_t>(linkType));
      writeLength(line, packet.wire);
  }
  return line.finish();
}

namespace {

void writeSampleAddress(Line& line, const SampleAddress& address) {
  if (address.size == 4) {
    line.ipv4(address.bytes);
  } else if (address.size == 16) {
    line.ipv6(address.bytes);
  }
}

void writeInterface(Line& line, const SampleInterface& port) {
  switch (port.kind) {
    case SampleInterface::kIndex:
      if (port.value == kSampleInternal) {
        line.put("local");
      } else {
        line.decimal(port.value);
      }
      return;
    case SampleInterface::kDiscarded:
      line.put("drop");
      return;
    case SampleInterface::kMultiple:
      line.put("multi");
      if (port.value != 0) {
        line.put(':');
        line.decimal(port.value);
      }
      return;
    case SampleInterface::kOther:
      break;
  }
  line.put('?');
  line.decimal(port.value);
}

// A key's address of `kind` at `at`; false when the key ends before it.
bool writeKeyAddress(Line& line, const PacketKey& key, KeyAddress kind,
                     std::uint32_t& at) {
  const std::uint32_t size = kind == KeyAddress::kIpv4   ? 4
                             : kind == KeyAddress::kIpv6 ? 16
                                                         : kHardwareAddressSize;
  if (at + size > key.size) return false;
  if (kind == KeyAddress::kIpv4) {
    line.ipv4(key.bytes + at);
  } else if (kind == KeyAddress::kIpv6) {
    line.ipv6(key.bytes + at);
  } else {
    line.mac(key.bytes + at);
  }
  at += size;
  return true;
}

// ".PORT", tcpdump's way of writing an address's port.
bool writeKeyPort(Line& line, const PacketKey& key, std::uint32_t& at) {
  if (at + 2 > key.size) return false;
  line.put('.');
  line.decimal(std::uint32_t{key.bytes[at]} << 8 | key.bytes[at + 1]);
  at += 2;
  return true;
}

void writeKeyProtocol(Line& line, std::uint8_t protocol) {
  switch (protocol) {
    case kProtoTcp:
      line.put(" tcp");
      return;
    case kProtoUdp:
      line.put(" udp");
      return;
    case kProtoIcmp:
      line.put(" icmp");
      return;
    case kProtoIcmp6:
      line.put(" icmp6");
      return;
  }
  line.put(" ip-proto-");
  line.decimal(protocol);
}

void writeKey(Line& line, const PacketKey& key) {
  if (key.size == 0) return;
  const auto kind = static_cast<KeyAddress>(key.bytes[0]);
  if (kind != KeyAddress::kIpv4 && kind != KeyAddress::kIpv6 &&
      kind != KeyAddress::kHardware) {
    return;
  }
  std::uint32_t at = 1;
  switch (key.kind) {
    case KeyKind::kSource:
    case KeyKind::kDestination:
    case KeyKind::kHost:
      writeKeyAddress(line, key, kind, at);
      return;
    case KeyKind::kService:
      if (writeKeyAddress(line, key, kind, at) && writeKeyPort(line, key, at) &&
          at < key.size) {
        writeKeyProtocol(line, key.bytes[at]);
      }
      return;
    case KeyKind::kPair:
      if (writeKeyAddress(line, key, kind, at)) {
        line.put(" <> ");
        writeKeyAddress(line, key, kind, at);
      }
      return;
    case KeyKind::kFlow: {
      const std::uint32_t addressSize = kind == KeyAddress::kIpv4   ? 4
                                        : kind == KeyAddress::kIpv6 ? 16
                                                                    : 6;
      // IP's flows hold the protocol (one byte) and the addresses, with
      // ports or without; any other an ethertype (two) and the addresses.
      const std::uint32_t withPorts = 2 * (addressSize + 2);
      const std::uint32_t withoutPorts = 2 * addressSize;
      const bool ip =
          kind != KeyAddress::kHardware &&
          (key.size == 2 + withPorts || key.size == 2 + withoutPorts);
      const std::uint32_t header = ip ? 1 : 2;
      if (at + header > key.size) return;
      const std::uint32_t typeAt = at;
      at += header;
      const bool ports = key.size == at + withPorts;
      if (!writeKeyAddress(line, key, kind, at)) return;
      if (ports) writeKeyPort(line, key, at);
      line.put(" <> ");
      if (!writeKeyAddress(line, key, kind, at)) return;
      if (ports) writeKeyPort(line, key, at);
      if (ip) {
        writeKeyProtocol(line, key.bytes[typeAt]);
        return;
      }
      const std::uint32_t etherType =
          std::uint32_t{key.bytes[typeAt]} << 8 | key.bytes[typeAt + 1];
      if (etherType == kEtherArp || etherType == kEtherRarp) {
        line.put(etherType == kEtherArp ? " arp" : " rarp");
      } else {
        line.put(" ethertype 0x");
        line.hex(etherType, 4);
      }
      return;
    }
  }
}

}  // namespace

std::size_t describePacketKey(const PacketKey& key, char* out,
                              std::size_t size) {
  Line line(out, size);
  writeKey(line, key);
  return line.finish();
}

const char* icmpTypeName(std::uint8_t type) { return icmpName(type); }
const char* icmp6TypeName(std::uint8_t type) { return icmp6Name(type); }

std::size_t formatSampleAddress(const SampleAddress& address, char* out,
                                std::size_t size) {
  Line line(out, size);
  writeSampleAddress(line, address);
  return line.finish();
}

std::size_t describeSampleSource(const SampleSource& source, char* out,
                                 std::size_t size) {
  Line line(out, size);
  writeSampleAddress(line, source.agent);
  if (source.subAgent != 0) {
    line.put(" sub ");
    line.decimal(source.subAgent);
  }
  line.put(" if ");
  writeInterface(line, source.input);
  line.put('>');
  writeInterface(line, source.output);
  line.put(" 1:");
  line.decimal(source.samplingRate);
  return line.finish();
}

}  // namespace wiretune
