// The flow reader against the exports of real exporters (softflowd,
// pmacctd, Open vSwitch: samples/record_flows.py), held to nfdump's
// reading of the same datagrams, and against crafted datagrams for what real
// exporters seldom send: faults, templates late or withdrawn, floods of
// them, variable-length and enterprise fields. Every datagram is read from a
// heap copy of exactly its size, so that a sanitizer build sees a read past
// it.
#include "capture/flows/flow_reader.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/flow_datagram.h"
#include "testing/python_script.h"
#include "testing/scratch_directory.h"

namespace wiretune {
namespace {

SampleAddress exporterAddress(const char* text = "127.0.0.1") {
  SampleAddress address;
  EXPECT_TRUE(parseSampleAddress(text, &address));
  return address;
}

class RecordingVisitor : public FlowVisitor {
 public:
  std::vector<FlowMessage> messages;
  std::vector<FlowRecord> records;
  std::vector<FlowMessage> recordMessages;

  void record(const FlowMessage& message, const FlowRecord& record) override {
    records.push_back(record);
    recordMessages.push_back(message);
  }
  void message(const FlowMessage& message) override {
    messages.push_back(message);
  }
};

// Reads `datagram` from an exactly sized copy.
bool readCopy(FlowReader& reader, const Bytes& datagram, FlowVisitor& visitor,
              std::int64_t arrivalMicros = 1766000000000000,
              const SampleAddress& exporter = exporterAddress()) {
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[datagram.size()]);
  std::copy(datagram.begin(), datagram.end(), copy.get());
  return reader.read(copy.get(), datagram.size(), exporter, arrivalMicros,
                     visitor);
}

std::string addressText(const std::uint8_t* bytes, std::uint8_t ipVersion) {
  char text[INET6_ADDRSTRLEN] = "0.0.0.0";
  if (ipVersion == 6) inet_ntop(AF_INET6, bytes, text, sizeof text);
  if (ipVersion == 4) inet_ntop(AF_INET, bytes, text, sizeof text);
  return text;
}

// A record in flows_nfdump.py's line.
std::string nfdumpLine(const FlowRecord& r, bool counts = true) {
  char ports[32];
  if (r.icmp) {
    std::snprintf(ports, sizeof ports, "0 %s %u.%u",
                  addressText(r.destination, r.ipVersion).c_str(), r.icmpType,
                  r.icmpCode);
  } else {
    std::snprintf(ports, sizeof ports, "%u %s %u", r.sourcePort,
                  addressText(r.destination, r.ipVersion).c_str(),
                  r.destinationPort);
  }
  char line[300];
  if (counts) {
    std::snprintf(line, sizeof line, "flow %u %s %s %llu %llu %u %u %u",
                  r.protocol, addressText(r.source, r.ipVersion).c_str(), ports,
                  static_cast<unsigned long long>(r.packets),
                  static_cast<unsigned long long>(r.bytes), r.tcpFlags, r.input,
                  r.output);
  } else {
    std::snprintf(line, sizeof line, "flow %u %s %s %u %u %u", r.protocol,
                  addressText(r.source, r.ipVersion).c_str(), ports, r.tcpFlags,
                  r.input, r.output);
  }
  return line;
}

// What nfdump does not read in some exports, left out of both readings.
enum class NfdumpReads : std::uint8_t {
  kAll,
  // An ICMP flow's type and code given as its destination port in v9
  // (pmacctd's): nfdump reads them there in v5 and IPFIX only.
  kNoIcmpPort,
  // A record's counts since the last (packetDeltaCount, 2) beside its
  // totals (packetTotalCount, 86), as Open vSwitch gives them: nfdump takes
  // the totals; and ICMP's type and code as elements of their own
  // (icmpTypeIPv4, 176, and the like), which nfdump does not read.
  kNoDeltasNorIcmpElements,
};

// nfdump's line with an ICMP flow's type and code as 0.0, and without its
// packets and bytes unless `counts`.
std::string without(const std::string& line, bool counts) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!counts && (i == 6 || i == 7)) continue;
    const bool icmp = words.size() > 5 && (words[1] == "1" || words[1] == "58");
    out += (out.empty() ? "" : " ") + (i == 5 && icmp ? "0.0" : words[i]);
  }
  return out;
}

