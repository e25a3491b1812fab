// The outputs a run can ask for on its command line (besides the MIDI port,
// which plays when no other output is named): each is one row of a table
// (output_table.cc), with its option, its help and the function that makes
// it. A new output is its own file and one row.
#ifndef WIRETUNE_OUTPUT_OUTPUT_KIND_H_
#define WIRETUNE_OUTPUT_OUTPUT_KIND_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "midi/midi_sink.h"
#include "output/file_sink.h"
#include "packet/player_event.h"

namespace wiretune {

// Debian's timgm6mb-soundfont (or another GM SoundFont chosen through the
// alternatives system) installs itself here.
inline constexpr char kDefaultSoundFontPath[] =
    "/usr/share/sounds/sf2/default-GM.sf2";

// How a run's voices sound: by voice, the default voice's first.
struct VoiceTrack {
  std::string name;
  int channel = 0;
  // Its instrument's name, or "drums"; empty while the dialog has still to
  // choose it (the default voice's).
  std::string sound = "";
  // Its place, -64 (left) to 63 (right), when it sets one.
  std::optional<int> pan = std::nullopt;
};

// What a run tells every output it makes, besides the output's own value.
struct OutputContext {
  // What files stamp their events with: the render clock or the real one.
  Clock* clock = nullptr;
  std::string soundFont = kDefaultSoundFontPath;  // --soundfont
  bool oscBytes = false;                          // --osc-bytes
  // The picture's title: the capture's file name, or the adapter's.
  std::string title;
  // The voices' names and channels, the default voice's first; empty when
  // the run has no voices and no output needs a legend.
  std::vector<VoiceTrack> voices;
  // Whether the run has voices (a MIDI file then has a track each).
  bool withVoices = false;
  // Whether packets are captured as they play (an adapter, sFlow's
  // collector), rather than read from a file.
  bool liveInput = false;
  // --web-host: names the page's server answers to besides its own.
  std::vector<std::string> webHosts;
};

// An output that was made: the sink, and, where the same object is one,
// the file it writes and where packets go.
struct MadeOutput {
  std::unique_ptr<MidiSink> sink;
  FileSink* file = nullptr;
  PlayerListener* listener = nullptr;
  // -v: what it is ("WAV file out.wav (SOUNDFONT)"), and what it has to say
  // of itself once closed (empty for nothing).
  std::string description;
  std::function<std::string()> summary = nullptr;
  // A line the run says as soon as the output is made, -v or not (where to
  // open the page); empty for none.
  std::string notice = "";
  // For an output heard elsewhere (a page): whether someone listens yet. A
  // capture file waits for it before it plays, saying `waiting`, so that
  // the listener hears it from the start. Null for the others.
  std::function<bool()> listened = nullptr;
  std::string waiting = "";
  // Told once the run has ended normally and every file was kept, before
  // the outputs close: what an output says of the end (OSC's
  // /wiretune/end), never said of a run that failed. Empty for nothing.
  std::function<void()> endedNormally = nullptr;
};

struct OutputKind {
  const char* option;     // "--wav"
  const char* valueName;  // "FILE"; null for a flag that takes none
  const char* help;
  bool repeatable;  // given again, another output of the kind
  bool writesFile;  // its value names a file the run writes
  // Heard as it plays, so the run must play in real time, never render
  // faster (the synthesizer, OSC to a patch).
  bool live;
  // Throws OutputFailure when it cannot be made.
  MadeOutput (*make)(const std::string& value, const OutputContext& context);
  // Reads the SoundFont, which no written file may then replace.
  bool readsSoundFont = false;
};

// The table, in the order --help lists the options.
const std::vector<OutputKind>& outputKinds();

// One output a run asks for: its kind and its value (empty for a flag).
struct RequestedOutput {
  const OutputKind* kind = nullptr;
  std::string value;
};

}  // namespace wiretune

#endif  // WIRETUNE_OUTPUT_OUTPUT_KIND_H_
