// The flow reader on real exports (softflowd's IPFIX and v9 of the bundled
// sample, pmacctd's IPFIX: samples/) and on IPFIX shaped as a router's
// (full datagrams of 30 records of 15 fields), each record made into the
// packet the voices hear; and the same router's records while a flood of
// crafted templates from a thousand spoofed exporters fills every table.
// Items are flow records: the time per item is the time per record. The
// sFlow reader's cost per sample is sflow_benchmark.cc's, beside it in the
// table.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture/flows/flow_packet.h"
#include "capture/flows/flow_reader.h"
#include "testing/flow_datagram.h"

namespace wiretune {
namespace {

class PacketVisitor : public FlowVisitor {
 public:
  std::uint64_t sum = 0;
  void record(const FlowMessage& message, const FlowRecord& record) override {
    made_.make(message, record, 0);
    sum += made_.packet.caplen + made_.packet.weight;
  }

 private:
  FlowPacket made_;
};

SampleAddress exporter(std::uint32_t number) {
  SampleAddress address;
  address.size = 4;
  address.bytes[0] = 10;
  address.bytes[1] = static_cast<std::uint8_t>(number >> 16);
  address.bytes[2] = static_cast<std::uint8_t>(number >> 8);
  address.bytes[3] = static_cast<std::uint8_t>(number);
  return address;
}

void readAll(benchmark::State& state, const std::vector<Bytes>& datagrams) {
  FlowReader reader;
  PacketVisitor visitor;
  const SampleAddress from = exporter(1);
  std::int64_t time = 1766000000000000;
  for (auto _ : state) {
    for (const Bytes& datagram : datagrams) {
      reader.read(datagram.data(), datagram.size(), from, time += 10, visitor);
    }
  }
  benchmark::DoNotOptimize(visitor.sum);
  const FlowCounts& counts = reader.counts();
  if (counts.faulty() != 0 || counts.setsUnreadable != 0) {
    state.SkipWithError("datagrams not read");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(counts.records));
}

std::vector<Bytes> capture(benchmark::State& state, const char* name) {
  const UdpCapture read = readUdpCapture(flowCapturePath(name));
  if (!read.error.empty()) state.SkipWithError(read.error.c_str());
  return read.payloads;
}

void BM_FlowsSoftflowdIpfix(benchmark::State& state) {
  readAll(state, capture(state, "softflowd-ipfix.pcap"));
}
BENCHMARK(BM_FlowsSoftflowdIpfix);

void BM_FlowsSoftflowdV9(benchmark::State& state) {
  readAll(state, capture(state, "softflowd-v9.pcap"));
}
BENCHMARK(BM_FlowsSoftflowdV9);

void BM_FlowsPmacctdIpfix(benchmark::State& state) {
  readAll(state, capture(state, "pmacctd-ipfix.pcap"));
}
BENCHMARK(BM_FlowsPmacctdIpfix);

// A router's IPFIX: its template now and then, and datagrams of 30 records
// of addresses, ports, protocol, flags, interfaces, counts and times.
const std::vector<TestField>& routerFields() {
  static const std::vector<TestField> fields = {
      {8, 4},  {12, 4}, {7, 2}, {11, 2},  {4, 1},   {6, 1},  {5, 1},  {10, 4},
      {14, 4}, {1, 8},  {2, 8}, {152, 8}, {153, 8}, {61, 1}, {136, 1}};
  return fields;
}

Bytes routerRecords(std::uint32_t seed, int count) {
  FlowBytes records;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t n = seed * 31 + static_cast<std::uint32_t>(i);
    records
        .ipv4(10, 1, static_cast<std::uint8_t>(n >> 8),
              static_cast<std::uint8_t>(n))
        .ipv4(10, 2, 0, static_cast<std::uint8_t>(n % 200))
        .u16(40000 + n % 20000)
        .u16(n % 3 == 0 ? 443 : 53)
        .u8(n % 3 == 0 ? 6 : 17)
        .u8(0x1b)
        .u8(0)
        .u32(3)
        .u32(7)
        .u64(1000 + n % 50000)
        .u64(1 + n % 40)
        .u64(1766000000000 + n)
        .u64(1766000003000 + n)
        .u8(0)
        .u8(3);
  }
  return records.bytes();
}

std::vector<Bytes> routerExport(int datagrams) {
  std::vector<Bytes> all;
  std::uint32_t sequence = 0;
  for (int d = 0; d < datagrams; ++d) {
    TestIpfix message;
    message.sequence = sequence;
    Bytes sets = flowSet(256, routerRecords(static_cast<std::uint32_t>(d), 30));
    if (d % 20 == 0) {
      sets = joined({flowSet(2, templateRecord(256, routerFields())), sets});
    }
    all.push_back(message.bytes(sets));
    sequence += 30;
  }
  return all;
}

void BM_FlowsRouterIpfix(benchmark::State& state) {
  readAll(state, routerExport(200));
}
BENCHMARK(BM_FlowsRouterIpfix);

long maxRssKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The router's datagrams, each followed (with flood:1) by a datagram of 40
// crafted templates from the next of a thousand spoofed exporters, in the
// next of their domains, with ids never seen: once the tables fill, every
// template is refused. The tables' room is reserved when the reader is
// made; peak memory is told as it grew while reading.
void BM_FlowsTemplateFlood(benchmark::State& state) {
  const bool flood = state.range(0) != 0;
  const std::vector<Bytes> router = routerExport(200);
  std::vector<Bytes> crafted;
  for (std::uint32_t d = 0; d < 200; ++d) {
    Bytes records;
    for (std::uint32_t i = 0; i < 40; ++i) {
      records = joined({records, templateRecord(static_cast<std::uint16_t>(
                                                    256 + (d * 40 + i) % 60000),
                                                routerFields())});
    }
    TestIpfix message;
    message.domain = d;
    crafted.push_back(message.bytes(flowSet(2, records)));
  }
  FlowReader reader;
  PacketVisitor visitor;
  const long rssBefore = maxRssKib();
  std::int64_t time = 1766000000000000;
  std::uint32_t spoofed = 0;
  std::uint64_t routerRecordsRead = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < router.size(); ++i) {
      const std::uint64_t before = reader.counts().records;
      reader.read(router[i].data(), router[i].size(), exporter(1), time += 10,
                  visitor);
      routerRecordsRead += reader.counts().records - before;
      if (flood) {
        const Bytes& next = crafted[i % crafted.size()];
        reader.read(next.data(), next.size(), exporter(2 + spoofed++ % 1000),
                    time, visitor);
      }
    }
  }
  benchmark::DoNotOptimize(visitor.sum);
  state.SetItemsProcessed(static_cast<std::int64_t>(routerRecordsRead));
  state.counters["templates_held"] =
      static_cast<double>(reader.templates().held());
  state.counters["templates_refused"] =
      static_cast<double>(reader.counts().templatesRefused);
  state.counters["exporters"] =
      static_cast<double>(reader.templates().exporterCount());
  state.counters["rss_growth_kib"] =
      static_cast<double>(maxRssKib() - rssBefore);
}
BENCHMARK(BM_FlowsTemplateFlood)->ArgName("flood")->Arg(0)->Arg(1);

}  // namespace
}  // namespace wiretune
