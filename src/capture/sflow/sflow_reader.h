// sFlow version 5 datagrams, as switches, routers and hosts send them to a
// collector (UDP, port 6343 by convention): each carries samples of the
// packets the agent saw, a sampled packet's first bytes with where it came in
// and went out, and counters. The reader hands the caller each sampled
// packet's header bytes, ready to be read as a captured packet with the link
// type it names, and the sample's fields around it.
//
// The bytes come from any network, so this is a bounded reader of plain data:
// every length is checked against the end of the datagram before anything
// is read, nothing is read past it, and nothing is allocated. A datagram is
// taken whole or not at all: it is checked through before the visitor sees
// any of it, so that a datagram cut short or lying about a length hands out
// no sample, and is counted by what was wrong with it.
//
// The format (XDR: big-endian 32-bit words, opaque data padded to 4 bytes):
//   datagram     version (5), agent address (type 1: 4 bytes IPv4, type 2:
//                16 bytes IPv6), sub-agent id, sequence number, uptime (ms),
//                sample count, samples
//   sample       data format (enterprise << 12 | format), length, body;
//                enterprise 0 format 1 (flow sample) and 3 (expanded flow
//                sample) are read, 2 and 4 (counters) and anything else are
//                read past and counted
//   flow sample  sequence number, source id, sampling rate, sample pool,
//                drops, input, output, record count, records; the compact
//                form packs the source id as type << 24 | index and each
//                interface in one word (see SampleInterface), the expanded
//                form gives each part a word of its own
//   flow record  data format, length, body; enterprise 0 format 1, the raw
//                packet header, is a packet: header protocol, frame length,
//                stripped, header length, header bytes
#ifndef WIRETUNE_CAPTURE_SFLOW_SFLOW_READER_H_
#define WIRETUNE_CAPTURE_SFLOW_SFLOW_READER_H_

#include <cstddef>
#include <cstdint>

#include "packet/sample_source.h"

namespace wiretune {

// The conventional collector port.
inline constexpr std::uint16_t kSflowPort = 6343;

// The link types a sampled header is read with: those libpcap gives
// pcap_datalink, which pcap_open_dead and pcap_compile take as they are.
// Raw IP is given as LINKTYPE_IPV4/IPV6 (228/229) rather than DLT_RAW (12):
// the header protocol already says which IP it is, a filter then means the
// same on every platform (DLT_RAW is 14 on OpenBSD), and libpcap 1.10
// compiles filters for both (an "ip6" filter on 228 rejects every packet, as
// it should).
inline constexpr int kSflowLinkEthernet = 1;  // DLT_EN10MB
inline constexpr int kSflowLinkIpv4 = 228;    // DLT_IPV4
inline constexpr int kSflowLinkIpv6 = 229;    // DLT_IPV6

// sFlow's header protocol numbers that are read; other protocols' samples
// are counted (SflowCounts::unsupportedHeaders) and skipped.
inline constexpr std::uint32_t kSflowHeaderEthernet = 1;  // ISO 8802-3
inline constexpr std::uint32_t kSflowHeaderIpv4 = 11;
inline constexpr std::uint32_t kSflowHeaderIpv6 = 12;

// The link type for a header protocol, or 0 for one not read.
int sflowLinkType(std::uint32_t headerProtocol);

// The agent's address and a sample's interfaces are the packet room's own
// (packet/sample_source.h): a sample becomes a packet with them, and its
// text is written by the same code (formatSampleAddress).

// The datagram's own fields.
struct SflowDatagram {
  SampleAddress agent;
  std::uint32_t subAgent = 0;
  std::uint32_t sequence = 0;  // per agent and sub-agent, from 1 up
  std::uint32_t uptimeMillis = 0;
  std::uint32_t sampleCount = 0;
};

// A flow sample's own fields: how its packets were chosen and where they
// went, the same for every packet in it.
struct SflowFlow {
  bool expanded = false;       // format 3
  std::uint32_t sequence = 0;  // per source, from 1 up
  // The source: 0 ifIndex, 1 VLAN, 2 physical entity, and its number.
  std::uint32_t sourceType = 0;
  std::uint32_t sourceIndex = 0;
  std::uint32_t samplingRate = 0;  // one packet in this many was sampled
  std::uint32_t samplePool = 0;    // packets that could have been sampled
  std::uint32_t drops = 0;  // samples the agent dropped, for want of room
  SampleInterface input;
  SampleInterface output;
  std::uint32_t recordCount = 0;
};

// One sampled packet (a raw packet header record).
struct SflowPacket {
  std::uint32_t headerProtocol = 0;
  int linkType = 0;  // one of kSflowLink*
  // The packet's length where it was sampled, and how many bytes of it
  // (such as an Ethernet FCS) were taken off before the header was taken.
  std::uint32_t frameLength = 0;
  std::uint32_t stripped = 0;
  // The header bytes, inside the datagram's bytes; as long-lived as they.
  const std::uint8_t* header = nullptr;
  std::uint32_t headerLength = 0;

