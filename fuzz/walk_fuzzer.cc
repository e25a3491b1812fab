// Plays arbitrary packets under arbitrary settings and checks every message
// and every byte of the dump against the walk's contract (walk.h): note
// numbers 0-107 in three-byte note-off/note-on pairs, the notes of the
// positions the settings select, the dump "%.2x " per byte with print 1 and
// nothing otherwise. Each packet is an exactly sized heap copy, so
// AddressSanitizer reports any read outside it.
//
// Input layout:
//   byte 0      bits 0-1 print, bits 2-3 style (each 0, 1, 2 or -1),
//               bit 4 interrupts the last packet
//   bytes 1-2   the skip setting: 0-300 mostly, huge values sometimes
//   byte 3      the volume, 0-127
//   byte 4      from 0xc0 up: fills the dump's buffer to within
//               7 * (byte - 0xc0) bytes of full before the packets play,
//               so their text crosses the point where the buffer drains
//   the rest    packets, each a two-byte length (modulo what is left) and
//               its bytes; the last packet takes whatever remains
#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "fuzz/check.h"
#include "midi/midi_sink.h"
#include "packet/packet_printer.h"
#include "sonify/notes.h"
#include "sonify/walk.h"

namespace wiretune {
namespace {

// Messages are kept as plain arrays in vectors that keep their capacity from
// one input to the next: a heap block per message would cost more than the
// walk itself.
using Bytes = std::array<unsigned char, 3>;

// Checks the shape of each message as it is sent, while the buffer still
// holds it, and keeps a copy for the comparison with the expected notes.
class CheckingOutput : public MidiSink {
 public:
  std::vector<Bytes> sent;

  void send(const MidiMessage& message) override {
    WIRETUNE_FUZZ_CHECK(message.size() == 3);
    WIRETUNE_FUZZ_CHECK(message[0] == 0x80 || message[0] == 0x90);
    WIRETUNE_FUZZ_CHECK(message[1] <= 107);
    sent.push_back({message[0], message[1], message[2]});
  }
  bool close(std::string*) override { return true; }
};

// With no delay the walk must never wait.
class NoWaitClock : public Clock {
 public:
  void pause(std::uint32_t) override {
    WIRETUNE_FUZZ_CHECK(!"paused although the delay is 0");
  }
  void waitUntil(std::int64_t) override {
    WIRETUNE_FUZZ_CHECK(!"waited although nothing paces the walk");
  }
  std::int64_t nowMicros() override { return 0; }
  std::int64_t wallMicros() override { return 0; }
};

constexpr std::int32_t kSmallValues[] = {0, 1, 2, -1};
constexpr std::int32_t kHugeSkips[] = {
    std::numeric_limits<std::int32_t>::max(),
    std::numeric_limits<std::int32_t>::max() - 1,
    1 << 30,
    1 << 16,
    65535,
    4096,
    4095,
    1000};

std::int32_t skipFrom(std::uint16_t value) {
  if (value < 0xf000) return value % 301;
  return kHugeSkips[value % 8];
}

// The walk as the contract in walk.h tells it, kept to the plainest
// loops: appends the messages it sends to `messages` and returns how many
// bytes it dumps, given the state the packet starts from.
std::size_t expectedWalk(const std::uint8_t* data, std::uint32_t caplen,
                         const PlaybackSettings& settings, bool interrupted,
                         PlayState& state, std::vector<Bytes>& messages) {
  const auto play = [&](int off, int on) {
    messages.push_back({0x80, static_cast<unsigned char>(off), 0x28});
    messages.push_back({0x90, static_cast<unsigned char>(on),
                        static_cast<unsigned char>(settings.vol)});
    ++state.notesPlayed;
    state.started = true;
  };
  std::size_t dumped = caplen;
  if (settings.mod == 0) {
    const std::uint32_t middle = caplen / 2;
    if (middle >= 1) {
      const int note = settings.style != 0
                           ? pentatonicNote(data[middle - 1])
                           : plainNote(data[middle >= 2 ? middle - 2 : 0]);
      play(state.lastNote, note);
      state.lastNote = note;
      if (interrupted) dumped = middle;
    }
  } else {
    const std::uint64_t step = static_cast<std::uint64_t>(settings.mod);
    for (std::uint64_t position = step; position <= caplen; position += step) {
      // Once a note sounds, the note-off names it.
      const int off = state.started || position == 1
                          ? state.lastStepNote
                          : plainNote(data[position - 2]);
      const int on = plainNote(data[position - 1]);
      play(off, on);
      state.lastStepNote = on;
      if (interrupted) {
        dumped = static_cast<std::size_t>(position);
        break;
      }
    }
  }
  const bool middleStarted = settings.mod == 0 && state.started;
  if (caplen >= 1 && state.lastNote == 0 && !middleStarted) state.lastNote = 1;
  return settings.print == 1 ? dumped : 0;
}

// "%.2x " per byte, the way printf would write it.
void appendHex(const std::uint8_t* data, std::size_t count, std::string& text) {
  constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < count; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
    text += ' ';
  }
}

// Collects what the dump hands to its stream.
class StringSink : public std::streambuf {
 public:
  std::string text;

