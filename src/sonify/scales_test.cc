#include "sonify/scales.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

namespace wiretune {
namespace {

// The pitch classes a scale plays in a key, written as note names, over the
// whole keyboard.
std::string pitchClasses(const std::string& scale, const std::string& key) {
  int pitch = 0;
  std::string error;
  EXPECT_TRUE(parseKey(key, &pitch, &error)) << error;
  const Scale* named = scaleNamed(scale);
  EXPECT_NE(named, nullptr) << scale;
  if (named == nullptr) return "";
  const ScaleNotes notes = scaleNotes(*named, pitch, NoteRange{0, 127});
  std::set<int> classes;
  for (int i = 0; i < notes.count; ++i) classes.insert(notes.notes[i] % 12);
  // Written from the key up, as the scale is spelt.
  std::string text;
  for (int step = 0; step < 12; ++step) {
    const int at = (pitch + step) % 12;
    if (classes.count(at)) {
      if (!text.empty()) text += " ";
      text += keyName(at);
    }
  }
  return text;
}

TEST(ScalesTest, EachScaleIsTheNotesItsNameSays) {
  struct Case {
    const char* scale;
    const char* key;
    const char* notes;
  };
  const Case cases[] = {
      {"major", "C", "C D E F G A B"},
      {"major", "D", "D E F# G A B C#"},
      {"minor", "A", "A B C D E F G"},
      {"minor", "C", "C D D# F G G# A#"},
      {"major-pentatonic", "C", "C D E G A"},
      {"major-pentatonic", "G", "G A B D E"},
      {"minor-pentatonic", "A", "A C D E G"},
      {"minor-pentatonic", "E", "E G A B D"},
      {"dorian", "D", "D E F G A B C"},
      {"mixolydian", "G", "G A B C D E F"},
      {"blues", "A", "A C D D# E G"},
      {"whole-tone", "C", "C D E F# G# A#"},
      {"chromatic", "F", "F F# G G# A A# B C C# D D# E"},
      // Flats name the same keys as sharps.
      {"major", "Bb", "A# C D D# F G A"},
      {"major", "A#", "A# C D D# F G A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pitchClasses(c.scale, c.key), c.notes)
        << c.scale << " in " << c.key;
  }
  EXPECT_EQ(scaleNamed("pentatonic"), nullptr);  // the designed arithmetic
  EXPECT_EQ(scaleNamed("Major"), nullptr);
  EXPECT_EQ(scaleNamed(""), nullptr);
}

// What the ready voices rely on to keep harsh intervals rare: no two notes
// of a pentatonic scale lie a minor second, a tritone or a major seventh
// apart, in any octave.
TEST(ScalesTest, PentatonicScalesHoldNoHarshInterval) {
  for (const char* name : {"major-pentatonic", "minor-pentatonic"}) {
    const Scale* scale = scaleNamed(name);
    ASSERT_NE(scale, nullptr);
    for (int a = 0; a < scale->degrees; ++a) {
      for (int b = 0; b < scale->degrees; ++b) {
        const int interval =
            (scale->semitones[b] - scale->semitones[a] + 12) % 12;
        EXPECT_NE(interval, 1) << name;
        EXPECT_NE(interval, 6) << name;
        EXPECT_NE(interval, 11) << name;
      }
    }
  }
}

TEST(ScalesTest, EveryScaleStartsOnItsKeyAndClimbs) {
  for (int i = 0; i < kNamedScaleCount; ++i) {
    const Scale& scale = kNamedScales[i];
    ASSERT_GE(scale.degrees, 1) << scale.name;
    ASSERT_LE(scale.degrees, 12) << scale.name;
    EXPECT_EQ(scale.semitones[0], 0) << scale.name;
    for (int d = 1; d < scale.degrees; ++d) {
      EXPECT_GT(scale.semitones[d], scale.semitones[d - 1]) << scale.name;
      EXPECT_LT(scale.semitones[d], 12) << scale.name;
    }
    EXPECT_EQ(scaleNamed(scale.name), &scale);
  }
}

TEST(ScalesTest, KeysAreReadAsTheyAreWritten) {
  struct Case {
    const char* text;
    int pitch;  // -1: refused
  };
  const Case cases[] = {
      {"C", 0},   {"c", 0},   {"C#", 1},   {"Db", 1},   {"D", 2},   {"Eb", 3},
      {"E", 4},   {"F", 5},   {"F#", 6},   {"Gb", 6},   {"G", 7},   {"Ab", 8},
      {"A", 9},   {"Bb", 10}, {"B", 11},   {"Cb", 11},  {"B#", 0},  {"e", 4},
      {"", -1},   {"H", -1},  {"C##", -1}, {"Cbb", -1}, {"C4", -1}, {"#", -1},
      {"CB", -1}, {" C", -1},
  };
  for (const Case& c : cases) {
    int pitch = -1;
    std::string error;
    const bool read = parseKey(c.text, &pitch, &error);
    EXPECT_EQ(read, c.pitch >= 0) << "'" << c.text << "'";
    if (read) {
      EXPECT_EQ(pitch, c.pitch) << c.text;
    } else {
      EXPECT_NE(error.find("is no key"), std::string::npos) << error;
    }
  }
}

TEST(ScalesTest, ARangeHoldsEveryNoteOfTheScaleWithinIt) {
  struct Case {
    const char* scale;
    const char* key;
    NoteRange range;
    int count;
    int lowest;
    int highest;
  };
  const Case cases[] = {
      // C3-C6 in C major: three octaves of seven, and the top C.
      {"major", "C", {48, 84}, 22, 48, 84},
      // A range that starts and ends between the scale's notes.
      {"major-pentatonic", "C", {49, 63}, 6, 50, 62},   // D3 E3 G3 A3 C4 D4
      {"minor-pentatonic", "A", {28, 55}, 12, 28, 55},  // E1 ... G3
      {"chromatic", "C", {0, 127}, 128, 0, 127},
      // One note wide.
      {"major", "C", {60, 60}, 1, 60, 60},
      // Narrower than the gap between two notes: the key's note, moved
      // into it by octaves, or the nearer end.
      {"major-pentatonic", "C", {65, 66}, 1, 65, 65},
      {"whole-tone", "C", {61, 61}, 1, 61, 61},
  };
  for (const Case& c : cases) {
    int key = 0;
    std::string error;
    ASSERT_TRUE(parseKey(c.key, &key, &error));
    const Scale& scale = *scaleNamed(c.scale);
    const ScaleNotes notes = scaleNotes(scale, key, c.range);
    EXPECT_EQ(notes.count, c.count) << c.scale << " " << c.range.low;
    EXPECT_EQ(notes.notes[0], c.lowest) << c.scale << " " << c.range.low;
    EXPECT_EQ(notes.notes[notes.count - 1], c.highest) << c.scale;
    for (int i = 1; i < notes.count; ++i) {
      EXPECT_GT(notes.notes[i], notes.notes[i - 1]) << c.scale;
    }
  }
}

// A value by steps climbs one degree a step and wraps; by place, the share
// of the way up. Either way every note of the range is reached, so every
// degree sounds and the whole range is used.
TEST(ScalesTest, ValuesReachEveryNoteOfTheRange) {
  const ScaleNotes notes =
      scaleNotes(*scaleNamed("minor-pentatonic"), 9, NoteRange{45, 81});
  ASSERT_EQ(notes.count, 16);  // A2 ... A5: three octaves of five, and A5
  std::set<int> stepped;
  std::set<int> placed;
  for (int value = 0; value < 256; ++value) {
    stepped.insert(scaleStep(notes, value));
    placed.insert(scalePlace(notes, value / 255.0));
  }
  EXPECT_EQ(stepped.size(), 16u);
  EXPECT_EQ(placed.size(), 16u);
  struct Step {
    std::uint64_t value;
    int note;
  };
  const Step steps[] = {
      {0, 45},
      {1, 48},
      {2, 50},
      {3, 52},
      {4, 55},  // A2 C3 D3 E3 G3
      {5, 57},
      {15, 81},
      {16, 45},                     // A3; the top; wraps
      {0xFFFFFFFFFFFFFFFFull, 81},  // 2^64 - 1 = 15 mod 16
  };
  for (const Step& s : steps) EXPECT_EQ(scaleStep(notes, s.value), s.note);
  struct Place {
    double share;
    int note;
  };
  const Place places[] = {
      {-1, 45},           {0, 45},    {0.0624, 45}, {0.0626, 48},
      {0.5, 64},          {0.99, 81}, {1, 81},      {7, 81},  // E4 halfway
      {std::nan(""), 45},
  };
  for (const Place& p : places) {
    EXPECT_EQ(scalePlace(notes, p.share), p.note) << p.share;
  }
}

TEST(ScalesTest, BiggerPacketsLieLowerOnALogarithmicScale) {
  struct Case {
    std::uint32_t length;
    double share;
  };
  const Case cases[] = {
      {0, 1},         {60, 1},        {64, 1},    {128, 0.9},
      {1514, 0.5436}, {9000, 0.2864}, {65535, 0}, {4294967295u, 0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(lengthShare(c.length), c.share, 0.0001) << c.length;
  }
  // Each doubling moves the same way down.
  EXPECT_NEAR(lengthShare(256) - lengthShare(512),
              lengthShare(4096) - lengthShare(8192), 1e-9);
}

}  // namespace
}  // namespace wiretune
