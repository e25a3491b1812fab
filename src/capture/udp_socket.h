// The real side of the datagram socket seam (datagram_socket.h): a UDP
// socket bound to an address and port, the only file that makes one.
#ifndef WIRETUNE_CAPTURE_UDP_SOCKET_H_
#define WIRETUNE_CAPTURE_UDP_SOCKET_H_

#include <cstdint>
#include <memory>

#include "capture/capture_library.h"
#include "capture/datagram_socket.h"

namespace wiretune {

// Binds a UDP socket to `endpoint` (every address, IPv4 and IPv6, when it
// names none), never blocking, with a receive buffer of `bufferBytes` or as
// much of it as the system grants. Null, with why, when it cannot; a port
// below 1024 needs the right to bind it (root, or cap_net_bind_service),
// and a refusal for want of it is said so (`failure->permission`).
std::unique_ptr<DatagramSocket> openUdpSocket(const UdpEndpoint& endpoint,
                                              std::uint64_t bufferBytes,
                                              OpenFailure* failure);

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_UDP_SOCKET_H_
