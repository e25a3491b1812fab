// The sFlow inputs through the capture phase, as a run uses them: the
// replay of a capture of datagrams read by real libpcap (Open vSwitch's
// capture, and captures of datagrams built field by field), and the
// collector on a socket pair standing in for its UDP socket; the real UDP
// socket on loopback; and what voices and the capture filter make of
// samples.
#include "capture/sflow/sflow_input.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_phase.h"
#include "capture/pcap/pcap_library.h"
#include "capture/udp_socket.h"
#include "packet/packet_text.h"
#include "testing/capture_steps.h"
#include "testing/fake_capture_library.h"
#include "testing/fake_datagram_socket.h"
#include "testing/pcap_file.h"
#include "testing/recording_stage.h"
#include "testing/scratch_directory.h"
#include "testing/sflow_datagram.h"

namespace wiretune {
namespace {

// A packet as the capture phase handed it on, copied, with the voice the
// player chose for it (-1 for none).
struct Played {
  Bytes bytes;
  std::uint32_t len = 0;
  std::int64_t timeMicros = 0;
  int linkType = 0;
  int voice = -1;
  std::uint32_t weight = 0;
  bool sampled = false;
  SampleSource source;
};

// Keeps a copy of each packet, and passes it on to the player, if any,
// whose event tells the voice it chose.
class RecordingSink : public PacketSink, public PlayerListener {
 public:
  explicit RecordingSink(PacketPlayer* next = nullptr) : next_(next) {
    if (next_) next_->addListener(*this);
  }
  std::vector<Played> played;

  void hear(const PlayerEvent& event) override {
    if (event.kind == PlayerEvent::Kind::kPacket && !played.empty()) {
      played.back().voice = event.voice - 1;
    }
  }

  void play(const Packet& packet) override {
    Played copy;
    copy.bytes.assign(packet.data, packet.data + packet.caplen);
    copy.len = packet.len;
    copy.timeMicros = packet.timeMicros;
    copy.linkType = packet.linkType;
    copy.weight = packet.weight;
    copy.sampled = packet.source != nullptr;
    if (packet.source) copy.source = *packet.source;
    played.push_back(copy);
    if (next_) next_->play(packet);
  }
  std::uint32_t waiting() override {
    return next_ ? next_->waiting() : kWaitForever;
  }

