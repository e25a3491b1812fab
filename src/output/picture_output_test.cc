#include "output/picture_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/render_clock.h"
#include "testing/python_script.h"
#include "testing/scratch_directory.h"

namespace wiretune {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A stretch of one voice's playing: `key` sounding from `from` to `to`
// seconds, as back-to-back notes of the case's note length, or as one note
// held to the end of the run without a note-off. Voice -1 is the start-up
// cue, played before any packet. A folded stretch's notes are its voice's
// folded packets', told as such rather than after a packet of its own.
struct Stretch {
  int voice;
  int key;
  int velocity;
  double from;
  double to;
  bool held = false;
  bool folded = false;
};

struct PictureCase {
  const char* name;
  std::vector<std::string> voices;
  std::vector<Stretch> stretches;  // in time order, none overlapping
  std::uint32_t noteMillis;
  double seconds;
  // Drawn from the grid, where each voice has a band of every key's row.
  bool banded = false;
};

void PrintTo(const PictureCase& run, std::ostream* out) { *out << run.name; }

// Plays the case into `output`: before each note a packet event of the
// stretch's voice (or its folded note's), on a channel of its own.
void play(const PictureCase& run, PictureOutput& output, RenderClock& clock) {
  const std::uint8_t bytes[] = {0x45, 0x00};
  const Packet packet{bytes, sizeof bytes, sizeof bytes, 0};
  const auto pauseUntil = [&clock](double seconds) {
    const std::int64_t millis = static_cast<std::int64_t>(seconds * 1000);
    const std::int64_t now = clock.nowMicros() / 1000;
    if (millis > now) clock.pause(static_cast<std::uint32_t>(millis - now));
  };
  for (const Stretch& stretch : run.stretches) {
    pauseUntil(stretch.from);
    const auto status = static_cast<unsigned char>(
        stretch.voice < 0 ? 0x90 : 0x90 | stretch.voice);
    const auto key = static_cast<unsigned char>(stretch.key);
    while (clock.nowMicros() < stretch.to * 1e6) {
      if (stretch.folded) {
        output.hear(PlayerEvent::ofFoldedNote(stretch.voice));
      } else if (stretch.voice >= 0) {
        output.hear(PlayerEvent::ofPacket(packet, stretch.voice, "", 0x00,
                                          PacketFate::kPlayed));
      }
      output.send({status, key, static_cast<unsigned char>(stretch.velocity)});
      if (stretch.held) break;
      clock.pause(run.noteMillis);
      output.send({static_cast<unsigned char>(status - 0x10), key, 0x40});
    }
  }
  pauseUntil(run.seconds);
}

// A packet of `voice` played: the notes sent next are its.
void hearPlayed(PictureOutput& output, int voice) {
  static const std::uint8_t bytes[] = {0x45, 0x00};
  static const Packet packet{bytes, sizeof bytes, sizeof bytes, 0};
  output.hear(
      PlayerEvent::ofPacket(packet, voice, "", -1, PacketFate::kPlayed));
}

std::vector<int> rgb(const std::string& colour) {
  unsigned red = 0, green = 0, blue = 0;
  EXPECT_EQ(std::sscanf(colour.c_str(), "#%2x%2x%2x", &red, &green, &blue), 3)
      << colour;
  return {static_cast<int>(red), static_cast<int>(green),
          static_cast<int>(blue)};
}

// Each stretch's time and key shows its voice's legend colour (a tint of it
// for a soft one), and the same time at the next stretch's key shows the
// white background. The few-note cases are drawn note by note; the last
// plays thousands of notes, so that the picture comes from the grid.
class PictureColoursTest : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PictureColoursTest, NotesShowTheirVoiceColourAndSilenceIsWhite) {
  if (!pythonAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  const PictureCase& run = GetParam();
  ScratchDirectory directory;
  const std::string path = directory.file("run.svg");
  RenderClock clock;
  PictureOutput output(path, clock, {"run.pcap", run.voices});
  play(run, output, clock);
  std::string error;
  ASSERT_TRUE(output.close(&error)) << error;

  std::vector<std::string> queries = {path};
  const auto nameOf = [&run](const Stretch& stretch) {
    return stretch.voice < 0 ? std::string("cue") : run.voices[stretch.voice];
  };
  // A little before the middle, clear of the lines at labelled times; in the
  // voice's band when there are bands (the cue's fills the row).
  const auto at = [&run](const Stretch& stretch, int key) {
    std::string query =
        "at:" +
        std::to_string(stretch.from + 0.37 * (stretch.to - stretch.from)) +
        ":" + std::to_string(key);
    if (run.banded && stretch.voice >= 0) {
      query += ":" + std::to_string(stretch.voice) + ":" +
               std::to_string(run.voices.size());
    }
    return query;
  };
  for (std::size_t i = 0; i < run.stretches.size(); ++i) {
    const Stretch& stretch = run.stretches[i];
    const Stretch& next = run.stretches[(i + 1) % run.stretches.size()];
    queries.push_back("legend:" + nameOf(stretch));
    queries.push_back(at(stretch, stretch.key));
    queries.push_back(at(stretch, next.key));
  }
  const ScriptResult result = runPythonScript("picture_pixels.py", queries);
  if (result.exitCode == kScriptSkipped) {
    GTEST_SKIP() << "no rsvg-convert or PIL";
  }
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::map<std::string, std::string> colours;
  for (const std::string& line : result.lines()) {
    const std::string::size_type space = line.rfind(' ');
    colours[line.substr(0, space)] = line.substr(space + 1);
  }

  for (const Stretch& stretch : run.stretches) {
    SCOPED_TRACE(nameOf(stretch) + " at key " + std::to_string(stretch.key));
    const std::string legend = colours["legend:" + nameOf(stretch)];
    const std::string drawn = colours[at(stretch, stretch.key)];
    EXPECT_NE(legend, "#ffffff");
    if (stretch.velocity == 127) {
      EXPECT_EQ(drawn, legend);
    } else {
      // Between the full colour and white, and neither.
      const std::vector<int> full = rgb(legend);
      const std::vector<int> tint = rgb(drawn);
      for (int channel = 0; channel < 3; ++channel) {
        EXPECT_GE(tint[channel], full[channel]) << drawn << " vs " << legend;
      }
      EXPECT_NE(drawn, legend);
      EXPECT_NE(drawn, "#ffffff");
    }
    for (const Stretch& other : run.stretches) {
      if (other.key == stretch.key) continue;
      if (colours.count(at(stretch, other.key)) == 0) continue;
      EXPECT_EQ(colours[at(stretch, other.key)], "#ffffff");
    }
  }
}

const std::vector<std::string> kThreeVoices = {"Acoustic Grand Piano", "Flute",
                                               "Marimba"};

INSTANTIATE_TEST_SUITE_P(
    Runs, PictureColoursTest,
    ::testing::Values(
        // The cue, two notes, and a last one still sounding at the end.
        PictureCase{"OneVoice",
                    {"Acoustic Grand Piano"},
                    {{-1, 64, 127, 0.0, 0.6},
                     {0, 60, 127, 1, 3},
                     {0, 72, 127, 4, 6},
                     {0, 67, 127, 6.5, 8, true}},
                    250,
                    8},
        // The marimba's notes come after the flute's last packet.
        PictureCase{"ThreeVoices",
                    kThreeVoices,
                    {{0, 48, 127, 0.5, 2.5},
                     {1, 60, 127, 3, 5},
                     {2, 76, 127, 5.5, 7.5, false, true},
                     {1, 55, 40, 8, 9}},
                    250,
                    10},
        PictureCase{"ThreeVoicesManyNotes",
                    kThreeVoices,
                    {{-1, 64, 127, 0, 1},
                     {0, 48, 127, 2, 12},
                     {1, 60, 127, 15, 25},
                     {2, 76, 127, 28, 38},
                     {1, 55, 40, 40, 50}},
                    5,
                    60,
                    true}),
    [](const ::testing::TestParamInfo<PictureCase>& info) {
      return std::string(info.param.name);
    });

// The title is the capture's name, safe in XML whatever bytes it holds; the
// line under it the duration and the counts, as -v gives them: the packets
// read, each played, silenced or skipped; the packets' notes, and the
// cue's apart.
TEST(PictureOutputTest, TitleTellsTheNameDurationAndCounts) {
  if (!pythonAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  ScratchDirectory directory;
  const std::string path = directory.file("run.svg");
  RenderClock clock;
  PictureOutput output(path, clock, {"<odd> & \"name\" \xFF.pcap", {"Flute"}});
  const Packet packet{};
  output.send({0x90, 64, 100});  // the cue
  clock.pause(500);
  output.send({0x80, 64, 0});
  output.hear(PlayerEvent::ofPacket(packet, 0, "", -1,
                                    PacketFate::kSilenced));  // silenced
  for (int i = 0; i < 5; ++i) {
    const bool skipped = i % 2 == 1;
    output.hear(PlayerEvent::ofPacket(
        packet, 0, "", -1,
        skipped ? PacketFate::kSkipped : PacketFate::kPlayed));
    if (!skipped) output.send({0x90, static_cast<unsigned char>(60 + i), 90});
    clock.pause(13000);
    if (!skipped) output.send({0x90, static_cast<unsigned char>(60 + i), 0});
  }
  std::string error;
  ASSERT_TRUE(output.close(&error)) << error;

  const ScriptResult result = runPythonScript("picture_pixels.py", {path});
  if (result.exitCode == kScriptSkipped) {
    GTEST_SKIP() << "no rsvg-convert or PIL";
  }
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_THAT(result.lines(),
              ElementsAre("title <odd> & \"name\" \xEF\xBF\xBD.pcap",
                          "facts 1:06 \xC2\xB7 6 packets read: 3 played, 1 "
                          "silenced, 2 skipped \xC2\xB7 3 notes, and the "
                          "cue's 1"));
}

// Where a picture's legend entries are drawn, as picture_pixels.py's
// layout query finds them in the pixels.
struct Layout {
  double width = 0, height = 0;
  double plotTop = 0, plotHeight = 0;
  struct Entry {
    int x0, y0, x1, y1;
    std::string name;
  };
  std::vector<Entry> entries;
};

Layout layoutOf(const std::string& path) {
  Layout layout;
  const ScriptResult result =
      runPythonScript("picture_pixels.py", {path, "layout"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  for (const std::string& line : result.lines()) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "view") words >> layout.width >> layout.height;
    if (kind == "plot") {
      double x, width;
      words >> x >> layout.plotTop >> width >> layout.plotHeight;
    }
    if (kind == "entry") {
      Layout::Entry entry;
      words >> entry.x0 >> entry.y0 >> entry.x1 >> entry.y1;
      words.get();
      std::getline(words, entry.name);
      layout.entries.push_back(entry);
    }
  }
  return layout;
}

// However many voices, and however long or wide their names, every entry
// of the legend (each voice, the cue, the two kinds of tick) is drawn
// within the picture, apart from the others and above the notes: rows wrap
// at the picture's width, a long name ends in an ellipsis, and the picture
// grows taller when the notes would be left too little room. Drawn by
// rsvg-convert, with the fonts it finds.
TEST(PictureOutputTest, TheLegendStaysInThePictureForAnyVoices) {
  if (!pythonAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  const auto named = [](int count, const std::string& name) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(std::to_string(i) + name);
    return names;
  };
  const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  // The picture's height: the usual 900, or taller to keep the notes their
  // room.
  enum Height { kUsual, kTaller };
  struct Case {
    const char* name;
    std::vector<std::string> voices;
    Height height;
  };
  const Case cases[] = {
      {"three voices", kThreeVoices, kUsual},
      {"40 names of 40 characters", named(40, forty.substr(2)), kTaller},
      {"names cut short", named(6, forty + forty + forty), kUsual},
      {"wide letters", named(20, std::string(38, 'W')), kTaller},
      {"wide characters",
       named(12,
             "\xE9\x9F\xB3\xE6\xA5\xBD\xE3\x81\xAE\xE5\xA3\xB0 "
             "\xE2\x99\xAA\xE2\x99\xAB"),
       kUsual},
      {"254 long names", named(254, forty), kTaller},
  };
  for (const Case& c : cases) {
    ScratchDirectory directory;
    const std::string path = directory.file("run.svg");
    RenderClock clock;
    PictureOutput output(path, clock, {"voices.pcap", c.voices});
    output.send({0x90, 64, 100});  // the cue
    clock.pause(500);
    output.send({0x80, 64, 0});
    // Every voice sounds, so that the legend names them all.
    for (std::size_t voice = 0; voice < c.voices.size(); ++voice) {
      hearPlayed(output, static_cast<int>(voice));
      output.send({0x90, 60, 100});
      clock.pause(10);
      output.send({0x80, 60, 0});
    }
    clock.pause(500);
    std::string error;
    ASSERT_TRUE(output.close(&error)) << error;
    const Layout layout = layoutOf(path);
    if (layout.entries.empty()) GTEST_SKIP() << "no rsvg-convert or PIL";

    EXPECT_EQ(layout.width, 1600) << c.name;
    EXPECT_EQ(layout.height > 900, c.height == kTaller)
        << c.name << ": " << layout.height;
    // Room for the notes, however long the legend.
    EXPECT_GE(layout.plotHeight, 400) << c.name;
    // Each voice, the cue, a packet and a skipped one.
    ASSERT_EQ(layout.entries.size(), c.voices.size() + 3) << c.name;
    for (std::size_t i = 0; i < layout.entries.size(); ++i) {
      const Layout::Entry& entry = layout.entries[i];
      EXPECT_LT(entry.x0, entry.x1) << c.name << ": " << entry.name;
      EXPECT_GE(entry.x0, 0) << c.name << ": " << entry.name;
      EXPECT_GE(entry.y0, 0) << c.name << ": " << entry.name;
      EXPECT_LE(entry.x1, layout.width) << c.name << ": " << entry.name;
      EXPECT_LE(entry.y1, layout.plotTop) << c.name << ": " << entry.name;
      for (std::size_t j = 0; j < i; ++j) {
        const Layout::Entry& other = layout.entries[j];
        const bool apart = entry.x1 <= other.x0 || other.x1 <= entry.x0 ||
                           entry.y1 <= other.y0 || other.y1 <= entry.y0;
        EXPECT_TRUE(apart) << c.name << ": " << entry.name << " and "
                           << other.name;
      }
      // A long name ends in an ellipsis after 40 characters.
      if (i < c.voices.size() && c.voices[i].size() > 100) {
        EXPECT_EQ(entry.name, c.voices[i].substr(0, 40) + "\xE2\x80\xA6");
      }
    }
  }
}

// A synthetic million notes over ten minutes, on every key wiretune plays
// and at every velocity, in three voices: the aggregate picture stays under
// 2 MB and still renders.
TEST(PictureOutputTest, AMillionNotesStaySmall) {
  ScratchDirectory directory;
  const std::string path = directory.file("long.svg");
  RenderClock clock;
  PictureOutput output(path, clock, {"long.pcap", kThreeVoices});
  const Packet packet{};
  std::uint32_t state = 1;
  unsigned char lastKey = 0;
  unsigned char lastChannel = 0;
  for (int note = 0; note < 1000000; ++note) {
    state = state * 1103515245 + 12345;
    const int voice = static_cast<int>((state >> 24) % 3);
    if (note % 50 == 0)
      output.hear(
          PlayerEvent::ofPacket(packet, voice, "", -1, PacketFate::kSkipped));
    output.hear(
        PlayerEvent::ofPacket(packet, voice, "", -1, PacketFate::kPlayed));
    output.send({static_cast<unsigned char>(0x80 | lastChannel), lastKey, 0});
    lastKey = static_cast<unsigned char>((state >> 12) % 108);
    lastChannel = static_cast<unsigned char>(voice);
    output.send({static_cast<unsigned char>(0x90 | lastChannel), lastKey,
                 static_cast<unsigned char>(1 + (state >> 16) % 127)});
    if (note % 5 == 0) clock.pause(3);  // 600 s in all
  }
  std::string error;
  ASSERT_TRUE(output.close(&error)) << error;
  EXPECT_LT(std::filesystem::file_size(path), 2u * 1000 * 1000);

  if (!pythonAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  const ScriptResult result = runPythonScript("picture_pixels.py", {path});
  if (result.exitCode == kScriptSkipped) {
    GTEST_SKIP() << "no rsvg-convert or PIL";
  }
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

// Names come from file names and voice definitions, so any bytes at all:
// the picture stays well-formed XML, each character that cannot stand in it
// one replacement character, each that can kept as it is.
TEST(PictureOutputTest, AnyNameIsWrittenAsXmlAllows) {
  struct Case {
    const char* name;
    const char* title;
  };
  const Case cases[] = {
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&#39;f"},
      {"tab\there", "tab\there"},
      {"bell\x07 nul", "bell\xEF\xBF\xBD nul"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong \xE0\x80\xAF",
       "overlong \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80",
       "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"non-character \xEF\xBF\xBE",
       "non-character \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"beyond \xF4\x90\x80\x80",
       "beyond \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory directory;
    const std::string path = directory.file("run.svg");
    RenderClock clock;
    PictureOutput output(path, clock, {c.name, {"Flute"}});
    std::string error;
    ASSERT_TRUE(output.close(&error)) << error;
    std::ifstream file(path);
    const std::string svg((std::istreambuf_iterator<char>(file)),
                          std::istreambuf_iterator<char>());
    EXPECT_NE(svg.find("<title>" + std::string(c.title) + "</title>\n"),
              std::string::npos)
        << svg.substr(0, 400);
  }
}

// The most voices a run has (the default voice, three drum voices and the
// 14 melodic voices left on the other channels) and the cue: each swatch
// stays apart from every other as readers with normal colour vision and
// with protanopia, deuteranopia and tritanopia see them (CIEDE2000), and
// every voice's softest notes stay clear of the white page and of its
// strongest.
TEST(PictureOutputTest, EveryVoiceHasAColourEveryReaderTellsApart) {
  if (!pythonAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  PictureLegend legend;
  legend.title = "busy.pcap";
  legend.voices.push_back("Acoustic Grand Piano");
  legend.drums.push_back(false);
  for (int drum = 0; drum < 3; ++drum) {
    legend.voices.push_back("drums " + std::to_string(drum));
    legend.drums.push_back(true);
  }
  for (int melodic = 0; melodic < 14; ++melodic) {
    legend.voices.push_back("melodic " + std::to_string(melodic));
    legend.drums.push_back(false);
  }
  const int voices = static_cast<int>(legend.voices.size());
  ScratchDirectory directory;
  const std::string path = directory.file("busy.svg");
  RenderClock clock;
  PictureOutput output(path, clock, legend);
  output.send({0x90, 64, 127});  // the cue
  clock.pause(200);
  output.send({0x80, 64, 0});
  const Packet packet{};
  for (int voice = 0; voice < voices; ++voice) {
    const auto on = static_cast<unsigned char>(0x90 | (voice % 16));
    for (const unsigned char velocity : {1, 127}) {
      output.hear(
          PlayerEvent::ofPacket(packet, voice, "", -1, PacketFate::kPlayed));
      output.send({on, static_cast<unsigned char>(40 + voice), velocity});
      clock.pause(100);
      output.send({on, static_cast<unsigned char>(40 + voice), 0});
    }
  }
  std::string error;
  ASSERT_TRUE(output.close(&error)) << error;

  const ScriptResult result = runPythonScript("colour_vision.py", {path});
  if (result.exitCode == kScriptSkipped) GTEST_SKIP() << "no numpy";
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::map<std::string, double> least;
  for (const std::string& line : result.lines()) {
    std::istringstream words(line);
    std::string what;
    double value = 0;
    words >> what >> value;
    least[what] = value;
  }
  EXPECT_EQ(least["swatches"], voices + 1) << result.output;
  for (const char* view :
       {"normal", "protanopia", "deuteranopia", "tritanopia"}) {
    // Apart at a glance in a small swatch, which a distance of about 2
    // is not.
    EXPECT_GE(least[view], 5.0) << view << "\n" << result.output;
  }
  // The softest notes (velocity 1) are faint, as they should be, yet seen.
  EXPECT_GE(least["softest"], 5.0) << result.output;
  EXPECT_GE(least["range"], 5.0) << result.output;
}

// A packet folded into its voice's next note is marked on a row of its own
// on the packet strip and counted in the facts, as -v counts it; a run
// without any draws no such row.
TEST(PictureOutputTest, FoldedPacketsAreMarkedApart) {
  if (!pythonAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  struct Case {
    bool folding;
    const char* facts;
    // The darkest pixel near 2 s on the rows of packets played and folded:
    // a mark, white, or no such row.
    bool playedAt2;
    const char* foldedAt2;
  };
  const Case cases[] = {
      {true,
       "facts 0:08 \xC2\xB7 6 packets read: 1 played, 0 silenced, 1 skipped, "
       "4 folded \xC2\xB7 2 notes",
       false, "mark"},
      {false,
       "facts 0:08 \xC2\xB7 6 packets read: 5 played, 0 silenced, 1 skipped "
       "\xC2\xB7 5 notes",
       true, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folding ? "folding" : "not folding");
    ScratchDirectory directory;
    const std::string path = directory.file("run.svg");
    RenderClock clock;
    PictureOutput output(path, clock, {"scan.pcap", {"drums"}});
    const Packet packet{};
    const auto note = [&]() {
      output.send({0x99, 38, 100});
      clock.pause(1000);
      output.send({0x99, 38, 0});
    };
    // A packet played at 0 s, one a second from 1 s to 4 s (folded when
    // folding, the note for them at 5 s), and one skipped at 7 s.
    output.hear(PlayerEvent::ofPacket(packet, 0, "", -1, PacketFate::kPlayed));
    note();
    for (int second = 1; second <= 4; ++second) {
      output.hear(PlayerEvent::ofPacket(
          packet, 0, "", -1,
          c.folding ? PacketFate::kFolded : PacketFate::kPlayed));
      if (c.folding) {
        clock.pause(1000);
      } else {
        note();
      }
    }
    if (c.folding) {
      output.hear(PlayerEvent::ofFoldedNote(0));
      note();
    }
    clock.pause(c.folding ? 1000 : 2000);
    output.hear(PlayerEvent::ofPacket(packet, 0, "", -1, PacketFate::kSkipped));
    clock.pause(1000);
    std::string error;
    ASSERT_TRUE(output.close(&error)) << error;

    const ScriptResult result = runPythonScript(
        "picture_pixels.py",
        {path, "strip:packets:0", "strip:packets:2", "strip:folded:2",
         "strip:folded:6", "strip:skipped:7", "strip:skipped:2"});
    if (result.exitCode == kScriptSkipped) {
      GTEST_SKIP() << "no rsvg-convert or PIL";
    }
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::vector<std::string> lines = result.lines();
    ASSERT_EQ(lines.size(), 8u) << result.output;
    EXPECT_EQ(lines[1], c.facts);
    const auto shown = [&](std::size_t i) {
      const std::string colour = lines[i].substr(lines[i].rfind(' ') + 1);
      return colour == "#ffffff" || colour == "none" ? colour : "mark";
    };
    EXPECT_EQ(shown(2), "mark") << result.output;
    EXPECT_EQ(shown(3), c.playedAt2 ? "mark" : "#ffffff") << result.output;
    EXPECT_EQ(shown(4), c.foldedAt2) << result.output;
    EXPECT_EQ(shown(5), c.folding ? "#ffffff" : "none") << result.output;
    EXPECT_EQ(shown(6), "mark") << result.output;
    EXPECT_EQ(shown(7), "#ffffff") << result.output;
  }
}

std::string fileText(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)),
                     std::istreambuf_iterator<char>());
}

// Each element of the picture that begins with `start` (such as
// "<text class=\"time\""): the rest of its opening tag, and the text of the
// first <text> in it (or its own, for a text element).
std::vector<std::pair<std::string, std::string>> elementsOf(
    const std::string& svg, const std::string& start) {
  std::vector<std::pair<std::string, std::string>> found;
  for (std::size_t at = svg.find(start); at != std::string::npos;
       at = svg.find(start, at + 1)) {
    const std::size_t tagEnd = svg.find('>', at);
    const std::size_t text =
        svg.rfind("<text", at) == at ? at : svg.find("<text", at);
    const std::size_t textStart = svg.find('>', text) + 1;
    found.push_back(
        {svg.substr(at + start.size(), tagEnd - at - start.size()),
         svg.substr(textStart, svg.find('<', textStart) - textStart)});
  }
  return found;
}

// The legend's voices and what it says of the silent ones: the names of
// its entries, then the line of the silent ones ("" when none).
std::pair<std::vector<std::string>, std::string> legendOf(
    const std::string& path) {
  const std::string svg = fileText(path);
  std::vector<std::string> names;
  for (const auto& entry : elementsOf(svg, "<g class=\"legend\"")) {
    names.push_back(entry.second);
  }
  const auto silent = elementsOf(svg, "<text class=\"silent\"");
  return {names, silent.empty() ? "" : silent[0].second};
}

// Plays one 100 ms note of each voice listed, in turn, after the cue.
void playEach(PictureOutput& output, RenderClock& clock,
              const std::vector<int>& voices, int key = 60) {
  output.send({0x90, 64, 127});  // the cue
  clock.pause(200);
  output.send({0x80, 64, 0});
  for (const int voice : voices) {
    const auto channel = static_cast<unsigned char>(voice % 16);
    hearPlayed(output, voice);
    output.send({static_cast<unsigned char>(0x90 | channel),
                 static_cast<unsigned char>(key), 100});
    clock.pause(100);
    output.send({static_cast<unsigned char>(0x80 | channel),
                 static_cast<unsigned char>(key), 0});
  }
}

// A run with voices names in its legend those that sounded, the melodic
// ones first and then the drums, each in its order, and says how many
// never did; a run's only voice is named whether or not it sounded.
TEST(PictureOutputTest, TheLegendNamesTheVoicesThatSounded) {
  struct Case {
    const char* name;
    std::vector<std::string> voices;
    std::vector<bool> drums;
    std::vector<int> sounding;
    std::vector<std::string> legend;  // the cue follows the voices
    const char* silent;
  };
  const Case cases[] = {
      {"all sounded", kThreeVoices, {}, {0, 1, 2}, kThreeVoices, ""},
      {"one silent",
       kThreeVoices,
       {},
       {2, 0},
       {"Acoustic Grand Piano", "Marimba"},
       "1 voice silent"},
      {"drums after the melodic voices",
       {"default", "resets", "dns", "opens"},
       {false, true, false, true},
       {3, 1, 2},
       {"dns", "resets", "opens"},
       "1 voice silent"},
      {"eleven of nineteen silent",
       {"default", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l",
        "m", "n", "o", "p", "q", "r"},
       {},
       {1, 3, 5, 7, 9, 11, 13, 15},
       {"a", "c", "e", "g", "i", "k", "m", "o"},
       "11 voices silent"},
      {"a run's only voice, silent", {"Flute"}, {}, {}, {"Flute"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory directory;
    const std::string path = directory.file("run.svg");
    RenderClock clock;
    PictureOutput output(path, clock, {"run.pcap", c.voices, c.drums});
    playEach(output, clock, c.sounding);
    std::string error;
    ASSERT_TRUE(output.close(&error)) << error;
    const auto [names, silent] = legendOf(path);
    std::vector<std::string> expected = c.legend;
    expected.push_back("cue");
    ASSERT_GE(names.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(),
                                       names.begin() + expected.size()),
              expected);
    EXPECT_EQ(silent, c.silent);
  }
}

// Drum voices have no pitch, and two of them striking one key at once
// would hide each other on the roll: each has a row of its own under it,
// named at its left, where even a stroke of a few milliseconds shows.
TEST(PictureOutputTest, EachDrumVoiceHasARowOfItsOwn) {
  if (!pythonAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  ScratchDirectory directory;
  const std::string path = directory.file("run.svg");
  RenderClock clock;
  PictureOutput output(
      path, clock,
      {"scan.pcap", {"default", "tcp-open", "tcp-close"}, {false, true, true}});
  // At 1 s a stroke of 5 ms on key 36 for tcp-open, and tcp-close's long
  // stroke on the same key from 1.003 s to 2 s; a melodic note at 3 s.
  clock.pause(1000);
  hearPlayed(output, 1);
  output.send({0x99, 36, 100});
  clock.pause(3);
  hearPlayed(output, 2);
  output.send({0x99, 36, 0});
  output.send({0x99, 36, 100});
  clock.pause(997);
  output.send({0x99, 36, 0});
  clock.pause(1000);
  hearPlayed(output, 0);
  output.send({0x90, 72, 100});
  clock.pause(500);
  output.send({0x80, 72, 0});
  clock.pause(500);
  std::string error;
  ASSERT_TRUE(output.close(&error)) << error;

  const ScriptResult result = runPythonScript(
      "picture_pixels.py",
      {path, "drum:tcp-open:1.0", "drum:tcp-open:1.5", "drum:tcp-close:1.5",
       "drum:tcp-close:2.5", "drum:default:3.2", "at:3.2:72"});
  if (result.exitCode == kScriptSkipped) {
    GTEST_SKIP() << "no rsvg-convert or PIL";
  }
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const std::vector<std::string> lines = result.lines();
  ASSERT_EQ(lines.size(), 8u) << result.output;
  const auto colour = [&](std::size_t i) {
    return lines[i].substr(lines[i].rfind(' ') + 1);
  };
  EXPECT_NE(colour(2), "#ffffff") << result.output;  // the short stroke
  EXPECT_EQ(colour(3), "#ffffff") << result.output;
  EXPECT_NE(colour(4), "#ffffff") << result.output;
  EXPECT_EQ(colour(5), "#ffffff") << result.output;
  EXPECT_EQ(colour(6), "none") << result.output;  // melodic: on the roll
  EXPECT_NE(colour(7), "#ffffff") << result.output;
  EXPECT_NE(colour(2), colour(4)) << "tcp-open and tcp-close share a shade";
}

// The picture runs on a little past the run's end, so that a note that
// ends with the run is seen to end, not to run off the page: the time of
// its end is left of the plot's right edge, and white follows it there.
TEST(PictureOutputTest, TheLastNoteIsSeenToEnd) {
  if (!pythonAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  ScratchDirectory directory;
  const std::string path = directory.file("run.svg");
  RenderClock clock;
  PictureOutput output(path, clock, {"run.pcap", {"Flute"}});
  hearPlayed(output, 0);
  output.send({0x90, 67, 127});
  clock.pause(8000);  // held to the end
  std::string error;
  ASSERT_TRUE(output.close(&error)) << error;
  const ScriptResult result = runPythonScript(
      "picture_pixels.py", {path, "layout", "at:7.9:67", "at:8.1:67"});
  if (result.exitCode == kScriptSkipped) {
    GTEST_SKIP() << "no rsvg-convert or PIL";
  }
  ASSERT_EQ(result.exitCode, 0) << result.output;
  // Where the label of 8 s stands.
  double labelX = -1;
  for (const auto& [tag, text] :
       elementsOf(fileText(path), "<text class=\"time\" x=\"")) {
    if (text == "0:08") labelX = std::stod(tag);
  }
  ASSERT_GE(labelX, 0);
  double plotX = 0, plotWidth = 0;
  std::string drawnBefore, drawnAfter;
  for (const std::string& line : result.lines()) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "plot") {
      double y, height;
      words >> plotX >> y >> plotWidth >> height;
    }
    if (kind == "at:7.9:67") words >> drawnBefore;
    if (kind == "at:8.1:67") words >> drawnAfter;
  }
  EXPECT_LT(labelX, plotX + plotWidth - 10) << result.output;
  EXPECT_NE(drawnBefore, "#ffffff") << result.output;
  EXPECT_EQ(drawnAfter, "#ffffff") << result.output;
}

// The packet strip shows how many packets came when: a burst of 100 in one
// instant stands several times as tall as a lone packet, which still shows,
// exactly and from the per-column counts alike.
TEST(PictureOutputTest, ThePacketStripShowsBursts) {
  if (!pythonAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  for (const bool many : {false, true}) {
    SCOPED_TRACE(many ? "per column" : "exact");
    ScratchDirectory directory;
    const std::string path = directory.file("run.svg");
    RenderClock clock;
    PictureOutput output(path, clock, {"run.pcap", {"Flute"}});
    const auto packets = [&](int count) {
      for (int i = 0; i < count; ++i) {
        hearPlayed(output, 0);
      }
    };
    clock.pause(2000);
    packets(100);
    clock.pause(3000);
    packets(1);
    // Past the exact marks' room: thousands of packets spread thinly
    // over the time after.
    for (int second = 6; many && second < 60; ++second) {
      clock.pause(1000);
      packets(static_cast<int>(PictureOutput::kExactTicks / 50));
    }
    clock.pause(1000);
    std::string error;
    ASSERT_TRUE(output.close(&error)) << error;
    const ScriptResult result = runPythonScript(
        "picture_pixels.py",
        {path, "bar:packets:2", "bar:packets:5", "bar:packets:3.5"});
    if (result.exitCode == kScriptSkipped) {
      GTEST_SKIP() << "no rsvg-convert or PIL";
    }
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::vector<std::string> lines = result.lines();
    ASSERT_EQ(lines.size(), 5u) << result.output;
    const auto height = [&](std::size_t i) {
      return std::stod(lines[i].substr(lines[i].rfind(' ') + 1));
    };
    EXPECT_GE(height(3), 2.5) << result.output;
    EXPECT_GE(height(2), 3 * height(3)) << result.output;
    EXPECT_EQ(height(4), 0) << result.output;
  }
}

// Notes side by side are thin bars, which need more distance than a
// swatch to be told apart: a dozen voices, each touching the next on the
// roll and beside it in the legend, get colours at least 15 apart there,
// in every colour vision, though the palette holds pairs of colours only
// 8 apart.
TEST(PictureOutputTest, ColoursSideBySideAreToldApart) {
  if (!pythonAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  std::vector<std::string> voices;
  std::vector<int> order;
  for (int voice = 0; voice < 12; ++voice) {
    voices.push_back("voice " + std::to_string(voice));
    order.push_back(voice);
  }
  ScratchDirectory directory;
  const std::string path = directory.file("run.svg");
  RenderClock clock;
  PictureOutput output(path, clock, {"run.pcap", voices});
  // Each voice's note on the key above the last one's, starting as it
  // ends; then all twelve again in the reverse order.
  int key = 48;
  for (const bool back : {false, true}) {
    for (int i = 0; i < 12; ++i) {
      const int voice = back ? 11 - i : i;
      const auto channel = static_cast<unsigned char>(voice);
      hearPlayed(output, voice);
      output.send({static_cast<unsigned char>(0x90 | channel),
                   static_cast<unsigned char>(key++), 100});
      clock.pause(300);
      output.send({static_cast<unsigned char>(0x80 | channel),
                   static_cast<unsigned char>(key - 1), 0});
    }
  }
  std::string error;
  ASSERT_TRUE(output.close(&error)) << error;
  const ScriptResult result = runPythonScript("colour_vision.py", {path});
  if (result.exitCode == kScriptSkipped) GTEST_SKIP() << "no numpy";
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::map<std::string, double> least;
  for (const std::string& line : result.lines()) {
    std::istringstream words(line);
    std::string what;
    double value = 0;
    words >> what >> value;
    least[what] = value;
  }
  EXPECT_EQ(least["swatches"], 12) << result.output;
  EXPECT_GE(least["legend"], 15.0) << result.output;
  EXPECT_GE(least["roll"], 15.0) << result.output;
}

// The distances the colours are chosen by are those colour_vision.py
// computes for the palette, rounded down.
TEST(PictureOutputTest, ThePalettesDistancesAreTheReadersOwn) {
  if (!pythonAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  std::vector<std::string> colours = {"--distances"};
  for (std::size_t i = 0; i < PictureOutput::paletteSize(); ++i) {
    colours.push_back(PictureOutput::paletteColour(i));
  }
  const ScriptResult result = runPythonScript("colour_vision.py", colours);
  if (result.exitCode == kScriptSkipped) GTEST_SKIP() << "no numpy";
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const std::vector<std::string> lines = result.lines();
  ASSERT_EQ(lines.size(), PictureOutput::paletteSize()) << result.output;
  for (std::size_t a = 0; a < lines.size(); ++a) {
    std::istringstream row(lines[a]);
    for (std::size_t b = 0; b < PictureOutput::paletteSize(); ++b) {
      double distance = -1;
      row >> distance;
      EXPECT_EQ(PictureOutput::paletteDistance(a, b),
                static_cast<int>(distance))
          << colours[a + 1] << " " << colours[b + 1];
    }
  }
}

TEST(PictureOutputTest, NoFileWithoutClose) {
  ScratchDirectory directory;
  {
    RenderClock clock;
    PictureOutput output(directory.file("run.svg"), clock, {"run", {"Flute"}});
    output.send({0x90, 60, 100});
    clock.pause(100);
  }
  EXPECT_THAT(directory.names(), IsEmpty());
}

TEST(PictureOutputTest, UncreatableFileIsAnOutputError) {
  RenderClock clock;
  EXPECT_THROW(PictureOutput("/nonexistent-directory/run.svg", clock, {}),
               OutputError);
}

// The whole picture is written at close, so a disk that refuses it (here a
// file size limit) is told there, once, and leaves no file.
TEST(PictureOutputTest, AWriteTheDiskRefusesIsToldByClose) {
  ScratchDirectory directory;
  const std::string path = directory.file("run.svg");
  RenderClock clock;
  PictureOutput output(path, clock, {"run", {"Flute"}});
  for (int key = 40; key < 90; ++key) {
    output.send({0x90, static_cast<unsigned char>(key), 100});
    clock.pause(10);
  }
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 1000;
  // Past the limit a write fails with EFBIG instead of raising SIGXFSZ.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  const bool closed = output.close(&error);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(closed);
  EXPECT_EQ(error, "cannot write " + path + ": File too large");
  EXPECT_THAT(directory.names(), IsEmpty());
}

}  // namespace
}  // namespace wiretune
