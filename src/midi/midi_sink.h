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

// A failure of the MIDI library, carrying its text, printed the way the
// library presents its own errors: a blank line before and after, so it
// stands out from the dialog; then, where we know more than the library
// says (what is missing, what works instead), one line of ours.
class MidiError : public OutputFailure {
 public:
  explicit MidiError(const std::string& text, std::string advice = "")
      : OutputFailure(text), advice_(std::move(advice)) {}
  void print(std::ostream& err) const override {
    printMessage(err);
    if (!advice_.empty()) err << "wiretune: " << advice_ << '\n' << std::flush;
  }
  void printMessage(std::ostream& err) const {
    err << '\n' << what() << "\n\n" << std::flush;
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
