/*
 * Turns the text of a scale, key or pitch setting into values, and resolves a scale in a key and
 * range into the table of notes that scaleStep and scalePlace index. A row from scaleNamed and a
 * pitch class from parseKey feed scaleNotes, whose result holds at least one note, as scaleStep
 * divides by the count. The functions share only constant tables.
 */
#include "sonify/scales.h"

#include <cctype>
#include <cmath>

#include "sonify/playback_settings.h"

namespace wiretune {

// Modes by their steps from the key; the blues scale is the minor
// pentatonic with its flat fifth.
const Scale kNamedScales[] = {
    {"major", 7, {0, 2, 4, 5, 7, 9, 11}},
    {"minor", 7, {0, 2, 3, 5, 7, 8, 10}},
    {"major-pentatonic", 5, {0, 2, 4, 7, 9}},
    {"minor-pentatonic", 5, {0, 3, 5, 7, 10}},
    {"dorian", 7, {0, 2, 3, 5, 7, 9, 10}},
    {"mixolydian", 7, {0, 2, 4, 5, 7, 9, 10}},
    {"blues", 6, {0, 3, 5, 6, 7, 10}},
    {"whole-tone", 6, {0, 2, 4, 6, 8, 10}},
    {"chromatic", 12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
};
const int kNamedScaleCount = sizeof kNamedScales / sizeof kNamedScales[0];

// Names match exactly, case included. The pointer is into the constant table, so nobody frees it.
const Scale* scaleNamed(const std::string& name) {
  for (const Scale& scale : kNamedScales) {
    if (name == scale.name) return &scale;
  }
  return nullptr;
}

bool parseKey(const std::string& text, int* pitchClass, std::string* error) {
  // Semitones above C, indexed from the letter A, hence the start at 9.
  static constexpr int kSteps[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  const char letter = text.empty() ? '\0'
                                   : static_cast<char>(std::toupper(
                                         static_cast<unsigned char>(text[0])));
  const bool accidental =
      text.size() == 2 && (text[1] == '#' || text[1] == 'b');
  if (letter < 'A' || letter > 'G' || (text.size() != 1 && !accidental)) {
    *error = "'" + text +
             "' is no key (a note's letter A-G, then # or b at most: C, F#, "
             "Bb)";
    return false;
  }
  int pitch = kSteps[letter - 'A'];
  // Cb gives -1 and B# gives 12; adding 12 before the remainder makes them 11 and 0.
  if (accidental) pitch += text[1] == '#' ? 1 : -1;
  *pitchClass = (pitch + 12) % 12;
  return true;
}

namespace {
// Must stay in the order of Pitch's enumerators: parsePitch casts an index to one, and pitchName
// indexes by one.
constexpr const char* kPitchNames[] = {
    "middle", "length", "source", "destination", "flow", "port", "payload"};
constexpr int kPitchCount = sizeof kPitchNames / sizeof kPitchNames[0];
}  // namespace

bool parsePitch(const std::string& text, Pitch* pitch, std::string* error) {
  for (int i = 0; i < kPitchCount; ++i) {
    if (text == kPitchNames[i]) {
      *pitch = static_cast<Pitch>(i);
      return true;
    }
  }
  *error = "'" + text +
           "' is no pitch (middle, length, source, destination, flow, port "
           "or payload)";
  return false;
}

const char* pitchName(Pitch pitch) {
  return kPitchNames[static_cast<int>(pitch)];
}

std::vector<std::string> allScaleNames() {
  std::vector<std::string> names;
  for (const ScaleName& scale : kScales) names.push_back(scale.name);
  for (const Scale& scale : kNamedScales) names.push_back(scale.name);
  return names;
}

const char* keyName(int pitchClass) {
  static constexpr const char* kNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                             "F#", "G",  "G#", "A",  "A#", "B"};
  // The remainder of a negative number is negative, so 12 is added and a second one taken: -1
  // names B.
  return kNames[((pitchClass % 12) + 12) % 12];
}

ScaleNotes scaleNotes(const Scale& scale, int key, NoteRange range) {
  bool inScale[12] = {};
  for (int i = 0; i < scale.degrees; ++i) {
    // In A (9), a degree of 5 gives 14, which wraps to 2, D.
    inScale[(key + scale.semitones[i]) % 12] = true;
  }
  ScaleNotes made;
  // The clamps keep the count within the 128 notes and the index into inScale from going negative.
  const int low = range.low < 0 ? 0 : range.low;
  const int high = range.high > 127 ? 127 : range.high;
  for (int note = low; note <= high; ++note) {
    if (inScale[note % 12]) {
      made.notes[made.count++] = static_cast<std::uint8_t>(note);
    }
  }
  if (made.count == 0) {
    made.notes[0] = static_cast<std::uint8_t>(intoRange(key % 12, range));
    made.count = 1;
  }
  return made;
}

double lengthShare(std::uint32_t length) {
  constexpr double kSmallest = 64;
  constexpr double kLargest = 65535;
  // Also keeps a length of 0 from the logarithm.
  if (length <= kSmallest) return 1;
  if (length >= kLargest) return 0;
  static const double kSpan = std::log(kLargest / kSmallest);
  // For 1,514 bytes: 1 - ln(23.66) / ln(1023.98) = 1 - 3.164 / 6.931, about 0.54.
  return 1 - std::log(length / kSmallest) / kSpan;
}

}  // namespace wiretune
