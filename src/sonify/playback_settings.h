// How packets are played: the five settings the dialog asks for, under the
// names the dialog and the walk give them; the same five as the command line
// and voices give them ahead of the dialog (--delay and delay=, say), under
// names that say what they are; and the clamps that bring what was typed
// into range.
#ifndef WIRETUNE_SONIFY_PLAYBACK_SETTINGS_H_
#define WIRETUNE_SONIFY_PLAYBACK_SETTINGS_H_

#include <cstdint>
#include <optional>
#include <string>

namespace wiretune {

// Fixed for a whole run (or a voice). Fields in the order the dialog asks
// for them. Only the dialog, which fills them, and the walk, which reads
// them, call them by these names.
struct PlaybackSettings {
  std::uint32_t speed = 100;  // --delay: pause after each note-on, ms
  std::int32_t vol = 100;     // --velocity: note-on velocity, 0-127
  std::int32_t mod = 0;       // --skip: 0 one note per packet; N every Nth
  std::int32_t print = 0;     // --hex: 1 dumps every byte in hexadecimal
  std::int32_t style = 1;     // --scale, with mod 0: 0 plain, else pentatonic
};

// The same five, given ahead of the dialog, as typed (on the command line,
// or by a voice); what is not given comes from elsewhere: the dialog, the
// defaults, or the run's settings.
struct SettingOverrides {
  std::optional<std::int32_t> delayMs;   // --delay, delay=
  std::optional<std::int32_t> velocity;  // --velocity, velocity=
  std::optional<std::int32_t> skip;      // --skip, skip=
  std::optional<std::int32_t> hex;       // --hex: 1 prints every byte
  std::optional<std::int32_t> scale;     // --scale, scale=: 0 plain, else
                                         // pentatonic
};

// `base` with what `given` sets, clamped as the dialog clamps replies: the
// velocity into 0-127, a negative skip or delay to 0 (a negative delay
// would otherwise ask for weeks of silence after every note); the dump and
// scale switches as typed.
inline PlaybackSettings overridden(PlaybackSettings base,
                                   const SettingOverrides& given) {
  if (given.delayMs) {
    base.speed =
        *given.delayMs < 0 ? 0 : static_cast<std::uint32_t>(*given.delayMs);
  }
  if (given.velocity) {
    base.vol = *given.velocity > 127 ? 127
               : *given.velocity < 0 ? 0
                                     : *given.velocity;
  }
  if (given.skip) base.mod = *given.skip < 0 ? 0 : *given.skip;
  if (given.hex) base.print = *given.hex;
  if (given.scale) base.style = *given.scale;
  return base;
}

// The scales by the names the command line and voices give them, as the
// dialog's scale reply numbers them.
struct ScaleName {
  const char* name;
  std::int32_t style;
};
inline constexpr ScaleName kScales[] = {{"plain", 0}, {"pentatonic", 1}};

// The style of the scale named `name`; empty for a name that is none.
inline std::optional<std::int32_t> scaleStyle(const std::string& name) {
  for (const ScaleName& scale : kScales) {
    if (name == scale.name) return scale.style;
  }
  return std::nullopt;
}

}  // namespace wiretune

#endif  // WIRETUNE_SONIFY_PLAYBACK_SETTINGS_H_
