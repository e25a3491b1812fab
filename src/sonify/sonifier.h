// Plays one captured packet: walks its bytes from first to last, dumps them
// on request, and at the positions the settings select stops the previous
// note, starts the next and pauses.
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
// first note, nothing sounds and the note-offs are as they always were.
//
// A voice's own line (not the designed default voice's) sends no note-off
// for a note it never started. A line with a length ends each note at most
// that long after it starts; a line at its rate plays the packets it
// folded as one note once its rate allows. Both are due at times of their
// own, not a packet's: they are sent at their times during the walk's
// pauses, the waits for a packet's time and the waits for the next packet,
// by the player that keeps every line (NotesDue).
//
// Only the positions that play are visited; the bytes in between matter only
// to the dump, which takes them in runs. Nothing is allocated: every message
// is written into the run's three-byte buffer.
#ifndef WIRETUNE_SONIFY_SONIFIER_H_
#define WIRETUNE_SONIFY_SONIFIER_H_

#include <bitset>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "capture/packet_sink.h"
#include "midi/midi_sink.h"
#include "packet/hex_dump.h"
#include "packet/packet.h"
#include "packet/packet_listener.h"
#include "sonify/listening.h"
#include "sonify/playback_settings.h"

namespace wiretune {

// What carries over from one packet to the next, for one voice's line.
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
  // Where the notes go: the MIDI channel (0-15), and whether it plays
  // percussion, whose notes are keys 35-81 chosen from the same bytes.
  int channel = 0;
  bool drums = false;
  // A voice's own line rather than the designed default voice's.
  bool ownLine = false;
  // Melodic notes are moved by octaves into it.
  NoteRange range;
  // How long a note may sound, in microseconds; 0 for until the line's next
  // note. The note that sounds with an end due, and when it is due.
  std::int64_t lengthMicros = 0;
  int endingNote = 0;
  std::int64_t endsAtMicros = kNoEnd;

  static constexpr std::int64_t kNoEnd = INT64_MAX;
};

// What falls due while the walk waits: the ends of notes of limited length,
// and the notes of packets folded while a line was at its rate. The packet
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
void stopSoundingNotes(PlayState& state, MidiSink& output,
                       MidiMessage& message);

// Where a packet's notes, pauses and text go.
struct Stage {
  MidiSink& output;
  MidiMessage& message;  // holds three bytes while packets play
  Clock& clock;
  HexDump& dump;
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

void sonifyPacket(const Packet& packet, const PlaybackSettings& settings,
                  PlayState& state, Stage& stage);

// The note the walk plays at `position` (counted from 1) of the packet: the
// middle position's in the middle modes, each multiple of the step's in the
// every-Nth mode, on the line's drums or within its range. The position lies
// within the captured bytes. The one note choice, for the walk and for what
// is shown.
int noteAt(const Packet& packet, std::uint64_t position,
           const PlaybackSettings& settings, const PlayState& state);

// The notes the walk will play for a packet, in order: as many as `room`
// into `notes`; returns how many it plays in all.
std::uint64_t packetNotes(const Packet& packet,
                          const PlaybackSettings& settings,
                          const PlayState& state, int* notes, std::size_t room);

// One line of a run: the default voice's (the first), or a voice's, whose
// filter chose the packet. Each line is its own melody: its next note stops
// its last one, on its own channel, so the lines sound together.
struct Line {
  std::string name;   // the voice's name; empty without voices
  std::string sound;  // its instrument's name, or "drums"
  // What the voice sets for itself, as given; the run's settings hold for
  // the rest.
  SettingOverrides own;
  PlayState state;
  std::uint64_t packets = 0;        // played
  std::uint64_t skipped = 0;        // too late to play (see Pacing)
  std::uint64_t silenced = 0;       // unmatched, and silenced (default line)
  std::int64_t worstLagMicros = 0;  // of a packet it played
  // With a rate (see listening.h), the least time between two notes, and
  // when the next may start; the packets folded into the next note (by
  // their weight) and the note they play, and the packets folded in all.
  std::int64_t strikeMicros = 0;
  std::int64_t nextStrikeMicros = 0;
  std::uint64_t foldedWeight = 0;
  int foldedNote = -1;
  std::uint64_t folded = 0;
};

// When packets play. By default each as soon as the one before has played
// (the walk's pauses alone set the pace). With `captureTime`, each at its
// capture time: the first packet's time plus its distance from the first
// time stamp, divided by `tempo`, with any silence longer than
// `maxGapMicros` (if not 0) shortened to it; a packet due while the one
// before still plays starts right after it. A stamp earlier than the
// latest one played plays at once and adds no silence: captures whose
// clocks disagree, or packets with no stamp, cost nothing.
//
// A packet's lag is how long after its time its turn comes: after its
// capture (live, where packets carry the time of day), or after it was due
// (captureTime). With `maxLagMicros` (if not 0), a packet whose lag is
// greater is skipped: not played, so it costs no pause, and counted.
struct Pacing {
  bool captureTime = false;
  double tempo = 1.0;  // --speed
  std::int64_t maxGapMicros = 0;
  std::int64_t maxLagMicros = 0;
  bool live = false;
};

// The packets of one run, played one after another on one stage, each on
// its line: the first voice whose filter matched it (Packet::voice), or the
// default voice. Outputs that tell of packets hear of each one first.
class PacketPlayer : public PacketSink, private NotesDue {
 public:
  // `run` holds the run's settings, which the dialog may still fill before
  // the first packet.
  PacketPlayer(Stage& stage, const PlaybackSettings& run);
  // Kept by reference: a temporary would be gone by the first packet.
  PacketPlayer(Stage& stage, const PlaybackSettings&& run) = delete;

