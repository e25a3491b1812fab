#include "control/show_lines.h"

#include <cstddef>

#include "output/show_line.h"

namespace wiretune {

void ShowLines::hear(const PlayerEvent& event) {
  if (event.kind != PlayerEvent::Kind::kPacket) return;
  if (event.fate != PacketFate::kFolded && event.fate != PacketFate::kPlayed) {
    return;
  }
  // The next line, or the bytes, must not run on from this one.
  char* at = text_;
  if (printer_.midLine()) *at++ = '\n';
  at += formatShowLine(event, at,
                       sizeof text_ - static_cast<std::size_t>(at - text_) - 1);
  *at++ = '\n';
  printer_.line(text_, static_cast<std::size_t>(at - text_));
}

}  // namespace wiretune
