#include "sonify/sonifier.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "packet/packet_text.h"
#include "testing/recording_stage.h"

namespace wiretune {
namespace {

using Bytes = std::vector<std::uint8_t>;

PlaybackSettings settingsOf(std::uint32_t speed, std::int32_t vol,
                            std::int32_t mod, std::int32_t print,
                            std::int32_t style) {
  PlaybackSettings settings;
  settings.speed = speed;
  settings.vol = vol;
  settings.mod = mod;
  settings.print = print;
  settings.style = style;
  return settings;
}

// Plays packets through the real message stream into fakes that share one
// timeline: MIDI messages, pauses, and dump text as it reaches the stream.
struct Bench {
  EventLog log;
  LoggingStreamBuf outBuffer{log};
  std::ostream out{&outBuffer};
  RecordingStage recording{out, &log};
  RecordingOutput& output = recording.output;
  HexDump& dump = recording.dump;
  std::sig_atomic_t& interrupted = recording.interrupted;
  PlayState& state = recording.state;

  void play(const std::vector<Bytes>& packets,
            const PlaybackSettings& settings) {
    for (const Bytes& bytes : packets) {
      Packet packet{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
      sonifyPacket(packet, settings, state, recording.stage);
      dump.flush();  // as the capture loop does before it waits
    }
  }
};

struct Case {
  const char* name;
  PlaybackSettings settings;
  std::vector<Bytes> packets;
  EventLog expected;
  int lastNote;
};

// speed, vol, mod, print, style
const PlaybackSettings kPlain = settingsOf(0, 100, 0, 0, 0);
const PlaybackSettings kPentatonic = settingsOf(0, 100, 0, 0, 1);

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

TEST(SonifierTest, Cases) {
  for (const Case& c : kCases) {
    Bench bench;
    bench.play(c.packets, c.settings);
    EXPECT_EQ(bench.log, c.expected) << c.name;
    EXPECT_EQ(bench.state.lastNote, c.lastNote) << c.name;
    // Once a note sounds, each note-off stops it: one note at a time.
    int sounding = -1;
    for (const MidiMessage& sent : bench.output.sent) {
      EXPECT_EQ(sent.size(), 3u) << c.name;
      if (sent[0] == 0x80 && sounding >= 0) {
        EXPECT_EQ(sent[1], sounding) << c.name;
      }
      if (sent[0] == 0x90) sounding = sent[1];
    }
  }
}

TEST(SonifierTest, AnEmptyPacketLeavesTheLastNoteAlone) {
  Bench bench;
  bench.state.lastNote = 0;
  bench.play({{}}, kPlain);
  EXPECT_EQ(bench.state.lastNote, 0);
  bench.play({{0x10, 0x20, 0x30, 0x40}, {}}, kPlain);
  EXPECT_EQ(bench.state.lastNote, 17);
}

// The clock hears that no note waits for its last wake-up after each packet
// that played nothing, and after every packet when nothing pauses.
TEST(SonifierTest, PacketsThatWaitForNoNoteReleaseTheWakeUp) {
  const std::vector<Bytes> packets = {{1, 2, 3, 4}, {}, {5, 6}, {7}};
  struct Case {
    PlaybackSettings settings;
    int wakesHandled;
  };
  for (const Case& c : {Case{settingsOf(10, 100, 0, 0, 0), 2},
                        Case{settingsOf(10, 100, 1, 0, 0), 1},
                        Case{settingsOf(0, 100, 1, 0, 0), 4}}) {
    Bench bench;
    bench.play(packets, c.settings);
    EXPECT_EQ(bench.recording.clock.wakesHandled, c.wakesHandled)
        << "delay " << c.settings.speed << ", skip " << c.settings.mod;
  }
}

TEST(SonifierTest, AnInterruptStopsTheWalkAfterItsPause) {
  Bench bench;
  bench.interrupted = 2;
  bench.play({{1, 2, 3, 4}}, settingsOf(100, 100, 1, 0, 0));
  EXPECT_EQ(bench.log,
            (EventLog{"midi 80 00 28", "midi 90 02 64", "pause 100"}));
}

TEST(SonifierTest, LongPacketsWithHugeStepsStayInsideTheBytes) {
  // Steps near the top of the 32-bit range must not wrap the position.
  Bench bench;
  Bytes big(70000, 0x42);
  bench.play({big}, settingsOf(0, 100, 0x7FFFFFFF, 0, 0));
  bench.play({big}, settingsOf(0, 100, 65536, 0, 0));
  EXPECT_EQ(bench.output.sent.size(), 2u);
}

// Hears what outputs that tell of packets hear; with a log, puts each
// folded packets' note there as it is told.
struct HeardPackets : PacketListener {
  std::vector<std::string> heard;
  std::uint64_t folded = 0;
  EventLog* log = nullptr;
  void packet(const PacketEvent& event) override {
    heard.push_back(std::to_string(event.voice) + " " +
                    std::string(event.voiceName) + " " +
                    std::to_string(event.middleByte));
    folded += event.folded;
  }
  void foldedNote(int voice) override {
    if (log) log->push_back("folded note of " + std::to_string(voice));
  }
};

// Each packet plays on the line its first matching voice names, or the
// default voice's: on the line's channel, with the line's own settings, and
// each line's note-off stops that line's own last note.
TEST(SonifierTest, VoicesPlayOnLinesOfTheirOwn) {
  Bench bench;
  PlaybackSettings run = kPentatonic;
  PacketPlayer player(bench.recording.stage, run);
  player.defaultLine().sound = "Acoustic Grand";
  Line& flute = player.addLine();
  flute.name = "dns";
  flute.state.channel = 1;
  flute.own.style = 0;  // plain
  Line& drums = player.addLine();
  drums.name = "resets";
  drums.state.channel = 9;
  drums.state.drums = true;
  drums.own.vol = 120;
  HeardPackets listener;
  player.addListener(listener);
  const auto play = [&player](Bytes bytes, int voice) {
    Packet packet{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
    packet.voice = voice;
    player.play(packet);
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
  EXPECT_EQ(player.lines()[1].packets, 2u);
  EXPECT_EQ(player.notesPlayed(), 5u);

  // At the end each line stops its own note, on its own channel.
  bench.log.clear();
  player.stopSounding();
  EXPECT_EQ(bench.log,
            (EventLog{"midi 80 4b 28", "midi 81 06 28", "midi 89 25 28"}));
}

// A silenced packet plays nothing; it is counted apart from those played,
// on the default voice's line, and outputs that tell of packets hear of it
// as silenced, so that every summary counts each packet read.
TEST(SonifierTest, UnmatchedPacketsCanBeSilenced) {
  Bench bench;
  PacketPlayer player(bench.recording.stage, kPlain);
  player.addLine().state.channel = 1;
  player.silenceUnmatched();
  struct Silenced : PacketListener {
    std::vector<std::pair<int, bool>> heard;  // voice, silenced
    void packet(const PacketEvent& event) override {
      heard.push_back({event.voice, event.silenced});
    }
  } listener;
  player.addListener(listener);
  Bytes bytes = {1, 2, 3, 4};
  Packet packet{bytes.data(), 4};
  player.play(packet);  // no voice: silent
  packet.voice = 0;
  player.play(packet);
  EXPECT_EQ(bench.log, (EventLog{"midi 81 00 28", "midi 91 02 64"}));
  EXPECT_EQ(player.packets(), 1u);
  EXPECT_EQ(player.silenced(), 1u);
  EXPECT_EQ(player.lines()[0].silenced, 1u);
  EXPECT_EQ(player.lines()[0].packets, 0u);
  EXPECT_EQ(listener.heard,
            (std::vector<std::pair<int, bool>>{{0, true}, {1, false}}));
}

// With capture time, each packet waits until its time (from the first
// packet's, divided by the speed, gaps shortened); one due while the one
// before still plays starts right after it; too late, it is skipped.
TEST(SonifierTest, CaptureTimePacesPacketsAndSkipsTheLate) {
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
    Bench bench;
    PlaybackSettings run = kPentatonic;
    run.speed = c.delay;
    PacketPlayer player(bench.recording.stage, run);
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
TEST(SonifierTest, LivePacketsTooLongAgoAreSkipped) {
  Bench bench;
  PacketPlayer player(bench.recording.stage, kPentatonic);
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
  EXPECT_EQ(player.lines()[0].skipped, 2u);
  // Skipped packets are heard of too, for a picture's ticks.
  EXPECT_EQ(listener.heard.size(), 4u);
}

// --show: a line as each packet starts to play, before its bytes, naming
// its voice, notes and sound.
TEST(SonifierTest, ShownPacketsSayWhatTheyAreAndWhatTheyPlay) {
  Bench bench;
  PlaybackSettings run = settingsOf(0, 100, 0, 1, 1);  // with the dump
  PacketPlayer player(bench.recording.stage, run);
  player.defaultLine().sound = "Flute";
  Line& drums = player.addLine();
  drums.name = "resets";
  drums.sound = "drums";
  drums.state.drums = true;
  drums.own.mod = 2;
  player.showPackets();
  // A broadcast frame of an ethertype no reader knows: its middle byte
  // (0x02) is pentatonic D#-1; then the same on the drums, every second
  // byte playing, FF as a splash cymbal.
  Bytes frame = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 1,    2,
                 3,    4,    5,    6,    0x88, 0xcc, 0x10, 0x20};
  Packet packet{frame.data(), static_cast<std::uint32_t>(frame.size())};
  packet.len = 60;
  packet.timeMicros = 1700000000123456;
  player.play(packet);
  packet.voice = 0;
  player.play(packet);
  bench.dump.flush();
  char time[kCaptureTimeSize];
  formatCaptureTime(packet.timeMicros, time, sizeof time);
  const std::string dump = "ff ff ff ff ff ff 01 02 03 04 05 06 88 cc 10 20 ";
  EXPECT_EQ(bench.outBuffer.all,
            std::string(time) +
                " ethertype 0x88cc, length 60  -> D#-1 (Flute)\n" + dump +
                "\n" + time +
                " ethertype 0x88cc, length 60  -> resets: Splash Cymbal "
                "Splash Cymbal Splash Cymbal Side Stick Hand Clap Low Floor "
                "Tom +2 (drums)\n" +
                dump);
}

// A voice named after a long filter makes a line longer than its buffer: cut
// short, it still ends, and the next line starts on its own.
TEST(SonifierTest, AShownLineTooLongStillEnds) {
  Bench bench;
  const PlaybackSettings settings = settingsOf(0, 100, 0, 0, 1);
  PacketPlayer player(bench.recording.stage, settings);
  player.defaultLine().name = std::string(5000, 'n');
  player.showPackets();
  Bytes frame(16, 0x20);
  Packet packet{frame.data(), static_cast<std::uint32_t>(frame.size())};
  player.play(packet);
  player.play(packet);
  bench.dump.flush();
  const std::string& out = bench.outBuffer.all;
  const std::size_t first = out.find('\n');
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(first, 1024u);
  EXPECT_EQ(out.substr(first + 1, first + 1), out.substr(0, first + 1));
}

}  // namespace
}  // namespace wiretune

namespace wiretune {
namespace {

// A line with a length ends each note at most that long after it starts:
// within the pause that follows it, within a later one, while the capture
// waits for the next packet, or at the end of the run.
TEST(SonifierTest, NotesEndAtTheirLengthWhereverTheirEndFalls) {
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
    Bench bench;
    PlaybackSettings run = kPentatonic;
    run.speed = c.delay;
    PacketPlayer player(bench.recording.stage, run);
    player.defaultLine().state.lengthMicros = c.lengthMillis * 1000;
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
  Bench bench;
  PacketPlayer player(bench.recording.stage, kPentatonic);
  Pacing live;
  live.live = true;
  player.setPacing(live);
  player.defaultLine().state.lengthMicros = 300000;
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
TEST(SonifierTest, AVoiceAtItsRateFoldsPacketsIntoALouderNote) {
  for (const bool live : {true, false}) {
    Bench bench;
    PacketPlayer player(bench.recording.stage, kPentatonic);
    Pacing pacing;
    pacing.live = live;
    player.setPacing(pacing);
    Line& line = player.addLine();
    line.name = "scan";
    line.state.channel = 1;
    line.state.ownLine = true;
    line.strikeMicros = 500000;  // two notes a second
    Line& other = player.addLine();
    other.state.channel = 2;
    HeardPackets listener;
    listener.log = &bench.log;
    player.addListener(listener);
    Bytes bytes = {0x10, 0x20, 0x30, 0x40};
    for (const std::int64_t millis : {0, 100, 200, 600, 700, 1200}) {
      bench.recording.clock.waitUntil(millis * 1000);
      bench.recording.clock.wall = millis * 1000;
      Packet packet{bytes.data(), 4};
      packet.voice = 0;
      packet.timeMicros = millis * 1000;
      packet.weight = millis == 700 ? 10 : 1;
      player.play(packet);
      if (millis == 200) {
        // The other voice's packet, before the folded note at 500.
        packet.voice = 1;
        player.play(packet);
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
    EXPECT_EQ(player.lines()[1].folded, 5u);
    EXPECT_EQ(player.lines()[1].packets, 1u);
    EXPECT_EQ(listener.folded, 5u);
    EXPECT_EQ(player.notesPlayed(), 5u);  // and the other voice's one
  }
}

// Melodic notes move into their line's range, in the walk and in what
// --show says alike; drums have none.
TEST(SonifierTest, ALinesNotesKeepToItsRange) {
  Bench bench;
  PlaybackSettings run = kPlain;
  PacketPlayer player(bench.recording.stage, run);
  player.defaultLine().state.range = NoteRange{60, 72};
  player.defaultLine().sound = "Flute";
  player.showPackets();
  Bytes bytes = {0x10, 0x20, 0x30, 0x40};  // plain: (0x10 + 1) = 17, F0
  Packet packet{bytes.data(), 4};
  player.play(packet);
  bench.dump.flush();
  EXPECT_EQ(bench.output.sentHex,
            (std::vector<std::string>{"80 00 28", "90 41 64"}));  // F4
  EXPECT_NE(bench.outBuffer.all.find("-> F4 (Flute)"), std::string::npos)
      << bench.outBuffer.all;
}

}  // namespace
}  // namespace wiretune
