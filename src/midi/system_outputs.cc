#include "midi/system_outputs.h"

#include "midi/fanout_output.h"
#include "midi/library_threads.h"
#include "midi/midi_file_output.h"
#include "midi/stall_watch.h"
#include "midi/synth_output.h"
#include "midi/wav_output.h"

namespace wiretune {

std::unique_ptr<MidiOutput> SystemOutputs::makePort(MidiApi api) {
  // Three seconds without a send returning: the output is gone.
  return std::make_unique<StallWatch>(makeRtMidiOutput(api),
                                      std::chrono::seconds(3));
}

std::unique_ptr<MidiOutput> SystemOutputs::makeSynth(
    const std::string& soundFont) {
  // The audio driver's threads must leave the interrupts to the main thread.
  const SignalsHeldBack held;
  return std::make_unique<SynthOutput>(soundFont);
}

std::unique_ptr<MidiOutput> SystemOutputs::makeWav(const std::string& path,
                                                   const std::string& soundFont,
                                                   Clock& clock) {
  return std::make_unique<WavOutput>(path, clock, soundFont);
}

std::unique_ptr<MidiOutput> SystemOutputs::makeMidiFile(const std::string& path,
                                                        Clock& clock) {
  return std::make_unique<MidiFileOutput>(path, clock);
}

std::unique_ptr<MidiOutput> SystemOutputs::combine(
    std::vector<std::unique_ptr<MidiOutput>> outputs) {
  return std::make_unique<FanOutOutput>(std::move(outputs));
}

}  // namespace wiretune
