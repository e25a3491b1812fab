#include "sonify/voice_limits.h"

#include <gtest/gtest.h>

#include <cmath>

namespace wiretune {
namespace {

TEST(VoiceLimitsTest, NotesMoveByOctavesIntoTheirRange) {
  struct Case {
    int note;
    NoteRange range;
    int expected;
  };
  const Case cases[] = {
      {60, {48, 84}, 60},  // inside: as it is
      {48, {48, 84}, 48},  // at either end: as it is
      {84, {48, 84}, 84},
      {1, {48, 84}, 49},    // far below: up four octaves, still C#
      {47, {48, 84}, 59},   // just below the low end: up one octave
      {107, {48, 84}, 83},  // far above: down two octaves, still B
      {85, {48, 84}, 73},   // just above the high end: down one octave
      {0, {0, 127}, 0},     // the whole range: nothing moves
      {127, {28, 55}, 55},  // a bass: G9 down to G3
      // Narrower than an octave: a pitch class it holds keeps its class;
      // one it lacks plays at the nearer end.
      {62, {60, 64}, 62},
      {66, {60, 64}, 64},  // F#4: E4 is 2 away, C4 6
      {70, {60, 64}, 60},  // A#4: C4 (from A#3, 2 away) is nearer than E4
  };
  for (const Case& c : cases) {
    const int moved = intoRange(c.note, c.range);
    EXPECT_EQ(moved, c.expected) << c.note;
    EXPECT_GE(moved, c.range.low);
    EXPECT_LE(moved, c.range.high);
  }
}

TEST(VoiceLimitsTest,
     EveryInstrumentHasARangeInHearingAndAnEndWithinTwoSeconds) {
  for (int program = 0; program < 128; ++program) {
    const VoiceLimits limits = instrumentLimits(program);
    ASSERT_TRUE(limits.range && limits.lengthMs) << program;
    EXPECT_GE(limits.range->low, 28) << program;   // E1
    EXPECT_LE(limits.range->high, 96) << program;  // C7
    EXPECT_GE(limits.range->high - limits.range->low, 18) << program;
    EXPECT_GE(*limits.lengthMs, 1u) << program;
    EXPECT_LE(*limits.lengthMs, 2000u) << program;
  }
  // Basses sit low, the piccolo high.
  EXPECT_LT(instrumentLimits(32).range->high, 60);
  EXPECT_GE(instrumentLimits(72).range->low, 72);
  EXPECT_FALSE(drumLimits().range);
  // What a voice gives wins, key by key.
  VoiceLimits given;
  given.lengthMs = 300;
  const VoiceLimits made = withDefaults(given, instrumentLimits(42));
  EXPECT_EQ(*made.lengthMs, 300u);
  EXPECT_EQ(made.range->low, instrumentLimits(42).range->low);
}

TEST(VoiceLimitsTest, AFoldedNoteIsLouderWithTheLogarithmOfItsPackets) {
  struct Case {
    int velocity;
    std::uint64_t packets;
    int expected;
  };
  const Case cases[] = {
      {100, 1, 100},    {100, 10, 109},      {100, 100, 118},
      {100, 1000, 127}, {100, 1000000, 127}, {60, 1, 60},
      {60, 32, 94},     {127, 50, 127},      {0, 1000, 127},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(foldedVelocity(c.velocity, c.packets), c.expected)
        << c.velocity << " for " << c.packets;
  }
}

// A flow record's note: louder with the logarithm of its flow's bytes, from
// the voice's velocity for a packet's worth to 127 for a gigabyte; as long
// as the flow, never shorter than a note can be heard, never longer than
// the voice's instrument allows.
TEST(VoiceLimitsTest, AFlowsNoteFollowsItsBytesAndItsDuration) {
  struct Loudness {
    int velocity;
    std::uint64_t bytes;
    int expected;
  };
  for (const Loudness& c :
       {Loudness{100, 0, 100}, Loudness{100, 64, 100}, Loudness{100, 640, 104},
        Loudness{100, 48200, 111}, Loudness{100, 1000000000, 127},
        Loudness{100, UINT64_MAX, 127}, Loudness{40, 1000000, 91},
        Loudness{127, 1000, 127}}) {
    EXPECT_EQ(flowVelocity(c.velocity, c.bytes), c.expected)
        << c.velocity << " for " << c.bytes;
  }
  struct Length {
    std::int64_t duration;
    std::int64_t longest;
    std::int64_t expected;
  };
  for (const Length& c :
       {Length{0, 2000000, kShortestFlowNoteMicros},
        Length{-5, 2000000, kShortestFlowNoteMicros},
        Length{1040000, 2000000, 1040000}, Length{3100000, 2000000, 2000000},
        Length{3100000, 0, 3100000}}) {
    EXPECT_EQ(flowLengthMicros(c.duration, c.longest), c.expected)
        << c.duration << " up to " << c.longest;
  }
}

// Notes a rate apart never put more than the rate (rounded up) in any one
// second; no interval is below a microsecond or beyond range.
TEST(VoiceLimitsTest, NotesARateApartKeepToTheRate) {
  for (const double rate : {1.0, 2.0, 3.0, 4.0, 6.0, 7.0, 8.0, 2.5, 0.3}) {
    const std::int64_t interval = strikeMicros(rate);
    const double notesInASecond = std::floor(999999.0 / interval) + 1;
    EXPECT_LE(notesInASecond, std::ceil(rate)) << rate;
    EXPECT_LE(interval, 1e6 / rate + 1) << rate;
  }
  EXPECT_EQ(strikeMicros(3), 333334);
  EXPECT_EQ(strikeMicros(1e6), 1);
  EXPECT_EQ(strikeMicros(1e-300), 1000000000000000);
}

TEST(VoiceLimitsTest, WhatUsersTypeIsReadOrRefused) {
  struct Case {
    const char* text;
    bool read;
    int low, high;
  };
  const Case ranges[] = {
      {"C3-C6", true, 48, 84},   {"c3-c6", true, 48, 84},
      {"C#4-Bb5", true, 61, 82}, {"C-1-G9", true, 0, 127},
      {"28-96", true, 28, 96},   {"E1-100", true, 28, 100},
      {"C6-C3", false, 0, 0},    {"C3", false, 0, 0},
      {"C3-", false, 0, 0},      {"H2-C5", false, 0, 0},
      {"C3-C6x", false, 0, 0},   {"0-128", false, 0, 0},
      {"A9-C10", false, 0, 0},   {"C-2-C3", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : ranges) {
    NoteRange range;
    std::string error;
    EXPECT_EQ(parseNoteRange(c.text, &range, &error), c.read) << c.text;
    if (!c.read) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(range.low, c.low) << c.text;
    EXPECT_EQ(range.high, c.high) << c.text;
  }
  struct Pan {
    const char* text;
    bool read;
    int pan;
  };
  const Pan pans[] = {
      {"C", true, 0},    {"L64", true, -64}, {"L1", true, -1},
      {"R63", true, 63}, {"-64", true, -64}, {"63", true, 63},
      {"R64", false, 0}, {"L65", false, 0},  {"64", false, 0},
      {"L-3", false, 0}, {"R", false, 0},    {"left", false, 0}};
  for (const Pan& c : pans) {
    int pan = 99;
    std::string error;
    EXPECT_EQ(parsePan(c.text, &pan, &error), c.read) << c.text;
    if (c.read) {
      EXPECT_EQ(pan, c.pan) << c.text;
    }
  }
  std::uint32_t ms = 0;
  std::string error;
  EXPECT_TRUE(parseLength("1500", &ms, &error));
  EXPECT_EQ(ms, 1500u);
  for (const char* bad : {"0", "-5", "1.5", "", "soon"}) {
    EXPECT_FALSE(parseLength(bad, &ms, &error)) << bad;
  }
  double rate = 0;
  EXPECT_TRUE(parseRate("2.5", &rate, &error));
  EXPECT_EQ(rate, 2.5);
  for (const char* bad : {"0", "-1", "nan", "inf", "", "5/s"}) {
    EXPECT_FALSE(parseRate(bad, &rate, &error)) << bad;
  }
}

// A note's end and a voice's next note may fall after the last packet, and
// the run waits for them: a length of a day, or a rate of a note in 115
// days, made a run of a 0.2 s capture outlast what its files hold. Each is
// bounded to a minute, and the bound said.
TEST(ListeningTest, LengthsAndRatesStayWithinAMinute) {
  struct Case {
    const char* text;
    bool read;
  };
  const Case lengths[] = {{"60000", true},
                          {"60001", false},
                          {"86400000", false},
                          {"600000000", false}};
  for (const Case& c : lengths) {
    std::uint32_t ms = 0;
    std::string error;
    EXPECT_EQ(parseLength(c.text, &ms, &error), c.read) << c.text;
    if (c.read) continue;
    EXPECT_EQ(error, std::string("'") + c.text +
                         "' is too long: a note ends within a minute (60000 "
                         "ms) at most");
  }
  const Case rates[] = {{"0.0167", true},
                        {"0.016666666666666667", true},
                        {"0.0166", false},
                        {"0.0000001", false},
                        {"1e-30", false}};
  for (const Case& c : rates) {
    double rate = 0;
    std::string error;
    EXPECT_EQ(parseRate(c.text, &rate, &error), c.read) << c.text;
    if (c.read) continue;
    EXPECT_EQ(error, std::string("'") + c.text +
                         "' is too slow: at least a note a minute (1/60 a "
                         "second, 0.0167)");
  }
}

}  // namespace
}  // namespace wiretune
