/*
 * Pins the byte-to-note mappings, first by exact values for chosen bytes, then by range and scale
 * over all 256 bytes.
 */
#include "sonify/notes.h"

#include <gtest/gtest.h>

#include <set>

namespace wiretune {
namespace {

TEST(NotesTest, KnownBytes) {
  struct Case {
    std::uint8_t byte;
    int pentatonic;
    int plain;
  };
  // Each plain value equals (byte + 1) % 108, so 0x6B (107) wraps to 0.
  const Case cases[] = {
      {0x00, 4, 1},  {0x02, 3, 3},   {0x04, 13, 5},  {0x2A, 99, 43},
      {0x2B, 4, 44}, {0x2C, 1, 45},  {0x6B, 49, 0},  {0x80, 100, 21},
      {0xD7, 97, 0}, {0xFF, 85, 40}, {0x10, 40, 17}, {0x20, 75, 33},
  };
  for (const Case& c : cases) {
    // Streamed as a uint8_t, the byte would print as a character.
    EXPECT_EQ(pentatonicNote(c.byte), c.pentatonic) << int{c.byte};
    EXPECT_EQ(plainNote(c.byte), c.plain) << int{c.byte};
  }
}

TEST(NotesTest, PentatonicNotesStayOnTheScale) {
  std::set<int> notes;
  for (int byte = 0; byte < 256; ++byte) {
    const int note = pentatonicNote(static_cast<std::uint8_t>(byte));
    EXPECT_GE(note, 1);
    EXPECT_LE(note, 100);
    const int step = note % 12;
    EXPECT_TRUE(step == 1 || step == 3 || step == 4) << note;
    EXPECT_LE(plainNote(static_cast<std::uint8_t>(byte)), 107);
    notes.insert(note);
  }
  // The scale has 27 notes in 1-100: three in each of eight octaves, then 97, 99 and 100; so every
  // one is reached.
  EXPECT_EQ(notes.size(), 27u);
}

}  // namespace
}  // namespace wiretune
