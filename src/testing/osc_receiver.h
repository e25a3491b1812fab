// For tests: a UDP socket on a free port of 127.0.0.1 that reads OSC
// messages and decodes them with liblo's own decoder (lo_message_deserialise,
// which checks every size and padding byte), so that our encoding is judged
// by a reader we did not write. The one test file that includes liblo.
#ifndef WIRETUNE_TESTING_OSC_RECEIVER_H_
#define WIRETUNE_TESTING_OSC_RECEIVER_H_

#include <arpa/inet.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace wiretune {

struct ReceivedOsc {
  // Empty when a message arrived and liblo decoded it; the reason otherwise.
  std::string error;
  // As oscdump prints a message after its time tag: the address, the type
  // tags, each argument (strings quoted, a blob as "[N byte blob]").
  std::string text;
  std::vector<std::uint8_t> blob;  // the last blob argument's bytes
  std::size_t datagramSize = 0;
};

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

  // The next message, waiting at most two seconds for it.
  ReceivedOsc next() {
    ReceivedOsc received;
    pollfd ready{socket_, POLLIN, 0};
    if (poll(&ready, 1, 2000) != 1) {
      received.error = "no message within 2 s";
      return received;
    }
    std::vector<std::uint8_t> datagram(65536);
    const ssize_t size = recv(socket_, datagram.data(), datagram.size(), 0);
    if (size < 0) {
      received.error = "recv failed";
      return received;
    }
    received.datagramSize = static_cast<std::size_t>(size);
    int result = 0;
    lo_message message = lo_message_deserialise(datagram.data(), size, &result);
    if (message == nullptr) {
      received.error =
          "liblo cannot decode it: error " + std::to_string(result);
      return received;
    }
    received.text = lo_get_path(datagram.data(), size);
    const char* types = lo_message_get_types(message);
    received.text += ' ';
    received.text += types;
    // liblo's arguments point into the message at OSC's four-byte
    // alignment, short of what its lo_arg union asks: read them as bytes.
    lo_arg** arguments = lo_message_get_argv(message);
    for (int i = 0; i < lo_message_get_argc(message); ++i) {
      const auto* argument = reinterpret_cast<const char*>(arguments[i]);
      std::int32_t number = 0;
      received.text += ' ';
      switch (types[i]) {
        case LO_INT32:
          std::memcpy(&number, argument, sizeof number);
          received.text += std::to_string(number);
          break;
        case LO_STRING:
          received.text += '"' + std::string(argument) + '"';
          break;
        case LO_BLOB: {
          std::memcpy(&number, argument, sizeof number);  // its size
          const char* bytes = argument + sizeof number;
          received.blob.assign(bytes, bytes + number);
          received.text += "[" + std::to_string(number) + " byte blob]";
          break;
        }
        default:
          received.text += "(type ";
          received.text += types[i];
          received.text += ')';
      }
    }
    lo_message_free(message);
    return received;
  }

 private:
  int socket_ = -1;
  int port_ = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_TESTING_OSC_RECEIVER_H_
