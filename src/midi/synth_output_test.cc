#include "midi/synth_output.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "midi/output_factory.h"

extern char** environ;

namespace wiretune {
namespace {

using ::testing::StartsWith;

constexpr char kJackd[] = "/usr/bin/jackd";

// Points JACK clients at a server name of our own for the test's length.
class JackServerName {
 public:
  explicit JackServerName(const std::string& name) {
    if (const char* old = getenv("JACK_DEFAULT_SERVER")) old_ = old;
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
  }
  ~JackServerName() {
    if (old_.empty()) {
      unsetenv("JACK_DEFAULT_SERVER");
    } else {
      setenv("JACK_DEFAULT_SERVER", old_.c_str(), 1);
    }
  }

 private:
  std::string old_;
};

// A JACK server on the dummy driver (no sound card needed), stopped with
// the test.
class DummyJackServer {
 public:
  explicit DummyJackServer(const std::string& name) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null",
                                     O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null",
                                     O_WRONLY, 0);
    std::string serverName = name;
    char* arguments[] = {const_cast<char*>(kJackd),  const_cast<char*>("-n"),
                         serverName.data(),          const_cast<char*>("-d"),
                         const_cast<char*>("dummy"), const_cast<char*>("-r"),
                         const_cast<char*>("44100"), nullptr};
    if (posix_spawn(&pid_, kJackd, &actions, nullptr, arguments, environ) !=
        0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~DummyJackServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

TEST(SynthOutputTest, PlaysThroughARunningJackServer) {
  if (access(kJackd, X_OK) != 0) GTEST_SKIP() << "no " << kJackd;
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
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SynthOutputTest, MissingSoundFontIsAnOutputError) {
  EXPECT_THROW(SynthOutput("/nonexistent/default.sf2"), OutputError);
}

}  // namespace
}  // namespace wiretune
