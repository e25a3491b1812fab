// The fixed messages that open and close a run and the two note shapes the
// sonifier sends, all built in the run's one message buffer. Every channel
// message goes to MIDI channel 1.
#ifndef WIRETUNE_MIDI_MESSAGE_STREAM_H_
#define WIRETUNE_MIDI_MESSAGE_STREAM_H_

#include <ostream>

#include "midi/clock.h"
#include "midi/midi_output.h"

namespace wiretune {

// Writes one newline to `out`, then opens output port `port`. A failure to
// open arrives as MidiError.
bool openOutputPort(MidiOutput& output, std::ostream& out,
                    unsigned int port = 0);

// Sends the program change and the control change for `instrument` (0-127),
// then the four-note cue with its pauses. `message` must be empty; it holds
// three bytes afterwards.
void playStartupCue(MidiOutput& output, MidiMessage& message, int instrument,
                    Clock& clock);

// Note messages overwrite the three bytes of `message` in place, so they
// allocate nothing; both need the buffer to hold three bytes already.
inline void sendNoteOff(MidiOutput& output, MidiMessage& message, int note) {
  message[0] = 0x80;
  message[1] = static_cast<unsigned char>(note);
  message[2] = 0x28;
  output.sendMessage(message);
}

inline void sendNoteOn(MidiOutput& output, MidiMessage& message, int note,
                       int velocity) {
  message[0] = 0x90;
  message[1] = static_cast<unsigned char>(note);
  message[2] = static_cast<unsigned char>(velocity);
  output.sendMessage(message);
}

// The system-exclusive message F0 43 04 03 02 F7 that marks a run which ended
// without an error; the last message of such a run.
void sendClosingSysex(MidiOutput& output, MidiMessage& message);

}  // namespace wiretune

#endif  // WIRETUNE_MIDI_MESSAGE_STREAM_H_
