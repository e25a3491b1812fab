#include "output/wav_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/render_clock.h"
#include "output/output_factory.h"
#include "testing/python_script.h"
#include "testing/scratch_directory.h"

namespace wiretune {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Both start at -1, which fails the lower bounds set for a sounding window should its line not
// parse.
struct Window {
  double rms = -1;
  double frequency = -1;
};

// Uses EXPECT because ASSERT needs a function returning void. The window's own bounds are read
// only to reach the numbers after them.
Window parseWindow(const std::string& line) {
  Window window;
  double from, to;
  EXPECT_EQ(std::sscanf(line.c_str(), "window %lf %lf rms %lf frequency %lf",
                        &from, &to, &window.rms, &window.frequency),
            4)
      << line;
  return window;
}

// A4 on the default piano, half a second in, held for a second: the file
// lasts the clock's 1.5 s plus the tail, is silent before the note, sounds
// from its start and at 440 Hz while it is held.
TEST(WavOutputTest, RendersANoteAtItsTimeAndPitch) {
  if (!pythonAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  ScratchDirectory directory;
  const std::string path = directory.file("note.wav");
  RenderClock clock;
  WavOutput output(path, clock, kDefaultSoundFontPath);
  output.send({0xC0, 0x00});
  // The clock alone sets the timing: nothing renders until the next send(), which turns this pause
  // into 22050 frames of silence.
  clock.pause(500);
  output.send({0x90, 69, 0x7F});
  clock.pause(1000);
  output.send({0x80, 69, 0x40});
  std::string error;
  EXPECT_TRUE(output.close(&error)) << error;
  EXPECT_THAT(directory.names(), ElementsAre("note.wav"));

  // The first window stops 10 ms short of the note, the second covers its first 50 ms, and the
  // third stays clear of both onset and release.
  ScriptResult result = runPythonScript(
      "wav_facts.py",
      {path, "window", "0", "0.49", "0.5", "0.55", "0.6", "1.4"});
  if (result.exitCode == kScriptSkipped) GTEST_SKIP() << "no numpy";
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const std::vector<std::string> lines = result.lines();
  // One line of header facts, then one for each of the three windows.
  ASSERT_EQ(lines.size(), 4u) << result.output;

  unsigned channels, rate, width, riffSizeOk;
  long frames;
  ASSERT_EQ(std::sscanf(lines[0].c_str(),
                        "channels %u rate %u width %u frames %ld "
                        "riff_size_ok %u",
                        &channels, &rate, &width, &frames, &riffSizeOk),
            5)
      << lines[0];
  EXPECT_EQ(channels, 2u);
  EXPECT_EQ(rate, 44100u);
  EXPECT_EQ(width, 2u);
  EXPECT_EQ(riffSizeOk, 1u);
  // The synthesizer works in blocks of 64 frames.
  EXPECT_NEAR(frames, (1.5 + 2.0) * 44100, 64);

  const Window before = parseWindow(lines[1]);
  const Window onset = parseWindow(lines[2]);
  const Window held = parseWindow(lines[3]);
  EXPECT_LT(before.rms, 0.001);
  EXPECT_GT(onset.rms, 0.01);
  EXPECT_GT(held.rms, 0.01);
  // The tolerance is one percent, less than a fifth of a semitone.
  EXPECT_NEAR(held.frequency, 440.0, 4.4);
}

// One soft note, and a chord of twenty loud ones that would clip in 16
// bits, rendered as a run would, normalised or not: the peak in dBFS, and
// how many samples are at full scale.
struct Level {
  double peak = 0;
  int full = -1;
};
Level renderedLevel(int notes, int velocity, bool normalize) {
  ScratchDirectory directory;
  const std::string path = directory.file("level.wav");
  RenderClock clock;
  WavOutput output(path, clock, kDefaultSoundFontPath, normalize);
  output.send({0xC0, 61});  // brass section
  for (int i = 0; i < notes; ++i) {
    output.send({0x90, static_cast<unsigned char>(48 + i),
                 static_cast<unsigned char>(velocity)});
  }
  clock.pause(1000);
  std::string error;
  EXPECT_TRUE(output.close(&error)) << error;
  ScriptResult result = runPythonScript("wav_facts.py", {path, "level"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  Level level;
  EXPECT_EQ(std::sscanf(result.lines().at(1).c_str(), "peak %lf full %d",
                        &level.peak, &level.full),
            2)
      << result.output;
  return level;
}

struct LevelCase {
  const char* name;
  int notes;
  int velocity;
};
constexpr LevelCase kLevelCases[] = {{"one soft note", 1, 20},
                                     {"twenty loud notes", 20, 127}};

// Normalised, however quiet or loud the run, the file peaks between -3 and
// -0.5 dBFS and nothing in it clips.
TEST(WavOutputTest, ANormalisedRenderIsAsLoudAsMusicAndNeverClipped) {
  if (!pythonAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  for (const LevelCase& c : kLevelCases) {
    const Level level = renderedLevel(c.notes, c.velocity, true);
    EXPECT_GE(level.peak, -3.0) << c.name;
    EXPECT_LE(level.peak, -0.5) << c.name;
    EXPECT_EQ(level.full, 0) << c.name;
  }
}

// By default the level is the traffic's: the soft note stays far quieter
// than the chord, and the chord, pressed down by the limiter, peaks at its
// ceiling of -1 dBFS, nothing clipped.
TEST(WavOutputTest, ARenderKeepsItsTrafficsLevelAndNeverClips) {
  if (!pythonAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  const Level soft =
      renderedLevel(kLevelCases[0].notes, kLevelCases[0].velocity, false);
  const Level loud =
      renderedLevel(kLevelCases[1].notes, kLevelCases[1].velocity, false);
  EXPECT_EQ(soft.full, 0);
  EXPECT_EQ(loud.full, 0);
  EXPECT_LE(loud.peak, -0.99);
  EXPECT_GE(loud.peak, -1.5);
  EXPECT_LE(soft.peak, loud.peak - 20);
}

// The inner scope destroys the sink before the directory is read. The second send() has staged
// 4410 frames by then, so the test covers a render already under way.
TEST(WavOutputTest, NoFileWithoutClose) {
  ScratchDirectory directory;
  {
    RenderClock clock;
    WavOutput output(directory.file("note.wav"), clock, kDefaultSoundFontPath);
    output.send({0x90, 69, 0x7F});
    clock.pause(100);
    output.send({0x80, 69, 0x40});
  }
  EXPECT_THAT(directory.names(), IsEmpty());
}

TEST(WavOutputTest, UnloadableSoundFontLeavesNoFile) {
  ScratchDirectory directory;
  const std::string soundFont = directory.file("broken.sf2");
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the SoundFont is loaded.
  std::ofstream(soundFont) << "not a SoundFont";
  RenderClock clock;
  EXPECT_THROW(WavOutput(directory.file("note.wav"), clock, soundFont),
               OutputError);
  EXPECT_THAT(directory.names(), ElementsAre("broken.sf2"));
}

TEST(WavOutputTest, NamesItsFileAndSoundFont) {
  ScratchDirectory directory;
  RenderClock clock;
  WavOutput output(directory.file("note.wav"), clock, kDefaultSoundFontPath);
  // path() gives the requested name even before close().
  EXPECT_EQ(output.path(), directory.file("note.wav"));
  EXPECT_EQ(output.soundFontPath(), kDefaultSoundFontPath);
}

}  // namespace
}  // namespace wiretune
