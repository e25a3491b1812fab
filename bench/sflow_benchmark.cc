// The sFlow reader on datagrams shaped as Open vSwitch sends them (several
// flow samples, each a switch record and a 128-byte packet header, and now
// and then counters), handed to a visitor that only touches each packet,
// and with the loss tracker following every datagram and sample; also the
// datagrams of the capture OVS made (samples/ovs-sflow.pcap). Items are
// sampled packets: the time per item is the time per sample.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "capture/sflow_losses.h"
#include "capture/sflow_reader.h"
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
  void datagram(const SflowDatagram& datagram) override {
    losses_.datagram(datagram);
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
void readAll(benchmark::State& state, const std::vector<Bytes>& datagrams,
             Visitor& visitor) {
  SflowCounts counts;
  for (auto _ : state) {
    for (const Bytes& datagram : datagrams) {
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
