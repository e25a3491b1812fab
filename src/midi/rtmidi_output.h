// MIDI ports through RtMidi: the only file pair that knows the library.
#ifndef WIRETUNE_MIDI_RTMIDI_OUTPUT_H_
#define WIRETUNE_MIDI_RTMIDI_OUTPUT_H_

#include <memory>

#include "midi/midi_output.h"

namespace wiretune {

// Which of RtMidi's back ends to construct. kDefault lets the library choose,
// as constructing it with no arguments does.
enum class MidiApi { kDefault, kAlsa, kJack };

// Constructs RtMidi's MIDI output object. Throws MidiError when the back end
// cannot be started (no ALSA sequencer, say).
std::unique_ptr<MidiOutput> makeRtMidiOutput(MidiApi api);

}  // namespace wiretune

#endif  // WIRETUNE_MIDI_RTMIDI_OUTPUT_H_
