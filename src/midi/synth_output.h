// The built-in synthesizer playing live: FluidSynth with a General MIDI
// SoundFont, heard through the machine's audio output. Messages sound the
// moment they are sent; there is no port to open.
#ifndef WIRETUNE_MIDI_SYNTH_OUTPUT_H_
#define WIRETUNE_MIDI_SYNTH_OUTPUT_H_

#include <string>

#include "midi/fluid_synth.h"
#include "midi/midi_output.h"

namespace wiretune {

class SynthOutput : public PortlessOutput {
 public:
  // Loads the SoundFont and opens an audio output. Throws OutputError when
  // either fails.
  explicit SynthOutput(
      const std::string& soundFontPath = kDefaultSoundFontPath);

  void sendMessage(const MidiMessage& message) override;

  // Lets the notes still sounding die away (two seconds at most), then
  // closes the audio output. Later calls do nothing.
  void close() override;

  std::string describe() override;

 private:
  FluidSynth synth_;
  std::string audioDriver_;
  bool closed_ = false;
};

}  // namespace wiretune

#endif  // WIRETUNE_MIDI_SYNTH_OUTPUT_H_
