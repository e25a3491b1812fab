/*
 * Builds a packet's leading bytes from a flow record, with no payload behind them. `make` fills
 * the source from message and record, then has `writeFlowHeaders` write into the packet's own
 * buffer, which yields both the captured length and the larger length on the wire. The buffer is
 * zeroed first, so a header field the record cannot supply reads as zero.
 */
#include "capture/flows/flow_packet.h"

#include <algorithm>
#include <cstring>

namespace wiretune {
namespace {

constexpr std::uint32_t kEthernetHeader = 14;
constexpr std::uint32_t kIpv4Header = 20;
constexpr std::uint32_t kIpv6Header = 40;
constexpr std::uint32_t kTcpHeader = 20;
constexpr std::uint32_t kUdpHeader = 8;
constexpr std::uint32_t kIcmpHeader = 8;
constexpr std::uint8_t kHopLimit = 64;

void put16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}

// IPv4's header checksum, so that whoever reads the packet finds it sound.
std::uint16_t checksum(const std::uint8_t* header, std::size_t size) {
  // Adds 16-bit words and folds the carries back in; folding can carry again, hence the loop:
  // 0x1ffff becomes 0x10000, then 1.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    sum += static_cast<std::uint32_t>(header[i] << 8 | header[i + 1]);
  }
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// ICMP counts only under its own IP version: protocol 1 over IPv6, or 58 over IPv4, gets no
// transport header and its type and code are not written.
std::uint32_t transportHeader(std::uint8_t protocol, bool ipv6) {
  switch (protocol) {
    case 6:
      return kTcpHeader;
    case 17:
      return kUdpHeader;
    case 1:
      return ipv6 ? 0 : kIcmpHeader;
    case 58:
      return ipv6 ? kIcmpHeader : 0;
  }
  return 0;
}

}  // namespace

std::uint32_t writeFlowHeaders(const FlowRecord& record, std::uint8_t* out,
                               std::uint32_t* wireLength) {
  std::memset(out, 0, kFlowHeadersSize);
  if (record.macs) {
    std::memcpy(out, record.destinationMac, 6);
    std::memcpy(out + 6, record.sourceMac, 6);
  }
  // With 0 or 1 packets the bytes are taken whole, which also avoids dividing by zero.
  const std::uint64_t mean =
      record.packets > 1 ? record.bytes / record.packets : record.bytes;
  if (record.ipVersion != 4 && record.ipVersion != 6) {
    put16(out + 12, record.etherType);
    *wireLength = kEthernetHeader + static_cast<std::uint32_t>(
                                        std::min<std::uint64_t>(mean, 65535));
    return kEthernetHeader;
  }
  const bool ipv6 = record.ipVersion == 6;
  const std::uint32_t ipHeader = ipv6 ? kIpv6Header : kIpv4Header;
  const std::uint32_t transport = transportHeader(record.protocol, ipv6);
  // The lower bound keeps the length fields from contradicting the headers written: an empty TCP
  // flow over IPv4 gets 40, not 0.
  const std::uint32_t ipLength = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(mean, ipHeader + transport, 65535));
  std::uint8_t* ip = out + kEthernetHeader;
  if (ipv6) {
    put16(out + 12, 0x86dd);
    // The traffic class straddles two bytes: 0xb8 gives 0x6b, then 0x80.
    ip[0] = static_cast<std::uint8_t>(0x60 | record.tos >> 4);
    ip[1] = static_cast<std::uint8_t>(record.tos << 4);
    // IPv6's length leaves out its own header, while IPv4's below includes it: a mean of 1302 is
    // written as 1262 here.
    put16(ip + 4, ipLength - kIpv6Header);
    ip[6] = record.protocol;
    ip[7] = kHopLimit;
    std::memcpy(ip + 8, record.source, 16);
    std::memcpy(ip + 24, record.destination, 16);
  } else {
    put16(out + 12, 0x0800);
    ip[0] = 0x45;
    ip[1] = record.tos;
    put16(ip + 2, ipLength);
    ip[8] = kHopLimit;
    ip[9] = record.protocol;
    std::memcpy(ip + 12, record.source, 4);
    std::memcpy(ip + 16, record.destination, 4);
    // Must come after the other header fields, while the checksum's own bytes are still zero.
    put16(ip + 10, checksum(ip, kIpv4Header));
  }
  std::uint8_t* next = ip + ipHeader;
  switch (record.protocol) {
    case 6:
      put16(next, record.sourcePort);
      put16(next + 2, record.destinationPort);
      next[12] = 0x50;  // a header of 5 words
      next[13] = record.tcpFlags;
      break;
    case 17:
      put16(next, record.sourcePort);
      put16(next + 2, record.destinationPort);
      // UDP's length includes its own 8 bytes, so only the IP header is taken off.
      put16(next + 4, ipLength - ipHeader);
      break;
    default:
      if (transport == kIcmpHeader) {
        next[0] = record.icmpType;
        next[1] = record.icmpCode;
      }
  }
  *wireLength = kEthernetHeader + ipLength;
  return kEthernetHeader + ipHeader + transport;
}

void FlowPacket::make(const FlowMessage& message, const FlowRecord& record,
                      std::int64_t timeMicros) {
  // Source and packet start from defaults, so a reused object keeps nothing of its previous
  // record.
  source = SampleSource{};
  source.agent = message.exporter;
  source.subAgent = message.domain;
  source.input.value = record.input;
  source.output.value = record.output;
  source.samplingRate = record.samplingInterval;
  source.flow.present = true;
  source.flow.packets = record.packets;
  source.flow.bytes = record.bytes;
  source.flow.firstMicros = record.firstMicros;
  source.flow.lastMicros = record.lastMicros;
  packet = Packet{};
  packet.data = headers;
  packet.caplen = writeFlowHeaders(record, headers, &packet.len);
  packet.timeMicros = timeMicros;
  packet.linkType = 1;
  packet.source = &source;
  // Clamped before narrowing: a plain cast would turn 2^32 packets into a weight of 0.
  packet.weight = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(record.packets, 1, UINT32_MAX));
}

}  // namespace wiretune
