// The keys a voice takes (delay=, range=, name=, ...) and the options that
// say the same on the command line (--delay, --range, ...): one table, a row
// each, with the key, the option, the name of its value, its help, and the
// function that reads a value into the field it sets. The command line
// (options.cc), the voices (voices.cc) and the message that refuses a key
// that is none all read this one table, so a new setting is its row here and
// its effect where a voice's sound is resolved (run_voices.cc).
//
// What a row reads is kept as given (VoiceKeys); the clamps, the run's
// settings and an instrument's defaults apply once, when each voice's sound
// is resolved.
#ifndef WIRETUNE_CONTROL_VOICE_KEYS_H_
#define WIRETUNE_CONTROL_VOICE_KEYS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "packet/sample_source.h"
#include "sonify/playback_settings.h"
#include "sonify/voice_limits.h"

namespace wiretune {

// What a voice's keys give, as given, each empty until given. The command
// line gives the same through its options: the dialog's five for every
// voice that does not give its own, the limits for the default voice.
struct VoiceKeys {
  std::string name;           // name=
  SettingOverrides settings;  // delay= velocity= skip= scale=, --hex
  VoiceLimits limits;         // range= length= max-rate= pan=
  // sFlow samples only: by this agent, through this interface.
  std::optional<SampleAddress> agent;      // agent=
  std::optional<std::uint32_t> interface;  // interface=
};

struct VoiceKey {
  const char* key;        // "delay"; null when only an option gives it
  const char* option;     // "--delay"; null when only a voice gives it
  const char* valueName;  // "MS" in --help; null for a flag, which takes none
  const char* help;       // the option's, in --help
  // Where --help lists the option among the sound options, from 1; --show
  // comes after the place kShowPlace.
  int helpPlace;
  // Reads `text` into the field the row sets; false with what is wrong, in
  // words that follow the key's "name=" or the option's name: "delay= takes
  // a whole number, not 'x'", "--range: 'C6-C3' starts above its end".
  bool (*read)(const std::string& text, VoiceKeys* keys, std::string* error);
  // The values it takes, where they are few (the scales'), for --help and
  // the command line's check; null otherwise.
  std::vector<std::string> (*choices)();
};

inline constexpr int kShowPlace = 4;

// Every row, in the order voices' keys are told (voiceKeyList).
const std::vector<VoiceKey>& voiceKeys();

// The row of the key `key`; null for a key that is none.
const VoiceKey* findVoiceKey(const std::string& key);

// Every key a voice takes, as a list: "name, velocity, ... and interface".
std::string voiceKeyList();

}  // namespace wiretune

#endif  // WIRETUNE_CONTROL_VOICE_KEYS_H_
