// A hash that whoever sends us packets cannot aim at: SipHash-2-4 under a
// key drawn from the system's random source once per process.
//
// Tables keyed by what arrives from a network (an sFlow agent's source ids,
// the hosts a voice has heard, an exporter's templates) are looked up once
// per packet. With a fixed, public hash a sender can choose keys that all
// land in one slot and turn every lookup into a walk of the whole table;
// with a secret key it cannot know which keys collide, so open addressing
// keeps its expected cost whatever is sent.
//
// Nothing is allocated. The key is read with getrandom(2) on first use
// (thread-safe); should that fail (a kernel without it), it falls back to
// the clock and the process id, which still differ from run to run.
#ifndef WIRETUNE_BASE_KEYED_HASH_H_
#define WIRETUNE_BASE_KEYED_HASH_H_

#include <cstddef>
#include <cstdint>

namespace wiretune {

struct HashKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

// SipHash-2-4 of `size` bytes at `data` under `key`.
std::uint64_t sipHash(const HashKey& key, const void* data, std::size_t size);

// The process's own secret key, the same for every call within a run.
const HashKey& processHashKey();

// sipHash under the process's key: what tables of outside keys use.
inline std::uint64_t keyedHash(const void* data, std::size_t size) {
  return sipHash(processHashKey(), data, size);
}

}  // namespace wiretune

#endif  // WIRETUNE_BASE_KEYED_HASH_H_
