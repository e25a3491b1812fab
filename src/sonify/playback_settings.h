#ifndef WIRETUNE_SONIFY_PLAYBACK_SETTINGS_H_
#define WIRETUNE_SONIFY_PLAYBACK_SETTINGS_H_

#include <cstdint>

namespace wiretune {

// How packets are played; fixed for a whole run. Fields in the order the
// dialog asks for them.
struct PlaybackSettings {
  std::uint32_t speed = 100;  // pause after each note-on, milliseconds
  std::int32_t vol = 100;     // note-on velocity, 0-127
  std::int32_t mod = 0;       // 0: one note per packet; N: every Nth byte
  std::int32_t print = 0;     // 1: dump every byte in hexadecimal
  std::int32_t style = 1;     // with mod 0: 0 plain, anything else pentatonic
};

}  // namespace wiretune

#endif  // WIRETUNE_SONIFY_PLAYBACK_SETTINGS_H_
