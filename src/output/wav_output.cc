/*
 * Turns timed MIDI messages into sound in two passes. During the run, send() renders whatever was
 * due since the last message into a temporary file, noting the highest peak, and only then gives
 * the message to the synthesizer. close() renders the tail, reads the samples back, scales them by
 * one gain and commits the WAV file. The first failure is kept in failure_ and ends all later
 * work.
 */
#include "output/wav_output.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "base/interrupt.h"

namespace wiretune {
namespace {

constexpr int kChannels = 2;
constexpr int kBlockFrames = 4096;

// Frames are counted from the clock's absolute time, so rounding down does not add up from message
// to message: 500000 microseconds give 22050 frames.
std::int64_t framesAt(std::int64_t micros) {
  return micros * WavOutput::kSampleRate / 1000000;
}

}  // namespace

// By the members' order in the class, the SoundFont loads before the writer starts its file, so a
// bad one leaves no file behind.
WavOutput::WavOutput(const std::string& path, Clock& clock,
                     const std::string& soundFontPath)
    : path_(path),
      synth_(soundFontPath, kSampleRate),
      writer_(std::in_place, path, kSampleRate, kChannels),
      clock_(clock),
      block_(new float[kBlockFrames * kChannels]),
      staged_(std::tmpfile(), std::fclose) {
  if (!staged_) {
    throw OutputError("cannot render " + path +
                      ": no room for its samples: " + std::strerror(errno));
  }
}

void WavOutput::send(const MidiMessage& message) {
  // Rendering must come first, or the message would alter sound from before its time. Messages
  // sent at one clock time add no frames between them.
  if (!renderUntil(framesAt(clock_.nowMicros()))) throw OutputError(failure_);
  synth_.apply(message);
}

bool WavOutput::close(std::string* error) {
  // A failure met while sending was thrown, and told, then.
  if (!failure_.empty()) return false;
  if (!renderUntil(framesAt(clock_.nowMicros() + kTailMicros)) ||
      !writeStaged()) {
    *error = failure_;
    return false;
  }
  // The staged samples are in the file now: their room goes back before
  // the file is saved.
  staged_.reset();
  if (writer_->commit(error)) return true;
  fail(*error);
  return false;
}

bool WavOutput::fail(const std::string& why) {
  // Copied before the resets: `why` may refer to text held by the writer that is destroyed below.
  failure_ = why;
  staged_.reset();
  writer_.reset();
  return false;
}

bool WavOutput::renderUntil(std::int64_t frame) {
  if (!failure_.empty()) return false;
  const auto most = static_cast<std::int64_t>(writer_->mostFrames());
  // Checked before rendering, so that a gap too long for the format does not fill the disk first.
  if (frame > most) {
    return fail("cannot write " + path_ + ": longer than a WAV file can hold");
  }
  auto staged = static_cast<std::int64_t>(stagedFrames_);
  // A long silence renders for a while: an interrupt ends it where it has
  // got to, and the run ends with a file complete up to there.
  const volatile std::sig_atomic_t& interrupted = interruptSignal();
  while (staged < frame && !interrupted) {
    const int count =
        static_cast<int>(std::min<std::int64_t>(frame - staged, kBlockFrames));
    synth_.render(block_.get(), count);
    for (int i = 0; i < count * kChannels; ++i) {
      peak_ = std::max(peak_, std::fabs(block_[i]));
    }
    if (std::fwrite(block_.get(), sizeof(float) * kChannels, count,
                    staged_.get()) != static_cast<std::size_t>(count)) {
      return fail("cannot render " + path_ + ": " + std::strerror(errno));
    }
    staged += count;
  }
  stagedFrames_ = static_cast<std::uint64_t>(staged);
  return true;
}

bool WavOutput::writeStaged() {
  // A peak of -1 dBFS, unless it already lies within -3 to -0.5 dBFS.
  constexpr float kTarget = 0.891251f;   // -1 dBFS
  constexpr float kLowest = 0.707946f;   // -3 dBFS
  constexpr float kHighest = 0.944061f;  // -0.5 dBFS
  // A peak of 2.0 gives a gain of about 0.446, one of 0.5 about 1.78, and one of 0.8 leaves the
  // samples alone. Silence keeps 1, which avoids a division by zero.
  const float gain =
      peak_ > 0 && (peak_ < kLowest || peak_ > kHighest) ? kTarget / peak_ : 1;
  // Buffered samples may meet a full disk only at this flush, and C requires a reposition between
  // writing a stream and reading it.
  if (std::fflush(staged_.get()) != 0 ||
      std::fseek(staged_.get(), 0, SEEK_SET) != 0) {
    return fail("cannot render " + path_ + ": " + std::strerror(errno));
  }
  std::int16_t samples[kBlockFrames * kChannels];
  for (std::uint64_t done = 0; done < stagedFrames_;) {
    const std::size_t count = static_cast<std::size_t>(
        std::min<std::uint64_t>(stagedFrames_ - done, kBlockFrames));
    if (std::fread(block_.get(), sizeof(float) * kChannels, count,
                   staged_.get()) != count) {
      return fail("cannot render " + path_ + ": " +
                  (std::ferror(staged_.get()) ? std::strerror(errno)
                                              : "its samples came back short"));
    }
    for (std::size_t i = 0; i < count * kChannels; ++i) {
      // With the gain above, a peak of 2.0 becomes 29204. The clamp keeps the conversion to 16
      // bits in range.
      const float scaled = std::round(block_[i] * gain * 32767.0f);
      samples[i] = static_cast<std::int16_t>(
          std::max(-32768.0f, std::min(32767.0f, scaled)));
    }
    if (!writer_->writeFrames(samples, count)) {
      return fail(writer_->failure());
    }
    done += count;
  }
  return true;
}

MadeOutput makeWavOutput(const std::string& path,
                         const OutputContext& context) {
  auto wav =
      std::make_unique<WavOutput>(path, *context.clock, context.soundFont);
  MadeOutput made;
  // A plain pointer, valid as long as made.sink keeps the object.
  made.file = wav.get();
  made.description = "WAV file " + path + " (" + context.soundFont + ")";
  made.sink = std::move(wav);
  return made;
}

}  // namespace wiretune
