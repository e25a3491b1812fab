#include "output/rtmidi_port.h"

#include <RtMidi.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <thread>
#include <utility>
#include <vector>

#include "base/library_threads.h"
#include "base/quiet_stderr.h"
#include "base/stall_watch.h"
#include "output/jack_watch.h"

namespace wiretune {
namespace {

// Three seconds without a send returning: the output is gone.
constexpr auto kStallLimit = std::chrono::seconds(3);

// RtMidi's texts name its classes and methods ("MidiOutJack::openPort: JACK
// error creating port"); a user is told the back end instead, in one line
// of ours: "JACK MIDI: JACK error creating port".
std::string inOurWords(const std::string& text) {
  const std::size_t scope = text.find("::");
  const std::size_t colon = text.find(": ");
  if (scope == std::string::npos || colon == std::string::npos ||
      scope > colon || text.find(' ') < scope) {
    return text;
  }
  const std::string where = text.substr(0, scope);
  const char* backEnd = where.find("Alsa") != std::string::npos   ? "ALSA"
                        : where.find("Jack") != std::string::npos ? "JACK"
                                                                  : "MIDI";
  std::string said = text.substr(colon + 2);
  while (!said.empty() &&
         (said.back() == '.' || said.back() == '\n' || said.back() == ' ')) {
    said.pop_back();
  }
  return std::string(backEnd) + " MIDI: " + said;
}

// What RtMidi reports through its error callback during one call. With the
// callback set the library neither prints nor throws: each error is told
// once, by whoever handles the call's failure. Warnings (a port number out
// of range, a server not running) wait until the call is over, and are
// then told in our words, once each, unless the call's caller explains
// the same thing better (see RtMidiPort::portNames).
struct Reported {
  std::string error;
  std::vector<std::string> warnings;
  std::string lastWarning;

