// The real outputs: RtMidi ports, the built-in synthesizer, files and OSC.
#ifndef WIRETUNE_OUTPUT_SYSTEM_OUTPUTS_H_
#define WIRETUNE_OUTPUT_SYSTEM_OUTPUTS_H_

#include "output/output_factory.h"

namespace wiretune {

class SystemOutputs : public OutputFactory {
 public:
  std::unique_ptr<MidiPort> makePort(MidiApi api) override;
  std::unique_ptr<MidiSink> makeSynth(const std::string& soundFont,
                                      std::string* description) override;
  std::unique_ptr<FileSink> makeWav(const std::string& path,
                                    const std::string& soundFont,
                                    Clock& clock) override;
  Made<FileSink> makeMidiFile(const std::string& path, Clock& clock,
                              const std::vector<VoiceTrack>& voices) override;
  Made<FileSink> makePicture(const std::string& path, Clock& clock,
                             const std::string& title,
                             const std::vector<VoiceTrack>& voices) override;
  Made<MidiSink> makeOsc(const std::string& url, bool packetBytes) override;
};

}  // namespace wiretune

#endif  // WIRETUNE_OUTPUT_SYSTEM_OUTPUTS_H_
