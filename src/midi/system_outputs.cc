/*
 * Builds the concrete outputs and returns them as interfaces the caller owns. Errors thrown by
 * their constructors pass straight through.
 */
#include "midi/system_outputs.h"

#include "midi/library_threads.h"
#include "midi/midi_file_output.h"
#include "midi/rtmidi_port.h"
#include "midi/synth_output.h"
#include "midi/wav_output.h"

namespace wiretune {

std::unique_ptr<MidiPort> SystemOutputs::makePort(MidiApi api) {
  return makeRtMidiPort(api);
}

// The description is written only once the synthesizer exists; if construction throws, it keeps
// its old value.
std::unique_ptr<MidiSink> SystemOutputs::makeSynth(const std::string& soundFont,
                                                   std::string* description) {
  // The audio driver's threads must leave the interrupts to the main thread.
  const SignalsHeldBack held;
  // New threads inherit the signal mask of the thread that creates them, so the guard above must
  // exist before this construction.
  auto synth = std::make_unique<SynthOutput>(soundFont);
  *description = synth->describe();
  return synth;
}

std::unique_ptr<FileSink> SystemOutputs::makeWav(const std::string& path,
                                                 const std::string& soundFont,
                                                 Clock& clock) {
  return std::make_unique<WavOutput>(path, clock, soundFont);
}

std::unique_ptr<FileSink> SystemOutputs::makeMidiFile(const std::string& path,
                                                      Clock& clock) {
  return std::make_unique<MidiFileOutput>(path, clock);
}

}  // namespace wiretune
