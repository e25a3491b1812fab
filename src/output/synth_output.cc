#include "output/synth_output.h"

#include <chrono>
#include <thread>

#include "base/library_threads.h"

namespace wiretune {
namespace {

// Sound cards and servers run at this rate natively; JACK imposes its own.
constexpr double kSampleRate = 44100;

constexpr auto kLongestDieAway = std::chrono::seconds(2);
constexpr auto kDieAwayCheck = std::chrono::milliseconds(20);

}  // namespace

SynthOutput::SynthOutput(const std::string& soundFontPath)
    : synth_(soundFontPath, kSampleRate), audioDriver_(synth_.startAudio()) {}

void SynthOutput::send(const MidiMessage& message) { synth_.apply(message); }

bool SynthOutput::close(std::string*) {
  const auto deadline = std::chrono::steady_clock::now() + kLongestDieAway;
  while (synth_.activeVoices() > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kDieAwayCheck);
  }
  synth_.stopAudio();
  return true;
}

std::string SynthOutput::describe() const {
  return "FluidSynth through " + audioDriver_ + " (" + synth_.soundFontPath() +
         ")";
}

MadeOutput makeSynthOutput(const std::string&, const OutputContext& context) {
  // The audio driver's threads must leave the interrupts to the main thread.
  const SignalsHeldBack held;
  auto synth = std::make_unique<SynthOutput>(context.soundFont);
  MadeOutput made;
  made.description = synth->describe();
  made.sink = std::move(synth);
  return made;
}

}  // namespace wiretune
