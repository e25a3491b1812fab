// Outputs that tell of packets, not only of notes (a picture of the run, an
// OSC stream for a synthesis patch), hear of each packet just before its
// notes are sent, of each packet skipped because it came too late, of each
// folded into its voice's next note, and of each silenced because no voice
// matched it: every packet read, once; and, when a folded note sounds,
// whose it is.
#ifndef WIRETUNE_PACKET_PACKET_LISTENER_H_
#define WIRETUNE_PACKET_PACKET_LISTENER_H_

#include <string_view>

#include "packet/packet.h"

namespace wiretune {

struct PacketEvent {
  const Packet& packet;
  // The voice it plays on: its index (0 is the default voice, then the
  // voices in the order they were given) and its name (empty without
  // voices).
  int voice = 0;
  std::string_view voiceName;
  // The byte at the middle position (half the captured length, counted
  // from 1), or -1 for a packet of fewer than two bytes.
  int middleByte = -1;
  // Skipped rather than played: its turn came too long after it was
  // captured. No notes follow.
  bool skipped = false;
  // Folded into its voice's next note, as the voice was at its rate: no
  // notes follow; the next note is louder for it.
  bool folded = false;
  // Silenced rather than played: no voice matched it, and packets no voice
  // matches play not at all (--unmatched silent). No notes follow; `voice`
  // is the default voice's.
  bool silenced = false;
};

class PacketListener {
 public:
  virtual ~PacketListener() = default;
  // Called before the packet's first note; may throw OutputFailure.
  virtual void packet(const PacketEvent& event) = 0;
  // Called before the note that packets folded into, which a voice plays
  // when its rate allows, after whichever packet came last: the notes that
  // follow are that voice's (numbered as PacketEvent::voice).
  virtual void foldedNote(int voice) { static_cast<void>(voice); }
};

}  // namespace wiretune

#endif  // WIRETUNE_PACKET_PACKET_LISTENER_H_
