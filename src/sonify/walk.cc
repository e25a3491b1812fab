#include "sonify/walk.h"

#include <cstdint>

#include "midi/message_stream.h"
#include "sonify/notes.h"

namespace wiretune {
namespace {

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

void playMiddle(const Packet& packet, const VoiceSound& sound, bool dump,
                PlayState& state, Stage& stage) {
  const std::uint32_t middle = packet.caplen / 2;
  if (middle == 0) {
    if (dump) stage.printer.hex(packet.data, packet.caplen);
    return;
  }
  if (dump) stage.printer.hex(packet.data, middle);
  const int note = noteAt(packet, middle, sound);
  const bool goOn = playNote(state.lastNote, note, sound, state, stage);
  state.lastNote = note;
  if (dump && goOn) {
    stage.printer.hex(packet.data + middle, packet.caplen - middle);
  }
}

void playEveryNth(const Packet& packet, const VoiceSound& sound, bool dump,
                  PlayState& state, Stage& stage) {
  const std::uint64_t step = static_cast<std::uint64_t>(sound.walk.mod);
  const std::uint64_t caplen = packet.caplen;
  std::uint64_t dumped = 0;
  for (std::uint64_t position = step; position <= caplen; position += step) {
    if (dump) {
      stage.printer.hex(packet.data + dumped, position - dumped);
      dumped = position;
    }
    // Before any note has started, the byte before names the note-off (at
    // position 1 there is none, and the mode's last note, 0, stands in).
    const int off = state.started || position == 1
                        ? state.lastStepNote
                        : noteAt(packet, position - 1, sound);
    const int on = noteAt(packet, position, sound);
    state.lastStepNote = on;
    if (!playNote(off, on, sound, state, stage)) return;
  }
  if (dump) stage.printer.hex(packet.data + dumped, caplen - dumped);
}

}  // namespace

bool playNote(int off, int on, const VoiceSound& sound, PlayState& state,
              Stage& stage) {
  const PlaybackSettings& settings = sound.walk;
  // Whoever watches the printed bytes sees them as their note sounds; with
  // no pause nobody could tell, and they stay buffered.
  if (settings.speed != 0) stage.printer.flush();
  // A note counts as sounding from just before its note-on until just after
  // its note-off: should an output fail between the two, the run's end
  // still stops it on the outputs that had it. The default voice stops the
  // note its mode names, sounding or not; a voice, or one whose notes end
  // by their length, only a note that still sounds.
  const unsigned offKey = static_cast<unsigned char>(off) & 127;
  if (state.sounding.test(offKey) ||
      (!sound.stopsOnlySounding && sound.lengthMicros == 0)) {
    sendNoteOff(stage.output, stage.message, off, sound.channel);
  }
  state.sounding.reset(offKey);
  const std::int64_t endWas = state.endsAtMicros;
  state.endsAtMicros = PlayState::kNoEnd;
  state.sounding.set(static_cast<unsigned char>(on) & 127);
  sendNoteOn(stage.output, stage.message, on, settings.vol, sound.channel);
  ++state.notesPlayed;
  state.started = true;
  if (sound.lengthMicros > 0) {
    state.endingNote = on;
    state.endsAtMicros = stage.clock.nowMicros() + sound.lengthMicros;
  }
  if (stage.due && (endWas != PlayState::kNoEnd ||
                    state.endsAtMicros != PlayState::kNoEnd)) {
    stage.due->scheduled(endWas, state.endsAtMicros);
  }
  if (settings.speed != 0) pauseAfterNote(stage, settings.speed);
  return !stage.interrupted;
}

void stopSoundingNotes(const VoiceSound& sound, PlayState& state,
                       MidiSink& output, MidiMessage& message) {
  for (int note = 0; note < 128; ++note) {
    if (state.sounding.test(note)) {
      sendNoteOff(output, message, note, sound.channel);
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

void sonifyPacket(const Packet& packet, const VoiceSound& sound,
                  PlayState& state, Stage& stage) {
  const PlaybackSettings& settings = sound.walk;
  const bool dump = settings.print == 1;
  const auto notesBefore = state.notesPlayed;
  if (settings.mod == 0) {
    playMiddle(packet, sound, dump, state, stage);
  } else {
    playEveryNth(packet, sound, dump, state, stage);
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
           const VoiceSound& sound) {
  const PlaybackSettings& settings = sound.walk;
  const bool pentatonic = settings.mod == 0 && settings.style != 0;
  // The plain middle mode plays byte m - 1; with m = 1 there is none before
  // the first captured byte, so that byte stands in for it.
  const std::uint64_t at = pentatonic || settings.mod != 0 ? position
                           : position >= 2                 ? position - 1
                                                           : 1;
  const std::uint8_t byte = packet.data[at - 1];
  if (sound.drums) return drumNote(byte);
  return intoRange(pentatonic ? pentatonicNote(byte) : plainNote(byte),
                   sound.range);
}

std::uint64_t packetNotes(const Packet& packet, const VoiceSound& sound,
                          int* notes, std::size_t room) {
  if (sound.walk.mod == 0) {
    const std::uint32_t middle = packet.caplen / 2;
    if (middle == 0) return 0;
    if (room > 0) notes[0] = noteAt(packet, middle, sound);
    return 1;
  }
  const std::uint64_t step = static_cast<std::uint64_t>(sound.walk.mod);
  const std::uint64_t count = packet.caplen / step;
  for (std::uint64_t i = 0; i < count && i < room; ++i) {
    notes[i] = noteAt(packet, (i + 1) * step, sound);
  }
  return count;
}

}  // namespace wiretune
