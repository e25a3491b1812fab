/*
 * Runs StallWatch around outputs that return, throw or hang, checking that calls and errors pass
 * through and that a hang ends the process.
 */
#include "midi/stall_watch.h"

#include <gtest/gtest.h>

#include <thread>

#include "midi/recording_midi_output.h"

namespace wiretune {
namespace {

// An output whose sends take as long as it is told.
class SlowOutput : public RecordingMidiOutput {
 public:
  explicit SlowOutput(std::chrono::milliseconds sendTime)
      : sendTime_(sendTime) {}
  void sendMessage(const MidiMessage& message) override {
    std::this_thread::sleep_for(sendTime_);
    RecordingMidiOutput::sendMessage(message);
  }

 private:
  std::chrono::milliseconds sendTime_;
};

TEST(StallWatchTest, PassesEverythingThroughWhileSendsReturn) {
  auto slow = std::make_unique<SlowOutput>(std::chrono::milliseconds(1));
  // The watch takes ownership on the next line, so this reference is how the test still reads the
  // record.
  SlowOutput& inner = *slow;
  StallWatch watch(std::move(slow), std::chrono::milliseconds(400));
  watch.openPort(0);
  for (int i = 0; i < 20; ++i) watch.sendMessage({0x90, 60, 100});
  watch.close();
  EXPECT_EQ(inner.openedPort, 0);
  EXPECT_EQ(inner.sendCount, 20u);
  EXPECT_EQ(inner.closeCount, 1);
}

TEST(StallWatchTest, AFailedSendIsNoStall) {
  auto failing = std::make_unique<RecordingMidiOutput>();
  // Zero makes the very first send throw; the default of -1 never would.
  failing->sendsBeforeFailure = 0;
  StallWatch watch(std::move(failing), std::chrono::milliseconds(50));
  EXPECT_THROW(watch.sendMessage({0x90, 60, 100}), MidiError);
  // Waits three times the 50 ms limit: a watch that still counted the thrown send as running would
  // end the test process here.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

TEST(StallWatchDeathTest, ASendThatNeverReturnsEndsTheProcess) {
  // This style starts the test program afresh for the child; a plain fork would copy only the
  // calling thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The send would take 60 s against a limit of 100 ms, so the exit has to come from the watcher.
  EXPECT_EXIT(
      {
        StallWatch watch(
            std::make_unique<SlowOutput>(std::chrono::milliseconds(60000)),
            std::chrono::milliseconds(100));
        watch.sendMessage({0x90, 60, 100});
      },
      ::testing::ExitedWithCode(1), "wiretune: the MIDI output stopped");
}

}  // namespace
}  // namespace wiretune
