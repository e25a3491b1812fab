// The voices of a run: read from the file and the options, each given a
// channel, its filter compiled, a part in the player and its instrument.
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/console_streams.h"
#include "base/terminal_text.h"
#include "control/input_table.h"
#include "control/instruments.h"
#include "control/run.h"
#include "midi/message_stream.h"

namespace wiretune {
namespace {

// Reads a voices file whole, or says why it cannot: a pipe will do (as from
// the shell's <(...)), a directory will not, and more than 1 MiB is surely
// not a voices file. An interrupt ends the wait for a pipe's writer or its
// lines.
bool readVoicesFile(const std::string& path,
                    const volatile std::sig_atomic_t& interrupted,
                    std::string* text, std::string* error) {
  constexpr std::size_t kLongest = 1024 * 1024;
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    *error = "it is a directory";
    return false;
  }
  if (!readFileInterruptibly(path, kLongest, interrupted, text, error)) {
    return false;
  }
  if (text->size() > kLongest) {
    *error = "it is longer than 1 MiB";
    return false;
  }
  return true;
}

// The options of the inputs whose packets say where they were sampled:
// "--sflow".
std::string sampledInputs() {
  std::string options;
  for (const InputKind* kind : inputKinds()) {
    if (!kind->sampled || !kind->option) continue;
    options += (options.empty() ? "" : " or ") + std::string(kind->option);
  }
  return options;
}

}  // namespace

// The voices: the file's, then --voice's, each on a channel of its own.
// Refused, with what is wrong and where, before anything plays.
bool loadVoices(Run& run) {
  const Options& options = run.options;
  std::string error;
  if (options.voicesFile) {
    std::string text;
    if (!readVoicesFile(*options.voicesFile, run.platform.interruptSignal,
                        &text, &error)) {
      // An interrupt is no failure to tell: the run ends with its status.
      if (run.platform.interruptSignal) return false;
      reportOurs(run.console, "cannot read the voices file " +
                                  *options.voicesFile + ": " + error);
      return false;
    }
    if (!parseVoicesFile(text, *options.voicesFile, &run.voices, &error)) {
      reportOurs(run.console, error);
      return false;
    }
  }
  for (const std::string& given : options.voices) {
    VoiceDefinition voice;
    voice.origin = "--voice '" + excerpt(given) + "'";
    if (!parseVoice(given, &voice, &error)) {
      reportOurs(run.console, voice.origin + ": " + error);
      return false;
    }
    run.voices.push_back(std::move(voice));
  }
  // Where a sample was seen is known only of sampled inputs' packets (an
  // sFlow agent's, an exporter's flow records): asked of other packets, it
  // would silence the voice unseen.
  if (!options.input.sampled()) {
    for (const VoiceDefinition& voice : run.voices) {
      if (voice.agent || voice.interface) {
        reportOurs(run.console, voice.origin +
                                    ": agent= and interface= choose sFlow "
                                    "samples and flow records by where they "
                                    "were seen: they need " +
                                    sampledInputs());
        return false;
      }
    }
  }
  if (!checkNames(run.voices, &error) || !assignChannels(&run.voices, &error)) {
    reportOurs(run.console, error);
    return false;
  }
  return true;
}

bool chooseVoices(Run& run, bool drop, CaptureResult* result) {
  // The tables of the voices of what is new, made whole before the first
  // packet.
  run.newKeys.clear();
  std::vector<std::unique_ptr<VoiceGate>> gates;
  for (const VoiceDefinition& voice : run.voices) {
    std::unique_ptr<NewKeys> gate;
    if (voice.newKind) {
      NewKeysSettings settings;
      settings.kind = *voice.newKind;
      settings.forgetMicros = voice.forgetMicros.value_or(kDefaultForgetMicros);
      settings.remember = voice.remember.value_or(kDefaultRemember);
      gate = std::make_unique<NewKeys>(settings);
    }
    run.newKeys.push_back(gate.get());
    gates.push_back(std::move(gate));
  }
  std::vector<LeftOutVoice>& leftOut = run.leftOut;
  if (!compileVoices(run.platform.capture, run.voices, run.opened->linkTypes(),
                     run.platform.interruptSignal, &run.player.chooser(),
                     &leftOut, result, std::move(gates))) {
    return false;
  }
  for (const LeftOutVoice& voice : leftOut) {
    const VoiceDefinition& definition = run.voices[voice.index];
    reportOurs(run.console, definition.origin + ": voice '" +
                                excerpt(definition.name) +
                                "' left out, as its filter cannot apply to "
                                "this capture: " +
                                voice.reason);
  }
  if (drop) {
    for (auto at = leftOut.rbegin(); at != leftOut.rend(); ++at) {
      run.voices.erase(run.voices.begin() + at->index);
      run.newKeys.erase(run.newKeys.begin() + at->index);
      run.player.chooser().erase(static_cast<std::size_t>(at->index));
    }
    // Fewer voices than before take no more channels than they had.
    std::string ignored;
    assignChannels(&run.voices, &ignored);
  }
  leftOut.clear();
  return true;
}

void setUpParts(Run& run, int program) {
  VoicePart& first = run.player.defaultPart();
  first.soundName = instrumentName(program);
  first.sound = defaultVoiceSound(run.options.keys.limits, run.settings,
                                  run.options.keys.tone);
  if (run.voices.empty()) return;
  first.name = kDefaultVoiceName;
  if (run.options.silenceUnmatched) run.player.silenceUnmatched();
  for (std::size_t index = 0; index < run.voices.size(); ++index) {
    const VoiceDefinition& voice = run.voices[index];
    VoicePart& part = run.player.addPart();
    part.name = voice.name;
    part.soundName = voice.drums ? "drums" : instrumentName(voice.program);
    part.sound = voiceSound(voice, run.settings, run.options.keys.tone);
    // A run that ends before its input opens has no gates.
    if (index < run.newKeys.size()) part.newKeys = run.newKeys[index];
  }
}

// The voices' instruments and places, after the opening and before the
// first packet. Drum voices share channel 10 and one place.
void playVoicePrograms(Run& run) {
  bool drumsPlaced = false;
  for (const VoiceDefinition& voice : run.voices) {
    if (!voice.drums) {
      sendProgramChange(run.outputs, run.message, voice.channel, voice.program);
    }
    if (!voice.limits.pan || (voice.drums && drumsPlaced)) continue;
    drumsPlaced = drumsPlaced || voice.drums;
    sendController(run.outputs, run.message, voice.channel, kPanController,
                   *voice.limits.pan + 64);
  }
}

}  // namespace wiretune
