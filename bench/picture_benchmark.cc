// The picture of a ten-minute run: 300 packets a second on a render clock,
// in three voices, each played packet stopping the previous note and
// starting the next (one packet in 40 skipped). The goal is for drawing it
// (close) to take at most half a second.
//
// Argument 0 plays notes as wiretune's pentatonic mode picks them from
// bytes, at one velocity; argument 1 plays noise, every key at every
// velocity, which leaves the grid the most rectangles to draw.
//
//   BM_PictureTenMinuteRun   the whole run: every note and packet, then close
//   BM_PictureDrawing        close alone
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/render_clock.h"
#include "output/picture_output.h"
#include "sonify/notes.h"
#include "testing/scratch_directory.h"

namespace wiretune {
namespace {

constexpr int kPacketsPerSecond = 300;
constexpr int kSeconds = 600;

void playTenMinutes(PictureOutput& output, RenderClock& clock, bool noise) {
  const std::uint8_t bytes[] = {0x45, 0x00, 0x00, 0x54};
  const Packet packet{bytes, sizeof bytes, sizeof bytes, 0};
  std::uint32_t state = 1;
  unsigned char key = 0;
  unsigned char status = 0x90;
  for (int i = 0; i < kPacketsPerSecond * kSeconds; ++i) {
    state = state * 1103515245 + 12345;
    const int voice = static_cast<int>((state >> 24) % 3);
    const bool skipped = i % 40 == 39;
    output.hear(PlayerEvent::ofPacket(
        packet, voice, "", -1,
        skipped ? PacketFate::kSkipped : PacketFate::kPlayed));
    if (!skipped) {
      output.send({static_cast<unsigned char>(status - 0x10), key, 0x40});
      const auto byte = static_cast<std::uint8_t>(state >> 16);
      key = static_cast<unsigned char>(noise ? plainNote(byte)
                                             : pentatonicNote(byte));
      status = static_cast<unsigned char>(0x90 | voice);
      output.send({status, key,
                   static_cast<unsigned char>(noise ? 1 + byte % 127 : 100)});
    }
    // 10 ms for three packets: 300 a second.
    clock.pause(i % 3 == 2 ? 4 : 3);
  }
}

void picture(benchmark::State& state, bool drawingOnly) {
  ScratchDirectory directory;
  const std::string path = directory.file("run.svg");
  const bool noise = state.range(0) == 1;
  for (auto _ : state) {
    if (drawingOnly) state.PauseTiming();
    RenderClock clock;
    PictureOutput output(
        path, clock,
        {"run.pcap", {"Acoustic Grand Piano", "Flute", "Marimba"}});
    playTenMinutes(output, clock, noise);
    if (drawingOnly) state.ResumeTiming();
    std::string error;
    if (!output.close(&error)) state.SkipWithError(error.c_str());
  }
  state.counters["svg_bytes"] =
      static_cast<double>(std::filesystem::file_size(path));
}

void BM_PictureTenMinuteRun(benchmark::State& state) { picture(state, false); }
BENCHMARK(BM_PictureTenMinuteRun)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_PictureDrawing(benchmark::State& state) { picture(state, true); }
BENCHMARK(BM_PictureDrawing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wiretune
