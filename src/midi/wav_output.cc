/*
 * Renders sound up to the clock's time before applying each message, so the message takes effect
 * at its own place in the file. Closing adds a tail and commits.
 */
#include "midi/wav_output.h"

#include <algorithm>

namespace wiretune {
namespace {

constexpr int kChannels = 2;
constexpr int kBlockFrames = 4096;

// Works from absolute time, so the rounding down does not add up from message to message.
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

void WavOutput::sendMessage(const MidiMessage& message) {
  if (closed_) return;
  renderUntil(framesAt(clock_.nowMicros()));
  synth_.apply(message);
}

void WavOutput::close() {
  if (closed_) return;
  // Set before the work below, so a close that throws is not repeated by a second call.
  closed_ = true;
  renderUntil(framesAt(clock_.nowMicros() + kTailMicros));
  writer_.commit();
}

std::string WavOutput::describe() {
  return "WAV file " + writer_.path() + " (" + synth_.soundFontPath() + ")";
}

void WavOutput::renderUntil(std::int64_t frame) {
  std::int64_t written = static_cast<std::int64_t>(writer_.framesWritten());
  // Messages with the same time render nothing between them. A gap of 10,000 frames goes out as
  // 4096, 4096 and 1808, never overrunning the block.
  while (written < frame) {
    const int count =
        static_cast<int>(std::min<std::int64_t>(frame - written, kBlockFrames));
    synth_.render(block_.get(), count);
    writer_.writeFrames(block_.get(), count);
    written += count;
  }
}

}  // namespace wiretune
