// A run, top to bottom: runPlayer tells it one step a line. The steps below
// it do their work and answer with plain outcomes; runPlayer alone turns
// them into the exit status, and alone catches what an output throws.
#include "control/player.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "capture/capture_source.h"
#include "control/dialog.h"
#include "control/instruments.h"
#include "control/options.h"
#include "control/port_choice.h"
#include "control/progress.h"
#include "control/voices.h"
#include "exit_status.h"
#include "midi/atomic_file.h"
#include "midi/fan_out.h"
#include "midi/message_stream.h"
#include "midi/render_clock.h"
#include "sonify/hex_dump.h"
#include "sonify/sonifier.h"

namespace wiretune {
namespace {

void reportOurs(Console& console, const std::string& text) {
  console.err << "wiretune: " << text << '\n' << std::flush;
}

// The run's objects, made once the command line is understood and ended
// with the run. Outputs that were not closed are abandoned when it goes: a
// port is closed, a file never appears.
struct Run {
  Run(const Options& given, Platform& on)
      : options(given),
        platform(on),
        console(on.console),
        // A capture file played only into files need not wait for its
        // pauses: they advance the files' clock instead. OSC is heard as
        // it comes, so a patch hears the music at its tempo.
        rendering(given.readFile && *given.readFile != "-" &&
                  !given.wantsPort() && !given.synth && given.osc.empty()),
        clock(rendering ? static_cast<Clock&>(renderClock) : on.realClock),
        dump(on.console.out),
        stage{outputs, message, clock, dump, on.interruptSignal},
        player(stage, settings) {}

  int interruptStatus() const {
    return kExitSignalBase + platform.interruptSignal;
  }

