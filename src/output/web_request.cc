/*
 * Decides from a request's text whether it may be answered: the host it names, the origin it comes
 * from and the token it carries. hostAllowed takes the name out of the header with hostOf, then
 * compares names as lower-case text and numeric addresses as 16 bytes. No state is kept between
 * calls, and queryValue returns a view into the caller's text, which must outlive it.
 */
#include "output/web_request.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace wiretune {
namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // tolower is undefined for negative values, which a plain char above 127 may be.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// A numeric address's 16 bytes (an IPv4 one mapped into IPv6); false for
// anything else.
bool addressBytes(const std::string& text, unsigned char* bytes) {
  unsigned char four[4];
  if (inet_pton(AF_INET, text.c_str(), four) == 1) {
    std::memset(bytes, 0, 10);
    bytes[10] = bytes[11] = 0xFF;
    std::memcpy(bytes + 12, four, 4);
    return true;
  }
  return inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

bool unspecified(const unsigned char* bytes) {
  static const unsigned char kMappedAny[16] = {0, 0, 0,    0,    0, 0, 0, 0,
                                               0, 0, 0xFF, 0xFF, 0, 0, 0, 0};
  static const unsigned char kAny[16] = {};
  return std::memcmp(bytes, kAny, 16) == 0 ||
         std::memcmp(bytes, kMappedAny, 16) == 0;
}

}  // namespace

bool sameSecret(std::string_view given, std::string_view secret) {
  if (given.size() != secret.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    // Bits once set stay set, so an early mismatch is kept without leaving the loop.
    difference |= static_cast<unsigned char>(given[i] ^ secret[i]);
  }
  return difference == 0;
}

std::string_view queryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t end = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, end);
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
      // The first pair of that name decides, even when its value is empty.
      return pair.substr(equals + 1);
    }
    // The last pair has no '&' after it, so end + 1 would pass the end of the view.
    query.remove_prefix(std::min(end + 1, query.size()));
  }
  return {};
}

std::string hostOf(std::string_view header) {
  if (header.empty()) return "";
  if (header.front() == '[') {
    const std::size_t close = header.find(']');
    if (close == std::string_view::npos) return "";
    const std::string_view rest = header.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return "";
    // For "[::1]:8637" the bracket closes at 4, so three characters from 1 give "::1".
    return lowered(header.substr(1, close - 1));
  }
  const std::size_t colon = header.find(':');
  return lowered(header.substr(0, colon));
}

bool hostAllowed(std::string_view header, const std::string& bound,
                 const std::vector<std::string>& names) {
  const std::string host = hostOf(header);
  if (host.empty()) return false;
  if (host == "localhost") return true;
  if (std::find(names.begin(), names.end(), host) != names.end()) return true;
  unsigned char asked[16];
  unsigned char ours[16];
  // A name that is neither listed nor numeric ends here, even when the server is bound to all
  // addresses.
  if (!addressBytes(host, asked) || !addressBytes(bound, ours)) return false;
  return unspecified(ours) || std::memcmp(asked, ours, 16) == 0;
}

bool originAllowed(std::string_view origin, std::string_view host) {
  return !host.empty() && lowered(origin) == "http://" + lowered(host);
}

}  // namespace wiretune