 private:
  PacketPlayer* next_;
};

SampleAddress address(const char* text) {
  SampleAddress parsed;
  EXPECT_TRUE(parseSampleAddress(text, &parsed)) << text;
  return parsed;
}

std::string text(const SampleAddress& agent) {
  char written[kSampleAddressTextSize];
  formatSampleAddress(agent, written, sizeof written);
  return written;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts)
    joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// Sampled headers of each kind an agent sends.
const Bytes kEthernetUdp53 = join(
    {Bytes(12, 0xee),
     {0x08, 0x00},
     {0x45, 0, 0, 46, 0, 1, 0x40, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2},
     {0xc0, 0x01, 0, 53, 0, 26, 0, 0},
     Bytes(18, 0x61)});
const Bytes kIpv4Tcp = join(
    {{0x45, 0, 0, 40, 0, 2, 0x40, 0, 64, 6, 0, 0, 10, 0, 0, 2, 10, 0, 0, 1},
     {0, 22, 0xc0, 0x02, 0,    0,    0, 1, 0, 0,
      0, 0,  0x50, 0x02, 0xff, 0xff, 0, 0, 0, 0}});
const Bytes kIpv6Udp = join({{0x60, 0, 0, 0, 0, 12, 17, 64},
                             Bytes(15, 0),
                             {1},
                             Bytes(15, 0),
                             {2},
                             {0x30, 0x39, 0x1a, 0x85, 0, 12, 0, 0},
                             {'p', 'i', 'n', 'g'}});

const Bytes kAgentA = {192, 0, 2, 1};
const Bytes kAgentB = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
                       0,    0,    0,    0,    0, 0, 0, 0x07};

TestFlowSample flowSample(std::uint32_t sequence, std::uint32_t rate,
                          std::uint32_t input, std::uint32_t output) {
  TestFlowSample flow;
  flow.sequence = sequence;
  flow.sourceType = 0;
  flow.sourceIndex = input;
  flow.samplingRate = rate;
  flow.samplePool = sequence * rate;
  flow.input = input;
  flow.output = output;
  return flow;
}

// The datagrams two agents sent: one lost on the way (agent A's second), two
// samples of A's lost with it, and two more A counted as dropped; B an IPv6
// agent with a sub-agent, sending expanded samples.
std::vector<Bytes> twoAgents() {
  TestDatagram a1;
  a1.agent = kAgentA;
  a1.sequence = 1;
  a1.flow(flowSample(1, 100, 3, 4)
              .packet(kSflowHeaderEthernet, kEthernetUdp53, 64, 4));
  a1.flow(flowSample(2, 100, 3, 4)
              .packet(kSflowHeaderIpv4, kIpv4Tcp, 40, 0)
              .packet(2, testHeader(20), 24, 0));  // token bus: skipped
  a1.sample(sflowFormat(0, 2), Xdr().word(1).word(3).word(0));
  TestDatagram b1;
  b1.ipv6Agent(kAgentB);
  b1.subAgent = 2;
  TestFlowSample dropped = flowSample(1, 1000, 7, 258);
  dropped.expanded = true;
  dropped.outputFormat = 1;  // discarded, for reason 258
  b1.flow(dropped.packet(kSflowHeaderIpv6, kIpv6Udp, 52, 0));
  TestDatagram a3 = a1;
  a3.samples.clear();
  a3.sequence = 3;
  a3.uptime = 2000;
  TestFlowSample late = flowSample(5, 100, 3, 4);
  late.drops = 2;
  a3.flow(late.packet(kSflowHeaderEthernet, kEthernetUdp53, 64, 4));
  TestDatagram b2 = b1;
  b2.samples.clear();
  b2.sequence = 2;
  TestFlowSample flooded = flowSample(2, 1000, 7, 3);
  flooded.expanded = true;
  flooded.outputFormat = 2;  // to 3 interfaces
  b2.flow(flooded.packet(kSflowHeaderIpv6, kIpv6Udp, 52, 0));
  return {a1.bytes(), b1.bytes(), a3.bytes(), b2.bytes()};
}

// What twoAgents() plays, in order: header, length, weight, the --show
// prefix.
struct Expected {
  const Bytes* bytes;
  std::uint32_t len;
  int linkType;
  std::uint32_t weight;
  const char* prefix;
};
const Expected kTwoAgentsPlay[] = {
    {&kEthernetUdp53, 60, 1, 100, "192.0.2.1 if 3>4 1:100"},
    {&kIpv4Tcp, 40, 228, 100, "192.0.2.1 if 3>4 1:100"},
    {&kIpv6Udp, 52, 229, 1000, "2001:db8::7 sub 2 if 7>drop 1:1000"},
    {&kEthernetUdp53, 60, 1, 100, "192.0.2.1 if 3>4 1:100"},
    {&kIpv6Udp, 52, 229, 1000, "2001:db8::7 sub 2 if 7>multi:3 1:1000"},
};

std::string prefixOf(const Played& played) {
  char written[kSampleSourceTextSize];
  const std::size_t length =
      describeSampleSource(played.source, written, sizeof written);
  return std::string(written, length);
}

// What twoAgents() tells of losses and of what it held, whichever input
// read it.
void expectTwoAgentsReport(const SflowReport& report) {
  EXPECT_EQ(report.counts.datagrams, 4u);
  EXPECT_EQ(report.counts.flowSamples, 5u);
  EXPECT_EQ(report.counts.packets, 5u);
  EXPECT_EQ(report.counts.unsupportedHeaders, 1u);
  EXPECT_EQ(report.counts.counterSamples, 1u);
  EXPECT_EQ(report.totals.datagrams.lost, 1u);
  EXPECT_EQ(report.totals.samples.lost, 2u);
  EXPECT_EQ(report.totals.droppedSamples, 2u);
  EXPECT_EQ(report.samplesLost(), 4u);
  EXPECT_EQ(report.totals.estimatedPackets, 100u + 100 + 1000 + 100 + 1000);
  ASSERT_EQ(report.agents.size(), 2u);
  EXPECT_EQ(report.agents[0].tally.datagrams.received, 2u);
  EXPECT_EQ(report.agents[0].tally.datagrams.lost, 1u);
  EXPECT_EQ(report.agents[1].subAgent, 2u);
  EXPECT_EQ(report.agents[1].tally.estimatedPackets, 2000u);
}

// Each packet of a capture of twoAgents(), and records of no datagram
// among them: a bad datagram, TCP, and a fragment.
std::string twoAgentsCapture() {
  const std::vector<Bytes> datagrams = twoAgents();
  TestDatagram bad;
  bad.version = 4;
  Bytes tcp = udpFrame(Bytes(20, 0));
  tcp[23] = 6;
  Bytes fragment = udpFrame(datagrams[0]);
  fragment[20] = 0x20;  // more fragments
  return pcapFile({udpFrame(datagrams[0]), udpFrame(bad.bytes()), tcp,
                   udpFrame(datagrams[1]), fragment, udpFrame(datagrams[2]),
                   udpFrame(datagrams[3])});
}

class SflowInputTest : public ::testing::Test {
 protected:
  // Plays the request's input through a recording sink in front of a
  // player that shows each packet, as --show does, with `voices`; what the
  // input read and could not read into report_.
  CaptureResult play(CaptureRequest request, CaptureLibrary& library,
                     const std::vector<PacketSelector>& voices = {}) {
    request.interrupted = &stage_.interrupted;
    stage_.settings().speed = 0;
    stage_.showPackets();
    for (std::size_t i = 0; i < voices.size(); ++i) {
      VoicePart& part = stage_.player.addPart();
      part.name = "voice " + std::to_string(i);
      part.sound.walk = stage_.settings();
      part.sound.channel = static_cast<int>(i) + 1;
    }
    CaptureResult result;
    const std::unique_ptr<CaptureHandle> handle =
        openWithVoices(request, {library, sockets_}, &result, voices,
                       &stage_.player.chooser());
    if (!handle) return result;
    playCapture(request, *handle, sink_, &result);
    result.report = handle->report();
    report_ = sflowReport(*handle);
    return result;
  }