  const Options& options;
  Platform& platform;
  Console& console;
  // Where the prompts are answered: the console, or the terminal when
  // standard input carries the capture.
  std::unique_ptr<std::istream> terminal;
  std::optional<Console> dialog;
  std::optional<Account> account;  // -Z: who the run becomes
  std::vector<VoiceSpec> voices;
  CaptureRequest request;
  const bool rendering;
  RenderClock renderClock;
  Clock& clock;
  FanOut outputs;
  MidiPort* port = nullptr;
  std::string synthDescription;
  std::vector<FileSink*> files;
  // What outputs have to say of themselves at the end (-v).
  std::vector<std::function<std::string()>> summaries;
  MidiMessage message;
  HexDump dump;
  PlaybackSettings settings;
  Stage stage;
  PacketPlayer player;
};

// -D: the adapter list alone.
int listInterfaces(Run& run) {
  Console& console = run.console;
  console.out << kAdapterListHeading << std::flush;
  std::vector<AdapterInfo> adapters;
  std::string reason;
  if (!run.platform.capture.listAdapters(adapters, reason)) {
    console.err << "Error in pcap_findalldevs_ex: " << reason << '\n'
                << std::flush;
    return kExitFailure;
  }
  console.out << adapterListText(adapters);
  if (adapters.empty()) {
    console.out << "\nNo interfaces found! Make sure WinPcap is installed.\n";
  }
  console.out.flush();
  return adapters.empty() ? kExitCaptureFailure : kExitOk;
}

// The files the options ask to write, each with the option that names it.
std::vector<std::pair<std::string, std::string>> outputFiles(
    const Options& options) {
  std::vector<std::pair<std::string, std::string>> files;
  if (options.wavFile) files.push_back({"--wav", *options.wavFile});
  if (options.midiFile) files.push_back({"--midi-file", *options.midiFile});
  if (options.picture) files.push_back({"--picture", *options.picture});
  return files;
}

// -Z: the account is looked up before anything plays, so a mistake in its
// name costs nothing.
bool findUser(Run& run) {
  const Options& options = run.options;
  if (!options.user) return true;
  std::string reason = "not supported here";
  if (run.platform.findAccount) {
    run.account = run.platform.findAccount(*options.user, reason);
  }
  if (!run.account || !run.platform.becomeAccount) {
    reportOurs(run.console,
               "cannot become user " + *options.user + ": " + reason);
    return false;
  }
  // Written files are renamed into place at the end, by the user by then:
  // every directory they go to must let that user write, or they could be
  // neither finished nor cleared away.
  if (!run.platform.accountMayWriteIn) return true;
  std::string refused;
  for (const auto& [option, path] : outputFiles(options)) {
    std::string directory =
        std::filesystem::path(resolveTarget(path)).parent_path().string();
    if (directory.empty()) directory = ".";
    if (run.platform.accountMayWriteIn(*run.account, directory)) continue;
    refused += (refused.empty() ? "" : ", ") + option + " " + path + " (in " +
               directory + ")";
  }
  if (refused.empty()) return true;
  reportOurs(run.console, "cannot become user " + *options.user +
                              ": it may not write " + refused);
  return false;
}

// When the capture arrives on standard input, the prompts need the
// terminal.
bool findDialog(Run& run) {
  const Options& options = run.options;
  if (options.readFile == "-" && !options.instrument) {
    run.terminal =
        run.platform.openTerminal ? run.platform.openTerminal() : nullptr;
    if (!run.terminal) {
      reportOurs(run.console,
                 "the capture comes from standard input and there is no "
                 "terminal to answer the instrument prompt; give "
                 "--instrument N");
      return false;
    }
  }
  run.dialog.emplace(Console{run.terminal ? *run.terminal : run.console.in,
                             run.console.out, run.console.err});
  return true;
}

// A file written would replace the capture being read, or a file another
// output writes: refused before anything plays.
bool checkOutputFiles(Run& run) {
  const Options& options = run.options;
  const auto files = outputFiles(options);
  std::optional<std::string> input = options.readFile;
  if (input == "-") input = "/dev/stdin";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [option, path] = files[i];
    if (input && sameFile(path, *input)) {
      reportOurs(run.console, option + " " + path +
                                  " is the capture being read; it would be "
                                  "replaced: choose another file");
      return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (sameFile(path, files[j].second)) {
        reportOurs(run.console, files[j].first + " " + files[j].second +
                                    " and " + option + " " + path +
                                    " are the same file: choose two");
        return false;
      }
    }
  }
  return true;
}

// The port first, as it is the one that plays live; then the synthesizer
// and the files, in the order of their options. Throws OutputFailure.
void makeOutputs(Run& run) {
  const Options& options = run.options;
  OutputFactory& factory = run.platform.outputs;
  if (options.wantsPort()) {
    std::unique_ptr<MidiPort> port = factory.makePort(options.midiApi);
    run.port = port.get();
    run.outputs.add(std::move(port));
  }
  if (options.synth) {
    run.outputs.add(
        factory.makeSynth(options.soundFont, &run.synthDescription));
  }
  if (options.wavFile) {
    std::unique_ptr<FileSink> wav =
        factory.makeWav(*options.wavFile, options.soundFont, run.clock);
    run.files.push_back(wav.get());
    run.outputs.add(std::move(wav));
  }
  // The voices' names, for the outputs that show them.
  std::vector<VoiceTrack> voices;
  if (!run.voices.empty() || options.picture) {
    std::string first = run.voices.empty() ? "notes" : "default";
    if (run.voices.empty() && options.instrument) {
      first = instrumentName(programFromReply(*options.instrument));
    }
    voices.push_back({first, 0});
    for (const VoiceSpec& voice : run.voices) {
      voices.push_back({voice.name, voice.channel});
    }
  }
  const auto addListening = [&run](auto made) {
    if (made.listener) run.player.addListener(*made.listener);
    if (made.summary) run.summaries.push_back(std::move(made.summary));
    if constexpr (std::is_same_v<decltype(made), Made<FileSink>>) {
      run.files.push_back(made.sink.get());
    }
    run.outputs.add(std::move(made.sink));
  };
  if (options.midiFile) {
    addListening(factory.makeMidiFile(
        *options.midiFile, run.clock,
        run.voices.empty() ? std::vector<VoiceTrack>() : voices));
  }
  if (options.picture) {
    const std::string title =
        options.readFile
            ? std::filesystem::path(*options.readFile).filename().string()
            : options.adapterName().value_or("live capture");
    addListening(
        factory.makePicture(*options.picture, run.clock, title, voices));
  }
  for (const std::string& url : options.osc) {
    addListening(factory.makeOsc(url, options.oscBytes));
  }
}

// -p names a port by number or by (part of) its name; 0 otherwise. Empty,
// with the problem said, when the name fits no single port.
std::optional<unsigned int> choosePortNumber(Run& run) {
  if (!run.options.port) return 0u;
  std::string problem;
  const std::optional<unsigned int> chosen =
      choosePort(*run.options.port, run.port->portNames(), problem);
  if (!chosen) reportOurs(run.console, problem);
  return chosen;
}

enum class PortOpening { kOpen, kNoSuchPort, kCannotOpen, kNoPort };

// Opens the port the options ask for (port 0 unless told otherwise).
PortOpening openPort(Run& run) {
  if (!run.port) return PortOpening::kNoPort;
  const Options& options = run.options;
  Console& console = run.console;
  std::string reason;
  bool opened;
  if (options.virtualPort) {
    console.out << '\n';
    opened = run.port->openVirtual(*options.virtualPort, &reason);
  } else {
    const std::optional<unsigned int> number = choosePortNumber(run);
    if (!number) return PortOpening::kNoSuchPort;
    opened = openOutputPort(*run.port, console.out, *number, &reason);
    if (opened) {
      const std::vector<std::string> names = run.port->portNames();
      if (*number < names.size() && isPassThroughPort(names[*number])) {
        reportOurs(console,
                   "port " + std::to_string(*number) + " (" + names[*number] +
                       ") only passes messages on and plays nothing by "
                       "itself; choose a synthesizer's port with --port (see "
                       "--list-ports), or use --synth");
      }
    }
  }
  if (opened) return PortOpening::kOpen;
  MidiError(reason).printMessage(console.err);
  return PortOpening::kCannotOpen;
}

// -v: what plays the run.
std::string outputsText(Run& run) {
  const Options& options = run.options;
  std::vector<std::string> parts;
  if (run.port) parts.push_back(run.port->describe());
  if (options.synth) parts.push_back(run.synthDescription);
  if (options.wavFile) {
    parts.push_back("WAV file " + *options.wavFile + " (" + options.soundFont +
                    ")");
  }
  if (options.midiFile) parts.push_back("MIDI file " + *options.midiFile);
  if (options.picture) parts.push_back("picture " + *options.picture);
  for (const std::string& url : options.osc) parts.push_back("OSC " + url);
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += " and ";
    text += part;
  }
  return text;
}

