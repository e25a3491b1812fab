#include "control/show_lines.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "packet/packet_text.h"
#include "sonify/packet_player.h"
#include "testing/bed_part.h"
#include "testing/logged_stage.h"
#include "testing/settings_of.h"

namespace wiretune {
namespace {

using Bytes = std::vector<std::uint8_t>;

// --show: a line as each packet starts to play, before its bytes, naming
// its voice, notes and sound.
TEST(ShowLinesTest, ShownPacketsSayWhatTheyAreAndWhatTheyPlay) {
  LoggedStage bench;
  PlaybackSettings run = settingsOf(0, 100, 0, 1, 1);  // with the dump
  PacketPlayer player(bench.recording.stage);
  player.defaultPart().sound.walk = run;
  player.defaultPart().soundName = "Flute";
  VoicePart& drums = player.addPart();
  drums.name = "resets";
  drums.soundName = "drums";
  drums.sound.walk = run;
  drums.sound.drums = true;
  drums.sound.walk.mod = 2;
  ShowLines lines(bench.printer);
  player.addListener(lines);
  // A broadcast frame of an ethertype no reader knows: its middle byte
  // (0x02) is pentatonic D#-1; then the same on the drums, every second
  // byte playing, FF as a splash cymbal.
  Bytes frame = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 1,    2,
                 3,    4,    5,    6,    0x88, 0xcc, 0x10, 0x20};
  Packet packet{frame.data(), static_cast<std::uint32_t>(frame.size())};
  packet.len = 60;
  packet.timeMicros = 1700000000123456;
  player.play(packet);
  player.playOn(packet, 0);
  bench.printer.flush();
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
TEST(ShowLinesTest, AShownLineTooLongStillEnds) {
  LoggedStage bench;
  const PlaybackSettings settings = settingsOf(0, 100, 0, 0, 1);
  PacketPlayer player(bench.recording.stage);
  player.defaultPart().sound.walk = settings;
  player.defaultPart().name = std::string(5000, 'n');
  ShowLines lines(bench.printer);
  player.addListener(lines);
  Bytes frame(16, 0x20);
  Packet packet{frame.data(), static_cast<std::uint32_t>(frame.size())};
  player.play(packet);
  player.play(packet);
  bench.printer.flush();
  const std::string& out = bench.outBuffer.all;
  const std::size_t first = out.find('\n');
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(first, 1024u);
  EXPECT_EQ(out.substr(first + 1, first + 1), out.substr(0, first + 1));
}

// Melodic notes move into their voice's range, in the walk and in what
// --show says alike; drums have none.
TEST(ShowLinesTest, AVoicesNotesKeepToItsRange) {
  LoggedStage bench;
  PlaybackSettings run = settingsOf(0, 100, 0, 0, 0);  // plain
  PacketPlayer player(bench.recording.stage);
  player.defaultPart().sound.walk = run;
  player.defaultPart().sound.range = NoteRange{60, 72};
  player.defaultPart().soundName = "Flute";
  ShowLines lines(bench.printer);
  player.addListener(lines);
  Bytes bytes = {0x10, 0x20, 0x30, 0x40};  // plain: (0x10 + 1) = 17, F0
  Packet packet{bytes.data(), 4};
  player.play(packet);
  bench.printer.flush();
  EXPECT_EQ(bench.output.sentHex,
            (std::vector<std::string>{"80 00 28", "90 41 64"}));  // F4
  EXPECT_NE(bench.outBuffer.all.find("-> F4 (Flute)"), std::string::npos)
      << bench.outBuffer.all;
}

// Each fate of a packet has its line, or none: a played packet's notes
// (or that it plays none), a folded packet's "folded"; a packet silenced or
// skipped, and a folded note, show nothing. A line after printed bytes
// starts on a line of its own.
TEST(ShowLinesTest, EachFateHasItsLineOrNone) {
  Bytes bytes = {0x45, 0x00};  // an IPv4 header cut short
  Packet packet{bytes.data(), 2};
  packet.linkType = 228;  // raw IPv4
  const int notes[] = {60, 62, 64, 65, 67, 69};
  struct Case {
    const char* name;
    PlayerEvent event;
    const char* shows;  // after "-> ", or null for no line
  };
  PlayerEvent played =
      PlayerEvent::ofPacket(packet, 0, "", 0x45, PacketFate::kPlayed);
  played.notes = notes;
  played.notesTold = 2;
  played.noteCount = 2;
  played.sound = "Flute";
  PlayerEvent many = played;
  many.notesTold = 6;
  many.noteCount = 8;
  PlayerEvent none = played;
  none.notesTold = none.noteCount = 0;
  PlayerEvent folded = played;
  folded.fate = PacketFate::kFolded;
  folded.voiceName = "scan";
  PlayerEvent drums = played;
  drums.drums = true;
  drums.notes = notes + 5;  // 69
  drums.notesTold = drums.noteCount = 1;
  // New to a voice of what is new: the key's kind is told, not the key.
  PacketKey source;
  source.kind = KeyKind::kSource;
  source.size = 5;
  for (std::uint8_t i = 0; i < 5; ++i) source.bytes[i] = "\x04\x0a\0\0\x07"[i];
  PacketKey service = source;
  service.kind = KeyKind::kService;
  PlayerEvent fresh = played;
  fresh.voiceName = "new-host";
  fresh.newKey = &source;
  PlayerEvent freshFolded = folded;
  freshFolded.newKey = &service;
  const Case cases[] = {
      {"played", played, "C4 D4 (Flute)"},
      {"more notes than are told", many, "C4 D4 E4 F4 G4 A4 +2 (Flute)"},
      {"no note", none, "no note (Flute)"},
      {"folded", folded, "scan: folded (Flute)"},
      {"drums", drums, "Cabasa (Flute)"},
      {"new", fresh, "new-host: new source C4 D4 (Flute)"},
      {"new and folded", freshFolded, "scan: new service folded (Flute)"},
      {"silenced",
       PlayerEvent::ofPacket(packet, 0, "", 0x45, PacketFate::kSilenced),
       nullptr},
      {"skipped",
       PlayerEvent::ofPacket(packet, 0, "", 0x45, PacketFate::kSkipped),
       nullptr},
      {"a folded note", PlayerEvent::ofFoldedNote(1), nullptr},
  };
  for (const Case& c : cases) {
    for (const bool afterBytes : {false, true}) {
      std::ostringstream out;
      PacketPrinter printer(out);
      if (afterBytes) printer.hex(bytes.data(), 1);
      ShowLines lines(printer);
      lines.hear(c.event);
      printer.flush();
      const std::string start = afterBytes ? "45 " : "";
      if (!c.shows) {
        EXPECT_EQ(out.str(), start) << c.name;
        continue;
      }
      const std::string text = out.str();
      const std::string end = std::string("  -> ") + c.shows + "\n";
      EXPECT_EQ(text.rfind(start + (afterBytes ? "\n" : ""), 0), 0u)
          << c.name << text;
      ASSERT_GE(text.size(), end.size()) << c.name;
      EXPECT_EQ(text.substr(text.size() - end.size()), end) << c.name;
      EXPECT_FALSE(printer.midLine()) << c.name;
    }
  }
}

// A bed's packets show its notes, and its moments lines of their own: when
// it begins, how loud it grows, and when it ends, each in the packets' clock
// (the packet that began it, and the moments after the last one), so that
// the lines read and sort alike.
TEST(ShowLinesTest, ABedSaysWhenItBeginsSwellsAndEnds) {
  LoggedStage bench;
  PacketPlayer player(bench.recording.stage);
  Pacing live;
  live.live = true;
  player.setPacing(live);
  VoicePart& bed = player.addPart();
  makeBed(bed, "backup", Ceiling{10, false}, 300000);
  bed.soundName = "String Ensemble 2";
  ShowLines lines(bench.printer);
  player.addListener(lines);
  Bytes frame(64, 0);
  // Stamped 5 s before the stage's clock: a moment's time is the packets'.
  constexpr std::int64_t kStamp = 1700000000000000;
  for (const std::int64_t millis : {0, 50, 100}) {
    bench.recording.clock.waitUntil(5000000 + millis * 1000);
    bench.recording.clock.wall = millis * 1000;
    Packet packet{frame.data(), 64};
    packet.len = 64;
    packet.timeMicros = kStamp + millis * 1000;
    player.playOn(packet, 0);
  }
  player.letNotesEnd();
  bench.printer.flush();
  const std::string& shown = bench.outBuffer.all;
  const auto at = [](std::int64_t micros) {
    char time[kCaptureTimeSize];
    formatCaptureTime(micros, time, sizeof time);
    return std::string(time);
  };
  EXPECT_NE(shown.find("-> backup: A2 E3 (String Ensemble 2)\n"),
            std::string::npos)
      << shown;
  // Begun by the first packet; ended its length (0.3 s) after the last.
  EXPECT_NE(shown.find(at(kStamp) + " -> backup: bed A2 E3 begins at 54\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find(" -> backup: bed A2 E3 at "), std::string::npos)
      << shown;
  EXPECT_NE(shown.find(at(kStamp + 400000) + " -> backup: bed A2 E3 ends\n"),
            std::string::npos)
      << shown;
  // Every line starts with its time, and they come in the order of it.
  std::string previous;
  std::size_t count = 0;
  for (std::size_t start = 0; start < shown.size();) {
    const std::size_t end = shown.find('\n', start);
    const std::string time = shown.substr(start, kCaptureTimeSize - 1);
    EXPECT_LE(previous, time) << shown;
    EXPECT_EQ(shown[start + kCaptureTimeSize - 1], ' ') << shown;
    previous = time;
    ++count;
    start = end == std::string::npos ? shown.size() : end + 1;
  }
  EXPECT_GE(count, 6u) << shown;
}

}  // namespace
}  // namespace wiretune
