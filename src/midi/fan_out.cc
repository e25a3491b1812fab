#include "midi/fan_out.h"

#include <utility>

namespace wiretune {

void FanOut::add(std::unique_ptr<MidiSink> output) {
  outputs_.push_back(std::move(output));
}

void FanOut::send(const MidiMessage& message) {
  for (auto& output : outputs_) output->send(message);
}

bool FanOut::close(std::string* error) {
  bool closed = true;
  for (auto& output : outputs_) {
    std::string reason;
    if (output->close(&reason)) continue;
    closed = false;
    if (reason.empty()) continue;
    if (!error->empty()) *error += "; ";
    *error += reason;
  }
  return closed;
}

}  // namespace wiretune