  // The shown lines, without their times.
  std::vector<std::string> shown() {
    stage_.printer.flush();
    std::vector<std::string> lines;
    std::istringstream all(out_.str());
    for (std::string line; std::getline(all, line);) {
      lines.push_back(line.size() > 16 ? line.substr(16) : line);
    }
    return lines;
  }

  std::ostringstream out_;
  RecordingStage stage_{out_};
  RecordingSink sink_{&stage_.player};
  ScratchDirectory directory_;
  FakeDatagramSockets sockets_;
  SflowReport report_;
};

// Each sample of Open vSwitch's capture plays as the packet whose header it
// holds: its bytes and length as the reader (held to tshark's reading in
// sflow_reader_test.cc) gives them, at its record's time, with where it was
// seen; voices choose by agent, interface and filter together.
TEST_F(SflowInputTest, OpenVswitchCapturePlaysEachSampleAsAPacket) {
  const UdpCapture capture = readUdpCapture(ovsSflowCapturePath());
  ASSERT_EQ(capture.error, "");
  struct Reader : SflowVisitor {
    std::vector<SflowSample> samples;
    std::vector<Bytes> headers;
    void packet(const SflowSample& sample) override {
      samples.push_back(sample);
      headers.emplace_back(sample.packet.header,
                           sample.packet.header + sample.packet.headerLength);
    }
  } reader;
  SflowCounts counts;
  for (const Bytes& payload : capture.payloads) {
    readSflowDatagram(payload.data(), payload.size(), reader, counts);
  }

  PcapLibrary library;
  CaptureRequest request;
  request.input = sflowRecordingInput(ovsSflowCapturePath());
  const CaptureResult result = play(request, library,
                                    {{"tcp", address("127.0.0.1"), {}},
                                     {"", {}, 44},
                                     {"", address("10.0.0.2"), {}}});
  ASSERT_EQ(result.end, CaptureEnd::kEnded) << result.reason;
  const std::vector<Played>& played = sink_.played;
  ASSERT_EQ(played.size(), 39u);
  EXPECT_EQ(result.packets, 39u);
  ASSERT_EQ(reader.samples.size(), played.size());
  for (std::size_t i = 0; i < played.size(); ++i) {
    const SflowSample& sample = reader.samples[i];
    EXPECT_EQ(played[i].bytes, reader.headers[i]) << i;
    EXPECT_EQ(played[i].len, sample.packet.wireLength()) << i;
    EXPECT_EQ(played[i].linkType, kSflowLinkEthernet) << i;
    EXPECT_EQ(played[i].weight, 1u) << i;
    ASSERT_TRUE(played[i].sampled) << i;
    EXPECT_EQ(text(played[i].source.agent), "127.0.0.1") << i;
    EXPECT_EQ(played[i].source.input.value, sample.flow.input.value) << i;
    EXPECT_EQ(played[i].source.output.kind, sample.flow.output.kind) << i;
    // Each voice, by what it asks of the packet.
    const bool tcp = played[i].bytes.size() > 23 &&
                     played[i].bytes[12] == 0x08 && played[i].bytes[23] == 6;
    const bool port44 =
        played[i].source.input.is(44) || played[i].source.output.is(44);
    EXPECT_EQ(played[i].voice, tcp ? 0 : port44 ? 1 : -1) << i;
  }
  // The capture's records are 0.2-1 s apart; their samples take their times.
  EXPECT_EQ(played[0].timeMicros, played[6].timeMicros);
  EXPECT_LT(played[6].timeMicros, played[7].timeMicros);

  const std::vector<std::string> lines = shown();
  ASSERT_EQ(lines.size(), 39u);
  EXPECT_EQ(lines[0],
            "127.0.0.1 if 44>multi:2 1:1 IP6 :: > ff02::16: HBH ICMP6, "
            "multicast listener report v2, length 48  -> voice 1: E2");
  EXPECT_EQ(lines[31].rfind("127.0.0.1 if 43>44 1:1 IP 198.18.99.1.56161 > "
                            "198.18.99.2.5002: UDP, length 1000  -> ",
                            0),
            0u)
      << lines[31];

  ASSERT_FALSE(result.report.summary.empty());
  EXPECT_EQ(report_.counts.datagrams, 8u);
  EXPECT_EQ(report_.counts.counterSamples, 1u);
  EXPECT_EQ(report_.totals.datagrams.lost, 0u);
  EXPECT_FALSE(report_.live);
}

TEST_F(SflowInputTest, ACaptureOfTwoAgentsTellsWhatWasLostAndRefused) {
  const std::string path = directory_.file("agents.pcap");
  std::ofstream(path, std::ios::binary) << twoAgentsCapture();
  PcapLibrary library;
  CaptureRequest request;
  request.input = sflowRecordingInput(path);
  // By filter alone (a TCP header is only ever raw IPv4's here), by agent,
  // by interface and filter: each matches its link types only.
  const CaptureResult result = play(request, library,
                                    {{"tcp", {}, {}},
                                     {"", address("[2001:db8::7]"), {}},
                                     {"udp port 53", {}, 4}});
  ASSERT_EQ(result.end, CaptureEnd::kEnded) << result.reason;
  const std::vector<Played>& played = sink_.played;
  ASSERT_EQ(played.size(), std::size(kTwoAgentsPlay));
  const int voices[] = {2, 0, 1, 2, 1};
  // Records 1, 4, 6 and 7 of the capture, whose times count up by seconds.
  const std::int64_t times[] = {0, 0, 3, 5, 6};
  for (std::size_t i = 0; i < played.size(); ++i) {
    const Expected& expected = kTwoAgentsPlay[i];
    EXPECT_EQ(played[i].bytes, *expected.bytes) << i;
    EXPECT_EQ(played[i].len, expected.len) << i;
    EXPECT_EQ(played[i].linkType, expected.linkType) << i;
    EXPECT_EQ(played[i].weight, expected.weight) << i;
    EXPECT_EQ(prefixOf(played[i]), expected.prefix) << i;
    EXPECT_EQ(played[i].voice, voices[i]) << i;
    EXPECT_EQ(played[i].timeMicros, (1700000000 + times[i]) * 1000000) << i;
  }
  EXPECT_EQ(played[1].source.samplePool, 200u);
  const std::vector<std::string> lines = shown();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1].rfind("192.0.2.1 if 3>4 1:100 IP 10.0.0.2.22 > "
                           "10.0.0.1.49154: Flags [S], ",
                           0),
            0u)
      << lines[1];

  ASSERT_FALSE(result.report.summary.empty());
  const SflowReport& report = report_;
  expectTwoAgentsReport(report);
  EXPECT_EQ(report.counts[SflowFault::kVersion], 1u);
  EXPECT_EQ(report.counts.faulty(), 1u);
  EXPECT_EQ(report.notUdp, 1u);
  EXPECT_EQ(report.fragments, 1u);
  EXPECT_EQ(report.cutShort, 0u);
  EXPECT_EQ(report.filtered, 0u);
}