// The instrument from --instrument or the prompt; empty when the input
// ended (or an interrupt came) first.
std::optional<int> chooseInstrument(Run& run) {
  if (run.options.instrument) return programFromReply(*run.options.instrument);
  return promptInstrument(*run.dialog);
}

// Live pauses end at real-time priority where the system allows it.
void askForRealTime(Run& run) {
  Platform& platform = run.platform;
  if (run.rendering || !platform.wakeAtRealTimePriority) return;
  std::string reason;
  const bool granted = platform.wakeAtRealTimePriority(reason);
  if (run.options.verbose) {
    reportOurs(run.console, granted ? "pauses end at real-time priority"
                                    : "no real-time priority: " + reason);
  }
}

// On the command line's path nothing asks for the settings: these are its
// defaults, under whatever the options say. The list path's dialog fills
// in what the options leave out.
void presetSettings(Run& run) {
  const PresetSettings& given = run.options.presets;
  run.settings = settingsFromReplies(
      given.delay.value_or(100), given.volume.value_or(100),
      given.skip.value_or(0), given.print.value_or(0), given.style.value_or(1));
}

// The list path's dialog: the adapters, then the settings.
AdapterChoice askForAdapter(Run& run,
                            const std::vector<AdapterInfo>& adapters) {
  Console& dialog = *run.dialog;
  dialog.out << adapterListText(adapters);
  std::uint32_t inum = 0;
  switch (promptSettings(dialog, static_cast<std::uint32_t>(adapters.size()),
                         run.options.presets, inum, run.settings)) {
    case SettingsReply::kAccepted:
      return AdapterChoice{AdapterChoice::kChosen, inum - 1};
    case SettingsReply::kOutOfRange:
      dialog.out.flush();
      return AdapterChoice{AdapterChoice::kOutOfRange};
    case SettingsReply::kEndOfInput:
      break;
  }
  return AdapterChoice{AdapterChoice::kNoAnswer};
}

