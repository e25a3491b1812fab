// Sinks for benchmarks and allocation counts: a MIDI output, a clock and a
// stream that take everything and do nothing, so only wiretune's own work
// between them is timed or counted.
#ifndef WIRETUNE_TESTING_NULL_STAGE_H_
#define WIRETUNE_TESTING_NULL_STAGE_H_

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

#include "base/clock.h"
#include "midi/midi_sink.h"

namespace wiretune {

class NullSink : public MidiSink {
 public:
  std::uint64_t sent = 0;
  // Depends on every message's bytes, so that no send can be optimised away.
  std::uint64_t checksum = 0;

  void send(const MidiMessage& message) override {
    ++sent;
    checksum += message[0];
  }
  bool close(std::string*) override { return true; }
};

class IdleClock : public Clock {
 public:
  void pause(std::uint32_t) override {}
  void waitUntil(std::int64_t) override {}
  std::int64_t nowMicros() override { return 0; }
  std::int64_t wallMicros() override { return 0; }
};

// Discards text, as writing to /dev/null does, without a system call.
class NullStreamBuf : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize count) override {
    return count;
  }
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

}  // namespace wiretune

#endif  // WIRETUNE_TESTING_NULL_STAGE_H_
