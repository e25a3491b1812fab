#include "midi/midi_file_output.h"

#include <cstddef>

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

void putBigEndian32(unsigned char* out, std::uint32_t value) {
  out[0] = static_cast<unsigned char>(value >> 24);
  out[1] = static_cast<unsigned char>(value >> 16);
  out[2] = static_cast<unsigned char>(value >> 8);
  out[3] = static_cast<unsigned char>(value);
}

// Whether `message` is one whole channel message: a status byte 80-EF and
// the data bytes (below 80) its kind takes.
bool isChannelMessage(const MidiMessage& message) {
  const unsigned char kind = message[0] & 0xF0;
  if (kind < 0x80 || kind == 0xF0) return false;
  const std::size_t length = kind == 0xC0 || kind == 0xD0 ? 2 : 3;
  if (message.size() != length) return false;
  for (std::size_t i = 1; i < length; ++i) {
    if (message[i] & 0x80) return false;
  }
  return true;
}

}  // namespace

MidiFileOutput::MidiFileOutput(const std::string& path, Clock& clock)
    : file_(path), clock_(clock) {
  const unsigned char header[] = {
      'M',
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
      0,  // length patched at close
      0,
      0xFF,
      0x51,
      3,  // tempo at time 0
      static_cast<unsigned char>(kMicrosPerQuarterNote >> 16),
      static_cast<unsigned char>(kMicrosPerQuarterNote >> 8),
      static_cast<unsigned char>(kMicrosPerQuarterNote)};
  file_.write(header, sizeof header);
  check();
}

void MidiFileOutput::send(const MidiMessage& message) {
  if (closed_ || message.empty()) return;
  const unsigned char status = message[0];
  if (status == 0xF0) {
    writeDeltaTime();
    file_.write(&status, 1);
    const std::size_t length = message.size() - 1;
    writeVariableLength(static_cast<std::uint32_t>(length));
    file_.write(message.data() + 1, length);
    check();
    return;
  }
  if (status > 0xF0) return;
  if (!isChannelMessage(message)) {
    throw OutputError("cannot write a malformed MIDI message to " +
                      file_.targetPath());
  }
  writeDeltaTime();
  file_.write(message.data(), message.size());
  check();
}

bool MidiFileOutput::close(std::string* error) {
  // A failure met while sending was thrown, and told, then.
  if (!file_.failure().empty()) return false;
  closed_ = true;
  writeDeltaTime();
  const unsigned char endOfTrack[] = {0xFF, 0x2F, 0};
  file_.write(endOfTrack, sizeof endOfTrack);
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

void MidiFileOutput::check() {
  if (!file_.failure().empty()) throw OutputError(file_.failure());
}

void MidiFileOutput::writeDeltaTime() {
  const std::int64_t tick = clock_.nowMicros() / kMicrosPerTick;
  // A clock never runs backwards, but if one did, the event would go at the
  // previous one's time rather than make the file unreadable.
  std::int64_t delta = tick > lastTick_ ? tick - lastTick_ : 0;
  lastTick_ += delta;
  // Only a gap of over three days needs this: bridge it with empty text
  // events, as no single delta time can span it.
  while (delta > kLongestDelta) {
    writeVariableLength(static_cast<std::uint32_t>(kLongestDelta));
    const unsigned char emptyText[] = {0xFF, 0x01, 0};
    file_.write(emptyText, sizeof emptyText);
    delta -= kLongestDelta;
  }
  writeVariableLength(static_cast<std::uint32_t>(delta));
}

void MidiFileOutput::writeVariableLength(std::uint32_t value) {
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
  file_.write(ordered, count);
}

}  // namespace wiretune
