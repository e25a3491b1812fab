#include "midi/fan_out.h"

#include <utility>

namespace wiretune {

void FanOut::add(std::unique_ptr<MidiSink> output) {
  outputs_.push_back(std::move(output));
  failed_.push_back(false);
}

void FanOut::send(const MidiMessage& message) {
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    if (failed_[i]) continue;
    // Marked failed for the length of the call: if it throws, the mark
    // stays, with no catch needed here.
    failed_[i] = true;
    outputs_[i]->send(message);
    failed_[i] = false;
  }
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
