// The per-packet walk with no dump, through the real walk and message
// stream into a null output and a clock that never waits. The middle modes
// play one note whatever the packet's size, so their time per packet should
// stay flat and their bytes per second grow with the size; the every-Nth mode
// visits caplen / N positions, so its time per visited position should stay
// flat instead.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "sonify/walk.h"
#include "testing/null_stage.h"

namespace wiretune {
namespace {

std::vector<std::uint8_t> packetBytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : bytes) {
    state = state * 1103515245 + 12345;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

// Plays one packet of state.range(0) bytes over and over with `mod` (0: a
// middle mode) and `style`.
void walk(benchmark::State& state, std::int32_t mod, std::int32_t style) {
  const std::vector<std::uint8_t> bytes =
      packetBytes(static_cast<std::size_t>(state.range(0)));
  const Packet packet{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
  PlaybackSettings settings;
  settings.speed = 100;  // every note flushes the dump and pauses, as live
  settings.mod = mod;
  settings.print = 0;
  settings.style = style;

  NullSink output;
  IdleClock clock;
  NullStreamBuf sink;
  std::ostream out(&sink);
  PacketPrinter printer(out);
  MidiMessage message{0xB0, 0x00, 0x64};  // as the cue leaves it
  const std::sig_atomic_t interrupted = 0;
  Stage stage{output, message, clock, printer, interrupted};
  PlayState play;
  const VoiceSound sound{settings};

  for (auto _ : state) {
    sonifyPacket(packet, sound, play, stage);
  }
  benchmark::DoNotOptimize(output.checksum);
  state.SetItemsProcessed(state.iterations());  // packets
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(bytes.size()));
  state.counters["notes_per_packet"] = static_cast<double>(play.notesPlayed) /
                                       static_cast<double>(state.iterations());
}

void BM_WalkPlainMiddle(benchmark::State& state) { walk(state, 0, 0); }
void BM_WalkPentatonicMiddle(benchmark::State& state) { walk(state, 0, 1); }
void BM_WalkEvery1(benchmark::State& state) { walk(state, 1, 0); }
void BM_WalkEvery10(benchmark::State& state) { walk(state, 10, 0); }
void BM_WalkEvery100(benchmark::State& state) { walk(state, 100, 0); }

// Ethernet's smallest and largest frames, sizes between, and a jumbo frame.
#define WIRETUNE_PACKET_SIZES ->Arg(64)->Arg(256)->Arg(1514)->Arg(9000)

BENCHMARK(BM_WalkPlainMiddle) WIRETUNE_PACKET_SIZES;
BENCHMARK(BM_WalkPentatonicMiddle) WIRETUNE_PACKET_SIZES;
BENCHMARK(BM_WalkEvery1) WIRETUNE_PACKET_SIZES;
BENCHMARK(BM_WalkEvery10) WIRETUNE_PACKET_SIZES;
BENCHMARK(BM_WalkEvery100) WIRETUNE_PACKET_SIZES;

}  // namespace
}  // namespace wiretune
