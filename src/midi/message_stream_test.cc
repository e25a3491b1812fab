/*
 * Pins down what opening a port, playing the startup cue and sending single notes put on the wire.
 * The output and the clock are recording doubles; handed one shared EventLog, they interleave
 * messages and pauses in a single sequence, so the order between the two is checked along with the
 * content. One MidiMessage is passed through successive calls, and the tests watch both its length
 * and its storage.
 */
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
  // The reason comes back through `error` only: the stream must hold the newline and nothing else.
  EXPECT_FALSE(openOutputPort(output, out, 0, &error));
  EXPECT_EQ(error, "no MIDI output port to open");
  EXPECT_EQ(out.str(), "\n");
}

TEST(MessageStreamTest, CueSendsProgramControlAndFourNotesWithPauses) {
  struct Case {
    int instrument;
    std::vector<std::string> opening;
  };
  // Programs 64, 66 and 69 (instruments 65, 67 and 70) name a pedal as the
  // controller: it is let go at once, or every note would be held.
  const Case cases[] = {
      {0, {"c0 00", "b0 00 64"}},
      {127, {"c0 7f", "b0 7f 64"}},
      {40, {"c0 28", "b0 28 64"}},
      {64, {"c0 40", "b0 40 64", "b0 40 00"}},
      {66, {"c0 42", "b0 42 64", "b0 42 00"}},
      {69, {"c0 45", "b0 45 64", "b0 45 00"}},
      {65, {"c0 41", "b0 41 64"}},
  };
  for (const Case& c : cases) {
    EventLog log;
    RecordingOutput output(&log);
    RecordingClock clock(&log);
    MidiMessage message;
    playStartupCue(output, message, c.instrument, clock);
    EventLog expected;
    for (const std::string& opening : c.opening) {
      expected.push_back("midi " + opening);
    }
    // Key 40 hex sounds three times for 250 with gaps of 100, then 3c for 1000; no pause follows
    // the last note-off.
    const EventLog cue = {"midi 90 40 7f", "pause 250",     "midi 80 40 28",
                          "pause 100",     "midi 90 40 7f", "pause 250",
                          "midi 80 40 28", "pause 100",     "midi 90 40 7f",
                          "pause 250",     "midi 80 40 28", "pause 100",
                          "midi 90 3c 7f", "pause 1000",    "midi 80 3c 28"};
    expected.insert(expected.end(), cue.begin(), cue.end());
    EXPECT_EQ(log, expected) << "instrument " << c.instrument;
    // Four note-ons and four note-offs make the 8, so instrument 64 with its three opening
    // messages gives 11. A mismatch stops the test before sent[0] is read.
    ASSERT_EQ(output.sent.size(), 8u + c.opening.size());
    // The program change takes two bytes and the rest three, so the shared buffer has to be
    // resized between them.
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
  // Compared before the closing message, whose six bytes may outgrow the capacity and move the
  // storage.
  EXPECT_EQ(message.data(), storage);
  sendClosingSysex(output, message);
  const std::vector<std::string> tail(output.sentHex.end() - 3,
                                      output.sentHex.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"80 11 28", "90 11 00",
                                            "f0 43 04 03 02 f7"}));
}

}  // namespace
}  // namespace wiretune
