// Flow records into packets, for the inputs that hear exporters: each
// datagram read (flow_reader.h), each record made into the packet the voices
// hear (flow_packet.h), stamped with its datagram's arrival, and handed on
// when the capture filter lets it through. What was read, and each
// exporter's share of it, is told at the end.
//
// Nothing is allocated per datagram or record: the reader's room is
// reserved when this is made, and each packet is made in one place, valid
// for the call that hands it on.
#ifndef WIRETUNE_CAPTURE_FLOWS_FLOW_SOURCE_H_
#define WIRETUNE_CAPTURE_FLOWS_FLOW_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "capture/capture_library.h"
#include "capture/flows/flow_packet.h"
#include "capture/flows/flow_reader.h"

namespace wiretune {

// One exporter (an address, and its source id or observation domain), as
// it was heard.
struct FlowExporterReport {
  FlowVersion version = FlowVersion::kNetflow5;
  SampleAddress address;
  std::uint32_t domain = 0;
  std::uint64_t records = 0;
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;
  std::uint32_t templates = 0;  // held at the end
};

// What a flows input read and could not read, once it is done.
struct FlowReport {
  FlowCounts counts;  // datagrams read, bad ones by kind, records, templates
  std::vector<FlowExporterReport> exporters;  // each one held, first first
  std::uint64_t filtered = 0;  // records the capture filter left out
};

// Where the packets go.
class FlowPacketSink {
 public:
  virtual ~FlowPacketSink() = default;
  // A record's packet, its bytes and source valid for the call.
  virtual void packet(const Packet& packet) = 0;
};

class FlowPackets : private FlowVisitor {
 public:
  explicit FlowPackets(const FlowTemplateLimits& limits = {});

  void setFilter(std::unique_ptr<PacketFilter> filter) {
    filter_ = std::move(filter);
  }

  // One datagram (a UDP payload) from `exporter`, which arrived at
  // `timeMicros`: each of its records' packets, with that time, that the
  // filter lets through goes to `sink`.
  void read(const std::uint8_t* data, std::size_t size,
            const SampleAddress& exporter, std::int64_t timeMicros,
            FlowPacketSink& sink);

  void report(FlowReport& report) const;
  const FlowReader& reader() const { return reader_; }

 private:
  void record(const FlowMessage& message, const FlowRecord& record) override;

  FlowReader reader_;
  std::unique_ptr<PacketFilter> filter_;
  FlowPacket made_;
  FlowPacketSink* sink_ = nullptr;
  std::int64_t timeMicros_ = 0;
  std::uint64_t filtered_ = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_FLOWS_FLOW_SOURCE_H_
