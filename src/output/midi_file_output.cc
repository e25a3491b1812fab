#include "output/midi_file_output.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "midi/midi_decoder.h"

namespace wiretune {
namespace {

constexpr std::uint16_t kTicksPerQuarterNote = 1000;
constexpr std::uint32_t kMicrosPerQuarterNote = 1000000;
constexpr std::int64_t kMicrosPerTick =
    kMicrosPerQuarterNote / kTicksPerQuarterNote;

// Byte offset of the track's length field: after the 14-byte header chunk and
// the "MTrk" tag.
constexpr std::uint64_t kTrackLengthOffset = 18;
constexpr std::uint64_t kTrackDataOffset = kTrackLengthOffset + 4;

// The largest delta time a variable-length quantity holds (four bytes).
constexpr std::int64_t kLongestDelta = 0x0FFFFFFF;

// Over a long silence the tempo is this many times slower: a tick of 16 ms,
// the longest whole number of milliseconds a tempo (at most 0xFFFFFF
// microseconds per quarter note) gives 1000 ticks per quarter note, so that
// the milliseconds left after the stretched ticks are whole ticks too.
constexpr std::int64_t kStretch = 16;
constexpr std::uint32_t kStretchedMicrosPerQuarterNote =
    kMicrosPerQuarterNote * kStretch;
static_assert(kStretchedMicrosPerQuarterNote <= 0xFFFFFF,
              "a tempo is three bytes");
static_assert(MidiFileOutput::kLongestSilenceMs ==
                  kLongestDelta * kStretch + kStretch - 1,
              "one stretch spans the longest silence");

void putBigEndian32(unsigned char* out, std::uint32_t value) {
  out[0] = static_cast<unsigned char>(value >> 24);
  out[1] = static_cast<unsigned char>(value >> 16);
  out[2] = static_cast<unsigned char>(value >> 8);
  out[3] = static_cast<unsigned char>(value);
}

// A spilled track's stdio buffer: as large as the file's own, so writing a
// track costs a system call per 64 KiB whichever way it goes. (stdio is
// given the buffer: glibc ignores the size asked for with a null one.)
constexpr std::size_t kSpillBufferBytes = 64 * 1024;

void writeMeta(unsigned char type, const std::string& text,
               std::vector<unsigned char>& out) {
  out.push_back(0);  // at time 0
  out.push_back(0xFF);
  out.push_back(type);
  // Names stay short enough for a one-byte length, cut before a character
  // that would not fit whole: the bytes after the cut that continue a UTF-8
  // character (10xxxxxx) take its first bytes with them. At most three, so
  // a name that is not UTF-8 is still cut near 127.
  std::size_t length = text.size() < 127 ? text.size() : 127;
  for (int back = 0; back < 3 && length < text.size() && length > 0 &&
                     (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80;
       ++back) {
    --length;
  }
  out.push_back(static_cast<unsigned char>(length));
  out.insert(out.end(), text.begin(), text.begin() + length);
}

}  // namespace

MidiFileOutput::MidiFileOutput(const std::string& path, Clock& clock,
                               std::vector<Track> tracks)
    : AtomicFileSink(path), clock_(clock), format1_(!tracks.empty()) {
  if (!format1_) tracks.push_back(Track{});
  tracks_.resize(tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    tracks_[i].track = std::move(tracks[i]);
  }
  const unsigned char tempo[] = {
      0,
      0xFF,
      0x51,
      3,  // tempo at time 0
      static_cast<unsigned char>(kMicrosPerQuarterNote >> 16),
      static_cast<unsigned char>(kMicrosPerQuarterNote >> 8),
      static_cast<unsigned char>(kMicrosPerQuarterNote)};
  if (!format1_) {
    const unsigned char header[] = {'M',
                                    'T',
                                    'h',
                                    'd',
                                    0,
                                    0,
                                    0,
                                    6,  //
                                    0,
                                    0,  // format 0
                                    0,
                                    1,  // one track
                                    kTicksPerQuarterNote >> 8,
                                    kTicksPerQuarterNote & 0xFF,
                                    'M',
                                    'T',
                                    'r',
                                    'k',
                                    0,
                                    0,
                                    0,
                                    0};  // length patched at close
    file_.write(header, sizeof header);
    file_.write(tempo, sizeof tempo);
    check();
    return;
  }
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    // Each spill is closed by its owner, so one that cannot be made, or a
    // failure below, leaves none of those before it open.
    TrackState& track = tracks_[i];
    track.spill.reset(std::tmpfile());
    if (!track.spill) {
      spillFailure_ =
          "cannot write " + file_.targetPath() +
          ": no temporary file for its tracks: " + std::strerror(errno);
      throw OutputError(spillFailure_);
    }
    track.spillBuffer = std::make_unique<char[]>(kSpillBufferBytes);
    std::setvbuf(track.spill.get(), track.spillBuffer.get(), _IOFBF,
                 kSpillBufferBytes);
    std::vector<unsigned char> start;
    if (i == 0) start.assign(tempo, tempo + sizeof tempo);
    writeMeta(0x03, track.track.name, start);  // the track's name
    put(track, start.data(), start.size());
  }
  check();
}

std::size_t MidiFileOutput::channelTrack(int channel) const {
  if (voice_ >= 0 && static_cast<std::size_t>(voice_) < tracks_.size() &&
      tracks_[voice_].track.channel == channel) {
    return static_cast<std::size_t>(voice_);
  }
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    if (tracks_[i].track.channel == channel) return i;
  }
  return 0;
}

