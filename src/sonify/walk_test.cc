/*
 * Feeds hand-made packets to sonifyPacket and compares what comes out with an expected log, in
 * which MIDI messages, pauses and printed bytes stand in the order they happened. Most behaviour
 * is pinned by one table of cases run in a single loop. The separate tests cover what the log does
 * not show or what needs a special set-up: the wake-ups released, an interrupt, and steps longer
 * than the packet. A bench keeps one voice's PlayState, so notes carry over between packets as
 * they do in a run.
 */
#include "sonify/walk.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/logged_stage.h"
#include "testing/settings_of.h"

namespace wiretune {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Plays packets through the walk alone.
struct Bench : LoggedStage {
  // The state outlives the call: a second play on the same bench starts with the notes the first
  // one left.
  void play(const std::vector<Bytes>& packets,
            const PlaybackSettings& settings) {
    for (const Bytes& bytes : packets) {
      // The packet only points into the vector's bytes, which `packets` keeps alive while the walk
      // reads them.
      Packet packet{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
      // This is the default voice's sound, without a length, so playNote sends a note-off even
      // when nothing sounds. That is why logs open with one, such as "midi 80 00 28".
      sonifyPacket(packet, VoiceSound{settings}, state, recording.stage);
      printer.flush();  // as the capture loop does before it waits
    }
  }
};

struct Case {
  const char* name;
  PlaybackSettings settings;
  std::vector<Bytes> packets;
  // A MIDI entry gives the status, note and velocity in hexadecimal.
  EventLog expected;
  // Only the middle modes store their notes here. The every-Nth cases therefore expect 1, which
  // any packet with a byte in it makes of the initial 0.
  int lastNote;
};

// speed, vol, mod, print, style
const PlaybackSettings kPlain = settingsOf(0, 100, 0, 0, 0);
// With a style other than 0, noteAt reads byte m itself: of 10 20 30 40 it takes 0x20 and plays
// 75, where the plain mode takes 0x10 and plays 17.
const PlaybackSettings kPentatonic = settingsOf(0, 100, 0, 0, 1);

// The bytes 0x6B and 0xD7 are here because both give note 0 in the plain mode, which tells a 0
// that was played from a last note still at its initial 0.
const Case kCases[] = {
    {"plain middle takes the byte before the middle",
     kPlain,
     {{0x10, 0x20, 0x30, 0x40}},
     {"midi 80 00 28", "midi 90 11 64"},
     17},
    {"plain note 0 is stopped as note 0, not turned into 1",
     kPlain,
     {{0x10, 0x20, 0x30, 0x40}, {0x6B, 0, 0, 0, 0}, {1, 2, 3, 4}},
     {"midi 80 00 28", "midi 90 11 64", "midi 80 11 28", "midi 90 00 64",
      "midi 80 00 28", "midi 90 02 64"},
     2},
    {"before any note, a one-byte packet still makes the last note 1",
     kPlain,
     {{0x99}, {0xD7, 0, 0, 0}, {5, 6}},
     {"midi 80 01 28", "midi 90 00 64", "midi 80 00 28", "midi 90 06 64"},
     6},
    {"plain middle position 1 takes the first byte (two bytes)",
     kPlain,
     {{0x10, 0x20}},
     {"midi 80 00 28", "midi 90 11 64"},
     17},
    {"plain middle position 1 takes the first byte (three bytes)",
     kPlain,
     {{0x10, 0x20, 0x30}},
     {"midi 80 00 28", "midi 90 11 64"},
     17},
    {"pentatonic middle takes the middle byte",
     kPentatonic,
     {{0x10, 0x20, 0x30, 0x40}, {0x00, 0x2C, 0xFF}},
     {"midi 80 00 28", "midi 90 4b 64", "midi 80 4b 28", "midi 90 04 64"},
     4},
    {"any scale but 0 is pentatonic",
     settingsOf(0, 100, 0, 0, 7),
     {{0x10, 0x20, 0x30, 0x40}},
     {"midi 80 00 28", "midi 90 4b 64"},
     75},
    {"pentatonic two-byte packet",
     kPentatonic,
     {{0x10, 0x20}},
     {"midi 80 00 28", "midi 90 28 64"},
     40},
    {"every second byte: the first note-off names the byte before",
     settingsOf(0, 127, 2, 0, 0),
     {{0, 1, 2, 3, 4}},
     {"midi 80 01 28", "midi 90 02 7f", "midi 80 02 28", "midi 90 04 7f"},
     1},
    {"every third byte pauses after each note and ignores the scale",
     settingsOf(50, 100, 3, 0, 1),
     {{5, 6, 7, 8, 9, 0x0A, 0x0B}},
     {"midi 80 07 28", "midi 90 08 64", "pause 50", "midi 80 08 28",
      "midi 90 0b 64", "pause 50"},
     1},
    // Every note-off stops the note started last, across packets too, so a
    // sustained sound never piles up into a cluster.
    {"every second byte across packets stops what sounds",
     settingsOf(0, 100, 2, 0, 0),
     {{0x10, 0x20, 0x30}, {0x40, 0x50, 0x60, 0x70}, {0x80}},
     {"midi 80 11 28", "midi 90 21 64", "midi 80 21 28", "midi 90 51 64",
      "midi 80 51 28", "midi 90 05 64"},
     1},
    {"every third byte across packets stops what sounds",
     settingsOf(0, 100, 3, 0, 0),
     {{1, 2, 3, 4, 5, 6}, {7, 8, 9}},
     {"midi 80 03 28", "midi 90 04 64", "midi 80 04 28", "midi 90 07 64",
      "midi 80 07 28", "midi 90 0a 64"},
     1},
    {"every byte: the first note-off stops the last note started",
     settingsOf(0, 100, 1, 0, 0),
     {{0x0A, 0x0B, 0x0C}, {0x0A}},
     {"midi 80 00 28", "midi 90 0b 64", "midi 80 0b 28", "midi 90 0c 64",
      "midi 80 0c 28", "midi 90 0d 64", "midi 80 0d 28", "midi 90 0b 64"},
     1},
    {"a step longer than the packet plays nothing",
     settingsOf(0, 100, 4, 0, 0),
     {{1, 2, 3}},
     {},
     1},
    {"the dump runs on across packets without line breaks",
     settingsOf(0, 100, 100, 1, 0),
     {{0x00, 0xAB, 0x0F}, {0x01}},
     {"out 00 ab 0f ", "out 01 "},
     1},
    {"print 2 prints nothing",
     settingsOf(0, 100, 100, 2, 0),
     {{0x00, 0xAB, 0x0F}},
     {},
     1},
    {"the dump shows the bytes up to the middle, then the note sounds",
     settingsOf(250, 100, 0, 1, 0),
     {{0x10, 0x20, 0x30, 0x40}},
     {"out 10 20 ", "midi 80 00 28", "midi 90 11 64", "pause 250",
      "out 30 40 "},
     17},
    {"the dump follows the every-Nth walk",
     settingsOf(10, 100, 2, 1, 0),
     {{1, 2, 3, 4, 5}},
     {"out 01 02 ", "midi 80 02 28", "midi 90 03 64", "pause 10", "out 03 04 ",
      "midi 80 03 28", "midi 90 05 64", "pause 10", "out 05 "},
     1},
    {"an empty packet does nothing", kPlain, {{}}, {}, 0},
    {"a one-byte packet plays nothing but passes the middle",
     kPlain,
     {{0x99}, {0x10, 0x20, 0x30, 0x40}},
     {"midi 80 01 28", "midi 90 11 64"},
     17},
    {"velocity 0 is sent as it is",
     settingsOf(0, 0, 0, 0, 1),
     {{0x10, 0x20}},
     {"midi 80 00 28", "midi 90 28 00"},
     40},
};

TEST(WalkTest, Cases) {
  for (const Case& c : kCases) {
    Bench bench;
    bench.play(c.packets, c.settings);
    EXPECT_EQ(bench.log, c.expected) << c.name;
    EXPECT_EQ(bench.state.lastNote, c.lastNote) << c.name;
    // Once a note sounds, each note-off stops it: one note at a time.
    int sounding = -1;
    // The first note-off is exempt, as nothing sounds before it. The statuses compare exactly
    // because the bench plays on channel 0.
    for (const MidiMessage& sent : bench.output.sent) {
      EXPECT_EQ(sent.size(), 3u) << c.name;
      if (sent[0] == 0x80 && sounding >= 0) {
        EXPECT_EQ(sent[1], sounding) << c.name;
      }
      if (sent[0] == 0x90) sounding = sent[1];
    }
  }
}

// Covers both sides of the rule: an initial 0 must not become 1, and a played 17 must stay.
TEST(WalkTest, AnEmptyPacketLeavesTheLastNoteAlone) {
  Bench bench;
  bench.state.lastNote = 0;
  bench.play({{}}, kPlain);
  EXPECT_EQ(bench.state.lastNote, 0);
  bench.play({{0x10, 0x20, 0x30, 0x40}, {}}, kPlain);
  EXPECT_EQ(bench.state.lastNote, 17);
}

// The clock hears that no note waits for its last wake-up after each packet
// that played nothing, and after every packet when nothing pauses.
TEST(WalkTest, PacketsThatWaitForNoNoteReleaseTheWakeUp) {
  const std::vector<Bytes> packets = {{1, 2, 3, 4}, {}, {5, 6}, {7}};
  struct Case {
    PlaybackSettings settings;
    int wakesHandled;
  };
  // With a delay, the middle mode plays nothing for the empty and the one-byte packet, so 2; a
  // step of 1 plays nothing only for the empty one, so 1. Without a delay all four packets count.
  for (const Case& c : {Case{settingsOf(10, 100, 0, 0, 0), 2},
                        Case{settingsOf(10, 100, 1, 0, 0), 1},
                        Case{settingsOf(0, 100, 1, 0, 0), 4}}) {
    Bench bench;
    bench.play(packets, c.settings);
    EXPECT_EQ(bench.recording.clock.wakesHandled, c.wakesHandled)
        << "delay " << c.settings.speed << ", skip " << c.settings.mod;
  }
}

TEST(WalkTest, AnInterruptStopsTheWalkAfterItsPause) {
  Bench bench;
  // Set before the packet starts, yet one note still goes out: playNote looks at the flag only
  // after its pause. Any value but 0 counts.
  bench.interrupted = 2;
  bench.play({{1, 2, 3, 4}}, settingsOf(100, 100, 1, 0, 0));
  EXPECT_EQ(bench.log,
            (EventLog{"midi 80 00 28", "midi 90 02 64", "pause 100"}));
}

TEST(WalkTest, LongPacketsWithHugeStepsStayInsideTheBytes) {
  // Steps near the top of the 32-bit range must not wrap the position.
  Bench bench;
  // Long enough for a step of 65536 to fit exactly once, the next position being 131072. The first
  // call plays nothing, so the two messages are the second call's note-off and note-on.
  Bytes big(70000, 0x42);
  bench.play({big}, settingsOf(0, 100, 0x7FFFFFFF, 0, 0));
  bench.play({big}, settingsOf(0, 100, 65536, 0, 0));
  EXPECT_EQ(bench.output.sent.size(), 2u);
}

}  // namespace
}  // namespace wiretune
