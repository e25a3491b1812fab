// Where a collector's datagrams arrive (sFlow's, say): the seam between the
// collectors and the system's UDP sockets, on which a collector binds its
// socket. The real side is udp_socket.cc, the only file that makes and binds
// sockets; tests give the collector one end of a socket pair instead, and
// write datagrams into the other.
#ifndef WIRETUNE_CAPTURE_DATAGRAM_SOCKET_H_
#define WIRETUNE_CAPTURE_DATAGRAM_SOCKET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "capture/open_failure.h"
#include "packet/sample_source.h"

namespace wiretune {

// An address and port to listen on, as --sflow gives them: [ADDR:]PORT, ADDR
// an IPv4 address or an IPv6 address in brackets, every address when it is
// left out.
struct UdpEndpoint {
  SampleAddress address;  // size 0: every address
  std::uint16_t port = 0;
};

// Reads "6343", "192.0.2.1:6343" or "[2001:db8::1]:6343"; false with what is
// wrong. Port 0 is refused: nobody could be told which port it became.
bool parseUdpEndpoint(const std::string& text, UdpEndpoint* endpoint,
                      std::string* error);

// "*:6343", "192.0.2.1:6343", "[2001:db8::1]:6343".
std::string describeUdpEndpoint(const UdpEndpoint& endpoint);

class DatagramSocket {
 public:
  enum class Receive {
    kDatagram,  // one was taken
    kNone,      // none waits
    kError,     // see lastError()
  };

  virtual ~DatagramSocket() = default;

  // A descriptor that polls readable while a datagram waits.
  virtual int descriptor() const = 0;
  // Takes the next datagram waiting, never waiting for one: its first `size`
  // bytes into `buffer`, its length into `length` (more than `size` when it
  // was longer), when it arrived, in microseconds since the epoch, into
  // `timeMicros`, and the address it came from into `sender` (size 0 where
  // it has none). Allocates nothing.
  virtual Receive receive(std::uint8_t* buffer, std::size_t size,
                          std::size_t* length, std::int64_t* timeMicros,
                          SampleAddress* sender) = 0;
  virtual std::string lastError() = 0;
  // Datagrams that arrived while the socket's buffer had no room for them,
  // so far; 0 where the system does not count them.
  virtual std::uint64_t dropped() = 0;
  // The room for datagrams the system granted the socket, in bytes.
  virtual std::uint64_t receiveBufferBytes() = 0;
};

class DatagramSockets {
 public:
  virtual ~DatagramSockets() = default;
  // Binds a UDP socket to `endpoint` (every address, IPv4 and IPv6, when it
  // names none), never blocking, with a receive buffer of `bufferBytes` or
  // as much of it as the system grants. Null, with why, when it cannot; a
  // port below 1024 needs the right to bind it (root, or
  // cap_net_bind_service), and a refusal for want of it is said so
  // (`failure->permission`).
  virtual std::unique_ptr<DatagramSocket> bind(const UdpEndpoint& endpoint,
                                               std::uint64_t bufferBytes,
                                               OpenFailure* failure) = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_DATAGRAM_SOCKET_H_
