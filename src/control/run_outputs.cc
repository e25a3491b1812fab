// The outputs of a run: the files checked against the input and each other,
// every output made (the port first), the port opened, and all of them ended.
#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "control/dialog.h"
#include "control/instruments.h"
#include "control/port_choice.h"
#include "control/run.h"
#include "base/atomic_file.h"
#include "midi/message_stream.h"

namespace wiretune {
namespace {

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

}  // namespace

// The files the options ask to write, each with the option that names it.
std::vector<std::pair<std::string, std::string>> outputFiles(
    const Options& options) {
  std::vector<std::pair<std::string, std::string>> files;
  if (options.wavFile) files.push_back({"--wav", *options.wavFile});
  if (options.midiFile) files.push_back({"--midi-file", *options.midiFile});
  if (options.picture) files.push_back({"--picture", *options.picture});
  return files;
}

// A file written would replace the capture being read, or a file another
// output writes: refused before anything plays.
bool checkOutputFiles(Run& run) {
  const Options& options = run.options;
  const auto files = outputFiles(options);
  std::optional<std::string> input;
  if (options.input.kind == InputKind::kFile) input = options.input.name;
  if (options.input.kind == InputKind::kStandardInput) input = "/dev/stdin";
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
    for (const VoiceDefinition& voice : run.voices) {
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
    const Input& input = options.input;
    const std::string title =
        input.recorded() ? std::filesystem::path(input.name).filename().string()
        : input.kind == InputKind::kAdapter ? input.name
                                            : "live capture";
    addListening(
        factory.makePicture(*options.picture, run.clock, title, voices));
  }
  for (const std::string& url : options.osc) {
    addListening(factory.makeOsc(url, options.oscBytes));
  }
}

// Port 0 unless told otherwise.
bool openPort(Run& run) {
  if (!run.port) return true;
  const Options& options = run.options;
  Console& console = run.console;
  std::string reason;
  bool opened;
  if (options.virtualPort) {
    console.out << '\n';
    opened = run.port->openVirtual(*options.virtualPort, &reason);
  } else {
    const std::optional<unsigned int> number = choosePortNumber(run);
    if (!number) return false;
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
  if (opened) return true;
  MidiError(reason).printMessage(console.err);
  return false;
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

bool closeOutputs(Run& run) {
  std::string reason;
  if (run.outputs.close(&reason)) return true;
  if (!reason.empty()) reportOurs(run.console, reason);
  return false;
}

}  // namespace wiretune