// A datagram that arrived is read once and never counted lost: a copy of
// one is a duplicate, neither played nor counted again; a malformed one is
// bad, not lost, and so are its samples; one in IP fragments (as an agent
// sends a datagram of large headers) is joined and read, over IPv4 and
// IPv6; only one missing a piece is lost, its other pieces told unread.
TEST_F(SflowInputTest, WhatArrivedIsReadOnceAndNeverLost) {
  // Agent A's datagrams 1 to 3, one sample each numbered as they are, the
  // second malformed past its own fields (a flow sample claiming more
  // records than it holds).
  std::vector<Bytes> withBad;
  for (std::uint32_t sequence = 1; sequence <= 3; ++sequence) {
    TestDatagram datagram;
    datagram.sequence = sequence;
    TestFlowSample flow = flowSample(sequence, 10, 3, 4);
    flow.packet(kSflowHeaderEthernet, kEthernetUdp53, 64, 4);
    if (sequence == 2) flow.recordCount = 900;
    datagram.flow(flow);
    withBad.push_back(udpFrame(datagram.bytes()));
  }
  // A datagram of 40 samples of 128-byte headers (over 7 KB), between two
  // whose numbers would show it lost.
  TestDatagram first;
  first.flow(flowSample(1, 1, 3, 4)
                 .packet(kSflowHeaderEthernet, kEthernetUdp53, 64, 4));
  TestDatagram large;
  large.sequence = 2;
  for (std::uint32_t sample = 1; sample <= 40; ++sample) {
    large.flow(flowSample(sample + 1, 1, 3, 4)
                   .packet(kSflowHeaderEthernet,
                           testHeader(128, static_cast<std::uint8_t>(sample)),
                           1500, 4));
  }
  TestDatagram next;
  next.sequence = 3;
  next.flow(flowSample(42, 1, 3, 4)
                .packet(kSflowHeaderEthernet, kEthernetUdp53, 64, 4));
  const auto fragmented = [&](bool ipv6, bool pieceMissing) {
    std::vector<Bytes> pieces = udpFragmentFrames(large.bytes(), 1500, ipv6);
    // The last piece first, as a network may reorder them.
    std::rotate(pieces.rbegin(), pieces.rbegin() + 1, pieces.rend());
    if (pieceMissing) pieces.erase(pieces.begin() + 2);
    std::vector<Bytes> frames = {udpFrame(first.bytes())};
    frames.insert(frames.end(), pieces.begin(), pieces.end());
    frames.push_back(udpFrame(next.bytes()));
    return frames;
  };
  std::vector<Bytes> twice;
  for (const Bytes& datagram : twoAgents()) {
    twice.push_back(udpFrame(datagram));
    twice.push_back(udpFrame(datagram));
  }

  struct Told {
    std::uint64_t datagramsLost, samplesLost, duplicates, bad, samplesInBad,
        fragments, joined;
  };
  struct Case {
    const char* name;
    std::vector<Bytes> frames;
    std::size_t played;
    std::uint64_t estimated;
    Told told;
  };
  const Case cases[] = {
      {"each datagram captured twice", twice, 5, 2300, {1, 4, 4, 0, 0, 0, 0}},
      {"a malformed datagram", withBad, 2, 20, {0, 0, 0, 1, 1, 0, 0}},
      {"in IPv4 fragments",
       fragmented(false, false),
       42,
       42,
       {0, 0, 0, 0, 0, 0, 6}},
      {"in IPv6 fragments",
       fragmented(true, false),
       42,
       42,
       {0, 0, 0, 0, 0, 0, 6}},
      {"a fragment missing",
       fragmented(false, true),
       2,
       2,
       {1, 40, 0, 0, 0, 5, 0}},
  };
  for (const Case& c : cases) {
    const std::string path = directory_.file("arrived.pcap");
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << pcapFile(c.frames);
    sink_.played.clear();
    PcapLibrary library;
    CaptureRequest request;
    request.input = sflowRecordingInput(path);
    const CaptureResult result = play(request, library);
    ASSERT_EQ(result.end, CaptureEnd::kEnded) << c.name << result.reason;
    EXPECT_EQ(sink_.played.size(), c.played) << c.name;
    const SflowReport& report = report_;
    EXPECT_EQ(report.totals.estimatedPackets, c.estimated) << c.name;
    EXPECT_EQ(report.totals.datagrams.lost, c.told.datagramsLost) << c.name;
    EXPECT_EQ(report.samplesLost(), c.told.samplesLost) << c.name;
    EXPECT_EQ(report.totals.datagrams.duplicates, c.told.duplicates) << c.name;
    EXPECT_EQ(report.counts.faulty(), c.told.bad) << c.name;
    EXPECT_EQ(report.totals.samplesInBad, c.told.samplesInBad) << c.name;
    EXPECT_EQ(report.fragments, c.told.fragments) << c.name;
    EXPECT_EQ(report.fragmentsJoined, c.told.joined) << c.name;
    EXPECT_EQ(report.datagramsJoined, c.told.joined > 0 ? 1u : 0u) << c.name;
    if (c.told.joined == 0 || sink_.played.size() != c.played) continue;
    // The large datagram's samples, each as it was sent.
    for (std::size_t i = 0; i < 40; ++i) {
      EXPECT_EQ(sink_.played[i + 1].bytes,
                testHeader(128, static_cast<std::uint8_t>(i + 1)))
          << c.name << ", " << i;
    }
  }
}

