#include "output/system_outputs.h"

#include "base/library_threads.h"
#include "output/midi_file_output.h"
#include "output/osc_output.h"
#include "output/picture_output.h"
#include "output/rtmidi_port.h"
#include "output/synth_output.h"
#include "output/wav_output.h"

namespace wiretune {

std::unique_ptr<MidiPort> SystemOutputs::makePort(MidiApi api) {
  return makeRtMidiPort(api);
}

std::unique_ptr<MidiSink> SystemOutputs::makeSynth(const std::string& soundFont,
                                                   std::string* description) {
  // The audio driver's threads must leave the interrupts to the main thread.
  const SignalsHeldBack held;
  auto synth = std::make_unique<SynthOutput>(soundFont);
  *description = synth->describe();
  return synth;
}

std::unique_ptr<FileSink> SystemOutputs::makeWav(const std::string& path,
                                                 const std::string& soundFont,
                                                 Clock& clock) {
  return std::make_unique<WavOutput>(path, clock, soundFont);
}

Made<FileSink> SystemOutputs::makeMidiFile(
    const std::string& path, Clock& clock,
    const std::vector<VoiceTrack>& voices) {
  std::vector<MidiFileOutput::Track> tracks;
  for (const VoiceTrack& voice : voices) {
    tracks.push_back({voice.name, voice.channel});
  }
  auto file = std::make_unique<MidiFileOutput>(path, clock, std::move(tracks));
  PacketListener* listener = file.get();
  return {std::move(file), listener};
}

Made<FileSink> SystemOutputs::makePicture(
    const std::string& path, Clock& clock, const std::string& title,
    const std::vector<VoiceTrack>& voices) {
  PictureLegend legend;
  legend.title = title;
  for (const VoiceTrack& voice : voices) legend.voices.push_back(voice.name);
  auto picture =
      std::make_unique<PictureOutput>(path, clock, std::move(legend));
  PacketListener* listener = picture.get();
  return {std::move(picture), listener};
}

Made<MidiSink> SystemOutputs::makeOsc(const std::string& url,
                                      bool packetBytes) {
  std::unique_ptr<OscOutput> osc = makeOscOutput(url, packetBytes);
  OscOutput* output = osc.get();
  return {std::move(osc), output, [output, url] {
            return "OSC to " + url + ": " + std::to_string(output->sent()) +
                   " messages sent, " + std::to_string(output->lost()) +
                   " lost";
          }};
}

}  // namespace wiretune
