// A voice's part as a bed in A minor pentatonic from A2 to A4 (its root A2,
// its fifth E3), on channel 2, full at `ceiling` and ending `lengthMicros`
// after its traffic: for the tests of how beds sound and what is told of
// them.
#ifndef WIRETUNE_TESTING_BED_PART_H_
#define WIRETUNE_TESTING_BED_PART_H_

#include <cstdint>
#include <string>

#include "sonify/forms.h"
#include "sonify/scales.h"
#include "sonify/voice_part.h"
#include "testing/settings_of.h"

namespace wiretune {

inline void makeBed(VoicePart& part, const std::string& name, Ceiling ceiling,
                    std::int64_t lengthMicros) {
  part.name = name;
  part.sound.walk = settingsOf(0, 100, 0, 0, 1);
  part.sound.channel = 1;
  part.sound.stopsOnlySounding = true;
  part.sound.range = NoteRange{45, 69};
  part.sound.scaled = true;
  part.sound.key = 9;  // A
  part.sound.scale =
      scaleNotes(*scaleNamed("minor-pentatonic"), 9, part.sound.range);
  part.sound.form = Form::kBed;
  part.sound.ceiling = ceiling;
  part.sound.lengthMicros = lengthMicros;
}

}  // namespace wiretune

#endif  // WIRETUNE_TESTING_BED_PART_H_
