/*
 * Turns the text given for one voice key, or for its command-line option, into a field of a
 * VoiceKeys. One table pairs each name with its help and the reader for its value, and both the
 * lookup and the printable list walk that table, so a new row reaches them without further
 * changes. The readers share one signature: they store the value and return true, or leave the
 * keys as they were, put a reason in the error and return false. The reasons start with a space or
 * a colon because they read on from a name put before them.
 */
#include "control/voice_keys.h"

#include "control/dialog.h"
#include "sonify/new_keys_settings.h"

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
  // The field is a template argument, so each instantiation is a plain function that fits the
  // table's reader column and writes just one member.
  keys->settings.*field = number;
  return true;
}

// A limit, read by its parser in voice_limits.h, whose reason follows.
template <typename Value, std::optional<Value> VoiceLimits::*field,
          bool (*parse)(const std::string&, Value*, std::string*)>
bool limit(const std::string& text, VoiceKeys* keys, std::string* error) {
  Value value{};
  // Parsing goes into a local, so a refused text never reaches the keys. The parser has already
  // put its reason in the error when the colon is added in front.
  if (!parse(text, &value, error)) {
    *error = ": " + *error;
    return false;
  }
  keys->limits.*field = value;
  return true;
}

// A designed scale (the byte arithmetic the dialog offers), or a named one
// in a key; either way the dialog's scale question is answered.
bool readScale(const std::string& text, VoiceKeys* keys, std::string* error) {
  // This tests whether a style was found, not its value, so a style numbered 0 would count too.
  // Storing -1 drops a named scale read earlier into the same keys.
  if (const std::optional<std::int32_t> style = scaleStyle(text)) {
    keys->settings.scale = style;
    keys->tone.namedScale = -1;
    return true;
  }
  // The index comes from pointer subtraction, which holds only while scaleNamed returns an element
  // of kNamedScales itself: its third entry gives 2.
  if (const Scale* scale = scaleNamed(text)) {
    keys->settings.scale = 0;
    keys->tone.namedScale = static_cast<int>(scale - kNamedScales);
    return true;
  }
  *error = " is plain, pentatonic or a named scale (";
  for (int i = 0; i < kNamedScaleCount; ++i) {
    *error += std::string(i > 0 ? ", " : "") + kNamedScales[i].name;
  }
  *error += "), not '" + text + "'";
  return false;
}

// A value read by its parser, whose reason follows, into a tone key.
template <typename Value, std::optional<Value> ToneKeys::*field,
          bool (*parse)(const std::string&, Value*, std::string*)>
bool tone(const std::string& text, VoiceKeys* keys, std::string* error) {
  Value value{};
  if (!parse(text, &value, error)) {
    *error = ": " + *error;
    return false;
  }
  keys->tone.*field = value;
  return true;
}

// Takes no value, so the text is ignored and nothing can be refused.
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
  // Ten characters is the length of 4294967295. The cap keeps the sum at 9999999999 or less, far
  // inside 64 bits, so it cannot wrap before the range check. Leading zeros count towards the ten.
  bool digits = !text.empty() && text.size() <= 10;
  for (const char c : text) {
    // Once false, this stays false and the sum stops growing: "12a4" leaves 12 behind, and is
    // refused below.
    digits = digits && c >= '0' && c <= '9';
    if (digits) index = index * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // The length alone lets 4294967296 through, as it also has ten digits; this comparison refuses
  // it.
  if (!digits || index > UINT32_MAX) {
    *error = " takes an ifIndex (0-4294967295), not '" + text + "'";
    return false;
  }
  keys->interface = static_cast<std::uint32_t>(index);
  return true;
}

std::vector<std::string> keyKindNames() {
  std::vector<std::string> names;
  // Counts from 0 to kFlow, so the kinds must be numbered without gaps and kFlow must stay the
  // last. A kind added after it would be absent from these names and from the message that readNew
  // builds.
  for (int kind = 0; kind <= static_cast<int>(KeyKind::kFlow); ++kind) {
    names.push_back(keyKindName(static_cast<KeyKind>(kind)));
  }
  return names;
}

