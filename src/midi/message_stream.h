// The fixed messages that open and close a run and the two note shapes the
// walk sends, all built in the run's one message buffer. The opening
// goes to MIDI channel 1, as do the notes unless a voice of its own gives
// them another (`channel` counts from 0, as the status byte does).
#ifndef WIRETUNE_MIDI_MESSAGE_STREAM_H_
#define WIRETUNE_MIDI_MESSAGE_STREAM_H_

#include <ostream>
#include <string>

#include "base/clock.h"
#include "midi/midi_port.h"
#include "midi/midi_sink.h"

namespace wiretune {

// Writes one newline to `out`, then opens output port `port`. False with the
// library's text when it cannot be opened.
bool openOutputPort(MidiPort& port, std::ostream& out, unsigned int number,
                    std::string* error);

// The notes of the opening cue.
constexpr int kStartupCueNotes = 4;

// Sends the program change and the control change for `instrument` (0-127),
// then the four-note cue with its pauses. The control change names the
// program as its controller, value 100; where that is a pedal (64 sustain,
// 66 sostenuto, 69 hold) the same controller follows at once with 0.
// `message` must be empty; it holds three bytes afterwards.
void playStartupCue(MidiSink& output, MidiMessage& message, int instrument,
                    Clock& clock);

// Note messages overwrite the three bytes of `message` in place, so they
// allocate nothing once the buffer has held three bytes (as it does from the
// cue on).
inline void sendNoteOff(MidiSink& output, MidiMessage& message, int note,
                        int channel = 0) {
  message.resize(3);
  message[0] = static_cast<unsigned char>(0x80 | (channel & 0x0F));
  message[1] = static_cast<unsigned char>(note);
  message[2] = 0x28;
  output.send(message);
}

inline void sendNoteOn(MidiSink& output, MidiMessage& message, int note,
                       int velocity, int channel = 0) {
  message.resize(3);
  message[0] = static_cast<unsigned char>(0x90 | (channel & 0x0F));
  message[1] = static_cast<unsigned char>(note);
  message[2] = static_cast<unsigned char>(velocity);
  output.send(message);
}

// A program change for one voice's channel: two bytes, in the buffer that
// holds three from the cue on (the next note makes it three again).
void sendProgramChange(MidiSink& output, MidiMessage& message, int channel,
                       int program);

// A control change for one voice's channel, in the three-byte buffer.
void sendController(MidiSink& output, MidiMessage& message, int channel,
                    int controller, int value);

// Controller 10 places a channel from left (0) through centre (64) to right
// (127).
inline constexpr int kPanController = 10;

// The system-exclusive message F0 43 04 03 02 F7 that marks a run which ended
// without an error; the last message of such a run.
void sendClosingSysex(MidiSink& output, MidiMessage& message);

}  // namespace wiretune

#endif  // WIRETUNE_MIDI_MESSAGE_STREAM_H_
