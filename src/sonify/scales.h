// Scales that are what their names say, in a key, and how a value picks one
// of their notes within a voice's range.
//
// A scale is its degrees: the semitones each lies above the key's note
// (major: 0 2 4 5 7 9 11). A key is a pitch class, C being 0. Within a
// range, the notes of a scale in a key are every note whose pitch class is
// the key's plus one of the degrees; a voice resolves them once, before its
// first packet (ScaleNotes), and each packet only indexes them.
//
// A value chooses a note in one of two ways, each reaching every note the
// range holds, so every degree sounds (in a range of an octave or more) and
// the voice's whole range is used:
//   - by steps (scaleStep): consecutive values climb the scale one degree
//     at a time and wrap from the top of the range to its bottom. For
//     values that are names rather than amounts (a byte, a host, a port),
//     so that neighbours differ and many values give many notes.
//   - by place (scalePlace): a share from 0 to 1 picks the note as far up
//     the range, 0 the lowest, 1 the highest. For amounts (a packet's
//     length), so that bigger and smaller stay in order.
//
// The designed scales `plain` and `pentatonic` are byte arithmetic of their
// own (notes.h) and are none of these: `pentatonic` gives three pitch
// classes; `major-pentatonic` and `minor-pentatonic` are the true ones.
#ifndef WIRETUNE_SONIFY_SCALES_H_
#define WIRETUNE_SONIFY_SCALES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "sonify/voice_limits.h"

namespace wiretune {

struct Scale {
  const char* name;
  int degrees;                 // how many, 1 to 12
  std::uint8_t semitones[12];  // above the key, ascending from 0
};

// Every named scale, in the order --help lists them.
extern const Scale kNamedScales[];
extern const int kNamedScaleCount;

// The scale of that name, or null for a name that is none.
const Scale* scaleNamed(const std::string& name);

// A key: a letter A-G (either case), then # for sharp or b for flat, at
// most one: C, C#, Db ... B (Cb and B# are B and C). False, with what is
// wrong, for a text that is none.
bool parseKey(const std::string& text, int* pitchClass, std::string* error);

// What picks a voice's note in its scale (pitch=):
//   middle       the byte at the packet's middle, the designed byte, by
//                steps (the default)
//   length       the packet's length on the wire, bigger lower, by place
//   source       its source address, each its own note for the run
//   destination  its destination address, likewise
//   flow         its conversation: both addresses and ports, either way
//   port         the service's port (the lower of the two), by steps
//   payload      the first byte TCP or UDP carries, by steps: each packet
//                of a stream encrypted from its first byte (SSH's
//                keystrokes, with its default cipher) its own note
enum class Pitch {
  kMiddle,
  kLength,
  kSource,
  kDestination,
  kFlow,
  kPort,
  kPayload
};

// One of the names above; false, with what is wrong, for another.
bool parsePitch(const std::string& text, Pitch* pitch, std::string* error);
const char* pitchName(Pitch pitch);

// Every named scale's name, the designed ones first: for --help and the
// command line's check.
std::vector<std::string> allScaleNames();

// A key's name as --show and messages write it, with sharps: "C#".
const char* keyName(int pitchClass);

// The notes of a scale in a key within a range, lowest first.
struct ScaleNotes {
  int count = 0;
  std::uint8_t notes[128] = {};
};

// Resolved once per voice. A range so narrow that it holds no note of the
// scale keeps the key's note moved by octaves into it (intoRange), so that
// every value still plays.
ScaleNotes scaleNotes(const Scale& scale, int key, NoteRange range);

// The note `value` steps up from the range's lowest note of the scale,
// wrapping at the top.
inline int scaleStep(const ScaleNotes& notes, std::uint64_t value) {
  return notes.notes[value % static_cast<std::uint64_t>(notes.count)];
}

// The note at `share` of the way up (clamped to 0-1): each of the range's
// notes takes an equal part of the shares.
inline int scalePlace(const ScaleNotes& notes, double share) {
  if (!(share > 0)) return notes.notes[0];
  int at = static_cast<int>(share * notes.count);
  if (at >= notes.count) at = notes.count - 1;
  return notes.notes[at];
}

// How far up a voice's range a packet of `length` bytes on the wire plays,
// bigger lower, on a logarithmic scale: 1 for the smallest packets (64
// bytes, a bare acknowledgement in its frame, or fewer), 0 for the largest
// (65,535, a segment the network card joined, or more): a full 1,514-byte
// Ethernet frame sits at 0.54, a 9,000-byte jumbo frame at 0.29.
double lengthShare(std::uint32_t length);

}  // namespace wiretune

#endif  // WIRETUNE_SONIFY_SCALES_H_
