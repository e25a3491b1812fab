// A MIDI output for tests: records every call and can be told to fail.
#ifndef WIRETUNE_MIDI_RECORDING_MIDI_OUTPUT_H_
#define WIRETUNE_MIDI_RECORDING_MIDI_OUTPUT_H_

#include <string>
#include <vector>

#include "midi/midi_output.h"
#include "testing/event_log.h"

namespace wiretune {

class RecordingMidiOutput : public MidiOutput {
 public:
  explicit RecordingMidiOutput(EventLog* log = nullptr) : log_(log) {}

  // Faults to inject: a failing open, or a failing send once `sendsBefore
  // Failure` sends have gone through (negative: never).
  bool failOpen = false;
  int sendsBeforeFailure = -1;
  std::vector<std::string> ports = {"Synth input"};
  // Off: only count sends, for runs of millions of messages.
  bool keepMessages = true;

  // What happened.
  std::size_t sendCount = 0;
  std::vector<MidiMessage> sent;
  std::vector<std::string> sentHex;
  int openedPort = -1;
  std::string openedVirtual;
  int closeCount = 0;
  int filesGivenTo = -1;  // the user, once giveFilesTo was called

  void openPort(unsigned int port) override {
    if (failOpen) throw MidiError("no MIDI output port to open");
    openedPort = static_cast<int>(port);
  }
  void openVirtualPort(const std::string& name) override {
    if (failOpen) throw MidiError("cannot open a virtual port");
    openedVirtual = name;
  }
  unsigned int portCount() override {
    return static_cast<unsigned int>(ports.size());
  }
  std::string portName(unsigned int port) override {
    if (port >= ports.size()) throw MidiError("no such port");
    return ports[port];
  }
  void sendMessage(const MidiMessage& message) override {
    if (sendsBeforeFailure == 0) throw MidiError("the MIDI device went away");
    if (sendsBeforeFailure > 0) --sendsBeforeFailure;
    ++sendCount;
    if (!keepMessages) return;
    sent.push_back(message);
    sentHex.push_back(hexBytes(message.data(), message.size()));
    if (log_) log_->push_back("midi " + sentHex.back());
  }
  void close() override { ++closeCount; }
  void giveFilesTo(unsigned int user, unsigned int) override {
    filesGivenTo = static_cast<int>(user);
  }
  std::string describe() override { return "recording output"; }

 private:
  EventLog* log_;
};

}  // namespace wiretune

#endif  // WIRETUNE_MIDI_RECORDING_MIDI_OUTPUT_H_
