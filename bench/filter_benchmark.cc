// What compiling a capture filter costs, through the library as a run
// compiles it: in a child process under ceilings of memory and time (see
// base/bounded_work.h), whose start is the price of the ceilings. With one
// term it is that price alone; with more, libpcap's own cost, which grows
// steeply with the terms (`port 1 or port 2 or ...`); and the ready voices'
// 16 filters, which a run with them compiles before it plays.
//   build-bench/bench/wiretune_bench --benchmark_filter=Filter
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "capture/pcap/pcap_library.h"
#include "control/voices.h"

namespace wiretune {
namespace {

constexpr int kEthernet = 1;

std::string portsFilter(int terms) {
  std::string filter = "port 1";
  for (int port = 2; port <= terms; ++port) {
    filter += " or port " + std::to_string(port);
  }
  return filter;
}

// Ceilings no benchmarked filter reaches.
PcapLibrary& library() {
  static const volatile std::sig_atomic_t never = 0;
  static PcapLibrary library(never, WorkLimits{std::uint64_t{4} << 30, 600});
  return library;
}

void BM_FilterTerms(benchmark::State& state) {
  const std::string filter = portsFilter(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string error;
    std::unique_ptr<PacketFilter> compiled =
        library().compileFilter(filter, kEthernet, &error);
    if (!compiled) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(compiled);
  }
  state.counters["bytes"] = static_cast<double>(filter.size());
}
// Wall time: the work is the child's, which the parent's clock does not see.
BENCHMARK(BM_FilterTerms)
    ->Arg(1)
    ->Arg(25)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FilterReadyVoices(benchmark::State& state) {
  std::ifstream file(WIRETUNE_VOICES_FILE);
  const std::string text{std::istreambuf_iterator<char>(file), {}};
  std::vector<VoiceDefinition> voices;
  std::string error;
  if (!parseVoicesFile(text, "common.voices", &voices, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    for (const VoiceDefinition& voice : voices) {
      std::unique_ptr<PacketFilter> compiled =
          library().compileFilter(voice.filter, kEthernet, &error);
      if (!compiled) state.SkipWithError(error.c_str());
      benchmark::DoNotOptimize(compiled);
    }
  }
  state.counters["filters"] = static_cast<double>(voices.size());
}
BENCHMARK(BM_FilterReadyVoices)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace wiretune
