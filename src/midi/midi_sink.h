// The seam between wiretune and whatever plays or records its MIDI messages:
// a port through RtMidi, the built-in synthesizer, or a file. Every output
// needs only these two things: take a message, and end.
//
// Failures while sending are thrown (the run cannot play on once an output is
// gone) as an OutputFailure (base/output_failure.h), and nothing else
// escapes; the player catches them in one place. Ending reports by value.
#ifndef WIRETUNE_MIDI_MIDI_SINK_H_
#define WIRETUNE_MIDI_MIDI_SINK_H_

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/output_failure.h"

namespace wiretune {

// The byte buffer every message is built in and sent from.
using MidiMessage = std::vector<unsigned char>;

// A failure of the MIDI library, in one line of ours like every other
// message: the library's text in our words (the port's seam puts it so),
// or, where we know more than the library says (what is missing, what
// works instead), that advice in its place: a newcomer reads the cause and
// the next step, not the library's class names wrapped in blank lines.
class MidiError : public OutputFailure {
 public:
  explicit MidiError(const std::string& text, std::string advice = "")
      : OutputFailure(text), advice_(std::move(advice)) {}
  void print(std::ostream& err) const override {
    err << "wiretune: " << (advice_.empty() ? std::string(what()) : advice_)
        << '\n'
        << std::flush;
  }

 private:
  std::string advice_;
};

class MidiSink {
 public:
  // Destroying an output that was not closed abandons it: a port is closed,
  // a file being written never appears.
  virtual ~MidiSink() = default;

  // Sends the buffer's current length as one message, in call order. Short
  // messages must not wait on the device.
  virtual void send(const MidiMessage& message) = 0;

  // Ends the output and keeps what it was sent: delivers what the back end
  // still holds, lets notes die away, makes a written file appear under its
  // name. False, with the reason (empty when it was already reported), when
  // that could not be done. Called at most once.
  virtual bool close(std::string* error) = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_MIDI_MIDI_SINK_H_
