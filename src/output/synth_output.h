// The built-in synthesizer playing live: FluidSynth with a General MIDI
// SoundFont, heard through the machine's audio output. Messages sound the
// moment they are sent; there is no port to open.
#ifndef WIRETUNE_OUTPUT_SYNTH_OUTPUT_H_
#define WIRETUNE_OUTPUT_SYNTH_OUTPUT_H_

#include <string>

#include "midi/midi_sink.h"
#include "output/fluid_synth.h"
#include "output/output_kind.h"

namespace wiretune {

class SynthOutput : public MidiSink {
 public:
  // Loads the SoundFont and opens an audio output. Throws OutputError when
  // either fails.
  explicit SynthOutput(const std::string& soundFontPath);

  void send(const MidiMessage& message) override;

  // Lets the notes still sounding die away (two seconds at most), then
  // closes the audio output.
  bool close(std::string* error) override;

  // "FluidSynth through DRIVER (SOUNDFONT)".
  std::string describe() const;

 private:
  FluidSynth synth_;
  std::string audioDriver_;
};

// --synth: the built-in synthesizer with the context's SoundFont.
MadeOutput makeSynthOutput(const std::string& value,
                           const OutputContext& context);

}  // namespace wiretune

#endif  // WIRETUNE_OUTPUT_SYNTH_OUTPUT_H_
