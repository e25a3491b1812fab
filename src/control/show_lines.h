// --show: what the console hears of a run's packets. A line for each packet
// as it starts to play or folds into its voice's next note, printed before
// its bytes (--hex), as output/show_line.h writes it. A packet silenced or
// skipped has no line.
#ifndef WIRETUNE_CONTROL_SHOW_LINES_H_
#define WIRETUNE_CONTROL_SHOW_LINES_H_

#include "packet/packet_printer.h"
#include "packet/player_event.h"

namespace wiretune {

class ShowLines : public PlayerListener {
 public:
  explicit ShowLines(PacketPrinter& printer) : printer_(printer) {}
  void hear(const PlayerEvent& event) override;

 private:
  PacketPrinter& printer_;
  // One line, made without allocating: a line too long for it (a voice
  // named after a long filter) is cut short, but always ends.
  char text_[1024];
};

}  // namespace wiretune

#endif  // WIRETUNE_CONTROL_SHOW_LINES_H_
