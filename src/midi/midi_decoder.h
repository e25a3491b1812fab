// A MIDI message read back: what kind it is and what it says. Every output
// that acts on messages (the synthesizer, the MIDI file, OSC, the picture)
// reads them through this one decoder rather than by its own hand.
#ifndef WIRETUNE_MIDI_MIDI_DECODER_H_
#define WIRETUNE_MIDI_MIDI_DECODER_H_

#include <cstddef>

#include "midi/midi_sink.h"

namespace wiretune {

enum class MidiKind {
  kNone,             // empty, or too short for what its status byte says
  kNoteOff,          // 8n kk vv
  kNoteOn,           // 9n kk vv (velocity 0 ends the note, as MIDI allows)
  kKeyPressure,      // An kk vv
  kController,       // Bn cc vv
  kProgram,          // Cn pp
  kChannelPressure,  // Dn vv
  kPitchBend,        // En ll hh
  kSysex,            // F0 ... (F7)
  kSystem,           // F1-FF: system common and real-time messages
  kData,             // a first byte below 80: no status byte at all
};

struct MidiEvent {
  MidiKind kind = MidiKind::kNone;
  int channel = 0;  // 0-15, for channel messages
  int data1 = 0;    // the key, controller or program (7 bits)
  int data2 = 0;    // the velocity or value (7 bits)
  // A channel message of exactly the data bytes its kind takes, each below
  // 80 hex, as a file may hold it; or any system-exclusive message.
  bool wellFormed = false;

  // A note-off, or a note-on of velocity 0, which MIDI takes as one.
  bool endsNote() const {
    return kind == MidiKind::kNoteOff ||
           (kind == MidiKind::kNoteOn && data2 == 0);
  }
  bool startsNote() const { return kind == MidiKind::kNoteOn && data2 > 0; }
};

// Reads a message. The data bytes are given as 7-bit values, as a receiver
// takes them; `wellFormed` says whether they were.
inline MidiEvent decodeMidi(const MidiMessage& message) {
  MidiEvent event;
  if (message.empty()) return event;
  const unsigned char status = message[0];
  if (status < 0x80) {
    event.kind = MidiKind::kData;
    return event;
  }
  if (status >= 0xF0) {
    event.kind = status == 0xF0 ? MidiKind::kSysex : MidiKind::kSystem;
    event.wellFormed = status == 0xF0;
    return event;
  }
  static constexpr MidiKind kKinds[] = {
      MidiKind::kNoteOff,    MidiKind::kNoteOn,  MidiKind::kKeyPressure,
      MidiKind::kController, MidiKind::kProgram, MidiKind::kChannelPressure,
      MidiKind::kPitchBend};
  const MidiKind kind = kKinds[(status >> 4) - 8];
  const std::size_t length =
      kind == MidiKind::kProgram || kind == MidiKind::kChannelPressure ? 2 : 3;
  if (message.size() < length) return event;
  event.kind = kind;
  event.channel = status & 0x0F;
  event.data1 = message[1] & 0x7F;
  event.data2 = length == 3 ? message[2] & 0x7F : 0;
  event.wellFormed = message.size() == length && message[1] < 0x80 &&
                     (length == 2 || message[2] < 0x80);
  return event;
}

// The system-exclusive message that ends a run that went well.
inline constexpr unsigned char kClosingSysex[] = {0xF0, 0x43, 0x04,
                                                  0x03, 0x02, 0xF7};

inline bool isClosingSysex(const MidiMessage& message) {
  if (message.size() != sizeof kClosingSysex) return false;
  for (std::size_t i = 0; i < sizeof kClosingSysex; ++i) {
    if (message[i] != kClosingSysex[i]) return false;
  }
  return true;
}

}  // namespace wiretune

#endif  // WIRETUNE_MIDI_MIDI_DECODER_H_
