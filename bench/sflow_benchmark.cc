// The sFlow reader on datagrams shaped as Open vSwitch sends them (several
// flow samples, each a switch record and a 128-byte packet header, and now
// and then counters), handed to a visitor that only touches each packet,
// and with the loss tracker following every datagram and sample; also the
// datagrams of the capture OVS made (samples/ovs-sflow.pcap); and the
// tracker on source ids crafted to collide, beside ordinary ones. Items are
// sampled packets: the time per item is the time per sample.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "capture/sflow/sflow_losses.h"
#include "capture/sflow/sflow_reader.h"
#include "testing/sflow_datagram.h"

namespace wiretune {
namespace {

class TouchingVisitor : public SflowVisitor {
 public:
  std::uint64_t sum = 0;
  void packet(const SflowSample& sample) override {
    sum += sample.packet.header[0] + sample.packet.wireLength() +
           sample.flow.input.value;
  }
};

class TrackingVisitor : public TouchingVisitor {
 public:
  explicit TrackingVisitor(SflowLosses& losses) : losses_(losses) {}
  bool datagram(const SflowDatagram& datagram) override {
    return losses_.datagram(datagram);
  }
  void flowSample(const SflowDatagram& datagram,
                  const SflowFlow& flow) override {
    losses_.flowSample(datagram, flow);
  }

