/*
 * Feeds decodeMidi short byte vectors and compares every field of the resulting MidiEvent, and its
 * endsNote(), with a table row. The rows pair whole messages with ones that are empty, cut short,
 * overlong or lacking a status byte. isClosingSysex is then tried on the exact message and on a
 * truncated one.
 */
#include "midi/midi_decoder.h"

#include <gtest/gtest.h>

namespace wiretune {
namespace {

TEST(MidiDecoderTest, EachKindWithItsFieldsAndWhetherItIsWhole) {
  struct Case {
    MidiMessage message;
    MidiKind kind;
    int channel, data1, data2;
    bool wellFormed, endsNote;
  };
  // Status 9F gives kind index 9 - 8 = 1, a note-on, and channel 15 from the low four bits. Data
  // byte BC is masked to 3C, which is 60, while wellFormed turns false.
  const Case cases[] = {
      {{0x80, 60, 40}, MidiKind::kNoteOff, 0, 60, 40, true, true},
      {{0x9F, 60, 100}, MidiKind::kNoteOn, 15, 60, 100, true, false},
      {{0x91, 60, 0}, MidiKind::kNoteOn, 1, 60, 0, true, true},
      {{0xB2, 7, 127}, MidiKind::kController, 2, 7, 127, true, false},
      {{0xC9, 12}, MidiKind::kProgram, 9, 12, 0, true, false},
      {{0xD0, 5}, MidiKind::kChannelPressure, 0, 5, 0, true, false},
      {{0xE0, 0x7F, 0x7F}, MidiKind::kPitchBend, 0, 127, 127, true, false},
      {{0xF0, 0x43, 0xF7}, MidiKind::kSysex, 0, 0, 0, true, false},
      {{0xFF}, MidiKind::kSystem, 0, 0, 0, false, false},
      // Too short for its kind: nothing to act on.
      {{0x90, 60}, MidiKind::kNone, 0, 0, 0, false, false},
      {{}, MidiKind::kNone, 0, 0, 0, false, false},
      // Longer than its kind, or a data byte with the top bit: read as a
      // receiver would, but not fit for a file.
      {{0x90, 60, 100, 1}, MidiKind::kNoteOn, 0, 60, 100, false, false},
      {{0x90, 0xBC, 100}, MidiKind::kNoteOn, 0, 60, 100, false, false},
      {{0x40, 1, 2}, MidiKind::kData, 0, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    const MidiEvent event = decodeMidi(c.message);
    // An empty message has no first byte to read, so -1 labels it; the int type makes failures
    // print a number, such as 144 for 90 hex.
    const int first = c.message.empty() ? -1 : c.message[0];
    EXPECT_EQ(event.kind, c.kind) << first;
    EXPECT_EQ(event.channel, c.channel) << first;
    EXPECT_EQ(event.data1, c.data1) << first;
    EXPECT_EQ(event.data2, c.data2) << first;
    EXPECT_EQ(event.wellFormed, c.wellFormed) << first;
    EXPECT_EQ(event.endsNote(), c.endsNote) << first;
  }
  EXPECT_TRUE(isClosingSysex({0xF0, 0x43, 0x04, 0x03, 0x02, 0xF7}));
  // Five matching bytes without the final F7 are turned down by the size check alone.
  EXPECT_FALSE(isClosingSysex({0xF0, 0x43, 0x04, 0x03, 0x02}));
}

}  // namespace
}  // namespace wiretune
