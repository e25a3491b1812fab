// Where a sampled packet was seen: the switch, router or host that sampled it
// (an sFlow agent), the interfaces it came in and went out on, and how it was
// chosen. A packet that was captured here has none (Packet::source is null);
// one that an agent sampled and sent us carries it. So does a flow record
// that an exporter (NetFlow, IPFIX) sent: it plays as a packet of its own,
// its exporter as the agent, with what it tells of the whole conversation.
#ifndef WIRETUNE_PACKET_SAMPLE_SOURCE_H_
#define WIRETUNE_PACKET_SAMPLE_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace wiretune {

// An IPv4 or IPv6 address, as its bytes in network order.
struct SampleAddress {
  std::uint8_t bytes[16] = {};
  std::uint8_t size = 0;  // 4 (IPv4) or 16 (IPv6); 0 for none
};

bool operator==(const SampleAddress& a, const SampleAddress& b);
inline bool operator!=(const SampleAddress& a, const SampleAddress& b) {
  return !(a == b);
}

// Reads an address as it is written: IPv4 dotted ("192.0.2.1") or IPv6
// ("2001:db8::1"), which may be in brackets ("[2001:db8::1]"). False when
// the text is neither.
bool parseSampleAddress(const std::string& text, SampleAddress* address);

// Room for any address written as text, with its NUL (INET6_ADDRSTRLEN).
inline constexpr std::size_t kSampleAddressTextSize = 46;

// Where a sampled packet came in or went out, as sFlow tells it.
struct SampleInterface {
  enum Kind : std::uint8_t {
    kIndex,      // one interface: `value` is its ifIndex (kSampleInternal for
                 // the agent itself, which sent or received the packet)
    kDiscarded,  // output only: the agent dropped the packet, for reason
                 // `value`
    kMultiple,   // output only: to `value` interfaces (0: not known)
    kOther,      // a form sFlow does not define; `value` as it came
  };
  Kind kind = kIndex;
  std::uint32_t value = 0;

  // Whether the packet came in or went out on the interface of this ifIndex.
  bool is(std::uint32_t ifIndex) const {
    return kind == kIndex && value == ifIndex;
  }
};

// The ifIndex that stands for the agent itself.
inline constexpr std::uint32_t kSampleInternal = 0x3fffffff;

// What a flow record tells of the conversation it stands for, beyond the
// headers its packet is made of (which say who spoke to whom, how, and with
// which TCP flags); the packet weighs as many packets as the flow had.
struct SampleFlow {
  bool present = false;  // false: a sampled packet, not a flow record
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;  // IP's, headers included
  // Its first and last packet, in microseconds since the epoch.
  std::int64_t firstMicros = 0;
  std::int64_t lastMicros = 0;
};

struct SampleSource {
  SampleAddress agent;
  std::uint32_t subAgent = 0;
  SampleInterface input;
  SampleInterface output;
  // One packet in `samplingRate` was sampled; `samplePool` packets could
  // have been, so far, where it was sampled.
  std::uint32_t samplingRate = 0;
  std::uint32_t samplePool = 0;
  // For a flow record (the agent its exporter, the sub-agent its source id
  // or observation domain): what its conversation carried, and when.
  SampleFlow flow;
};

}  // namespace wiretune

#endif  // WIRETUNE_PACKET_SAMPLE_SOURCE_H_