std::size_t MidiFileOutput::trackFor(const MidiEvent& event) {
  if (!format1_ || event.kind == MidiKind::kSysex) return 0;
  const int channel = event.channel;
  const auto key = static_cast<std::size_t>(event.data1);
  std::size_t track = channelTrack(channel);
  const auto sounds = [&](std::size_t i) {
    return tracks_[i].track.channel == channel && tracks_[i].sounding[key];
  };
  if (event.endsNote()) {
    // To where the note sounds: the packet's track when it does there, as
    // when a voice ends its own note, else another track of the channel
    // (the end of a run's note-offs follow whichever packet played last).
    // A note that never started ends where the packet's notes start.
    for (std::size_t i = 0; i < tracks_.size() && !sounds(track); ++i) {
      if (sounds(i)) track = i;
    }
    if (sounds(track)) tracks_[track].sounding[key] = false;
  } else if (event.kind == MidiKind::kNoteOn &&
             tracks_[track].track.channel == channel) {
    // (A note on a channel no track has goes to the first track, which
    // keeps no record of it: its note-off goes there by the same rule.)
    tracks_[track].sounding[key] = true;
  }
  return track;
}

void MidiFileOutput::send(const MidiMessage& message) {
  if (closed_) return;
  const MidiEvent event = decodeMidi(message);
  if (event.kind == MidiKind::kNone && message.empty()) return;
  if (event.kind == MidiKind::kSystem) return;
  if (!event.wellFormed) {
    throw OutputError("cannot write a malformed MIDI message to " +
                      file_.targetPath());
  }
  const unsigned char status = message[0];
  std::string error;
  if (!advance(&error)) {
    refused_ = true;
    throw OutputError(error);
  }
  TrackState& track = tracks_[trackFor(event)];
  writeDeltaTime(track, lastTick_);
  if (event.kind == MidiKind::kSysex) {
    put(track, &status, 1);
    const std::size_t length = message.size() - 1;
    writeVariableLength(track, static_cast<std::uint32_t>(length));
    put(track, message.data() + 1, length);
  } else {
    put(track, message.data(), message.size());
  }
  check();
}

bool MidiFileOutput::close(std::string* error) {
  // A failure met while sending was thrown, and told, then.
  if (refused_ || !file_.failure().empty() || !spillFailure_.empty()) {
    return false;
  }
  closed_ = true;
  if (!advance(error)) return false;
  const unsigned char endOfTrack[] = {0xFF, 0x2F, 0};
  for (TrackState& track : tracks_) {
    writeDeltaTime(track, lastTick_);
    put(track, endOfTrack, sizeof endOfTrack);
  }
  if (format1_) return joinTracks(error);
  const std::uint64_t trackLength = file_.size() - kTrackDataOffset;
  if (trackLength > 0xFFFFFFFF) {
    *error = "cannot write " + file_.targetPath() +
             ": the track is too long for a MIDI file";
    return false;
  }
  unsigned char lengthField[4];
  putBigEndian32(lengthField, static_cast<std::uint32_t>(trackLength));
  file_.overwrite(kTrackLengthOffset, lengthField, sizeof lengthField);
  return file_.commit(error);
}

bool MidiFileOutput::joinTracks(std::string* error) {
  const auto count = static_cast<std::uint16_t>(tracks_.size());
  const unsigned char header[] = {'M',
                                  'T',
                                  'h',
                                  'd',
                                  0,
                                  0,
                                  0,
                                  6,  //
                                  0,
                                  1,  // format 1
                                  static_cast<unsigned char>(count >> 8),
                                  static_cast<unsigned char>(count),
                                  kTicksPerQuarterNote >> 8,
                                  kTicksPerQuarterNote & 0xFF};
  // The tracks' ends were written since close() last looked.
  if (!spillFailure_.empty()) {
    *error = spillFailure_;
    return false;
  }
  file_.write(header, sizeof header);
  unsigned char chunk[kSpillBufferBytes];
  for (TrackState& track : tracks_) {
    if (track.bytes > 0xFFFFFFFF) {
      *error = "cannot write " + file_.targetPath() +
               ": a track is too long for a MIDI file";
      return false;
    }
    unsigned char trackHeader[8] = {'M', 'T', 'r', 'k'};
    putBigEndian32(trackHeader + 4, static_cast<std::uint32_t>(track.bytes));
    file_.write(trackHeader, sizeof trackHeader);
    std::FILE* spill = track.spill.get();
    if (std::fflush(spill) != 0 || std::fseek(spill, 0, SEEK_SET) != 0) {
      *error =
          "cannot write " + file_.targetPath() + ": " + std::strerror(errno);
      return false;
    }
    // The length field already written promises track.bytes: a spill that
    // gives back any other count makes no file rather than one that lies.
    std::uint64_t copied = 0;
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, spill)) > 0) {
      file_.write(chunk, got);
      copied += got;
    }
    if (std::ferror(spill) || copied != track.bytes) {
      *error = "cannot write " + file_.targetPath() +
               ": a track could not be read back";
      return false;
    }
  }
  return file_.commit(error);
}

