/*
 * Presents a list of owned outputs as a single one by looping over them in list order. Opening,
 * sending and closing reach the whole list, while questions about ports go to the first output
 * alone.
 */
#include "midi/fanout_output.h"

#include <exception>
#include <utility>

namespace wiretune {

FanOutOutput::FanOutOutput(std::vector<std::unique_ptr<MidiOutput>> outputs)
    : outputs_(std::move(outputs)) {}

// When one output throws, those before it stay open and those after it are not tried.
void FanOutOutput::openPort(unsigned int port) {
  for (auto& output : outputs_) output->openPort(port);
}

void FanOutOutput::openVirtualPort(const std::string& name) {
  for (auto& output : outputs_) output->openVirtualPort(name);
}

void FanOutOutput::sendMessage(const MidiMessage& message) {
  for (auto& output : outputs_) output->sendMessage(message);
}

unsigned int FanOutOutput::portCount() {
  return outputs_.empty() ? 0 : outputs_.front()->portCount();
}

std::string FanOutOutput::portName(unsigned int port) {
  return outputs_.empty() ? std::string() : outputs_.front()->portName(port);
}

void FanOutOutput::close() {
  std::exception_ptr firstFailure;
  for (auto& output : outputs_) {
    try {
      output->close();
    } catch (...) {
      // Later failures are dropped: if the first and third outputs throw, the caller sees the
      // first one's exception.
      if (!firstFailure) firstFailure = std::current_exception();
    }
  }
  if (firstFailure) std::rethrow_exception(firstFailure);
}

std::string FanOutOutput::describe() {
  std::string text;
  for (auto& output : outputs_) {
    if (!text.empty()) text += " and ";
    text += output->describe();
  }
  return text;
}

}  // namespace wiretune
