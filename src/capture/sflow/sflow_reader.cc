// A datagram is walked twice by the same code: first to check it, calling
// nothing and counting nothing, then, when the check passed, to hand it out.
// Checking first costs a second pass over a few dozen length words per
// sample, and buys the contract that a datagram is read whole or not at all.
//
// Every read goes through `Window`, a range of the datagram that a length
// field can only narrow, which refuses to read outside itself: the walk asks
// it for room before it reads, and a refusal is a fault of the datagram.
#include "capture/sflow/sflow_reader.h"

namespace wiretune {
namespace {

// Sample and record formats: enterprise << 12 | format, enterprise 0 here.
constexpr std::uint32_t kFlowSample = 1;
constexpr std::uint32_t kCounterSample = 2;
constexpr std::uint32_t kExpandedFlowSample = 3;
constexpr std::uint32_t kExpandedCounterSample = 4;
constexpr std::uint32_t kRawPacketHeader = 1;

constexpr std::uint32_t kAddressIpv4 = 1;
constexpr std::uint32_t kAddressIpv6 = 2;

// The fixed parts: a sample's or record's format and length; the
// datagram's words after the agent address; a flow sample's words before
// its records, compact and expanded; a raw packet header's words before the
// header bytes.
constexpr std::size_t kEntryHead = 8;
constexpr std::size_t kDatagramTail = 16;
constexpr std::size_t kFlowFields = 32;
constexpr std::size_t kExpandedFlowFields = 44;
constexpr std::size_t kPacketFields = 16;

// XDR pads opaque data to a multiple of 4 bytes.
constexpr std::size_t padded(std::uint32_t length) {
  return (std::size_t{length} + 3) & ~std::size_t{3};
}

// `size` bytes at `data`, read from the front.
class Window {
 public:
  Window(const std::uint8_t* data, std::size_t size)
      : at_(data), end_(data + size) {}

  std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }
  bool has(std::size_t count) const { return count <= left(); }
  const std::uint8_t* position() const { return at_; }

  // The caller has asked `has` for these: a read past the end is a bug of
  // the walk's, and yields zeros rather than the bytes beyond.
  std::uint32_t word() {
    if (!has(4)) {
      at_ = end_;
      return 0;
    }
    const std::uint32_t value = std::uint32_t{at_[0]} << 24 |
                                std::uint32_t{at_[1]} << 16 |
                                std::uint32_t{at_[2]} << 8 | at_[3];
    at_ += 4;
    return value;
  }
  void skip(std::size_t count) { at_ += count < left() ? count : left(); }
  // The next `count` bytes as a window of their own, skipped here.
  Window take(std::size_t count) {
    const Window part(at_, count < left() ? count : left());
    skip(count);
    return part;
  }

 private:
  const std::uint8_t* at_;
  const std::uint8_t* end_;
};

SampleInterface compactInterface(std::uint32_t word) {
  SampleInterface port;
  port.kind = static_cast<SampleInterface::Kind>(word >> 30);
  port.value = word & 0x3fffffffu;
  return port;
}

SampleInterface expandedInterface(std::uint32_t format, std::uint32_t value) {
  SampleInterface port;
  port.kind = format <= SampleInterface::kMultiple
                  ? static_cast<SampleInterface::Kind>(format)
                  : SampleInterface::kOther;
  port.value = value;
  return port;
}

// One walk over a datagram. With `Deliver` false it checks and stops at the
// first fault; with it true it hands out and counts, on a datagram that the
// check passed.
template <bool Deliver>
class Walk {
 public:
  Walk(SflowVisitor* visitor, SflowCounts* counts)
      : visitor_(visitor), counts_(counts) {}

  SflowFault fault() const { return fault_; }
  // After a fault: the datagram's own fields, when they were read.
  const SflowDatagram* known() const {
    return known_ ? &sample_.datagram : nullptr;
  }

  bool datagram(Window bytes) {
    SflowDatagram& datagram = sample_.datagram;
    if (!bytes.has(4)) return fail(SflowFault::kShort);
    if (bytes.word() != 5) return fail(SflowFault::kVersion);
    if (!bytes.has(4)) return fail(SflowFault::kShort);
    const std::uint32_t addressType = bytes.word();
    if (addressType != kAddressIpv4 && addressType != kAddressIpv6) {
      return fail(SflowFault::kAddressType);
    }
    const std::size_t addressSize = addressType == kAddressIpv4 ? 4 : 16;
    if (!bytes.has(addressSize + kDatagramTail)) {
      return fail(SflowFault::kShort);
    }
    datagram.agent.size = static_cast<std::uint8_t>(addressSize);
    const std::uint8_t* address = bytes.position();
    for (std::size_t i = 0; i < addressSize; ++i) {
      datagram.agent.bytes[i] = address[i];
    }
    bytes.skip(addressSize);
    datagram.subAgent = bytes.word();
    datagram.sequence = bytes.word();
    datagram.uptimeMillis = bytes.word();
    datagram.sampleCount = bytes.word();
    // From here on a fault is one of a datagram whose own fields are known.
    const std::size_t mostSamples = bytes.left() / kEntryHead;
    known_ = true;
    if (datagram.sampleCount > mostSamples) {
      datagram.sampleCount = static_cast<std::uint32_t>(mostSamples);
      return fail(SflowFault::kSampleCount);
    }
    if (Deliver) {
      ++counts_->datagrams;
      if (!visitor_->datagram(datagram)) return true;
    }
    for (std::uint32_t i = 0; i < datagram.sampleCount; ++i) {
      if (!bytes.has(kEntryHead)) return fail(SflowFault::kSampleCount);
      const std::uint32_t format = bytes.word();
      const std::uint32_t length = bytes.word();
      if (!bytes.has(padded(length))) return fail(SflowFault::kSampleLength);
      Window body = bytes.take(padded(length));
      switch (format) {
        case kFlowSample:
        case kExpandedFlowSample:
          if (!flowSample(Window(body.position(), length),
                          format == kExpandedFlowSample)) {
            return false;
          }
          break;
        case kCounterSample:
        case kExpandedCounterSample:
          if (Deliver) ++counts_->counterSamples;
          break;
        default:
          if (Deliver) ++counts_->otherSamples;
      }
    }
    if (Deliver && bytes.left() != 0) ++counts_->trailingBytes;
    return true;
  }

