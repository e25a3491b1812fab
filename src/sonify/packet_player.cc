#include "sonify/packet_player.h"

#include <cstdint>

#include "midi/message_stream.h"
#include "packet/sample_source.h"
#include "sonify/voice_limits.h"

namespace wiretune {

PacketPlayer::PacketPlayer(Stage& stage) : stage_(stage), parts_(1) {
  stage_.due = this;
}

VoicePart& PacketPlayer::addPart() {
  parts_.emplace_back();
  return parts_.back();
}

void PacketPlayer::play(const Packet& packet) {
  playOn(packet, chooser_.choose(packet));
}

void PacketPlayer::playOn(const Packet& packet, int voice) {
  // Whatever has come due since the last packet ends first.
  playDue(stage_.clock.nowMicros());
  const bool matched =
      voice >= 0 && static_cast<std::size_t>(voice) + 1 < parts_.size();
  const std::size_t index = matched ? static_cast<std::size_t>(voice) + 1 : 0;
  VoicePart& part = parts_[index];
  if (!matched && silenceUnmatched_ && parts_.size() > 1) {
    ++part.silenced;
    ++silenced_;
    tell(packet, index, PacketFate::kSilenced, nullptr, 0);
    return;
  }
  const std::int64_t lag = pacer_.lagOf(packet, stage_);
  if (stage_.interrupted) return;
  if (pacer_.tooLate(lag)) {
    ++part.skipped;
    ++skipped_;
    tell(packet, index, PacketFate::kSkipped, nullptr, 0);
    pacer_.skipped(lag, stage_.clock.nowMicros());
    return;
  }
  if (lag > part.worstLagMicros) part.worstLagMicros = lag;
  if (lag > worstLagMicros_) worstLagMicros_ = lag;
  if (part.sound.form != Form::kEvent) {
    int notes[kNotesTold];
    const std::uint64_t noteCount = packetNotes(
        packet, part.sound, notes, listeners_.empty() ? 1 : kNotesTold);
    playForm(packet, index, notes, noteCount);
    ++part.packets;
    ++packets_;
    return;
  }
  // A voice at its rate folds the packet into its next note; in the
  // default timing every note waits its delay, and the rate is the delay's.
  const bool rated = part.sound.strikeMicros > 0 && pacer_.timed();
  const std::int64_t now = rated ? stage_.clock.nowMicros() : 0;
  const bool folds = rated && now < part.nextStrikeMicros;
  // Its notes, once: for those who hear of it, and for the note a fold
  // plays (the first of them).
  int notes[kNotesTold];
  std::uint64_t noteCount = 0;
  if (folds || !listeners_.empty()) {
    noteCount = packetNotes(packet, part.sound, notes,
                            listeners_.empty() ? 1 : kNotesTold);
  }
  if (folds) {
    part.foldedWeight += packet.weight;
    ++part.folded;
    if (noteCount > 0) {
      part.foldedNote = notes[0];
      scheduled(PlayState::kNoEnd, part.nextStrikeMicros);
    }
    tell(packet, index, PacketFate::kFolded, notes, noteCount);
    return;
  }
  // The packet's sound is its voice's, but louder for the packets a voice
  // with a rate folded since its last note, and a flow record's as loud as
  // its bytes and, unless the voice says how long its notes are, as long
  // as its flow. Only those copy the voice's sound (a few hundred bytes),
  // into the player's own: every other packet plays the voice's as it is.
  const VoiceSound* sound = &part.sound;
  if (rated) {
    if (part.foldedNote >= 0) {
      scheduled(part.nextStrikeMicros, PlayState::kNoEnd);
    }
    part.nextStrikeMicros = now + part.sound.strikeMicros;
    adjusted_ = part.sound;
    adjusted_.walk.vol =
        foldedVelocity(adjusted_.walk.vol, part.foldedWeight + packet.weight);
    sound = &adjusted_;
    part.foldedWeight = 0;
    part.foldedNote = -1;
  }
  if (packet.source != nullptr && packet.source->flow.present) {
    const SampleFlow& flow = packet.source->flow;
    if (sound != &adjusted_) {
      adjusted_ = part.sound;
      sound = &adjusted_;
    }
    const int byBytes = flowVelocity(part.sound.walk.vol, flow.bytes);
    if (byBytes > adjusted_.walk.vol) adjusted_.walk.vol = byBytes;
    if (part.sound.lengthFollowsFlows) {
      adjusted_.lengthMicros = flowLengthMicros(
          flow.lastMicros - flow.firstMicros, part.sound.lengthMicros);
    }
  }
  tell(packet, index, PacketFate::kPlayed, notes, noteCount);
  sonifyPacket(packet, *sound, part.state, stage_);
  ++part.packets;
  ++packets_;
}

void PacketPlayer::tell(const Packet& packet, std::size_t part, PacketFate fate,
                        const int* notes, std::uint64_t noteCount) {
  if (listeners_.empty()) return;
  const VoicePart& voice = parts_[part];
  const int middle =
      packet.caplen >= 2 ? packet.data[packet.caplen / 2 - 1] : -1;
  PlayerEvent event = PlayerEvent::ofPacket(packet, static_cast<int>(part),
                                            voice.name, middle, fate);
  event.sound = voice.soundName;
  event.drums = voice.sound.drums;
  event.notes = notes;
  event.noteCount = noteCount;
  event.notesTold = noteCount < kNotesTold ? noteCount : kNotesTold;
  // A voice of what is new plays only the packets its gate took as new,
  // each just after the gate took it.
  if (voice.newKeys) event.newKey = &voice.newKeys->lastNew();
  for (PlayerListener* listener : listeners_) listener->hear(event);
}

std::uint32_t PacketPlayer::waiting() {
  stage_.printer.flush();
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
  for (const VoicePart& part : parts_) {
    if (part.state.endsAtMicros < next) next = part.state.endsAtMicros;
    if (part.foldedNote >= 0 && part.nextStrikeMicros < next) {
      next = part.nextStrikeMicros;
    }
    if (part.form.dueMicros < next) next = part.form.dueMicros;
  }
  return next;
}

void PacketPlayer::playDue(std::int64_t micros) {
  if (micros < dueFrom_) return;
  for (;;) {
    // The earliest of everything due by then: a note's end, or the note of
    // packets a voice folded.
    // A note's end, the note of packets a voice folded, or what a bed or
    // beat has due.
    enum class What { kEnd, kStrike, kForm };
    VoicePart* due = nullptr;
    What what = What::kEnd;
    std::int64_t at = PlayState::kNoEnd;
    for (VoicePart& part : parts_) {
      if (part.state.endsAtMicros <= micros && part.state.endsAtMicros < at) {
        due = &part;
        what = What::kEnd;
        at = part.state.endsAtMicros;
      }
      if (part.foldedNote >= 0 && part.nextStrikeMicros <= micros &&
          part.nextStrikeMicros < at) {
        due = &part;
        what = What::kStrike;
        at = part.nextStrikeMicros;
      }
      if (part.form.dueMicros <= micros && part.form.dueMicros < at) {
        due = &part;
        what = What::kForm;
        at = part.form.dueMicros;
      }
    }
    if (!due) {
      dueFrom_ = earliestDue();
      dueMoved_ = false;
      return;
    }
    if (what == What::kStrike) {
      strikeFolded(*due, at);
      continue;
    }
    if (what == What::kForm) {
      formDue(*due, at);
      continue;
    }
    PlayState& state = due->state;
    sendNoteOff(stage_.output, stage_.message, state.endingNote,
                due->sound.channel);
    state.sounding.reset(static_cast<unsigned char>(state.endingNote) & 127);
    state.endsAtMicros = PlayState::kNoEnd;
  }
}

void PacketPlayer::strikeFolded(VoicePart& part, std::int64_t micros) {
  // As its packets' last note would have been, louder for all of them, with
  // no pause: it plays within a wait.
  VoiceSound struck = part.sound;
  struck.walk.speed = 0;
  struck.walk.vol = foldedVelocity(struck.walk.vol, part.foldedWeight);
  PlayState& state = part.state;
  int& last = struck.walk.mod == 0 ? state.lastNote : state.lastStepNote;
  const int voice = static_cast<int>(&part - parts_.data());
  if (!listeners_.empty()) {
    PlayerEvent event = PlayerEvent::ofFoldedNote(voice);
    event.voiceName = part.name;
    event.sound = part.soundName;
    event.drums = part.sound.drums;
    for (PlayerListener* listener : listeners_) listener->hear(event);
  }
  playNote(last, part.foldedNote, struck, state, stage_);
  last = part.foldedNote;
  part.nextStrikeMicros = micros + part.sound.strikeMicros;
  part.foldedWeight = 0;
  part.foldedNote = -1;
}

namespace {

// A bed ends this long after its traffic's last packet: its length=, or a
// second.
std::int64_t bedEndMicros(const VoiceSound& sound) {
  return sound.lengthMicros > 0 ? sound.lengthMicros : 1000000;
}

// A beat's most strikes a second, at its ceiling: its max-rate=, or 8.
double fastestBeat(const VoiceSound& sound) {
  return sound.strikeMicros > 0 ? 1e6 / sound.strikeMicros : 8;
}

}  // namespace

void PacketPlayer::playForm(const Packet& packet, std::size_t index,
                            const int* notes, std::uint64_t noteCount) {
  VoicePart& part = parts_[index];
  FormPart& form = part.form;
  const std::int64_t now = stage_.clock.nowMicros();
  form.rate.add(now, packet.weight, std::uint64_t{packet.len} * packet.weight);
  form.lastPacketMicros = now;
  form.lastPacketStampMicros = packet.timeMicros;
  const int note = noteCount > 0 ? notes[0] : -1;
  if (part.sound.form == Form::kBeat) {
    // Each strike plays the note of the latest packet, as the walk would.
    if (note >= 0) form.notes[0] = note;
    tell(packet, index, PacketFate::kPlayed, notes, noteCount);
    if (!form.sounding() && form.notes[0] >= 0) {
      form.dueMicros = now;
      scheduled(FormPart::kNever, now);
      playDue(now);
    }
    return;
  }
  const bool begins = !form.sounding();
  if (begins) {
    // The root of its scale in its key, the lowest the range holds, and
    // the fifth above where both hold it; without a scale, the first
    // packet's note.
    const VoiceSound& sound = part.sound;
    int root = note >= 0 ? note : sound.range.low;
    int fifth = -1;
    if (sound.scaled) {
      for (int i = 0; i < sound.scale.count; ++i) {
        if (sound.scale.notes[i] % 12 == sound.key % 12) {
          root = sound.scale.notes[i];
          break;
        }
      }
      for (int i = 0; i < sound.scale.count; ++i) {
        if (sound.scale.notes[i] == root + 7) fifth = root + 7;
      }
    } else if (root + 7 <= sound.range.high) {
      fifth = root + 7;
    }
    form.notes[0] = root;
    form.notes[1] = fifth;
    form.noteCount = fifth >= 0 ? 2 : 1;
  }
  tell(packet, index, PacketFate::kPlayed, form.notes,
       static_cast<std::uint64_t>(form.noteCount));
  if (begins) beginBed(part, now, form.notes[0]);
}

void PacketPlayer::beginBed(VoicePart& part, std::int64_t micros, int) {
  FormPart& form = part.form;
  PlayState& state = part.state;
  const VoiceSound& sound = part.sound;
  ++form.beds;
  swell(part, PlayerEvent::Kind::kBedBegan, bedLoudness(part, micros), micros);
  for (int i = 0; i < form.noteCount; ++i) {
    state.sounding.set(static_cast<unsigned char>(form.notes[i]) & 127);
    // The fifth under the root, so the root leads.
    const int velocity = i == 0 ? sound.walk.vol : sound.walk.vol * 3 / 4;
    sendNoteOn(stage_.output, stage_.message, form.notes[i], velocity,
               sound.channel);
  }
  ++state.notesPlayed;
  state.started = true;
  const std::int64_t was = form.dueMicros;
  form.dueMicros = micros + FormPart::kSwellMicros;
  scheduled(was, form.dueMicros);
}

int PacketPlayer::bedLoudness(VoicePart& part, std::int64_t micros) {
  const VoiceSound& sound = part.sound;
  const double share = ceilingShare(
      part.form.rate.perSecond(micros, sound.ceiling), sound.ceiling);
  // Quieter as its traffic thins, never silent while it sounds.
  const int expression = bedExpression(share);
  return expression < kQuietestExpression ? kQuietestExpression : expression;
}

void PacketPlayer::swell(VoicePart& part, PlayerEvent::Kind kind,
                         int expression, std::int64_t micros) {
  FormPart& form = part.form;
  form.expression = expression;
  tellMoment(part, kind, micros, expression, form.notes,
             static_cast<std::size_t>(form.noteCount));
  sendController(stage_.output, stage_.message, part.sound.channel,
                 kExpressionController, expression);
}

void PacketPlayer::endBed(VoicePart& part, std::int64_t micros) {
  FormPart& form = part.form;
  PlayState& state = part.state;
  tellMoment(part, PlayerEvent::Kind::kBedEnded, micros, form.expression,
             form.notes, static_cast<std::size_t>(form.noteCount));
  for (int i = 0; i < form.noteCount; ++i) {
    const int note = form.notes[i];
    if (state.sounding.test(static_cast<unsigned char>(note) & 127)) {
      sendNoteOff(stage_.output, stage_.message, note, part.sound.channel);
      state.sounding.reset(static_cast<unsigned char>(note) & 127);
    }
  }
  form.noteCount = 0;
  form.expression = -1;
  form.dueMicros = FormPart::kNever;
}

void PacketPlayer::formDue(VoicePart& part, std::int64_t micros) {
  FormPart& form = part.form;
  const VoiceSound& sound = part.sound;
  if (sound.form == Form::kBed) {
    const std::int64_t ends = form.lastPacketMicros + bedEndMicros(sound);
    if (micros >= ends) {
      endBed(part, micros);
      return;
    }
    const int expression = bedLoudness(part, micros);
    const int moved = expression - form.expression;
    if (moved >= FormPart::kSwellStep || moved <= -FormPart::kSwellStep ||
        (moved != 0 &&
         (expression == 127 || expression == kQuietestExpression))) {
      ++form.swells;
      swell(part, PlayerEvent::Kind::kBedSwelled, expression, micros);
    }
    const std::int64_t next = micros + FormPart::kSwellMicros;
    form.dueMicros = next < ends ? next : ends;
    return;
  }
  // A beat goes on while its traffic comes within its slowest tick.
  if (micros - form.lastPacketMicros >= kSlowestBeatMicros) {
    form.dueMicros = FormPart::kNever;
    return;
  }
  const double share =
      ceilingShare(form.rate.perSecond(micros, sound.ceiling), sound.ceiling);
  VoiceSound struck = sound;
  struck.walk.speed = 0;
  PlayState& state = part.state;
  int& last = struck.walk.mod == 0 ? state.lastNote : state.lastStepNote;
  tellMoment(part, PlayerEvent::Kind::kBeat, micros, -1);
  ++form.beats;
  playNote(last, form.notes[0], struck, state, stage_);
  last = form.notes[0];
  form.dueMicros = micros + beatMicros(share, fastestBeat(sound));
}

void PacketPlayer::tellMoment(VoicePart& part, PlayerEvent::Kind kind,
                              std::int64_t micros, int expression,
                              const int* notes, std::size_t noteCount) {
  if (listeners_.empty()) return;
  PlayerEvent event =
      PlayerEvent::ofMoment(kind, static_cast<int>(&part - parts_.data()));
  event.timeMicros =
      part.form.lastPacketStampMicros + (micros - part.form.lastPacketMicros);
  event.voiceName = part.name;
  event.sound = part.soundName;
  event.drums = part.sound.drums;
  event.expression = expression;
  event.notes = notes;
  event.noteCount = noteCount;
  event.notesTold = noteCount < kNotesTold ? noteCount : kNotesTold;
  for (PlayerListener* listener : listeners_) listener->hear(event);
}

void PacketPlayer::stopSounding() {
  for (VoicePart& part : parts_) {
    stopSoundingNotes(part.sound, part.state, stage_.output, stage_.message);
    part.foldedNote = -1;
    part.foldedWeight = 0;
    part.form.noteCount = 0;
    part.form.dueMicros = FormPart::kNever;
  }
  dueFrom_ = PlayState::kNoEnd;
  dueMoved_ = false;
}

std::uint64_t PacketPlayer::folded() const {
  std::uint64_t folded = 0;
  for (const VoicePart& part : parts_) folded += part.folded;
  return folded;
}

std::uint64_t PacketPlayer::notesPlayed() const {
  std::uint64_t notes = 0;
  for (const VoicePart& part : parts_) notes += part.state.notesPlayed;
  return notes;
}

}  // namespace wiretune
