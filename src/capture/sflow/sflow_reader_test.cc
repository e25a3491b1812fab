// The sFlow reader on datagrams built field by field (testing/
// sflow_datagram.h), good and faulty, and on a capture of what Open vSwitch
// sent (samples/ovs-sflow.pcap, made by samples/record_ovs_sflow.py),
// compared with tshark's reading of it. Every datagram is read from a heap
// copy of exactly its size, so that a sanitizer build sees a read past it.
#include "capture/sflow/sflow_reader.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "capture/sflow/sflow_losses.h"
#include "packet/packet_text.h"
#include "testing/python_script.h"
#include "testing/sflow_datagram.h"

namespace wiretune {
namespace {

// What a datagram's reading handed out, copied.
struct Reading {
  // What readSflowDatagram returned. The tests check it next to the counts, since a datagram that
  // is not read must return false and add one to a fault as well.
  bool read = false;
  SflowCounts counts;
  std::vector<SflowDatagram> datagrams;
  std::vector<SflowFlow> flows;
  // The copied samples still point at the bytes readDatagram gave to the reader, and those are
  // gone once it has returned. After that the number fields of a packet may be used but not its
  // header pointer; the bytes themselves are in headers.
  std::vector<SflowSample> samples;
  // Entry i holds the header bytes of samples[i], copied while the datagram was still there. The
  // two vectors grow together in packet(), so an index into one is good for the other.
  std::vector<Bytes> headers;
};

// Copies what the reader hands out into a Reading, and checks on the way that it comes in order
// and from inside the datagram. It leaves badDatagram at its empty default, so a datagram with a
// fault leaves the vectors empty even when the reader reports its own fields.
class RecordingVisitor : public SflowVisitor {
 public:
  // Both arguments are kept as references, so the reading and the bytes must outlive the visitor.
  // The bytes must be the very ones given to the reader, not an equal copy, because packet()
  // compares addresses.
  explicit RecordingVisitor(Reading& reading, const Bytes& bytes)
      : reading_(reading), bytes_(bytes) {}
  bool datagram(const SflowDatagram& datagram) override {
    reading_.datagrams.push_back(datagram);
    // False would have the reader leave the samples out, neither handed out nor counted, and the
    // tests on flows and packets would find nothing.
    return true;
  }
  void flowSample(const SflowDatagram& datagram,
                  const SflowFlow& flow) override {
    // Calling back() needs a datagram recorded already, so this rests on the reader calling
    // datagram() before the first flow sample. The comparison shows that the sample came with the
    // fields of that same datagram.
    EXPECT_EQ(datagram.sequence, reading_.datagrams.back().sequence);
    reading_.flows.push_back(flow);
  }
  void packet(const SflowSample& sample) override {
    const SflowPacket& packet = sample.packet;
    // The header has to be a view into the bytes being read, start and end both. This holds for a
    // header of length 0 too, whose pointer must still lie within the datagram or at its end.
    EXPECT_GE(packet.header, bytes_.data());
    EXPECT_LE(packet.header + packet.headerLength,
              bytes_.data() + bytes_.size());
    reading_.samples.push_back(sample);
    reading_.headers.emplace_back(packet.header,
                                  packet.header + packet.headerLength);
  }