 private:
  bool fail(SflowFault fault) {
    fault_ = fault;
    return false;
  }

  bool flowSample(Window body, bool expanded) {
    SflowFlow& flow = sample_.flow;
    if (!body.has(expanded ? kExpandedFlowFields : kFlowFields)) {
      return fail(SflowFault::kFlowSample);
    }
    flow.expanded = expanded;
    flow.sequence = body.word();
    if (expanded) {
      flow.sourceType = body.word();
      flow.sourceIndex = body.word();
    } else {
      const std::uint32_t source = body.word();
      flow.sourceType = source >> 24;
      flow.sourceIndex = source & 0xffffffu;
    }
    flow.samplingRate = body.word();
    flow.samplePool = body.word();
    flow.drops = body.word();
    if (expanded) {
      const std::uint32_t inputFormat = body.word();
      flow.input = expandedInterface(inputFormat, body.word());
      const std::uint32_t outputFormat = body.word();
      flow.output = expandedInterface(outputFormat, body.word());
    } else {
      flow.input = compactInterface(body.word());
      flow.output = compactInterface(body.word());
    }
    flow.recordCount = body.word();
    if (flow.recordCount > body.left() / kEntryHead) {
      return fail(SflowFault::kFlowSample);
    }
    if (Deliver) {
      ++counts_->flowSamples;
      visitor_->flowSample(sample_.datagram, flow);
    }
    for (std::uint32_t i = 0; i < flow.recordCount; ++i) {
      if (!body.has(kEntryHead)) return fail(SflowFault::kFlowSample);
      const std::uint32_t format = body.word();
      const std::uint32_t length = body.word();
      if (!body.has(padded(length))) return fail(SflowFault::kRecordLength);
      Window record = body.take(padded(length));
      if (format != kRawPacketHeader) {
        if (Deliver) ++counts_->otherRecords;
        continue;
      }
      if (!packet(Window(record.position(), length))) return false;
    }
    return true;
  }

  bool packet(Window record) {
    SflowPacket& packet = sample_.packet;
    if (!record.has(kPacketFields)) return fail(SflowFault::kPacketHeader);
    packet.headerProtocol = record.word();
    packet.frameLength = record.word();
    packet.stripped = record.word();
    packet.headerLength = record.word();
    if (!record.has(padded(packet.headerLength))) {
      return fail(SflowFault::kPacketHeader);
    }
    if (!Deliver) return true;
    packet.linkType = sflowLinkType(packet.headerProtocol);
    if (packet.linkType == 0) {
      ++counts_->unsupportedHeaders;
      return true;
    }
    packet.header = record.position();
    ++counts_->packets;
    visitor_->packet(sample_);
    return true;
  }

  SflowVisitor* visitor_;
  SflowCounts* counts_;
  SflowSample sample_;
  SflowFault fault_ = SflowFault::kShort;
  bool known_ = false;
};

}  // namespace

int sflowLinkType(std::uint32_t headerProtocol) {
  switch (headerProtocol) {
    case kSflowHeaderEthernet:
      return kSflowLinkEthernet;
    case kSflowHeaderIpv4:
      return kSflowLinkIpv4;
    case kSflowHeaderIpv6:
      return kSflowLinkIpv6;
  }
  return 0;
}

const char* sflowFaultText(SflowFault fault) {
  switch (fault) {
    case SflowFault::kShort:
      return "datagram cut short";
    case SflowFault::kVersion:
      return "not sFlow version 5";
    case SflowFault::kAddressType:
      return "unknown agent address type";
    case SflowFault::kSampleCount:
      return "more samples than bytes";
    case SflowFault::kSampleLength:
      return "sample past the end";
    case SflowFault::kFlowSample:
      return "flow sample malformed";
    case SflowFault::kRecordLength:
      return "flow record past its sample";
    case SflowFault::kPacketHeader:
      return "packet header past its record";
  }
  return "unknown fault";
}

bool readSflowDatagram(const std::uint8_t* data, std::size_t size,
                       SflowVisitor& visitor, SflowCounts& counts) {
  Walk<false> check(nullptr, nullptr);
  if (!check.datagram(Window(data, size))) {
    ++counts[check.fault()];
    if (const SflowDatagram* known = check.known()) {
      visitor.badDatagram(*known, check.fault());
    }
    return false;
  }
  Walk<true>(&visitor, &counts).datagram(Window(data, size));
  return true;
}

}  // namespace wiretune
