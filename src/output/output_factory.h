// Makes the run's outputs. The seam lets tests stand recording outputs in
// for ports, the synthesizer and files.
#ifndef WIRETUNE_OUTPUT_OUTPUT_FACTORY_H_
#define WIRETUNE_OUTPUT_OUTPUT_FACTORY_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "midi/midi_port.h"
#include "midi/midi_sink.h"
#include "output/file_sink.h"
#include "packet/packet_listener.h"

namespace wiretune {

// Debian's timgm6mb-soundfont (or another GM SoundFont chosen through the
// alternatives system) installs itself here.
inline constexpr char kDefaultSoundFontPath[] =
    "/usr/share/sounds/sf2/default-GM.sf2";

// An output that was made and, for one that tells of packets too, where
// the packets go (the same object).
template <typename Sink>
struct Made {
  std::unique_ptr<Sink> sink;
  PacketListener* listener = nullptr;
  // What it has to say of itself once closed, for the verbose summary;
  // empty for nothing.
  std::function<std::string()> summary = nullptr;
};

// How a run's voices sound: by voice, the default voice's first.
struct VoiceTrack {
  std::string name;
  int channel = 0;
};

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
  // With voices (`voices` not empty), a track each.
  virtual Made<FileSink> makeMidiFile(
      const std::string& path, Clock& clock,
      const std::vector<VoiceTrack>& voices) = 0;
  // A piano roll of the run, titled with `title`.
  virtual Made<FileSink> makePicture(const std::string& path, Clock& clock,
                                     const std::string& title,
                                     const std::vector<VoiceTrack>& voices) = 0;
  // Notes and packets as OSC messages, to `url`.
  virtual Made<MidiSink> makeOsc(const std::string& url, bool packetBytes) = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_OUTPUT_OUTPUT_FACTORY_H_