// A capture file is opened, and a filter checked, before anything plays, so
// that a mistake in either costs nothing. Empty when that went well; else
// the result that ends the run.
std::optional<CaptureResult> prepareCapture(Run& run) {
  const Options& options = run.options;
  CaptureRequest& request = run.request;
  request.adapter = options.adapterName();
  request.file = options.readFile;
  request.filter = options.filter;
  request.count = options.count;
  request.bufferBytes = options.bufferKiB * 1024;
  for (const VoiceSpec& voice : run.voices) {
    request.voiceFilters.push_back(voice.filter);
  }
  CaptureResult result;
  if (request.file) {
    result = openCaptureFile(request, run.platform.capture,
                             run.platform.interruptSignal);
    if (result.end == CaptureEnd::kEnded) return std::nullopt;
    return result;
  }
  // A live adapter's link type is known once it is open: until then, only
  // whether each filter parses.
  CaptureLibrary& library = run.platform.capture;
  if (!request.filter.empty() &&
      !library.checkFilter(request.filter, result.reason)) {
    result.end = CaptureEnd::kFilterRefused;
    return result;
  }
  for (std::size_t i = 0; i < request.voiceFilters.size(); ++i) {
    if (!library.checkFilter(request.voiceFilters[i], result.reason)) {
      result.end = CaptureEnd::kFilterRefused;
      result.filter = static_cast<int>(i);
      return result;
    }
  }
  return std::nullopt;
}