// -f applies to the samples, each by its own link type: "udp" keeps the
// Ethernet and IPv6 headers' UDP and leaves out the IPv4 header's TCP.
TEST_F(SflowInputTest, TheCaptureFilterChoosesSamples) {
  const std::string path = directory_.file("agents.pcap");
  std::ofstream(path, std::ios::binary) << twoAgentsCapture();
  PcapLibrary library;
  CaptureRequest request;
  request.input = sflowRecordingInput(path);
  request.filter = "udp";
  const CaptureResult result = play(request, library);
  ASSERT_EQ(result.end, CaptureEnd::kEnded) << result.reason;
  ASSERT_EQ(sink_.played.size(), 4u);
  for (const Played& played : sink_.played) EXPECT_NE(played.linkType, 228);
  EXPECT_EQ(report_.filtered, 1u);

  // A filter that parses for no link type is refused before a read.
  CaptureRequest refused;
  refused.input = sflowRecordingInput(path);
  refused.filter = "udp prot 53";
  CaptureResult filterRefused;
  EXPECT_EQ(openCapture(refused, path, {library, sockets_}, &filterRefused),
            nullptr);
  EXPECT_EQ(filterRefused.end, CaptureEnd::kFilterRefused);
  CaptureRequest badVoice = refused;
  badVoice.filter.clear();
  CaptureResult voiceRefused;
  VoiceChooser chooser;
  EXPECT_EQ(openWithVoices(badVoice, {library, sockets_}, &voiceRefused,
                           {{"tcp", {}, {}}, {"port", {}, {}}}, &chooser),
            nullptr);
  EXPECT_EQ(voiceRefused.end, CaptureEnd::kFilterRefused);
  EXPECT_EQ(voiceRefused.filter, 1);
}

