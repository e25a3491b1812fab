// The outputs a command line can name, one row each, in the order --help
// lists them. The MIDI port is not a row: it plays when no row is named,
// or when its own options ask for it (control/options.h, wantsPort).
#include "output/midi_file_output.h"
#include "output/osc_output.h"
#include "output/output_kind.h"
#include "output/picture_output.h"
#include "output/synth_output.h"
#include "output/wav_output.h"
#include "output/web_output.h"

namespace wiretune {

const std::vector<OutputKind>& outputKinds() {
  static const std::vector<OutputKind> kinds = {
      {"--web", "[ADDR:]PORT",
       "serve a page that plays and draws the run in a browser, on "
       "127.0.0.1 unless ADDR is given; it prints the address to open, "
       "with its token",
       false, false, true, makeWebOutput},
      {"--synth", nullptr,
       "play through the built-in synthesizer to the audio output", false,
       false, true, makeSynthOutput, true},
      {"--wav", "FILE",
       "render through the built-in synthesizer into a WAV file", false, true,
       false, makeWavOutput, true},
      {"--midi-file", "FILE",
       "write every message with its time to a Standard MIDI File (with "
       "voices, a track each)",
       false, true, false, makeMidiFileOutput},
      {"--picture", "FILE.svg", "draw the run as a piano roll into an SVG file",
       false, true, false, makePictureOutput},
      {"--osc", "URL",
       "send notes and packet facts as OSC messages over UDP to "
       "osc.udp://HOST:PORT/, HOST:PORT or PORT (on this machine); repeatable",
       true, false, true, makeOscOutputTo},
  };
  return kinds;
}

}  // namespace wiretune
