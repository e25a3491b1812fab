/*
 * Hashes bytes by mixing them, a 64-bit word at a time, into four state words seeded from the key.
 * The result depends only on key and input, as nothing is kept between calls but the process key,
 * drawn on first request.
 */
#include "base/keyed_hash.h"

#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace wiretune {
namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) {
  // `b` must stay within 1 to 63: at 0 the right shift would be by 64, which is undefined.
  return (x << b) | (x >> (64 - b));
}

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

// Little-endian, as the algorithm reads its words on every machine.
std::uint64_t readWord(const unsigned char* at, std::size_t size) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // Bytes 01 02 give 0x0201; `size` may be 0 to 8, and missing high bytes stay zero.
    word |= std::uint64_t{at[i]} << (8 * i);
  }
  return word;
}

HashKey drawKey() {
  HashKey key;
  unsigned char bytes[16];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, so the loop continues where it stopped.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == sizeof bytes) {
    key.k0 = readWord(bytes, 8);
    key.k1 = readWord(bytes + 8, 8);
    return key;
  }
  const auto now = static_cast<std::uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  const auto wall = static_cast<std::uint64_t>(
      std::chrono::system_clock::now().time_since_epoch().count());
  key.k0 = now ^ (std::uint64_t{static_cast<std::uint32_t>(getpid())} << 32);
  key.k1 = wall * 0x9E3779B97F4A7C15ull;
  return key;
}

}  // namespace

std::uint64_t sipHash(const HashKey& key, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  State s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull,
          key.k0 ^ 0x6c7967656e657261ull, key.k1 ^ 0x7465646279746573ull};
  const std::size_t whole = size - size % 8;
  for (std::size_t at = 0; at < whole; at += 8)
    s.compress(readWord(bytes + at, 8));
  // At most seven tail bytes remain, so the length's low byte has the top byte to itself. For size
  // 15, `whole` is 8, seven bytes follow and the top byte is 0x0f; empty input still compresses
  // one word.
  const std::uint64_t last = (std::uint64_t{size & 0xff} << 56) |
                             readWord(bytes + whole, size - whole);
  s.compress(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

const HashKey& processHashKey() {
  static const HashKey key = drawKey();
  return key;
}

}  // namespace wiretune
