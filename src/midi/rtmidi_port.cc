#include "midi/rtmidi_port.h"

#include <RtMidi.h>

#include <chrono>
#include <thread>
#include <utility>

#include "midi/library_threads.h"
#include "midi/stall_watch.h"

namespace wiretune {
namespace {

// Three seconds without a send returning: the output is gone.
constexpr auto kStallLimit = std::chrono::seconds(3);

// Makes library calls; the one place the library's error is caught, so
// that no other file needs the library's header. False with its text.
template <typename Call>
bool attempt(Call&& call, std::string* error) {
  try {
    call();
    return true;
  } catch (const RtMidiError& failure) {
    *error = failure.getMessage();
    return false;
  }
}

// The same, for calls whose failure ends the walk: thrown as ours.
template <typename Call>
void guarded(Call&& call) {
  std::string error;
  if (!attempt(std::forward<Call>(call), &error)) throw MidiError(error);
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

std::unique_ptr<RtMidiOut> construct(MidiApi api) {
  std::unique_ptr<RtMidiOut> midi;
  guarded([&] {
    const SignalsHeldBack held;
    switch (api) {
      case MidiApi::kAlsa:
        midi = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, "wiretune");
        return;
      case MidiApi::kJack:
        midi = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "wiretune");
        return;
      case MidiApi::kDefault:
        break;
    }
    midi = std::make_unique<RtMidiOut>();
  });
  return midi;
}

class RtMidiPort : public MidiPort {
 public:
  explicit RtMidiPort(MidiApi api)
      : midi_(construct(api)), watch_(kStallLimit) {}
  ~RtMidiPort() override { shutDown(); }

  std::vector<std::string> portNames() override {
    std::vector<std::string> names;
    guarded([&] {
      const unsigned int count = midi_->getPortCount();
      for (unsigned int port = 0; port < count; ++port) {
        names.push_back(midi_->getPortName(port));
      }
    });
    return names;
  }

  bool open(unsigned int port, std::string* error) override {
    const SignalsHeldBack held;
    if (!attempt([&] { midi_->openPort(port); }, error)) return false;
    // Asked after opening: the name is only worth anything once the open
    // succeeded, and asking may fail on some back ends.
    std::string name;
    std::string ignored;
    attempt([&] { name = midi_->getPortName(port); }, &ignored);
    opened_ = "port " + std::to_string(port);
    if (!name.empty()) opened_ += " (" + name + ")";
    return true;
  }

  bool openVirtual(const std::string& name, std::string* error) override {
    const SignalsHeldBack held;
    if (!attempt([&] { midi_->openVirtualPort(name); }, error)) return false;
    opened_ = "virtual port " + name;
    return true;
  }

  void send(const MidiMessage& message) override {
    watch_.watch([&] { guarded([&] { midi_->sendMessage(&message); }); });
  }

  bool close(std::string*) override {
    shutDown();
    return true;
  }

  std::string describe() override {
    std::string text = apiName(midi_->getCurrentApi());
    text += opened_.empty() ? " (no port open)" : " " + opened_;
    return text;
  }

 private:
  // Destroying the object closes the port; some back ends only deliver the
  // last messages then.
  void shutDown() {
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
      // A failure here leaves nothing to do: the object goes next.
      std::string ignored;
      attempt([&] { midi_->closePort(); }, &ignored);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    midi_.reset();
  }

  std::unique_ptr<RtMidiOut> midi_;
  StallWatch watch_;
  std::string opened_;
};

}  // namespace

std::unique_ptr<MidiPort> makeRtMidiPort(MidiApi api) {
  return std::make_unique<RtMidiPort>(api);
}

}  // namespace wiretune