 protected:
  std::streamsize xsputn(const char* chars, std::streamsize count) override {
    text.append(chars, static_cast<std::size_t>(count));
    return count;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) text += static_cast<char>(c);
    return traits_type::not_eof(c);
  }
};

// Everything that outlives one input: the dump's quarter-megabyte buffer and
// the vectors' capacity. Every input leaves the dump flushed and the rest
// cleared.
struct Rig {
  StringSink sink;
  std::ostream stream{&sink};
  PacketPrinter printer{stream};
  CheckingOutput output;
  std::vector<Bytes> expected;
  std::string expectedText;
  std::vector<std::pair<const std::uint8_t*, std::uint32_t>> packets;
};

// The most bytes the dump's buffer holds: PacketPrinter's capacity in
// characters over the three each byte takes.
constexpr std::size_t kDumpBytes = (std::size_t{1} << 18) / 3;

// The bytes that fill the dump's buffer and their text, made once.
struct Filler {
  Filler() : bytes(new std::uint8_t[kDumpBytes]) {
    for (std::size_t i = 0; i < kDumpBytes; ++i) {
      bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    appendHex(bytes.get(), kDumpBytes, text);
  }
  std::unique_ptr<std::uint8_t[]> bytes;
  std::string text;
};

void playInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return;
  static Rig& rig = *new Rig;
  static const Filler& fill = *new Filler;
  PlaybackSettings settings;
  settings.speed = 0;
  settings.print = kSmallValues[data[0] & 3];
  settings.style = kSmallValues[(data[0] >> 2) & 3];
  const bool interruptLast = (data[0] & 0x10) != 0;
  settings.mod = skipFrom(static_cast<std::uint16_t>(data[1] | data[2] << 8));
  settings.vol = data[3] & 0x7f;
  const std::size_t filler =
      data[4] >= 0xc0 ? kDumpBytes - 7 * std::size_t{data[4] - 0xc0u} : 0;
  const std::uint8_t* rest = data + 5;
  std::size_t left = size - 5;

  // Packets are cut from the input first, so "last" is known when they play.
  rig.packets.clear();
  for (;;) {
    std::size_t length = left;
    if (left >= 2 && rig.packets.size() < 15) {
      length = (rest[0] | rest[1] << 8) % (left - 2 + 1);
      rest += 2;
      left -= 2;
    }
    rig.packets.emplace_back(rest, static_cast<std::uint32_t>(length));
    rest += length;
    left -= length;
    if (left == 0) break;
  }

  NoWaitClock clock;
  MidiMessage message{0xB0, 0x00, 0x64};
  std::sig_atomic_t interrupted = 0;
  Stage stage{rig.output, message, clock, rig.printer, interrupted};
  PlayState state;
  PlayState model;

  // The dump is flushed once, after the last packet, as a run with no delay
  // leaves it buffered until it fills; its text is checked whole then.
  rig.sink.text.clear();
  rig.expectedText.assign(fill.text, 0, 3 * filler);
  rig.printer.hex(fill.bytes.get(), filler);
  for (std::size_t i = 0; i < rig.packets.size(); ++i) {
    const std::uint32_t caplen = rig.packets[i].second;
    // Exactly the packet's bytes and not one more, wherever it came from.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[caplen]);
    if (caplen > 0) std::memcpy(copy.get(), rig.packets[i].first, caplen);
    const bool interrupt = interruptLast && i + 1 == rig.packets.size();
    interrupted = interrupt ? 1 : 0;

    rig.expected.clear();
    const std::size_t dumped = expectedWalk(copy.get(), caplen, settings,
                                            interrupt, model, rig.expected);
    appendHex(copy.get(), dumped, rig.expectedText);
    rig.output.sent.clear();
    sonifyPacket(Packet{copy.get(), caplen}, VoiceSound{settings}, state,
                 stage);

    WIRETUNE_FUZZ_CHECK(rig.output.sent == rig.expected);
    WIRETUNE_FUZZ_CHECK(state.lastNote == model.lastNote);
    WIRETUNE_FUZZ_CHECK(state.lastStepNote == model.lastStepNote);
    WIRETUNE_FUZZ_CHECK(state.notesPlayed == model.notesPlayed);
  }
  rig.printer.flush();
  WIRETUNE_FUZZ_CHECK(rig.sink.text == rig.expectedText);
}

}  // namespace
}  // namespace wiretune

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  wiretune::playInput(data, size);
  return 0;
}
