// The message stream's note sends, into an output that does nothing: the
// cost wiretune adds to every note before the MIDI back end sees it. The
// output is reached through a pointer the compiler cannot see through, as the
// player's is, so each send stays a virtual call.
#include <benchmark/benchmark.h>

#include "midi/message_stream.h"
#include "testing/null_stage.h"

namespace wiretune {
namespace {

void BM_SendNoteOn(benchmark::State& state) {
  NullMidiOutput null;
  MidiOutput* output = &null;
  benchmark::DoNotOptimize(output);
  MidiMessage message{0xB0, 0x00, 0x64};
  int note = 0;
  for (auto _ : state) {
    sendNoteOn(*output, message, note, 100);
    note = (note + 1) & 127;
  }
  benchmark::DoNotOptimize(null.checksum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendNoteOn);

void BM_SendNoteOff(benchmark::State& state) {
  NullMidiOutput null;
  MidiOutput* output = &null;
  benchmark::DoNotOptimize(output);
  MidiMessage message{0xB0, 0x00, 0x64};
  int note = 0;
  for (auto _ : state) {
    sendNoteOff(*output, message, note);
    note = (note + 1) & 127;
  }
  benchmark::DoNotOptimize(null.checksum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendNoteOff);

// What the sonifier sends for each note: the previous one off, the next on.
void BM_SendNoteChange(benchmark::State& state) {
  NullMidiOutput null;
  MidiOutput* output = &null;
  benchmark::DoNotOptimize(output);
  MidiMessage message{0xB0, 0x00, 0x64};
  int note = 0;
  for (auto _ : state) {
    sendNoteOff(*output, message, note);
    note = (note + 1) & 127;
    sendNoteOn(*output, message, note, 100);
  }
  benchmark::DoNotOptimize(null.checksum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendNoteChange);

}  // namespace
}  // namespace wiretune