// The collector, its socket a socket pair: datagrams written into it play
// as they come, each sample at its datagram's time of arrival, and losses
// are told as for the capture, with the socket's.
TEST_F(SflowInputTest, TheCollectorPlaysWhatArrives) {
  FakeCaptureLibrary library;
  FakeDatagramSockets& sockets = sockets_;
  CaptureRequest request;
  request.input = sflowCollectorInput("127.0.0.1:6343");
  request.count = 5;
  request.interrupted = &stage_.interrupted;
  CaptureResult result;
  const std::unique_ptr<CaptureHandle> handle =
      openCapture(request, request.input.name, {library, sockets}, &result);
  ASSERT_NE(handle, nullptr) << result.reason;
  EXPECT_EQ(sockets.bound, "127.0.0.1:6343");
  EXPECT_EQ(sockets.udpBuffer, std::uint64_t{8} << 20);  // the default
  ASSERT_GE(sockets.datagramWriter, 0);
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t sent = std::int64_t{now.tv_sec} * 1000000;
  TestDatagram bad;
  bad.sampleCount = 1000;
  ASSERT_TRUE(sendDatagram(sockets.datagramWriter, bad.bytes()));
  for (const Bytes& datagram : twoAgents()) {
    ASSERT_TRUE(sendDatagram(sockets.datagramWriter, datagram));
  }
  stage_.settings().speed = 0;
  stage_.showPackets();
  playCapture(request, *handle, sink_, &result);
  ASSERT_EQ(result.end, CaptureEnd::kEnded) << result.reason;
  ASSERT_EQ(sink_.played.size(), 5u);
  for (std::size_t i = 0; i < sink_.played.size(); ++i) {
    const Played& played = sink_.played[i];
    EXPECT_EQ(played.bytes, *kTwoAgentsPlay[i].bytes) << i;
    EXPECT_EQ(played.linkType, kTwoAgentsPlay[i].linkType) << i;
    EXPECT_EQ(played.weight, kTwoAgentsPlay[i].weight) << i;
    EXPECT_EQ(prefixOf(played), kTwoAgentsPlay[i].prefix) << i;
    EXPECT_GE(played.timeMicros, sent) << i;
    EXPECT_LT(played.timeMicros, sent + 60000000) << i;
  }
  ASSERT_FALSE(handle->report().summary.empty());
  const SflowReport report = sflowReport(*handle);
  expectTwoAgentsReport(report);
  EXPECT_EQ(report.counts[SflowFault::kSampleCount], 1u);
  EXPECT_TRUE(report.live);
  EXPECT_EQ(report.receiveBufferBytes, 212992u);
  EXPECT_EQ(report.askedBufferBytes, std::uint64_t{8} << 20);
  EXPECT_EQ(result.losses.queue, 0u);
}

