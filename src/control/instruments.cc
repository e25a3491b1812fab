/*
 * Holds the names of the 128 General MIDI programs, lays them out as the printed list and finds a
 * program from a typed name. Programs count from 0 in the code and from 1 in text for the user, so
 * entry k of the name table is shown as k + 1. The list is built from that table on first use, and
 * the search compares a cleaned-up key with the same table and with a short table of other names.
 * The tables are constant and the list does not change once built, so the functions can be called
 * in any order.
 */
#include "control/instruments.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace wiretune {
namespace {

// The General MIDI numbering with the names as this program has always
// shown them (spellings included).
constexpr const char* kNames[128] = {"Acoustic Grand",
                                     "Bright Acoustic",
                                     "Electric Grand",
                                     "Honky-Tonk",
                                     "Electric Piano 1",
                                     "Electric Piano 2",
                                     "Harpsichord",
                                     "Clavinet",
                                     "Celesta",
                                     "Glockenspiel",
                                     "Music Box",
                                     "Vibraphone",
                                     "Marimba",
                                     "Xylophone",
                                     "Tubular Bells",
                                     "Dulcimer",
                                     "Drawbar Organ",
                                     "Percussive Organ",
                                     "Rock Organ",
                                     "Church Organ",
                                     "Reed Organ",
                                     "Accoridan",
                                     "Harmonica",
                                     "Tango Accordian",
                                     "Nylon String Guitar",
                                     "Steel String Guitar",
                                     "Electric Jazz Guitar",
                                     "Electric Clean Guitar",
                                     "Electric Muted Guitar",
                                     "Overdriven Guitar",
                                     "Distortion Guitar",
                                     "Guitar Harmonics",
                                     "Acoustic Bass",
                                     "Electric Bass(finger)",
                                     "Electric Bass(pick)",
                                     "Fretless Bass",
                                     "Slap Bass 1",
                                     "Slap Bass 2",
                                     "Synth Bass 1",
                                     "Synth Bass 2",
                                     "Violin",
                                     "Viola",
                                     "Cello",
                                     "Contrabass",
                                     "Tremolo Strings",
                                     "Pizzicato Strings",
                                     "Orchestral Strings",
                                     "Timpani",
                                     "String Ensemble 1",
                                     "String Ensemble 2",
                                     "SynthStrings 1",
                                     "SynthStrings 2",
                                     "Choir Aahs",
                                     "Voice Oohs",
                                     "Synth Voice",
                                     "Orchestra Hit",
                                     "Trumpet",
                                     "Trombone",
                                     "Tuba",
                                     "Muted Trumpet",
                                     "French Horn",
                                     "Brass Section",
                                     "SynthBrass 1",
                                     "SynthBrass 2",
                                     "Soprano Sax",
                                     "Alto Sax",
                                     "Tenor Sax",
                                     "Baritone Sax",
                                     "Oboe",
                                     "English Horn",
                                     "Bassoon",
                                     "Clarinet",
                                     "Piccolo",
                                     "Flute",
                                     "Recorder",
                                     "Pan Flute",
                                     "Blown Bottle",
                                     "Skakuhachi",
                                     "Whistle",
                                     "Ocarina",
                                     "Lead 1 (square)",
                                     "Lead 2 (sawtooth)",
                                     "Lead 3 (calliope)",
                                     "Lead 4 (chiff)",
                                     "Lead 5 (charang)",
                                     "Lead 6 (voice)",
                                     "Lead 7 (fifths)",
                                     "Lead 8 (bass+lead)",
                                     "Pad 1 (new age)",
                                     "Pad 2 (warm)",
                                     "Pad 3 (polysynth)",
                                     "Pad 4 (choir)",
                                     "Pad 5 (bowed)",
                                     "Pad 6 (metallic)",
                                     "Pad 7 (halo)",
                                     "Pad 8 (sweep)",
                                     "FX 1 (rain)",
                                     "FX 2 (soundtrack)",
                                     "FX 3 (crystal)",
                                     "FX 4 (atmosphere)",
                                     "FX 5 (brightness)",
                                     "FX 6 (goblins)",
                                     "FX 7 (echoes)",
                                     "FX 8 (sci-fi)",
                                     "Sitar",
                                     "Banjo",
                                     "Shamisen",
                                     "Koto",
                                     "Kalimba",
                                     "Bagpipe",
                                     "Fiddle",
                                     "Shanai",
                                     "Tinkle Bell",
                                     "Agogo",
                                     "Steel Drums",
                                     "Woodblock",
                                     "Taiko Drum",
                                     "Melodic Tom",
                                     "Synth Drum",
                                     "Reverse Cymbal",
                                     "Guitar",
                                     "Breath Noise",
                                     "Seashore",
                                     "Bird Tweet",
                                     "Telephone Ring",
                                     "Helicopter",
                                     "Applause",
                                     "Gunshot"};

// The General MIDI standard's own names where they differ from ours (more
// than in case), which users know too.
struct StandardName {
  // Counts from 0, as an index into kNames: 21 is the instrument listed as 22.
  int program;
  const char* name;
};
// Order does not matter, but a program should appear once, since the lookup stops at its first
// entry. Programs left out use their name in kNames.
constexpr StandardName kStandardNames[] = {
    {0, "Acoustic Grand Piano"},
    {1, "Bright Acoustic Piano"},
    {2, "Electric Grand Piano"},
    {3, "Honky-tonk Piano"},
    {7, "Clavi"},
    {21, "Accordion"},
    {23, "Tango Accordion"},
    {24, "Acoustic Guitar (nylon)"},
    {25, "Acoustic Guitar (steel)"},
    {26, "Electric Guitar (jazz)"},
    {27, "Electric Guitar (clean)"},
    {28, "Electric Guitar (muted)"},
    {33, "Electric Bass (finger)"},
    {34, "Electric Bass (pick)"},
    {46, "Orchestral Harp"},
    {77, "Shakuhachi"},
    {87, "Lead 8 (bass + lead)"},
    {109, "Bag pipe"},
    {120, "Guitar Fret Noise"},
};

// Scans the short table and falls back on kNames, so 21 gives "Accordion" and 22, which has no
// entry, gives "Harmonica". The caller must keep the number within 0 to 127, because the fallback
// indexes the table unchecked.
const char* standardName(int program) {
  for (const StandardName& entry : kStandardNames) {
    if (entry.program == program) return entry.name;
  }
  return kNames[program];
}

std::string buildList() {
  std::string text;
  // The widest line stays near 60 characters: 5 for the first number, up to 27 for the padded
  // name, 3 and 3 for the second number and gap, and at most 21 for the second name. A line too
  // long for the buffer would be cut and lose its newline, so much longer names need a larger one.
  char line[96];
  for (int k = 1; k <= 64; ++k) {
    // Eight blocks of sixteen: each line pairs an instrument with the one
    // eight places further on.
    const int first = 16 * ((k - 1) / 8) + (k - 1) % 8 + 1;
    const int second = first + 8;
    // Four lines of the historical list were laid out by hand, and the list
    // keeps their quirks: the first line's wider gap, three numbers set
    // right-aligned, one trailing blank.
    const char* format = "%-5d%-26s%d   %s\n";
    if (k == 1) format = "%-5d%-27s%d   %s\n";
    if (k >= 49 && k <= 51) format = "%3d  %-26s%d   %s\n";
    if (k == 57) format = "%-5d%-26s%d   %s \n";
    // One call serves all the formats, so each has to take a number, a name, a number and a name
    // in that order. The numbers count from 1, hence the - 1 for the table.
    std::snprintf(line, sizeof line, format, first, kNames[first - 1], second,
                  kNames[second - 1]);
    text += line;
  }
  return text;
}

}  // namespace

