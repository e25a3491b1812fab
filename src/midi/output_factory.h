// Makes the run's outputs. The seam lets tests stand recording outputs in
// for ports, the synthesizer and files.
#ifndef WIRETUNE_MIDI_OUTPUT_FACTORY_H_
#define WIRETUNE_MIDI_OUTPUT_FACTORY_H_

#include <memory>
#include <string>

#include "midi/clock.h"
#include "midi/midi_port.h"
#include "midi/midi_sink.h"

namespace wiretune {

// Debian's timgm6mb-soundfont (or another GM SoundFont chosen through the
// alternatives system) installs itself here.
inline constexpr char kDefaultSoundFontPath[] =
    "/usr/share/sounds/sf2/default-GM.sf2";

class OutputFactory {
 public:
  virtual ~OutputFactory() = default;
  // Each throws MidiError or OutputError when the output cannot be made.
  virtual std::unique_ptr<MidiPort> makePort(MidiApi api) = 0;
  // The built-in synthesizer playing live; `description` gets one line for
  // verbose output, naming the audio output it found.
  virtual std::unique_ptr<MidiSink> makeSynth(const std::string& soundFont,
                                              std::string* description) = 0;
  // Files stamp each message with `clock`'s time.
  virtual std::unique_ptr<FileSink> makeWav(const std::string& path,
                                            const std::string& soundFont,
                                            Clock& clock) = 0;
  virtual std::unique_ptr<FileSink> makeMidiFile(const std::string& path,
                                                 Clock& clock) = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_MIDI_OUTPUT_FACTORY_H_
