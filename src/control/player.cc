#include "control/player.h"

#include <optional>
#include <string>
#include <vector>

#include "capture/capture_source.h"
#include "control/dialog.h"
#include "control/exit_status.h"
#include "control/options.h"
#include "control/port_choice.h"
#include "control/progress.h"
#include "midi/message_stream.h"
#include "midi/render_clock.h"
#include "sonify/hex_dump.h"

namespace wiretune {
namespace {

void reportOurs(Console& console, const std::string& text) {
  console.err << "wiretune: " << text << '\n' << std::flush;
}

int printAdapters(Platform& platform) {
  std::vector<AdapterInfo> adapters;
  if (!listAdapters(platform.capture, platform.console, adapters)) {
    return kExitFailure;
  }
  if (adapters.empty()) {
    platform.console.out
        << "\nNo interfaces found! Make sure WinPcap is installed.\n";
    return kExitCaptureFailure;
  }
  platform.console.out.flush();
  return kExitOk;
}

std::vector<std::string> portNames(MidiOutput& output) {
  std::vector<std::string> names;
  const unsigned int count = output.portCount();
  for (unsigned int port = 0; port < count; ++port) {
    names.push_back(output.portName(port));
  }
  return names;
}

int printPorts(const Options& options, Platform& platform) {
  try {
    std::unique_ptr<MidiOutput> output =
        platform.outputs.makePort(options.midiApi);
    platform.console.out << portListText(portNames(*output)) << std::flush;
    output->close();
    return kExitOk;
  } catch (const MidiError& error) {
    error.printMessage(platform.console.err);
    return kExitFailure;
  }
}

// The MIDI port first: it is the one that answers questions about ports.
std::unique_ptr<MidiOutput> makeOutputs(const Options& options,
                                        OutputFactory& factory, Clock& clock) {
  std::vector<std::unique_ptr<MidiOutput>> outputs;
  if (options.wantsPort()) outputs.push_back(factory.makePort(options.midiApi));
  if (options.synth) outputs.push_back(factory.makeSynth(options.soundFont));
  if (options.wavFile) {
    outputs.push_back(
        factory.makeWav(*options.wavFile, options.soundFont, clock));
  }
  if (options.midiFile) {
    outputs.push_back(factory.makeMidiFile(*options.midiFile, clock));
  }
  if (outputs.size() == 1) return std::move(outputs.front());
  return factory.combine(std::move(outputs));
}

// Opens the port the options ask for (port 0 unless told otherwise). False
// when --port names no single port; a failure to open throws MidiError.
bool openChosenPort(const Options& options, MidiOutput& output,
                    Console& console) {
  if (options.virtualPort) {
    console.out << '\n';
    output.openVirtualPort(*options.virtualPort);
    return true;
  }
  unsigned int port = 0;
  if (options.port) {
    std::string problem;
    const std::optional<unsigned int> chosen =
        choosePort(*options.port, portNames(output), problem);
    if (!chosen) {
      reportOurs(console, problem);
      return false;
    }
    port = *chosen;
  }
  openOutputPort(output, console.out, port);
  if (output.portCount() > port) {
    const std::string name = output.portName(port);
    if (isPassThroughPort(name)) {
      reportOurs(console, "port " + std::to_string(port) + " (" + name +
                              ") only passes messages on and plays nothing "
                              "by itself; choose a synthesizer's port with "
                              "--port (see --list-ports), or use --synth");
    }
  }
  return true;
}

// Closes the outputs, whichever way the run ends; a file that cannot be
// completed turns a success into a failure.
int closeOutputs(std::unique_ptr<MidiOutput>& outputs, int status,
                 Console& console) {
  try {
    outputs->close();
  } catch (const MidiError& error) {
    error.printMessage(console.err);
    if (status == kExitOk) status = kExitFailure;
  } catch (const OutputError& error) {
    reportOurs(console, error.what());
    if (status == kExitOk) status = kExitFailure;
  }
  outputs.reset();
  return status;
}

std::string summary(const CaptureResult& result, const PlayState& state,
                    Clock& clock) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f",
                static_cast<double>(clock.nowMicros()) / 1e6);
  return std::to_string(result.packets) + " packets, " +
         std::to_string(state.notesPlayed) + " notes, " + seconds +
         " s of music";
}

