// The message stream's note sends, into an output that does nothing: the
// cost wiretune adds to every note before the MIDI back end sees it. The
// output is reached through a pointer the compiler cannot see through, as the
// player's is, so each send stays a virtual call.
#include <benchmark/benchmark.h>

#include "midi/message_stream.h"
#include "testing/null_stage.h"

namespace wiretune {
namespace {

// Times `send(output, message, note)` over a null output reached through the
// interface, as the player reaches its outputs.
template <typename Send>
void timeSends(benchmark::State& state, Send send) {
  NullSink null;
  MidiSink* output = &null;
  benchmark::DoNotOptimize(output);
  MidiMessage message{0xB0, 0x00, 0x64};
  int note = 0;
  for (auto _ : state) {
    send(*output, message, note);
    note = (note + 1) & 127;
  }
  benchmark::DoNotOptimize(null.checksum);
  state.SetItemsProcessed(state.iterations());
}

void BM_SendNoteOn(benchmark::State& state) {
  timeSends(state, [](MidiSink& output, MidiMessage& message, int note) {
    sendNoteOn(output, message, note, 100);
  });
}
BENCHMARK(BM_SendNoteOn);

void BM_SendNoteOff(benchmark::State& state) {
  timeSends(state, [](MidiSink& output, MidiMessage& message, int note) {
    sendNoteOff(output, message, note);
  });
}
BENCHMARK(BM_SendNoteOff);

// What the walk sends for each note: the previous one off, the next on.
void BM_SendNoteChange(benchmark::State& state) {
  timeSends(state, [](MidiSink& output, MidiMessage& message, int note) {
    sendNoteOff(output, message, note);
    sendNoteOn(output, message, (note + 1) & 127, 100);
  });
}
BENCHMARK(BM_SendNoteChange);

}  // namespace
}  // namespace wiretune