// The voices: the file's, then --voice's, each on a channel of its own.
// Refused, with what is wrong and where, before anything plays.
bool loadVoices(Run& run) {
  const Options& options = run.options;
  std::string problem;
  if (options.voicesFile) {
    std::ifstream file(*options.voicesFile, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    if (!file) {
      reportOurs(run.console, "cannot read the voices file " +
                                  *options.voicesFile + ": " +
                                  std::strerror(errno));
      return false;
    }
    if (!parseVoicesFile(text.str(), *options.voicesFile, &run.voices,
                         &problem)) {
      reportOurs(run.console, problem);
      return false;
    }
  }
  for (const std::string& given : options.voices) {
    VoiceSpec voice;
    voice.origin = "--voice '" + given + "'";
    if (!parseVoice(given, &voice, &problem)) {
      reportOurs(run.console, voice.origin + ": " + problem);
      return false;
    }
    run.voices.push_back(std::move(voice));
  }
  if (!assignChannels(&run.voices, &problem)) {
    reportOurs(run.console, problem);
    return false;
  }
  return true;
}

// Each voice's line in the player, and the default voice's sound.
void setUpLines(Run& run, int program) {
  Line& first = run.player.defaultLine();
  first.sound = instrumentName(program);
  if (run.voices.empty()) return;
  first.name = "default";
  if (run.options.silenceUnmatched) run.player.silenceUnmatched();
  for (const VoiceSpec& voice : run.voices) {
    Line& line = run.player.addLine();
    line.name = voice.name;
    line.sound = voice.drums ? "drums" : instrumentName(voice.program);
    line.state.channel = voice.channel;
    line.state.drums = voice.drums;
    // The options' clamps, for the values the voice gives.
    const PresetSettings& given = voice.settings;
    const PlaybackSettings clamped =
        settingsFromReplies(given.delay.value_or(0), given.volume.value_or(0),
                            given.skip.value_or(0), 0, given.style.value_or(0));
    if (given.delay) line.own.speed = clamped.speed;
    if (given.volume) line.own.vol = clamped.vol;
    if (given.skip) line.own.mod = clamped.mod;
    if (given.style) line.own.style = clamped.style;
  }
}

// When packets play, and what the user hears of packets skipped for being
// too late.
void setPacing(Run& run) {
  const Options& options = run.options;
  Pacing pacing;
  pacing.captureTime = options.captureTiming;
  pacing.speed = options.speed;
  pacing.maxGapMicros = std::int64_t{options.maxGapMs.value_or(0)} * 1000;
  pacing.maxLagMicros = std::int64_t{options.maxLagMs.value_or(0)} * 1000;
  pacing.live = !options.readFile;
  run.player.setPacing(pacing);
  if (!options.maxLagMs) return;
  const std::uint32_t maxLag = *options.maxLagMs;
  run.player.onSkipped([&run, maxLag](std::int64_t lagMicros) {
    reportOurs(run.console,
               "playing " + std::to_string(lagMicros / 1000) +
                   " ms behind: skipping packets to stay within --max-lag " +
                   std::to_string(maxLag) +
                   " (raise it, or lower --delay, to hear more of them)");
  });
}

// The voices' instruments, after the opening and before the first packet.
void playVoicePrograms(Run& run) {
  for (const VoiceSpec& voice : run.voices) {
    if (!voice.drums) {
      sendProgramChange(run.outputs, run.message, voice.channel, voice.program);
    }
  }
}

// -Z: once the adapter is open, the files being written and the rest of the
// run go to the user.
bool becomeUser(Run& run, std::string* reason) {
  const Account& account = *run.account;
  for (FileSink* file : run.files) {
    if (!file->handTo(account.user, account.group, reason)) return false;
  }
  if (run.platform.becomeAccount(account, *reason)) return true;
  *reason = "cannot become user " + account.name + ": " + *reason;
  return false;
}

// The capture phase, with the dialog, the hand-over to another user and the
// progress line reaching it as hooks.
CaptureResult capture(Run& run, RenderProgress& progress) {
  CaptureHooks hooks;
  hooks.chooseAdapter = [&run](const std::vector<AdapterInfo>& adapters) {
    return askForAdapter(run, adapters);
  };
  if (run.account) {
    hooks.opened = [&run](std::string* reason) {
      return becomeUser(run, reason);
    };
  }
  if (run.rendering && run.platform.errorIsTerminal) {
    hooks.played = [&run, &progress](CaptureHandle& handle) {
      progress.draw(handle, run.player.notesPlayed());
    };
  }
  if (!run.options.readFile && !run.options.adapterName()) {
    run.console.out << kAdapterListHeading << std::flush;
  }
  const CaptureResult result =
      runCapture(run.request, run.platform.capture, hooks, run.player);
  run.dump.flush();
  progress.finish();
  return result;
}

// Whether the outputs keep what they were sent: a run that played its input
// (to its end, until an interrupt, or until reading failed after packets
// played) keeps what it played; one that failed before its first packet
// leaves no file behind.
bool played(Run& run, const CaptureResult* result) {
  if (run.player.packets() > 0) return true;
  if (!result) return false;
  return result->end == CaptureEnd::kEnded ||
         result->end == CaptureEnd::kInterrupted;
}

bool startsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// Why an adapter could not be opened, and, when it is for want of the
// right to capture, the two ways to get it.
std::string adapterOpenFailure(Run& run, const CaptureResult& result) {
  std::string text =
      "cannot capture on " + result.source + ": " + result.reason;
  if (result.permission) {
    text +=
        "; capturing needs root (give it up once the adapter is open with "
        "-Z USER) or the capture rights (sudo setcap "
        "cap_net_raw,cap_net_admin=eip " +
        run.platform.programPath + ")";
  }
  return text;
}

// Says why a capture failed, on the stream and in the words each failure
// has always had; the status it ends the run with.
int captureFailure(Run& run, const CaptureResult& result) {
  Console& console = run.console;
  switch (result.end) {
    case CaptureEnd::kEnded:
    case CaptureEnd::kInterrupted:
      break;
    case CaptureEnd::kListFailed:
      console.err << "Error in pcap_findalldevs_ex: " << result.reason << '\n';
      return kExitFailure;
    case CaptureEnd::kNoAdapters:
      console.out << "\nNo interfaces found! Make sure WinPcap is installed.\n";
      return kExitCaptureFailure;
    case CaptureEnd::kOutOfRange:
      return kExitCaptureFailure;
    case CaptureEnd::kNoAnswer:
      reportOurs(console, "the input ended before every setting was given");
      return kExitFailure;
    case CaptureEnd::kOpenFailed:
      if (run.options.readFile) {
        // A file is no adapter: say which, and why, as libpcap words it.
        reportOurs(console, startsWith(result.reason, result.source)
                                ? result.reason
                                : result.source + ": " + result.reason);
      } else {
        console.err << "\nError opening adapter\n";
        reportOurs(console, adapterOpenFailure(run, result));
      }
      return kExitCaptureFailure;
    case CaptureEnd::kOpenedHook:
      reportOurs(console, result.reason);
      return kExitFailure;
    case CaptureEnd::kFilterRefused:
      if (result.filter >= 0) {
        const VoiceSpec& voice = run.voices[result.filter];
        reportOurs(console, voice.origin + ": bad filter '" + voice.filter +
                                "': " + result.reason);
      } else {
        reportOurs(console, "invalid capture filter '" + run.options.filter +
                                "': " + result.reason);
      }
      return kExitFailure;
    case CaptureEnd::kReadFailed:
      console.out << "Error reading the packets: " << result.reason << '\n';
      return kExitCaptureFailure;
  }
  return kExitOk;
}

std::string millis(std::int64_t micros) {
  return std::to_string(micros / 1000) + " ms";
}

// Packets that were captured and not played: dropped before they could be
// read, or skipped for being too late.
std::uint64_t lost(Run& run, const CaptureResult& result) {
  return result.losses.kernel + result.losses.queue + run.player.skipped();
}

std::string lossesText(Run& run, const CaptureResult& result) {
  return "lost " + std::to_string(lost(run, result)) +
         " packets: " + std::to_string(result.losses.kernel) +
         " dropped by the kernel, " + std::to_string(result.losses.queue) +
         " by our queue, " + std::to_string(run.player.skipped()) +
         " skipped for lag";
}

// -v: what the run played.
void summarize(Run& run, const CaptureResult& result) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f",
                static_cast<double>(run.clock.nowMicros()) / 1e6);
  reportOurs(run.console, std::to_string(result.packets) + " packets, " +
                              std::to_string(run.player.notesPlayed()) +
                              " notes, " + seconds + " s of music");
  if (!run.options.readFile || run.options.maxLagMs ||
      run.options.captureTiming) {
    reportOurs(run.console, lossesText(run, result) +
                                "; the worst lag of a "
                                "played packet: " +
                                millis(run.player.worstLagMicros()));
  }
  // Each voice's share.
  const std::vector<Line>& lines = run.player.lines();
  if (lines.size() < 2) return;
  for (const Line& line : lines) {
    std::string text = "  " + line.name + " (" + line.sound + ", channel " +
                       std::to_string(line.state.channel + 1) +
                       "): " + std::to_string(line.packets) + " packets, " +
                       std::to_string(line.state.notesPlayed) + " notes";
    if (line.skipped > 0) {
      text += ", " + std::to_string(line.skipped) + " skipped";
    }
    if (line.worstLagMicros > 0) {
      text += ", worst lag " + millis(line.worstLagMicros);
    }
    reportOurs(run.console, text);
  }
}

