// The packets of one run, played one after another on one stage, each on
// its voice's part: the voice the chooser finds for it (voice_chooser.h),
// or the default voice.
//
// For each packet the player decides once what becomes of it (played,
// folded into its voice's next note, silenced, or skipped for its lag; see
// PacketFate), works out its notes once for whoever hears of them, tells its
// listeners one event carrying both, and then plays it through the walk
// (walk.h). Between packets it plays what falls due at times of its own
// (NotesDue): the ends of notes of limited length, and the notes of
// packets folded.
#ifndef WIRETUNE_SONIFY_PACKET_PLAYER_H_
#define WIRETUNE_SONIFY_PACKET_PLAYER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "packet/packet.h"
#include "packet/packet_sink.h"
#include "packet/player_event.h"
#include "sonify/pacing.h"
#include "sonify/voice_chooser.h"
#include "sonify/voice_part.h"
#include "sonify/walk.h"

namespace wiretune {

class PacketPlayer : public PacketSink, private NotesDue {
 public:
  explicit PacketPlayer(Stage& stage);

  // The default voice's part; then one per voice, in the order of the
  // chooser's voices. All before the first packet, each with its sound.
  VoicePart& defaultPart() { return parts_.front(); }
  VoicePart& addPart();
  const std::vector<VoicePart>& parts() const { return parts_; }
  // The voices' filters, which choose each packet's voice in play().
  VoiceChooser& chooser() { return chooser_; }
  // With voices, packets that no voice takes play on the default voice
  // unless they are silenced.
  void silenceUnmatched() { silenceUnmatched_ = true; }
  void addListener(PlayerListener& listener) {
    listeners_.push_back(&listener);
  }
  void setPacing(const Pacing& pacing) {
    pacer_.set(pacing);
    stage_.pacedByCaptureTime = pacing.captureTime;
  }
  // See Pacer.
  void onSkipped(std::function<void(std::int64_t lagMicros)> notice) {
    pacer_.onSkipped(std::move(notice));
  }
  void onLongJump(std::function<void(std::int64_t jumpMicros)> notice) {
    pacer_.onLongJump(std::move(notice));
  }

  // Plays the packet on the voice the chooser finds for it.
  void play(const Packet& packet) override;
  // Plays the packet on the voice at `voice` among the chooser's (-1 for
  // none: the default voice's, or silence).
  void playOn(const Packet& packet, int voice);

  // Flushes what is printed and plays what is due, before a wait for the
  // next packet; the wait may last until the next is due.
  std::uint32_t waiting() override;
  // Plays what is still due (folded packets' notes, the ends of notes of
  // limited length) at its time, as a run that played its input to the end
  // does.
  void letNotesEnd();
  // Stops every note still sounding on every voice, as a run that ends does.
  void stopSounding();
  // Packets and notes played so far, and packets skipped, folded and
  // silenced, on all voices: each packet heard is played, skipped, folded
  // or silenced.
  std::uint64_t packets() const { return packets_; }
  std::uint64_t notesPlayed() const;
  std::uint64_t skipped() const { return skipped_; }
  std::uint64_t folded() const;
  std::uint64_t silenced() const { return silenced_; }
  std::int64_t worstLagMicros() const { return worstLagMicros_; }

 private:
  // Tells the listeners what became of the packet on `part`, with the notes
  // it plays.
  void tell(const Packet& packet, std::size_t part, PacketFate fate,
            const int* notes, std::uint64_t noteCount);
  std::int64_t nextDueMicros() const override {
    if (dueMoved_) {
      dueFrom_ = earliestDue();
      dueMoved_ = false;
    }
    return dueFrom_;
  }
  void playDue(std::int64_t micros) override;
  // The next thing due, looked for on every part.
  std::int64_t earliestDue() const;
  void scheduled(std::int64_t was, std::int64_t micros) override {
    if (micros < dueFrom_) dueFrom_ = micros;
    if (was == dueFrom_) dueMoved_ = true;
  }
  // The note of the packets `part` folded, at `micros`.
  void strikeFolded(VoicePart& part, std::int64_t micros);
  // A packet on a voice of a bed or a beat: counted in its rate, and the
  // bed begun or the beat struck if they were not.
  void playForm(const Packet& packet, std::size_t index, const int* notes,
                std::uint64_t noteCount);
  // What a bed or beat has due at `micros`: its loudness, its end, its
  // next strike.
  void formDue(VoicePart& part, std::int64_t micros);
  void beginBed(VoicePart& part, std::int64_t micros, int firstNote);
  // The expression a bed's traffic gives it at `micros`.
  int bedLoudness(VoicePart& part, std::int64_t micros);
  // Sends a bed's expression at `micros` on the stage's clock, telling the
  // listeners first.
  void swell(VoicePart& part, PlayerEvent::Kind kind, int expression,
             std::int64_t micros);
  void endBed(VoicePart& part, std::int64_t micros);
  // Tells the listeners of a moment of `part`'s at `micros` on the stage's
  // clock.
  void tellMoment(VoicePart& part, PlayerEvent::Kind kind, std::int64_t micros,
                  int expression, const int* notes = nullptr,
                  std::size_t noteCount = 0);

  Stage& stage_;
  std::vector<VoicePart> parts_;
  VoiceChooser chooser_;
  std::vector<PlayerListener*> listeners_;
  bool silenceUnmatched_ = false;
  Pacer pacer_;
  // Nothing falls due before it, and unless what was due then moved, it
  // is when the next is: every packet asks what is due, and most find out
  // without looking at every part.
  mutable std::int64_t dueFrom_ = PlayState::kNoEnd;
  mutable bool dueMoved_ = false;
  std::uint64_t packets_ = 0;
  std::uint64_t skipped_ = 0;
  std::uint64_t silenced_ = 0;
  std::int64_t worstLagMicros_ = 0;
  // The sound of the packet playing now where it is not its voice's (a
  // fold made it louder, a flow record its own): kept here, as a copy on
  // the stack would be built (and zeroed) for every packet.
  VoiceSound adjusted_;
};

}  // namespace wiretune

#endif  // WIRETUNE_SONIFY_PACKET_PLAYER_H_