bool readNew(const std::string& text, VoiceKeys* keys, std::string* error) {
  KeyKind kind;
  if (!parseKeyKind(text.c_str(), &kind)) {
    const std::vector<std::string> names = keyKindNames();
    *error = " is ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Joins three names as "a, b or c": the last one gets " or ", those between a comma.
      if (i > 0) *error += i + 1 == names.size() ? " or " : ", ";
      *error += names[i];
    }
    *error += ", not '" + text + "'";
    return false;
  }
  keys->newKind = kind;
  return true;
}

// Works as the limit and tone readers do, but those reach into VoiceLimits and ToneKeys, while
// this field lies in VoiceKeys itself.
bool readForget(const std::string& text, VoiceKeys* keys, std::string* error) {
  std::int64_t micros = 0;
  if (!parseForgetTime(text, &micros, error)) {
    *error = ": " + *error;
    return false;
  }
  keys->forgetMicros = micros;
  return true;
}

bool readRemember(const std::string& text, VoiceKeys* keys,
                  std::string* error) {
  std::size_t count = 0;
  if (!parseRemembered(text, &count, error)) {
    *error = ": " + *error;
    return false;
  }
  keys->remember = count;
  return true;
}

}  // namespace

const std::vector<VoiceKey>& voiceKeys() {
  // Built on the first call and kept until the program ends, so pointers to its rows stay valid. A
  // null key marks a row that is an option only (--hex), a null option one that is a key only. The
  // number is 0 in rows without an option and differs in all the others, from 1 to 10, out of row
  // order.
  static const std::vector<VoiceKey> keys = {
      {"name", nullptr, nullptr, nullptr, 0, readName, nullptr},
      {"velocity", "--velocity", "V", "note velocity 0-127 (default 100)", 2,
       wholeNumber<&SettingOverrides::velocity>, nullptr},
      {"skip", "--skip", "N",
       "0: one note per packet from its middle byte; N: a note at every Nth "
       "byte (default 0)",
       3, wholeNumber<&SettingOverrides::skip>, nullptr},
      {"scale", "--scale", "SCALE",
       "how a value becomes a note: plain or pentatonic (default), the "
       "designed arithmetic of the middle byte (pentatonic gives three "
       "pitch classes), or a scale in --key: major, minor, major-pentatonic "
       "and minor-pentatonic (the true pentatonic scales), dorian, "
       "mixolydian, blues, whole-tone, chromatic; for every voice that sets "
       "no scale= of its own",
       8, readScale, allScaleNames},
      {"key", "--key", "KEY",
       "the key of a named --scale: C, C#, Db ... B (default C); for every "
       "voice that sets no key= of its own",
       9, tone<int, &ToneKeys::key, parseKey>, nullptr},
      {"pitch", "--pitch", "WHAT",
       "with a named --scale, what picks the note: middle (the middle byte, "
       "default), length (bigger lower), source, destination, flow (each "
       "address or conversation its own note), port, payload (the first "
       "byte TCP or UDP carries: each packet of a stream encrypted from its "
       "first byte, as SSH's, its own)",
       10, tone<Pitch, &ToneKeys::pitch, parsePitch>, nullptr},
      {"form", nullptr, nullptr, nullptr, 0,
       tone<Form, &ToneKeys::form, parseForm>, nullptr},
      {"ceiling", nullptr, nullptr, nullptr, 0,
       tone<Ceiling, &ToneKeys::ceiling, parseCeiling>, nullptr},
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
      {"new", nullptr, nullptr, nullptr, 0, readNew, keyKindNames},
      {"forget", nullptr, nullptr, nullptr, 0, readForget, nullptr},
      {"remember", nullptr, nullptr, nullptr, 0, readRemember, nullptr},
  };
  return keys;
}

const VoiceKey* findVoiceKey(const std::string& key) {
  for (const VoiceKey& row : voiceKeys()) {
    // The null test must come first, since comparing a std::string with a null pointer is
    // undefined. An unknown key falls through to null.
    if (row.key && key == row.key) return &row;
  }
  return nullptr;
}

std::string voiceKeyList() {
  std::vector<const char*> names;
  for (const VoiceKey& row : voiceKeys()) {
    // Rows without a key are dropped before joining, so that the count below is of printed names
    // and " and " lands before the last: the list ends "forget and remember".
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
