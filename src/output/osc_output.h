// Tells a synthesis patch (SuperCollider, Pure Data, Max) of every packet and
// note as Open Sound Control messages over UDP (the messages are listed in
// osc_encoding.h). The OSC stream is a monitor, not a recording: a message
// that cannot go is lost and counted, so that the player never waits on a
// receiver, present or not.
//
// The player only encodes each message into a queue; a thread of the output's
// own makes the system calls that send them (see osc_output.cc), so that a
// message costs the player tens of nanoseconds rather than a system call.
//
// The target is a URL in liblo's form, osc.udp://HOST:PORT/, or the shorter
// HOST:PORT (an IPv6 address in brackets), or a bare PORT on this machine.
// liblo reads the URL; osc_output.cc is the only file of the program that
// includes the library.
#ifndef WIRETUNE_OUTPUT_OSC_OUTPUT_H_
#define WIRETUNE_OUTPUT_OSC_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "midi/midi_sink.h"
#include "output/output_kind.h"
#include "packet/player_event.h"

namespace wiretune {

struct OscTarget {
  std::string host;  // a name or an address, without brackets
  std::string port;  // digits, 1-65535
};

// Reads `url` in one of the three forms. False with the reason when it is
// malformed; the host is not looked up.
bool parseOscUrl(const std::string& url, OscTarget* target, std::string* error);

// The queue and the thread that sends what it holds.
class OscSender;

class OscOutput : public MidiSink, public PlayerListener {
 public:
  // Looks the host up (preferring an IPv4 address, the kind synthesis
  // programs listen on by default), opens a non-blocking UDP socket to it
  // and starts the sending thread. With `packetBytes` every packet message
  // carries the captured bytes. Throws OutputError, "cannot send OSC to URL:
  // why", when the URL is malformed, the host cannot be resolved, or the
  // socket or the thread cannot be made.
  OscOutput(const std::string& url, bool packetBytes);
  // Ends as close() does, if it was not called.
  ~OscOutput() override;
  OscOutput(const OscOutput&) = delete;
  OscOutput& operator=(const OscOutput&) = delete;

  // Note-ons and note-offs and program changes become OSC messages; the
  // closing system-exclusive message is kept for endedNormally(); anything
  // else is ignored. Neither waits nor makes a system call, unless the
  // sending thread sleeps and must be woken; a message the queue has no
  // room for is lost.
  void send(const MidiMessage& message) override;
  // The run ended normally, every file kept: /wiretune/end, if the closing
  // message came (a run that failed later, or was interrupted, sends none).
  void endedNormally();
  // Every packet that plays or folds (neither skipped nor silenced).
  void hear(const PlayerEvent& event) override;
  // Lets the thread send what is queued (the end of the run and its last
  // note-offs), for at most a second, then ends it; true. Messages given
  // after it are lost.
  bool close(std::string* error) override;

  // OSC messages handed to the system, and those lost: no room in the
  // queue, refused by the system (a full socket buffer, a receiver known to
  // be absent) or still queued when close() gave up. UDP learns of an absent
  // receiver only from a refusal of an earlier datagram, so while nobody
  // listens some messages still count as sent. Exact once closed; while
  // open, messages still queued count as neither.
  std::uint64_t sent() const;
  std::uint64_t lost() const;
  // Where the messages go, as a URL with the address the host resolved to.
  const std::string& target() const { return target_; }

  // Sets the socket's send buffer (the system's default otherwise); false
  // when refused. Tests shrink it to see sends that find it full.
  bool setSendBuffer(int bytes);

 private:
  // Queues a message of at most `size` bytes, written by `encode` (which
  // takes where to write and returns the bytes written).
  template <typename Encode>
  void queue(std::size_t size, Encode encode);

  bool packetBytes_;
  bool closingSent_ = false;
  std::string target_;
  int socket_ = -1;
  std::unique_ptr<OscSender> sender_;
};

std::unique_ptr<OscOutput> makeOscOutput(const std::string& url,
                                         bool packetBytes = false);

// --osc URL: with each packet's bytes when the context says so; -v tells
// the messages sent and lost.
MadeOutput makeOscOutputTo(const std::string& url,
                           const OutputContext& context);

}  // namespace wiretune

#endif  // WIRETUNE_OUTPUT_OSC_OUTPUT_H_
