// The console dialog: the instrument prompt and the settings prompts.
//
// Replies are read as scanf's "%d" reads them: leading white space skipped,
// an optional sign and digits, the rest of the line left for the next
// prompt, so several replies may share one line. Unlike "%d", a reply that
// is no number is not silently taken as garbage: its line is dropped, a hint
// goes to the error stream and the prompt is asked again. Numbers beyond 32
// bits saturate.
#ifndef WIRETUNE_CONTROL_DIALOG_H_
#define WIRETUNE_CONTROL_DIALOG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/console.h"
#include "capture/capture_library.h"
#include "sonify/playback_settings.h"

namespace wiretune {

// A whole number as the dialog would take it (saturated), for values given
// on the command line; empty unless the whole text is one number.
std::optional<std::int32_t> parseWholeNumber(const std::string& text);

// Writes `prompt`, makes it visible, and reads one whole number. Empty when
// the input ended first.
std::optional<std::int32_t> readReply(Console& console,
                                      const std::string& prompt);

// The program number 0-127 for an instrument number as typed: 1-128 give
// 0-127, anything else is clamped.
int programFromReply(std::int32_t reply);

// Asks for the instrument, printing the list once on request. Empty when the
// input ended.
std::optional<int> promptInstrument(Console& console);

enum class SettingsReply { kAccepted, kOutOfRange, kEndOfInput };

// Printed before the adapters are listed, whether listing works or not.
inline constexpr char kAdapterListHeading[] = "\nPrinting the device list:\n";

// The adapters, numbered from 1, two lines each: the number and the name,
// then the description (or that there is none) in parentheses.
std::string adapterListText(const std::vector<AdapterInfo>& adapters);

// Asks for the adapter number and the playback settings that `given` does
// not set (the command line's), clamps them (see overridden()), then checks
// the adapter number against 1..adapterCount (printing the out-of-range
// message when it fails). Every prompt is asked before the check.
SettingsReply promptSettings(Console& console, std::uint32_t adapterCount,
                             const SettingOverrides& given, std::uint32_t* inum,
                             PlaybackSettings* settings);

}  // namespace wiretune

#endif  // WIRETUNE_CONTROL_DIALOG_H_
