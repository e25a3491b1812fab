// The limiter every WAV render and --synth's audio pass through: its cost
// per frame, on music that stays below the ceiling (what most of a run is)
// and on music pressed down all the time (a flood). A render must keep
// well ahead of real time (bench/run's render part holds --wav to 100
// times); this is the limiter's share of that budget.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "output/limiter.h"

namespace wiretune {
namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 4096;  // frames, as the WAV render takes them

// A chord at `amplitude` (full scale 1), interleaved stereo.
std::vector<float> chord(double amplitude) {
  std::vector<float> samples(2 * kBlock);
  for (int i = 0; i < kBlock; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double value =
        amplitude / 3 *
        (std::sin(2 * M_PI * 220 * t) + std::sin(2 * M_PI * 277 * t) +
         std::sin(2 * M_PI * 330 * t));
    samples[2 * i] = static_cast<float>(value);
    samples[2 * i + 1] = static_cast<float>(0.8 * value);
  }
  return samples;
}

void BM_Limiter(benchmark::State& state) {
  const std::vector<float> music = chord(state.range(0) / 100.0);
  std::vector<float> block(music.size());
  Limiter limiter(kRate);
  for (auto _ : state) {
    state.PauseTiming();
    block = music;
    state.ResumeTiming();
    limiter.process(block.data(), kBlock);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
  state.counters["frames_per_iteration"] = kBlock;
}
// Peaks at half full scale (passing through), and at four times (pressed).
BENCHMARK(BM_Limiter)->ArgName("peak_percent")->Arg(50)->Arg(400);

}  // namespace
}  // namespace wiretune
