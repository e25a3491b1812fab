// A MIDI output for tests: a port that records every call and can be told
// to fail.
#ifndef WIRETUNE_TESTING_RECORDING_OUTPUT_H_
#define WIRETUNE_TESTING_RECORDING_OUTPUT_H_

#include <string>
#include <vector>

#include "midi/midi_port.h"
#include "testing/event_log.h"

namespace wiretune {

class RecordingOutput : public MidiPort {
 public:
  explicit RecordingOutput(EventLog* log = nullptr) : log_(log) {}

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
  int handedTo = -1;  // the user a file standing in front was handed to

  std::vector<std::string> portNames() override { return ports; }
  bool open(unsigned int port, std::string* error) override {
    if (failOpen) {
      *error = "no MIDI output port to open";
      return false;
    }
    openedPort = static_cast<int>(port);
    return true;
  }
  bool openVirtual(const std::string& name, std::string* error) override {
    if (failOpen) {
      *error = "cannot open a virtual port";
      return false;
    }
    openedVirtual = name;
    return true;
  }
  void send(const MidiMessage& message) override {
    if (sendsBeforeFailure == 0) throw MidiError("the MIDI device went away");
    if (sendsBeforeFailure > 0) --sendsBeforeFailure;
    ++sendCount;
    if (!keepMessages) return;
    sent.push_back(message);
    sentHex.push_back(hexBytes(message.data(), message.size()));
    if (log_) log_->push_back("midi " + sentHex.back());
  }
  bool close(std::string*) override {
    ++closeCount;
    return true;
  }
  std::string describe() override { return "recording output"; }

 private:
  EventLog* log_;
};

}  // namespace wiretune

#endif  // WIRETUNE_TESTING_RECORDING_OUTPUT_H_
