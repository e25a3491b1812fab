// The real side of the datagram socket seam (datagram_socket.h): UDP
// sockets bound to an address and port, the only file that makes one.
#ifndef WIRETUNE_CAPTURE_UDP_SOCKET_H_
#define WIRETUNE_CAPTURE_UDP_SOCKET_H_

#include <cstdint>
#include <memory>

#include "capture/datagram_socket.h"
#include "capture/open_failure.h"

namespace wiretune {

// Binds a UDP socket as DatagramSockets::bind says.
std::unique_ptr<DatagramSocket> openUdpSocket(const UdpEndpoint& endpoint,
                                              std::uint64_t bufferBytes,
                                              OpenFailure* failure);

class UdpSockets : public DatagramSockets {
 public:
  std::unique_ptr<DatagramSocket> bind(const UdpEndpoint& endpoint,
                                       std::uint64_t bufferBytes,
                                       OpenFailure* failure) override {
    return openUdpSocket(endpoint, bufferBytes, failure);
  }
};

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_UDP_SOCKET_H_
