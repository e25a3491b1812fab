// The one line that shows how far a render has got, redrawn in place on a
// terminal: share of the capture file read, music rendered, notes. It
// hears of each packet as the player's outputs do.
#ifndef WIRETUNE_CONTROL_PROGRESS_H_
#define WIRETUNE_CONTROL_PROGRESS_H_

#include <cstdint>
#include <ostream>

#include "base/clock.h"
#include "capture/capture_library.h"
#include "packet/player_event.h"
#include "sonify/packet_player.h"

namespace wiretune {

class RenderProgress : public PlayerListener {
 public:
  // `music` is the clock the outputs are stamped with; `wall` paces redraws.
  RenderProgress(std::ostream& err, Clock& music, Clock& wall);

  // Redraws at most a few times a second.
  void draw(CaptureHandle& handle, std::uint64_t notes);

  // The capture `handle` reads and the notes `player` has played, drawn as
  // each packet is heard, until finish().
  void watch(CaptureHandle& handle, const PacketPlayer& player) {
    handle_ = &handle;
    player_ = &player;
  }
  void hear(const PlayerEvent& event) override {
    if (event.kind == PlayerEvent::Kind::kPacket && handle_) {
      draw(*handle_, player_->notesPlayed());
    }
  }

  // Clears the line once rendering is over.
  void finish();

 private:
  std::ostream& err_;
  Clock& music_;
  Clock& wall_;
  std::int64_t nextDrawMicros_ = 0;
  bool drawn_ = false;
  CaptureHandle* handle_ = nullptr;
  const PacketPlayer* player_ = nullptr;
};

}  // namespace wiretune

#endif  // WIRETUNE_CONTROL_PROGRESS_H_