// Ends the outputs, keeping what they were sent; a file that cannot be
// completed turns a success into a failure.
int closeOutputs(Run& run, int status) {
  std::string reason;
  if (run.outputs.close(&reason)) return status;
  if (!reason.empty()) reportOurs(run.console, reason);
  return status == kExitOk ? kExitFailure : status;
}

}  // namespace

int runPlayer(int argc, const char* const* argv, Platform& platform) {
  Console& console = platform.console;
  Options options;
  switch (parseCommandLine(argc, argv, options, console.out, console.err)) {
    case CommandLine::kRun:
      break;
    case CommandLine::kAnswered:
      return kExitOk;
    case CommandLine::kRefused:
      return kExitUsage;
  }
  Run run(options, platform);
  RenderProgress progress(console.err, run.clock, platform.realClock);
  try {
    // Listings answer and end the run.
    if (options.listInterfaces) return listInterfaces(run);
    if (options.listPorts) {
      std::unique_ptr<MidiPort> port =
          platform.outputs.makePort(options.midiApi);
      console.out << portListText(port->portNames()) << std::flush;
      return kExitOk;
    }
    // Who answers the prompts, whom the run becomes once capturing, and
    // the voices.
    if (!findUser(run) || !findDialog(run) || !loadVoices(run)) {
      return kExitFailure;
    }
    // The capture file and the filter, before anything plays.
    if (const std::optional<CaptureResult> refused = prepareCapture(run)) {
      if (refused->end == CaptureEnd::kInterrupted) {
        return run.interruptStatus();
      }
      return captureFailure(run, *refused);
    }

    // The outputs, and the port to play on.
    if (!checkOutputFiles(run)) return kExitFailure;
    makeOutputs(run);
    switch (openPort(run)) {
      case PortOpening::kOpen:
      case PortOpening::kNoPort:
        break;
      case PortOpening::kNoSuchPort:
        return kExitFailure;
      case PortOpening::kCannotOpen:
        return kExitFailure;
    }
    if (options.verbose) reportOurs(console, "playing on " + outputsText(run));

    // The instrument.
    const std::optional<int> instrument = chooseInstrument(run);
    if (!instrument && platform.interruptSignal) return run.interruptStatus();
    if (!instrument) {
      reportOurs(console, "the input ended before an instrument was chosen");
      return kExitFailure;
    }

    // The cue, then the voices' instruments.
    askForRealTime(run);
    playStartupCue(run.outputs, run.message, *instrument, run.clock);
    setUpLines(run, *instrument);
    playVoicePrograms(run);

    // The capture, until it ends or fails.
    presetSettings(run);
    setPacing(run);
    if (options.show) run.player.showPackets();
    const CaptureResult result = capture(run, progress);

    // The end of capture: the closing message, the notes an interrupt left
    // sounding stopped, or why it failed.
    int status = captureFailure(run, result);
    // Left sounding, a note would hang on the synthesizer after we are
    // gone, and ring through a rendered file's tail.
    if (result.end == CaptureEnd::kEnded) {
      run.player.stopSounding();
      sendClosingSysex(run.outputs, run.message);
    } else if (result.end == CaptureEnd::kInterrupted) {
      run.player.stopSounding();
      status = run.interruptStatus();
    }
    console.out.flush();
    console.err.flush();
    // A capture that never started has nothing to sum up, nor to keep.
    if (!played(run, &result)) return status;
    if (options.verbose) {
      summarize(run, result);
    } else if (lost(run, result) > 0) {
      reportOurs(console, lossesText(run, result) + " (-v tells more)");
    }
    status = closeOutputs(run, status);
    if (options.verbose) {
      for (const auto& summary : run.summaries) reportOurs(console, summary());
    }
    return status;
  } catch (const OutputFailure& failure) {
    console.out.flush();
    failure.print(console.err);
    return played(run, nullptr) ? closeOutputs(run, kExitFailure)
                                : kExitFailure;
  }
}

}  // namespace wiretune
