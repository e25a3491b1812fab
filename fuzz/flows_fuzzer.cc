// Reads arbitrary bytes as NetFlow and IPFIX datagrams, one after another
// into one reader (so that templates carry over from datagram to datagram,
// and data waits for them), and checks each reading against the reader's
// contract (flow_reader.h): a datagram is read whole or not at all, counted
// either way; every message is numbered within what it holds
// (flow_numbers.h); every record makes a packet whose headers fit their room
// and whose --show text fits its own; the tables stay within the room they were
// given. Each datagram is an exactly sized heap copy, so AddressSanitizer
// reports any read past its end. The reader has room for few exporters and
// templates, so that running out of it is reached too.
//
// Input layout: datagrams, each after its length (fuzz/datagram_input.h). The
// datagrams arrive (length % 16) seconds apart, so that data waiting for its
// template is given up too. The seeds are real exports
// (samples/record_flows.py: templates and data together) and a flood of crafted
// templates.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "capture/flows/flow_numbers.h"
#include "capture/flows/flow_packet.h"
#include "capture/flows/flow_reader.h"
#include "fuzz/check.h"
#include "fuzz/datagram_input.h"
#include "packet/flow_text.h"

namespace wiretune {
namespace {

class CheckingVisitor : public FlowVisitor {
 public:
  CheckingVisitor(bool take, FlowNumbering& numbering)
      : take_(take), numbering_(numbering) {}

  std::uint64_t records = 0;
  std::uint64_t messages = 0;
  std::uint64_t starts = 0;

  bool start(const FlowMessage& message) override {
    WIRETUNE_FUZZ_CHECK(starts == 0 && messages == 0);
    WIRETUNE_FUZZ_CHECK(message.optionsRecords <= message.records);
    started_ = message;
    ++starts;
    // Numbered by what they hold: never more than the message's records
    // (a v9 packet is one number).
    const FlowNumbers numbers =
        numbering_.numbers(message, message.exporterIndex);
    WIRETUNE_FUZZ_CHECK(message.version == FlowVersion::kNetflow9
                            ? numbers.count <= 1
                            : numbers.count <= message.records);
    WIRETUNE_FUZZ_CHECK(!numbers.known || message.recordsKnown ||
                        message.version == FlowVersion::kNetflow9);
    return take_;
  }

  void record(const FlowMessage& message, const FlowRecord& record) override {
    WIRETUNE_FUZZ_CHECK(record.ipVersion == 0 || record.ipVersion == 4 ||
                        record.ipVersion == 6);
    WIRETUNE_FUZZ_CHECK(!record.icmp || (record.sourcePort == 0 &&
                                         record.destinationPort == 0));
    FlowPacket made;
    made.make(message, record, 0);
    const Packet& packet = made.packet;
    WIRETUNE_FUZZ_CHECK(packet.caplen <= kFlowHeadersSize);
    WIRETUNE_FUZZ_CHECK(packet.len >= packet.caplen);
    WIRETUNE_FUZZ_CHECK(packet.weight >= 1);
    char text[kFlowTextSize];
    const std::size_t length = describeFlowRecord(packet, text, sizeof text);
    WIRETUNE_FUZZ_CHECK(length < sizeof text);
    WIRETUNE_FUZZ_CHECK(std::strlen(text) == length);
    WIRETUNE_FUZZ_CHECK(take_ || starts == 0);
    ++records;
  }
  void message(const FlowMessage& message) override {
    WIRETUNE_FUZZ_CHECK(starts == 1);
    WIRETUNE_FUZZ_CHECK(message.optionsRecords <= message.records);
    // The second walk reads no more than the check counted (fewer where a
    // template it saw could not be held).
    WIRETUNE_FUZZ_CHECK(message.records <= started_.records);
    WIRETUNE_FUZZ_CHECK(message.sequence == started_.sequence);
    ++messages;
  }

 private:
  bool take_;
  FlowNumbering& numbering_;
  FlowMessage started_;
};

void readInput(const std::uint8_t* data, std::size_t size) {
  FlowTemplateLimits limits;
  limits.exporters = 4;
  limits.templates = 64;
  limits.perExporter = 24;
  FlowReader reader(limits);
  FlowNumbering numbering(limits.exporters);
  SampleAddress exporter;
  exporter.size = 4;
  exporter.bytes[0] = 127;
  exporter.bytes[3] = 1;
  std::int64_t arrival = 1766000000000000;
  std::uint64_t read = 0;
  std::uint64_t rejected = 0;
  FuzzDatagrams datagrams(data, size);
  std::unique_ptr<std::uint8_t[]> datagram;
  std::size_t length = 0;
  while (datagrams.next(&datagram, &length)) {
    // Exporters differ by one address byte, so that a few of them fill the
    // room.
    exporter.bytes[3] = static_cast<std::uint8_t>(1 + length % 6);
    arrival += static_cast<std::int64_t>(length % 16) * 1000000;

    const FlowCounts before = reader.counts();
    // Every seventh message is left out, as a duplicate would be.
    CheckingVisitor visitor(length % 7 != 0, numbering);
    const bool ok =
        reader.read(datagram.get(), length, exporter, arrival, visitor);
    const FlowCounts& after = reader.counts();
    if (ok) {
      ++read;
      WIRETUNE_FUZZ_CHECK(visitor.messages == 1);
      WIRETUNE_FUZZ_CHECK(after.faulty() == before.faulty());
    } else {
      ++rejected;
      WIRETUNE_FUZZ_CHECK(visitor.messages == 0 && visitor.records == 0);
      WIRETUNE_FUZZ_CHECK(after.faulty() == before.faulty() + 1);
      WIRETUNE_FUZZ_CHECK(after.templates == before.templates);
    }
    WIRETUNE_FUZZ_CHECK(after.records - before.records == visitor.records);
    if (length % 7 == 0) {
      WIRETUNE_FUZZ_CHECK(visitor.records == 0 ||
                          after.setsWaited > before.setsWaited);
    }
    WIRETUNE_FUZZ_CHECK(reader.templates().held() <= limits.templates);
    WIRETUNE_FUZZ_CHECK(reader.templates().exporterCount() <= limits.exporters);
    std::size_t held = 0;
    for (std::size_t i = 0; i < reader.templates().exporterCount(); ++i) {
      const std::uint32_t count = reader.templates()
                                      .exporterAt(static_cast<std::uint32_t>(i))
                                      .templates;
      WIRETUNE_FUZZ_CHECK(count <= limits.perExporter);
      held += count;
    }
    WIRETUNE_FUZZ_CHECK(held == reader.templates().held());
    WIRETUNE_FUZZ_CHECK(after.setsWaited <= after.setsWaiting);
  }
  WIRETUNE_FUZZ_CHECK(reader.counts().read() == read);
  WIRETUNE_FUZZ_CHECK(reader.counts().faulty() == rejected);
}

}  // namespace
}  // namespace wiretune

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  wiretune::readInput(data, size);
  return 0;
}