 private:
  Reading& reading_;
  const Bytes& bytes_;
};

// Runs one datagram through the reader with a fresh visitor and fresh counts, so a test can
// compare the counts with plain numbers. The copy lives until the return, which is why the visitor
// saves the header bytes.
Reading readDatagram(const Bytes& datagram) {
  const Bytes copy(datagram);  // exactly sized
  Reading reading;
  RecordingVisitor visitor(reading, copy);
  // For an empty datagram the size is 0 and the pointer may be null, so the reader has to decide
  // by the size before it looks at a byte.
  reading.read =
      readSflowDatagram(copy.data(), copy.size(), visitor, reading.counts);
  return reading;
}

// Writes an interface as kind:value, such as 1:258, so that one string comparison covers both
// parts and a failure shows them together.
std::string interfaceText(const SampleInterface& port) {
  return std::to_string(port.kind) + ":" + std::to_string(port.value);
}

std::string addressText(const SampleAddress& address) {
  char text[kSampleAddressTextSize];
  formatSampleAddress(address, text, sizeof text);
  return text;
}

// 60 bytes is a multiple of 4, so the header needs no padding in a record. The fixed offsets in
// RejectsEachKindOfFaultyDatagramWhole count on its records being 16 + 60 = 76 bytes long.
const Bytes kEthernetHeader = testHeader(60, 0x10);

TEST(SflowReaderTest, ReadsTheFieldsOfEachFlowSampleForm) {
  struct Case {
    const char* name;
    TestFlowSample flow;
    std::uint32_t sourceType, sourceIndex;
    std::string input, output;  // kind:value
  };
  // Gives values that fit the packed words of the compact form: 8 bits of source type over 24 of
  // index, here 0x02123456, and 2 bits of interface format over 30 of value. Format 1 with value
  // 258 travels as 0x40000102.
  const auto compact = [](std::uint32_t inputFormat, std::uint32_t input,
                          std::uint32_t outputFormat, std::uint32_t output) {
    TestFlowSample flow;
    flow.sourceType = 2;
    flow.sourceIndex = 0x123456;
    flow.inputFormat = inputFormat;
    flow.input = input;
    flow.outputFormat = outputFormat;
    flow.output = output;
    return flow;
  };
  // Starts from the compact sample and swaps in a source that the compact form could not carry:
  // 0x301 needs more than 8 bits and 0x1234567 more than 24. A reader that still masked or shifted
  // the words of the expanded form would return other numbers.
  const auto expanded = [&](std::uint32_t inputFormat, std::uint32_t input,
                            std::uint32_t outputFormat, std::uint32_t output) {
    TestFlowSample flow = compact(inputFormat, input, outputFormat, output);
    flow.expanded = true;
    flow.sourceType = 0x301;
    flow.sourceIndex = 0x1234567;
    return flow;
  };
  // The values sit at the edges of each form. 0x3fffffff is the largest that 30 bits hold, while
  // 0x40000001 in the expanded form would spill into the format bits if it were unpacked as a
  // compact word. Expanded formats above 2, here 4 and 0xffffffff, are expected as kind 3, the
  // same as the undefined format of the compact form.
  const Case cases[] = {
      {"compact ifIndexes", compact(0, 3, 0, 0x3ffffffe), 2, 0x123456, "0:3",
       "0:1073741822"},
      {"compact from and to the agent", compact(0, 0x3fffffff, 0, 0x3fffffff),
       2, 0x123456, "0:1073741823", "0:1073741823"},
      {"compact discarded", compact(0, 7, 1, 258), 2, 0x123456, "0:7", "1:258"},
      {"compact multiple", compact(0, 7, 2, 5), 2, 0x123456, "0:7", "2:5"},
      {"compact multiple, how many unknown", compact(0, 7, 2, 0), 2, 0x123456,
       "0:7", "2:0"},
      {"compact undefined format", compact(3, 1, 3, 0x3fffffff), 2, 0x123456,
       "3:1", "3:1073741823"},
      {"expanded ifIndexes", expanded(0, 0x40000001, 0, 0xfffffffe), 0x301,
       0x1234567, "0:1073741825", "0:4294967294"},
      {"expanded discarded", expanded(0, 9, 1, 0x7fffffff), 0x301, 0x1234567,
       "0:9", "1:2147483647"},
      {"expanded multiple", expanded(0, 9, 2, 0x7fffffff), 0x301, 0x1234567,
       "0:9", "2:2147483647"},
      {"expanded undefined format", expanded(4, 1, 0xffffffff, 2), 0x301,
       0x1234567, "3:1", "3:2"},
  };
  for (const Case& c : cases) {
    // The fields set here are the same for each case and differ from one another, so two fields
    // read in the wrong order would show up as wrong values.
    TestFlowSample flow = c.flow;
    flow.sequence = 77;
    flow.samplingRate = 400;
    flow.samplePool = 123456;
    flow.drops = 9;
    flow.packet(kSflowHeaderEthernet, kEthernetHeader, 1518, 4);
    const Reading reading = readDatagram(TestDatagram().flow(flow).bytes());
    ASSERT_TRUE(reading.read) << c.name;
    ASSERT_EQ(reading.flows.size(), 1u) << c.name;
    ASSERT_EQ(reading.samples.size(), 1u) << c.name;
    const SflowFlow& read = reading.samples[0].flow;
    EXPECT_EQ(read.expanded, flow.expanded) << c.name;
    EXPECT_EQ(read.sequence, 77u) << c.name;
    EXPECT_EQ(read.sourceType, c.sourceType) << c.name;
    EXPECT_EQ(read.sourceIndex, c.sourceIndex) << c.name;
    EXPECT_EQ(read.samplingRate, 400u) << c.name;
    EXPECT_EQ(read.samplePool, 123456u) << c.name;
    EXPECT_EQ(read.drops, 9u) << c.name;
    EXPECT_EQ(interfaceText(read.input), c.input) << c.name;
    EXPECT_EQ(interfaceText(read.output), c.output) << c.name;
    EXPECT_EQ(read.recordCount, 1u) << c.name;
    // The flow reaches the visitor twice, by flowSample() and inside the sample given to packet().
    // The checks above used the second, and this one makes sure that the first had its interfaces
    // filled in as well.
    EXPECT_EQ(interfaceText(reading.flows[0].output), c.output) << c.name;
  }
}

TEST(SflowReaderTest, HandsOutEachPacketWithItsLinkTypeAndLengths) {
  struct Case {
    std::uint32_t protocol;
    int linkType;  // 0: not handed out
    std::uint32_t headerLength, frameLength, stripped, wireLength;
  };
  // The wire length is the frame less what was stripped, but at least the header: 1518 - 4 gives
  // 1514, while 30 - 4 gives 26, which the 64 header bytes raise to 64. The rows with link type 0
  // are protocols that must be counted and passed over.
  const Case cases[] = {
      {kSflowHeaderEthernet, 1, 128, 1518, 4, 1514},
      {kSflowHeaderEthernet, 1, 61, 65, 4, 61},  // whole, padded
      {kSflowHeaderEthernet, 1, 64, 30, 4, 64},  // frame shorter than header
      {kSflowHeaderIpv4, 228, 40, 1500, 0, 1500},
      {kSflowHeaderIpv6, 229, 0, 1280, 0, 1280},  // nothing of it sampled
      {7, 0, 40, 1500, 0, 0},                     // PPP
      {15, 0, 40, 1500, 0, 0},                    // 802.11
  };
  for (const Case& c : cases) {
    const Bytes header = testHeader(c.headerLength, 0x40);
    TestFlowSample flow;
    flow.packet(c.protocol, header, c.frameLength, c.stripped);
    // A second packet after it: reading goes on past one not handed out.
    flow.packet(kSflowHeaderEthernet, kEthernetHeader, 64, 4);
    const Reading reading = readDatagram(TestDatagram().flow(flow).bytes());
    ASSERT_TRUE(reading.read) << c.protocol;
    const bool handedOut = c.linkType != 0;
    // The second packet is Ethernet and is handed out in each case, so a skipped first packet
    // leaves one sample and not none.
    ASSERT_EQ(reading.samples.size(), handedOut ? 2u : 1u) << c.protocol;
    EXPECT_EQ(reading.counts.packets, handedOut ? 2u : 1u);
    EXPECT_EQ(reading.counts.unsupportedHeaders, handedOut ? 0u : 1u);
    EXPECT_EQ(sflowLinkType(c.protocol), c.linkType);
    // The last header is that of the second packet whether or not the first was handed out. If the
    // padding after the 61-byte header were not skipped, the reader would look for this record 3
    // bytes too early.
    EXPECT_EQ(reading.headers.back(), kEthernetHeader) << c.protocol;
    // When the first packet was skipped, samples[0] is the second one, and the comparisons below
    // would be made against the wrong packet.
    if (!handedOut) continue;
    const SflowPacket& packet = reading.samples[0].packet;
    EXPECT_EQ(packet.headerProtocol, c.protocol);
    EXPECT_EQ(packet.linkType, c.linkType);
    EXPECT_EQ(packet.frameLength, c.frameLength);
    EXPECT_EQ(packet.stripped, c.stripped);
    EXPECT_EQ(packet.wireLength(), c.wireLength) << c.protocol;
    EXPECT_EQ(reading.headers[0], header) << c.protocol;
  }
}

TEST(SflowReaderTest, ReadsPastCountersAndWhatItDoesNotKnow) {
  TestFlowSample flow;
  // Three of the four records are not packet headers, and they stand on both sides of the one that
  // is. The 5-byte record takes 8 bytes with its padding, so the packet after it is found only if
  // the padding is stepped over. The last record is empty, which is allowed.
  flow.record(sflowFormat(0, 1001), Xdr().word(0).word(0).word(0).word(0))
      .record(sflowFormat(8800, 1), Xdr().raw(testHeader(5)))  // padded
      .packet(kSflowHeaderEthernet, kEthernetHeader, 64, 4)
      .record(sflowFormat(0, 1002), Xdr());
  TestFlowSample second = flow;
  second.sequence = 2;
  const Xdr counters = Xdr().word(1).word(3).word(0);
  TestDatagram datagram;
  // Six samples: two of counters, two flow samples and two of kinds that are not read, one of them
  // from another enterprise. The 7-byte body stands before the last flow sample, so wrong padding
  // would lose that sample.
  datagram.sample(sflowFormat(0, 2), counters)
      .flow(flow)
      .sample(sflowFormat(0, 4), counters)
      .sample(sflowFormat(0, 5), Xdr().word(1))  // drop notifications
      .sample(sflowFormat(4413, 1), Xdr().raw(testHeader(7)))
      .flow(second);
  const Reading reading = readDatagram(datagram.bytes());
  ASSERT_TRUE(reading.read);
  EXPECT_EQ(reading.counts.datagrams, 1u);
  EXPECT_EQ(reading.counts.counterSamples, 2u);
  EXPECT_EQ(reading.counts.otherSamples, 2u);
  EXPECT_EQ(reading.counts.flowSamples, 2u);
  // Three records that are not packets in each of the two flow samples. The counter samples and
  // the unknown ones add nothing here, as their bodies are not looked into.
  EXPECT_EQ(reading.counts.otherRecords, 6u);
  EXPECT_EQ(reading.counts.packets, 2u);
  EXPECT_EQ(reading.counts.trailingBytes, 0u);
  ASSERT_EQ(reading.samples.size(), 2u);
  EXPECT_EQ(reading.samples[1].flow.sequence, 2u);
  EXPECT_EQ(reading.samples[1].flow.recordCount, 4u);
  EXPECT_EQ(reading.headers[1], kEthernetHeader);
  ASSERT_EQ(reading.datagrams.size(), 1u);
  EXPECT_EQ(reading.datagrams[0].sampleCount, 6u);
}

TEST(SflowReaderTest, ReadsTheDatagramsOwnFields) {
  TestDatagram ipv4;
  ipv4.agent = {203, 0, 113, 9};
  ipv4.subAgent = 3;
  // The top bit is set here and in the uptime, so a reading through a signed number would show.
  // The four bytes of the uptime all differ, so a wrong byte order would show too.
  ipv4.sequence = 0xfffffff0;
  ipv4.uptime = 0x89abcdef;
  // The same fields after an address of 16 bytes and not 4: they start 12 bytes later, and reading
  // them right shows that the address type set the distance.
  TestDatagram ipv6 = ipv4;
  ipv6.ipv6Agent({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  for (const auto& [datagram, agent] :
       {std::pair{ipv4, "203.0.113.9"}, std::pair{ipv6, "2001:db8::1"}}) {
    const Reading reading = readDatagram(datagram.bytes());
    ASSERT_TRUE(reading.read) << agent;
    ASSERT_EQ(reading.datagrams.size(), 1u);
    const SflowDatagram& read = reading.datagrams[0];
    EXPECT_EQ(addressText(read.agent), agent);
    EXPECT_EQ(read.subAgent, 3u);
    EXPECT_EQ(read.sequence, 0xfffffff0u);
    EXPECT_EQ(read.uptimeMillis, 0x89abcdefu);
    // A datagram without samples is whole and counts as read.
    EXPECT_EQ(read.sampleCount, 0u);
  }
}

TEST(SflowReaderTest, WritesAddressesAsInetNtopDoes) {
  // Chosen for the choices in shortening an IPv6 address: runs of zeros at the start, in the
  // middle and at the end, two runs of equal or different length, a single zero group, and the
  // forms that end in a dotted IPv4 address.
  const char* addresses[] = {
      "::",
      "::1",
      "::ffff:192.0.2.1",
      "::192.0.2.1",
      "2001:db8::1",
      "2001:db8:0:0:1:0:0:1",
      "2001:0:0:1:0:0:0:1",
      "1:0:2:3:4:5:6:7",
      "1::",
      "fe80::1ff:fe23:4567:890a",
      "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
      "0:0:1::",
      "::2:0:0:1",
      "64:ff9b::192.0.2.33",
  };
  for (const char* text : addresses) {
    SampleAddress address;
    address.size = 16;
    ASSERT_EQ(inet_pton(AF_INET6, text, address.bytes), 1) << text;
    char expected[INET6_ADDRSTRLEN];
    // The expected text is written by inet_ntop and not taken from the list, where some addresses
    // are not in the form it writes: 2001:db8:0:0:1:0:0:1 comes back as 2001:db8::1:0:0:1, with
    // the first of two equal runs shortened.
    inet_ntop(AF_INET6, address.bytes, expected, sizeof expected);
    EXPECT_EQ(addressText(address), expected) << text;
  }
  SampleAddress ipv4;
  ipv4.size = 4;
  ASSERT_EQ(inet_pton(AF_INET, "255.0.10.200", ipv4.bytes), 1);
  EXPECT_EQ(addressText(ipv4), "255.0.10.200");
  // Cut to fit, and NUL-terminated.
  char small[6] = "xxxxx";
  EXPECT_EQ(formatSampleAddress(ipv4, small, sizeof small), 5u);
  EXPECT_STREQ(small, "255.0");
  EXPECT_EQ(formatSampleAddress(ipv4, small, 0), 0u);
}

// Sets the word at byte `offset` of `bytes`.
Bytes withWord(Bytes bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    // Highest byte first, as XDR has it: 200 becomes 00 00 00 c8. An offset too near the end makes
    // at() throw, so a wrong offset in a test cannot go unnoticed.
    bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  }
  return bytes;
}

TEST(SflowReaderTest, RejectsEachKindOfFaultyDatagramWhole) {
  TestFlowSample flow;
  flow.packet(kSflowHeaderEthernet, kEthernetHeader, 64, 4);
  TestDatagram good;
  good.flow(flow).flow(flow);
  const Bytes bytes = good.bytes();
  // Offsets in `good` (IPv4 agent): the sample count at 24, the first
  // sample's length at 32, its record count at 64, its record's length at
  // 72, the record's header length at 88.
  TestDatagram noFields = good;
  // Leaves the 28 bytes of the datagram's own fields. With the address type changed to IPv6 these
  // would need 40, so the fields run out before any sample is looked for.
  noFields.samples.clear();
  TestFlowSample shortFlow;
  shortFlow.records.clear();
  // With no records the body is the 8 words of the compact form, 32 bytes. One case drops the last
  // 8 bytes, and another passes the whole as an expanded sample, whose fields take 11 words or 44
  // bytes.
  const Bytes shortFlowBody = shortFlow.body().bytes();
  struct Case {
    const char* name;
    Bytes datagram;
    SflowFault fault;
  };
  // Most rows change one word of a good datagram, so the fault must come from that word. A count
  // of 3 samples would pass a rough check against the 248 bytes left, and is found wrong when the
  // third has no bytes. A header of 61 bytes is one more than the record of 76 holds after its 16
  // bytes of fields. Lengths of 2^32 - 1 would wrap if they were rounded up or added in 32 bits.
  const Case cases[] = {
      {"empty", {}, SflowFault::kShort},
      {"version alone", Bytes(bytes.begin(), bytes.begin() + 4),
       SflowFault::kShort},
      {"version 4", withWord(bytes, 0, 4), SflowFault::kVersion},
      {"version 0x05000000", withWord(bytes, 0, 0x05000000),
       SflowFault::kVersion},
      {"address type 0", withWord(bytes, 4, 0), SflowFault::kAddressType},
      {"address type 3", withWord(bytes, 4, 3), SflowFault::kAddressType},
      {"IPv6 agent without room for it", withWord(noFields.bytes(), 4, 2),
       SflowFault::kShort},
      {"sample count past the bytes", withWord(bytes, 24, 200),
       SflowFault::kSampleCount},
      {"sample count of 2^32 - 1", withWord(bytes, 24, 0xffffffff),
       SflowFault::kSampleCount},
      {"one sample more than there are", withWord(bytes, 24, 3),
       SflowFault::kSampleCount},
      {"sample length past the end", withWord(bytes, 32, 1000),
       SflowFault::kSampleLength},
      {"sample length of 2^32 - 1", withWord(bytes, 32, 0xffffffff),
       SflowFault::kSampleLength},
      {"flow sample without its fields",
       TestDatagram()
           .sample(1, Xdr().raw(Bytes(shortFlowBody.begin(),
                                      shortFlowBody.end() - 8)))
           .bytes(),
       SflowFault::kFlowSample},
      {"expanded flow sample with compact fields",
       TestDatagram().sample(3, shortFlow.body()).bytes(),
       SflowFault::kFlowSample},
      {"record count past the sample", withWord(bytes, 64, 100),
       SflowFault::kFlowSample},
      {"one record more than there are", withWord(bytes, 64, 2),
       SflowFault::kFlowSample},
      {"record length past the sample", withWord(bytes, 72, 1000),
       SflowFault::kRecordLength},
      {"header length past the record", withWord(bytes, 88, 61),
       SflowFault::kPacketHeader},
      {"header length of 2^32 - 1", withWord(bytes, 88, 0xffffffff),
       SflowFault::kPacketHeader},
      {"header padding past the record",
       TestDatagram()
           .flow(TestFlowSample().record(
               1, Xdr().word(1).word(64).word(4).word(61).raw(testHeader(61))))
           .bytes(),
       SflowFault::kPacketHeader},
      {"packet record without its fields",
       TestDatagram()
           .flow(TestFlowSample().record(1, Xdr().word(1).word(64).word(4)))
           .bytes(),
       SflowFault::kPacketHeader},
  };
  for (const Case& c : cases) {
    const Reading reading = readDatagram(c.datagram);
    EXPECT_FALSE(reading.read) << c.name;
    EXPECT_EQ(reading.counts[c.fault], 1u)
        << c.name << ": " << sflowFaultText(c.fault);
    // Together with the check above, this says that the expected fault was counted and no other:
    // reading stops at the first one.
    EXPECT_EQ(reading.counts.faulty(), 1u) << c.name;
    EXPECT_EQ(reading.counts.datagrams, 0u) << c.name;
    EXPECT_TRUE(reading.datagrams.empty() && reading.flows.empty() &&
                reading.samples.empty())
        << c.name << ": a visitor saw part of it";
    EXPECT_EQ(reading.counts.flowSamples + reading.counts.packets, 0u)
        << c.name;
  }
  // Bytes after the last sample are left, and counted.
  TestDatagram trailing = good;
  trailing.trailer = {1, 2, 3};
  const Reading reading = readDatagram(trailing.bytes());
  EXPECT_TRUE(reading.read);
  EXPECT_EQ(reading.samples.size(), 2u);
  // One and not three: the count is of datagrams with bytes left over, whatever their number.
  EXPECT_EQ(reading.counts.trailingBytes, 1u);
}

TEST(SflowReaderTest, EveryCutOfADatagramIsRejected) {
  // Every kind of part, so that a cut falls inside each.
  TestFlowSample compact;
  // The 63-byte header has one byte of padding, so some cut takes away the padding alone. The
  // expanded sample below is copied from this one and gets an IPv6 packet besides.
  compact.record(sflowFormat(0, 1001), Xdr().word(1).word(2).word(3).word(4))
      .packet(kSflowHeaderEthernet, testHeader(63), 68, 4);
  TestFlowSample expanded = compact;
  expanded.expanded = true;
  expanded.packet(kSflowHeaderIpv6, testHeader(40), 40, 0);
  TestDatagram datagram;
  datagram.ipv6Agent(testHeader(16))
      .flow(compact)
      .sample(sflowFormat(0, 2), Xdr().word(1).word(2).word(0))
      .flow(expanded);
  const Bytes whole = datagram.bytes();
  ASSERT_TRUE(readDatagram(whole).read);
  // The loop stops short of the full size, which was just shown to be read. It begins at 0, so the
  // cuts also fall inside the fields before the first sample.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const Reading reading =
        readDatagram(Bytes(whole.begin(), whole.begin() + size));
    EXPECT_FALSE(reading.read) << "cut to " << size;
    // Which fault is counted depends on where the cut falls, so only the total is checked.
    EXPECT_EQ(reading.counts.faulty(), 1u) << "cut to " << size;
    EXPECT_TRUE(reading.samples.empty()) << "cut to " << size;
  }
}

// --------------------------------------------------------------------------
// Open vSwitch

std::string hex(const std::uint8_t* bytes, std::size_t size) {
  std::string text;
  char digits[3];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
  }
  return text;
}

// The reader's reading in sflow_tshark.py's lines.
class LineVisitor : public SflowVisitor {
 public:
  std::vector<std::string> lines;

