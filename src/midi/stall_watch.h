// Watches an output's sends from a thread of its own. RtMidi's JACK back end
// never returns from a send once its server is gone: it spins, waiting for
// room in a buffer nobody empties. A send still running after the limit
// means the output stopped responding; the watcher says so on standard error
// and ends the process with status 1, since the stuck thread cannot. It only
// observes: every send still happens on the caller's thread.
#ifndef WIRETUNE_MIDI_STALL_WATCH_H_
#define WIRETUNE_MIDI_STALL_WATCH_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "midi/midi_output.h"

namespace wiretune {

class StallWatch : public MidiOutput {
 public:
  StallWatch(std::unique_ptr<MidiOutput> output,
             std::chrono::milliseconds limit);
  ~StallWatch() override;

  void openPort(unsigned int port) override { output_->openPort(port); }
  void openVirtualPort(const std::string& name) override {
    output_->openVirtualPort(name);
  }
  unsigned int portCount() override { return output_->portCount(); }
  std::string portName(unsigned int port) override {
    return output_->portName(port);
  }
  void sendMessage(const MidiMessage& message) override;
  void close() override;
  std::string describe() override { return output_->describe(); }
  void giveFilesTo(unsigned int user, unsigned int group) override {
    output_->giveFilesTo(user, group);
  }

 private:
  void watch();

  std::unique_ptr<MidiOutput> output_;
  const std::chrono::milliseconds limit_;
  // Steady-clock time the running send started, 0 when none runs.
  std::atomic<std::int64_t> sendStartedNanos_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace wiretune

#endif  // WIRETUNE_MIDI_STALL_WATCH_H_
