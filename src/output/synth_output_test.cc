#include "output/synth_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "output/output_factory.h"
#include "testing/jack_server.h"

namespace wiretune {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(SynthOutputTest, PlaysThroughARunningJackServer) {
  if (!jackdInstalled()) GTEST_SKIP() << "no " << kJackd;
  const std::string name = "wiretune-test-" + std::to_string(getpid());
  JackServerName serverName(name);
  DummyJackServer server(name);
  ASSERT_TRUE(server.started());

  // The server takes a moment to come up; until then there is no output.
  std::unique_ptr<SynthOutput> output;
  for (int attempt = 0; attempt < 100 && !output; ++attempt) {
    try {
      output = std::make_unique<SynthOutput>(kDefaultSoundFontPath);
    } catch (const OutputError&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_TRUE(output) << "no audio output opened on JACK server " << name;
  EXPECT_THAT(output->describe(), StartsWith("FluidSynth through "));
  output->send({0xC0, 0x00});
  output->send({0x90, 69, 0x7F});
  output->send({0x80, 69, 0x40});
  std::string error;
  EXPECT_TRUE(output->close(&error)) << error;
}

// With no sound card and no sound server (as on a build machine) the output
// fails in one line of its own and starts no JACK server; on a machine with
// sound it simply plays.
TEST(SynthOutputTest, NoAudioOutputIsOneQuietLine) {
  JackServerName serverName("wiretune-test-absent-" + std::to_string(getpid()));
  testing::internal::CaptureStderr();
  try {
    SynthOutput output(kDefaultSoundFontPath);
    std::string error;
    output.close(&error);
  } catch (const OutputError& error) {
    EXPECT_THAT(std::string(error.what()),
                StartsWith("no audio output to play on (tried "));
    // And the next step: a file, or the package of a sound server.
    EXPECT_THAT(std::string(error.what()), HasSubstr("--wav FILE"));
    EXPECT_THAT(std::string(error.what()), HasSubstr("pulseaudio package"));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SynthOutputTest, MissingSoundFontIsAnOutputError) {
  EXPECT_THROW(SynthOutput("/nonexistent/default.sf2"), OutputError);
}

}  // namespace
}  // namespace wiretune
