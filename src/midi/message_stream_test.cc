#include "midi/message_stream.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/recording_clock.h"
#include "testing/recording_output.h"

namespace wiretune {
namespace {

TEST(MessageStreamTest, OpeningWritesOneNewlineThenOpensPortZero) {
  RecordingOutput output;
  std::ostringstream out;
  std::string error;
  EXPECT_TRUE(openOutputPort(output, out, 0, &error));
  EXPECT_EQ(out.str(), "\n");
  EXPECT_EQ(output.openedPort, 0);
}

TEST(MessageStreamTest, OpenFailureArrivesAfterTheNewline) {
  RecordingOutput output;
  output.failOpen = true;
  std::ostringstream out;
  std::string error;
  EXPECT_FALSE(openOutputPort(output, out, 0, &error));
  EXPECT_EQ(error, "no MIDI output port to open");
  EXPECT_EQ(out.str(), "\n");
}

TEST(MessageStreamTest, CueSendsProgramControlAndFourNotesWithPauses) {
  struct Case {
    int instrument;
    const char* programChange;
    const char* controlChange;
  };
  for (const Case& c :
       {Case{0, "c0 00", "b0 00 64"}, Case{127, "c0 7f", "b0 7f 64"},
        Case{40, "c0 28", "b0 28 64"}}) {
    EventLog log;
    RecordingOutput output(&log);
    RecordingClock clock(&log);
    MidiMessage message;
    playStartupCue(output, message, c.instrument, clock);
    const EventLog expected = {std::string("midi ") + c.programChange,
                               std::string("midi ") + c.controlChange,
                               "midi 90 40 7f",
                               "pause 250",
                               "midi 80 40 28",
                               "pause 100",
                               "midi 90 40 7f",
                               "pause 250",
                               "midi 80 40 28",
                               "pause 100",
                               "midi 90 40 7f",
                               "pause 250",
                               "midi 80 40 28",
                               "pause 100",
                               "midi 90 3c 7f",
                               "pause 1000",
                               "midi 80 3c 28"};
    EXPECT_EQ(log, expected) << "instrument " << c.instrument;
    ASSERT_EQ(output.sent.size(), 10u);
    EXPECT_EQ(output.sent[0].size(), 2u);
    for (std::size_t i = 1; i < output.sent.size(); ++i) {
      EXPECT_EQ(output.sent[i].size(), 3u);
    }
  }
}

TEST(MessageStreamTest, NotesOverwriteTheBufferAndClosingMessageIsSixBytes) {
  RecordingOutput output;
  RecordingClock clock;
  MidiMessage message;
  playStartupCue(output, message, 5, clock);
  const unsigned char* storage = message.data();
  sendNoteOff(output, message, 17);
  sendNoteOn(output, message, 17, 0);  // velocity 0 goes out as it is
  EXPECT_EQ(message.data(), storage);
  sendClosingSysex(output, message);
  const std::vector<std::string> tail(output.sentHex.end() - 3,
                                      output.sentHex.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"80 11 28", "90 11 00",
                                            "f0 43 04 03 02 f7"}));
}

}  // namespace
}  // namespace wiretune
