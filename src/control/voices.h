// Voices: each kind of traffic its own sound. A voice is a capture filter
// with a sound, written
//
//     SOUND [key=value ...]: FILTER
//
// The first colon outside double quotes ends the sound; everything after it
// is the filter (pcap-filter(7)), which may hold colons, '=' and spaces.
// SOUND is an instrument (a number 1-128 as in the list, or a name or a
// unique part of one) or `drums`. The keys are name (the voice's name; by
// default its filter), velocity, skip, scale (plain or pentatonic) and
// delay, each at most once, with the meanings and clamps of the options of
// those names; a value with spaces or colons is put in double quotes. In a
// voices file each line is a voice; '#' starts a comment and blank lines are
// ignored. A file holding a NUL byte is refused.
#ifndef WIRETUNE_CONTROL_VOICES_H_
#define WIRETUNE_CONTROL_VOICES_H_

#include <string>
#include <vector>

#include "sonify/playback_settings.h"

namespace wiretune {

// The name of the default voice, on which packets no voice matches play.
constexpr const char* kDefaultVoiceName = "default";

struct VoiceDefinition {
  std::string origin;  // where it was given, for messages: FILE:LINE or --voice
  std::string name;
  std::string filter;
  bool drums = false;
  int program = 0;          // 0-127, for a melodic voice
  SettingOverrides settings;  // the keys given; the run's for the rest
  int channel = 0;          // 0-15, once assigned
  // Left out of a run whose link type its filter cannot apply to, rather
  // than refused: the voices of a file that says so (see parseVoicesFile).
  bool optional = false;
};

// Reads one voice. False, with what is wrong.
bool parseVoice(const std::string& text, VoiceDefinition* voice,
                std::string* error);

// Reads the voices of a file's text, each with FILE:LINE as its origin.
// False, with what is wrong, naming the file and line. A line `#: optional`
// anywhere in the file makes its voices optional: those the user wrote say
// exactly what they want, and are refused where they cannot apply, but a
// file made for any capture (the ready voices) plays what applies.
bool parseVoicesFile(const std::string& text, const std::string& path,
                     std::vector<VoiceDefinition>* voices,
                     std::string* error);

// Whether each voice's name is its own: no two voices share one, and none
// takes the default voice's ("default"). False, with which voice's name is
// taken and by whom.
bool checkNames(const std::vector<VoiceDefinition>& voices, std::string* error);

// Gives each voice its MIDI channel: channel 1 (0 here) is the default
// voice's and 10 (9) the drums', which all drum voices share; the melodic
// voices take the others in order. False when there are more melodic voices
// than channels left, with what is wrong.
bool assignChannels(std::vector<VoiceDefinition>* voices, std::string* error);

}  // namespace wiretune

#endif  // WIRETUNE_CONTROL_VOICES_H_
