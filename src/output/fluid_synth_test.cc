#include "output/fluid_synth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "output/output_factory.h"
#include "testing/scratch_directory.h"

namespace wiretune {
namespace {

constexpr double kSampleRate = 44100;

// The loudest sample of the next `frames` frames.
int peakOfNext(FluidSynth& synth, int frames) {
  // Two values a frame, left and right: 4410 frames, a tenth of a second, take 8820.
  std::vector<std::int16_t> samples(2 * frames);
  synth.render(samples.data(), frames);
  int peak = 0;
  for (std::int16_t sample : samples) peak = std::max(peak, std::abs(sample));
  return peak;
}

// The exact text and an empty stderr are both checked, so a library message that leaks to the
// console fails the test too. ADD_FAILURE does not return, so the capture is ended before the next
// call starts another.
void expectLoadFailure(const std::string& path, const std::string& expected) {
  testing::internal::CaptureStderr();
  try {
    FluidSynth synth(path, kSampleRate);
    ADD_FAILURE() << "expected OutputError for " << path;
  } catch (const OutputError& error) {
    EXPECT_EQ(std::string(error.what()), expected);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(FluidSynthTest, UnloadableSoundFontIsOneQuietOutputError) {
  ScratchDirectory directory;
  const std::string text = directory.file("text.sf2");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // load.
  std::ofstream(text) << "not a SoundFont";
  const std::string missing = directory.file("missing.sf2");
  expectLoadFailure(missing, "cannot load SoundFont " + missing +
                                 ": No such file or directory");
  expectLoadFailure(text,
                    "cannot load SoundFont " + text + ": not a SoundFont file");
  expectLoadFailure(
      directory.path(),
      "cannot load SoundFont " + directory.path() + ": Is a directory");
}

TEST(FluidSynthTest, SoundsFromANoteOnUntilAReset) {
  FluidSynth synth(kDefaultSoundFontPath, kSampleRate);
  EXPECT_LE(peakOfNext(synth, 4410), 2);  // dither at most
  synth.apply({0xC0, 16});                // an organ, which holds its notes
  synth.apply({0x90, 60, 0x7F});
  EXPECT_GT(peakOfNext(synth, 4410), 1000);
  // A second goes by with no note-off; the peak after it shows that the note is held, not just
  // struck.
  peakOfNext(synth, 44100);
  EXPECT_GT(peakOfNext(synth, 4410), 1000);
  EXPECT_GT(synth.activeVoices(), 0);
  synth.apply({0xFF});
  // Gives whatever still rings after the reset a second to fade before silence is expected.
  peakOfNext(synth, 44100);
  EXPECT_LE(peakOfNext(synth, 4410), 2);
}

// Every kind of message, well-formed or not, is applied or ignored without
// harm, and the synthesizer goes on playing.
TEST(FluidSynthTest, TakesAnyMessageInItsStride) {
  FluidSynth synth(kDefaultSoundFontPath, kSampleRate);
  const std::vector<MidiMessage> messages = {
      {},
      {0x90},
      {0x90, 0x3C},
      {0xC0},
      {0xC9, 0x05},
      {0xB0, 0x07, 0x64},
      {0xA0, 0x3C, 0x40},
      {0xD0, 0x40},
      {0xE0, 0x00, 0x40},
      {0xF0},
      {0xF0, 0xF7},
      {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},  // General MIDI on
      {0xF0, 0x43, 0x04, 0x03, 0x02, 0xF7},
      {0xF0, 0x43, 0x04},  // unterminated
      {0xF8},
      {0xFE},
      {0x3C, 0x40},  // data bytes without a status
      {0x91, 0xBC, 0xFF},
  };
  for (const MidiMessage& message : messages) synth.apply(message);
  synth.apply({0x90, 64, 0x7F});
  EXPECT_GT(peakOfNext(synth, 4410), 1000);
}

}  // namespace
}  // namespace wiretune

namespace wiretune {
namespace {

// What --synth's audio output plays: the same chord that goes far past full
// scale unlimited stays below the limiter's ceiling, and a quiet note
// sounds as loud as it renders.
TEST(FluidSynthTest, WhatTheAudioOutputPlaysNeverReachesFullScale) {
  struct Case {
    const char* name;
    int notes;
    int velocity;
    bool pastFullScale;  // unlimited
  };
  for (const Case& c : {Case{"a soft note", 1, 30, false},
                        Case{"thirty loud notes", 30, 127, true}}) {
    FluidSynth limited(kDefaultSoundFontPath, kSampleRate);
    FluidSynth unlimited(kDefaultSoundFontPath, kSampleRate);
    for (FluidSynth* synth : {&limited, &unlimited}) {
      synth->apply({0xC0, 61});  // brass section
      for (int i = 0; i < c.notes; ++i) {
        synth->apply({0x90, static_cast<unsigned char>(40 + i),
                      static_cast<unsigned char>(c.velocity)});
      }
    }
    constexpr int kBlock = 512;  // frames, as an audio driver asks
    float livePeak = 0;
    float renderedPeak = 0;
    for (int block = 0; block < 86; ++block) {  // a second
      std::vector<float> left(kBlock, 0.0f);
      std::vector<float> right(kBlock, 0.0f);
      limited.process(left.data(), right.data(), kBlock);
      std::vector<float> rendered(2 * kBlock);
      unlimited.render(rendered.data(), kBlock);
      for (int i = 0; i < kBlock; ++i) {
        livePeak =
            std::max({livePeak, std::fabs(left[i]), std::fabs(right[i])});
      }
      for (float sample : rendered) {
        renderedPeak = std::max(renderedPeak, std::fabs(sample));
      }
    }
    EXPECT_LE(livePeak, 0.8913f) << c.name;  // -1 dBFS
    if (!c.pastFullScale) {
      EXPECT_LT(renderedPeak, 0.8f) << c.name;
      EXPECT_NEAR(livePeak, renderedPeak, 0.05 * renderedPeak) << c.name;
    } else {
      EXPECT_GT(renderedPeak, 1.0f) << c.name;
      EXPECT_GT(livePeak, 0.8f) << c.name;
    }
  }
}

}  // namespace
}  // namespace wiretune