  bool datagram(const SflowDatagram& datagram) override {
    // The text that addressText returns lasts until the end of this statement, so its c_str() is
    // still good while add() formats the line. A pointer kept for later would not be.
    add("datagram %s %u %u %u %u", addressText(datagram.agent).c_str(),
        datagram.subAgent, datagram.sequence, datagram.uptimeMillis,
        datagram.sampleCount);
    return true;
  }
  void flowSample(const SflowDatagram&, const SflowFlow& flow) override {
    add("flow %u %u %u %u %u %u %s %s", flow.sequence, flow.sourceType,
        flow.sourceIndex, flow.samplingRate, flow.samplePool, flow.drops,
        interfaceText(flow.input).c_str(), interfaceText(flow.output).c_str());
  }
  void packet(const SflowSample& sample) override {
    const SflowPacket& packet = sample.packet;
    add("packet %u %u %u %u %s", packet.headerProtocol, packet.frameLength,
        packet.stripped, packet.headerLength,
        hex(packet.header, packet.headerLength).c_str());
  }

 private:
  template <typename... Values>
  void add(const char* format, Values... values) {
    // snprintf cuts a longer line without a word. A 128-byte header takes 256 hex digits, so there
    // is room; much longer headers would need a larger buffer.
    char line[600];
    std::snprintf(line, sizeof line, format, values...);
    lines.push_back(line);
  }
};

class OvsCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_ = readUdpCapture(ovsSflowCapturePath());
    // A failed ASSERT in SetUp keeps the test body from running, so the tests can index the eight
    // payloads without checking again.
    ASSERT_EQ(capture_.error, "");
    ASSERT_EQ(capture_.payloads.size(), 8u);
  }
  UdpCapture capture_;
};

