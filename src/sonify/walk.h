// The walk: plays one captured packet on one voice, going over its bytes
// from first to last, printing them in hexadecimal on request (--hex), and
// at the positions the settings select stopping the voice's previous note,
// starting the next and pausing.
//
// Positions are numbered from 1. The middle position m is half the captured
// length, rounded down. The middle modes play one note at m (the pentatonic
// mode from byte m, the plain mode from byte m - 1); the every-Nth mode plays
// at every position divisible by N, stopping the note of the byte before.
// When the walk passes the middle, a last note of 0 becomes 1, as long as
// no note has started yet.
//
// Once a note has started, every note-off names the note its mode started
// last, so that exactly one note sounds at a time: the note of the byte
// before, as the every-Nth mode would name it, was in general never
// started, and a note 0 turned into 1 would never be stopped. Before the
// first note nothing sounds, and each note-off names what its mode gives
// it: the middle modes their last note (0 at first, 1 once a packet passed
// the middle), the every-Nth mode the note of the byte before.
//
// A voice (not the default voice) sends no note-off for a note it never
// started. A voice with a length ends each note at most that long after it
// starts; a voice at its rate plays the packets it folded as one note once
// its rate allows. Both are due at times of their own, not a packet's: they
// are sent at their times during the walk's pauses, the waits for a
// packet's time and the waits for the next packet, by the packet player,
// which keeps every voice's part (NotesDue).
//
// Only the positions that play are visited; the bytes in between matter only
// to the printing, which takes them in runs. Nothing is allocated: every
// message is written into the run's three-byte buffer.
#ifndef WIRETUNE_SONIFY_WALK_H_
#define WIRETUNE_SONIFY_WALK_H_

#include <bitset>
#include <csignal>
#include <cstddef>
#include <cstdint>

#include "base/clock.h"
#include "midi/midi_sink.h"
#include "packet/packet.h"
#include "packet/packet_printer.h"
#include "sonify/voice_sound.h"

namespace wiretune {

// What carries over from one packet to the next, for one voice.
struct PlayState {
  // The note last started by the middle modes; stopped by the next one.
  int lastNote = 0;
  // The note last started by the every-Nth mode; stopped by the next one.
  int lastStepNote = 0;
  // Whether any note has started in this run.
  bool started = false;
  std::uint64_t notesPlayed = 0;
  // Notes started and not yet stopped, for whoever ends the run.
  std::bitset<128> sounding;
  // With a length (VoiceSound::lengthMicros), the note that sounds with an
  // end due, and when it is due.
  int endingNote = 0;
  std::int64_t endsAtMicros = kNoEnd;

  static constexpr std::int64_t kNoEnd = INT64_MAX;
};

// What falls due while the walk waits: the ends of notes of limited length,
// and the notes of packets folded while a voice was at its rate. The packet
// player keeps them.
class NotesDue {
 public:
  virtual ~NotesDue() = default;
  // When the next is due, on the stage's clock; PlayState::kNoEnd when
  // nothing is.
  virtual std::int64_t nextDueMicros() const = 0;
  // Plays, in order, everything due by `micros`.
  virtual void playDue(std::int64_t micros) = 0;
  // What was due at `was` (a note's end the walk has just moved) is now
  // due at `micros`; either is PlayState::kNoEnd for nothing.
  virtual void scheduled(std::int64_t was, std::int64_t micros) = 0;
};

// Stops every note the walk started and did not stop, as a run does before
// it ends, whichever way.
void stopSoundingNotes(const VoiceSound& sound, PlayState& state,
                       MidiSink& output, MidiMessage& message);

// Where a packet's notes, pauses and printed bytes go.
struct Stage {
  MidiSink& output;
  MidiMessage& message;  // holds three bytes while packets play
  Clock& clock;
  PacketPrinter& printer;
  // Set by an interrupt: the walk stops after the pause it is in.
  const volatile std::sig_atomic_t& interrupted;
  // Packets wait for their capture times: the next packet's wait needs the
  // clock's prompt wake-ups as much as a pause would, so the walk keeps them.
  bool pacedByCaptureTime = false;
  // What falls due while the walk waits; nothing when null.
  NotesDue* due = nullptr;
};

// Waits until the stage's clock reads `micros`, playing what falls due
// before then at its time. Returns early once interrupted.
void waitServingDue(Stage& stage, std::int64_t micros);

void sonifyPacket(const Packet& packet, const VoiceSound& sound,
                  PlayState& state, Stage& stage);

// Stops `off`, starts `on` and pauses after it as the settings say: one step
// of the walk, which the packet player also takes for a note that packets
// folded into. False once the run was interrupted.
bool playNote(int off, int on, const VoiceSound& sound, PlayState& state,
              Stage& stage);

// The note the walk plays at `position` (counted from 1) of the packet: the
// middle position's in the middle modes, each multiple of the step's in the
// every-Nth mode, on the voice's drums or within its range. The position lies
// within the captured bytes. The one note choice, for the walk and for what
// is shown.
int noteAt(const Packet& packet, std::uint64_t position,
           const VoiceSound& sound);

// The notes the walk will play for a packet, in order: as many as `room`
// into `notes`; returns how many it plays in all.
std::uint64_t packetNotes(const Packet& packet, const VoiceSound& sound,
                          int* notes, std::size_t room);

}  // namespace wiretune

#endif  // WIRETUNE_SONIFY_WALK_H_
