// Makes the run's outputs. The seam lets tests stand recording outputs in
// for ports, the synthesizer and files.
#ifndef WIRETUNE_MIDI_OUTPUT_FACTORY_H_
#define WIRETUNE_MIDI_OUTPUT_FACTORY_H_

#include <memory>
#include <string>
#include <vector>

#include "midi/clock.h"
#include "midi/midi_output.h"
#include "midi/rtmidi_output.h"

namespace wiretune {

class OutputFactory {
 public:
  virtual ~OutputFactory() = default;
  // Each may throw MidiError or OutputError.
  virtual std::unique_ptr<MidiOutput> makePort(MidiApi api) = 0;
  virtual std::unique_ptr<MidiOutput> makeSynth(
      const std::string& soundFont) = 0;
  virtual std::unique_ptr<MidiOutput> makeWav(const std::string& path,
                                              const std::string& soundFont,
                                              Clock& clock) = 0;
  virtual std::unique_ptr<MidiOutput> makeMidiFile(const std::string& path,
                                                   Clock& clock) = 0;
  // Several outputs that receive every message, in order.
  virtual std::unique_ptr<MidiOutput> combine(
      std::vector<std::unique_ptr<MidiOutput>> outputs) = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_MIDI_OUTPUT_FACTORY_H_
