// The voices of a run: read from the file and the options, each given a
// channel, a line in the player and its instrument.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "control/instruments.h"
#include "control/run.h"
#include "midi/message_stream.h"

namespace wiretune {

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
    VoiceDefinition voice;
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
  for (const VoiceDefinition& voice : run.voices) {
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

// The voices' instruments, after the opening and before the first packet.
void playVoicePrograms(Run& run) {
  for (const VoiceDefinition& voice : run.voices) {
    if (!voice.drums) {
      sendProgramChange(run.outputs, run.message, voice.channel, voice.program);
    }
  }
}

}  // namespace wiretune
