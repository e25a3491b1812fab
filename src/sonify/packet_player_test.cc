#include "sonify/packet_player.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/logged_stage.h"
#include "testing/settings_of.h"

namespace wiretune {
namespace {

using Bytes = std::vector<std::uint8_t>;

// speed, vol, mod, print, style
const PlaybackSettings kPlain = settingsOf(0, 100, 0, 0, 0);
const PlaybackSettings kPentatonic = settingsOf(0, 100, 0, 0, 1);

// Hears what outputs that tell of packets hear; with a log, puts each
// folded packets' note there as it is told.
struct HeardPackets : PlayerListener {
  std::vector<std::string> heard;
  std::uint64_t folded = 0;
  EventLog* log = nullptr;
  void hear(const PlayerEvent& event) override {
    if (event.kind == PlayerEvent::Kind::kFoldedNote) {
      if (log) log->push_back("folded note of " + std::to_string(event.voice));
      return;
    }
    heard.push_back(std::to_string(event.voice) + " " +
                    std::string(event.voiceName) + " " +
                    std::to_string(event.middleByte));
    folded += event.fate == PacketFate::kFolded;
  }
};

// Each packet plays on the part of the voice it is given, or the default
// voice's: on the part's channel, with the voice's own settings, and each
// voice's note-off stops that voice's own last note.
TEST(PacketPlayerTest, VoicesPlayOnPartsOfTheirOwn) {
  LoggedStage bench;
  PlaybackSettings run = kPentatonic;
  PacketPlayer player(bench.recording.stage);
  player.defaultPart().sound.walk = run;
  player.defaultPart().soundName = "Acoustic Grand";
  VoicePart& flute = player.addPart();
  flute.sound.walk = run;
  flute.name = "dns";
  flute.sound.channel = 1;
  flute.sound.walk.style = 0;  // plain
  VoicePart& drums = player.addPart();
  drums.sound.walk = run;
  drums.name = "resets";
  drums.sound.channel = 9;
  drums.sound.drums = true;
  drums.sound.walk.vol = 120;
  HeardPackets listener;
  player.addListener(listener);
  const auto play = [&player](Bytes bytes, int voice) {
    Packet packet{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
    player.playOn(packet, voice);
  };
  play({0x10, 0x20, 0x30, 0x40}, 0);   // dns: plain, from 0x10
  play({0x10, 0x20, 0x30, 0x40}, -1);  // default: pentatonic, from 0x20
  play({0x01, 0x02}, 1);               // resets: a drum key from 0x01
  play({0x05, 0x06, 0x07, 0x08}, 0);   // dns again: stops its own 0x11
  play({0x02, 0x03}, 1);
  EXPECT_EQ(bench.log,
            (EventLog{"midi 81 00 28", "midi 91 11 64", "midi 80 00 28",
                      "midi 90 4b 64", "midi 89 00 28", "midi 99 24 78",
                      "midi 81 11 28", "midi 91 06 64", "midi 89 24 28",
                      "midi 99 25 78"}));
  EXPECT_EQ(listener.heard,
            (std::vector<std::string>{"1 dns 32", "0  32", "2 resets 1",
                                      "1 dns 6", "2 resets 2"}));
  EXPECT_EQ(player.parts()[1].packets, 2u);
  EXPECT_EQ(player.notesPlayed(), 5u);

  // At the end each voice stops its own note, on its own channel.
  bench.log.clear();
  player.stopSounding();
  EXPECT_EQ(bench.log,
            (EventLog{"midi 80 4b 28", "midi 81 06 28", "midi 89 25 28"}));
}

// A silenced packet plays nothing; it is counted apart from those played,
// on the default voice's part, and outputs that tell of packets hear of it
// as silenced, so that every summary counts each packet read.
TEST(PacketPlayerTest, UnmatchedPacketsCanBeSilenced) {
  LoggedStage bench;
  PacketPlayer player(bench.recording.stage);
  player.defaultPart().sound.walk = kPlain;
  VoicePart& voice = player.addPart();
  voice.sound.walk = kPlain;
  voice.sound.channel = 1;
  player.silenceUnmatched();
  struct Silenced : PlayerListener {
    std::vector<std::pair<int, bool>> heard;  // voice, silenced
    void hear(const PlayerEvent& event) override {
      heard.push_back({event.voice, event.fate == PacketFate::kSilenced});
    }
  } listener;
  player.addListener(listener);
  Bytes bytes = {1, 2, 3, 4};
  Packet packet{bytes.data(), 4};
  player.play(packet);  // no voice: silent
  player.playOn(packet, 0);
  EXPECT_EQ(bench.log, (EventLog{"midi 81 00 28", "midi 91 02 64"}));
  EXPECT_EQ(player.packets(), 1u);
  EXPECT_EQ(player.silenced(), 1u);
  EXPECT_EQ(player.parts()[0].silenced, 1u);
  EXPECT_EQ(player.parts()[0].packets, 0u);
  EXPECT_EQ(listener.heard,
            (std::vector<std::pair<int, bool>>{{0, true}, {1, false}}));
}

// With capture time, each packet waits until its time (from the first
// packet's, divided by the speed, gaps shortened); one due while the one
// before still plays starts right after it; too late, it is skipped.
TEST(PacketPlayerTest, CaptureTimePacesPacketsAndSkipsTheLate) {
  struct Case {
    const char* name;
    Pacing pacing;
    std::uint32_t delay;
    std::vector<std::int64_t> capturedMillis;
    EventLog expected;  // waits and note-ons only
    std::uint64_t skipped;
  };
  const auto pacing = [](double tempo, std::int64_t maxGap,
                         std::int64_t maxLag) {
    Pacing made;
    made.captureTime = true;
    made.tempo = tempo;
    made.maxGapMicros = maxGap * 1000;
    made.maxLagMicros = maxLag * 1000;
    return made;
  };
  const Case cases[] = {
      {"at their times",
       pacing(1, 0, 0),
       0,
       {0, 10, 100, 350, 1000, 5000},
       {"on", "until 10", "on", "until 100", "on", "until 350", "on",
        "until 1000", "on", "until 5000", "on"},
       0},
      {"twice as fast",
       pacing(2, 0, 0),
       0,
       {0, 10, 100},
       {"on", "until 5", "on", "until 50", "on"},
       0},
      {"a long silence shortened",
       pacing(1, 1000, 0),
       0,
       {0, 1000, 5000},
       {"on", "until 1000", "on", "until 2000", "on"},
       0},
      // The note of the first lasts 100 ms: the second starts right after
      // it, the third at its own time, 150 ms.
      {"due while the one before plays",
       pacing(1, 0, 0),
       100,
       {0, 10, 150},
       {"on", "pause 100", "on", "pause 100", "on", "pause 100"},
       0},
      // Earlier than the latest played, a stamp plays at once and adds no
      // silence: a stray old packet, or two clocks that disagree.
      {"time stamps that run backwards",
       pacing(1, 0, 0),
       0,
       {100, 50, 60, 120},
       {"on", "on", "on", "until 20", "on"},
       0},
      // One packet with no stamp (0) among stamps of today costs nothing:
      // the next is due a second after the first, not 54 years.
      {"a stamp of zero among today's",
       pacing(1, 0, 0),
       0,
       {1700000000000, 1700000001000, -1700000000000, 1700000002000},
       {"on", "until 1000", "on", "on", "until 2000", "on"},
       0},
      // Each note lasts 100 ms but packets come every 10 ms: those more
      // than 150 ms late (at 20 and 30 ms, whose turn comes at 200) are
      // skipped and cost no pause; the rest stays on time.
      {"too late",
       pacing(1, 0, 150),
       100,
       {0, 10, 20, 30, 200, 400},
       {"on", "pause 100", "on", "pause 100", "on", "pause 100", "until 400",
        "on", "pause 100"},
       2},
  };
  for (const Case& c : cases) {
    LoggedStage bench;
    PlaybackSettings run = kPentatonic;
    run.speed = c.delay;
    PacketPlayer player(bench.recording.stage);
    player.defaultPart().sound.walk = run;
    player.setPacing(c.pacing);
    int notices = 0;
    player.onSkipped([&notices](std::int64_t) { ++notices; });
    Bytes bytes = {1, 2, 3, 4};
    for (const std::int64_t millis : c.capturedMillis) {
      Packet packet{bytes.data(), 4};
      packet.timeMicros = 1700000000000000 + millis * 1000;
      player.play(packet);
    }
    EventLog heard;
    for (const std::string& event : bench.log) {
      if (event.rfind("midi 90", 0) == 0) {
        heard.push_back("on");
      } else if (event.rfind("midi 80", 0) != 0) {
        heard.push_back(event);
      }
    }
    EXPECT_EQ(heard, c.expected) << c.name;
    EXPECT_EQ(player.skipped(), c.skipped) << c.name;
    EXPECT_EQ(notices, c.skipped > 0 ? 1 : 0) << c.name;
  }
}

// Live, a packet's lag is how long ago it was captured.
TEST(PacketPlayerTest, LivePacketsTooLongAgoAreSkipped) {
  LoggedStage bench;
  PacketPlayer player(bench.recording.stage);
  player.defaultPart().sound.walk = kPentatonic;
  Pacing pacing;
  pacing.live = true;
  pacing.maxLagMicros = 500000;
  player.setPacing(pacing);
  HeardPackets listener;
  player.addListener(listener);
  Bytes bytes = {1, 2, 3, 4};
  bench.recording.clock.wall = 1700000010000000;
  for (const std::int64_t agoMillis : {100, 600, 499, 2000}) {
    Packet packet{bytes.data(), 4};
    packet.timeMicros = bench.recording.clock.wall - agoMillis * 1000;
    player.play(packet);
  }
  EXPECT_EQ(player.packets(), 2u);
  EXPECT_EQ(player.skipped(), 2u);
  EXPECT_EQ(player.worstLagMicros(), 499000);
  EXPECT_EQ(player.parts()[0].skipped, 2u);
  // Skipped packets are heard of too, for a picture's ticks.
  EXPECT_EQ(listener.heard.size(), 4u);
}

// A voice with a length ends each note at most that long after it starts:
// within the pause that follows it, within a later one, while the capture
// waits for the next packet, or at the end of the run.
TEST(PacketPlayerTest, NotesEndAtTheirLengthWhereverTheirEndFalls) {
  struct Case {
    const char* name;
    std::uint32_t delay;
    std::int64_t lengthMillis;
    EventLog expected;
  };
  const Case cases[] = {
      // Longer than the pause: the next note stops it, the run's end the
      // last one, at its time.
      {"ends after the pause",
       100,
       150,
       {"midi 90 4b 64", "pause 100", "midi 80 4b 28", "midi 90 04 64",
        "pause 100", "until 250", "midi 80 04 28"}},
      // Shorter than the pause: it ends within it, at its time, and the
      // next note stops nothing.
      {"ends within the pause",
       100,
       50,
       {"midi 90 4b 64", "until 50", "midi 80 4b 28", "until 100",
        "midi 90 04 64", "until 150", "midi 80 04 28", "until 200"}},
  };
  for (const Case& c : cases) {
    LoggedStage bench;
    PlaybackSettings run = kPentatonic;
    run.speed = c.delay;
    PacketPlayer player(bench.recording.stage);
    player.defaultPart().sound.walk = run;
    player.defaultPart().sound.lengthMicros = c.lengthMillis * 1000;
    for (Bytes bytes : {Bytes{0x10, 0x20, 0x30, 0x40}, Bytes{0x00, 0x2C}}) {
      Packet packet{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
      player.play(packet);
    }
    player.letNotesEnd();
    player.stopSounding();
    EXPECT_EQ(bench.log, c.expected) << c.name;
  }

  // Live, the wait for the next packet lasts until the note's end at most,
  // and the note ends then.
  LoggedStage bench;
  PacketPlayer player(bench.recording.stage);
  player.defaultPart().sound.walk = kPentatonic;
  Pacing live;
  live.live = true;
  player.setPacing(live);
  player.defaultPart().sound.lengthMicros = 300000;
  Bytes bytes = {0x10, 0x20, 0x30, 0x40};
  Packet packet{bytes.data(), 4};
  player.play(packet);
  EXPECT_EQ(player.waiting(), 300u);
  bench.recording.clock.waitUntil(299000);
  EXPECT_EQ(player.waiting(), 1u);
  bench.recording.clock.waitUntil(300000);
  EXPECT_EQ(player.waiting(), kWaitForever);
  EXPECT_EQ(bench.log, (EventLog{"midi 90 4b 64", "until 299", "until 300",
                                 "midi 80 4b 28"}));
}

// A voice at its rate folds packets into a note of its own, played as soon
// as its rate allows (or into the next packet's, should that come first),
// louder for the packets it stands for; their listeners and --show hear
// they were folded, and listeners hear whose that note is before it
// sounds (it comes after whichever packet came last). In the default
// timing the rate changes nothing.
TEST(PacketPlayerTest, AVoiceAtItsRateFoldsPacketsIntoALouderNote) {
  for (const bool live : {true, false}) {
    LoggedStage bench;
    PacketPlayer player(bench.recording.stage);
    player.defaultPart().sound.walk = kPentatonic;
    Pacing pacing;
    pacing.live = live;
    player.setPacing(pacing);
    VoicePart& scan = player.addPart();
    scan.name = "scan";
    scan.sound.walk = kPentatonic;
    scan.sound.channel = 1;
    scan.sound.stopsOnlySounding = true;
    scan.sound.strikeMicros = 500000;  // two notes a second
    VoicePart& other = player.addPart();
    other.sound.walk = kPentatonic;
    other.sound.channel = 2;
    HeardPackets listener;
    listener.log = &bench.log;
    player.addListener(listener);
    Bytes bytes = {0x10, 0x20, 0x30, 0x40};
    for (const std::int64_t millis : {0, 100, 200, 600, 700, 1200}) {
      bench.recording.clock.waitUntil(millis * 1000);
      bench.recording.clock.wall = millis * 1000;
      Packet packet{bytes.data(), 4};
      packet.timeMicros = millis * 1000;
      packet.weight = millis == 700 ? 10 : 1;
      player.playOn(packet, 0);
      if (millis == 200) {
        // The other voice's packet, before the folded note at 500.
        player.playOn(packet, 1);
      }
    }
    player.letNotesEnd();
    EventLog notes;
    for (const std::string& event : bench.log) {
      if (event.rfind("midi 91", 0) == 0 || event.rfind("folded", 0) == 0) {
        notes.push_back(event);
      }
    }
    if (!live) {
      EXPECT_EQ(notes.size(), 6u);
      EXPECT_EQ(player.folded(), 0u);
      continue;
    }
    // 0 plays; 100 and 200 fold into a note at 500 (two packets: 103);
    // 600 and 700, which stands for ten packets, into one at 1000 (eleven:
    // 109); 1200 into one at 1500, at the end of the run (one: 100).
    EXPECT_EQ(notes,
              (EventLog{"midi 91 4b 64", "folded note of 1", "midi 91 4b 67",
                        "folded note of 1", "midi 91 4b 6d", "folded note of 1",
                        "midi 91 4b 64"}));
    EXPECT_EQ(player.folded(), 5u);
    EXPECT_EQ(player.parts()[1].folded, 5u);
    EXPECT_EQ(player.parts()[1].packets, 1u);
    EXPECT_EQ(listener.folded, 5u);
    EXPECT_EQ(player.notesPlayed(), 5u);  // and the other voice's one
  }
}

}  // namespace
}  // namespace wiretune
