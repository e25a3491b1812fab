// A voice's part of a run: what the packet player keeps for each voice (the
// default voice's first, then one for each voice given), so that every voice
// is a melody of its own on a channel of its own: its next note stops its
// last one, and the voices sound together.
#ifndef WIRETUNE_SONIFY_VOICE_PART_H_
#define WIRETUNE_SONIFY_VOICE_PART_H_

#include <cstdint>
#include <string>

#include "sonify/voice_sound.h"
#include "sonify/walk.h"

namespace wiretune {

struct VoicePart {
  std::string name;       // the voice's name; empty without voices
  std::string soundName;  // its instrument's name, or "drums"
  VoiceSound sound;       // resolved before the first packet
  PlayState state;
  std::uint64_t packets = 0;        // played
  std::uint64_t skipped = 0;        // too late to play (see Pacing)
  std::uint64_t silenced = 0;       // unmatched, and silenced (default voice)
  std::int64_t worstLagMicros = 0;  // of a packet it played
  // With a rate (VoiceSound::strikeMicros), when the next note may start;
  // the packets folded into it (by their weight) and the note they play,
  // and the packets folded in all.
  std::int64_t nextStrikeMicros = 0;
  std::uint64_t foldedWeight = 0;
  int foldedNote = -1;
  std::uint64_t folded = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_SONIFY_VOICE_PART_H_
