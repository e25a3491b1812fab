// Several outputs played as one, such as a MIDI file recorded beside a port.
#ifndef WIRETUNE_MIDI_FANOUT_OUTPUT_H_
#define WIRETUNE_MIDI_FANOUT_OUTPUT_H_

#include <memory>
#include <string>
#include <vector>

#include "midi/midi_output.h"

namespace wiretune {

class FanOutOutput : public MidiOutput {
 public:
  // The first output is the one whose ports are listed and chosen from; put
  // the port output (if any) first.
  explicit FanOutOutput(std::vector<std::unique_ptr<MidiOutput>> outputs);

  // Each forwards to every output in order; the first failure propagates.
  void openPort(unsigned int port) override;
  void openVirtualPort(const std::string& name) override;
  void sendMessage(const MidiMessage& message) override;

  // Answered by the first output (no ports when there is none).
  unsigned int portCount() override;
  std::string portName(unsigned int port) override;

  // Closes every output, even when one fails, so each file still appears;
  // then rethrows the first failure.
  void close() override;

  // The outputs' descriptions, joined by " and ".
  std::string describe() override;
  void giveFilesTo(unsigned int user, unsigned int group) override {
    for (auto& output : outputs_) output->giveFilesTo(user, group);
  }

 private:
  std::vector<std::unique_ptr<MidiOutput>> outputs_;
};

}  // namespace wiretune

#endif  // WIRETUNE_MIDI_FANOUT_OUTPUT_H_