 private:
  SflowLosses& losses_;
};

// `count` datagrams from 8 agents, 7 samples each from 4 sources, a counter
// sample in every tenth.
std::vector<Bytes> ovsShaped(std::size_t count) {
  std::vector<Bytes> datagrams;
  std::uint32_t sequences[8] = {};
  std::uint32_t samples[8][4] = {};
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t agent = i % 8;
    TestDatagram datagram;
    datagram.agent = {10, 0, 0, static_cast<std::uint8_t>(agent + 1)};
    datagram.sequence = ++sequences[agent];
    datagram.uptime = static_cast<std::uint32_t>(i * 100);
    for (std::uint32_t s = 0; s < 7; ++s) {
      TestFlowSample flow;
      flow.sourceType = 2;
      flow.sourceIndex = 1000 + s % 4;
      flow.sequence = ++samples[agent][s % 4];
      flow.samplingRate = 400;
      flow.samplePool = flow.sequence * 400;
      flow.input = 40 + s;
      flow.output = 41 + s;
      flow.record(sflowFormat(0, 1001), Xdr().word(0).word(0).word(0).word(0))
          .packet(kSflowHeaderEthernet,
                  testHeader(128, static_cast<std::uint8_t>(i)), 1518, 4);
      datagram.flow(flow);
    }
    if (i % 10 == 0) {
      datagram.sample(sflowFormat(0, 2),
                      Xdr()
                          .word(1)
                          .word(0x020003e8)
                          .word(1)
                          .entry(sflowFormat(0, 1), Xdr().raw(Bytes(88))));
    }
    datagrams.push_back(datagram.bytes());
  }
  return datagrams;
}

template <typename Visitor>
void readAll(benchmark::State& state, std::vector<Bytes> datagrams,
             Visitor& visitor) {
  SflowCounts counts;
  // Each pass numbers its datagrams on from the last one's, as an agent
  // would: read again as they were, they would be duplicates, whose
  // samples the tracker leaves out.
  const auto step = static_cast<std::uint32_t>(datagrams.size());
  for (auto _ : state) {
    for (Bytes& datagram : datagrams) {
      // The sequence number, after the version, the address (of its type)
      // and the sub-agent.
      std::uint8_t* sequence = datagram.data() + (datagram[7] == 1 ? 16 : 28);
      const std::uint32_t number =
          (std::uint32_t{sequence[0]} << 24 | std::uint32_t{sequence[1]} << 16 |
           std::uint32_t{sequence[2]} << 8 | sequence[3]) +
          step;
      for (int byte = 0; byte < 4; ++byte) {
        sequence[byte] = static_cast<std::uint8_t>(number >> (24 - 8 * byte));
      }
      readSflowDatagram(datagram.data(), datagram.size(), visitor, counts);
    }
  }
  benchmark::DoNotOptimize(visitor.sum);
  if (counts.faulty() != 0) state.SkipWithError("faulty datagrams");
  state.SetItemsProcessed(static_cast<std::int64_t>(counts.packets));
  state.counters["sec_per_sample"] = benchmark::Counter(
      static_cast<double>(counts.packets),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SflowRead(benchmark::State& state) {
  const std::vector<Bytes> datagrams = ovsShaped(400);
  TouchingVisitor visitor;
  readAll(state, datagrams, visitor);
}
BENCHMARK(BM_SflowRead);

void BM_SflowReadAndTrack(benchmark::State& state) {
  const std::vector<Bytes> datagrams = ovsShaped(400);
  SflowLosses losses(4096, 65536);
  TrackingVisitor visitor(losses);
  readAll(state, datagrams, visitor);
}
BENCHMARK(BM_SflowReadAndTrack);

// The hash the tracker's tables once had, a fixed and public one: what a
// sender can aim source ids at, so that they all land in a few slots of a
// table of 131,072 (room for 65,536 sources).
std::uint64_t publicMix(std::uint64_t hash, std::uint64_t value) {
  hash ^= value + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
  return hash * 0xbf58476d1ce4e5b9ull;
}

// `count` source ids: crafted to collide under that hash, or ordinary (one
// up from 1, as a switch numbers its ports).
std::vector<std::uint32_t> sourceIds(std::size_t count, bool crafted) {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id = 1; ids.size() < count; ++id) {
    const std::uint64_t hash = publicMix(publicMix(0, 2), id);
    if (!crafted || ((hash ^ (hash >> 29)) & 131071) < 64) ids.push_back(id);
  }
  return ids;
}

// One agent's datagrams of 7 samples each (64-byte headers), every sample
// from the next of 2,000 sources: with crafted ids, what a flood aimed at
// the tracker sends. The time per sample should be the same either way.
void BM_SflowTrackSourceIds(benchmark::State& state) {
  const bool crafted = state.range(0) != 0;
  const std::vector<std::uint32_t> ids = sourceIds(2000, crafted);
  std::vector<Bytes> datagrams;
  std::vector<std::uint32_t> sequences(ids.size());
  std::size_t next = 0;
  for (std::uint32_t i = 0; i < 2000; ++i) {
    TestDatagram datagram;
    datagram.agent = {10, 0, 0, 1};
    datagram.sequence = i + 1;
    datagram.uptime = i * 10;
    for (int s = 0; s < 7; ++s, next = (next + 1) % ids.size()) {
      TestFlowSample flow;
      flow.sourceType = 2;
      flow.sourceIndex = ids[next];
      flow.sequence = ++sequences[next];
      flow.packet(kSflowHeaderEthernet, testHeader(64), 64, 0);
      datagram.flow(flow);
    }
    datagrams.push_back(datagram.bytes());
  }
  SflowLosses losses(4096, 65536);
  TrackingVisitor visitor(losses);
  readAll(state, datagrams, visitor);
  state.counters["probes_per_sample"] =
      static_cast<double>(losses.probes()) /
      static_cast<double>(losses.totals().samples.received +
                          losses.untrackedSamples());
}
BENCHMARK(BM_SflowTrackSourceIds)->ArgName("crafted")->Arg(0)->Arg(1);

void BM_SflowReadOvsCapture(benchmark::State& state) {
  const UdpCapture capture = readUdpCapture(WIRETUNE_OVS_SFLOW_CAPTURE);
  if (!capture.error.empty()) {
    state.SkipWithError(capture.error.c_str());
    return;
  }
  SflowLosses losses(4096, 65536);
  TrackingVisitor visitor(losses);
  readAll(state, capture.payloads, visitor);
}
BENCHMARK(BM_SflowReadOvsCapture);

}  // namespace
}  // namespace wiretune
