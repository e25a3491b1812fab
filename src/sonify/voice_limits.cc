#include "sonify/voice_limits.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace wiretune {
namespace {

// Scientific pitch: C4 is 60, so octave n starts at 12 * (n + 1).
constexpr int kC4 = 60;

struct FamilyLimits {
  NoteRange range;
  std::uint32_t lengthMs;
};

// By General MIDI family (program / 8): where each family sounds well on
// small speakers and at low volume (nothing below E1, 41 Hz, nor above C7),
// and how long a note may last: sustaining families (organs, strings,
// ensembles, winds, pads) end within 2 s, so no note drones.
constexpr FamilyLimits kFamilies[16] = {
    {{36, 84}, 1500},  // pianos: C2-C6
    {{60, 96}, 1000},  // chromatic percussion (celesta ... dulcimer): C4-C7
    {{48, 84}, 1200},  // organs: C3-C6
    {{40, 76}, 1200},  // guitars: E2-E5
    {{28, 55}, 800},   // basses: E1-G3
    {{43, 84}, 1500},  // strings: G2-C6
    {{48, 84}, 1500},  // ensembles and choirs: C3-C6
    {{45, 84}, 1000},  // brass: A2-C6
    {{48, 84}, 1000},  // reeds: C3-C6
    {{60, 96}, 800},   // pipes: C4-C7
    {{48, 84}, 1000},  // synth leads
    {{48, 84}, 2000},  // synth pads
    {{48, 84}, 1500},  // synth effects
    {{48, 84}, 1000},  // ethnic instruments
    {{48, 84}, 600},   // percussive instruments
    {{48, 84}, 1000},  // sound effects
};

// Instruments that sit apart from their family.
struct ProgramRange {
  int program;
  NoteRange range;
};
constexpr ProgramRange kExceptions[] = {
    {43, {28, 55}},  // contrabass: E1-G3
    {58, {28, 60}},  // tuba: E1-C4
    {67, {36, 72}},  // baritone sax: C2-C5
    {70, {36, 72}},  // bassoon: C2-C5
    {72, {72, 96}},  // piccolo: C5-C7
};

// Percussion keys are sounds, not pitches: no range; a short end.
constexpr std::uint32_t kDrumLengthMs = 250;

bool wholeNumber(const std::string& text, long long* value) {
  if (text.empty()) return false;
  std::size_t at = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (at == text.size()) return false;
  for (std::size_t i = at; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  if (text.size() - at > 12) return false;
  *value = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

// A note at `text[*at]`, leaving `*at` after it: digits, or a letter, an
// accidental and an octave. The only octave below 0 a MIDI note can have
// is -1.
bool noteAt(const std::string& text, std::size_t* at, int* note) {
  std::size_t i = *at;
  if (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    long long value = 0;
    while (i < text.size() &&
           std::isdigit(static_cast<unsigned char>(text[i]))) {
      value = value * 10 + (text[i] - '0');
      if (value > 1000) return false;
      ++i;
    }
    *at = i;
    *note = static_cast<int>(value);
    return value <= 127;
  }
  static constexpr int kSteps[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  if (i >= text.size()) return false;
  const char letter =
      static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  if (letter < 'A' || letter > 'G') return false;
  int pitch = kSteps[letter - 'A'];
  ++i;
  if (i < text.size() && text[i] == '#') {
    ++pitch;
    ++i;
  } else if (i < text.size() && text[i] == 'b') {
    --pitch;
    ++i;
  }
  int octave = 0;
  if (i + 1 < text.size() && text[i] == '-' && text[i + 1] == '1' &&
      (i + 2 == text.size() ||
       !std::isdigit(static_cast<unsigned char>(text[i + 2])))) {
    octave = -1;
    i += 2;
  } else {
    if (i >= text.size() ||
        !std::isdigit(static_cast<unsigned char>(text[i]))) {
      return false;
    }
    octave = text[i] - '0';
    ++i;
    if (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  *at = i;
  *note = kC4 + 12 * (octave - 4) + pitch;
  return *note >= 0 && *note <= 127;
}

}  // namespace

VoiceLimits withDefaults(const VoiceLimits& given,
                         const VoiceLimits& defaults) {
  VoiceLimits made = defaults;
  if (given.range) made.range = given.range;
  if (given.lengthMs) made.lengthMs = given.lengthMs;
  if (given.maxRate) made.maxRate = given.maxRate;
  if (given.pan) made.pan = given.pan;
  return made;
}

VoiceLimits instrumentLimits(int program) {
  const FamilyLimits& family = kFamilies[(program & 127) / 8];
  VoiceLimits made;
  made.range = family.range;
  for (const ProgramRange& exception : kExceptions) {
    if (exception.program == program) made.range = exception.range;
  }
  made.lengthMs = family.lengthMs;
  return made;
}

VoiceLimits drumLimits() {
  VoiceLimits made;
  made.lengthMs = kDrumLengthMs;
  return made;
}

int intoRange(int note, NoteRange range) {
  while (note < range.low) note += 12;
  while (note > range.high) note -= 12;
  if (note >= range.low) return note;
  // Narrower than an octave, and without this pitch class: the nearer end.
  return range.low - note <= note + 12 - range.high ? range.low : range.high;
}

int foldedVelocity(int velocity, std::uint64_t packets) {
  if (packets <= 1 || velocity >= 127) return velocity;
  constexpr double kLoudest = 1000;  // packets that reach 127
  double share =
      std::log10(static_cast<double>(packets)) / std::log10(kLoudest);
  if (share > 1) share = 1;
  const int louder =
      velocity + static_cast<int>(std::lround((127 - velocity) * share));
  return louder > 127 ? 127 : louder;
}

int flowVelocity(int velocity, std::uint64_t bytes) {
  if (bytes <= kFlowQuietBytes || velocity >= 127) return velocity;
  double share =
      std::log10(static_cast<double>(bytes) / kFlowQuietBytes) /
      std::log10(static_cast<double>(kFlowLoudBytes) / kFlowQuietBytes);
  if (share > 1) share = 1;
  const int louder =
      velocity + static_cast<int>(std::lround((127 - velocity) * share));
  return louder > 127 ? 127 : louder;
}

std::int64_t flowLengthMicros(std::int64_t durationMicros,
                              std::int64_t longestMicros) {
  std::int64_t length = durationMicros > kShortestFlowNoteMicros
                            ? durationMicros
                            : kShortestFlowNoteMicros;
  if (longestMicros > 0 && length > longestMicros) length = longestMicros;
  return length;
}

std::int64_t strikeMicros(double rate) {
  constexpr double kLongest = 1e15;  // some thirty years: no rate is slower
  const double micros = std::ceil(1e6 / rate);
  if (!(micros < kLongest)) return static_cast<std::int64_t>(kLongest);
  return micros < 1 ? 1 : static_cast<std::int64_t>(micros);
}

bool parseNoteName(const std::string& text, int* note, std::string* error) {
  std::size_t at = 0;
  if (noteAt(text, &at, note) && at == text.size()) return true;
  *error = "'" + text +
           "' is no note (a name such as C4, F#3 or Bb2, C4 being middle C, "
           "or a number 0-127)";
  return false;
}

bool parseNoteRange(const std::string& text, NoteRange* range,
                    std::string* error) {
  std::size_t at = 0;
  int low = 0;
  int high = 0;
  const bool read = noteAt(text, &at, &low) && at < text.size() &&
                    text[at] == '-' && noteAt(text, &++at, &high) &&
                    at == text.size();
  if (!read) {
    *error = "'" + text +
             "' is no range LOW-HIGH of notes (names such as C3-C6, C4 "
             "being middle C, or numbers 0-127)";
    return false;
  }
  if (low > high) {
    *error = "the range '" + text + "' starts above its end";
    return false;
  }
  *range = NoteRange{low, high};
  return true;
}

bool parseLength(const std::string& text, std::uint32_t* ms,
                 std::string* error) {
  long long value = 0;
  if (!wholeNumber(text, &value) || value < 1) {
    *error = "'" + text +
             "' is no length: a whole number of milliseconds, 1 or more";
    return false;
  }
  if (value > kLongestNoteMs) {
    *error = "'" + text + "' is too long: a note ends within a minute (" +
             std::to_string(kLongestNoteMs) + " ms) at most";
    return false;
  }
  *ms = static_cast<std::uint32_t>(value);
  return true;
}

bool parseRate(const std::string& text, double* rate, std::string* error) {
  char* end = nullptr;
  errno = 0;
  const double value = text.empty() ? 0 : std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value) ||
      value <= 0 || value > 1000000) {
    *error = "'" + text + "' is no rate: notes per second, above 0";
    return false;
  }
  if (value < kSlowestRate) {
    *error = "'" + text +
             "' is too slow: at least a note a minute (1/60 a second, "
             "0.0167)";
    return false;
  }
  *rate = value;
  return true;
}

bool parsePan(const std::string& text, int* pan, std::string* error) {
  long long value = 0;
  bool read = false;
  if (text == "C" || text == "c") {
    value = 0;
    read = true;
  } else if (!text.empty() && (text[0] == 'L' || text[0] == 'l' ||
                               text[0] == 'R' || text[0] == 'r')) {
    const bool left = text[0] == 'L' || text[0] == 'l';
    read = text.size() > 1 && text[1] != '-' && text[1] != '+' &&
           wholeNumber(text.substr(1), &value) && value >= 1 &&
           value <= (left ? 64 : 63);
    if (left) value = -value;
  } else {
    read = wholeNumber(text, &value) && value >= -64 && value <= 63;
  }
  if (!read) {
    *error = "'" + text +
             "' is no place from left to right (L64 ... L1, C, R1 ... R63, or "
             "-64 to 63)";
    return false;
  }
  *pan = static_cast<int>(value);
  return true;
}

}  // namespace wiretune
