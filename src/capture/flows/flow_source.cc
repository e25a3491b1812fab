/*
 * Turns each datagram into packets without storing them: read() leaves the sink and arrival time
 * in members, then passes this object to the reader as its visitor, and the reader's calls to
 * record() use both. report() puts the reader's counts beside the number filtered here and lists
 * exporters in the order they were added.
 */
#include "capture/flows/flow_source.h"

#include <utility>

namespace wiretune {

FlowPackets::FlowPackets(const FlowTemplateLimits& limits) : reader_(limits) {}

void FlowPackets::read(const std::uint8_t* data, std::size_t size,
                       const SampleAddress& exporter, std::int64_t timeMicros,
                       FlowPacketSink& sink) {
  sink_ = &sink;
  timeMicros_ = timeMicros;
  reader_.read(data, size, exporter, timeMicros, *this);
}

void FlowPackets::record(const FlowMessage& message, const FlowRecord& record) {
  made_.make(message, record, timeMicros_);
  // With no filter set, every record passes. One that is refused was already read, so its
  // exporter's totals still include it.
  if (filter_ && !filter_->matches(made_.packet)) {
    ++filtered_;
    return;
  }
  sink_->packet(made_.packet);
}

void FlowPackets::report(FlowReport& report) const {
  report.counts = reader_.counts();
  report.filtered = filtered_;
  const FlowTemplates& templates = reader_.templates();
  report.exporters.clear();
  report.exporters.reserve(templates.exporterCount());
  for (std::size_t i = 0; i < templates.exporterCount(); ++i) {
    const FlowExporter& held =
        templates.exporterAt(static_cast<std::uint32_t>(i));
    FlowExporterReport exporter;
    exporter.version = static_cast<FlowVersion>(held.version);
    exporter.address = held.address;
    exporter.domain = held.domain;
    exporter.records = held.records;
    exporter.packets = held.packets;
    exporter.bytes = held.bytes;
    exporter.templates = held.templates;
    report.exporters.push_back(exporter);
  }
}

}  // namespace wiretune
