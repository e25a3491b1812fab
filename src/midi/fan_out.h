// Several outputs played as one, such as a MIDI file recorded beside a port.
#ifndef WIRETUNE_MIDI_FAN_OUT_H_
#define WIRETUNE_MIDI_FAN_OUT_H_

#include <memory>
#include <string>
#include <vector>

#include "midi/midi_sink.h"

namespace wiretune {

class FanOut : public MidiSink {
 public:
  // Each message goes to the outputs in the order they were added.
  void add(std::unique_ptr<MidiSink> output);
  bool empty() const { return outputs_.empty(); }

  // The first failure propagates; the outputs after it miss that message,
  // and the output that failed takes no message from then on (the others
  // may still be told to stop what sounds).
  void send(const MidiMessage& message) override;

  // Closes every output, even when one fails, so each file still appears;
  // false with the reasons, joined by "; ", when any failed. Those closed
  // already (closeFirst) are not closed again.
  bool close(std::string* error) override;

  // Closes those of `outputs` (added here) that are not closed yet, ahead of
  // the others, as close() does: for what the others are to say to depend
  // on how these ended.
  bool closeFirst(const std::vector<const MidiSink*>& outputs,
                  std::string* error);

 private:
  bool closeOne(std::size_t index, std::string* error);

  std::vector<std::unique_ptr<MidiSink>> outputs_;
  std::vector<char> failed_;  // by output
  std::vector<char> closed_;  // by output
};

}  // namespace wiretune

#endif  // WIRETUNE_MIDI_FAN_OUT_H_
