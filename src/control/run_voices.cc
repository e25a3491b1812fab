// The voices of a run: read from the file and the options, each given a
// channel, a line in the player and its instrument.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "control/instruments.h"
#include "control/run.h"
#include "midi/message_stream.h"

namespace wiretune {
namespace {

// Reads a voices file whole, or says why it cannot: a pipe will do (as from
// the shell's <(...)), a directory will not, and more than 1 MiB is surely
// not a voices file.
bool readVoicesFile(const std::string& path, std::string* text,
                    std::string* error) {
  constexpr std::size_t kLongest = 1024 * 1024;
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    *error = "it is a directory";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = std::strerror(errno);
    return false;
  }
  text->resize(kLongest + 1);
  file.read(text->data(), static_cast<std::streamsize>(text->size()));
  if (file.bad()) {
    *error = std::strerror(errno);
    return false;
  }
  text->resize(static_cast<std::size_t>(file.gcount()));
  if (text->size() > kLongest) {
    *error = "it is longer than 1 MiB";
    return false;
  }
  return true;
}

}  // namespace

// The voices: the file's, then --voice's, each on a channel of its own.
// Refused, with what is wrong and where, before anything plays.
bool loadVoices(Run& run) {
  const Options& options = run.options;
  std::string error;
  if (options.voicesFile) {
    std::string text;
    if (!readVoicesFile(*options.voicesFile, &text, &error)) {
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
    voice.origin = "--voice '" + given + "'";
    if (!parseVoice(given, &voice, &error)) {
      reportOurs(run.console, voice.origin + ": " + error);
      return false;
    }
    run.voices.push_back(std::move(voice));
  }
  // Where a sample was seen is known only of sFlow's samples: asked of
  // other packets, it would silence the voice unseen.
  if (!options.input.sflow()) {
    for (const VoiceDefinition& voice : run.voices) {
      if (voice.agent || voice.interface) {
        reportOurs(run.console, voice.origin +
                                    ": agent= and interface= choose sFlow "
                                    "samples by where they were seen: they "
                                    "need --sflow");
        return false;
      }
    }
  }
  if (!assignChannels(&run.voices, &error)) {
    reportOurs(run.console, error);
    return false;
  }
  return true;
}

namespace {

// A line's listening: the range its notes move into, how long each may
// sound, and the least time between two of them.
void listenAs(const Listening& listening, Line* line) {
  if (listening.range) line->state.range = *listening.range;
  if (listening.lengthMs) {
    line->state.lengthMicros = std::int64_t{*listening.lengthMs} * 1000;
  }
  if (listening.maxRate) line->strikeMicros = strikeMicros(*listening.maxRate);
}

// What a voice sounds like for an hour: what it gives, its instrument's
// defaults for the rest.
Listening voiceListening(const VoiceDefinition& voice) {
  return withDefaults(voice.listening, voice.drums
                                           ? drumListening()
                                           : instrumentListening(voice.program));
}

}  // namespace

// Each voice's line in the player, and the default voice's sound.
void setUpLines(Run& run, int program) {
  Line& first = run.player.defaultLine();
  first.sound = instrumentName(program);
  // The default voice plays as it always has, unless the options say.
  listenAs(run.options.listening, &first);
  if (run.voices.empty()) return;
  first.name = "default";
  if (run.options.silenceUnmatched) run.player.silenceUnmatched();
  for (const VoiceDefinition& voice : run.voices) {
    Line& line = run.player.addLine();
    line.name = voice.name;
    line.sound = voice.drums ? "drums" : instrumentName(voice.program);
    line.state.channel = voice.channel;
    line.state.drums = voice.drums;
    line.state.ownLine = true;
    line.own = voice.settings;
    listenAs(voiceListening(voice), &line);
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
    if (!voice.listening.pan || (voice.drums && drumsPlaced)) continue;
    drumsPlaced = drumsPlaced || voice.drums;
    sendController(run.outputs, run.message, voice.channel, kPanController,
                   *voice.listening.pan + 64);
  }
}

}  // namespace wiretune