// An interrupt ends the collector's wait for datagrams that do not come;
// a port that cannot be had is said so, with whether for want of the right.
TEST_F(SflowInputTest, TheCollectorEndsOnAnInterruptAndSaysWhyItCannotListen) {
  FakeCaptureLibrary library;
  FakeDatagramSockets& sockets = sockets_;
  CaptureRequest request;
  request.input = sflowCollectorInput("6343");
  request.bufferBytes = 1 << 20;
  request.interrupted = &stage_.interrupted;
  CaptureResult result;
  const std::unique_ptr<CaptureHandle> handle =
      openCapture(request, request.input.name, {library, sockets}, &result);
  ASSERT_NE(handle, nullptr) << result.reason;
  EXPECT_EQ(sockets.bound, "*:6343");
  EXPECT_EQ(sockets.udpBuffer, 1u << 20);
  std::thread interrupter([this] {
    ::usleep(50000);
    stage_.interrupted = SIGINT;
  });
  playCapture(request, *handle, sink_, &result);
  interrupter.join();
  EXPECT_EQ(result.end, CaptureEnd::kInterrupted);
  EXPECT_TRUE(sink_.played.empty());
  ASSERT_FALSE(handle->report().summary.empty());
  EXPECT_EQ(sflowReport(*handle).counts.datagrams, 0u);

  for (const char* why : {"Address already in use", "Permission denied"}) {
    FakeDatagramSockets refusing;
    refusing.bindFails = true;
    refusing.bindFailure = why;
    CaptureRequest refused;
    refused.input = sflowCollectorInput("[::1]:514");
    CaptureResult failed;
    EXPECT_EQ(
        openCapture(refused, refused.input.name, {library, refusing}, &failed),
        nullptr);
    EXPECT_EQ(failed.end, CaptureEnd::kOpenFailed) << why;
    EXPECT_EQ(failed.reason, why);
    EXPECT_EQ(failed.permission, std::string(why) == "Permission denied");
    EXPECT_EQ(failed.source, "[::1]:514");
    EXPECT_EQ(refusing.bound, "[::1]:514");
  }
}

