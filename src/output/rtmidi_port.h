// MIDI ports through RtMidi: the only file pair that knows the library.
#ifndef WIRETUNE_OUTPUT_RTMIDI_PORT_H_
#define WIRETUNE_OUTPUT_RTMIDI_PORT_H_

#include <memory>

#include "midi/midi_port.h"

namespace wiretune {

// Constructs RtMidi's MIDI output object. Throws MidiError when the back end
// cannot be started (no ALSA sequencer, say). Every send, and every call
// that closes the port, is watched: one that has not returned after three
// seconds ends the process (see stall_watch.h). Closing a port whose JACK
// server is gone or stopped abandons it and fails with the reason.
std::unique_ptr<MidiPort> makeRtMidiPort(MidiApi api);

}  // namespace wiretune

#endif  // WIRETUNE_OUTPUT_RTMIDI_PORT_H_
