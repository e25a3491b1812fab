// How one voice sounds for a whole run: resolved once, before its first
// packet, from the keys it gives, the run's settings (the options', or the
// dialog's answers) and its instrument's limits, and read by the walk and
// the packet player for every packet it plays.
#ifndef WIRETUNE_SONIFY_VOICE_SOUND_H_
#define WIRETUNE_SONIFY_VOICE_SOUND_H_

#include <cstdint>

#include "sonify/forms.h"
#include "sonify/playback_settings.h"
#include "sonify/scales.h"
#include "sonify/voice_limits.h"

namespace wiretune {

struct VoiceSound {
  VoiceSound() = default;
  // The default voice's sound, playing with `settings`.
  explicit VoiceSound(const PlaybackSettings& settings) : walk(settings) {}

  // The dialog's five settings (its delay, velocity, skip, hex dump and
  // scale), as the walk reads them.
  PlaybackSettings walk;
  // Where the notes go: the MIDI channel (0-15), and whether they are
  // General MIDI's percussion keys (35-81), chosen from the same bytes.
  int channel = 0;
  bool drums = false;
  // Sends a note-off only for a note that sounds (a voice's); the default
  // voice stops the note its mode names, sounding or not.
  bool stopsOnlySounding = false;
  // Melodic notes are moved by octaves into it.
  NoteRange range;
  // How long a note may sound, in microseconds; 0 for until the voice's
  // next note.
  std::int64_t lengthMicros = 0;
  // Its length is its instrument's, not a length= of its own: a flow
  // record's note lasts as its flow did, up to it (flowLengthMicros).
  bool lengthFollowsFlows = false;
  // With a rate, the least time between two of its notes, in microseconds
  // (see strikeMicros); 0 for no rate.
  std::int64_t strikeMicros = 0;
  // A named scale in a key (scales.h), its notes within the range: when
  // `scaled`, its melodic notes are the scale's.
  bool scaled = false;
  int key = 0;  // a pitch class, C 0
  ScaleNotes scale;
  Pitch pitch = Pitch::kMiddle;
  // Its form (forms.h): a note per packet (event), or a bed or beat whose
  // loudness or pace is full at `ceiling`. A bed ends `lengthMicros` after
  // its traffic's last packet (a second without a length); a beat strikes
  // at most as often as its rate allows (eight a second without one).
  Form form = Form::kEvent;
  Ceiling ceiling;
};

}  // namespace wiretune

#endif  // WIRETUNE_SONIFY_VOICE_SOUND_H_