// The text is built on the first call and kept until the program ends, so the reference stays
// valid and later calls cost nothing. A local static is initialised once even if several threads
// arrive together.
const std::string& instrumentListText() {
  static const std::string text = buildList();
  return text;
}

// Numbers outside the table are clamped: -3 gives "Acoustic Grand" and 200 gives "Gunshot". The
// result points to a string constant, so the caller does not free it.
const char* instrumentName(int program) {
  return kNames[program < 0 ? 0 : program > 127 ? 127 : program];
}

// Reduces the wanted name to a key, then compares it with both names of each program. A whole
// match returns at once, while partial matches are collected and count only after all 128 programs
// have been tried. "violin" gives 40; "sax" fits four instruments and gives an error that lists
// them. The error pointer must not be null, and it is written only on failure.
std::optional<int> findInstrument(const std::string& wanted,
                                  std::string* error) {
  // Works on its own copy of the text. The cast to unsigned char matters because tolower is
  // undefined for negative values, which plain char can hold for bytes outside ASCII.
  const auto lower = [](std::string text) {
    for (char& c : text) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
  };
  // Spaces run together, as a user may type them; '_' stands for a space,
  // as shell completion writes names.
  std::string key;
  for (const char c : lower(wanted)) {
    if (c == '_' || std::isspace(static_cast<unsigned char>(c))) {
      // A blank is added only after something other than a blank, so leading ones vanish and runs
      // shrink to one. "__Steel  Drums " becomes "steel drums " here, and the loop below removes
      // the blank at the end.
      if (!key.empty() && key.back() != ' ') key += ' ';
    } else {
      key += c;
    }
  }
  while (!key.empty() && key.back() == ' ') key.pop_back();
  // An empty key has to stop here: find reports an empty string in every name, so all 128 programs
  // would match in part.
  if (key.empty()) {
    *error = "no instrument named";
    return std::nullopt;
  }
  std::vector<int> parts;
  for (int program = 0; program < 128; ++program) {
    // Where the standard name does not differ, both entries are the same text and the second
    // comparison changes nothing.
    const std::string names[] = {lower(kNames[program]),
                                 lower(standardName(program))};
    bool partly = false;
    for (const std::string& name : names) {
      // A whole name wins even when earlier programs already fit in part. "guitar" is found inside
      // the names from 24 on, but it is the complete name of program 120, so the loop has to run
      // on until it gets there.
      if (name == key) return program;
      partly = partly || name.find(key) != std::string::npos;
    }
    // One flag covers both names, so a program that fits by either or both is listed once.
    if (partly) parts.push_back(program);
  }
  // A part is enough when it fits one program: "drums" occurs only in "Steel Drums" and gives 114.
  if (parts.size() == 1) return parts[0];
  if (parts.empty()) {
    *error = "no instrument is named like '" + wanted +
             "' (see the list: the instrument prompt's 0)";
    return std::nullopt;
  }
  *error = "several instruments are named like '" + wanted + "':";
  // Candidates appear with their list number and list name, even if the standard name was the one
  // that fitted, so the user can type the number back. For "sax" the text ends in "65 Soprano Sax,
  // 66 Alto Sax, 67 Tenor Sax, 68 Baritone Sax".
  for (std::size_t i = 0; i < parts.size(); ++i) {
    *error += (i == 0 ? " " : ", ") + std::to_string(parts[i] + 1) + " " +
              kNames[parts[i]];
  }
  return std::nullopt;
}

}  // namespace wiretune