void MidiFileOutput::put(TrackState& track, const void* bytes,
                         std::size_t count) {
  track.bytes += count;
  if (!format1_) {
    file_.write(bytes, count);
  } else if (spillFailure_.empty() &&
             std::fwrite(bytes, 1, count, track.spill.get()) != count) {
    spillFailure_ =
        "cannot write " + file_.targetPath() + ": " + std::strerror(errno);
  }
}

void MidiFileOutput::check() {
  if (!file_.failure().empty()) throw OutputError(file_.failure());
  if (!spillFailure_.empty()) throw OutputError(spillFailure_);
}

bool MidiFileOutput::advance(std::string* error) {
  const std::int64_t millis = clock_.nowMicros() / kMicrosPerTick;
  // A clock never runs backwards, but if one did, the event would go at the
  // previous one's time rather than make the file unreadable.
  if (millis <= lastMillis_) return true;
  const std::int64_t silence = millis - lastMillis_;
  if (silence > kLongestSilenceMs) {
    char days[32];
    std::snprintf(days, sizeof days, "%.1f",
                  static_cast<double>(silence) / (24 * 3600 * 1000.0));
    *error = "cannot write " + file_.targetPath() + ": a silence of " + days +
             " days is longer than a MIDI file holds between two events "
             "(49.7 days); shorten silences with --max-gap or a higher "
             "--speed";
    return false;
  }
  std::int64_t ticks = silence;
  if (silence > kLongestDelta) {
    // Stretched ticks for the most of it, then ticks of a millisecond again
    // for what is left: the silence's every millisecond, in a few bytes.
    const std::int64_t stretched = silence / kStretch;
    TrackState& first = tracks_[0];
    writeDeltaTime(first, lastTick_);
    writeTempo(first, kStretchedMicrosPerQuarterNote);
    writeDeltaTime(first, lastTick_ + stretched);
    writeTempo(first, kMicrosPerQuarterNote);
    ticks = stretched + silence % kStretch;
  }
  lastMillis_ = millis;
  lastTick_ += ticks;
  return true;
}

void MidiFileOutput::writeTempo(TrackState& track,
                                std::uint32_t microsPerQuarterNote) {
  const unsigned char tempo[] = {
      0xFF,
      0x51,
      3,
      static_cast<unsigned char>(microsPerQuarterNote >> 16),
      static_cast<unsigned char>(microsPerQuarterNote >> 8),
      static_cast<unsigned char>(microsPerQuarterNote)};
  put(track, tempo, sizeof tempo);
}

void MidiFileOutput::writeDeltaTime(TrackState& track, std::int64_t tick) {
  std::int64_t delta = tick - track.lastTick;
  track.lastTick = tick;
  // A track that stays silent across stretched silences can go longer than
  // one delta time: an empty text event per 0x0FFFFFFF ticks bridges it,
  // which is at most one for each such silence.
  while (delta > kLongestDelta) {
    writeVariableLength(track, static_cast<std::uint32_t>(kLongestDelta));
    const unsigned char emptyText[] = {0xFF, 0x01, 0};
    put(track, emptyText, sizeof emptyText);
    delta -= kLongestDelta;
  }
  writeVariableLength(track, static_cast<std::uint32_t>(delta));
}

void MidiFileOutput::writeVariableLength(TrackState& track,
                                         std::uint32_t value) {
  // Seven bits a byte, most significant first, the high bit set on every
  // byte but the last.
  unsigned char bytes[5];
  std::size_t count = 0;
  do {
    bytes[count++] = static_cast<unsigned char>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  unsigned char ordered[5];
  for (std::size_t i = 0; i < count; ++i) {
    ordered[i] = bytes[count - 1 - i] | (i + 1 < count ? 0x80 : 0);
  }
  put(track, ordered, count);
}

MadeOutput makeMidiFileOutput(const std::string& path,
                              const OutputContext& context) {
  std::vector<MidiFileOutput::Track> tracks;
  if (context.withVoices) {
    for (const VoiceTrack& voice : context.voices) {
      tracks.push_back({voice.name, voice.channel});
    }
  }
  auto file =
      std::make_unique<MidiFileOutput>(path, *context.clock, std::move(tracks));
  MadeOutput made;
  made.file = file.get();
  // Only a track per voice needs to hear which voice plays; without one,
  // a run with no other listener builds no event for each packet.
  if (context.withVoices) made.listener = file.get();
  made.description = "MIDI file " + path;
  made.sink = std::move(file);
  return made;
}

}  // namespace wiretune
