// What a voice that plays only what is new adds to a packet: reading its
// ends, making its key and looking the key up in a table of the default
// size (65,536 keys), beside the same loop without them. Ethernet frames of
// IPv4 TCP whose source (and source port) change from packet to packet:
// among 1,000 hosts (a busy network: the table's part in use stays in the
// caches), among 65,536 (as many as the table holds, its every line in
// use) and from a flood of sources never seen before (every packet makes
// room, forgetting the least recently seen key).
//   build-bench/bench/wiretune_bench --benchmark_filter=NewKeys
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "packet/packet_fields.h"
#include "packet/packet_keys.h"
#include "sonify/seen_keys.h"

namespace wiretune {
namespace {

constexpr std::size_t kTableSize = 65536;
constexpr std::int64_t kHour = 3600LL * 1000000;

// A 66-byte frame: Ethernet, IPv4, a TCP acknowledgment.
std::vector<std::uint8_t> frame() {
  std::vector<std::uint8_t> bytes(66, 0);
  bytes[12] = 0x08;
  bytes[14] = 0x45;
  bytes[17] = 52;  // total length
  bytes[23] = 6;   // TCP
  const std::uint8_t addresses[8] = {10, 0, 0, 1, 10, 0, 0, 9};
  for (int i = 0; i < 8; ++i) bytes[26 + i] = addresses[i];
  bytes[34] = 0xc8;  // port 51200
  bytes[37] = 80;
  bytes[46] = 5 << 4;
  bytes[47] = 0x10;  // ACK
  return bytes;
}

// The source of packet `i`: one of `hosts` chosen without pattern, or with
// `hosts` 0 one never sent before.
std::uint32_t sourceOf(std::uint64_t i, std::uint32_t hosts) {
  if (hosts == 0) {
    return static_cast<std::uint32_t>(i * 2654435761u) ^ 0x0a000000u;
  }
  std::uint64_t mixed = (i + 1) * 0x9e3779b97f4a7c15ULL;
  mixed ^= mixed >> 29;
  return 0x0a000000u + static_cast<std::uint32_t>(mixed % hosts);
}

void setSource(std::uint8_t* bytes, std::uint32_t source) {
  bytes[26] = static_cast<std::uint8_t>(source >> 24);
  bytes[27] = static_cast<std::uint8_t>(source >> 16);
  bytes[28] = static_cast<std::uint8_t>(source >> 8);
  bytes[29] = static_cast<std::uint8_t>(source);
  bytes[35] = static_cast<std::uint8_t>(source);  // the port's low byte
}

// Frames as a capture hands them over: one after another in a ring of
// buffers, written long before they are read.
constexpr std::size_t kRing = 4096;
constexpr std::size_t kFrameSize = 66;

// range(0): the hosts (0: a flood); range(1): the key kind (-1: no key at
// all, the loop alone).
void BM_NewKeys(benchmark::State& state) {
  const auto hosts = static_cast<std::uint32_t>(state.range(0));
  const int kind = static_cast<int>(state.range(1));
  std::vector<std::uint8_t> ring(kRing * kFrameSize);
  const std::vector<std::uint8_t> model = frame();
  for (std::size_t f = 0; f < kRing; ++f) {
    std::copy(model.begin(), model.end(), ring.begin() + f * kFrameSize);
    setSource(ring.data() + f * kFrameSize, sourceOf(f, hosts));
  }
  SeenKeys seen(kTableSize, kHour);
  // Time moves a microsecond a packet: well within the hour.
  std::int64_t now = 1700000000LL * 1000000;
  const auto see = [&](const std::uint8_t* bytes) {
    PacketFields fields;
    readPacketFields(1, bytes, kFrameSize, kFrameSize, &fields);
    PacketKey keys[kMaxKeysPerPacket];
    const int count = packetKeys(static_cast<KeyKind>(kind), fields, keys);
    bool isNew = false;
    for (int k = 0; k < count; ++k) isNew |= seen.see(keys[k], now);
    return isNew;
  };
  if (kind >= 0 && hosts != 0) {
    // Every host seen once before the clock starts.
    std::vector<std::uint8_t> bytes = model;
    for (std::uint32_t h = 0; h < hosts; ++h) {
      setSource(bytes.data(), 0x0a000000u + h);
      see(bytes.data());
    }
  }
  std::uint64_t i = 0;
  std::uint64_t fresh = 0;
  for (auto _ : state) {
    const std::size_t f = i % kRing;
    std::uint8_t* bytes = ring.data() + f * kFrameSize;
    if (hosts == 0) {
      // The flood's next pass over the ring brings new sources: the frame
      // read last is rewritten, a packet's time before it is read again.
      const std::size_t last = (f + kRing - 1) % kRing;
      setSource(ring.data() + last * kFrameSize, sourceOf(i + kRing - 1, 0));
    }
    ++i;
    if (kind < 0) {
      benchmark::DoNotOptimize(bytes);
      benchmark::ClobberMemory();
      continue;
    }
    fresh += see(bytes);
    ++now;
  }
  state.counters["new_per_packet"] =
      static_cast<double>(fresh) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_NewKeys)
    ->ArgNames({"hosts", "kind"})
    ->Args({1000, -1})
    ->Args({0, -1})
    ->Args({1000, static_cast<int>(KeyKind::kSource)})
    ->Args({1000, static_cast<int>(KeyKind::kHost)})
    ->Args({1000, static_cast<int>(KeyKind::kService)})
    ->Args({1000, static_cast<int>(KeyKind::kFlow)})
    ->Args({65536, static_cast<int>(KeyKind::kSource)})
    ->Args({0, static_cast<int>(KeyKind::kSource)});

}  // namespace
}  // namespace wiretune