// The real socket, on loopback: datagrams come whole, with the kernel's time
// of arrival, on an address of either family or on every address; a port
// already taken is refused with the system's reason.
TEST(UdpSocketTest, ReceivesDatagramsOnLoopback) {
  struct Case {
    const char* listen;  // with the port appended
    int family;
    const char* to;
  };
  const Case cases[] = {{"127.0.0.1:", AF_INET, "127.0.0.1"},
                        {"[::1]:", AF_INET6, "::1"},
                        {"", AF_INET, "127.0.0.1"}};
  for (const Case& c : cases) {
    // A port nothing holds just now.
    const int probe = ::socket(c.family, SOCK_DGRAM, 0);
    ASSERT_GE(probe, 0);
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    bound.ss_family = static_cast<sa_family_t>(c.family);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&bound),
                     c.family == AF_INET ? sizeof(sockaddr_in)
                                         : sizeof(sockaddr_in6)),
              0);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&bound), &size);
    const std::uint16_t port =
        ntohs(c.family == AF_INET
                  ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                  : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    ::close(probe);

    UdpEndpoint endpoint;
    std::string error;
    ASSERT_TRUE(
        parseUdpEndpoint(c.listen + std::to_string(port), &endpoint, &error))
        << error;
    OpenFailure failure;
    std::unique_ptr<DatagramSocket> socket =
        openUdpSocket(endpoint, 1 << 20, &failure);
    ASSERT_TRUE(socket) << c.listen << failure.reason;
    EXPECT_GT(socket->receiveBufferBytes(), 0u);
    OpenFailure taken;
    EXPECT_FALSE(openUdpSocket(endpoint, 1 << 20, &taken)) << c.listen;
    EXPECT_EQ(taken.reason, "Address already in use") << c.listen;
    EXPECT_FALSE(taken.permission);

    std::uint8_t buffer[2048];
    std::size_t length = 0;
    std::int64_t arrived = 0;
    SampleAddress from;
    EXPECT_EQ(socket->receive(buffer, sizeof buffer, &length, &arrived, &from),
              DatagramSocket::Receive::kNone);
    const int sender = ::socket(c.family, SOCK_DGRAM, 0);
    sockaddr_storage target{};
    target.ss_family = static_cast<sa_family_t>(c.family);
    if (c.family == AF_INET) {
      auto* to = reinterpret_cast<sockaddr_in*>(&target);
      inet_pton(AF_INET, c.to, &to->sin_addr);
      to->sin_port = htons(port);
    } else {
      auto* to = reinterpret_cast<sockaddr_in6*>(&target);
      inet_pton(AF_INET6, c.to, &to->sin6_addr);
      to->sin6_port = htons(port);
    }
    const Bytes datagram = twoAgents()[0];
    timespec before;
    clock_gettime(CLOCK_REALTIME, &before);
    ASSERT_EQ(::sendto(sender, datagram.data(), datagram.size(), 0,
                       reinterpret_cast<sockaddr*>(&target),
                       c.family == AF_INET ? sizeof(sockaddr_in)
                                           : sizeof(sockaddr_in6)),
              static_cast<ssize_t>(datagram.size()));
    ::close(sender);
    pollfd ready{socket->descriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 5000), 1) << c.listen;
    ASSERT_EQ(socket->receive(buffer, sizeof buffer, &length, &arrived, &from),
              DatagramSocket::Receive::kDatagram);
    EXPECT_EQ(Bytes(buffer, buffer + length), datagram);
    // Sent on loopback, from the address it went to (an IPv4 one as such,
    // also through an IPv6 socket).
    SampleAddress to;
    ASSERT_TRUE(parseSampleAddress(c.to, &to));
    EXPECT_EQ(from, to) << c.listen;
    const std::int64_t sent =
        std::int64_t{before.tv_sec} * 1000000 + before.tv_nsec / 1000;
    EXPECT_GE(arrived, sent - 1000);
    EXPECT_LT(arrived, sent + 60000000);
    EXPECT_EQ(socket->dropped(), 0u);
  }
}

// The kernel counts the datagrams the socket's buffer had no room for, and
// its count comes with each datagram queued after them: a burst into a
// small buffer, then one more, tells every datagram that did not fit.
TEST(UdpSocketTest, CountsWhatTheReceiveBufferDropped) {
  const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(probe, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof target;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&target), size), 0);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&target), &size);
  ::close(probe);
  UdpEndpoint endpoint;
  std::string error;
  ASSERT_TRUE(parseUdpEndpoint(
      "127.0.0.1:" + std::to_string(ntohs(target.sin_port)), &endpoint, &error))
      << error;
  OpenFailure failure;
  // The smallest buffer the system gives: a few datagrams' room.
  std::unique_ptr<DatagramSocket> socket =
      openUdpSocket(endpoint, 1024, &failure);
  ASSERT_TRUE(socket) << failure.reason;

  constexpr int kBurst = 200;
  const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(sender, 0);
  const Bytes datagram(1000, 0x5a);
  const auto send = [&] {
    return ::sendto(sender, datagram.data(), datagram.size(), 0,
                    reinterpret_cast<sockaddr*>(&target),
                    sizeof target) == static_cast<ssize_t>(datagram.size());
  };
  for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(send());
  std::uint8_t buffer[2048];
  std::size_t length = 0;
  std::int64_t arrived = 0;
  SampleAddress from;
  int received = 0;
  while (socket->receive(buffer, sizeof buffer, &length, &arrived, &from) ==
         DatagramSocket::Receive::kDatagram) {
    ++received;
  }
  // One more, which brings the count of all those dropped before it.
  ASSERT_TRUE(send());
  ::close(sender);
  pollfd ready{socket->descriptor(), POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 5000), 1);
  ASSERT_EQ(socket->receive(buffer, sizeof buffer, &length, &arrived, &from),
            DatagramSocket::Receive::kDatagram);
  ++received;
  EXPECT_LT(received, kBurst);
  EXPECT_EQ(socket->dropped(),
            static_cast<std::uint64_t>(kBurst + 1 - received));
}

}  // namespace
}  // namespace wiretune
