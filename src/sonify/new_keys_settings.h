// What a voice that plays only what is new (sonify/new_keys.h) is given by
// its keys: what must be new (new=), after how long unheard a key is new
// again (forget=), and how many keys it holds (remember=); their defaults,
// and the readers of what users type for them. Apart from the voice's gate,
// so that what reads voices needs nothing of the table.
#ifndef WIRETUNE_SONIFY_NEW_KEYS_SETTINGS_H_
#define WIRETUNE_SONIFY_NEW_KEYS_SETTINGS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "packet/packet_keys.h"

namespace wiretune {

// forget= by default: an hour.
inline constexpr std::int64_t kDefaultForgetMicros = 3600LL * 1000000;
// remember= by default: keys enough for a large campus's hosts, in about
// 4.5 MiB (a key takes 72 bytes, its slots in the table included).
inline constexpr std::size_t kDefaultRemember = 65536;
// remember= at most: 4,194,304 keys, some 300 MiB.
inline constexpr std::size_t kMostRemembered = std::size_t{1} << 22;

// What a voice's new=, forget= and remember= say.
struct NewKeysSettings {
  KeyKind kind = KeyKind::kSource;
  std::int64_t forgetMicros = kDefaultForgetMicros;  // 0: never forgets
  std::size_t remember = kDefaultRemember;
};

// Reading what users type; false, with what is wrong, for a value that is
// none. A forget time: 0 (never), or a whole number of seconds, minutes,
// hours or days ("90s", "30m", "1h", "7d"; without a unit, seconds), at
// most 3,650 days.
bool parseForgetTime(const std::string& text, std::int64_t* micros,
                     std::string* error);
// A number of keys, 1 to kMostRemembered.
bool parseRemembered(const std::string& text, std::size_t* keys,
                     std::string* error);

}  // namespace wiretune

#endif  // WIRETUNE_SONIFY_NEW_KEYS_SETTINGS_H_
