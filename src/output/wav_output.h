// Renders the run through the built-in synthesizer into a WAV file (44.1 kHz,
// 16-bit stereo) instead of playing it. Before each message takes effect the
// synthesizer renders up to the clock time the message was sent at, so the
// file sounds as the run would have live, however fast a render clock moved.
// At close a two-second tail lets the last notes ring out: the file lasts the
// run's clock time plus that tail.
//
// The level: the synthesizer renders in floating point, into an unnamed
// file of its own, where nothing clips; at close the whole is brought to a
// peak of -1 dBFS unless its peak already lies between -3 and -0.5 dBFS,
// and written as 16-bit samples. So a render is as loud as people expect a
// music file to be, never clipped, and a quiet run is not made louder than
// a busy one by more than it needs.
#ifndef WIRETUNE_OUTPUT_WAV_OUTPUT_H_
#define WIRETUNE_OUTPUT_WAV_OUTPUT_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "midi/midi_sink.h"
#include "output/file_sink.h"
#include "output/fluid_synth.h"
#include "output/output_kind.h"
#include "output/wav_writer.h"

namespace wiretune {

class WavOutput : public FileSink {
 public:
  static constexpr int kSampleRate = 44100;
  static constexpr std::int64_t kTailMicros = 2000000;

  // Loads the SoundFont, then starts the file beside `path`; it appears under
  // that name at close(). Throws OutputError when either fails.
  WavOutput(const std::string& path, Clock& clock,
            const std::string& soundFontPath);

  // Throws OutputError when the samples up to the message cannot be
  // written.
  void send(const MidiMessage& message) override;

  // Renders the tail and makes the file appear.
  bool close(std::string* error) override;

  const std::string& path() const override { return path_; }
  bool handTo(unsigned int user, unsigned int group,
              std::string* error) override {
    if (!writer_) {
      *error = failure_;
      return false;
    }
    return writer_->changeOwner(user, group, error);
  }
  const std::string& soundFontPath() const { return synth_.soundFontPath(); }

 private:
  // Renders samples until `frame` frames are staged; false when staging
  // failed or the file would outgrow what a WAV file can hold.
  bool renderUntil(std::int64_t frame);
  // Brings the staged samples to their level and writes them to the file.
  bool writeStaged();
  // Gives the file up for `why`: what it holds on disk, the staged samples
  // and the unfinished file, is freed at once, for the other outputs (on
  // the same full disk, perhaps) to finish in. Always false.
  bool fail(const std::string& why);

  std::string path_;
  FluidSynth synth_;
  std::optional<WavWriter> writer_;  // empty once given up
  Clock& clock_;
  std::unique_ptr<float[]> block_;
  // The samples rendered so far, as floats; nameless, so nothing is left of
  // it however the run ends. Closed once written, or given up.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> staged_;
  std::uint64_t stagedFrames_ = 0;
  float peak_ = 0;
  std::string failure_;
};

// --wav FILE: rendered with the context's SoundFont, stamped by its clock.
MadeOutput makeWavOutput(const std::string& path, const OutputContext& context);

}  // namespace wiretune

#endif  // WIRETUNE_OUTPUT_WAV_OUTPUT_H_
