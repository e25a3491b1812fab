// The FluidSynth software synthesizer with a General MIDI SoundFont: the one
// place that knows the library. It takes raw MIDI byte messages, and either
// renders 16-bit stereo samples on request or plays them itself through one
// of the machine's audio outputs.
//
// FluidSynth's own log goes nowhere but for real errors, so the console stays
// the program's: errors met while loading or probing become the text of our
// OutputError, later ones are printed as "fluidsynth: <text>".
#ifndef WIRETUNE_OUTPUT_FLUID_SYNTH_H_
#define WIRETUNE_OUTPUT_FLUID_SYNTH_H_

#include <cstdint>
#include <memory>
#include <string>

#include "midi/midi_sink.h"

namespace wiretune {

class FluidSynth {
 public:
  // Starts a synthesizer at `sampleRate` and loads the SoundFont. Throws
  // OutputError ("cannot load SoundFont <path>: <why>") when it is missing
  // or unreadable.
  FluidSynth(const std::string& soundFontPath, double sampleRate);
  ~FluidSynth();

  FluidSynth(const FluidSynth&) = delete;
  FluidSynth& operator=(const FluidSynth&) = delete;

  // Applies one message: note on/off, control and program change, pressure,
  // pitch bend, SysEx (F0 ... F7) and system reset (FF). Anything else, and
  // any message too short for its kind, is ignored. Safe to call while the
  // audio output plays.
  void apply(const MidiMessage& message);

  // Renders the next `frames` frames as interleaved left/right samples into
  // `samples`, which holds 2 * frames values: 16-bit, clipped at full
  // scale, or floating point, where full scale is 1 and louder is kept.
  void render(std::int16_t* samples, int frames);
  void render(float* samples, int frames);

  // What the audio output plays, block by block: the next `frames` frames
  // into a buffer per channel, which hold silence when called, with the
  // reverb and chorus mixed in and the limiter applied (limiter.h), so
  // nothing reaches full scale. An audio driver that keeps the effects
  // apart hands `effects` buffers of its own, mixed in and cleared here.
  // Called from the audio driver's thread alone once audio has started.
  void process(float* left, float* right, int frames, int effects = 0,
               float* effect[] = nullptr);

  // The voices still sounding, released ones included.
  int activeVoices();

  // Starts playing in real time, as process() renders it, through the first
  // audio output that opens (PulseAudio, JACK, ALSA, then whatever else
  // this FluidSynth has) and
  // returns the name of its driver. A JACK server is used when one runs but
  // never started. Throws OutputError when none opens.
  std::string startAudio();
  // Stops the audio output, if started.
  void stopAudio();

  const std::string& soundFontPath() const { return soundFontPath_; }

 private:
  struct Library;

  std::string soundFontPath_;
  std::unique_ptr<Library> library_;
};

}  // namespace wiretune

#endif  // WIRETUNE_OUTPUT_FLUID_SYNTH_H_
