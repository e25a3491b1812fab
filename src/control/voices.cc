#include "control/voices.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include "base/terminal_text.h"
#include "control/dialog.h"
#include "control/instruments.h"

namespace wiretune {
namespace {

// Channels count from 0 here, while messages to the user count from 1: 9 is their channel 10.
constexpr int kDefaultChannel = 0;
constexpr int kDrumChannel = 9;
constexpr int kChannels = 16;

// The cast matters: std::isspace is undefined for a negative char, which a byte of UTF-8 text can
// be.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)); }

std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Splits at white space, keeping what double quotes enclose (without them)
// as one word. False when a quote is left open.
bool words(const std::string& text, std::vector<std::string>* out) {
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (const char c : text) {
    // A quote may open in the middle of a word: name="web traffic" gives the one word `name=web
    // traffic`. It also marks a word as begun, so that "" yields an empty word instead of
    // vanishing.
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (isSpace(c) && !quoted) {
      if (inWord) out->push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) out->push_back(word);
  return !quoted;
}

// The words of a line of a voices file that speaks to its voices (see
// parseVoicesFile), or false for a line that does not: one that starts
// `#:`, spaces aside, and holds only `optional` and key=value words. Any
// other `#:` line ("#: optional voices") is a comment as it always was.
bool fileMarks(const std::string& line, std::vector<std::string>* marks) {
  const std::string text = trimmed(line);
  if (text.compare(0, 2, "#:") != 0) return false;
  marks->clear();
  if (!words(text.substr(2), marks) || marks->empty()) return false;
  for (const std::string& word : *marks) {
    if (word != "optional" && word.find('=') == std::string::npos) {
      return false;
    }
  }
  return true;
}

// Where a line's comment starts: at a '#' that starts the line or follows
// white space, so that a sharp key (key=F#) is no comment; the line's end
// when it has none.
std::string::size_type commentStart(const std::string& line) {
  for (std::string::size_type at = 0; at < line.size(); ++at) {
    if (line[at] == '#' && (at == 0 || isSpace(line[at - 1]))) return at;
  }
  return line.size();
}

// The keys a voices file may give its voices as defaults: the tone that
// makes a run's voices one key and scale.
constexpr const char* kFileDefaultKeys[] = {"scale", "key", "pitch"};

// Reads a default key=value of a voices file into `tone`; false, with what
// is wrong.
bool readFileDefault(const std::string& word, ToneKeys* tone,
                     std::string* error) {
  const std::string::size_type equals = word.find('=');
  const std::string key = word.substr(0, equals);
  bool allowed = false;
  for (const char* name : kFileDefaultKeys) allowed = allowed || key == name;
  if (!allowed) {
    *error = "'" + excerpt(key) +
             "=' is no default a voices file gives (it gives scale=, key= "
             "and pitch=; put other keys on each voice)";
    return false;
  }
  VoiceKeys read;
  const VoiceKey* row = findVoiceKey(key);
  if (!row->read(word.substr(equals + 1), &read, error)) {
    *error = key + "=" + *error;
    return false;
  }
  if (key == "scale" && read.tone.namedScale && *read.tone.namedScale < 0) {
    *error =
        "a voices file's scale= is a named scale (major, minor-pentatonic "
        "...); plain and pentatonic are given by --scale or on each voice";
    return false;
  }
  const auto take = [&](auto& into, const auto& from) {
    if (!from) return true;
    if (into) {
      *error = key + "= is given twice (a file gives each default once)";
      return false;
    }
    into = from;
    return true;
  };
  return take(tone->namedScale, read.tone.namedScale) &&
         take(tone->key, read.tone.key) && take(tone->pitch, read.tone.pitch);
}

// Reads one key's value into the voice, by the key's row.
bool setKey(const std::string& key, const std::string& value,
            VoiceDefinition* voice, std::string* error) {
  const VoiceKey* row = findVoiceKey(key);
  if (!row) {
    *error = "unknown key '" + key + "' (the keys are " + voiceKeyList() + ")";
    return false;
  }
  if (row->read(value, voice, error)) return true;
  *error = key + "=" + *error;
  return false;
}

// Where the sound ends: the first colon outside double quotes and square
// brackets, so that a quoted name or an IPv6 agent (agent=[2001:db8::1], or
// in quotes) keeps its colons. npos when there is none, `quoteOpen` then
// telling whether a quote was left open.
std::string::size_type soundEnd(const std::string& text, bool* quoteOpen) {
  // Brackets count only outside quotes, and are a flag, not a depth: the first ']' closes them
  // however many were opened.
  bool quoted = false;
  bool bracketed = false;
  for (std::string::size_type at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '[') {
      bracketed = true;
    } else if (!quoted && c == ']') {
      bracketed = false;
    } else if (c == ':' && !quoted && !bracketed) {
      return at;
    }
  }
  *quoteOpen = quoted;
  return std::string::npos;
}

}  // namespace

bool parseVoice(const std::string& text, VoiceDefinition* voice,
                std::string* error) {
  bool quoteOpen = false;
  const std::string::size_type colon = soundEnd(text, &quoteOpen);
  if (colon == std::string::npos && quoteOpen) {
    *error = "a quote is left open";
    return false;
  }
  if (colon == std::string::npos) {
    *error =
        "no ':' ends the sound (a voice is SOUND [key=value ...]: "
        "FILTER)";
    return false;
  }
  voice->filter = trimmed(text.substr(colon + 1));
  std::vector<std::string> sound;
  if (!words(text.substr(0, colon), &sound)) {
    *error = "a quote is left open";
    return false;
  }
  // The sound's words, then the keys.
  std::string instrument;
  std::size_t at = 0;
  for (; at < sound.size() && sound[at].find('=') == std::string::npos; ++at) {
    instrument += (instrument.empty() ? "" : " ") + sound[at];
  }
  // The agent and interface asked for, as written: with the filter, what
  // the voice is called unless it is named.
  std::string chosen;
  // A key given twice would leave one of its values unheard.
  std::vector<std::string> keys;
  for (; at < sound.size(); ++at) {
    const std::string::size_type equals = sound[at].find('=');
    if (equals == std::string::npos) {
      *error = "'" + sound[at] + "' after the keys is no key=value";
      return false;
    }
    const std::string key = sound[at].substr(0, equals);
    for (const std::string& given : keys) {
      if (given == key) {
        *error = key + "= is given twice (a voice has one of each key)";
        return false;
      }
    }
    keys.push_back(key);
    if (!setKey(key, sound[at].substr(equals + 1), voice, error)) {
      return false;
    }
    if (key == "agent" || key == "interface") {
      chosen += (chosen.empty() ? "" : " ") + sound[at];
    }
  }
  // What a voice forgets, and how much it holds, are of what it hears as
  // new: alone they would change nothing, and a user who wrote them meant
  // something.
  if (!voice->newKind && (voice->forgetMicros || voice->remember)) {
    *error = std::string(voice->forgetMicros ? "forget=" : "remember=") +
             " is of a voice that plays only what is new: give it new= too";
    return false;
  }
  // A voice of samples from an agent or interface may take all of them.
  if (voice->filter.empty() && !voice->agent && !voice->interface) {
    *error = "no filter after ':' (a voice is SOUND [key=value ...]: FILTER)";
    return false;
  }
  if (instrument.empty()) {
    *error = "no sound before ':' (an instrument, or drums)";
    return false;
  }
  if (voice->name.empty()) {
    voice->name = chosen.empty()          ? voice->filter
                  : voice->filter.empty() ? chosen
                                          : chosen + ": " + voice->filter;
  }
  std::string lowered = instrument;
  for (char& c : lowered) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (lowered == "drums") {
    voice->drums = true;
    return true;
  }
  if (const std::optional<std::int32_t> number = parseWholeNumber(instrument)) {
    if (*number < 1 || *number > 128) {
      *error = "instrument " + instrument + " is not in 1-128";
      return false;
    }
    voice->program = *number - 1;
    return true;
  }
  const std::optional<int> program = findInstrument(instrument, error);
  if (!program) return false;
  voice->program = *program;
  return true;
}

bool parseVoicesFile(const std::string& text, const std::string& path,
                     std::vector<VoiceDefinition>* voices, std::string* error) {
  const std::size_t first = voices->size();
  bool optional = false;
  ToneKeys tone;
  std::vector<std::string> marks;
  std::size_t lineNumber = 0;
  // Some editors begin a UTF-8 file with a byte-order mark: it marks the
  // text as UTF-8 and is no part of its first line.
  const char kByteOrderMark[] = "\xEF\xBB\xBF";
  std::string::size_type start =
      text.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
  while (start < text.size()) {
    std::string::size_type end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    // libpcap reads a filter up to its first NUL, and would play the rest
    // of the line as if it were not there.
    if (line.find('\0') != std::string::npos) {
      *error = path + ":" + std::to_string(lineNumber) +
               ": holds a NUL byte (a voices file is text, a voice a line)";
      return false;
    }
    if (fileMarks(line, &marks)) {
      for (const std::string& mark : marks) {
        if (mark == "optional") {
          optional = true;
        } else if (!readFileDefault(mark, &tone, error)) {
          *error = path + ":" + std::to_string(lineNumber) + ": " + *error;
          return false;
        }
      }
    }
    line.erase(commentStart(line));
    if (trimmed(line).empty()) continue;
    VoiceDefinition voice;
    voice.origin = path + ":" + std::to_string(lineNumber);
    if (!parseVoice(line, &voice, error)) {
      *error = voice.origin + ": " + *error;
      return false;
    }
    voices->push_back(std::move(voice));
  }
  for (std::size_t i = first; i < voices->size(); ++i) {
    (*voices)[i].optional = optional;
    (*voices)[i].fileTone = tone;
  }
  return true;
}

bool checkNames(const std::vector<VoiceDefinition>& voices,
                std::string* error) {
  // Each name, with the voice that has it.
  std::unordered_map<std::string, const VoiceDefinition*> named;
  for (const VoiceDefinition& voice : voices) {
    if (voice.name == kDefaultVoiceName) {
      *error = voice.origin + ": the name '" + excerpt(voice.name) +
               "' is the default voice's (give the voice a name= of its own)";
      return false;
    }
    // emplace leaves an existing entry alone, so `taken` is the first voice of that name and the
    // message blames the later one. The pointers stay good because the list does not change during
    // the loop.
    const auto [taken, added] = named.emplace(voice.name, &voice);
    if (added) continue;
    *error = voice.origin + ": the name '" + excerpt(voice.name) +
             "' is taken by " + taken->second->origin +
             " (give each voice a name= of its own)";
    return false;
  }
  return true;
}

bool assignChannels(std::vector<VoiceDefinition>* voices, std::string* error) {
  int next = kDefaultChannel + 1;
  int melodic = 0;
  const VoiceDefinition* drumPan = nullptr;
  for (VoiceDefinition& voice : *voices) {
    if (voice.drums) {
      voice.channel = kDrumChannel;
      if (!voice.limits.pan) continue;
      if (drumPan && *drumPan->limits.pan != *voice.limits.pan) {
        *error = voice.origin +
                 ": drum voices share channel 10, and its place: " +
                 drumPan->origin + " sets another pan=";
        return false;
      }
      drumPan = &voice;
      continue;
    }
    ++melodic;
    if (next == kDrumChannel) ++next;
    if (next >= kChannels) {
      *error = std::to_string(melodic) +
               " melodic voices are too many: MIDI has 16 channels, of "
               "which the default voice takes 1 and the drums 10, which "
               "leaves 14";
      return false;
    }
    voice.channel = next++;
  }
  return true;
}

namespace {

// A sound's limits: the range its notes move into, how long each may
// sound, and the least time between two of them.
void keepTo(const VoiceLimits& limits, VoiceSound* sound) {
  if (limits.range) sound->range = *limits.range;
  if (limits.lengthMs) {
    sound->lengthMicros = std::int64_t{*limits.lengthMs} * 1000;
  }
  if (limits.maxRate) sound->strikeMicros = strikeMicros(*limits.maxRate);
}

// The first of a tone's layers that gives `field`: the voice's own, the
// run's, its file's.
template <typename T>
std::optional<T> layered(std::optional<T> ToneKeys::*field, const ToneKeys& own,
                         const ToneKeys& run, const ToneKeys& file) {
  if (own.*field) return own.*field;
  if (run.*field) return run.*field;
  return file.*field;
}

// A sound's scale, key and pitch: its own, or the run's where it gives
// none, so that a run is in one key, or its voices file's where neither
// does; and its form, which is its own. The scale's notes are resolved
// within the range, which must be known.
void toneOf(const ToneKeys& own, const ToneKeys& run, const ToneKeys& file,
            VoiceSound* sound) {
  const std::optional<int> named =
      layered(&ToneKeys::namedScale, own, run, file);
  const int key = layered(&ToneKeys::key, own, run, file).value_or(0);
  if (named && *named >= 0 && !sound->drums) {
    sound->scaled = true;
    sound->key = key;
    sound->scale = scaleNotes(kNamedScales[*named], key, sound->range);
    sound->pitch =
        layered(&ToneKeys::pitch, own, run, file).value_or(Pitch::kMiddle);
  }
  if (own.form) sound->form = *own.form;
  if (own.ceiling) sound->ceiling = *own.ceiling;
}

}  // namespace

VoiceSound voiceSound(const VoiceDefinition& voice, const PlaybackSettings& run,
                      const ToneKeys& runTone) {
  VoiceSound sound;
  sound.walk = overridden(run, voice.settings);
  sound.channel = voice.channel;
  sound.drums = voice.drums;
  sound.stopsOnlySounding = true;
  keepTo(
      withDefaults(voice.limits, voice.drums ? drumLimits()
                                             : instrumentLimits(voice.program)),
      &sound);
  toneOf(voice.tone, runTone, voice.fileTone, &sound);
  sound.lengthFollowsFlows = !voice.limits.lengthMs && sound.lengthMicros > 0;
  return sound;
}

VoiceSound defaultVoiceSound(const VoiceLimits& limits,
                             const PlaybackSettings& run,
                             const ToneKeys& runTone) {
  VoiceSound sound;
  sound.walk = run;
  keepTo(limits, &sound);
  toneOf(ToneKeys{}, runTone, ToneKeys{}, &sound);
  return sound;
}

}  // namespace wiretune