TEST_F(OvsCaptureTest, ReadsAsTsharkDoes) {
  const ScriptResult tshark =
      runPythonScript("sflow_tshark.py",
                      {ovsSflowCapturePath(), std::to_string(capture_.port)});
  // Without what the script needs there is nothing to compare with, and the test is skipped rather
  // than failed. HoldsWhatTsharkShowed still checks fixed values then.
  if (tshark.exitCode == kScriptSkipped) GTEST_SKIP() << tshark.output;
  ASSERT_EQ(tshark.exitCode, 0) << tshark.output;
  LineVisitor visitor;
  SflowCounts counts;
  for (const Bytes& payload : capture_.payloads) {
    const Bytes copy(payload);
    EXPECT_TRUE(readSflowDatagram(copy.data(), copy.size(), visitor, counts));
  }
  // The visitor has no call for counter samples, so their number is taken from the counts and
  // added as the last line, where the script's output is expected to have it.
  visitor.lines.push_back("counter samples " +
                          std::to_string(counts.counterSamples));
  EXPECT_EQ(visitor.lines, tshark.lines());
}

// Values read off tshark's reading of the capture, for a machine without
// it: the first datagram's first sample, the packet whose header was cut
// short, and what the whole holds.
TEST_F(OvsCaptureTest, HoldsWhatTsharkShowed) {
  Reading first = readDatagram(capture_.payloads[0]);
  ASSERT_TRUE(first.read);
  const SflowDatagram& datagram = first.datagrams.at(0);
  EXPECT_EQ(addressText(datagram.agent), "127.0.0.1");
  EXPECT_EQ(datagram.subAgent, 0u);
  EXPECT_EQ(datagram.sequence, 1u);
  EXPECT_EQ(datagram.uptimeMillis, 0u);
  EXPECT_EQ(datagram.sampleCount, 7u);
  const SflowSample& sample = first.samples.at(0);
  EXPECT_EQ(sample.flow.sequence, 1u);
  EXPECT_EQ(sample.flow.sourceType, 2u);
  EXPECT_EQ(sample.flow.sourceIndex, 1000u);
  EXPECT_EQ(sample.flow.samplingRate, 1u);
  EXPECT_EQ(sample.flow.samplePool, 1u);
  EXPECT_EQ(interfaceText(sample.flow.input), "0:44");
  EXPECT_EQ(interfaceText(sample.flow.output), "2:2");
  EXPECT_EQ(sample.packet.linkType, kSflowLinkEthernet);
  EXPECT_EQ(sample.packet.frameLength, 114u);
  EXPECT_EQ(sample.packet.stripped, 4u);
  EXPECT_EQ(sample.packet.headerLength, 110u);
  EXPECT_EQ(hex(first.headers[0].data(), 16),
            "333300000016f667732f7f7986dd6000");

  // The 1000-byte UDP datagram from host 1 to host 2, the 32nd sample.
  const Reading fifth = readDatagram(capture_.payloads[4]);
  ASSERT_TRUE(fifth.read);
  const SflowSample& cut = fifth.samples.at(2);
  EXPECT_EQ(cut.flow.sequence, 32u);
  EXPECT_EQ(interfaceText(cut.flow.input), "0:43");
  EXPECT_EQ(interfaceText(cut.flow.output), "0:44");
  EXPECT_EQ(cut.packet.frameLength, 1046u);
  EXPECT_EQ(cut.packet.headerLength, 128u);
  // 1046 - 4 stripped bytes is 1042, far more than the 128 that were sampled: the wire length
  // tells the size of the packet even when its header was cut.
  EXPECT_EQ(cut.packet.wireLength(), 1042u);

  SflowCounts counts;
  // The losses take the place of the recording visitor, so this also runs the reader and the loss
  // counting together over the whole capture.
  SflowLosses losses(4, 16);
  for (const Bytes& payload : capture_.payloads) {
    EXPECT_TRUE(
        readSflowDatagram(payload.data(), payload.size(), losses, counts));
  }
  EXPECT_EQ(counts.datagrams, 8u);
  EXPECT_EQ(counts.flowSamples, 39u);
  EXPECT_EQ(counts.packets, 39u);
  EXPECT_EQ(counts.counterSamples, 1u);
  EXPECT_EQ(counts.otherRecords, 39u);  // each with its switch data
  // The counts are unsigned, so a sum of 0 means that each of them is 0.
  EXPECT_EQ(counts.faulty() + counts.otherSamples + counts.unsupportedHeaders,
            0u);
  const SflowTally& tally = losses.totals();
  EXPECT_EQ(tally.datagrams.received, 8u);
  EXPECT_EQ(tally.datagrams.lost + tally.samples.lost, 0u);
  EXPECT_EQ(tally.estimatedPackets, 39u);
}

}  // namespace
}  // namespace wiretune
