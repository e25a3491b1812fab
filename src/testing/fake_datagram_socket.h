// The datagram socket seam's fake: one end of a Unix datagram socket pair,
// whose other end the test writes datagrams into, each given the time it
// was sent; and the sockets that bind them.
#ifndef WIRETUNE_TESTING_FAKE_DATAGRAM_SOCKET_H_
#define WIRETUNE_TESTING_FAKE_DATAGRAM_SOCKET_H_

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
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
                  std::int64_t* timeMicros, SampleAddress* sender) override {
    // A socket pair's end has no address: the datagrams come from
    // 127.0.0.1, as a test's sender on this machine's would.
    *sender = SampleAddress{};
    sender->size = 4;
    sender->bytes[0] = 127;
    sender->bytes[3] = 1;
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

// The system's UDP sockets for tests: each socket bound is a fake one,
// with scripted datagrams written into it at once, or a scripted refusal.
class FakeDatagramSockets : public DatagramSockets {
 public:
  // The script.
  bool bindFails = false;
  std::string bindFailure = "Address already in use";
  // Written into the collector's socket as soon as it is bound; and the
  // datagrams its socket says it dropped.
  std::vector<std::vector<std::uint8_t>> datagrams;
  std::uint64_t socketDrops = 0;

  // What happened: where, with what buffer, and the end of the socket pair
  // to write datagrams into (closed with the sockets).
  std::string bound;
  std::uint64_t udpBuffer = 0;
  int datagramWriter = -1;

  ~FakeDatagramSockets() override {
    if (datagramWriter >= 0) ::close(datagramWriter);
  }

  std::unique_ptr<DatagramSocket> bind(const UdpEndpoint& endpoint,
                                       std::uint64_t bufferBytes,
                                       OpenFailure* failure) override {
    bound = describeUdpEndpoint(endpoint);
    udpBuffer = bufferBytes;
    if (bindFails) {
      failure->reason = bindFailure;
      failure->permission = bindFailure.find("ermission") != std::string::npos;
      return nullptr;
    }
    if (datagramWriter >= 0) ::close(datagramWriter);
    auto socket = std::make_unique<FakeDatagramSocket>(&datagramWriter);
    socket->dropped_ = socketDrops;
    for (const auto& datagram : datagrams) {
      sendDatagram(datagramWriter, datagram);
    }
    return socket;
  }
};

}  // namespace wiretune

#endif  // WIRETUNE_TESTING_FAKE_DATAGRAM_SOCKET_H_
