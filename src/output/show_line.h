// The line that tells of a player's event: what --show prints for it, and
// what the page of --web shows. For a packet, when it was captured, where
// an agent sampled it (for a sample), what it is, and what it plays, as
//
//   14:02:11.204518 IP 192.0.2.1.53 > 192.0.2.9.51724: UDP, length 48  -> dns:
//   A4 (Flute)
//
// and for a bed, among the packets' lines and in their clock (the time of
// the packet that began it, or of the moment it swelled or ended), when it
// begins (at what loudness, as MIDI expression), swells or fades, and ends:
//
//   14:02:11.204518 -> http: bed A2 E3 begins at 64
//
// Notes are in scientific pitch (C4 is middle C), a drum voice's by their
// General MIDI names; at most six, then how many more. On a voice that
// plays only what is new, what was new comes first ("-> new-host: new
// source G5 (Tubular Bells)"). A folded packet says
// "folded", a silenced or skipped one (which --show does not print) what
// became of it. Made without allocating, into the caller's buffer, cut to
// fit it (a voice named after a long filter), without a newline.
#ifndef WIRETUNE_OUTPUT_SHOW_LINE_H_
#define WIRETUNE_OUTPUT_SHOW_LINE_H_

#include <cstddef>

#include "packet/player_event.h"

namespace wiretune {

// Room for any line but the most contrived, whose end is cut.
constexpr std::size_t kShowLineSize = 1024;

// Whether an event has a line: a packet's, or a bed's moment (the other
// kinds are told by the notes that follow them).
bool hasShowLine(const PlayerEvent& event);

// Writes the line of an event into `out`; returns the characters written
// (none for an event that has no line). Never more than size - 1, and
// NUL-terminated unless `size` is 0.
std::size_t formatShowLine(const PlayerEvent& event, char* out,
                           std::size_t size);

}  // namespace wiretune

#endif  // WIRETUNE_OUTPUT_SHOW_LINE_H_
