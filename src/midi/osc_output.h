// Tells a synthesis patch (SuperCollider, Pure Data, Max) of every packet and
// note as Open Sound Control messages over UDP (the messages are listed in
// osc_encoding.h). The OSC stream is a monitor, not a recording: a message
// that cannot go at once is lost and counted, so that the walk never waits on
// a receiver, present or not.
//
// The target is a URL in liblo's form, osc.udp://HOST:PORT/, or the shorter
// HOST:PORT (an IPv6 address in brackets), or a bare PORT on this machine.
// liblo reads the URL; osc_output.cc is the only file of the program that
// includes the library.
#ifndef WIRETUNE_MIDI_OSC_OUTPUT_H_
#define WIRETUNE_MIDI_OSC_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "midi/midi_sink.h"
#include "midi/packet_listener.h"

namespace wiretune {

struct OscTarget {
  std::string host;  // a name or an address, without brackets
  std::string port;  // digits, 1-65535
};

// Reads `url` in one of the three forms. False with the reason when it is
// malformed; the host is not looked up.
bool parseOscUrl(const std::string& url, OscTarget* target, std::string* why);

class OscOutput : public MidiSink, public PacketListener {
 public:
  // Looks the host up (preferring an IPv4 address, the kind synthesis
  // programs listen on by default) and opens a non-blocking UDP socket to
  // it. With `packetBytes` every packet message carries the captured bytes.
  // Throws OutputError, "cannot send OSC to URL: why", when the URL is
  // malformed, the host cannot be resolved or the socket cannot be made.
  OscOutput(const std::string& url, bool packetBytes);
  ~OscOutput() override;
  OscOutput(const OscOutput&) = delete;
  OscOutput& operator=(const OscOutput&) = delete;

  // Note-ons and note-offs, program changes and the closing
  // system-exclusive message become OSC messages; anything else is ignored.
  void send(const MidiMessage& message) override;
  // Every packet that is not skipped.
  void packet(const PacketEvent& event) override;
  // Nothing is held back: true.
  bool close(std::string* error) override;

  // OSC messages handed to the system, and those it refused (a full socket
  // buffer, a receiver known to be absent). UDP learns of an absent receiver
  // only from a refusal of an earlier datagram, so while nobody listens
  // some messages still count as sent.
  std::uint64_t sent() const { return sent_; }
  std::uint64_t lost() const { return lost_; }
  // Where the messages go, as a URL with the address the host resolved to.
  const std::string& target() const { return target_; }

  // Sets the socket's send buffer (the system's default otherwise); false
  // when refused. Tests shrink it to see sends that find it full.
  bool setSendBuffer(int bytes);

 private:
  void transmit(std::size_t size);

  int socket_ = -1;
  bool packetBytes_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint64_t sent_ = 0;
  std::uint64_t lost_ = 0;
  std::string target_;
};

std::unique_ptr<OscOutput> makeOscOutput(const std::string& url,
                                         bool packetBytes = false);

}  // namespace wiretune

#endif  // WIRETUNE_MIDI_OSC_OUTPUT_H_