struct Export {
  const char* file;
  std::size_t flows;
  NfdumpReads nfdumpReads;
};

class RealExportTest : public ::testing::TestWithParam<Export> {};

// Every record of the export captured at `path` reads as nfdump reads it:
// the same flows, addresses, ports, protocols, flags, interfaces, packets
// and bytes. Returns the records.
std::vector<FlowRecord> expectAsNfdump(const std::string& path,
                                       NfdumpReads reads) {
  const UdpCapture capture = readUdpCapture(path);
  EXPECT_EQ(capture.error, "");
  FlowReader reader;
  RecordingVisitor visitor;
  std::int64_t arrival = 1766000000000000;
  for (const Bytes& payload : capture.payloads) {
    EXPECT_TRUE(readCopy(reader, payload, visitor, arrival += 1000));
  }
  const FlowCounts& counts = reader.counts();
  EXPECT_EQ(counts.faulty(), 0u);
  EXPECT_EQ(counts.setsUnreadable, 0u);
  EXPECT_EQ(counts.setsWaiting, 0u);
  EXPECT_EQ(counts.read(), capture.payloads.size());
  EXPECT_EQ(visitor.messages.size(), capture.payloads.size());

  const ScriptResult nfdump = runPythonScript("flows_nfdump.py", {path});
  if (nfdump.exitCode == kScriptSkipped) {
    std::printf("nfdump not run: %s", nfdump.output.c_str());
    return visitor.records;
  }
  EXPECT_EQ(nfdump.exitCode, 0) << nfdump.output;
  std::vector<std::string> theirs = nfdump.lines();
  if (theirs.empty()) {
    ADD_FAILURE() << "nfdump read nothing";
    return visitor.records;
  }
  theirs.pop_back();  // the sequence errors
  std::vector<std::string> ours;
  for (const FlowRecord& record : visitor.records) {
    ours.push_back(nfdumpLine(record));
  }
  if (reads != NfdumpReads::kAll) {
    const bool counts = reads == NfdumpReads::kNoIcmpPort;
    for (std::string& line : ours) line = without(line, counts);
    for (std::string& line : theirs) line = without(line, counts);
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(ours, theirs) << path;
  return visitor.records;
}

// The recorded exports (samples/record_flows.py).
TEST_P(RealExportTest, ReadsAsNfdumpReadsIt) {
  const Export& export_ = GetParam();
  EXPECT_EQ(
      expectAsNfdump(flowCapturePath(export_.file), export_.nfdumpReads).size(),
      export_.flows);
}

// The exporters run now, on the bundled sample capture: softflowd in each
// version it speaks, pmacctd in v9 (it takes 4 s to end; its IPFIX is
// recorded). Its 148 flows, 202 packets and 12,026 bytes of IP, as
// softflowd itself counts them, read as nfdump reads them.
TEST(LiveExportTest, SoftflowdAndPmacctdReadAsNfdumpReadsThem) {
  if (!pythonAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  const std::string sample = flowCapturePath("loopback-demo.pcap");
  ScratchDirectory directory;
  struct Run {
    const char* exporter;
    const char* version;
    NfdumpReads reads;
  };
  for (const Run& run : {Run{"softflowd", "5", NfdumpReads::kAll},
                         Run{"softflowd", "9", NfdumpReads::kAll},
                         Run{"softflowd", "10", NfdumpReads::kAll},
                         Run{"pmacctd", "9", NfdumpReads::kNoIcmpPort}}) {
    const char* exporter = run.exporter;
    const char* version = run.version;
    const std::string path =
        directory.file(std::string(exporter) + version + ".pcap");
    const ScriptResult exported =
        runPythonScript("flows_export.py", {exporter, version, sample, path});
    if (exported.exitCode == kScriptSkipped) {
      GTEST_SKIP() << exported.output;
    }
    ASSERT_EQ(exported.exitCode, 0) << exported.output;
    const std::vector<FlowRecord> records = expectAsNfdump(path, run.reads);
    std::uint64_t packets = 0, bytes = 0;
    for (const FlowRecord& r : records) {
      packets += r.packets;
      bytes += r.bytes;
    }
    EXPECT_EQ(records.size(), 148u) << exporter << " v" << version;
    EXPECT_EQ(packets, 202u) << exporter << " v" << version;
    EXPECT_EQ(bytes, 12026u) << exporter << " v" << version;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Exporters, RealExportTest,
    ::testing::Values(Export{"softflowd-v5.pcap", 148, NfdumpReads::kAll},
                      Export{"softflowd-v9.pcap", 148, NfdumpReads::kAll},
                      Export{"softflowd-ipfix.pcap", 148, NfdumpReads::kAll},
                      Export{"softflowd-ipv6.pcap", 6, NfdumpReads::kAll},
                      Export{"pmacctd-ipfix.pcap", 148, NfdumpReads::kAll},
                      Export{"ovs-netflow.pcap", 5, NfdumpReads::kAll},
                      Export{"ovs-ipfix.pcap", 99,
                             NfdumpReads::kNoDeltasNorIcmpElements}),
    [](const ::testing::TestParamInfo<Export>& info) {
      std::string name = info.param.file;
      name = name.substr(0, name.find('.'));
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// What made nfcapd count 2 sequence errors on softflowd's IPFIX of the
// sample where no datagram was lost: softflowd numbers each message by the
// flow records sent up to and including its own (24, 56, 88, 120, 148 for
// messages of 24, 32, 32, 32 and 28; the options record of its first is
// not counted), where IPFIX numbers it by the data records, options
// records among them, sent before it. Following IPFIX's rule, each change in
// the records per message looks like a gap: from 24 to 32 after the first, from
// 32 to 28 before the last. pmacctd follows the rule; softflowd's v9 numbers
// its export packets, as v9 does.
TEST(FlowSequenceTest, SoftflowdCountsItsOwnIpfixRecordsInItsSequence) {
  struct Case {
    const char* file;
    bool countsOwnRecords;
  };
  for (const Case& c : {Case{"softflowd-ipfix.pcap", true},
                        Case{"pmacctd-ipfix.pcap", false}}) {
    const UdpCapture capture = readUdpCapture(flowCapturePath(c.file));
    ASSERT_EQ(capture.error, "");
    FlowReader reader;
    RecordingVisitor visitor;
    for (const Bytes& payload : capture.payloads) {
      readCopy(reader, payload, visitor);
    }
    ASSERT_EQ(visitor.messages.size(), capture.payloads.size()) << c.file;
    std::uint32_t expected = 0;
    std::uint32_t changes = 0;
    for (std::size_t i = 0; i < visitor.messages.size(); ++i) {
      const FlowMessage& m = visitor.messages[i];
      ASSERT_TRUE(m.recordsKnown) << c.file << " " << i;
      // softflowd leaves its options record out.
      const std::uint32_t flows = m.records - m.optionsRecords;
      const std::uint32_t before =
          c.countsOwnRecords ? m.sequence - flows : m.sequence;
      EXPECT_EQ(before, expected) << c.file << " message " << i;
      const FlowMessage& last = visitor.messages[i > 0 ? i - 1 : 0];
      if (flows != last.records - last.optionsRecords) ++changes;
      expected = before + flows;
    }
    if (c.countsOwnRecords) {
      EXPECT_EQ(changes, 2u) << c.file;
    }
  }
  const UdpCapture v9 = readUdpCapture(flowCapturePath("softflowd-v9.pcap"));
  FlowReader reader;
  RecordingVisitor visitor;
  for (const Bytes& payload : v9.payloads) readCopy(reader, payload, visitor);
  for (std::size_t i = 0; i < visitor.messages.size(); ++i) {
    EXPECT_EQ(visitor.messages[i].sequence, i + 1);
  }
}

// Before its records, each message tells what it holds, as the check
// counted it, so that a caller following its numbers can leave a
// duplicate out before any record plays; a message left out still gives
// its templates.
TEST(FlowReaderTest, EachMessageTellsItsRecordsFirstAndMayBeLeftOut) {
  struct Starts : RecordingVisitor {
    std::vector<FlowMessage> started;
    bool take = true;
    bool start(const FlowMessage& message) override {
      started.push_back(message);
      return take;
    }
  };
  for (const char* name : {"softflowd-ipfix.pcap", "softflowd-v9.pcap",
                           "softflowd-v5.pcap", "ovs-ipfix.pcap"}) {
    const UdpCapture capture = readUdpCapture(flowCapturePath(name));
    ASSERT_EQ(capture.error, "");
    FlowReader reader;
    Starts visitor;
    for (const Bytes& payload : capture.payloads) {
      readCopy(reader, payload, visitor);
    }
    ASSERT_EQ(visitor.started.size(), visitor.messages.size()) << name;
    for (std::size_t i = 0; i < visitor.started.size(); ++i) {
      EXPECT_EQ(visitor.started[i].records, visitor.messages[i].records)
          << name << " " << i;
      EXPECT_EQ(visitor.started[i].optionsRecords,
                visitor.messages[i].optionsRecords);
      EXPECT_EQ(visitor.started[i].sequence, visitor.messages[i].sequence);
    }
  }
  const Bytes both = TestIpfix{}.bytes(
      joined({flowSet(2, templateRecord(300, {{8, 4}, {12, 4}})),
              flowSet(300, FlowBytes().u32(1).u32(2).bytes())}));
  FlowReader reader;
  Starts visitor;
  visitor.take = false;
  ASSERT_TRUE(readCopy(reader, both, visitor));
  EXPECT_TRUE(visitor.records.empty());
  EXPECT_EQ(reader.counts().recordsLeftOut, 1u);
  EXPECT_EQ(reader.counts().records, 0u);
  EXPECT_EQ(reader.templates().held(), 1u);
  visitor.take = true;
  ASSERT_TRUE(readCopy(reader, both, visitor));
  EXPECT_EQ(visitor.records.size(), 1u);
}

// A v5 record, field by field, with its times from the header's clocks.
TEST(FlowReaderTest, ReadsAV5RecordWithItsTimesAndSampling) {
  TestV5 header;
  header.sequence = 4000;
  header.exportNanos = 250000000;
  header.engineType = 1;
  header.engineId = 2;
  header.sampling = 0x4000 | 100;  // mode 1, one in 100
  FlowReader reader;
  RecordingVisitor visitor;
  ASSERT_TRUE(readCopy(reader, header.bytes({TestV5Record{}}), visitor));
  ASSERT_EQ(visitor.records.size(), 1u);
  const FlowRecord& r = visitor.records[0];
  EXPECT_EQ(nfdumpLine(r),
            "flow 6 10.0.0.1 51724 10.0.0.9 443 37 48200 27 3 7");
  EXPECT_EQ(r.ipVersion, 4);
  EXPECT_EQ(r.samplingInterval, 100u);
  const std::int64_t exported = 1766000000250000;
  EXPECT_EQ(r.lastMicros, exported);
  EXPECT_EQ(r.firstMicros, exported - 3100000);
  ASSERT_EQ(visitor.messages.size(), 1u);
  EXPECT_EQ(visitor.messages[0].domain, 0x102u);
  EXPECT_EQ(visitor.messages[0].sequence, 4000u);
  EXPECT_EQ(visitor.messages[0].records, 1u);
}

// The template of the crafted IPFIX tests: what a flow is made of, and
// fields a reader must step over whole: an enterprise's element (its
// number after its id) and one of variable length.
std::vector<TestField> richTemplate() {
  return {{8, 4},   {12, 4},  {29, 8, 29305}, {82, 65535}, {7, 2},
          {11, 2},  {4, 1},   {6, 2},         {2, 4},      {1, 2},
          {152, 8}, {153, 8}, {10, 2},        {14, 4},     {100, 65535, 9}};
}

Bytes richRecord(const Bytes& name, const Bytes& tail) {
  return FlowBytes()
      .ipv4(192, 0, 2, 1)
      .ipv4(192, 0, 2, 9)
      .u64(0xdeadbeef)
      .variable(name)
      .u16(5353)
      .u16(53)
      .u8(17)
      .u16(0)
      .u32(3)
      .u16(1500)
      .u64(1766000000100)
      .u64(1766000003200)
      .u16(4)
      .u32(12)
      .variable(tail)
      .bytes();
}

TEST(FlowReaderTest, StepsOverEnterpriseAndVariableLengthFields) {
  const Bytes datagram = TestIpfix{}.bytes(
      joined({flowSet(2, templateRecord(300, richTemplate())),
              flowSet(300, joined({richRecord(Bytes(4, 'a'), Bytes(300, 'z')),
                                   richRecord(Bytes(300, 'b'), {}),
                                   Bytes(3, 0)}))}));  // and padding
  FlowReader reader;
  RecordingVisitor visitor;
  ASSERT_TRUE(readCopy(reader, datagram, visitor));
  ASSERT_EQ(visitor.records.size(), 2u);
  for (const FlowRecord& r : visitor.records) {
    EXPECT_EQ(nfdumpLine(r),
              "flow 17 192.0.2.1 5353 192.0.2.9 53 3 1500 0 4 12");
    EXPECT_EQ(r.firstMicros, 1766000000100000);
    EXPECT_EQ(r.lastMicros, 1766000003200000);
  }
  EXPECT_EQ(reader.counts().templates, 1u);
  EXPECT_EQ(visitor.messages.at(0).records, 2u);
}

// A datagram is read whole or not at all: the faults, each counted by its
// kind, with nothing handed out and no template taken from it.
TEST(FlowReaderTest, RefusesEachFaultWhole) {
  const Bytes flowTemplate =
      flowSet(2, templateRecord(300, {{8, 4}, {12, 4}, {2, 4}, {1, 4}}));
  const Bytes goodData =
      flowSet(300, FlowBytes().u32(1).u32(2).u32(3).u32(4).bytes());
  const Bytes varTemplate = flowSet(2, templateRecord(301, {{82, 65535}}));
  Bytes withdrawals;
  for (int i = 0; i < 1025; ++i) {
    withdrawals =
        joined({withdrawals, FlowBytes().u16(400 + i).u16(0).bytes()});
  }
  TestIpfix longer;
  longer.length = 200;
  TestIpfix shorter;
  shorter.length = 12;
  TestV5 tooMany;
  tooMany.count = 31;
  TestV5 none;
  none.count = 0;
  TestV5 twoClaimed;
  twoClaimed.count = 2;
  const Bytes v5 = TestV5{}.bytes({TestV5Record{}});
  struct Case {
    const char* what;
    Bytes datagram;
    FlowFault fault;
  };
  const Case cases[] = {
      {"empty", {}, FlowFault::kShort},
      {"version 7", FlowBytes().u16(7).u16(1).bytes(), FlowFault::kVersion},
      {"sFlow", FlowBytes().u32(5).u32(1).bytes(), FlowFault::kVersion},
      {"v5 header cut", Bytes(v5.begin(), v5.begin() + 10), FlowFault::kShort},
      {"v5 no records", none.bytes({}), FlowFault::kCount},
      {"v5 31 records", tooMany.bytes(std::vector<TestV5Record>(31)),
       FlowFault::kCount},
      {"v5 fewer than counted", twoClaimed.bytes({TestV5Record{}}),
       FlowFault::kCount},
      {"v9 header cut", FlowBytes().u16(9).u16(1).u32(0).bytes(),
       FlowFault::kShort},
      {"v9 set of 3 bytes", TestV9{}.bytes(flowSet(256, {}, 3)),
       FlowFault::kSetLength},
      {"v9 set past the end", TestV9{}.bytes(flowSet(256, Bytes(8), 40)),
       FlowFault::kSetLength},
      {"v9 set id 5", TestV9{}.bytes(flowSet(5, Bytes(8))), FlowFault::kSetId},
      {"v9 template cut",
       TestV9{}.bytes(flowSet(0, templateRecord(300, {{8, 4}}, 2))),
       FlowFault::kTemplate},
      {"v9 options lengths not in words",
       TestV9{}.bytes(flowSet(
           1, FlowBytes().u16(300).u16(2).u16(4).u32(0).u32(0).bytes())),
       FlowFault::kTemplate},
      {"IPFIX length past the datagram", longer.bytes(flowTemplate),
       FlowFault::kLength},
      {"IPFIX length short of its header", shorter.bytes({}),
       FlowFault::kLength},
      {"IPFIX set id 1", TestIpfix{}.bytes(flowSet(1, Bytes(8))),
       FlowFault::kSetId},
      {"IPFIX bytes after the last set",
       TestIpfix{}.bytes(joined({flowTemplate, Bytes(2)})),
       FlowFault::kSetLength},
      {"template id below 256",
       TestIpfix{}.bytes(flowSet(2, templateRecord(255, {{8, 4}}))),
       FlowFault::kTemplate},
      {"template of records of no length",
       TestIpfix{}.bytes(flowSet(2, templateRecord(300, {{8, 0}, {12, 0}}))),
       FlowFault::kTemplate},
      {"enterprise number cut",
       TestIpfix{}.bytes(flowSet(
           2, FlowBytes().u16(300).u16(1).u16(0x8001).u16(4).u16(0).bytes())),
       FlowFault::kTemplate},
      {"options template of no scope",
       TestIpfix{}.bytes(flowSet(3, templateRecord(300, {{160, 8}}, {}, 0))),
       FlowFault::kTemplate},
      // The template and a good set come first, and are not taken either.
      {"variable field past its set",
       TestIpfix{}.bytes(
           joined({flowTemplate, goodData, varTemplate,
                   flowSet(301, FlowBytes().u8(40).raw(Bytes(10)).bytes())})),
       FlowFault::kDataRecord},
      {"variable field's long length cut",
       TestIpfix{}.bytes(joined(
           {varTemplate, flowSet(301, FlowBytes().u8(255).u8(1).bytes())})),
       FlowFault::kDataRecord},
      {"more templates than a message may hold",
       TestIpfix{}.bytes(flowSet(2, withdrawals)), FlowFault::kTemplates},
  };
  for (const Case& c : cases) {
    FlowReader reader;
    RecordingVisitor visitor;
    EXPECT_FALSE(readCopy(reader, c.datagram, visitor)) << c.what;
    EXPECT_EQ(reader.counts()[c.fault], 1u) << c.what;
    EXPECT_EQ(reader.counts().faulty(), 1u) << c.what;
    EXPECT_EQ(reader.counts().read(), 0u) << c.what;
    EXPECT_TRUE(visitor.records.empty()) << c.what;
    EXPECT_TRUE(visitor.messages.empty()) << c.what;
    EXPECT_EQ(reader.templates().held(), 0u) << c.what;
  }
}

// Padding (zeros short of a record, or a template record's worth of
// zeros), a v5 datagram's bytes past its records and a v9 packet's past
// its last flowset are no fault.
TEST(FlowReaderTest, PaddingIsNoFault) {
  const Bytes template4 = templateRecord(300, {{8, 4}, {12, 4}});
  const Bytes data = FlowBytes().u32(1).u32(2).u32(3).u32(4).bytes();
  const Bytes datagrams[] = {
      TestIpfix{}.bytes(joined({flowSet(2, joined({template4, Bytes(4)})),
                                flowSet(300, joined({data, Bytes(7)}))})),
      TestV9{}.bytes(joined({flowSet(0, joined({template4, Bytes(4)})),
                             flowSet(300, data), Bytes(3)})),
  };
  for (const Bytes& datagram : datagrams) {
    FlowReader reader;
    RecordingVisitor visitor;
    EXPECT_TRUE(readCopy(reader, datagram, visitor));
    EXPECT_EQ(visitor.records.size(), 2u);
  }
  FlowReader reader;
  RecordingVisitor visitor;
  Bytes v5 = TestV5{}.bytes({TestV5Record{}});
  v5.resize(v5.size() + 20);
  EXPECT_TRUE(readCopy(reader, v5, visitor));
  EXPECT_EQ(visitor.records.size(), 1u);
}

// Data whose template has not come waits for it, a bounded time: read once
// it comes within kFlowWaitMicros (each record timed by its own message),
// counted unreadable when it comes later, or never.
TEST(FlowReaderTest, DataWaitsABoundedTimeForItsTemplate) {
  const Bytes flowTemplate = flowSet(
      2, templateRecord(300, {{8, 4}, {12, 4}, {2, 4}, {1, 4}, {151, 4}}));
  const Bytes data =
      flowSet(300, FlowBytes().u32(1).u32(2).u32(3).u32(4).u32(1700).bytes());
  struct Case {
    std::int64_t templateAfterMicros;
    bool read;
  };
  for (const Case& c :
       {Case{kFlowWaitMicros - 1, true}, Case{kFlowWaitMicros, false}}) {
    FlowReader reader;
    RecordingVisitor visitor;
    TestIpfix first;
    first.exportSeconds = 1000;
    first.sequence = 7;
    const std::int64_t arrival = 1766000000000000;
    ASSERT_TRUE(readCopy(reader, first.bytes(data), visitor, arrival));
    EXPECT_TRUE(visitor.records.empty());
    ASSERT_EQ(visitor.messages.size(), 1u);
    EXPECT_FALSE(visitor.messages[0].recordsKnown);
    EXPECT_EQ(reader.counts().setsWaiting, 1u);
    ASSERT_TRUE(readCopy(reader, TestIpfix{}.bytes(flowTemplate), visitor,
                         arrival + c.templateAfterMicros));
    EXPECT_EQ(visitor.records.size(), c.read ? 1u : 0u);
    EXPECT_EQ(reader.counts().setsWaited, c.read ? 1u : 0u);
    EXPECT_EQ(reader.counts().setsUnreadable, c.read ? 0u : 1u);
    if (c.read) {
      EXPECT_EQ(visitor.recordMessages[0].sequence, 7u);
      EXPECT_EQ(visitor.records[0].lastMicros, 1700000000);
    }
  }
  // Room for kFlowWaitingSets: the oldest give way, counted unreadable.
  FlowReader reader;
  RecordingVisitor visitor;
  for (std::size_t i = 0; i < kFlowWaitingSets + 10; ++i) {
    readCopy(reader, TestIpfix{}.bytes(data), visitor);
  }
  readCopy(reader, TestIpfix{}.bytes(flowTemplate), visitor);
  EXPECT_EQ(visitor.records.size(), kFlowWaitingSets);
  EXPECT_EQ(reader.counts().setsUnreadable, 10u);
}

// Templates are the exporter's own (its address and domain), are replaced
// by a new definition, and withdrawn one by one or all at once.
TEST(FlowReaderTest, TemplatesAreEachExportersOwnAndCanBeWithdrawn) {
  const Bytes v4 = flowSet(2, templateRecord(300, {{8, 4}, {12, 4}}));
  const Bytes ports =
      flowSet(2, templateRecord(300, {{7, 2}, {11, 2}, {1, 4}}));
  const Bytes data = flowSet(300, FlowBytes().u32(1).u32(2).bytes());
  FlowReader reader;
  RecordingVisitor visitor;
  readCopy(reader, TestIpfix{}.bytes(v4), visitor);
  // Another domain, another address: neither holds the template.
  TestIpfix otherDomain;
  otherDomain.domain = 9;
  readCopy(reader, otherDomain.bytes(data), visitor);
  readCopy(reader, TestIpfix{}.bytes(data), visitor, 1766000000000000,
           exporterAddress("127.0.0.2"));
  EXPECT_TRUE(visitor.records.empty());
  EXPECT_EQ(reader.counts().setsWaiting, 2u);
  readCopy(reader, TestIpfix{}.bytes(data), visitor);
  ASSERT_EQ(visitor.records.size(), 1u);
  EXPECT_EQ(visitor.records[0].ipVersion, 4);
  // Redefined, the same bytes read as ports.
  readCopy(reader, TestIpfix{}.bytes(joined({ports, data})), visitor);
  ASSERT_EQ(visitor.records.size(), 2u);
  EXPECT_EQ(visitor.records[1].ipVersion, 0);
  EXPECT_EQ(visitor.records[1].destinationPort, 1);
  EXPECT_EQ(visitor.records[1].sourcePort, 0);
  EXPECT_EQ(visitor.records[1].bytes, 2u);
  // Withdrawn in the message before its data: that data waits.
  readCopy(reader,
           TestIpfix{}.bytes(
               joined({flowSet(2, FlowBytes().u16(300).u16(0).bytes()), data})),
           visitor);
  EXPECT_EQ(visitor.records.size(), 2u);
  EXPECT_EQ(reader.counts().withdrawals, 1u);
  // All of a domain's at once (id 2), the options' (id 3) apart.
  readCopy(reader,
           TestIpfix{}.bytes(joined(
               {v4, flowSet(2, templateRecord(301, {{8, 4}})),
                flowSet(3, templateRecord(302, {{143, 4}, {160, 8}}, {}, 1))})),
           visitor);
  EXPECT_EQ(reader.templates().held(), 3u);
  readCopy(reader,
           TestIpfix{}.bytes(flowSet(2, FlowBytes().u16(2).u16(0).bytes())),
           visitor);
  EXPECT_EQ(reader.templates().held(), 1u);
  readCopy(
      reader,
      TestIpfix{}.bytes(flowSet(3, FlowBytes().u16(3).u16(0).u16(0).bytes())),
      visitor);
  EXPECT_EQ(reader.templates().held(), 0u);
}

// An options record that tells when the exporter's clock started times
// the records that count by its uptime (softflowd's IPFIX); the options
// records are read past, counted.
TEST(FlowReaderTest, OptionsTellTheExportersClockAndAreCounted) {
  const Bytes options = joined(
      {flowSet(3, templateRecord(256, {{143, 4}, {160, 8}, {305, 4}}, {}, 1)),
       flowSet(256, FlowBytes().u32(1).u64(1766000000000).u32(10).bytes())});
  const Bytes flows = joined(
      {flowSet(2, templateRecord(300, {{8, 4}, {12, 4}, {22, 4}, {21, 4}})),
       flowSet(300, FlowBytes().u32(1).u32(2).u32(5000).u32(6500).bytes())});
  FlowReader reader;
  RecordingVisitor visitor;
  ASSERT_TRUE(
      readCopy(reader, TestIpfix{}.bytes(joined({options, flows})), visitor));
  ASSERT_EQ(visitor.records.size(), 1u);
  EXPECT_EQ(visitor.records[0].firstMicros, 1766000005000000);
  EXPECT_EQ(visitor.records[0].lastMicros, 1766000006500000);
  EXPECT_EQ(visitor.records[0].samplingInterval, 10u);
  EXPECT_EQ(reader.counts().optionsTemplates, 1u);
  EXPECT_EQ(reader.counts().optionsRecords, 1u);
  EXPECT_EQ(reader.counts().records, 1u);
  // IPFIX numbers options records among the data records.
  EXPECT_EQ(visitor.messages.at(0).records, 2u);
}

// Whatever exporters send, the tables stay within their room: one
// exporter's flood of templates takes its share and no more, so the
// templates of the others still fit; exporters beyond the room are refused,
// though their v5 records are read all the same.
TEST(FlowReaderTest, AFloodOfTemplatesStaysWithinItsRoom) {
  FlowTemplateLimits limits;
  limits.exporters = 4;
  limits.templates = 256;
  limits.perExporter = 100;
  FlowReader reader(limits);
  RecordingVisitor visitor;
  const Bytes good = flowSet(2, templateRecord(300, {{8, 4}, {12, 4}}));
  readCopy(reader, TestIpfix{}.bytes(good), visitor, 0,
           exporterAddress("192.0.2.1"));
  for (std::uint32_t batch = 0; batch < 50; ++batch) {
    Bytes records;
    for (std::uint32_t i = 0; i < 20; ++i) {
      records =
          joined({records, templateRecord(
                               static_cast<std::uint16_t>(256 + batch * 20 + i),
                               {{8, 4}, {12, 4}, {1, 4}})});
    }
    ASSERT_TRUE(readCopy(reader, TestIpfix{}.bytes(flowSet(2, records)),
                         visitor, 0, exporterAddress("192.0.2.66")));
  }
  EXPECT_EQ(reader.templates().held(), 101u);
  EXPECT_EQ(reader.counts().templatesRefused, 900u);
  readCopy(reader,
           TestIpfix{}.bytes(flowSet(300, FlowBytes().u32(1).u32(2).bytes())),
           visitor, 0, exporterAddress("192.0.2.1"));
  EXPECT_EQ(visitor.records.size(), 1u);
  // Two more exporters fill the room; a fifth is not held.
  for (const char* address : {"192.0.2.2", "192.0.2.3", "192.0.2.4"}) {
    readCopy(reader, TestIpfix{}.bytes(good), visitor, 0,
             exporterAddress(address));
  }
  EXPECT_EQ(reader.templates().exporterCount(), 4u);
  EXPECT_EQ(reader.counts().untrackedDatagrams, 1u);
  readCopy(reader, TestV5{}.bytes({TestV5Record{}}), visitor, 0,
           exporterAddress("192.0.2.5"));
  EXPECT_EQ(visitor.records.size(), 2u);
  EXPECT_EQ(reader.counts().untrackedDatagrams, 2u);
}

}  // namespace
}  // namespace wiretune
