#include "base/keyed_hash.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace wiretune {
namespace {

// The reference vectors of SipHash-2-4's authors: key 00 01 ... 0f, and
// messages 00 01 ... of each length, the output read little-endian.
TEST(KeyedHashTest, MatchesTheReferenceVectors) {
  const HashKey key{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
  struct Case {
    std::size_t length;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {0, 0x726fdb47dd0e0e31ull},  {1, 0x74f839c593dc67fdull},
      {2, 0x0d6c8009d9a94f5aull},  {3, 0x85676696d7fb7e2dull},
      {7, 0xab0200f58b01d137ull},  {8, 0x93f5f5799a932462ull},
      {15, 0xa129ca6149be45e5ull},
  };
  unsigned char message[16];
  for (std::size_t i = 0; i < sizeof message; ++i) {
    message[i] = static_cast<unsigned char>(i);
  }
  for (const Case& c : cases) {
    EXPECT_EQ(sipHash(key, message, c.length), c.hash) << c.length;
  }
}

TEST(KeyedHashTest, OneKeyForTheWholeRun) {
  const std::uint32_t id = 42;
  EXPECT_EQ(keyedHash(&id, sizeof id), keyedHash(&id, sizeof id));
  EXPECT_EQ(&processHashKey(), &processHashKey());
  // Under another key the same bytes land elsewhere.
  HashKey other = processHashKey();
  other.k0 ^= 1;
  EXPECT_NE(sipHash(other, &id, sizeof id), keyedHash(&id, sizeof id));
}

}  // namespace
}  // namespace wiretune
