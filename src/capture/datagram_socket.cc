/*
 * Reads a listening endpoint from text and writes one back as text; parsing splits at the last
 * colon, checks address and port separately, and fills the caller's endpoint only once both have
 * passed.
 */
#include "capture/datagram_socket.h"

#include "packet/packet_text.h"

namespace wiretune {

bool parseUdpEndpoint(const std::string& text, UdpEndpoint* endpoint,
                      std::string* error) {
  UdpEndpoint parsed;
  std::string port = text;
  const std::string::size_type colon = text.rfind(':');
  const std::string::size_type bracket = text.rfind(']');
  // A last colon before the bracket belongs to the address: "[::1]" has them at 2 and 4, so no
  // port follows.
  if (bracket != std::string::npos &&
      (colon == std::string::npos || colon < bracket)) {
    *error = "'" + text + "' names no port after the address ([ADDR]:PORT)";
    return false;
  }
  if (colon != std::string::npos) {
    const std::string address = text.substr(0, colon);
    port = text.substr(colon + 1);
    // An IPv6 address holds colons of its own: it must be bracketed, so
    // that "2001:db8::1:6343" is not read as a port of some address.
    const bool bracketed =
        address.size() >= 2 && address.front() == '[' && address.back() == ']';
    if (!parseSampleAddress(address, &parsed.address) ||
        (parsed.address.size == 16 && !bracketed) ||
        (parsed.address.size == 4 && bracketed)) {
      *error = "'" + address +
               "' is no IPv4 address nor an IPv6 address in brackets";
      return false;
    }
  }
  unsigned long number = 0;
  // Five digits at most keep the number at 99999 or below, so it cannot overflow before the range
  // check, which then refuses 70000.
  bool digits = !port.empty() && port.size() <= 5;
  for (const char c : port) {
    digits = digits && c >= '0' && c <= '9';
    if (digits) number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  if (!digits || number < 1 || number > 65535) {
    *error = "'" + port + "' is no port (1-65535)";
    return false;
  }
  parsed.port = static_cast<std::uint16_t>(number);
  *endpoint = parsed;
  return true;
}

std::string describeUdpEndpoint(const UdpEndpoint& endpoint) {
  std::string text = "*";
  // Size 0 holds no address to format, so the "*" stays.
  if (endpoint.address.size != 0) {
    char address[kSampleAddressTextSize];
    formatSampleAddress(endpoint.address, address, sizeof address);
    text = endpoint.address.size == 16 ? "[" + std::string(address) + "]"
                                       : std::string(address);
  }
  return text + ":" + std::to_string(endpoint.port);
}

}  // namespace wiretune
