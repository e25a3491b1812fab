#include "midi/rtmidi_output.h"

#include <RtMidi.h>

#include <chrono>
#include <thread>
#include <utility>

#include "midi/library_threads.h"

namespace wiretune {
namespace {

// Runs one library call, turning the library's error into ours so that no
// other file needs the library's header.
template <typename Call>
auto guarded(Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const RtMidiError& error) {
    throw MidiError(error.getMessage());
  }
}

const char* apiName(RtMidi::Api api) {
  switch (api) {
    case RtMidi::LINUX_ALSA:
      return "ALSA";
    case RtMidi::UNIX_JACK:
      return "JACK";
    default:
      return "MIDI";
  }
}

class RtMidiOutput : public MidiOutput {
 public:
  explicit RtMidiOutput(MidiApi api)
      : midi_(guarded([api] {
          const SignalsHeldBack held;
          switch (api) {
            case MidiApi::kAlsa:
              return std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA,
                                                 "wiretune");
            case MidiApi::kJack:
              return std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "wiretune");
            case MidiApi::kDefault:
              break;
          }
          return std::make_unique<RtMidiOut>();
        })) {}

  void openPort(unsigned int port) override {
    guarded([&] {
      const SignalsHeldBack held;
      midi_->openPort(port);
      // Read after opening: the name is only worth anything once the open
      // succeeded, and asking may fail on some back ends.
      opened_ = "port " + std::to_string(port);
      std::string name = midi_->getPortName(port);
      if (!name.empty()) opened_ += " (" + name + ")";
    });
  }

  void openVirtualPort(const std::string& name) override {
    guarded([&] {
      const SignalsHeldBack held;
      midi_->openVirtualPort(name);
    });
    opened_ = "virtual port " + name;
  }

  unsigned int portCount() override {
    return guarded([&] { return midi_->getPortCount(); });
  }

  std::string portName(unsigned int port) override {
    return guarded([&] { return midi_->getPortName(port); });
  }

  void sendMessage(const MidiMessage& message) override {
    guarded([&] { midi_->sendMessage(&message); });
  }

  // Destroying the object closes the port; some back ends only deliver the
  // last messages then.
  void close() override {
    if (!midi_) return;
    if (midi_->getCurrentApi() == RtMidi::UNIX_JACK) {
      // Closing the port hands the last messages to the port and
      // unregisters it in the same JACK cycle, which can disconnect it
      // before the receivers of that cycle have read them: the end of a
      // run (the closing message) was lost now and then. A few cycles
      // first let every receiver take them.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // RtMidi 5.0 frees its JACK ring buffer before it closes the client,
      // while the client's process callback may still be reading it (an
      // occasional crash on exit). Once the port is closed a new callback
      // does nothing; the pause lets one already running finish.
      guarded([&] { midi_->closePort(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    midi_.reset();
  }

  std::string describe() override {
    std::string text = midi_ ? apiName(midi_->getCurrentApi()) : "MIDI";
    text += opened_.empty() ? " (no port open)" : " " + opened_;
    return text;
  }

 private:
  std::unique_ptr<RtMidiOut> midi_;
  std::string opened_;
};

}  // namespace

std::unique_ptr<MidiOutput> makeRtMidiOutput(MidiApi api) {
  return std::make_unique<RtMidiOutput>(api);
}

}  // namespace wiretune
