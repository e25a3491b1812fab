#include "capture/udp_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string>

namespace wiretune {
namespace {

// Where a datagram came from: an IPv4 address as such, also when an IPv6
// socket gives it mapped (::ffff:a.b.c.d).
SampleAddress senderOf(const sockaddr_storage& from) {
  SampleAddress address;
  if (from.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&from);
    std::memcpy(address.bytes, &v4->sin_addr, 4);
    address.size = 4;
  } else if (from.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&from);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      std::memcpy(address.bytes, v6->sin6_addr.s6_addr + 12, 4);
      address.size = 4;
    } else {
      std::memcpy(address.bytes, v6->sin6_addr.s6_addr, 16);
      address.size = 16;
    }
  }
  return address;
}

class UdpSocket : public DatagramSocket {
 public:
  explicit UdpSocket(int fd) : fd_(fd) {}
  ~UdpSocket() override { ::close(fd_); }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  int descriptor() const override { return fd_; }

  Receive receive(std::uint8_t* buffer, std::size_t size, std::size_t* length,
                  std::int64_t* timeMicros, SampleAddress* sender) override {
    iovec part{buffer, size};
    sockaddr_storage from{};
    // Room for when the datagram arrived (SO_TIMESTAMP) and for
    // SO_RXQ_OVFL's count, which comes with each datagram once the socket
    // has dropped any.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timeval)) +
                                  CMSG_SPACE(sizeof(std::uint32_t))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t received;
    do {
      received = ::recvmsg(fd_, &message, MSG_DONTWAIT | MSG_TRUNC);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Receive::kNone;
      error_ = std::string("cannot receive: ") + std::strerror(errno);
      return Receive::kError;
    }
    *length = static_cast<std::size_t>(received);
    *sender = senderOf(from);
    *timeMicros = -1;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == SOL_SOCKET &&
          header->cmsg_type == SO_TIMESTAMP &&
          header->cmsg_len >= CMSG_LEN(sizeof(timeval))) {
        timeval arrived;
        std::memcpy(&arrived, CMSG_DATA(header), sizeof arrived);
        *timeMicros = std::int64_t{arrived.tv_sec} * 1000000 + arrived.tv_usec;
      }
      if (header->cmsg_level == SOL_SOCKET &&
          header->cmsg_type == SO_RXQ_OVFL &&
          header->cmsg_len >= CMSG_LEN(sizeof(std::uint32_t))) {
        std::uint32_t count;
        std::memcpy(&count, CMSG_DATA(header), sizeof count);
        // The kernel's count is of 32 bits and only grows: its increase.
        dropped_ += static_cast<std::uint32_t>(count - lastCount_);
        lastCount_ = count;
      }
    }
    if (*timeMicros < 0) {
      timespec now;
      clock_gettime(CLOCK_REALTIME, &now);
      *timeMicros = std::int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
    }
    return Receive::kDatagram;
  }

  std::string lastError() override { return error_; }
  std::uint64_t dropped() override { return dropped_; }

  std::uint64_t receiveBufferBytes() override {
    int bytes = 0;
    socklen_t size = sizeof bytes;
    if (getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, &size) != 0) return 0;
    // Linux reports twice what it holds for datagrams, the rest being its
    // own bookkeeping, and that is what it was asked for.
    return static_cast<std::uint64_t>(bytes) / 2;
  }

 private:
  int fd_;
  std::string error_;
  std::uint64_t dropped_ = 0;
  std::uint32_t lastCount_ = 0;
};

void fail(OpenFailure* failure, const std::string& what, int error) {
  failure->reason =
      what.empty() ? std::strerror(error) : what + ": " + std::strerror(error);
  failure->permission = error == EACCES || error == EPERM;
}

}  // namespace

std::unique_ptr<DatagramSocket> openUdpSocket(const UdpEndpoint& endpoint,
                                              std::uint64_t bufferBytes,
                                              OpenFailure* failure) {
  // Every address: one IPv6 socket that takes IPv4 too, or, where the system
  // has no IPv6, an IPv4 one.
  const bool ipv4 = endpoint.address.size == 4;
  int fd = ::socket(ipv4 ? AF_INET : AF_INET6,
                    SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  bool anyIpv4 = false;
  if (fd < 0 && endpoint.address.size == 0 && errno == EAFNOSUPPORT) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    anyIpv4 = true;
  }
  if (fd < 0) {
    fail(failure, "cannot make a UDP socket", errno);
    return nullptr;
  }
  std::unique_ptr<UdpSocket> socket(new (std::nothrow) UdpSocket(fd));
  if (!socket) {
    ::close(fd);
    fail(failure, "cannot make a UDP socket", ENOMEM);
    return nullptr;
  }

  // The buffer first: a datagram that comes before it is larger would find
  // the default's room. Root may pass the system's limit (rmem_max); others
  // get as much of it as the limit allows.
  const int asked =
      static_cast<int>(std::min<std::uint64_t>(bufferBytes, INT_MAX / 2));
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) != 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
  }
  // The kernel's time of arrival with each datagram, and its count of
  // those dropped.
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);

  int bound;
  if (ipv4 || anyIpv4) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    if (ipv4) {
      std::memcpy(&address.sin_addr, endpoint.address.bytes, 4);
    } else {
      address.sin_addr.s_addr = htonl(INADDR_ANY);
    }
    bound =
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else {
    if (endpoint.address.size == 0) {
      const int off = 0;
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(endpoint.port);
    if (endpoint.address.size == 16) {
      std::memcpy(&address.sin6_addr, endpoint.address.bytes, 16);
    } else {
      address.sin6_addr = in6addr_any;
    }
    bound =
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  if (bound != 0) {
    fail(failure, "", errno);
    return nullptr;
  }
  return socket;
}

}  // namespace wiretune
