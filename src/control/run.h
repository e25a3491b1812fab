// The objects of one run, and the steps runPlayer takes with them. Only the
// player's files include this: the steps do their work and answer with
// plain outcomes, and runPlayer (player.cc) turns them into the exit status.
//
//   player.cc       the story, the dialog's and the capture's steps
//   run_outputs.cc  the outputs: checked, made, the port opened, closed
//   run_voices.cc   the voices: read, their filters compiled, given their
//                   parts and instruments
//   run_report.cc   what the run says: listings, failures, the summary
#ifndef WIRETUNE_CONTROL_RUN_H_
#define WIRETUNE_CONTROL_RUN_H_

#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/exit_status.h"
#include "base/render_clock.h"
#include "capture/capture_phase.h"
#include "control/options.h"
#include "control/player.h"
#include "control/show_lines.h"
#include "control/voice_filters.h"
#include "control/voices.h"
#include "midi/fan_out.h"
#include "output/file_sink.h"
#include "packet/packet_printer.h"
#include "sonify/packet_player.h"

namespace wiretune {

// The run's objects, made once the command line is understood and ended
// with the run. Outputs that were not closed are abandoned when it goes: a
// port is closed, a file never appears.
struct Run {
  Run(const Options& given, Platform& on)
      : options(given),
        platform(on),
        console(on.console),
        // A recording (a capture file, or one arriving on standard input)
        // played only into files need not wait for its pauses: they
        // advance the files' clock instead, and a pipe is read as fast as
        // its writer fills it. OSC is heard as it comes, so a patch hears
        // the music at its tempo.
        rendering(given.input.recorded() && !given.playsLive()),
        clock(rendering ? static_cast<Clock&>(renderClock) : on.realClock),
        printer(on.console.out),
        stage{outputs, message, clock, printer, on.interruptSignal},
        player(stage),
        showLines(printer) {}

  int interruptStatus() const {
    return kExitSignalBase + platform.interruptSignal;
  }
  // What inputs open with.
  InputSeams seams() const { return {platform.capture, platform.sockets}; }

  const Options& options;
  Platform& platform;
  Console& console;
  // Where the prompts are answered: the console, or the terminal when
  // standard input carries the capture.
  std::unique_ptr<std::istream> terminal;
  std::optional<Console> dialog;
  std::optional<Account> account;  // -Z: who the run becomes
  std::vector<VoiceDefinition> voices;
  CaptureRequest request;
  // The input, once open: before anything plays (a capture, the
  // collector's port), or, live, once the cue has gone; let go once its
  // packets are played.
  std::unique_ptr<CaptureHandle> opened;
  // The optional voices its link types left out, for the run to tell.
  std::vector<LeftOutVoice> leftOut;
  const bool rendering;
  RenderClock renderClock;
  Clock& clock;
  FanOut outputs;
  MidiPort* port = nullptr;
  std::vector<FileSink*> files;
  // -v: what each output besides the port is, in the order they were made.
  std::vector<std::string> descriptions;
  // What outputs have to say of themselves at the end (-v), and what they
  // say of a normal end.
  std::vector<std::function<std::string()>> summaries;
  // Outputs heard elsewhere, which a capture file waits for before it
  // plays: whether someone listens, and what the run says meanwhile.
  std::vector<std::pair<std::function<bool()>, std::string>> awaited;
  std::vector<std::function<void()>> endings;
  MidiMessage message;
  PacketPrinter printer;
  PlaybackSettings settings;
  Stage stage;
  PacketPlayer player;
  ShowLines showLines;  // --show
};

// One line of ours on standard error.
void reportOurs(Console& console, const std::string& text);

// run_outputs.cc

// The files the options ask to write, each with the option that names it.
std::vector<std::pair<std::string, std::string>> outputFiles(
    const Options& options);
// False, with why said, when a file written would replace a file the run
// reads (the capture, the voices file, the SoundFont), or a file another
// output writes.
bool checkOutputFiles(Run& run);
// Makes every output the options ask for. Throws OutputFailure.
void makeOutputs(Run& run);
// Opens the port the options ask for, if a port is wanted; false, with why
// said, when it names none or cannot be opened.
bool openPort(Run& run);
// -v: what plays the run.
std::string outputsText(Run& run);
// What is said when the MIDI back end has no port at all to play to: that
// nothing would hear the run, and what plays instead.
std::string noPortText(MidiApi api);
// Ends the outputs, keeping what they were sent: the files first, then,
// when the run `endedNormally` and every file was kept, what the others say
// of a normal end, and the others. False, with why said, when a file could
// not be completed.
bool closeOutputs(Run& run, bool endedNormally);

// run_voices.cc

// Reads the voices (the file's, then --voice's) and gives each a channel;
// false, with what is wrong and where said, before anything plays. False
// too, saying nothing, when an interrupt ends the wait for a voices file
// that is a pipe.
bool loadVoices(Run& run);
// The voices' filters, compiled for the opened input's link types into the
// player's chooser. The optional voices they cannot apply to are left out,
// each said in a line: with `drop`, before anything is set up for them,
// they leave the run too (the others keep their order, and take the
// channels again); otherwise they stay, matching nothing. False, with
// `result` telling why, when a filter is refused or an interrupt ends a
// compile.
bool chooseVoices(Run& run, bool drop, CaptureResult* result);
// Each voice's part in the player, with its sound resolved once the dialog
// has answered (the run's settings are final): the default voice's, with
// its instrument `program`, and each voice's.
void setUpParts(Run& run, int program);
// The voices' instruments, after the opening and before the first packet.
void playVoicePrograms(Run& run);

// run_report.cc

// -D: prints the adapter list; kEnded, kListFailed or kNoAdapters.
CaptureEnd listInterfaces(Run& run);
// Says how a capture ended, on its stream and in its words (nothing for a
// normal end or an interrupt): the console's own line where it has one
// ("Error opening adapter", "No interfaces found!"), and one of ours on
// standard error.
void tellCaptureEnd(Run& run, const CaptureResult& result);
// -v: what the input, once open, has to say of itself (where a collector
// listens, and the room its socket got).
void tellListening(Run& run);
// Packets that were captured and not played: dropped before they could be
// read, or skipped for being too late.
std::uint64_t lost(Run& run, const CaptureResult& result);
std::string lossesText(Run& run, const CaptureResult& result);
// -v: what the run played.
void summarize(Run& run, const CaptureResult& result);

}  // namespace wiretune

#endif  // WIRETUNE_CONTROL_RUN_H_
