#include "output/show_line.h"

#include <cstdint>
#include <cstdio>

#include "base/terminal_text.h"
#include "midi/note_names.h"
#include "packet/flow_text.h"
#include "packet/packet_keys.h"
#include "packet/packet_text.h"

namespace wiretune {

namespace {

// A bed's moment: when it came, and, where a packet's line tells its notes,
// when the bed begins (and how loud), swells or fades, and ends.
std::size_t formatBedLine(const PlayerEvent& event, char* out,
                          std::size_t size) {
  char* const end = out + size - 1;
  char* at = out;
  const auto append = [&at, end](const char* text) {
    while (*text && at < end) *at++ = *text++;
  };
  // When it came, where a packet's line has its capture time.
  at += formatCaptureTime(event.timeMicros, at,
                          static_cast<std::size_t>(end - at) + 1);
  append(" -> ");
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
  *at = '\0';
  return static_cast<std::size_t>(at - out);
}

}  // namespace

bool hasShowLine(const PlayerEvent& event) {
  switch (event.kind) {
    case PlayerEvent::Kind::kPacket:
    case PlayerEvent::Kind::kBedBegan:
    case PlayerEvent::Kind::kBedSwelled:
    case PlayerEvent::Kind::kBedEnded:
      return true;
    case PlayerEvent::Kind::kFoldedNote:
    case PlayerEvent::Kind::kBeat:
      break;
  }
  return false;
}

std::size_t formatShowLine(const PlayerEvent& event, char* out,
                           std::size_t size) {
  if (size == 0) return 0;
  if (event.kind != PlayerEvent::Kind::kPacket) {
    if (!hasShowLine(event)) {
      *out = '\0';
      return 0;
    }
    return formatBedLine(event, out, size);
  }
  const Packet& packet = *event.packet;
  const bool folded = event.fate == PacketFate::kFolded;
  const bool plays = event.fate == PacketFate::kPlayed;
  char* const end = out + size - 1;
  char* at = out;
  const auto append = [&at, end](const char* text) {
    while (*text && at < end) *at++ = *text++;
  };
  const auto left = [&at, end] {
    return static_cast<std::size_t>(end - at) + 1;
  };
  at += formatCaptureTime(packet.timeMicros, at, left());
  append(" ");
  if (packet.source && packet.source->flow.present) {
    // A flow record: where it came from and the conversation it tells,
    // rather than the headers made of it.
    at += describeFlowRecord(packet, at, left());
  } else {
    if (packet.source) {
      at += describeSampleSource(*packet.source, at, left());
      append(" ");
    }
    at += describePacket(packet.linkType, packet.data, packet.caplen,
                         packet.len, at, left());
  }
  append("  -> ");
  if (!event.voiceName.empty()) {
    // The voice's name as the user gave it, which may hold anything.
    at += writeTerminalText(event.voiceName, at,
                            static_cast<std::size_t>(end - at));
    append(": ");
  }
  // A voice of what is new says what was new: "new source".
  if (event.newKey) {
    append("new ");
    append(keyKindName(event.newKey->kind));
    append(" ");
  }
  const std::uint64_t count = plays ? event.noteCount : 0;
  for (std::size_t i = 0; i < event.notesTold && plays; ++i) {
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
  } else if (event.fate == PacketFate::kSilenced) {
    append("silenced");
  } else if (event.fate == PacketFate::kSkipped) {
    append("skipped");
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
  *at = '\0';
  return static_cast<std::size_t>(at - out);
}

}  // namespace wiretune
