// The numbers real exporters give their messages, read as each numbers
// them: every export recorded from softflowd, pmacctd and Open vSwitch
// (none of which lost a datagram) chains without a gap, domain by domain,
// where IPFIX's rule alone would see gaps in softflowd's and Open
// vSwitch's; and crafted messages show a gap where one is.
#include "capture/flows/flow_numbers.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "capture/flows/flow_reader.h"
#include "testing/flow_datagram.h"

namespace wiretune {
namespace {

struct Numbered : FlowVisitor {
  explicit Numbered(FlowNumbering& numbering) : numbering_(numbering) {}
  struct Message {
    FlowMessage message;
    FlowNumbers numbers;
  };
  std::vector<Message> all;
  bool start(const FlowMessage& message) override {
    all.push_back(
        {message, numbering_.numbers(message, message.exporterIndex)});
    return true;
  }

 private:
  FlowNumbering& numbering_;
};

// The gaps each domain's numbers show, the numbers a message holds counted
// from its first, a message that restarts them beginning afresh.
std::map<std::uint32_t, std::uint64_t> gaps(
    const std::vector<Numbered::Message>& messages) {
  std::map<std::uint32_t, std::uint64_t> gaps;
  std::map<std::uint32_t, std::uint32_t> next;
  for (const Numbered::Message& m : messages) {
    const std::uint32_t domain = m.message.domain;
    if (next.count(domain) != 0 && !m.numbers.restart) {
      gaps[domain] += m.numbers.first - next[domain];
    } else {
      gaps[domain] += 0;
    }
    next[domain] = m.numbers.first + m.numbers.count;
  }
  return gaps;
}

TEST(FlowNumberingTest, RealExportsChainWithoutAGap) {
  struct Case {
    const char* file;
    FlowNumbering::Rule rule;
  };
  for (const Case& c :
       {Case{"softflowd-ipfix.pcap", FlowNumbering::Rule::kThroughOwnFlows},
        Case{"softflowd-ipv6.pcap", FlowNumbering::Rule::kAsItsVersion},
        Case{"softflowd-v9.pcap", FlowNumbering::Rule::kAsItsVersion},
        Case{"softflowd-v5.pcap", FlowNumbering::Rule::kAsItsVersion},
        Case{"pmacctd-ipfix.pcap", FlowNumbering::Rule::kAsItsVersion},
        Case{"ovs-ipfix.pcap", FlowNumbering::Rule::kAsItsVersion},
        Case{"ovs-netflow.pcap", FlowNumbering::Rule::kAsItsVersion}}) {
    const UdpCapture capture = readUdpCapture(flowCapturePath(c.file));
    ASSERT_EQ(capture.error, "");
    FlowReader reader;
    FlowNumbering numbering(reader.templates().limits().exporters);
    Numbered visitor(numbering);
    for (const Bytes& payload : capture.payloads) {
      SampleAddress localhost;
      parseSampleAddress("127.0.0.1", &localhost);
      reader.read(payload.data(), payload.size(), localhost, 0, visitor);
    }
    ASSERT_EQ(visitor.all.size(), capture.payloads.size());
    for (const auto& [domain, gap] : gaps(visitor.all)) {
      EXPECT_EQ(gap, 0u) << c.file << " domain " << domain;
    }
    for (const Numbered::Message& m : visitor.all) {
      EXPECT_TRUE(m.numbers.known) << c.file;
      EXPECT_EQ(numbering.rule(m.message.exporterIndex), c.rule) << c.file;
    }
  }
}

// IPFIX messages of `records` records each, numbered by IPFIX's rule, the
// ones at `missing` left out as lost on the way.
std::vector<Bytes> numberedExport(const std::vector<std::uint32_t>& records,
                                  const std::vector<std::size_t>& missing,
                                  bool throughOwn) {
  std::vector<Bytes> datagrams;
  std::uint32_t sent = 0;
  const Bytes definition = flowSet(2, templateRecord(300, {{8, 4}, {12, 4}}));
  for (std::size_t i = 0; i < records.size(); ++i) {
    FlowBytes data;
    for (std::uint32_t r = 0; r < records[i]; ++r) data.u32(1).u32(2);
    TestIpfix message;
    message.sequence = throughOwn ? sent + records[i] : sent;
    sent += records[i];
    bool lost = false;
    for (std::size_t m : missing) lost = lost || m == i;
    if (lost) continue;
    datagrams.push_back(
        message.bytes(joined({definition, flowSet(300, data.bytes())})));
  }
  return datagrams;
}

TEST(FlowNumberingTest, AGapIsOneWhicheverWayTheExporterNumbers) {
  struct Case {
    bool throughOwn;
    std::vector<std::size_t> missing;
    std::uint64_t gap;
  };
  for (const Case& c :
       {Case{false, {}, 0}, Case{true, {}, 0}, Case{false, {3}, 7},
        Case{true, {3}, 7}, Case{true, {4, 5}, 9}}) {
    FlowReader reader;
    FlowNumbering numbering(16);
    Numbered visitor(numbering);
    SampleAddress exporter;
    parseSampleAddress("192.0.2.1", &exporter);
    for (const Bytes& datagram :
         numberedExport({5, 6, 4, 7, 5, 4, 6}, c.missing, c.throughOwn)) {
      reader.read(datagram.data(), datagram.size(), exporter, 0, visitor);
    }
    EXPECT_EQ(gaps(visitor.all)[123], c.gap)
        << c.throughOwn << " missing " << c.missing.size();
  }
}

// A message whose records could not all be read holds numbers no one
// knows; the next starts afresh, counting no gap.
TEST(FlowNumberingTest, NumbersOfUnreadRecordsAreNotGuessed) {
  FlowReader reader;
  FlowNumbering numbering(16);
  Numbered visitor(numbering);
  SampleAddress exporter;
  parseSampleAddress("192.0.2.1", &exporter);
  const Bytes data = flowSet(300, FlowBytes().u32(1).u32(2).bytes());
  TestIpfix message;
  message.sequence = 10;
  reader.read(message.bytes(data).data(), message.bytes(data).size(), exporter,
              0, visitor);
  message.sequence = 40;
  const Bytes both = message.bytes(
      joined({flowSet(2, templateRecord(300, {{8, 4}, {12, 4}})), data}));
  reader.read(both.data(), both.size(), exporter, 0, visitor);
  ASSERT_EQ(visitor.all.size(), 2u);
  EXPECT_FALSE(visitor.all[0].numbers.known);
  EXPECT_TRUE(visitor.all[1].numbers.known);
  EXPECT_TRUE(visitor.all[1].numbers.restart);
  EXPECT_EQ(visitor.all[1].numbers.first, 40u);
}

}  // namespace
}  // namespace wiretune
