#include "control/show_lines.h"

#include <cstddef>
#include <cstdio>

#include "base/terminal_text.h"
#include "sonify/notes.h"
#include "sonify/show_line.h"

namespace wiretune {

void ShowLines::moment(const PlayerEvent& event) {
  // Beneath the packets' lines, where their notes are told: when a bed
  // begins, swells or fades, and ends.
  char* const end = text_ + sizeof text_ - 1;
  char* at = text_;
  const auto append = [&at, end](const char* text) {
    while (*text && at < end) *at++ = *text++;
  };
  if (printer_.midLine()) *at++ = '\n';
  append("                -> ");
  if (!event.voiceName.empty()) {
    at += writeTerminalText(event.voiceName, at,
                            static_cast<std::size_t>(end - at));
    append(": ");
  }
  append("bed");
  for (std::size_t i = 0; i < event.notesTold; ++i) {
    char name[6];
    noteName(event.notes[i], name);
    append(" ");
    append(name);
  }
  char words[48];
  if (event.kind == PlayerEvent::Kind::kBedBegan) {
    std::snprintf(words, sizeof words, " begins at %d", event.expression);
  } else if (event.kind == PlayerEvent::Kind::kBedSwelled) {
    std::snprintf(words, sizeof words, " at %d", event.expression);
  } else {
    std::snprintf(words, sizeof words, " ends");
  }
  append(words);
  *at++ = '\n';
  printer_.line(text_, static_cast<std::size_t>(at - text_));
}

void ShowLines::hear(const PlayerEvent& event) {
  if (event.kind == PlayerEvent::Kind::kBedBegan ||
      event.kind == PlayerEvent::Kind::kBedSwelled ||
      event.kind == PlayerEvent::Kind::kBedEnded) {
    moment(event);
    return;
  }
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