  void tellWarnings() {
    for (const std::string& warning : warnings) {
      std::cerr << "wiretune: " << warning << '\n' << std::flush;
    }
    warnings.clear();
  }
};

void onError(RtMidiError::Type type, const std::string& text, void* data) {
  Reported& reported = *static_cast<Reported*>(data);
  if (type == RtMidiError::DEBUG_WARNING) return;
  if (type == RtMidiError::WARNING) {
    if (text == reported.lastWarning) return;
    reported.lastWarning = text;
    reported.warnings.push_back(inOurWords(text));
    return;
  }
  if (reported.error.empty()) reported.error = inOurWords(text);
}

// Makes library calls; the one place the library's error is caught, so
// that no other file needs the library's header. False with its text.
template <typename Call>
bool attempt(Call&& call, Reported& reported, std::string* error) {
  reported.error.clear();
  try {
    call();
  } catch (const RtMidiError& failure) {
    reported.error = inOurWords(failure.getMessage());
  }
  if (reported.error.empty()) return true;
  *error = reported.error;
  return false;
}

// The same, for calls whose failure ends the run: thrown as ours.
template <typename Call>
void guarded(Call&& call, Reported& reported) {
  std::string error;
  const bool done = attempt(std::forward<Call>(call), reported, &error);
  reported.tellWarnings();
  if (!done) throw MidiError(error);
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

// Where ALSA's sequencer is reached; virtual machines and containers often
// have none.
constexpr char kAlsaSequencer[] = "/dev/snd/seq";

// Until the object exists no callback can be set: what RtMidi prints of a
// failure here is kept off the console (the failure is thrown and told
// once), with what the libraries beneath it print.
std::unique_ptr<RtMidiOut> construct(MidiApi api) {
  JackWatch::quietLibrary();
  std::unique_ptr<RtMidiOut> midi;
  Reported none;
  std::string error;
  const bool made = attempt(
      [&] {
        const QuietStderr quiet;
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
      },
      none, &error);
  if (made) return midi;
  // Without a sequencer the library says only that ALSA failed: say what is
  // missing, and what plays without it.
  if (api != MidiApi::kJack && access(kAlsaSequencer, F_OK) != 0) {
    throw MidiError(error,
                    std::string("no ALSA sequencer here (") + kAlsaSequencer +
                        " is missing): --synth plays through the built-in "
                        "synthesizer, --wav and --midi-file write files, and "
                        "--midi-api jack plays to a running JACK server");
  }
  throw MidiError(error);
}

class RtMidiPort : public MidiPort {
 public:
  explicit RtMidiPort(MidiApi api)
      : midi_(construct(api)), watch_(kStallLimit) {
    midi_->setErrorCallback(&onError, &reported_);
  }
  ~RtMidiPort() override {
    std::string ignored;
    shutDown(&ignored);
  }

  // On JACK an empty list may also mean that no server runs (RtMidi only
  // warns then): that is said as the cause, with what plays without one,
  // instead of the library's warning and a list of no ports.
  std::vector<std::string> portNames() override {
    std::vector<std::string> names;
    std::string error;
    const bool listed = attempt(
        [&] {
          const unsigned int count = midi_->getPortCount();
          for (unsigned int port = 0; port < count; ++port) {
            names.push_back(midi_->getPortName(port));
          }
        },
        reported_, &error);
    if (names.empty() && midi_->getCurrentApi() == RtMidi::UNIX_JACK &&
        !JackWatch::serverRuns()) {
      reported_.warnings.clear();
      throw MidiError(
          "JACK MIDI: no JACK server is running",
          "no JACK server is running to play to: start one with a "
          "synthesizer on it (fluidsynth -a jack -m jack), or --synth plays "
          "through the built-in synthesizer, and --wav and --midi-file write "
          "files");
    }
    reported_.tellWarnings();
    if (!listed) throw MidiError(error);
    return names;
  }

  bool open(unsigned int port, std::string* error) override {
    const SignalsHeldBack held;
    const bool opened =
        attempt([&] { midi_->openPort(port); }, reported_, error);
    reported_.tellWarnings();
    if (!opened) return false;
    watchJack();
    // Asked after opening: the name is only worth anything once the open
    // succeeded, and asking may fail on some back ends.
    std::string name;
    std::string ignored;
    attempt([&] { name = midi_->getPortName(port); }, reported_, &ignored);
    reported_.tellWarnings();
    opened_ = "port " + std::to_string(port);
    if (!name.empty()) opened_ += " (" + name + ")";
    return true;
  }

  bool openVirtual(const std::string& name, std::string* error) override {
    const SignalsHeldBack held;
    const bool opened =
        attempt([&] { midi_->openVirtualPort(name); }, reported_, error);
    reported_.tellWarnings();
    if (!opened) return false;
    watchJack();
    opened_ = "virtual port " + name;
    return true;
  }

  void send(const MidiMessage& message) override {
    if (watchingJack_) {
      // A JACK server that has gone takes no more, though RtMidi would go on
      // handing it messages.
      const std::string trouble = jack_.trouble();
      if (!trouble.empty()) {
        serverGone_ = true;
        throw OutputError(trouble + "; the MIDI output is gone");
      }
    }
    watch_.watch(
        [&] { guarded([&] { midi_->sendMessage(&message); }, reported_); });
  }

  bool close(std::string* error) override { return shutDown(error); }

  std::string describe() override {
    std::string text = apiName(midi_->getCurrentApi());
    text += opened_.empty() ? " (no port open)" : " " + opened_;
    return text;
  }

 private:
  // On JACK, a watcher of the server too; playing goes on without one.
  void watchJack() {
    if (midi_->getCurrentApi() != RtMidi::UNIX_JACK || watchingJack_) return;
    std::string ignored;
    watchingJack_ = jack_.start(&ignored);
  }

  // Destroying the object closes the port; some back ends only deliver the
  // last messages then. Closing would wait for ever on a JACK server that
  // is gone or stopped: the port is abandoned then, and false returned (with
  // the reason, unless a send told it). Every closing call is watched, for
  // a server that stops while it is being closed.
  bool shutDown(std::string* error) {
    if (!midi_) return true;
    if (serverGone_) {
      abandon();
      return false;
    }
    const bool jack = midi_->getCurrentApi() == RtMidi::UNIX_JACK;
    if (jack) {
      // Closing the port hands the last messages to the port and
      // unregisters it in the same JACK cycle, which can disconnect it
      // before the receivers of that cycle have read them: the end of a
      // run (the closing message) was lost now and then. A few cycles
      // first let every receiver take them.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A server that stopped since the last send, too lately for the send
    // to tell, runs no cycle now.
    if (watchingJack_ && !jack_.answers()) {
      *error = jack_.trouble();
      if (error->empty()) *error = "the JACK server stopped responding";
      *error += "; the MIDI output is gone";
      abandon();
      return false;
    }
    if (jack) {
      // RtMidi 5.0 frees its JACK ring buffer before it closes the client,
      // while the client's process callback may still be reading it (an
      // occasional crash on exit). Once the port is closed a new callback
      // does nothing; the pause lets one already running finish.
      // A failure here leaves nothing to do: the object goes next.
      std::string ignored;
      watch_.watch([&] {
        attempt([&] { midi_->closePort(); }, reported_, &ignored);
        reported_.tellWarnings();
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    watch_.watch([&] {
      midi_.reset();
      jack_.close();
    });
    return true;
  }

  // Leaves the library's object, and the server's watcher, to the end of
  // the process: kept where a leak checker sees them held.
  void abandon() {
    static auto* const abandoned = new std::vector<RtMidiOut*>;
    abandoned->push_back(midi_.release());
    watch_.watch([&] { jack_.close(); });
  }

  Reported reported_;
  std::unique_ptr<RtMidiOut> midi_;
  StallWatch watch_;
  JackWatch jack_;
  bool watchingJack_ = false;
  bool serverGone_ = false;
  std::string opened_;
};

}  // namespace

std::unique_ptr<MidiPort> makeRtMidiPort(MidiApi api) {
  return std::make_unique<RtMidiPort>(api);
}

}  // namespace wiretune