// The phases after the outputs exist: open, instrument, cue, capture,
// closing message. Throws MidiError or OutputError from a failed send.
int play(const Options& options, Platform& platform, Console& dialog,
         MidiOutput& output, Clock& clock, bool rendering,
         const std::optional<Account>& account) {
  Console& console = platform.console;
  try {
    if (!openChosenPort(options, output, console)) return kExitFailure;
  } catch (const MidiError& error) {
    // No port to play on is no failure of the run: nothing is sent.
    error.printMessage(console.err);
    return kExitOk;
  }
  if (options.verbose) reportOurs(console, "playing on " + output.describe());

  int instrument;
  if (options.instrument) {
    instrument = programFromReply(*options.instrument);
  } else {
    const std::optional<int> reply = promptInstrument(dialog);
    if (!reply) {
      if (platform.interruptSignal) {
        return kExitSignalBase + platform.interruptSignal;
      }
      reportOurs(console, "the input ended before an instrument was chosen");
      return kExitFailure;
    }
    instrument = *reply;
  }

  if (!rendering && platform.wakeAtRealTimePriority) {
    std::string reason;
    const bool granted = platform.wakeAtRealTimePriority(reason);
    if (options.verbose) {
      reportOurs(console, granted ? "pauses end at real-time priority"
                                  : "no real-time priority: " + reason);
    }
  }

  MidiMessage message;
  playStartupCue(output, message, instrument, clock);

  // On the command line's path nothing asks for the settings: these are
  // its defaults, under whatever the options say.
  const PresetSettings& given = options.presets;
  PlaybackSettings settings = settingsFromReplies(
      given.delay.value_or(100), given.volume.value_or(100),
      given.skip.value_or(0), given.print.value_or(0), given.style.value_or(1));

  CaptureRequest request;
  request.adapter = options.adapterName();
  request.file = options.readFile;
  request.presets = options.presets;
  request.filter = options.filter;
  request.count = options.count;
  request.verbose = options.verbose;

  HexDump dump(console.out);
  PlayState state;
  Stage stage{output, message, clock, dump, platform.interruptSignal};
  CaptureRun run{platform.capture, dialog};
  RenderProgress progress(console.err, clock, platform.realClock);
  if (rendering && platform.errorIsTerminal) {
    run.observer = &RenderProgress::observe;
    run.observerContext = &progress;
  }
  if (account) {
    run.adapterOpened = [&] {
      std::string reason;
      output.giveFilesTo(account->user, account->group);
      if (platform.becomeAccount(*account, reason)) return true;
      reportOurs(console,
                 "cannot become user " + account->name + ": " + reason);
      return false;
    };
  }
  const CaptureResult result = runCapture(request, run, settings, state, stage);
  dump.flush();
  progress.finish();

  int status = kExitOk;
  switch (result.outcome) {
    case CaptureOutcome::kFailed:
      status = result.status;
      break;
    case CaptureOutcome::kInterrupted:
      // Left sounding, a note would hang on the synthesizer after we are
      // gone.
      stopSoundingNotes(state, output, message);
      status = kExitSignalBase + platform.interruptSignal;
      break;
    case CaptureOutcome::kEnded:
      sendClosingSysex(output, message);
      break;
  }
  // A capture that never started has nothing to sum up.
  const bool played =
      result.outcome != CaptureOutcome::kFailed || result.packets > 0;
  if (options.verbose && played) {
    reportOurs(console, summary(result, state, clock));
  }
  return status;
}

}  // namespace

int runPlayer(int argc, const char* const* argv, Platform& platform) {
  Console& console = platform.console;
  Options options;
  if (std::optional<int> status =
          parseCommandLine(argc, argv, options, console.out, console.err)) {
    return *status;
  }
  if (options.listInterfaces) return printAdapters(platform);
  if (options.listPorts) return printPorts(options, platform);

  std::optional<Account> account;
  if (options.user) {
    std::string reason = "not supported here";
    if (platform.findAccount)
      account = platform.findAccount(*options.user, reason);
    if (!account || !platform.becomeAccount) {
      reportOurs(console,
                 "cannot become user " + *options.user + ": " + reason);
      return kExitFailure;
    }
  }

  // When the capture arrives on standard input, the prompts need the
  // terminal.
  std::unique_ptr<std::istream> terminal;
  if (options.readFile == "-" && !options.instrument) {
    terminal = platform.openTerminal ? platform.openTerminal() : nullptr;
    if (!terminal) {
      reportOurs(console,
                 "the capture comes from standard input and there is no "
                 "terminal to answer the instrument prompt; give "
                 "--instrument N");
      return kExitFailure;
    }
  }
  Console dialog{terminal ? *terminal : console.in, console.out, console.err};

  // A capture file played only into files need not wait for its pauses:
  // they advance the files' clock instead.
  const bool rendering = options.readFile && *options.readFile != "-" &&
                         !options.wantsPort() && !options.synth;
  RenderClock renderClock;
  Clock& clock =
      rendering ? static_cast<Clock&>(renderClock) : platform.realClock;

  std::unique_ptr<MidiOutput> output;
  try {
    output = makeOutputs(options, platform.outputs, clock);
  } catch (const MidiError& error) {
    error.printMessage(console.err);
    return kExitFailure;
  } catch (const OutputError& error) {
    reportOurs(console, error.what());
    return kExitFailure;
  }

  int status;
  try {
    status =
        play(options, platform, dialog, *output, clock, rendering, account);
  } catch (const MidiError& error) {
    console.out.flush();
    error.printMessage(console.err);
    status = kExitFailure;
  } catch (const OutputError& error) {
    console.out.flush();
    reportOurs(console, error.what());
    status = kExitFailure;
  }
  return closeOutputs(output, status, console);
}

}  // namespace wiretune