  // The packet's length as a capture of it would give it: the frame without
  // what was stripped, and never less than the header.
  std::uint32_t wireLength() const {
    const std::uint32_t length =
        frameLength > stripped ? frameLength - stripped : 0;
    return length > headerLength ? length : headerLength;
  }
};

// Everything about one sampled packet.
struct SflowSample {
  SflowDatagram datagram;
  SflowFlow flow;
  SflowPacket packet;
};

// What went wrong with a datagram that was not read.
enum class SflowFault : std::uint8_t {
  kShort,         // ends within the datagram's own fields
  kVersion,       // not version 5
  kAddressType,   // agent address neither IPv4 (1) nor IPv6 (2)
  kSampleCount,   // more samples than the bytes left could hold
  kSampleLength,  // a sample runs past the end of the datagram
  kFlowSample,    // a flow sample shorter than its fields, or with more
                  // records than it could hold
  kRecordLength,  // a flow record runs past the end of its sample
  kPacketHeader,  // a raw packet header record shorter than its fields, or
                  // its header bytes past the end of the record
};
inline constexpr std::size_t kSflowFaultKinds = 8;

// A few words for each fault, such as "sample past the end".
const char* sflowFaultText(SflowFault fault);

struct SflowCounts {
  std::uint64_t datagrams = 0;                  // read
  std::uint64_t faults[kSflowFaultKinds] = {};  // not read, by SflowFault
  std::uint64_t flowSamples = 0;
  std::uint64_t counterSamples = 0;
  std::uint64_t otherSamples = 0;  // neither flow nor counters, or not sFlow's
  std::uint64_t packets = 0;       // raw packet headers handed out
  std::uint64_t unsupportedHeaders = 0;  // of other header protocols
  std::uint64_t otherRecords = 0;        // flow records but packet headers
  // Read datagrams with bytes after their last sample, which are ignored.
  std::uint64_t trailingBytes = 0;

  std::uint64_t faulty() const {
    std::uint64_t sum = 0;
    for (std::uint64_t count : faults) sum += count;
    return sum;
  }
  std::uint64_t& operator[](SflowFault fault) {
    return faults[static_cast<std::size_t>(fault)];
  }
  std::uint64_t operator[](SflowFault fault) const {
    return faults[static_cast<std::size_t>(fault)];
  }
};

// What a datagram's contents are handed to, in the order they come. The
// references last for the call; a packet's header bytes as long as the
// datagram's.
class SflowVisitor {
 public:
  virtual ~SflowVisitor() = default;
  // Each datagram read, before its samples. False leaves its samples out,
  // neither handed out nor counted: a duplicate of one read before.
  virtual bool datagram(const SflowDatagram& /*datagram*/) { return true; }
  // Each datagram not read for a fault found after its own fields, which
  // are as it gave them but for the sample count, at most what its bytes
  // could hold: it came from its agent, and its number tells so, though
  // none of its samples can be trusted.
  virtual void badDatagram(const SflowDatagram& /*datagram*/,
                           SflowFault /*fault*/) {}
  // Each flow sample, before its packets (it may have none).
  virtual void flowSample(const SflowDatagram& /*datagram*/,
                          const SflowFlow& /*flow*/) {}
  // Each packet of a header protocol that is read.
  virtual void packet(const SflowSample& /*sample*/) {}
};

// Reads the `size` bytes at `data`, one datagram (a UDP payload), into
// `visitor`, and counts what it held in `counts`. Returns true when the
// datagram was read; false, with the fault counted, when it was not, and
// then the visitor has seen none of it but its own fields (badDatagram),
// where they could be read.
bool readSflowDatagram(const std::uint8_t* data, std::size_t size,
                       SflowVisitor& visitor, SflowCounts& counts);

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_SFLOW_SFLOW_READER_H_
