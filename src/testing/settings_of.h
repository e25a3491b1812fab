// Playback settings for tests, in the order the dialog asks for them.
#ifndef WIRETUNE_TESTING_SETTINGS_OF_H_
#define WIRETUNE_TESTING_SETTINGS_OF_H_

#include <cstdint>

#include "sonify/playback_settings.h"

namespace wiretune {

// speed (the delay), vol (the velocity), mod (the skip), print (the hex
// dump) and style (the scale).
inline PlaybackSettings settingsOf(std::uint32_t speed, std::int32_t vol,
                                   std::int32_t mod, std::int32_t print,
                                   std::int32_t style) {
  PlaybackSettings settings;
  settings.speed = speed;
  settings.vol = vol;
  settings.mod = mod;
  settings.print = print;
  settings.style = style;
  return settings;
}

}  // namespace wiretune

#endif  // WIRETUNE_TESTING_SETTINGS_OF_H_
