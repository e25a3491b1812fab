#include "control/show_lines.h"

#include <cstdint>
#include <cstdio>

#include "base/terminal_text.h"
#include "packet/packet_text.h"
#include "sonify/notes.h"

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
  const bool folded = event.fate == PacketFate::kFolded;
  if (!folded && event.fate != PacketFate::kPlayed) return;
  const Packet& packet = *event.packet;
  // The next line, or the bytes, must not run on from this one.
  char* const end = text_ + sizeof text_ - 1;
  char* at = text_;
  const auto append = [&at, end](const char* text) {
    while (*text && at < end) *at++ = *text++;
  };
  if (printer_.midLine()) *at++ = '\n';
  at += formatCaptureTime(packet.timeMicros, at,
                          static_cast<std::size_t>(end - at));
  append(" ");
  if (packet.source) {
    at += describeSampleSource(*packet.source, at,
                               static_cast<std::size_t>(end - at));
    append(" ");
  }
  at += describePacket(packet.linkType, packet.data, packet.caplen, packet.len,
                       at, static_cast<std::size_t>(end - at));
  append("  -> ");
  if (!event.voiceName.empty()) {
    // The voice's name as the user gave it, which may hold anything.
    at += writeTerminalText(event.voiceName, at,
                            static_cast<std::size_t>(end - at));
    append(": ");
  }
  const std::uint64_t count = folded ? 0 : event.noteCount;
  for (std::size_t i = 0; i < event.notesTold && !folded; ++i) {
    if (i > 0) append(" ");
    char name[6];
    noteName(event.notes[i], name);
    append(event.drums ? drumName(event.notes[i]) : name);
  }
  if (count > kNotesTold) {
    char more[32];
    std::snprintf(more, sizeof more, " +%llu",
                  static_cast<unsigned long long>(count - kNotesTold));
    append(more);
  }
  if (folded) {
    append("folded");
  } else if (count == 0) {
    append("no note");
  }
  if (!event.sound.empty()) {
    append(" (");
    // std::string_view, not NUL-terminated.
    for (const char c : event.sound) {
      if (at < end) *at++ = c;
    }
    append(")");
  }
  *at++ = '\n';
  printer_.line(text_, static_cast<std::size_t>(at - text_));
}

}  // namespace wiretune