  // The default voice's line; then one per voice, in the order of their
  // filters. All before the first packet.
  Line& defaultLine() { return lines_.front(); }
  Line& addLine();
  const std::vector<Line>& lines() const { return lines_; }
  // With voices, packets that no voice matches play on the default voice
  // unless they are silenced.
  void silenceUnmatched() { silenceUnmatched_ = true; }
  void addListener(PacketListener& listener) {
    listeners_.push_back(&listener);
  }
  void setPacing(const Pacing& pacing) {
    pacing_ = pacing;
    stage_.pacedByCaptureTime = pacing.captureTime;
  }
  // Before each packet plays, a line that says when it was captured, where
  // an agent sampled it (for a sample), what it is and what it plays, in the
  // dump's stream (before its bytes).
  void showPackets() { show_ = true; }
  // Told of a packet skipped for its lag: the first time, then at most once
  // a minute of the clock, with the lag that made it skip.
  void onSkipped(std::function<void(std::int64_t lagMicros)> notice) {
    skipNotice_ = std::move(notice);
  }
  // Told, once, of time stamps that jump ahead by more than a day (with
  // capture time and no --max-gap), with the jump.
  void onLongJump(std::function<void(std::int64_t jumpMicros)> notice) {
    jumpNotice_ = std::move(notice);
  }

  void play(const Packet& packet) override;

  // Shows what the dump still holds and plays what is due, before a wait
  // for the next packet; the wait may last until the next is due.
  std::uint32_t waiting() override;
  // Plays what is still due (folded packets' notes, the ends of notes of
  // limited length) at its time, as a run that played its input to the end
  // does.
  void letNotesEnd();
  // Stops every note still sounding on every line, as a run that ends does.
  void stopSounding();
  // Packets and notes played so far, and packets skipped and silenced, on
  // all lines: each packet heard is played, skipped or silenced.
  std::uint64_t packets() const { return packets_; }
  std::uint64_t notesPlayed() const;
  std::uint64_t skipped() const { return skipped_; }
  std::uint64_t folded() const;
  std::uint64_t silenced() const { return silenced_; }
  std::int64_t worstLagMicros() const { return worstLagMicros_; }

 private:
  // How late the packet's turn comes, in microseconds (0 when it is on
  // time, or nothing paces it); with capture time, first waits for it.
  std::int64_t lagOf(const Packet& packet);
  void tell(const Packet& packet, std::size_t line, bool skipped,
            bool folded = false, bool silenced = false);
  void show(const Packet& packet, const Line& line,
            const PlaybackSettings& settings, bool folded);
  std::int64_t nextDueMicros() const override {
    if (dueMoved_) {
      dueFrom_ = earliestDue();
      dueMoved_ = false;
    }
    return dueFrom_;
  }
  void playDue(std::int64_t micros) override;
  // The next thing due, looked for on every line.
  std::int64_t earliestDue() const;
  void scheduled(std::int64_t was, std::int64_t micros) override {
    if (micros < dueFrom_) dueFrom_ = micros;
    if (was == dueFrom_) dueMoved_ = true;
  }
  // The note of the packets `line` folded, at `micros`.
  void strikeFolded(Line& line, std::int64_t micros);

  Stage& stage_;
  const PlaybackSettings& run_;
  std::vector<Line> lines_;
  std::vector<PacketListener*> listeners_;
  bool silenceUnmatched_ = false;
  Pacing pacing_;
  bool show_ = false;
  // The dump has written since the last line, which must then start anew.
  bool dumpOpen_ = false;
  char text_[1024];
  std::function<void(std::int64_t)> skipNotice_;
  std::int64_t nextNoticeMicros_ = 0;
  std::function<void(std::int64_t)> jumpNotice_;
  // Nothing falls due before it, and unless what was due then moved, it
  // is when the next is: every packet asks what is due, and most find out
  // without looking at every line.
  mutable std::int64_t dueFrom_ = PlayState::kNoEnd;
  mutable bool dueMoved_ = false;
  // Capture time: the clock's time the first packet was due at, its time
  // stamp, the latest stamp played, and the silence taken out so far by
  // --max-gap (in the capture's microseconds).
  bool paced_ = false;
  std::int64_t firstDueMicros_ = 0;
  std::int64_t firstStampMicros_ = 0;
  std::int64_t latestStampMicros_ = 0;
  double shortenedMicros_ = 0;
  std::uint64_t packets_ = 0;
  std::uint64_t skipped_ = 0;
  std::uint64_t silenced_ = 0;
  std::int64_t worstLagMicros_ = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_SONIFY_SONIFIER_H_
