#include "sonify/sonifier.h"

#include <cstdint>
#include <cstdio>

#include "base/terminal_text.h"
#include "midi/message_stream.h"
#include "packet/packet_text.h"
#include "sonify/notes.h"

namespace wiretune {
namespace {

// Stops `off`, starts `on` and waits; false once the run was interrupted.
bool playNote(int off, int on, const PlaybackSettings& settings,
              PlayState& state, Stage& stage) {
  // Whoever watches the dump sees the bytes as their note sounds; with no
  // pause nobody could tell, and the dump stays buffered.
  if (settings.speed != 0) stage.dump.flush();
  // A note counts as sounding from just before its note-on until just after
  // its note-off: should an output fail between the two, the run's end
  // still stops it on the outputs that had it.
  sendNoteOff(stage.output, stage.message, off, state.channel);
  state.sounding.reset(static_cast<unsigned char>(off) & 127);
  state.sounding.set(static_cast<unsigned char>(on) & 127);
  sendNoteOn(stage.output, stage.message, on, settings.vol, state.channel);
  ++state.notesPlayed;
  state.started = true;
  if (settings.speed != 0) stage.clock.pause(settings.speed);
  return !stage.interrupted;
}

void playMiddle(const Packet& packet, const PlaybackSettings& settings,
                bool dump, PlayState& state, Stage& stage) {
  const std::uint32_t middle = packet.caplen / 2;
  if (middle == 0) {
    if (dump) stage.dump.write(packet.data, packet.caplen);
    return;
  }
  if (dump) stage.dump.write(packet.data, middle);
  const int note = noteAt(packet, middle, settings, state.drums);
  const bool goOn = playNote(state.lastNote, note, settings, state, stage);
  state.lastNote = note;
  if (dump && goOn) {
    stage.dump.write(packet.data + middle, packet.caplen - middle);
  }
}

void playEveryNth(const Packet& packet, const PlaybackSettings& settings,
                  bool dump, PlayState& state, Stage& stage) {
  const std::uint64_t step = static_cast<std::uint64_t>(settings.mod);
  const std::uint64_t caplen = packet.caplen;
  std::uint64_t dumped = 0;
  for (std::uint64_t position = step; position <= caplen; position += step) {
    if (dump) {
      stage.dump.write(packet.data + dumped, position - dumped);
      dumped = position;
    }
    // Before any note has started, the byte before names the note-off (at
    // position 1 there is none, and the mode's last note, 0, stands in).
    const int off = state.started || position == 1
                        ? state.lastStepNote
                        : noteAt(packet, position - 1, settings, state.drums);
    const int on = noteAt(packet, position, settings, state.drums);
    state.lastStepNote = on;
    if (!playNote(off, on, settings, state, stage)) return;
  }
  if (dump) stage.dump.write(packet.data + dumped, caplen - dumped);
}

}  // namespace

void stopSoundingNotes(PlayState& state, MidiSink& output,
                       MidiMessage& message) {
  for (int note = 0; note < 128; ++note) {
    if (state.sounding.test(note)) {
      sendNoteOff(output, message, note, state.channel);
    }
  }
  state.sounding.reset();
}

void sonifyPacket(const Packet& packet, const PlaybackSettings& settings,
                  PlayState& state, Stage& stage) {
  const bool dump = settings.print == 1;
  const auto notesBefore = state.notesPlayed;
  if (settings.mod == 0) {
    playMiddle(packet, settings, dump, state, stage);
  } else {
    playEveryNth(packet, settings, dump, state, stage);
  }
  // Every walk of one byte or more passes the middle, where a last note of
  // 0 becomes 1 while none has started (one that has is stopped by name).
  const bool middleStarted = settings.mod == 0 && state.started;
  if (packet.caplen >= 1 && state.lastNote == 0 && !middleStarted) {
    state.lastNote = 1;
  }
  // A pause's wake-up is for the next note, which comes with this packet or
  // a later one; without pauses, or after a packet that played nothing, no
  // note is waiting for it.
  if ((settings.speed == 0 || state.notesPlayed == notesBefore) &&
      !stage.pacedByCaptureTime) {
    stage.clock.wakeHandled();
  }
}

int noteAt(const Packet& packet, std::uint64_t position,
           const PlaybackSettings& settings, bool drums) {
  if (settings.mod == 0 && settings.style != 0) {
    const std::uint8_t byte = packet.data[position - 1];
    return drums ? drumNote(byte) : pentatonicNote(byte);
  }
  // The plain middle mode plays byte m - 1; with m = 1 there is none before
  // the first captured byte, so that byte stands in for it.
  const std::uint64_t at =
      settings.mod != 0 ? position : position >= 2 ? position - 1 : 1;
  const std::uint8_t byte = packet.data[at - 1];
  return drums ? drumNote(byte) : plainNote(byte);
}

std::uint64_t packetNotes(const Packet& packet,
                          const PlaybackSettings& settings,
                          const PlayState& state, int* notes,
                          std::size_t room) {
  if (settings.mod == 0) {
    const std::uint32_t middle = packet.caplen / 2;
    if (middle == 0) return 0;
    if (room > 0) notes[0] = noteAt(packet, middle, settings, state.drums);
    return 1;
  }
  const std::uint64_t step = static_cast<std::uint64_t>(settings.mod);
  const std::uint64_t count = packet.caplen / step;
  for (std::uint64_t i = 0; i < count && i < room; ++i) {
    notes[i] = noteAt(packet, (i + 1) * step, settings, state.drums);
  }
  return count;
}

void PacketPlayer::show(const Packet& packet, const Line& line,
                        const PlaybackSettings& settings) {
  constexpr std::size_t kNotesShown = 6;
  // A line too long for the buffer is cut short, but always ends: the next
  // line, or the dump, must not run on from it.
  char* const end = text_ + sizeof text_ - 1;
  char* at = text_;
  const auto append = [&at, end](const char* text) {
    while (*text && at < end) *at++ = *text++;
  };
  if (dumpOpen_) *at++ = '\n';
  dumpOpen_ = false;
  at += formatCaptureTime(packet.timeMicros, at,
                          static_cast<std::size_t>(end - at));
  append(" ");
  at += describePacket(packet.linkType, packet.data, packet.caplen, packet.len,
                       at, static_cast<std::size_t>(end - at));
  append("  -> ");
  if (!line.name.empty()) {
    // The voice's name as the user gave it, which may hold anything.
    at += writeTerminalText(line.name, at, static_cast<std::size_t>(end - at));
    append(": ");
  }
  int notes[kNotesShown];
  const std::uint64_t count =
      packetNotes(packet, settings, line.state, notes, kNotesShown);
  for (std::uint64_t i = 0; i < count && i < kNotesShown; ++i) {
    if (i > 0) append(" ");
    char name[6];
    noteName(notes[i], name);
    append(line.state.drums ? drumName(notes[i]) : name);
  }
  if (count > kNotesShown) {
    char more[32];
    std::snprintf(more, sizeof more, " +%llu",
                  static_cast<unsigned long long>(count - kNotesShown));
    append(more);
  }
  if (count == 0) append("no note");
  if (!line.sound.empty()) {
    append(" (");
    append(line.sound.c_str());
    append(")");
  }
  *at++ = '\n';
  stage_.dump.text(text_, static_cast<std::size_t>(at - text_));
}

PacketPlayer::PacketPlayer(Stage& stage, const PlaybackSettings& run)
    : stage_(stage), run_(run), lines_(1) {}

Line& PacketPlayer::addLine() {
  lines_.emplace_back();
  return lines_.back();
}

void PacketPlayer::play(const Packet& packet) {
  const bool matched =
      packet.voice >= 0 &&
      static_cast<std::size_t>(packet.voice) + 1 < lines_.size();
  if (!matched && silenceUnmatched_ && lines_.size() > 1) {
    ++lines_.front().silenced;
    ++silenced_;
    tell(packet, 0, false, true);
    return;
  }
  const std::size_t index = matched ? packet.voice + 1 : 0;
  Line& line = lines_[index];
  const std::int64_t lag = lagOf(packet);
  if (stage_.interrupted) return;
  if (pacing_.maxLagMicros > 0 && lag > pacing_.maxLagMicros) {
    ++line.skipped;
    ++skipped_;
    tell(packet, index, true);
    const std::int64_t now = stage_.clock.nowMicros();
    if (skipNotice_ && now >= nextNoticeMicros_) {
      constexpr std::int64_t kMinuteMicros = 60000000;
      nextNoticeMicros_ = now + kMinuteMicros;
      skipNotice_(lag);
    }
    return;
  }
  if (lag > line.worstLagMicros) line.worstLagMicros = lag;
  if (lag > worstLagMicros_) worstLagMicros_ = lag;
  const PlaybackSettings settings = overridden(run_, line.own);
  tell(packet, index, false);
  if (show_) show(packet, line, settings);
  sonifyPacket(packet, settings, line.state, stage_);
  if (settings.print == 1 && packet.caplen > 0) dumpOpen_ = true;
  ++line.packets;
  ++packets_;
}

std::int64_t PacketPlayer::lagOf(const Packet& packet) {
  if (pacing_.live) {
    const std::int64_t lag = stage_.clock.wallMicros() - packet.timeMicros;
    return lag > 0 ? lag : 0;
  }
  if (!pacing_.captureTime) return 0;
  const std::int64_t now = stage_.clock.nowMicros();
  std::int64_t due = now;
  if (paced_) {
    // A capture's time stamps may run backwards: never earlier than the
    // packet before.
    std::int64_t gap = packet.timeMicros - previousCaptureMicros_;
    if (gap < 0) gap = 0;
    // However slow the speed or odd the stamps, the time due stays in range:
    // one gap is at most a century, and the sum saturates.
    constexpr double kLongestGapMicros = 100 * 365.25 * 24 * 3600 * 1e6;
    const double scaled = static_cast<double>(gap) / pacing_.tempo;
    gap = static_cast<std::int64_t>(
        scaled < kLongestGapMicros ? scaled : kLongestGapMicros);
    if (pacing_.maxGapMicros > 0 && gap > pacing_.maxGapMicros) {
      gap = pacing_.maxGapMicros;
    }
    if (__builtin_add_overflow(previousDueMicros_, gap, &due)) {
      due = INT64_MAX;
    }
  }
  paced_ = true;
  previousCaptureMicros_ = packet.timeMicros;
  previousDueMicros_ = due;
  if (due > now) {
    stage_.clock.waitUntil(due);
    return 0;
  }
  // Behind the capture's rhythm, the walk waits for no wake-up: what it
  // took to wake promptly is given up, so that a backlog of late packets is
  // not worked through ahead of other programs.
  stage_.clock.wakeHandled();
  return now - due;
}

void PacketPlayer::tell(const Packet& packet, std::size_t line, bool skipped,
                        bool silenced) {
  if (listeners_.empty()) return;
  const int middle =
      packet.caplen >= 2 ? packet.data[packet.caplen / 2 - 1] : -1;
  const int voice = static_cast<int>(line);
  const std::string_view name = lines_[line].name;
  const PacketEvent event{packet, voice, name, middle, skipped, silenced};
  for (PacketListener* listener : listeners_) listener->packet(event);
}

void PacketPlayer::stopSounding() {
  for (Line& line : lines_) {
    stopSoundingNotes(line.state, stage_.output, stage_.message);
  }
}

std::uint64_t PacketPlayer::notesPlayed() const {
  std::uint64_t notes = 0;
  for (const Line& line : lines_) notes += line.state.notesPlayed;
  return notes;
}

}  // namespace wiretune
