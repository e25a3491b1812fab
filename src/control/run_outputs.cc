// The outputs of a run: the files checked against the input and each other,
// every output made (the port first), the port opened, and all of them ended.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "control/dialog.h"
#include "control/instruments.h"
#include "control/port_choice.h"
#include "control/run.h"
#include "midi/message_stream.h"

namespace wiretune {
namespace {

// -p names a port by number or by (part of) its name; 0 otherwise. Empty,
// with the error said, when the name fits no single port.
std::optional<unsigned int> choosePortNumber(Run& run) {
  if (!run.options.port) return 0u;
  std::string error;
  const std::optional<unsigned int> chosen =
      choosePort(*run.options.port, run.port->portNames(), &error);
  if (!chosen) reportOurs(run.console, error);
  return chosen;
}

}  // namespace

// The files the options ask to write, each with the option that names it.
std::vector<std::pair<std::string, std::string>> outputFiles(
    const Options& options) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const RequestedOutput& output : options.outputs) {
    if (output.kind->writesFile)
      files.push_back({output.kind->option, output.value});
  }
  return files;
}

// A file written would replace a file the run reads (the capture, the
// voices file, the SoundFont), or a file another output writes, or has no
// name at all (which could only fail once the run is over, as the file is
// named at the end): refused before anything plays.
bool checkOutputFiles(Run& run) {
  const Options& options = run.options;
  const auto files = outputFiles(options);
  for (const auto& [option, path] : files) {
    if (!path.empty()) continue;
    reportOurs(run.console, option + " '': an output file needs a name");
    return false;
  }
  // Each file the run reads, and what it is to the user.
  std::vector<std::pair<std::string, std::string>> inputs;
  if (options.input.file()) {
    inputs.push_back({options.input.name, "the capture being read"});
  }
  if (options.input.standardInput()) {
    inputs.push_back({"/dev/stdin", "the capture being read"});
  }
  if (options.voicesFile) {
    inputs.push_back({*options.voicesFile, "the voices file being read"});
  }
  for (const RequestedOutput& output : options.outputs) {
    if (output.kind->readsSoundFont) {
      inputs.push_back({options.soundFont, "the SoundFont being read"});
      break;
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [option, path] = files[i];
    for (const auto& [input, what] : inputs) {
      if (!sameFile(path, input)) continue;
      reportOurs(run.console, option + " " + path + " is " + what +
                                  "; it would be replaced: choose another "
                                  "file");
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

// What every output is told of the run: its clock, the SoundFont, the
// voices' names and channels, the picture's title.
OutputContext outputContext(Run& run) {
  const Options& options = run.options;
  OutputContext context;
  context.clock = &run.clock;
  context.soundFont = options.soundFont;
  context.oscBytes = options.oscBytes;
  const Input& input = options.input;
  context.title = input.recorded()
                      ? std::filesystem::path(input.name).filename().string()
                  : input.kind->title ? input.kind->title(input.name)
                                      : input.name;
  std::string first = run.voices.empty() ? "notes" : "default";
  if (run.voices.empty() && options.instrument) {
    first = instrumentName(programFromReply(*options.instrument));
  }
  const std::string firstSound =
      options.instrument ? instrumentName(programFromReply(*options.instrument))
      : run.voices.empty() ? ""
                           : instrumentName(0);
  context.voices.push_back({first, 0, firstSound});
  for (const VoiceDefinition& voice : run.voices) {
    context.voices.push_back(
        {voice.name, voice.channel,
         voice.drums ? "drums" : instrumentName(voice.program),
         voice.limits.pan});
  }
  context.withVoices = !run.voices.empty();
  context.liveInput = input.live();
  context.webHosts = options.webHosts;
  return context;
}

// The port first, as it is the one that plays live; then the others, in the
// order the command line names them. Throws OutputFailure.
void makeOutputs(Run& run) {
  const Options& options = run.options;
  OutputFactory& factory = run.platform.outputs;
  if (options.wantsPort()) {
    std::unique_ptr<MidiPort> port = factory.makePort(options.midiApi);
    run.port = port.get();
    run.outputs.add(std::move(port));
  }
  const OutputContext context = outputContext(run);
  for (const RequestedOutput& requested : options.outputs) {
    MadeOutput made = factory.make(*requested.kind, requested.value, context);
    if (made.listener) run.player.addListener(*made.listener);
    if (made.file) run.files.push_back(made.file);
    if (made.summary) run.summaries.push_back(std::move(made.summary));
    if (!made.notice.empty()) reportOurs(run.console, made.notice);
    if (made.listened) {
      run.awaited.push_back({std::move(made.listened), made.waiting});
    }
    if (made.endedNormally) {
      run.endings.push_back(std::move(made.endedNormally));
    }
    run.descriptions.push_back(std::move(made.description));
    run.outputs.add(std::move(made.sink));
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
    if (run.port->portNames().empty()) {
      reportOurs(console, noPortText(options.midiApi));
      return false;
    }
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
  MidiError(reason).print(console.err);
  return false;
}

std::string noPortText(MidiApi api) {
  const std::string instead =
      "or --synth plays through the built-in synthesizer, and --wav and "
      "--midi-file write files";
  if (api == MidiApi::kJack) {
    return "the JACK server has no MIDI input port to play to: start a "
           "synthesizer on it (fluidsynth -a jack -m jack) and choose its "
           "port with -p, " +
           instead;
  }
  return "there is no MIDI output port to play to: start a synthesizer with "
         "a MIDI input and choose its port with -p, " +
         instead;
}

// -v: what plays the run.
std::string outputsText(Run& run) {
  std::vector<std::string> parts;
  if (run.port) parts.push_back(run.port->describe());
  parts.insert(parts.end(), run.descriptions.begin(), run.descriptions.end());
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += " and ";
    text += part;
  }
  return text;
}

bool closeOutputs(Run& run, bool endedNormally) {
  std::string reason;
  const std::vector<const MidiSink*> files(run.files.begin(), run.files.end());
  bool closed = run.outputs.closeFirst(files, &reason);
  if (closed && endedNormally) {
    for (const auto& told : run.endings) told();
  }
  if (!run.outputs.close(&reason)) closed = false;
  if (!closed && !reason.empty()) reportOurs(run.console, reason);
  return closed;
}

}  // namespace wiretune
