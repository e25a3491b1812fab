// What a note number is called: its name in scientific pitch for a melodic
// note, or General MIDI's name for a percussion key. For lines that tell
// people which notes played (--show, the page of --web).
#ifndef WIRETUNE_MIDI_NOTE_NAMES_H_
#define WIRETUNE_MIDI_NOTE_NAMES_H_

namespace wiretune {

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

#endif  // WIRETUNE_MIDI_NOTE_NAMES_H_
