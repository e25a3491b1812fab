#include "midi/osc_output.h"

#include <lo/lo.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "midi/osc_encoding.h"

namespace wiretune {
namespace {

constexpr char kScheme[] = "osc.udp://";
constexpr char kForms[] = "expected osc.udp://HOST:PORT/, HOST:PORT or PORT";

bool allDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

// A host name or an IPv4 or IPv6 address (with an interface after '%').
bool plausibleHost(const std::string& host) {
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || std::strchr(".-_:%", c) != nullptr;
  });
}

// liblo's URL readers return memory of malloc's, or null for a part that is
// missing.
std::string taken(char* text) {
  std::string result = text == nullptr ? "" : text;
  std::free(text);
  return result;
}

OutputError failure(const std::string& url, const std::string& why) {
  return OutputError("cannot send OSC to " + url + ": " + why);
}

struct AddressListFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// The closing message of a run (see sendClosingSysex in message_stream.h).
bool isClosingSysex(const MidiMessage& message) {
  static constexpr unsigned char kClosing[] = {0xF0, 0x43, 0x04,
                                               0x03, 0x02, 0xF7};
  return message.size() == sizeof kClosing &&
         std::equal(message.begin(), message.end(), kClosing);
}

}  // namespace

bool parseOscUrl(const std::string& url, OscTarget* target, std::string* why) {
  // Every form becomes a full URL for liblo to read.
  std::string full;
  if (url.find("://") != std::string::npos) {
    if (url.compare(0, std::strlen(kScheme), kScheme) != 0) {
      *why = "only osc.udp:// URLs are supported";
      return false;
    }
    full = url;
    if (full.back() != '/') full += '/';
  } else if (allDigits(url)) {
    full = std::string(kScheme) + "localhost:" + url + "/";
  } else {
    full = kScheme + url + "/";
  }

  OscTarget parsed;
  parsed.host = taken(lo_url_get_hostname(full.c_str()));
  parsed.port = taken(lo_url_get_port(full.c_str()));
  // liblo reads what it can and passes over the rest ("osc.udp://h:1:2/"
  // gives h and 1, a path is ignored): the URL must be exactly what it read.
  const bool bracketed = parsed.host.find(':') != std::string::npos;
  const std::string rebuilt =
      kScheme + (bracketed ? "[" + parsed.host + "]" : parsed.host) + ":" +
      parsed.port + "/";
  if (parsed.host.empty() || parsed.port.empty() || rebuilt != full) {
    *why = kForms;
    return false;
  }
  if (!allDigits(parsed.port) || parsed.port.size() > 5 ||
      std::atoi(parsed.port.c_str()) == 0 ||
      std::atoi(parsed.port.c_str()) > 65535) {
    *why = "port " + parsed.port + " is not from 1 to 65535";
    return false;
  }
  if (!plausibleHost(parsed.host)) {
    *why = "malformed host " + parsed.host;
    return false;
  }
  *target = std::move(parsed);
  return true;
}

OscOutput::OscOutput(const std::string& url, bool packetBytes)
    : packetBytes_(packetBytes),
      buffer_(std::make_unique<std::uint8_t[]>(kOscMaxMessage)) {
  OscTarget where;
  std::string why;
  if (!parseOscUrl(url, &where, &why)) throw failure(url, why);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const int status =
      getaddrinfo(where.host.c_str(), where.port.c_str(), &hints, &list);
  if (status != 0) {
    throw failure(url, "cannot resolve " + where.host + ": " +
                           (status == EAI_SYSTEM ? std::strerror(errno)
                                                 : gai_strerror(status)));
  }
  const std::unique_ptr<addrinfo, AddressListFree> addresses(list);
  // Synthesis programs listen on IPv4 unless told otherwise, while a name
  // such as localhost often lists its IPv6 address first.
  const addrinfo* chosen = addresses.get();
  for (const addrinfo* each = list; each != nullptr; each = each->ai_next) {
    if (each->ai_family == AF_INET) {
      chosen = each;
      break;
    }
  }

  char numeric[NI_MAXHOST] = "";
  getnameinfo(chosen->ai_addr, chosen->ai_addrlen, numeric, sizeof numeric,
              nullptr, 0, NI_NUMERICHOST);
  const std::string host = numeric;
  target_ = kScheme +
            (chosen->ai_family == AF_INET6 ? "[" + host + "]" : host) + ":" +
            where.port + "/";

  // Connected, so that each send names no address and the system reports a
  // receiver that refused an earlier datagram; non-blocking, so that a full
  // buffer loses the message instead of holding up the walk.
  socket_ =
      ::socket(chosen->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket_ < 0) throw failure(url, std::strerror(errno));
  if (::connect(socket_, chosen->ai_addr, chosen->ai_addrlen) != 0) {
    const int error = errno;
    ::close(socket_);
    throw failure(url, std::strerror(error));
  }
}

OscOutput::~OscOutput() {
  if (socket_ >= 0) ::close(socket_);
}

void OscOutput::send(const MidiMessage& message) {
  if (message.empty()) return;
  const unsigned int kind = message[0] & 0xF0;
  const int channel = (message[0] & 0x0F) + 1;
  if ((kind == 0x90 || kind == 0x80) && message.size() >= 3) {
    // A note-off is a note-on of velocity 0, as MIDI's running status
    // habitually sends it: one kind of message for the receiver to handle.
    const int velocity = kind == 0x90 ? message[2] : 0;
    transmit(encodeOscNote(buffer_.get(), channel, message[1], velocity));
  } else if (kind == 0xC0 && message.size() >= 2) {
    transmit(encodeOscProgram(buffer_.get(), channel, message[1]));
  } else if (isClosingSysex(message)) {
    transmit(encodeOscEnd(buffer_.get()));
  }
}

void OscOutput::packet(const PacketEvent& event) {
  if (event.skipped) return;
  transmit(encodeOscPacket(buffer_.get(), event, packetBytes_));
}

bool OscOutput::close(std::string*) { return true; }

bool OscOutput::setSendBuffer(int bytes) {
  return setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

void OscOutput::transmit(std::size_t size) {
  // Whatever the reason a datagram is refused (a full buffer, a refusal
  // reported from an earlier one, an interface gone down), the walk goes on
  // without it.
  const ssize_t written =
      ::send(socket_, buffer_.get(), size, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (written == static_cast<ssize_t>(size)) {
    ++sent_;
  } else {
    ++lost_;
  }
}

std::unique_ptr<OscOutput> makeOscOutput(const std::string& url,
                                         bool packetBytes) {
  return std::make_unique<OscOutput>(url, packetBytes);
}

}  // namespace wiretune
