// The datagram socket seam's fake: one end of a Unix datagram socket pair,
// whose other end the test writes datagrams into, each given the time it
// was sent.
#ifndef WIRETUNE_TESTING_FAKE_DATAGRAM_SOCKET_H_
#define WIRETUNE_TESTING_FAKE_DATAGRAM_SOCKET_H_

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capture/datagram_socket.h"

namespace wiretune {

class FakeDatagramSocket : public DatagramSocket {
 public:
  // `writer` gets the end to write into, which the caller closes.
  explicit FakeDatagramSocket(int* writer) {
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends) != 0) {
      *writer = -1;
      return;
    }
    fd_ = ends[0];
    *writer = ends[1];
  }
  ~FakeDatagramSocket() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FakeDatagramSocket(const FakeDatagramSocket&) = delete;
  FakeDatagramSocket& operator=(const FakeDatagramSocket&) = delete;

  int descriptor() const override { return fd_; }
  Receive receive(std::uint8_t* buffer, std::size_t size, std::size_t* length,
                  std::int64_t* timeMicros) override {
    const ssize_t received =
        ::recv(fd_, buffer, size, MSG_DONTWAIT | MSG_TRUNC);
    if (received < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Receive::kNone;
      return Receive::kError;
    }
    *length = static_cast<std::size_t>(received);
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    *timeMicros = std::int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
    return Receive::kDatagram;
  }
  std::string lastError() override { return "the fake socket failed"; }
  std::uint64_t dropped() override { return dropped_; }
  std::uint64_t receiveBufferBytes() override { return 212992; }

  std::uint64_t dropped_ = 0;

 private:
  int fd_ = -1;
};

// Writes `datagram` into the writing end; false when it could not.
inline bool sendDatagram(int writer,
                         const std::vector<std::uint8_t>& datagram) {
  return ::send(writer, datagram.data(), datagram.size(), 0) ==
         static_cast<ssize_t>(datagram.size());
}

}  // namespace wiretune

#endif  // WIRETUNE_TESTING_FAKE_DATAGRAM_SOCKET_H_
