// The real outputs: RtMidi ports, the built-in synthesizer and files.
#ifndef WIRETUNE_MIDI_SYSTEM_OUTPUTS_H_
#define WIRETUNE_MIDI_SYSTEM_OUTPUTS_H_

#include "midi/output_factory.h"

namespace wiretune {

// Supplies the outputs that reach real devices and files. The class holds no data of its own, so
// its calls do not depend on each other's order.
class SystemOutputs : public OutputFactory {
 public:
  std::unique_ptr<MidiOutput> makePort(MidiApi api) override;
  std::unique_ptr<MidiOutput> makeSynth(const std::string& soundFont) override;
  std::unique_ptr<MidiOutput> makeWav(const std::string& path,
                                      const std::string& soundFont,
                                      Clock& clock) override;
  std::unique_ptr<MidiOutput> makeMidiFile(const std::string& path,
                                           Clock& clock) override;
  // The vector comes by value and its pointers cannot be copied, so the caller moves it in and
  // gives up the outputs.
  std::unique_ptr<MidiOutput> combine(
      std::vector<std::unique_ptr<MidiOutput>> outputs) override;
};

}  // namespace wiretune

#endif  // WIRETUNE_MIDI_SYSTEM_OUTPUTS_H_
