// A MIDI output with ports to choose from (RtMidi's): besides sending, it
// lists its ports and opens one of them, or a virtual port of its own. Only
// the player's port choice needs this; every other part of the program sees
// a port as a plain MidiSink.
#ifndef WIRETUNE_MIDI_MIDI_PORT_H_
#define WIRETUNE_MIDI_MIDI_PORT_H_

#include <string>
#include <vector>

#include "midi/midi_sink.h"

namespace wiretune {

// Which of RtMidi's back ends to construct. kDefault lets the library choose,
// as constructing it with no arguments does.
enum class MidiApi { kDefault, kAlsa, kJack };

class MidiPort : public MidiSink {
 public:
  // The output ports, numbered from 0 in this order. Throws MidiError.
  virtual std::vector<std::string> portNames() = 0;

  // Opens output port `port`, or a port of that name that other programs can
  // connect to. False with the library's text when it cannot.
  virtual bool open(unsigned int port, std::string* error) = 0;
  virtual bool openVirtual(const std::string& name, std::string* error) = 0;

  // One line for verbose output, such as "JACK port 0 (x:in)".
  virtual std::string describe() = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_MIDI_MIDI_PORT_H_
