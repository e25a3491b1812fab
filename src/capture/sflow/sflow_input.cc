#include "capture/sflow/sflow_input.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "capture/packet_selector.h"
#include "capture/sflow/sflow_report.h"
#include "packet/sample_source.h"

namespace wiretune {
namespace {

// Agents and their sources whose numbers are followed for losses: a large
// fabric's switches and ports, and the most ports a chassis has, so that one
// agent's flood of source ids leaves room for the others. What is beyond
// them still plays, and is counted untracked.
constexpr std::size_t kMaxAgents = 4096;
constexpr std::size_t kMaxSources = 65536;
constexpr std::size_t kMaxSourcesPerAgent = 4096;

// The most packets one datagram can hold: a flow sample takes 40 bytes
// before its first record and a packet header record 24 at least.
constexpr std::size_t kLargestDatagram = 65536;
constexpr std::size_t kMostPackets = kLargestDatagram / 24 + 1;

// Datagrams into packets: reads each, follows its numbers for losses, and
// hands on the packets the filter lets through.
class SampleReader : public DatagramReader, private SflowVisitor {
 public:
  SampleReader() : losses_(kMaxAgents, kMaxSources, kMaxSourcesPerAgent) {}

  const char* datagrams() const override { return "sFlow datagrams"; }
  std::size_t mostPackets() const override { return kMostPackets; }
  const std::vector<int>& linkTypes() const override {
    return sflowLinkTypes();
  }

  // The capture filter, compiled for every link type a sample may have.
  bool setFilter(CaptureLibrary& library, const std::string& expression,
                 std::string* error) override {
    PacketSelector selector;
    selector.filter = expression;
    std::unique_ptr<PacketFilter> filter =
        compileSelector(library, selector, sflowLinkTypes(), error);
    if (!filter) return false;
    filter_ = std::move(filter);
    return true;
  }

  // One datagram, which arrived at `timeMicros`.
  // Its agent says who it is in every datagram, whoever sent it.
  void read(const std::uint8_t* data, std::size_t size,
            const SampleAddress& /*sender*/, std::int64_t timeMicros,
            DatagramPackets& out) override {
    out_ = &out;
    timeMicros_ = timeMicros;
    losses_.arrived(timeMicros);
    readSflowDatagram(data, size, *this, counts_);
  }

  CaptureHandle::Report report(const DatagramWay& way) const override {
    SflowReport report;
    fill(way, report);
    return {summarizeSflow(report), sflowLossesText(report),
            report.nothingRead()};
  }

  void fill(const DatagramWay& way, SflowReport& report) const {
    report.counts = counts_;
    report.totals = losses_.totals();
    report.agents.clear();
    report.agents.reserve(losses_.agentCount());
    for (std::size_t i = 0; i < losses_.agentCount(); ++i) {
      report.agents.push_back(losses_.agent(i));
    }
    report.untrackedDatagrams = losses_.untrackedDatagrams();
    report.untrackedSamples = losses_.untrackedSamples();
    report.agentsFull = losses_.agentsFull();
    report.filtered = filtered_;
    static_cast<DatagramWay&>(report) = way;
  }

 private:
  bool datagram(const SflowDatagram& datagram) override {
    // A duplicate's samples played once already.
    if (!losses_.datagram(datagram)) return false;
    static_assert(sizeof source_.agent.bytes == sizeof datagram.agent.bytes);
    std::memcpy(source_.agent.bytes, datagram.agent.bytes,
                sizeof source_.agent.bytes);
    source_.agent.size = datagram.agent.size;
    source_.subAgent = datagram.subAgent;
    return true;
  }

  void badDatagram(const SflowDatagram& datagram, SflowFault fault) override {
    losses_.badDatagram(datagram, fault);
  }

  void flowSample(const SflowDatagram& datagram,
                  const SflowFlow& flow) override {
    losses_.flowSample(datagram, flow);
    source_.input = flow.input;
    source_.output = flow.output;
    source_.samplingRate = flow.samplingRate;
    source_.samplePool = flow.samplePool;
  }

  void packet(const SflowSample& sample) override {
    Packet packet;
    packet.data = sample.packet.header;
    packet.caplen = sample.packet.headerLength;
    packet.len = sample.packet.wireLength();
    packet.timeMicros = timeMicros_;
    packet.linkType = sample.packet.linkType;
    packet.source = &source_;
    packet.weight = std::max<std::uint32_t>(source_.samplingRate, 1);
    if (filter_ && !filter_->matches(packet)) {
      ++filtered_;
      return;
    }
    out_->packet(packet);
  }

  SflowLosses losses_;
  SflowCounts counts_;
  std::unique_ptr<PacketFilter> filter_;
  std::uint64_t filtered_ = 0;
  DatagramPackets* out_ = nullptr;
  std::int64_t timeMicros_ = 0;
  SampleSource source_;  // the sample being read
};

}  // namespace

const std::vector<int>& sflowLinkTypes() {
  static const std::vector<int> linkTypes = {kSflowLinkEthernet, kSflowLinkIpv4,
                                             kSflowLinkIpv6};
  return linkTypes;
}

std::unique_ptr<DatagramInput> openSflowCollector(const InputSeams& seams,
                                                  const std::string& endpoint,
                                                  std::uint64_t bufferBytes,
                                                  OpenFailure* failure) {
  return openDatagramCollector(seams.sockets, seams.library, endpoint,
                               bufferBytes, std::make_unique<SampleReader>(),
                               failure);
}

std::unique_ptr<DatagramInput> openSflowRecording(const InputSeams& seams,
                                                  const std::string& path,
                                                  OpenFailure* failure) {
  return openDatagramRecording(seams.library, path,
                               std::make_unique<SampleReader>(), failure);
}

SflowReport sflowReport(CaptureHandle& input) {
  DatagramInput& datagrams = static_cast<DatagramInput&>(input);
  SflowReport report;
  static_cast<const SampleReader&>(datagrams.reader())
      .fill(datagrams.way(), report);
  return report;
}

namespace {

std::unique_ptr<CaptureHandle> openCollector(const InputSeams& seams,
                                             const std::string& endpoint,
                                             std::uint64_t bufferBytes,
                                             OpenFailure* failure) {
  return openSflowCollector(seams, endpoint, bufferBytes, failure);
}

std::unique_ptr<CaptureHandle> openRecording(const InputSeams& seams,
                                             const std::string& path,
                                             OpenFailure* failure) {
  return openSflowRecording(seams, path, failure);
}

std::string whyNotListening(const std::string& endpoint,
                            const OpenFailure& failure,
                            const std::string& programPath) {
  return collectorOpenFailure("sFlow datagrams", endpoint, failure,
                              programPath);
}

std::string title(const std::string& endpoint) {
  return "sFlow on " + endpoint;
}

}  // namespace

const InputKind kSflowInput = {
    "--sflow",
    "[ADDR:]PORT",
    "hear the sFlow v5 datagrams that switches and hosts send to this port "
    "(6343 by convention; ADDR an IPv4 address or an IPv6 one in brackets, "
    "every address without it) instead of capturing; with -r and no value, "
    "read a capture of sFlow datagrams",
    openCollector,
    openRecording,
    true,   // bound before anything plays
    false,  // never chosen from a list
    true,   // samples say where they were seen
    whyNotListening,
    title,
    "agents' datagrams",
    "agents send to 6343",
    "sFlow datagrams",
};

}  // namespace wiretune
