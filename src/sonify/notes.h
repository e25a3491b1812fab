// The arithmetic that turns a byte into a note number.
#ifndef WIRETUNE_SONIFY_NOTES_H_
#define WIRETUNE_SONIFY_NOTES_H_

#include <cstdint>

namespace wiretune {

// (b + 1) mod 108: every byte maps onto notes 0 to 107.
constexpr int plainNote(std::uint8_t byte) { return (byte + 1) % 108; }

// A note 1, 3 or 4 above a multiple of 12, from 1 to 100. The octave comes
// from the byte modulo 44 and the step within it from the byte modulo 108,
// so neighbouring bytes wander over the scale instead of climbing it.
constexpr int pentatonicNote(std::uint8_t byte) {
  const int value = byte + 1;
  const int octave = (value % 44) / 5;
  int thirds = 3 * octave;   // A
  int seconds = 2 * octave;  // B
  switch ((value % 108) % 5) {
    case 1:
    case 2:
    case 4:
      ++seconds;
      break;
    case 3:
      ++thirds;
      break;
    default:
      break;
  }
  return 3 * seconds + 2 * thirds + 1;
}

// A General MIDI percussion key, 35 (acoustic bass drum) to 81 (open
// triangle), for drum voices on channel 10.
constexpr int drumNote(std::uint8_t byte) { return 35 + byte % 47; }

// A note's name in scientific pitch, C4 being 60 ("C-1" to "G9"), into
// `out` (room for 5 characters and the NUL).
inline void noteName(int note, char out[6]) {
  static constexpr const char* kNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                             "F#", "G",  "G#", "A",  "A#", "B"};
  const int octave = note / 12 - 1;
  const char* name = kNames[note % 12];
  int at = 0;
  while (*name) out[at++] = *name++;
  if (octave < 0) out[at++] = '-';
  out[at++] = static_cast<char>('0' + (octave < 0 ? -octave : octave));
  out[at] = '\0';
}

// What a percussion key (35-81) plays, by General MIDI's names.
inline const char* drumName(int key) {
  static constexpr const char* kNames[47] = {
      "Acoustic Bass Drum",
      "Bass Drum 1",
      "Side Stick",
      "Acoustic Snare",
      "Hand Clap",
      "Electric Snare",
      "Low Floor Tom",
      "Closed Hi-Hat",
      "High Floor Tom",
      "Pedal Hi-Hat",
      "Low Tom",
      "Open Hi-Hat",
      "Low-Mid Tom",
      "Hi-Mid Tom",
      "Crash Cymbal 1",
      "High Tom",
      "Ride Cymbal 1",
      "Chinese Cymbal",
      "Ride Bell",
      "Tambourine",
      "Splash Cymbal",
      "Cowbell",
      "Crash Cymbal 2",
      "Vibraslap",
      "Ride Cymbal 2",
      "Hi Bongo",
      "Low Bongo",
      "Mute Hi Conga",
      "Open Hi Conga",
      "Low Conga",
      "High Timbale",
      "Low Timbale",
      "High Agogo",
      "Low Agogo",
      "Cabasa",
      "Maracas",
      "Short Whistle",
      "Long Whistle",
      "Short Guiro",
      "Long Guiro",
      "Claves",
      "Hi Wood Block",
      "Low Wood Block",
      "Mute Cuica",
      "Open Cuica",
      "Mute Triangle",
      "Open Triangle",
  };
  return key >= 35 && key <= 81 ? kNames[key - 35] : "Percussion";
}

}  // namespace wiretune

#endif  // WIRETUNE_SONIFY_NOTES_H_
