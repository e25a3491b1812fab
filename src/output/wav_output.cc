#include "output/wav_output.h"

#include <algorithm>

namespace wiretune {
namespace {

constexpr int kChannels = 2;
constexpr int kBlockFrames = 4096;

std::int64_t framesAt(std::int64_t micros) {
  return micros * WavOutput::kSampleRate / 1000000;
}

}  // namespace

WavOutput::WavOutput(const std::string& path, Clock& clock,
                     const std::string& soundFontPath)
    : synth_(soundFontPath, kSampleRate),
      writer_(path, kSampleRate, kChannels),
      clock_(clock),
      block_(new std::int16_t[kBlockFrames * kChannels]) {}

void WavOutput::send(const MidiMessage& message) {
  if (!renderUntil(framesAt(clock_.nowMicros()))) {
    throw OutputError(writer_.failure());
  }
  synth_.apply(message);
}

bool WavOutput::close(std::string* error) {
  // A failure met while sending was thrown, and told, then.
  if (!writer_.failure().empty()) return false;
  renderUntil(framesAt(clock_.nowMicros() + kTailMicros));
  return writer_.commit(error);
}

bool WavOutput::renderUntil(std::int64_t frame) {
  std::int64_t written = static_cast<std::int64_t>(writer_.framesWritten());
  while (written < frame) {
    const int count =
        static_cast<int>(std::min<std::int64_t>(frame - written, kBlockFrames));
    synth_.render(block_.get(), count);
    if (!writer_.writeFrames(block_.get(), count)) return false;
    written += count;
  }
  return true;
}

MadeOutput makeWavOutput(const std::string& path,
                         const OutputContext& context) {
  auto wav = std::make_unique<WavOutput>(path, *context.clock, context.soundFont);
  MadeOutput made;
  made.file = wav.get();
  made.description = "WAV file " + path + " (" + context.soundFont + ")";
  made.sink = std::move(wav);
  return made;
}

}  // namespace wiretune
