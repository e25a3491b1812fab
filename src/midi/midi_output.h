// The seam between wiretune and whatever plays or records its MIDI messages:
// a hardware or software port through RtMidi, a built-in synthesizer, or a
// file. Every call may throw MidiError (the MIDI library's failures) or
// OutputError (our own outputs' failures); nothing else escapes.
#ifndef WIRETUNE_MIDI_MIDI_OUTPUT_H_
#define WIRETUNE_MIDI_MIDI_OUTPUT_H_

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace wiretune {

// The byte buffer every message is built in and sent from.
using MidiMessage = std::vector<unsigned char>;

// A failure of a MIDI output, carrying the library's or our own text.
class MidiError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;

  // Writes the text the way the MIDI library presents its own errors: a
  // blank line before and after, so it stands out from the dialog.
  void printMessage(std::ostream& err) const {
    err << '\n' << what() << "\n\n";
  }
};

// A failure of one of our own outputs (a file that cannot be written, a
// SoundFont that cannot be loaded): reported as one line, not as a library
// error.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class MidiOutput {
 public:
  virtual ~MidiOutput() = default;

  // Opens output port `port` (numbered from 0). Outputs with no ports (files,
  // the built-in synthesizer) accept any number and do nothing.
  virtual void openPort(unsigned int port) = 0;
  // Opens a port of that name that other programs can connect to.
  virtual void openVirtualPort(const std::string& name) = 0;
  virtual unsigned int portCount() = 0;
  virtual std::string portName(unsigned int port) = 0;

  // Sends the buffer's current length as one message, in call order. Short
  // messages must not wait on the device.
  virtual void sendMessage(const MidiMessage& message) = 0;

  // Ends the output: closes the port, delivers what the back end still holds
  // and, for files, makes the written file appear under its name. Called once,
  // on every path that ends a run once the output was constructed.
  virtual void close() = 0;

  // A one-line description for verbose output, such as "JACK port 0 (x:in)".
  virtual std::string describe() = 0;

  // Makes the files being written belong to that user and group, for a run
  // that gives up root. Outputs that write no file do nothing.
  virtual void giveFilesTo(unsigned int /*user*/, unsigned int /*group*/) {}
};

// An output with no ports to choose (a file, the built-in synthesizer):
// opening one does nothing and there are none to list.
class PortlessOutput : public MidiOutput {
 public:
  void openPort(unsigned int) override {}
  void openVirtualPort(const std::string&) override {}
  unsigned int portCount() override { return 0; }
  std::string portName(unsigned int) override { return std::string(); }
};

}  // namespace wiretune

#endif  // WIRETUNE_MIDI_MIDI_OUTPUT_H_
