#include "midi/fan_out.h"

#include <algorithm>
#include <utility>

namespace wiretune {

void FanOut::add(std::unique_ptr<MidiSink> output) {
  outputs_.push_back(std::move(output));
  failed_.push_back(false);
  closed_.push_back(false);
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

bool FanOut::closeOne(std::size_t index, std::string* error) {
  if (closed_[index]) return true;
  closed_[index] = true;
  std::string reason;
  if (outputs_[index]->close(&reason)) return true;
  if (!reason.empty()) {
    if (!error->empty()) *error += "; ";
    *error += reason;
  }
  return false;
}

bool FanOut::close(std::string* error) {
  bool closed = true;
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    if (!closeOne(i, error)) closed = false;
  }
  return closed;
}

bool FanOut::closeFirst(const std::vector<const MidiSink*>& outputs,
                        std::string* error) {
  bool closed = true;
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    const MidiSink* output = outputs_[i].get();
    if (std::find(outputs.begin(), outputs.end(), output) == outputs.end()) {
      continue;
    }
    if (!closeOne(i, error)) closed = false;
  }
  return closed;
}

}  // namespace wiretune
