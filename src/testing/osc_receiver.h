// For tests: a UDP socket on a free port of 127.0.0.1 that OSC messages are
// sent to; osc_reader.h decodes what it receives. Bound and let go, it
// gives a port nothing listens on.
#ifndef WIRETUNE_TESTING_OSC_RECEIVER_H_
#define WIRETUNE_TESTING_OSC_RECEIVER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wiretune {

class OscReceiver {
 public:
  OscReceiver() {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Room for a test's burst of messages, large ones included.
    const int buffer = 4 << 20;
    setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~OscReceiver() { ::close(socket_); }
  OscReceiver(const OscReceiver&) = delete;
  OscReceiver& operator=(const OscReceiver&) = delete;

  int port() const { return port_; }
  std::string url() const { return "127.0.0.1:" + std::to_string(port_); }

  // The next datagram, waiting at most two seconds for it. False with the
  // reason when none came.
  bool receive(std::vector<std::uint8_t>* datagram, std::string* error) {
    pollfd ready{socket_, POLLIN, 0};
    if (poll(&ready, 1, 2000) != 1) {
      *error = "no message within 2 s";
      return false;
    }
    datagram->resize(65536);
    const ssize_t size = recv(socket_, datagram->data(), datagram->size(), 0);
    if (size < 0) {
      *error = "recv failed";
      return false;
    }
    datagram->resize(static_cast<std::size_t>(size));
    return true;
  }

 private:
  int socket_ = -1;
  int port_ = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_TESTING_OSC_RECEIVER_H_
