/*
 * Checks the writer against an independent reader: files are written, committed and read back by a
 * Python script, whose printed lines must match the samples and header facts. A second test drops
 * a writer uncommitted and expects an empty directory.
 */
#include "output/wav_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/python_script.h"
#include "testing/scratch_directory.h"

namespace wiretune {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Samples are interleaved, so their number must be a multiple of channels.
struct WavCase {
  int sampleRate;
  int channels;
  std::vector<std::int16_t> samples;
};

// Writes the case's samples in two calls and checks that Python's wave
// module reads back the same header and samples.
void expectReadBackAsWritten(const WavCase& wavCase) {
  ScratchDirectory directory;
  const std::string path = directory.file("out.wav");
  WavWriter writer(path, wavCase.sampleRate, wavCase.channels);
  const std::size_t frames = wavCase.samples.size() / wavCase.channels;
  // The split checks that the second call continues where the first ended: 3000 frames go in as
  // 1000 and 2000.
  const std::size_t firstFrames = frames / 3;
  writer.writeFrames(wavCase.samples.data(), firstFrames);
  writer.writeFrames(wavCase.samples.data() + firstFrames * wavCase.channels,
                     frames - firstFrames);
  EXPECT_EQ(writer.framesWritten(), frames);
  std::string error;
  EXPECT_TRUE(writer.commit(&error)) << error;

  ScriptResult result = runPythonScript("wav_facts.py", {path, "samples"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::vector<std::string> expected = {
      "channels " + std::to_string(wavCase.channels) + " rate " +
      std::to_string(wavCase.sampleRate) + " width 2 frames " +
      std::to_string(frames) + " riff_size_ok 1"};
  // One line per sample after the header line, so missing or extra samples fail too.
  for (std::int16_t sample : wavCase.samples) {
    expected.push_back(std::to_string(sample));
  }
  EXPECT_THAT(result.lines(), ElementsAreArray(expected));
}

TEST(WavWriterTest, SamplesAndHeaderReadBackAsWritten) {
  if (!pythonAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  // Of these 6000 samples the second call gets 4000, which writeFrames() converts as 2048 and then
  // 1952.
  std::vector<std::int16_t> ramp;
  for (int i = 0; i < 6000; ++i)
    ramp.push_back(static_cast<std::int16_t>(i * 11 - 30000));
  // Covers both 16-bit extremes, values whose low byte is zero, and a file without samples, whose
  // data size is 0 and RIFF size 36.
  const std::vector<WavCase> cases = {
      {44100, 2, {0, 1, -1, 32767, -32768, 1234, -4321, 7}},
      {8000, 1, {5, -5, 300, -300, 256, -256}},
      {44100, 2, ramp},  // more than one conversion chunk
      {22050, 2, {}},
  };
  for (const WavCase& wavCase : cases) {
    SCOPED_TRACE(std::to_string(wavCase.samples.size()) + " samples");
    expectReadBackAsWritten(wavCase);
  }
}

TEST(WavWriterTest, NoFileWithoutCommit) {
  ScratchDirectory directory;
  {
    WavWriter writer(directory.file("out.wav"), 44100, 2);
    const std::int16_t frame[] = {1, 2};
    writer.writeFrames(frame, 1);
  }
  EXPECT_THAT(directory.names(), IsEmpty());
}

}  // namespace
}  // namespace wiretune
