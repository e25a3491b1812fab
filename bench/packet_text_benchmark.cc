// The packet reader on typical traffic: Ethernet frames carrying TCP and UDP
// over IPv4 and IPv6, read in turn, as lines per second. The whole line
// (capture time and description, as one printed per packet) and the
// description alone; the times advance about a millisecond a packet, as in
// bench/make_capture.py's captures, so most share their second with the one
// before.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "packet/packet_text.h"

namespace wiretune {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<std::uint8_t>(value);
}

// An Ethernet frame of `size` bytes: IPv4 or IPv6, then a TCP segment
// (acknowledging, with 12 bytes of options) or a UDP datagram.
Bytes frame(bool ipv6, bool tcp, std::size_t size) {
  Bytes bytes(size, 0x5a);
  const std::size_t ipHeader = ipv6 ? 40 : 20;
  const std::size_t ip = 14;
  const std::size_t transport = ip + ipHeader;
  put16(bytes, 12, ipv6 ? 0x86dd : 0x0800);
  if (ipv6) {
    bytes[ip] = 0x60;
    put16(bytes, ip + 4, size - transport);
    bytes[ip + 6] = tcp ? 6 : 17;
    // 2001:db8::10 and 2001:db8:0:1::20
    const std::uint8_t addresses[32] = {
        0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10,
        0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x20};
    for (int i = 0; i < 32; ++i) bytes[ip + 8 + i] = addresses[i];
  } else {
    bytes[ip] = 0x45;
    put16(bytes, ip + 2, size - ip);
    bytes[ip + 9] = tcp ? 6 : 17;
    const std::uint8_t addresses[8] = {192, 168, 1, 10, 93, 184, 216, 34};
    for (int i = 0; i < 8; ++i) bytes[ip + 12 + i] = addresses[i];
  }
  put16(bytes, transport, 51724);
  put16(bytes, transport + 2, tcp ? 443 : 53);
  if (tcp) {
    bytes[transport + 12] = 8 << 4;  // 32-byte header
    bytes[transport + 13] = 0x18;    // PSH, ACK
  } else {
    put16(bytes, transport + 4, size - transport);
  }
  return bytes;
}

std::vector<Bytes> typicalFrames() {
  return {frame(false, true, 1514), frame(false, true, 66),
          frame(false, false, 90),  frame(true, true, 1514),
          frame(true, true, 86),    frame(true, false, 110),
          frame(false, true, 590),  frame(false, false, 512)};
}

void readFrames(benchmark::State& state, bool withTime) {
  const std::vector<Bytes> frames = typicalFrames();
  char time[kCaptureTimeSize];
  char line[kPacketTextSize];
  std::int64_t micros = 1700000000000000;
  std::size_t next = 0;
  std::size_t characters = 0;
  for (auto _ : state) {
    const Bytes& bytes = frames[next];
    next = next + 1 == frames.size() ? 0 : next + 1;
    if (withTime) {
      characters += formatCaptureTime(micros, time, sizeof time);
      micros += 997;
    }
    characters += describePacket(
        1, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
        static_cast<std::uint32_t>(bytes.size()), line, sizeof line);
    benchmark::DoNotOptimize(line);
  }
  state.SetItemsProcessed(state.iterations());  // lines
  state.counters["characters_per_line"] =
      static_cast<double>(characters) / static_cast<double>(state.iterations());
}

void BM_PacketTextLine(benchmark::State& state) { readFrames(state, true); }
void BM_PacketTextDescription(benchmark::State& state) {
  readFrames(state, false);
}

BENCHMARK(BM_PacketTextLine);
BENCHMARK(BM_PacketTextDescription);

}  // namespace
}  // namespace wiretune
