// Voices: each kind of traffic its own sound. A voice is a capture filter
// with a sound, written
//
//     SOUND [key=value ...]: FILTER
//
// The first colon outside double quotes or square brackets ends the sound
// (agent=[2001:db8::1] and a quoted name keep theirs); everything after it
// is the filter (pcap-filter(7)), which may hold colons, '=' and spaces.
// SOUND is an instrument (a number 1-128 as in the list, or a name or a
// unique part of one) or `drums`. The keys, each at most once, are those
// of voice_keys.h: name (the voice's name; by default its filter),
// velocity, skip, scale (plain or pentatonic) and delay, with the meanings
// and clamps of the options of those names; range (LOW-HIGH notes), length
// (milliseconds), max-rate (notes a second) and pan (L64 ... C ... R63), its
// limits (see sonify/voice_limits.h); a value with spaces or colons is put
// in double quotes. Two more choose sFlow samples by where they were seen:
// agent (the agent's IPv4 or IPv6 address) and interface (an ifIndex, the
// sample's input or output); with either, the filter may be left empty.
// Three make a voice that plays only what is new (sonify/new_keys.h): new
// (what must be new: source, destination, host, service, pair or flow),
// forget (after how long unheard a key is new again: 90s, 30m, 1h, 7d; 0
// never) and remember (how many keys it holds); the last two only with new.
// In a voices file each line is a voice; a '#' at the start of a line or
// after white space starts a comment (one within a word, as in key=F#, does
// not), and blank lines are ignored. A file holding a NUL byte is refused.
#ifndef WIRETUNE_CONTROL_VOICES_H_
#define WIRETUNE_CONTROL_VOICES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control/voice_keys.h"
#include "sonify/playback_settings.h"
#include "sonify/voice_limits.h"
#include "sonify/voice_sound.h"

namespace wiretune {

// The name of the default voice, on which packets no voice matches play.
constexpr const char* kDefaultVoiceName = "default";

// A voice: the keys it gives (its name always, by default its filter); the
// run's settings hold for the rest of the dialog's five, its instrument's
// limits for the rest of its own (see voice_limits.h).
struct VoiceDefinition : VoiceKeys {
  std::string origin;  // where it was given, for messages: FILE:LINE or --voice
  std::string filter;
  bool drums = false;
  int program = 0;  // 0-127, for a melodic voice
  int channel = 0;  // 0-15, once assigned
  // Left out of a run whose link type its filter cannot apply to, rather
  // than refused: the voices of a file that says so (see parseVoicesFile).
  bool optional = false;
  // The scale, key and pitch its voices file gives every voice of its own
  // (see parseVoicesFile): beneath the command line's --scale, --key and
  // --pitch, which beneath the voice's own keys.
  ToneKeys fileTone;
};

// Reads one voice. False, with what is wrong.
bool parseVoice(const std::string& text, VoiceDefinition* voice,
                std::string* error);

// Reads the voices of a file's text, each with FILE:LINE as its origin (a
// UTF-8 byte-order mark at its start read past). False, with what is
// wrong, naming the file and line.
//
// A line that starts `#:` and holds nothing but `optional` and key=value
// words speaks to the file's voices, wherever it stands (another `#:`
// line is a comment):
//   - `optional` makes them optional: those the user wrote say exactly
//     what they want, and are refused where they cannot apply, but a file
//     made for any capture (the ready voices) plays what applies;
//   - scale= (a named scale), key= and pitch= are their defaults, as in
//     `#: key=A scale=minor-pentatonic`: a voice's own key holds over the
//     command line's (--key D), which holds over the file's, so a whole
//     file of voices moves to another key from the command line. Each at
//     most once in a file.
bool parseVoicesFile(const std::string& text, const std::string& path,
                     std::vector<VoiceDefinition>* voices, std::string* error);

// Whether each voice's name is its own: no two voices share one, and none
// takes the default voice's ("default"). False, with which voice's name is
// taken and by whom.
bool checkNames(const std::vector<VoiceDefinition>& voices, std::string* error);

// Gives each voice its MIDI channel: channel 1 (0 here) is the default
// voice's and 10 (9) the drums', which all drum voices share; the melodic
// voices take the others in order. False when there are more melodic voices
// than channels left, with what is wrong. Drum voices share channel 10, and
// so its place: a drum voice may not set a pan that another contradicts.
bool assignChannels(std::vector<VoiceDefinition>* voices, std::string* error);

// The sound a voice plays with, resolved once the run's settings are final
// (the options', or the dialog's answers): what its keys give, `run` for
// the rest of the dialog's five, its instrument's limits for the rest of
// its own.
VoiceSound voiceSound(const VoiceDefinition& voice, const PlaybackSettings& run,
                      const ToneKeys& runTone = ToneKeys{});

// The default voice's: `run`, and the limits the options give it; it keeps
// to none of its instrument's.
VoiceSound defaultVoiceSound(const VoiceLimits& limits,
                             const PlaybackSettings& run,
                             const ToneKeys& runTone = ToneKeys{});

}  // namespace wiretune

#endif  // WIRETUNE_CONTROL_VOICES_H_
