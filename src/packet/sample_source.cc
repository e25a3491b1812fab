/*
 * Compares sampled addresses and reads them from text, trying IPv4 first and then IPv6, and fills
 * the caller's address only on success.
 */
#include "packet/sample_source.h"

#include <arpa/inet.h>

#include <cstring>

namespace wiretune {

bool operator==(const SampleAddress& a, const SampleAddress& b) {
  // Sizes are compared first, so memcmp covers only the bytes in use; two empty addresses are
  // equal.
  return a.size == b.size && std::memcmp(a.bytes, b.bytes, a.size) == 0;
}

bool parseSampleAddress(const std::string& text, SampleAddress* address) {
  SampleAddress parsed;
  if (inet_pton(AF_INET, text.c_str(), parsed.bytes) == 1) {
    parsed.size = 4;
    *address = parsed;
    return true;
  }
  std::string bare = text;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') {
    bare = bare.substr(1, bare.size() - 2);
  }
  if (inet_pton(AF_INET6, bare.c_str(), parsed.bytes) == 1) {
    parsed.size = 16;
    *address = parsed;
    return true;
  }
  return false;
}

}  // namespace wiretune
