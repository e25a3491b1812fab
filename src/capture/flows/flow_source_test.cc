// Records of a real export (softflowd's IPFIX of the sample) made into
// packets and chosen as an input chooses them: by a capture filter
// compiled by libpcap and by the exporter, each as the record's own fields
// say it should be; and each exporter's share told.
#include "capture/flows/flow_source.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "capture/packet_selector.h"
#include "capture/pcap_library.h"
#include "testing/flow_datagram.h"

namespace wiretune {
namespace {

// Sums what reaches the sink; the time check holds each packet to the arrival time given to
// read(), not to any time in the record.
struct Counting : FlowPacketSink {
  std::uint64_t packets = 0;
  std::uint64_t weight = 0;
  void packet(const Packet& packet) override {
    ++packets;
    weight += packet.weight;
    EXPECT_EQ(packet.timeMicros, 1766000000000000);
  }
};

// Copies each record, since the expected counts are worked out after the reading is over.
struct Records : FlowVisitor {
  std::vector<FlowRecord> all;
  void record(const FlowMessage&, const FlowRecord& r) override {
    all.push_back(r);
  }
};

TEST(FlowPacketsTest, ChoosesRecordsByFilterAndExporterAsTheirFieldsSay) {
  const UdpCapture capture =
      readUdpCapture(flowCapturePath("softflowd-ipfix.pcap"));
  ASSERT_EQ(capture.error, "");
  SampleAddress localhost, other;
  ASSERT_TRUE(parseSampleAddress("127.0.0.1", &localhost));
  ASSERT_TRUE(parseSampleAddress("127.0.0.2", &other));
  Records records;
  // One reader takes all the payloads in order, because a template from an earlier datagram is
  // needed to read data in later ones.
  FlowReader reader;
  for (const Bytes& payload : capture.payloads) {
    reader.read(payload.data(), payload.size(), localhost, 0, records);
  }
  ASSERT_EQ(records.all.size(), 148u);
  const auto count = [&records](std::function<bool(const FlowRecord&)> is) {
    std::uint64_t n = 0;
    // A bool adds as 0 or 1, so n ends as the number of records that match.
    for (const FlowRecord& r : records.all) n += is(r);
    return n;
  };
  struct Case {
    PacketSelector selector;
    std::uint64_t expected;
  };
  // Each expression is paired with the same test written on record fields: a port matches in
  // either direction, and RST is bit 4 of the TCP flags. The last case selects an exporter that
  // sent nothing here, so all 148 records are filtered.
  const Case cases[] = {
      {{"", {}, {}}, 148},
      {{"tcp", {}, {}}, count([](auto& r) { return r.protocol == 6; })},
      {{"udp port 53", {}, {}}, count([](auto& r) {
         return r.protocol == 17 &&
                (r.sourcePort == 53 || r.destinationPort == 53);
       })},
      {{"tcp[tcpflags] & tcp-rst != 0", {}, {}},
       count([](auto& r) { return r.protocol == 6 && (r.tcpFlags & 4); })},
      {{"icmp", localhost, {}}, count([](auto& r) { return r.protocol == 1; })},
      {{"", other, {}}, 0},
  };
  PcapLibrary library;
  for (const Case& c : cases) {
    std::string error;
    std::unique_ptr<PacketFilter> filter =
        compileSelector(library, c.selector, {1}, &error);
    ASSERT_TRUE(filter) << error;
    // A new object for each case starts with no templates and zero counts, so the totals below
    // belong to one pass over the capture.
    FlowPackets packets;
    packets.setFilter(std::move(filter));
    Counting sink;
    for (const Bytes& payload : capture.payloads) {
      packets.read(payload.data(), payload.size(), localhost, 1766000000000000,
                   sink);
    }
    EXPECT_EQ(sink.packets, c.expected) << c.selector.filter;
    FlowReport report;
    packets.report(report);
    // A record is either handed on or counted as filtered, so the two numbers add up to 148.
    EXPECT_EQ(report.filtered, 148 - c.expected) << c.selector.filter;
    ASSERT_EQ(report.exporters.size(), 1u);
    EXPECT_EQ(report.exporters[0].version, FlowVersion::kIpfix);
    EXPECT_EQ(report.exporters[0].address, localhost);
    // The exporter's totals are the same in every case, even where nothing reaches the sink,
    // because they are counted whatever the filter decides.
    EXPECT_EQ(report.exporters[0].records, 148u);
    EXPECT_EQ(report.exporters[0].packets, 202u);
    EXPECT_EQ(report.exporters[0].bytes, 12026u);
    EXPECT_EQ(report.exporters[0].templates, 5u);
    // Only with nothing filtered do the weights add up to the exporter's own 202 packets: 148
    // records stand for 202 packets.
    if (c.expected == 148) {
      EXPECT_EQ(sink.weight, 202u);
    }
  }
}

}  // namespace
}  // namespace wiretune
