// The command line. Options begin with '-'; what remains are the positional
// arguments, of which the second, when there are two or more, names the
// adapter.
#ifndef WIRETUNE_CONTROL_OPTIONS_H_
#define WIRETUNE_CONTROL_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "capture/input.h"
#include "control/voice_keys.h"
#include "midi/midi_port.h"
#include "output/output_kind.h"

namespace wiretune {

constexpr const char* kVersion = "0.1.0";

struct Options {
  std::vector<std::string> positional;

  // Input: -r, -i or the second positional argument, or the list path.
  Input input;
  std::string filter;           // -f
  std::uint64_t count = 0;      // -c
  std::uint64_t bufferKiB = 0;  // -B; 0: the default
  bool listInterfaces = false;  // -D

  // Settings, as typed (the dialog's clamps apply later). An instrument given
  // by name is its number in the list.
  std::optional<std::int32_t> instrument;
  // The sound options, as a voice's keys of the same names (voice_keys.h):
  // the dialog's five (--delay ... --hex, --scale) for every voice that
  // gives none of its own; the limits (--range, --length, --max-rate) for
  // the default voice, which keeps to none of its instrument's.
  VoiceKeys keys;

  // When packets play: each as soon as the one before has played its notes
  // and pauses, or at their capture's rhythm, `tempo` (--speed) times as
  // fast.
  bool captureTiming = false;
  double tempo = 1.0;
  std::optional<std::uint32_t> maxGapMs;
  std::optional<std::uint32_t> maxLagMs;

  // Voices, as given: the file's, then --voice's.
  std::optional<std::string> voicesFile;
  std::vector<std::string> voices;
  bool silenceUnmatched = false;

  // Output.
  bool midiApiGiven = false;
  MidiApi midiApi = MidiApi::kDefault;
  std::optional<std::string> port;
  std::optional<std::string> virtualPort;
  bool listPorts = false;
  // The outputs named, in the order the command line names them.
  std::vector<RequestedOutput> outputs;
  std::string soundFont = kDefaultSoundFontPath;
  bool oscBytes = false;
  std::vector<std::string> webHosts;  // --web-host
  bool webNow = false;                // --web-now

  bool show = false;  // a line per packet as it plays
  bool verbose = false;
  std::optional<std::string> user;  // -Z: who to become once capturing

  // Whether a MIDI port (not only files or the built-in synthesizer) is
  // wanted: the default when no other output is named.
  bool wantsPort() const {
    return midiApiGiven || port || virtualPort || outputs.empty();
  }
  // Whether an output is heard as it plays, so the run must keep real time.
  bool playsLive() const {
    if (wantsPort()) return true;
    for (const RequestedOutput& output : outputs) {
      if (output.kind->live) return true;
    }
    return false;
  }
};

enum class CommandLine {
  kRun,       // parsed: run as the options say
  kAnswered,  // --help or --version was answered
  kRefused,   // not understood; the reason is printed
};

CommandLine parseCommandLine(int argc, const char* const* argv,
                             Options& options, std::ostream& out,
                             std::ostream& err);

}  // namespace wiretune

#endif  // WIRETUNE_CONTROL_OPTIONS_H_
