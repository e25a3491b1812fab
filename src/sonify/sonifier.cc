#include "sonify/sonifier.h"

#include <cstdint>
#include <cstdio>

#include "base/terminal_text.h"
#include "midi/message_stream.h"
#include "packet/packet_text.h"
#include "sonify/notes.h"

namespace wiretune {
namespace {

constexpr double kDayMicros = 24.0 * 3600 * 1e6;

// The pause after a note: the clock's own, unless a note-off of limited
// length falls due within it, which then goes out at its time.
void pauseAfterNote(Stage& stage, std::uint32_t milliseconds) {
  if (stage.due) {
    const std::int64_t end = stage.clock.pauseEndMicros(milliseconds);
    if (stage.due->nextDueMicros() <= end) {
      waitServingDue(stage, end);
      return;
    }
  }
  stage.clock.pause(milliseconds);
}

// Stops `off`, starts `on` and waits; false once the run was interrupted.
bool playNote(int off, int on, const PlaybackSettings& settings,
              PlayState& state, Stage& stage) {
  // Whoever watches the dump sees the bytes as their note sounds; with no
  // pause nobody could tell, and the dump stays buffered.
  if (settings.speed != 0) stage.dump.flush();
  // A note counts as sounding from just before its note-on until just after
  // its note-off: should an output fail between the two, the run's end
  // still stops it on the outputs that had it. The designed default voice
  // stops the note its mode names, sounding or not; a voice's own line, or
  // one whose notes end by their length, only a note that still sounds.
  const unsigned offKey = static_cast<unsigned char>(off) & 127;
  if (state.sounding.test(offKey) ||
      (!state.ownLine && state.lengthMicros == 0)) {
    sendNoteOff(stage.output, stage.message, off, state.channel);
  }
  state.sounding.reset(offKey);
  const std::int64_t endWas = state.endsAtMicros;
  state.endsAtMicros = PlayState::kNoEnd;
  state.sounding.set(static_cast<unsigned char>(on) & 127);
  sendNoteOn(stage.output, stage.message, on, settings.vol, state.channel);
  ++state.notesPlayed;
  state.started = true;
  if (state.lengthMicros > 0) {
    state.endingNote = on;
    state.endsAtMicros = stage.clock.nowMicros() + state.lengthMicros;
  }
  if (stage.due && (endWas != PlayState::kNoEnd ||
                    state.endsAtMicros != PlayState::kNoEnd)) {
    stage.due->scheduled(endWas, state.endsAtMicros);
  }
  if (settings.speed != 0) pauseAfterNote(stage, settings.speed);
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
  const int note = noteAt(packet, middle, settings, state);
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
                        : noteAt(packet, position - 1, settings, state);
    const int on = noteAt(packet, position, settings, state);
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
  state.endsAtMicros = PlayState::kNoEnd;
}

void waitServingDue(Stage& stage, std::int64_t micros) {
  while (stage.due) {
    const std::int64_t next = stage.due->nextDueMicros();
    if (next > micros) break;
    stage.clock.waitUntil(next);
    if (stage.interrupted) return;
    stage.due->playDue(next);
  }
  stage.clock.waitUntil(micros);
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
           const PlaybackSettings& settings, const PlayState& state) {
  const bool pentatonic = settings.mod == 0 && settings.style != 0;
  // The plain middle mode plays byte m - 1; with m = 1 there is none before
  // the first captured byte, so that byte stands in for it.
  const std::uint64_t at = pentatonic || settings.mod != 0 ? position
                           : position >= 2                 ? position - 1
                                                           : 1;
  const std::uint8_t byte = packet.data[at - 1];
  if (state.drums) return drumNote(byte);
  return intoRange(pentatonic ? pentatonicNote(byte) : plainNote(byte),
                   state.range);
}

std::uint64_t packetNotes(const Packet& packet,
                          const PlaybackSettings& settings,
                          const PlayState& state, int* notes,
                          std::size_t room) {
  if (settings.mod == 0) {
    const std::uint32_t middle = packet.caplen / 2;
    if (middle == 0) return 0;
    if (room > 0) notes[0] = noteAt(packet, middle, settings, state);
    return 1;
  }
  const std::uint64_t step = static_cast<std::uint64_t>(settings.mod);
  const std::uint64_t count = packet.caplen / step;
  for (std::uint64_t i = 0; i < count && i < room; ++i) {
    notes[i] = noteAt(packet, (i + 1) * step, settings, state);
  }
  return count;
}

void PacketPlayer::show(const Packet& packet, const Line& line,
                        const PlaybackSettings& settings, bool folded) {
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
  if (packet.source) {
    at += describeSampleSource(*packet.source, at,
                               static_cast<std::size_t>(end - at));
    append(" ");
  }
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
      folded ? 0
             : packetNotes(packet, settings, line.state, notes, kNotesShown);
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
  if (folded) {
    append("folded");
  } else if (count == 0) {
    append("no note");
  }
  if (!line.sound.empty()) {
    append(" (");
    append(line.sound.c_str());
    append(")");
  }
  *at++ = '\n';
  stage_.dump.text(text_, static_cast<std::size_t>(at - text_));
}

PacketPlayer::PacketPlayer(Stage& stage, const PlaybackSettings& run)
    : stage_(stage), run_(run), lines_(1) {
  stage_.due = this;
}

Line& PacketPlayer::addLine() {
  lines_.emplace_back();
  return lines_.back();
}

void PacketPlayer::play(const Packet& packet) {
  // Whatever has come due since the last packet ends first.
  playDue(stage_.clock.nowMicros());
  const bool matched =
      packet.voice >= 0 &&
      static_cast<std::size_t>(packet.voice) + 1 < lines_.size();
  if (!matched && silenceUnmatched_ && lines_.size() > 1) {
    ++lines_.front().silenced;
    ++silenced_;
    tell(packet, 0, false, false, true);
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
  PlaybackSettings settings = overridden(run_, line.own);
  // A voice at its rate folds the packet into its next note; in the
  // default timing every note waits its delay, and the rate is the delay's.
  if (line.strikeMicros > 0 && (pacing_.captureTime || pacing_.live)) {
    const std::int64_t now = stage_.clock.nowMicros();
    if (now < line.nextStrikeMicros) {
      line.foldedWeight += packet.weight;
      ++line.folded;
      // The note it would have played: the first of its notes.
      int note;
      if (packetNotes(packet, settings, line.state, &note, 1) > 0) {
        line.foldedNote = note;
        scheduled(PlayState::kNoEnd, line.nextStrikeMicros);
      }
      tell(packet, index, false, true);
      if (show_) show(packet, line, settings, true);
      return;
    }
    if (line.foldedNote >= 0)
      scheduled(line.nextStrikeMicros, PlayState::kNoEnd);
    line.nextStrikeMicros = now + line.strikeMicros;
    settings.vol =
        foldedVelocity(settings.vol, line.foldedWeight + packet.weight);
    line.foldedWeight = 0;
    line.foldedNote = -1;
  }
  tell(packet, index, false);
  if (show_) show(packet, line, settings, false);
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
  const std::int64_t stamp = packet.timeMicros;
  if (!paced_) {
    paced_ = true;
    firstDueMicros_ = now;
    firstStampMicros_ = stamp;
    latestStampMicros_ = stamp;
    stage_.clock.wakeHandled();
    return 0;
  }
  // Earlier than the latest played: another clock's packet, or one with no
  // stamp at all. It plays at once and moves the timeline nowhere.
  if (stamp < latestStampMicros_) {
    stage_.clock.wakeHandled();
    return 0;
  }
  const double gap = static_cast<double>(stamp - latestStampMicros_);
  latestStampMicros_ = stamp;
  if (pacing_.maxGapMicros > 0) {
    const double longest =
        static_cast<double>(pacing_.maxGapMicros) * pacing_.tempo;
    if (gap > longest) shortenedMicros_ += gap - longest;
  } else if (jumpNotice_ && gap > kDayMicros) {
    jumpNotice_(static_cast<std::int64_t>(gap));
    jumpNotice_ = nullptr;
  }
  // However slow the tempo or far the stamps, the time due stays in range:
  // at most a century after the first packet's.
  constexpr double kLongestMicros = 100 * 365.25 * 24 * 3600 * 1e6;
  double offset =
      (static_cast<double>(stamp - firstStampMicros_) - shortenedMicros_) /
      pacing_.tempo;
  if (offset > kLongestMicros) offset = kLongestMicros;
  if (offset < 0) offset = 0;
  const std::int64_t due = firstDueMicros_ + static_cast<std::int64_t>(offset);
  if (due > now) {
    waitServingDue(stage_, due);
    return 0;
  }
  // Behind the capture's rhythm, the walk waits for no wake-up: what it
  // took to wake promptly is given up, so that a backlog of late packets is
  // not worked through ahead of other programs.
  stage_.clock.wakeHandled();
  return now - due;
}

std::uint32_t PacketPlayer::waiting() {
  stage_.dump.flush();
  const std::int64_t now = stage_.clock.nowMicros();
  playDue(now);
  const std::int64_t next = nextDueMicros();
  if (next == PlayState::kNoEnd) return kWaitForever;
  const std::int64_t millis = (next - now + 999) / 1000;
  if (millis < 1) return 1;
  return millis >= kWaitForever ? kWaitForever - 1
                                : static_cast<std::uint32_t>(millis);
}

void PacketPlayer::letNotesEnd() {
  for (std::int64_t next = nextDueMicros(); next != PlayState::kNoEnd;
       next = nextDueMicros()) {
    stage_.clock.waitUntil(next);
    if (stage_.interrupted) return;
    playDue(next);
  }
}

std::int64_t PacketPlayer::earliestDue() const {
  std::int64_t next = PlayState::kNoEnd;
  for (const Line& line : lines_) {
    if (line.state.endsAtMicros < next) next = line.state.endsAtMicros;
    if (line.foldedNote >= 0 && line.nextStrikeMicros < next) {
      next = line.nextStrikeMicros;
    }
  }
  return next;
}

void PacketPlayer::playDue(std::int64_t micros) {
  if (micros < dueFrom_) return;
  for (;;) {
    // The earliest of everything due by then: a note's end, or the note of
    // packets a line folded.
    Line* due = nullptr;
    bool strike = false;
    std::int64_t at = PlayState::kNoEnd;
    for (Line& line : lines_) {
      if (line.state.endsAtMicros <= micros && line.state.endsAtMicros < at) {
        due = &line;
        strike = false;
        at = line.state.endsAtMicros;
      }
      if (line.foldedNote >= 0 && line.nextStrikeMicros <= micros &&
          line.nextStrikeMicros < at) {
        due = &line;
        strike = true;
        at = line.nextStrikeMicros;
      }
    }
    if (!due) {
      dueFrom_ = earliestDue();
      dueMoved_ = false;
      return;
    }
    if (strike) {
      strikeFolded(*due, at);
      continue;
    }
    PlayState& state = due->state;
    sendNoteOff(stage_.output, stage_.message, state.endingNote, state.channel);
    state.sounding.reset(static_cast<unsigned char>(state.endingNote) & 127);
    state.endsAtMicros = PlayState::kNoEnd;
  }
}

void PacketPlayer::strikeFolded(Line& line, std::int64_t micros) {
  // As its packets' last note would have been, louder for all of them, with
  // no pause: it plays within a wait.
  PlaybackSettings settings = overridden(run_, line.own);
  settings.speed = 0;
  settings.vol = foldedVelocity(settings.vol, line.foldedWeight);
  PlayState& state = line.state;
  int& last = settings.mod == 0 ? state.lastNote : state.lastStepNote;
  const int voice = static_cast<int>(&line - lines_.data());
  for (PacketListener* listener : listeners_) listener->foldedNote(voice);
  playNote(last, line.foldedNote, settings, state, stage_);
  last = line.foldedNote;
  line.nextStrikeMicros = micros + line.strikeMicros;
  line.foldedWeight = 0;
  line.foldedNote = -1;
}

void PacketPlayer::tell(const Packet& packet, std::size_t line, bool skipped,
                        bool folded, bool silenced) {
  if (listeners_.empty()) return;
  const int middle =
      packet.caplen >= 2 ? packet.data[packet.caplen / 2 - 1] : -1;
  const int voice = static_cast<int>(line);
  const std::string_view name = lines_[line].name;
  const PacketEvent event{packet,  voice,  name,    middle,
                          skipped, folded, silenced};
  for (PacketListener* listener : listeners_) listener->packet(event);
}

void PacketPlayer::stopSounding() {
  for (Line& line : lines_) {
    stopSoundingNotes(line.state, stage_.output, stage_.message);
    line.foldedNote = -1;
    line.foldedWeight = 0;
  }
  dueFrom_ = PlayState::kNoEnd;
  dueMoved_ = false;
}

std::uint64_t PacketPlayer::folded() const {
  std::uint64_t folded = 0;
  for (const Line& line : lines_) folded += line.folded;
  return folded;
}

std::uint64_t PacketPlayer::notesPlayed() const {
  std::uint64_t notes = 0;
  for (const Line& line : lines_) notes += line.state.notesPlayed;
  return notes;
}

}  // namespace wiretune
