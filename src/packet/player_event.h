// What the packet player tells those who hear more of a run than its notes
// (a picture of the run, an OSC stream for a synthesis patch, the console's
// --show lines, the progress of a render): one event for every packet read,
// once, saying what became of it, and one before each note that packets
// folded into.
//
// One event type for every moment a listener may care about, told apart
// by its kind: a new moment (a voice that swells, say) is a new kind with
// the fields it needs, and listeners that do not know it pass it by.
#ifndef WIRETUNE_PACKET_PLAYER_EVENT_H_
#define WIRETUNE_PACKET_PLAYER_EVENT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "packet/packet.h"
#include "packet/packet_keys.h"

namespace wiretune {

// What became of a packet the player was handed: decided once, before
// anything of it sounds.
enum class PacketFate : std::uint8_t {
  // Its notes follow.
  kPlayed,
  // Folded into its voice's next note, as the voice was at its rate: no
  // notes follow; that note is louder for it.
  kFolded,
  // No voice matched it, and packets no voice matches play not at all
  // (--unmatched silent): no notes follow; the voice is the default one.
  kSilenced,
  // Its turn came too long after it was captured (--max-lag): no notes
  // follow, and it cost no pause.
  kSkipped,
};

// The notes of a packet an event tells at most; how many it plays in all
// is told beside them.
inline constexpr std::size_t kNotesTold = 6;

struct PlayerEvent {
  enum class Kind : std::uint8_t {
    // A packet was heard: `packet`, its `fate`, and the notes it plays.
    kPacket,
    // The note that packets folded into is about to sound, after whichever
    // packet came last: the notes that follow are the voice's.
    kFoldedNote,
    // A bed began: its `notes` sound from now on, at `expression`, until
    // its end.
    kBedBegan,
    // A bed's loudness moved with its traffic: now `expression`.
    kBedSwelled,
    // A bed ended, its traffic gone for its length.
    kBedEnded,
    // A beat is about to strike: the note that follows is the voice's.
    kBeat,
  };
  Kind kind = Kind::kPacket;

  // The voice: its position (0 is the default voice, then the voices in
  // the order they were given), its name (empty without voices), its sound
  // (an instrument's name, or "drums"), and whether its notes are General
  // MIDI's percussion keys.
  int voice = 0;
  std::string_view voiceName;
  std::string_view sound;
  bool drums = false;

  // kPacket only.
  const Packet* packet = nullptr;
  PacketFate fate = PacketFate::kPlayed;
  // The byte at the middle position (half the captured length, counted
  // from 1), or -1 for a packet of fewer than two bytes.
  int middleByte = -1;
  // The notes it plays (kPlayed) or would have played (kFolded), in order:
  // the first `notesTold` of them (at most kNotesTold), of `noteCount` in
  // all. None for a packet silenced or skipped.
  const int* notes = nullptr;
  std::size_t notesTold = 0;
  std::uint64_t noteCount = 0;
  // On a voice that plays only what is new (new=), the key that made the
  // packet new to it (its source, its service ...); null on any other.
  const PacketKey* newKey = nullptr;

  // kBedBegan and kBedSwelled: the bed's loudness, MIDI expression 0-127.
  int expression = -1;
  // A bed's or a beat's moment: when it came, in the time packets are
  // stamped with (Packet::timeMicros), so that its line reads and sorts
  // among the packets' lines. A bed begins at the packet that began it;
  // what comes later (a swell, the end, a strike) at the time of the
  // voice's latest packet and what the run's clock has run since it.
  std::int64_t timeMicros = 0;

  // A packet's event, with no notes told.
  static PlayerEvent ofPacket(const Packet& packet, int voice,
                              std::string_view voiceName, int middleByte,
                              PacketFate fate) {
    PlayerEvent event;
    event.voice = voice;
    event.voiceName = voiceName;
    event.packet = &packet;
    event.middleByte = middleByte;
    event.fate = fate;
    return event;
  }
  static PlayerEvent ofMoment(Kind kind, int voice) {
    PlayerEvent event;
    event.kind = kind;
    event.voice = voice;
    return event;
  }
  static PlayerEvent ofFoldedNote(int voice) {
    PlayerEvent event;
    event.kind = Kind::kFoldedNote;
    event.voice = voice;
    return event;
  }
};

class PlayerListener {
 public:
  virtual ~PlayerListener() = default;
  // A packet's event comes before its first note; may throw OutputFailure.
  virtual void hear(const PlayerEvent& event) = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_PACKET_PLAYER_EVENT_H_
