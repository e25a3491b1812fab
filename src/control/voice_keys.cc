#include "control/voice_keys.h"

#include "control/dialog.h"

namespace wiretune {
namespace {

// The readers of the rows, each for a kind of value and the field it sets.

// A whole number as the dialog reads a reply, clamped later as it clamps
// them.
template <std::optional<std::int32_t> SettingOverrides::*field>
bool wholeNumber(const std::string& text, VoiceKeys* keys, std::string* error) {
  const std::optional<std::int32_t> number = parseWholeNumber(text);
  if (!number) {
    *error = " takes a whole number, not '" + text + "'";
    return false;
  }
  keys->settings.*field = number;
  return true;
}

// A limit, read by its parser in voice_limits.h, whose reason follows.
template <typename Value, std::optional<Value> VoiceLimits::*field,
          bool (*parse)(const std::string&, Value*, std::string*)>
bool limit(const std::string& text, VoiceKeys* keys, std::string* error) {
  Value value{};
  if (!parse(text, &value, error)) {
    *error = ": " + *error;
    return false;
  }
  keys->limits.*field = value;
  return true;
}

bool readScale(const std::string& text, VoiceKeys* keys, std::string* error) {
  keys->settings.scale = scaleStyle(text);
  if (keys->settings.scale) return true;
  *error = " is plain or pentatonic, not '" + text + "'";
  return false;
}

std::vector<std::string> scaleNames() {
  std::vector<std::string> names;
  for (const ScaleName& scale : kScales) names.push_back(scale.name);
  return names;
}

bool printBytes(const std::string&, VoiceKeys* keys, std::string*) {
  keys->settings.hex = 1;
  return true;
}

bool readName(const std::string& text, VoiceKeys* keys, std::string* error) {
  if (text.empty()) {
    *error = " needs a name";
    return false;
  }
  keys->name = text;
  return true;
}

bool readAgent(const std::string& text, VoiceKeys* keys, std::string* error) {
  SampleAddress address;
  if (!parseSampleAddress(text, &address)) {
    *error = " takes an IPv4 or IPv6 address, not '" + text + "'";
    return false;
  }
  keys->agent = address;
  return true;
}

bool readInterface(const std::string& text, VoiceKeys* keys,
                   std::string* error) {
  // An ifIndex is 32 bits, as sFlow sends it: no clamp, no sign.
  std::uint64_t index = 0;
  bool digits = !text.empty() && text.size() <= 10;
  for (const char c : text) {
    digits = digits && c >= '0' && c <= '9';
    if (digits) index = index * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (!digits || index > UINT32_MAX) {
    *error = " takes an ifIndex (0-4294967295), not '" + text + "'";
    return false;
  }
  keys->interface = static_cast<std::uint32_t>(index);
  return true;
}

}  // namespace

const std::vector<VoiceKey>& voiceKeys() {
  static const std::vector<VoiceKey> keys = {
      {"name", nullptr, nullptr, nullptr, 0, readName, nullptr},
      {"velocity", "--velocity", "V", "note velocity 0-127 (default 100)", 2,
       wholeNumber<&SettingOverrides::velocity>, nullptr},
      {"skip", "--skip", "N",
       "0: one note per packet from its middle byte; N: a note at every Nth "
       "byte (default 0)",
       3, wholeNumber<&SettingOverrides::skip>, nullptr},
      {"scale", "--scale", "SCALE",
       "notes of the middle byte: plain or pentatonic (default)", 8, readScale,
       scaleNames},
      {"delay", "--delay", "MS",
       "pause after each note, milliseconds (default 100)", 1,
       wholeNumber<&SettingOverrides::delayMs>, nullptr},
      {nullptr, "--hex", nullptr, "print every captured byte in hexadecimal", 4,
       printBytes, nullptr},
      {"range", "--range", "LOW-HIGH",
       "keep the notes within LOW-HIGH, moving them by octaves (C3-C6, C4 "
       "being middle C, or numbers 0-127)",
       5, limit<NoteRange, &VoiceLimits::range, parseNoteRange>, nullptr},
      {"length", "--length", "MS",
       "end each note at most MS after it starts (by default a note sounds "
       "until the next)",
       6, limit<std::uint32_t, &VoiceLimits::lengthMs, parseLength>, nullptr},
      {"max-rate", "--max-rate", "N",
       "live or with --timing capture: play at most N notes a second; the "
       "packets between fold into the next note, louder for them",
       7, limit<double, &VoiceLimits::maxRate, parseRate>, nullptr},
      {"pan", nullptr, nullptr, nullptr, 0,
       limit<int, &VoiceLimits::pan, parsePan>, nullptr},
      {"agent", nullptr, nullptr, nullptr, 0, readAgent, nullptr},
      {"interface", nullptr, nullptr, nullptr, 0, readInterface, nullptr},
  };
  return keys;
}

const VoiceKey* findVoiceKey(const std::string& key) {
  for (const VoiceKey& row : voiceKeys()) {
    if (row.key && key == row.key) return &row;
  }
  return nullptr;
}

std::string voiceKeyList() {
  std::vector<const char*> names;
  for (const VoiceKey& row : voiceKeys()) {
    if (row.key) names.push_back(row.key);
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  return list;
}

}  // namespace wiretune
