// How packets are played: the five settings the dialog asks for, the
// overrides that the command line and voices give, and the clamps that
// bring what was typed into range. One name for each setting everywhere
// below the option parser; the options and voice keys the user types
// (--delay, --velocity, --skip, --hex, --scale) map onto them.
#ifndef WIRETUNE_SONIFY_PLAYBACK_SETTINGS_H_
#define WIRETUNE_SONIFY_PLAYBACK_SETTINGS_H_

#include <cstdint>
#include <optional>
#include <string>

namespace wiretune {

// Fixed for a whole run (or a voice). Fields in the order the dialog asks
// for them.
struct PlaybackSettings {
  std::uint32_t speed = 100;  // --delay: pause after each note-on, ms
  std::int32_t vol = 100;     // --velocity: note-on velocity, 0-127
  std::int32_t mod = 0;       // --skip: 0 one note per packet; N every Nth
  std::int32_t print = 0;     // --hex: 1 dumps every byte in hexadecimal
  std::int32_t style = 1;     // --scale, with mod 0: 0 plain, else pentatonic
};

// Settings given ahead of the dialog, as typed (on the command line, or by
// a voice); what is not given comes from elsewhere: the dialog, the
// defaults, or the run's settings.
struct SettingOverrides {
  std::optional<std::int32_t> speed;
  std::optional<std::int32_t> vol;
  std::optional<std::int32_t> mod;
  std::optional<std::int32_t> print;
  std::optional<std::int32_t> style;
};

// `base` with what `given` sets, clamped as the dialog clamps replies: the
// velocity into 0-127, a negative skip or delay to 0 (a negative delay
// would otherwise ask for weeks of silence after every note); the dump and
// scale switches as typed.
inline PlaybackSettings overridden(PlaybackSettings base,
                                   const SettingOverrides& given) {
  if (given.speed) {
    base.speed =
        *given.speed < 0 ? 0 : static_cast<std::uint32_t>(*given.speed);
  }
  if (given.vol)
    base.vol = *given.vol > 127 ? 127 : *given.vol < 0 ? 0 : *given.vol;
  if (given.mod) base.mod = *given.mod < 0 ? 0 : *given.mod;
  if (given.print) base.print = *given.print;
  if (given.style) base.style = *given.style;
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
